// Settings from the environment, the memory budget and the date text.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/core_hooks.h"
#include "core/memory_watch.h"
#include "core/run_report.h"
#include "core/run_state.h"
#include "core/settings.h"
#include "support/env_guard.h"
#include "support/recording_window.h"
#include "support/temp_dir.h"

namespace vorbix {
namespace {

// The model-limit reader of a run whose model sets no limit.
bool noModelLimit(double*) { return false; }

TEST(Settings, GetEnvIntReadsUnsetEmptyAndLeadingDigits) {
  test::EnvGuard env;
  struct Case {
    const char* value;  // null: unset
    int32_t expected;
  };
  const Case cases[] = {{nullptr, -1}, {"", 0}, {"7x", 7}, {" -3", -3}, {"+12", 12},
                        {"abc", 0},    {"42", 42}, {"99999999999", INT32_MAX}};
  for (const Case& c : cases) {
    if (c.value) {
      env.set("VORBIX_TEST_INT", c.value);
    } else {
      env.unset("VORBIX_TEST_INT");
    }
    EXPECT_EQ(getEnvInt("VORBIX_TEST_INT"), c.expected) << (c.value ? c.value : "<unset>");
  }
}

struct ThreadCase {
  const char* processors;  // null: unset
  const char* maxThreads;  // null: unset
  int32_t modelRequest;    // 0: no model request; kNoModel: no model at all
  int32_t setting;
  bool warned;
  int32_t writtenBack;
};
constexpr int32_t kNoModel = 12345;

TEST(Settings, WorkerThreadSettingFollowsProcessorsCapAndModelRequest) {
  const ThreadCase cases[] = {
      {"8", nullptr, 12, 12, true, 12},
      {"8", "4", 12, 4, true, 4},
      {"400", nullptr, kNoModel, 256, false, 0},
      {"8", "0", 6, 1, false, 1},
      {"8", nullptr, 0, 8, false, 0},     // a request of 0 is not written back
      {"8", nullptr, -3, 8, false, 8},    // a negative request is, with the count taken
      {"2", "300", 500, 256, true, 256},  // never above 256
      {"0", nullptr, kNoModel, 1, false, 0},
  };
  for (const ThreadCase& c : cases) {
    test::EnvGuard env;
    c.processors ? env.set("NUMBER_OF_PROCESSORS", c.processors) : env.unset("NUMBER_OF_PROCESSORS");
    c.maxThreads ? env.set("KIVO_MAXTHREAD", c.maxThreads) : env.unset("KIVO_MAXTHREAD");
    env.unset("KIVO_OPTION").unset("KIVO_IOMODE");
    test::RecordingWindow window;
    resetRunState();
    int32_t request = c.modelRequest;
    if (c.modelRequest != kNoModel) runState().modelThreadRequest = &request;

    readRuntimeSettings();

    const std::string label = std::string(c.processors ? c.processors : "-") + "/" + (c.maxThreads ? c.maxThreads : "-") +
                              "/" + std::to_string(c.modelRequest);
    EXPECT_EQ(runState().workerThreadSetting, c.setting) << label;
    EXPECT_EQ(window.text(), c.warned ? "Warning! Requested number of computing thread is more than the amount of "
                                        "system CPU detected!\n"
                                      : "")
        << label;
    if (c.modelRequest != kNoModel) {
      EXPECT_EQ(request, c.writtenBack == 0 ? c.modelRequest : c.writtenBack) << label;
    }
  }
  resetRunState();
}

TEST(Settings, UnsetProcessorCountMeansTheCpusAvailableToTheProcess) {
  test::EnvGuard env;
  env.unset("NUMBER_OF_PROCESSORS").unset("KIVO_MAXTHREAD").unset("KIVO_OPTION").unset("KIVO_IOMODE");
  resetRunState();
  readRuntimeSettings();
  EXPECT_EQ(runState().workerThreadSetting, std::min(availableProcessors(), 256));
  EXPECT_GE(availableProcessors(), 1);
  resetRunState();
}

TEST(Settings, OptionAndIoModeAreLoggedOnlyWhenSet) {
  test::EnvGuard env;
  env.set("NUMBER_OF_PROCESSORS", "1").unset("KIVO_MAXTHREAD");
  {
    env.unset("KIVO_OPTION").unset("KIVO_IOMODE");
    test::RecordingWindow window;
    resetRunState();
    readRuntimeSettings();
    EXPECT_EQ(window.text(), "");
    EXPECT_EQ(runState().userRuntimeOption, 0);
    EXPECT_EQ(runState().solverIoMode, 0);
  }
  {
    env.set("KIVO_OPTION", "3").set("KIVO_IOMODE", "");
    test::RecordingWindow window;
    resetRunState();
    readRuntimeSettings();
    EXPECT_EQ(window.text(), "User runtime option=3\nMemory/File mode KIVO_IOMODE=0\n");
    EXPECT_EQ(runState().userRuntimeOption, 3);
    EXPECT_EQ(runState().solverIoMode, 0);
  }
  resetRunState();
}

TEST(Settings, MemoryBudgetSources) {
  test::EnvGuard env;
  env.unset("KIVO_MAXMEMORY");
  MemoryStatus status;

  coreHooks().readModelMemoryLimit.store(noModelLimit);
  const uint64_t physical = memoryBudget(&status);
  EXPECT_EQ(status.source, MemoryBudgetSource::PhysicalMemory);
  EXPECT_GT(physical, uint64_t{0});
  EXPECT_LE(status.availablePhysical, physical);
  EXPECT_GT(status.totalVirtual, uint64_t{0});

  coreHooks().readModelMemoryLimit.store([](double* mb) {
    *mb = 2.5;
    return true;
  });
  EXPECT_EQ(memoryBudget(&status), uint64_t{2500000});
  EXPECT_EQ(status.source, MemoryBudgetSource::ModelLimit);

  coreHooks().readModelMemoryLimit.store([](double* mb) {
    *mb = 1e300;  // beyond 64 bits: the largest count
    return true;
  });
  EXPECT_EQ(memoryBudget(nullptr), UINT64_MAX);

  env.set("KIVO_MAXMEMORY", "16000");
  EXPECT_EQ(memoryBudget(&status), uint64_t{16000000000});
  EXPECT_EQ(status.source, MemoryBudgetSource::Environment);
  coreHooks().readModelMemoryLimit.store(noModelLimit);
}

// The process limit (ulimit -v) bounds the budget, a user's limit included: what is left of it
// is the budget, and the message names it.
// The resident memory is read through a file kept open: each reading is the process's memory now
// (64 MB touched show at the next reading), and a forked child, whose /proc/self is its own, reads
// its own (64 MB it touches show in it, not in the parent).
TEST(Settings, ResidentMemoryIsReadAnewAndAForkedChildReadsItsOwn) {
  constexpr std::size_t kBlock = std::size_t{64} << 20;
  const auto touched = [] {
    void* block = ::mmap(nullptr, kBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block != MAP_FAILED) std::memset(block, 1, kBlock);
    return block;
  };
  const uint64_t before = residentBytes();
  ASSERT_GT(before, 0u);
  void* block = touched();
  ASSERT_NE(block, MAP_FAILED);
  const uint64_t after = residentBytes();
  EXPECT_GE(after, before + kBlock - (uint64_t{4} << 20));
  ::munmap(block, kBlock);
  const uint64_t parent = residentBytes();

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only what the child's own memory shows: 0 when it grew by the block, else 1.
    const uint64_t start = residentBytes();
    void* own = touched();
    const bool grew = own != MAP_FAILED && residentBytes() >= start + kBlock - (uint64_t{4} << 20);
    ::_exit(grew ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child read another process's memory";
  EXPECT_LT(residentBytes(), parent + kBlock / 2) << "the parent read the child's memory";
}

TEST(Settings, MemoryBudgetKeepsWithinTheProcessLimit) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitiser's shadow memory does not live under an address-space limit";
#endif
  test::EnvGuard env;
  env.set("KIVO_MAXMEMORY", "1000000");
  coreHooks().readModelMemoryLimit.store(noModelLimit);
  MemoryStatus status;
  memoryBudget(&status);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_AS, &saved), 0);
  const uint64_t mapped = status.totalVirtual - status.availableVirtual;
  rlimit lowered = saved;
  lowered.rlim_cur = static_cast<rlim_t>(mapped + (uint64_t{1} << 30));  // 1 GiB more than is mapped
  ASSERT_EQ(::setrlimit(RLIMIT_AS, &lowered), 0);
  const uint64_t budget = memoryBudget(&status);
  const std::string message = outOfMemoryMessage("the test");
  ::setrlimit(RLIMIT_AS, &saved);
  EXPECT_EQ(status.source, MemoryBudgetSource::ProcessLimit);
  EXPECT_EQ(status.sourceLimit, static_cast<uint64_t>(lowered.rlim_cur));
  EXPECT_LE(budget, uint64_t{1} << 30);
  EXPECT_GT(budget, uint64_t{1} << 29);
  EXPECT_EQ(message.rfind("Error! Out of memory: the test needs more memory than the ", 0), 0u) << message;
  EXPECT_NE(message.find(" MB, the process limit (ulimit -v)). "), std::string::npos) << message;
  EXPECT_TRUE(message.ends_with(" higher process limit (ulimit -v) would help.\n")) << message;
}

TEST(Settings, KivoMaxMemoryIsAWholeNumberOfMegabytesAboveZero) {
  test::EnvGuard env;
  std::string value;
  env.unset("KIVO_MAXMEMORY");
  EXPECT_TRUE(memoryLimitSettingValid(&value));
  for (const char* good : {"2000", " 16000 ", "+5", "1"}) {
    env.set("KIVO_MAXMEMORY", good);
    EXPECT_TRUE(memoryLimitSettingValid(&value)) << good;
  }
  for (const char* bad : {"abc", "0", "-5", "12x", "1.5", "", "99999999999"}) {
    env.set("KIVO_MAXMEMORY", bad);
    EXPECT_FALSE(memoryLimitSettingValid(&value)) << bad;
    EXPECT_EQ(value, bad);
  }
}

// Every numeric variable is a whole number within its range; the first that is not is named with
// its text and its range.
TEST(Settings, EnvironmentValuesOutOfTheirRangesAreNamed) {
  test::EnvGuard env;
  for (const char* name : {"NUMBER_OF_PROCESSORS", "KIVO_MAXTHREAD", "KIVO_MTHREAD_WAIT", "KIVO_MTHREAD_POOL",
                           "KIVO_MTHREAD_SPIN", "KIVO_V4", "KIVO_SW", "KIVO_DEBUG", "KIVO_OPTION", "KIVO_IOMODE",
                           "KIVO_AFEM"}) {
    env.unset(name);
  }
  EXPECT_EQ(environmentSettingProblem(), "");
  const struct {
    const char* name;
    const char* value;
    bool sound;
  } cases[] = {
      {"KIVO_MTHREAD_WAIT", "2e9", false},      {"KIVO_MTHREAD_WAIT", "2000000000", false},
      {"KIVO_MTHREAD_WAIT", "10000", true},     {"KIVO_MTHREAD_WAIT", " 5 ", true},
      {"KIVO_MTHREAD_WAIT", "-1", false},       {"KIVO_OPTION", "1e10", false},
      {"KIVO_OPTION", "10000000000", false},    {"KIVO_OPTION", "2147483647", true},
      {"KIVO_OPTION", "-2", false},             {"KIVO_MAXTHREAD", "0", false},
      {"KIVO_MAXTHREAD", "257", false},         {"KIVO_MAXTHREAD", "256", true},
      {"NUMBER_OF_PROCESSORS", "8x", false},    {"NUMBER_OF_PROCESSORS", "3", true},
      {"KIVO_MTHREAD_POOL", "2", false},        {"KIVO_DEBUG", "", true},
      {"KIVO_DEBUG", "-1", true},               {"KIVO_V4", "1.5", false},
      {"KIVO_V4", "99999999999999999999", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    env.set(c.name, c.value);
    const std::string problem = environmentSettingProblem();
    if (c.sound) {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_EQ(problem.rfind(std::string("Error! ") + c.name + " is \"" + c.value + "\": it is ", 0), 0u) << problem;
      EXPECT_NE(problem.find(", a whole number from "), std::string::npos) << problem;
    }
    env.unset(c.name);
  }
}

// The memory limit of the cgroups the process is in, v1 and v2, and of those above them.
TEST(Settings, CgroupMemoryLimitOfEveryHierarchyAndItsAncestors) {
  test::TempDir dir;
  const std::string root = dir.path().string();
  const auto put = [&](const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(root + path).parent_path());
    std::ofstream(root + path) << text;
  };
  const std::string v1Mounts =
      "35 31 0:32 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
      "32 31 0:29 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
      "41 31 0:38 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
  const std::string cgroups = "4:memory:/jobs/run7\n1:cpu:/\n0::/\n";
  // No limit anywhere: v1's "unlimited" is a number of 2^63 less a page.
  put("/sys/fs/cgroup/memory/jobs/run7/memory.limit_in_bytes", "9223372036854771712\n");
  put("/sys/fs/cgroup/memory/jobs/memory.limit_in_bytes", "9223372036854771712\n");
  put("/sys/fs/cgroup/unified/memory.max", "max\n");
  EXPECT_EQ(cgroupMemoryLimitFrom(cgroups, v1Mounts, root), 0u);
  // The v1 cgroup's own limit, then a smaller one above it.
  put("/sys/fs/cgroup/memory/jobs/run7/memory.limit_in_bytes", "419430400\n");
  EXPECT_EQ(cgroupMemoryLimitFrom(cgroups, v1Mounts, root), 419430400u);
  put("/sys/fs/cgroup/memory/jobs/memory.limit_in_bytes", "209715200\n");
  EXPECT_EQ(cgroupMemoryLimitFrom(cgroups, v1Mounts, root), 209715200u);
  // A v2 hierarchy mounted at its root, the process in a cgroup below, the limit above it.
  const std::string v2Mounts = "29 22 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
  put("/sys/fs/cgroup/user.slice/job.scope/memory.max", "max\n");
  put("/sys/fs/cgroup/user.slice/memory.max", "6442450944\n");
  EXPECT_EQ(cgroupMemoryLimitFrom("0::/user.slice/job.scope\n", v2Mounts, root), 6442450944u);
  put("/sys/fs/cgroup/user.slice/job.scope/memory.max", "2147483648\n");
  EXPECT_EQ(cgroupMemoryLimitFrom("0::/user.slice/job.scope\n", v2Mounts, root), 2147483648u);
  // A container's view: the mount's root is the cgroup itself.
  const std::string containerMounts = "29 22 0:26 /user.slice/job.scope /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n";
  put("/sys/fs/cgroup/memory.max", "1073741824\n");
  EXPECT_EQ(cgroupMemoryLimitFrom("0::/user.slice/job.scope\n", containerMounts, root), 1073741824u);
  // A process in no memory hierarchy.
  EXPECT_EQ(cgroupMemoryLimitFrom("1:cpu:/\n", v1Mounts, root), 0u);
}

// What a cgroup holds of its limit: its charge less the file pages it has not used of late,
// read from the cgroup whose limit is the smallest (the one the system holds the run to).
TEST(Settings, CgroupMemoryHeldIsTheChargeOfTheLimitingCgroupLessItsInactiveFilePages) {
  test::TempDir dir;
  const std::string root = dir.path().string();
  const auto put = [&](const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(root + path).parent_path());
    std::ofstream(root + path) << text;
  };
  const std::string v1Mounts = "35 31 0:32 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";
  put("/sys/fs/cgroup/memory/jobs/run7/memory.limit_in_bytes", "9223372036854771712\n");
  put("/sys/fs/cgroup/memory/jobs/memory.limit_in_bytes", "419430400\n");
  put("/sys/fs/cgroup/memory/jobs/memory.usage_in_bytes", "300000000\n");
  // v1 counts the cgroups below under "total_"; its own pages alone are the unprefixed line.
  put("/sys/fs/cgroup/memory/jobs/memory.stat",
      "cache 1000\nrss 5000\ninactive_file 7000\ntotal_cache 90000000\ntotal_inactive_file 80000000\n"
      "total_active_file 10000000\n");
  const CgroupMemory v1 = cgroupMemoryFrom("4:memory:/jobs/run7\n", v1Mounts, root);
  EXPECT_EQ(v1.limit, 419430400u);
  EXPECT_EQ(v1.folder, root + "/sys/fs/cgroup/memory/jobs");
  EXPECT_FALSE(v1.unified);
  EXPECT_EQ(cgroupMemoryHeld(v1), 220000000u);

  const std::string v2Mounts = "29 22 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
  put("/sys/fs/cgroup/job.scope/memory.max", "2147483648\n");
  put("/sys/fs/cgroup/job.scope/memory.current", "1500000000\n");
  put("/sys/fs/cgroup/job.scope/memory.stat", "anon 1200000000\nfile 300000000\nactive_file 100000000\n"
                                              "inactive_file 200000000\n");
  const CgroupMemory v2 = cgroupMemoryFrom("0::/job.scope\n", v2Mounts, root);
  EXPECT_TRUE(v2.unified);
  EXPECT_EQ(cgroupMemoryHeld(v2), 1300000000u);
  // Without its statistics the whole charge is held; with no limit, or no charge to read, nothing.
  std::filesystem::remove(root + "/sys/fs/cgroup/job.scope/memory.stat");
  EXPECT_EQ(cgroupMemoryHeld(v2), 1500000000u);
  std::filesystem::remove(root + "/sys/fs/cgroup/job.scope/memory.current");
  EXPECT_EQ(cgroupMemoryHeld(v2), 0u);
  EXPECT_EQ(cgroupMemoryHeld(CgroupMemory{}), 0u);
}

// The watch's margin below the limit and its pauses: a run is ended a margin short of the limit,
// and the watch looks more often the closer the run comes to it.
TEST(MemoryWatch, MarginAndPausesFollowTheLimitAndTheRoomLeft) {
  constexpr uint64_t MiB = uint64_t{1} << 20;
  struct Case {
    uint64_t limit, margin;
  };
  for (const Case c : {Case{100 * MiB, 32 * MiB}, Case{400000000, 32 * MiB}, Case{1024 * MiB, 64 * MiB},
                       Case{8192 * MiB, 256 * MiB}, Case{65536 * MiB, 256 * MiB}}) {
    SCOPED_TRACE(c.limit);
    EXPECT_EQ(memoryWatchMargin(c.limit), c.margin);
    EXPECT_FALSE(memoryRunsShort(c.limit - c.margin - 1, c.limit));
    EXPECT_TRUE(memoryRunsShort(c.limit - c.margin, c.limit));
    EXPECT_TRUE(memoryRunsShort(c.limit + 1, c.limit));
  }
  EXPECT_FALSE(memoryRunsShort(UINT64_MAX / 2, 0));
  EXPECT_EQ(memoryWatchPause(0), std::chrono::microseconds(500));
  EXPECT_EQ(memoryWatchPause(160 * 1000 * 1000), std::chrono::milliseconds(10));
  EXPECT_EQ(memoryWatchPause(uint64_t{1} << 40), std::chrono::milliseconds(100));
}

namespace {
std::atomic<int> memoryShortCalls{0};
void noteMemoryShort() { ++memoryShortCalls; }
}  // namespace

// The watch of a cgroup ends the run once it holds its limit less the margin, and not before;
// a run that ends first ends the watch.
TEST(MemoryWatch, EndsTheRunOnceTheCgroupComesWithinTheMarginOfItsLimit) {
  test::TempDir dir;
  const std::string folder = dir.path().string();
  // Written in place, as the system keeps a cgroup's files (the watch keeps them open): a reading
  // between the truncation and the write finds less held, never more.
  const auto charge = [&](uint64_t bytes) { std::ofstream(folder + "/memory.current") << bytes << "\n"; };
  const CgroupMemory cgroup{uint64_t{400} << 20, folder, true};
  setMemoryShortHook(noteMemoryShort);
  memoryShortCalls = 0;
  charge(uint64_t{100} << 20);
  beginRunHoldingFiles();
  beginMemoryWatchOf(cgroup);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(memoryShortCalls.load(), 0);
  charge((uint64_t{400} - 32) << 20);
  for (int wait = 0; wait < 500 && memoryShortCalls.load() == 0; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(memoryShortCalls.load(), 1);
  // It claimed the run's end: the run's own end finds it taken.
  EXPECT_FALSE(claimRunEnd());
  endMemoryWatch();
  endRunHoldingFiles();

  // A run that ends by itself: the watch goes with it, having called nothing.
  memoryShortCalls = 0;
  charge(uint64_t{100} << 20);
  beginRunHoldingFiles();
  beginMemoryWatchOf(cgroup);
  EXPECT_TRUE(claimRunEnd());
  endMemoryWatch();
  endRunHoldingFiles();
  EXPECT_EQ(memoryShortCalls.load(), 0);
  setMemoryShortHook(nullptr);
}

// The threads of this process.
int processThreads() {
  int threads = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++threads;
  return threads;
}

// The stop hook of the test below: counts its calls.
std::atomic<int> stopHookCalls{0};
void noteStopHook(int) { ++stopHookCalls; }

// Once a run has claimed its end the stop watch can do nothing more: it ends then, while the run
// closes its files, not only when the run is done with them and waits for it (a woken thread can
// wait milliseconds for a processor on a busy machine). The next run has a watch of its own, and
// a run ended by its hook is not claimed twice.
TEST(StopWatch, EndsAsSoonAsTheRunClaimsItsEnd) {
  setRunStopHook(noteStopHook);
  stopHookCalls = 0;
  const int before = processThreads();
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    beginRunHoldingFiles();
    EXPECT_EQ(processThreads(), before + 1) << "the stop watch";
    EXPECT_TRUE(claimRunEnd());
    EXPECT_FALSE(claimRunEnd());
    int threads = processThreads();
    for (int wait = 0; wait < 500 && threads != before; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      threads = processThreads();
    }
    EXPECT_EQ(threads, before) << "the stop watch is still there";
    endRunHoldingFiles();
    EXPECT_EQ(processThreads(), before);
  }
  EXPECT_EQ(stopHookCalls.load(), 0);
  setRunStopHook(nullptr);
}

TEST(Settings, DateTextHasTheFixedFormAndNumericParts) {
  test::EnvGuard env;
  env.set("TZ", "UTC");
  tzset();
  int32_t date = 0;
  int32_t time = 0;
  // 5 March 2026, 07:04:09 UTC.
  EXPECT_EQ(dateTextAt(1772694249, &date, &time), "Thu Mar  5 07:04:09 2026\n");
  EXPECT_EQ(date, 2026 * 10000 + 3 * 100 + 5);
  EXPECT_EQ(time, 7 * 10000 + 4 * 100 + 9);
  EXPECT_EQ(dateTextAt(1798675200), "Thu Dec 31 00:00:00 2026\n");
  EXPECT_EQ(currentDateText().size(), 25u);
  env.unset("TZ");
  tzset();
}

}  // namespace
}  // namespace vorbix

// Fatal exit and guarded allocation.

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/alloc.h"
#include "core/fatal.h"
#include "core/run_state.h"
#include "core/settings.h"
#include "core/spin_lock.h"
#include "support/env_guard.h"
#include "support/recording_window.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VORBIX_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VORBIX_SANITIZER_HEAP 1
#endif
#endif
#ifdef VORBIX_SANITIZER_HEAP
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace vorbix {
namespace {

// Runs a region of the given thread count for the body (as the parallel driver marks it).
class RegionScope {
 public:
  explicit RegionScope(int threads) {
    runState().regionStatus = threads;
    runState().regionFlag = threads > 1 ? 1 : 0;
  }
  ~RegionScope() {
    runState().regionFlag = 0;
    runState().regionStatus = 0;
  }
};

std::string thrownText(const std::function<void()>& body) {
  try {
    body();
  } catch (const ProcessError& e) {
    return e.what();
  }
  return "<nothing thrown>";
}

TEST(FatalExit, CodesGiveTheirTextsOutsideARegion) {
  test::RecordingWindow window;
  struct Case {
    int code;
    const char* thrown;
    const char* logged;
  };
  const Case cases[] = {
      {999, "Solver error!", ""},
      {91, "Process error encounterred!\n", "Data file creation/read/write error!"},
      {0, "Process error encounterred!\n", ""},
      {1, "Process error encounterred!\n", ""},
      {-1, "Process error encounterred!\n", ""},
      {99, "Process error encounterred!\n", ""},
      {105, "Process error encounterred!\n", ""},
  };
  for (const Case& c : cases) {
    window.clear();
    EXPECT_EQ(thrownText([&] { fatalExit(c.code); }), c.thrown) << "code " << c.code;
    EXPECT_EQ(window.text(), c.logged) << "code " << c.code;
    EXPECT_EQ(runState().regionStatus.load(), 0);
  }
}

TEST(FatalExit, InsideARegionOfSeveralThreadsMarksItFailedAndUnwinds) {
  test::RecordingWindow window;
  {
    RegionScope region(4);
    EXPECT_EQ(thrownText([] { fatalExit(91); }), "Process error encounterred!\n");
    EXPECT_EQ(runState().regionStatus.load(), -99);
    EXPECT_EQ(window.text(), "Data file creation/read/write error!");
  }
  {
    // A solver error is not a mark: the task that catches it lowers the status itself.
    RegionScope region(4);
    EXPECT_EQ(thrownText([] { fatalExit(999); }), "Solver error!");
    EXPECT_EQ(runState().regionStatus.load(), 4);
  }
  {
    // A region of one thread does not set the region flag: a plain throw, no mark.
    RegionScope region(1);
    EXPECT_EQ(thrownText([] { fatalExit(0); }), "Process error encounterred!\n");
    EXPECT_EQ(runState().regionStatus.load(), 1);
  }
}

TEST(FatalExitConcurrency, UnwindsFromWorkerThreadsAndReleasesHeldLocks) {
  RegionScope region(4);
  std::atomic<int> caught{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&] {
      try {
        RecordStoreGuard guard;
        fatalExit(0);
      } catch (const ProcessError& e) {
        if (std::string(e.what()) == kProcessErrorText) ++caught;
        runState().regionStatus.fetch_sub(1);
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(caught.load(), 4);
  // Each worker marked -99 and lowered by one; whatever the interleaving, the region failed.
  EXPECT_LE(runState().regionStatus.load(), -99);
  EXPECT_FALSE(sharedLock().heldForTesting());
}

TEST(GuardedAllocation, CountsOfZeroOrLessGiveOneZeroedElement) {
  for (int n : {0, -5}) {
    int32_t* ints = allocInts(n);
    ASSERT_NE(ints, nullptr);
    EXPECT_EQ(ints[0], 0);
    ints[0] = 7;  // the one element is usable (ASan checks the size)
    freeInts(ints);
  }
  double* doubles = allocDoubles(100);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(doubles[i], 0.0);
  freeDoubles(doubles);

  char** texts = allocTextArray(3, 16);
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(texts[i], nullptr);
    EXPECT_EQ(texts[i][15], '\0');
  }
  freeTextArray(texts, 3);
}

// What the process maps now, in kilobytes (VmSize of /proc/self/status).
long mappedKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7));
  }
  return 0;
}

// The memory message that comes first, for the block asked for, under KIVO_MAXMEMORY 70.
std::string memoryLine(const std::string& block) {
  return "Error! Out of memory: the run's next block (" + block +
         ") needs more memory than the 70 MB the run has (of 70 MB, KIVO_MAXMEMORY). A higher KIVO_MAXMEMORY would "
         "help.\n";
}

// A failed block gives the run's memory message, naming the limit, and then its own line.
TEST(GuardedAllocation, FailureLogsTheMemoryMessageThenTypeAndCountThenThrows) {
  test::RecordingWindow window;
  test::EnvGuard env;
  env.set("KIVO_MAXMEMORY", "70");
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* logged;
    const char* block;
  };
  const std::vector<Case> cases = {
      {"int", [] { allocInts(1000); }, "Error! System memory allocation failed: int size  1000\n", "1000 integers"},
      {"int zero", [] { allocInts(0); }, "Error! System memory allocation failed: int size  1\n", "1 integers"},
      {"double", [] { allocDoubles(12); }, "Error! System memory allocation failed: double size 12\n", "12 doubles"},
      {"float", [] { allocFloats(3); }, "Error! System memory allocation failed: float size 3\n", "3 floats"},
      {"char", [] { allocChars(5); }, "Error! System memory allocation failed: char size 5\n", "5 characters"},
      {"p_double", [] { allocDoublePointers(4); }, "Error! System memory allocation failed: p_double size  4\n",
       "4 pointers"},
      {"p_float", [] { allocFloatPointers(4); }, "Error! System memory allocation failed: p_float size  4\n",
       "4 pointers"},
      {"p_long_int", [] { allocIntPointers(4); }, "Error! System memory allocation failed: p_long_int  4\n",
       "4 pointers"},
      {"pchar", [] { allocTextArray(6, 10); }, "Error! System memory allocation failed: pchar size 6\n", "6 pointers"},
  };
  simulateAllocationFailure(true);
  for (const Case& c : cases) {
    window.clear();
    beginOutOfMemoryReport();  // each case a run of its own
    EXPECT_EQ(thrownText(c.call), "Process error encounterred!\n") << c.name;
    EXPECT_EQ(window.text(), memoryLine(c.block) + c.logged) << c.name;
    EXPECT_TRUE(outOfMemoryReported());
  }
  // Within one run the memory message is said once: a second failed block adds its own line.
  window.clear();
  beginOutOfMemoryReport();
  EXPECT_EQ(thrownText([] { allocInts(1000); }), "Process error encounterred!\n");
  EXPECT_EQ(thrownText([] { allocDoubles(12); }), "Process error encounterred!\n");
  EXPECT_EQ(window.text(), memoryLine("1000 integers") + "Error! System memory allocation failed: int size  1000\n" +
                               "Error! System memory allocation failed: double size 12\n");
  simulateAllocationFailure(false);
}

// Under an address-space limit that the heap has reached, a block of a few bytes fails, and
// the memory message (read from files, composed in new strings) still comes, naming the limit:
// the reserve kept for it is given back first. In a child process of its own.
TEST(GuardedAllocation, ABlockShortUnderAnExhaustedAddressSpaceStillGivesTheMessage) {
#ifdef VORBIX_SANITIZER_HEAP
  GTEST_SKIP() << "a sanitised heap does not fail under an address-space limit as the system's does";
#else
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeEnds[0]);
    ::unsetenv("KIVO_MAXMEMORY");
    test::RecordingWindow window;
    beginOutOfMemoryReport();
    struct rlimit limit {};
    ::getrlimit(RLIMIT_AS, &limit);
    // The limit: what the process maps now and 64 MB more, whole megabytes.
    const rlim_t mapped = static_cast<rlim_t>(mappedKilobytes()) * 1024;
    const rlim_t cap = (mapped + (rlim_t{64} << 20)) / 1000000 * 1000000;
    limit.rlim_cur = cap;
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
    // Take small blocks until the heap has no more; keep them (nothing is given back).
    std::string text = std::to_string(cap / 1000000) + "\n";
    try {
      for (;;) allocInts(64);
    } catch (const ProcessError&) {
      text += window.text();
    }
    const ssize_t written = ::write(pipeEnds[1], text.data(), text.size());
    ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 4);
  }
  ::close(pipeEnds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  ::close(pipeEnds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const std::size_t firstLine = text.find('\n');
  ASSERT_NE(firstLine, std::string::npos);
  const std::string limitMegabytes = text.substr(0, firstLine);
  const std::string logged = text.substr(firstLine + 1);
  EXPECT_EQ(logged.rfind("Error! Out of memory: the run's next block (64 integers) needs more memory than the ", 0), 0u)
      << logged;
  EXPECT_TRUE(logged.ends_with(" MB the run has (of " + limitMegabytes +
                               " MB, the process limit (ulimit -v)). A higher process limit (ulimit -v) would help.\n"
                               "Error! System memory allocation failed: int size  64\n"))
      << logged;
#endif
}

TEST(GuardedAllocation, ImpossibleSizesFailInsteadOfWrapping) {
  test::RecordingWindow window;
  test::EnvGuard env;
  env.set("KIVO_MAXMEMORY", "70");
  beginOutOfMemoryReport();
  // 2^61 doubles are 2^64 bytes: the size would wrap to 0 in 64 bits.
  EXPECT_EQ(thrownText([] { allocDoubles64(int64_t{1} << 61); }), "Process error encounterred!\n");
  EXPECT_EQ(window.text(), memoryLine("2305843009213693952 doubles") +
                               "Error! System memory allocation failed: double64 size 2305843009213693952\n");
}

// Bytes of the heap's blocks that are mapped each on its own: glibc maps every block of 32 MiB
// or more so (beyond the largest threshold it ever moves to) and unmaps it when it is released, so
// the count goes down by such a block exactly when the block is freed. Under a sanitizer, its own
// count of the bytes in use.
std::size_t mappedHeapBytes() {
#ifdef VORBIX_SANITIZER_HEAP
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().hblkhd;
#endif
}

// Entries of 40 MiB: blocks that are mapped each on its own (pages never touched: calloc knows
// fresh mappings are zero).
constexpr int32_t kLargeInts = 10 << 20;
constexpr int32_t kLargePointers = 5 << 20;

// Minor page faults of the calling thread so far.
long threadMinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

// A table prefaulted for writing is read and then written without a fault (no zero page mapped
// by the read, then copied at the write), keeps its bytes, and the small pages it only shares
// with its neighbours stay untouched: a block from the middle of one page to the middle of
// another in a fresh mapping, and a heap table holding values.
TEST(GuardedAllocation, TablesPrefaultedForWritingTakeNoFaultsAndKeepTheirBytes) {
  constexpr std::size_t kPage = 4096, kPages = 64;
  auto* mapping = static_cast<unsigned char*>(
      ::mmap(nullptr, kPages * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(mapping, MAP_FAILED);
  unsigned char* block = mapping + kPage / 2;
  const std::size_t bytes = (kPages - 1) * kPage;  // ends in the middle of the last page
  prefaultForWriting(block, bytes);
  std::vector<unsigned char> resident(kPages);
  ASSERT_EQ(::mincore(mapping, kPages * kPage, resident.data()), 0);
  EXPECT_EQ(resident.front() & 1, 0);  // shared with what lies before the block
  EXPECT_EQ(resident.back() & 1, 0);   // shared with what lies after it
  for (std::size_t p = 1; p + 1 < kPages; ++p) EXPECT_EQ(resident[p] & 1, 1) << p;
  const long before = threadMinorFaults();
  long sum = 0;
  for (std::size_t p = 1; p + 1 < kPages; ++p) {
    volatile unsigned char* at = mapping + p * kPage;
    sum += *at;
    *at = static_cast<unsigned char>(p);
  }
#ifndef VORBIX_SANITIZER_HEAP  // a sanitiser's shadow of the pages faults in at the first access
  EXPECT_EQ(threadMinorFaults() - before, 0);
#else
  (void)before;
#endif
  EXPECT_EQ(sum, 0);
  ::munmap(mapping, kPages * kPage);

  std::vector<int32_t> values(100000);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int32_t>(i * 7 + 1);
  prefaultForWriting(values.data(), values.size() * sizeof(int32_t));
  for (std::size_t i = 0; i < values.size(); ++i) ASSERT_EQ(values[i], static_cast<int32_t>(i * 7 + 1)) << i;
  prefaultForWriting(nullptr, 0);  // nothing to do
}

TEST(GuardedAllocation, ArraysOfBlocksReleaseNonNullEntriesThenTheArray) {
  const std::size_t before = mappedHeapBytes();
  int32_t** arrays = allocIntPointers(kLargePointers);
  arrays[0] = allocInts(kLargeInts);
  arrays[2] = allocInts(kLargeInts);  // entries 1 and 3 stay null
  EXPECT_EQ(arrays[1], nullptr);
  EXPECT_EQ(arrays[3], nullptr);
  const std::size_t blocks = 2 * sizeof(int32_t) * kLargeInts + sizeof(int32_t*) * kLargePointers;
  ASSERT_GE(mappedHeapBytes() - before, blocks);
  freeIntArrays(arrays, 4);
  EXPECT_EQ(mappedHeapBytes(), before) << "an entry or the array was not released";

  // A count of 0 releases the array alone: the entries stay with the caller.
  double** held = allocDoublePointers(kLargePointers);
  double* entry = allocDoubles(kLargePointers);
  held[0] = entry;
  const std::size_t withEntry = mappedHeapBytes();
  freeDoubleArrays(held, 0);
  const std::size_t afterArray = mappedHeapBytes();
  EXPECT_LT(afterArray, withEntry) << "the array was not released";
  EXPECT_GE(afterArray - before, sizeof(double) * kLargePointers) << "the entry was released";
  freeDoubles(entry);
  EXPECT_EQ(mappedHeapBytes(), before);

  freeDoubleArrays(nullptr, 3);
  freeInts(nullptr);
  EXPECT_EQ(mappedHeapBytes(), before);
}

}  // namespace
}  // namespace vorbix

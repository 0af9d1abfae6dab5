// Holding the other threads of a process that ends from a watch thread: once held, no thread
// makes a file or a thread, so the run's files can be removed for good before the process ends.
// Each case runs in a child process, whose held threads stay parked until it ends.

#include "core/thread_hold.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/scratch_marker.h"
#include "support/temp_dir.h"

namespace vorbix {
namespace {

std::size_t entriesIn(const std::filesystem::path& folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

// In the child: threads that keep making the run's summary file again whenever it is gone (as the
// solver library does after every solution) and busy threads that make nothing; with `spawner`,
// also a thread that keeps starting short-lived threads that each leave a file. The child holds
// them, removes the run's files, and ends (with _exit: its threads are never joined) with 0 when
// nothing appears after. A thread caught inside the start of another is parked with the new one
// still waiting for it, its signals blocked: the hold then ends at its time limit, and nothing
// moves all the same.
[[noreturn]] void holdWhileThreadsMakeFiles(const std::string& base, const std::filesystem::path& folder,
                                            bool spawner) {
  if (!holdScratchMarker(base)) ::_exit(10);
  std::atomic<bool> go{true};
  std::vector<std::thread> threads;
  for (int k = 0; k < 3; ++k) {
    threads.emplace_back([&] {
      while (go.load()) {
        const int fd = ::open((base + ".PCS").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
      }
    });
  }
  for (int k = 0; k < 2; ++k) {
    threads.emplace_back([&] {
      volatile double sum = 0.0;
      while (go.load()) sum = sum + 1.0;
    });
  }
  if (spawner) {
    threads.emplace_back([&] {
      for (int n = 0; go.load(); ++n) {
        const std::string file = (folder / ("made" + std::to_string(n))).string();
        std::thread([file] {
          const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
          if (fd >= 0) ::close(fd);
        }).detach();
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const bool held = holdOtherThreads(std::chrono::milliseconds(spawner ? 300 : 5000));
  if (!held && !spawner) ::_exit(11);
  removeHeldScratchMarkerWithFiles();
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind("made", 0) == 0) ::unlink(entry.path().c_str());
  }
  const std::size_t tasks = entriesIn("/proc/self/task");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!std::filesystem::is_empty(folder)) ::_exit(12);
  if (entriesIn("/proc/self/task") != tasks) ::_exit(13);
  ::_exit(0);
}

TEST(ThreadHold, NoFileOrThreadIsMadeOnceTheOthersAreHeld) {
  for (const bool spawner : {false, true}) {
    for (int trial = 0; trial < 5; ++trial) {
      SCOPED_TRACE(std::string(spawner ? "with" : "without") + " a thread starting threads, trial " +
                   std::to_string(trial));
      test::TempDir dir;
      const std::filesystem::path folder = dir.path() / "work";
      std::filesystem::create_directories(folder);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) holdWhileThreadsMakeFiles((folder / "job101010").string(), folder, spawner);
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
      EXPECT_EQ(WEXITSTATUS(status), 0) << "10 no marker, 11 not held in time, 12 a file after, 13 a thread after";
      EXPECT_TRUE(std::filesystem::is_empty(folder));
    }
  }
}

}  // namespace
}  // namespace vorbix

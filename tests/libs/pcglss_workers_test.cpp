// The library's kept workers: shares that never wait on each other are done by the calling thread
// when their worker has not begun, and shares that may wait on each other run side by side.

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libs/pcglss/workers.h"

namespace pcglss {
namespace {

struct GateGuard {
  ~GateGuard() { Workers::holdWorkersAtGate(nullptr); }
};

// Each share once, and which threads did them.
struct ShareRecord {
  explicit ShareRecord(size_t count) : done(count) {}
  std::vector<std::atomic<int>> done;
  std::vector<std::thread::id> by = std::vector<std::thread::id>(done.size());
  void operator()(size_t t) {
    done[t].fetch_add(1);
    by[t] = std::this_thread::get_id();
  }
};

TEST(PcglssWorkersTest, TheCallerDoesTheSharesOfWorkersThatHaveNotBegunAndWaitsForNone) {
  GateGuard guard;
  // Static, so that a worker the machine schedules only after the test has ended still reads it.
  static std::atomic<bool> open;
  open.store(false);
  // Workers that are woken but not scheduled: none of them can begin a share while the gate holds.
  Workers::holdWorkersAtGate(&open);
  for (const size_t count : {size_t{2}, size_t{4}}) {
    ShareRecord record(count);
    ASSERT_TRUE(Workers::shared().runShared(count, record)) << count;
    for (size_t t = 0; t < count; ++t) {
      EXPECT_EQ(record.done[t].load(), 1) << count << " threads, share " << t;
      EXPECT_EQ(record.by[t], std::this_thread::get_id()) << count << " threads, share " << t;
    }
  }
  // Let go, the workers find their shares taken and do nothing; the next call shares as before,
  // each share once.
  open.store(true);
  Workers::holdWorkersAtGate(nullptr);
  // A call whose shares each wait for their own worker: every worker has passed the gate after it.
  ShareRecord all(4);
  ASSERT_TRUE(Workers::shared().run(4, all));
  ShareRecord record(4);
  ASSERT_TRUE(Workers::shared().runShared(4, record));
  for (size_t t = 0; t < 4; ++t) EXPECT_EQ(record.done[t].load(), 1) << t;
}

TEST(PcglssWorkersTest, SharesThatWaitOnEachOtherRunSideBySide) {
  // run() gives every share its own thread at once: three shares that each wait until all three
  // have begun end, which they could not if the caller took a share of a worker after its own.
  constexpr size_t kCount = 3;
  std::atomic<int> begun{0};
  std::set<std::thread::id> threads;
  std::vector<std::thread::id> by(kCount);
  auto work = [&](size_t t) {
    begun.fetch_add(1);
    while (begun.load() < static_cast<int>(kCount)) std::this_thread::yield();
    by[t] = std::this_thread::get_id();
  };
  ASSERT_TRUE(Workers::shared().run(kCount, work));
  for (const std::thread::id& id : by) threads.insert(id);
  EXPECT_EQ(threads.size(), kCount);
}

}  // namespace
}  // namespace pcglss

#include "libs/pcglss/workers.h"

#include <chrono>
#include <fstream>
#include <string>

namespace pcglss {

namespace {

// Whether the thread waits in the kernel (state S in /proc), as an idle thread of ours should.
bool sleepsInKernel(int32_t id) {
  std::ifstream stat("/proc/self/task/" + std::to_string(id) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

}  // namespace

LibraryThreads libraryThreads(bool sleepers) {
  LibraryThreads threads;
  threads.started = Workers::shared().started() + KeptThreads::shared().started();
  std::vector<int32_t> ids;
  Workers::shared().idleThreadIds(ids);
  KeptThreads::shared().idleThreadIds(ids);
  threads.idle = ids.size();
  if (!sleepers) return threads;
  // A thread just let go of its work takes a moment to reach its wait: it is given a little while.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  for (int32_t id : ids) {
    bool asleep = sleepsInKernel(id);
    while (!asleep && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      asleep = sleepsInKernel(id);
    }
    if (asleep) ++threads.asleep;
  }
  return threads;
}

}  // namespace pcglss

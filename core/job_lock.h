#pragma once
// The lock a run holds beside its job ("<job>.lck") for as long as it runs, so that two runs of
// one job never write into the same result files. The lock is an advisory lock on the file
// (flock): the system releases it when its holder ends, however it ends, so a lock file left by
// a dead run is simply taken over.

#include <string>

namespace vorbix {

class JobLock {
 public:
  JobLock() = default;
  JobLock(const JobLock&) = delete;
  JobLock& operator=(const JobLock&) = delete;
  ~JobLock() { release(); }

  enum class Result { kTaken, kBusy, kFailed };
  // Takes the lock on the file at path (created when absent). kBusy when another run holds
  // it; kFailed when the file cannot be made or locked (errno says why).
  Result acquire(const std::string& path);
  // Removes the lock file and releases the lock (nothing when not held).
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace vorbix

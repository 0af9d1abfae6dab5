#include "core/job_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vorbix {

JobLock::Result JobLock::acquire(const std::string& path) {
  release();
  // The file may be removed by its previous holder between our open and our lock: then the
  // lock was taken on a name that no longer exists, and another run could lock a new file of
  // the same name. Lock again until the locked file is the one the name refers to.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Result::kFailed;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      errno = error;
      return error == EWOULDBLOCK ? Result::kBusy : Result::kFailed;
    }
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
        opened.st_ino == named.st_ino) {
      fd_ = fd;
      path_ = path;
      return Result::kTaken;
    }
    ::close(fd);
  }
  errno = EAGAIN;
  return Result::kFailed;
}

void JobLock::release() {
  if (fd_ < 0) return;
  // Removed while still locked, so no other run can lock the old file after us.
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
  path_.clear();
}

}  // namespace vorbix

#include "libs/pcglss/scratch_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "libs/pcglss/problem.h"

namespace pcglss {

namespace {

// Writes the bytes to the file; a file made anew (O_EXCL) that could not be written whole is
// removed. The error names the file and the system's reason.
void writeAll(const std::string& path, int flags, const std::string& bytes) {
  int fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw SolverError(PCGLSS_STATUS_FILE_ERROR, "cannot create " + path + ": " + std::strerror(errno));
  size_t done = 0;
  int error = 0;
  while (done < bytes.size()) {
    ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      error = written < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(written);
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0) return;
  if ((flags & O_EXCL) != 0) ::unlink(path.c_str());
  throw SolverError(PCGLSS_STATUS_FILE_ERROR, "cannot write " + path + ": " + std::strerror(error));
}

}  // namespace

ScratchFiles::ScratchFiles(const char* base) {
  if (base == nullptr) throw SolverError(PCGLSS_STATUS_JOB_NAME, "no job name");
  size_t length = ::strnlen(base, PATH_MAX);
  if (length == 0 || length + 8 >= PATH_MAX) throw SolverError(PCGLSS_STATUS_JOB_NAME, "job name empty or too long");
  base_.assign(base, length);
}

void ScratchFiles::appendLog(const std::string& text) const {
  writeAll(base_ + ".clg", O_CREAT | O_APPEND, text);
}

void ScratchFiles::replace(const char* extension, const std::string& bytes) const {
  std::string path = base_ + extension;
  ::unlink(path.c_str());
  writeAll(path, O_CREAT | O_EXCL, bytes);
}

}  // namespace pcglss

#include "solver/frontal_scratch_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <string>
#include <system_error>

#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/paths.h"

namespace vorbix {

namespace {

constexpr std::size_t kBufferBytes = std::size_t{1} << 22;

[[noreturn]] void scratchFailure(SolverScratchFile file, const char* what, int64_t offset) {
  logFormat("Error! Solver scratch file %s failed: %s at byte %lld (%s)\n", what,
            nativePath(solverScratchPath(file)).c_str(), static_cast<long long>(offset),
            errno != 0 ? std::strerror(errno) : "end of file");
  fatalExit(100);
}

void writeAll(SolverScratchFile file, int64_t offset, const std::byte* data, std::size_t bytes) {
  const int32_t fd = requireScratchFile(file);
  while (bytes > 0) {
    errno = 0;
    const ssize_t done = ::pwrite(fd, data, bytes, static_cast<off_t>(offset));
    if (done <= 0) {
      if (done < 0 && errno == EINTR) continue;
      scratchFailure(file, "write", offset);
    }
    data += done;
    bytes -= static_cast<std::size_t>(done);
    offset += done;
  }
}

// writeAll without the fatal exit, for the helper thread of a write-behind writer: the errno
// of a failure (0 when all was written) and the offset where it stopped.
int tryWriteAll(int32_t fd, int64_t& offset, const std::byte* data, std::size_t bytes) {
  while (bytes > 0) {
    errno = 0;
    const ssize_t done = ::pwrite(fd, data, bytes, static_cast<off_t>(offset));
    if (done <= 0) {
      if (done < 0 && errno == EINTR) continue;
      return errno != 0 ? errno : EIO;
    }
    data += done;
    bytes -= static_cast<std::size_t>(done);
    offset += done;
  }
  return 0;
}

void readAll(SolverScratchFile file, int64_t offset, std::byte* data, std::size_t bytes) {
  const int32_t fd = requireScratchFile(file);
  while (bytes > 0) {
    errno = 0;
    const ssize_t done = ::pread(fd, data, bytes, static_cast<off_t>(offset));
    if (done <= 0) {
      if (done < 0 && errno == EINTR) continue;
      scratchFailure(file, "read", offset);
    }
    data += done;
    bytes -= static_cast<std::size_t>(done);
    offset += done;
  }
}

}  // namespace

int32_t recreateScratchFile(SolverScratchFile file) {
  closeSolverScratchFile(file);
  const int32_t fd = openSolverScratchFile(file);
  if (fd < 0) scratchFailure(file, "creation", 0);
  return fd;
}

int32_t requireScratchFile(SolverScratchFile file) {
  const int32_t fd = solverScratchDescriptor(file);
  if (fd < 0) {
    errno = 0;
    logFormat("Error! Solver scratch file %s is not open\n", nativePath(solverScratchPath(file)).c_str());
    fatalExit(100);
  }
  return fd;
}

int64_t scratchFileLength(SolverScratchFile file) {
  struct stat status {};
  errno = 0;
  if (::fstat(requireScratchFile(file), &status) != 0) scratchFailure(file, "seek", 0);
  return static_cast<int64_t>(status.st_size);
}

ScratchWriter::ScratchWriter(SolverScratchFile file, int64_t offset, bool writeBehind)
    : file_(file), offset_(offset), writeBehind_(writeBehind) {
  requireScratchFile(file);
  buffer_.reserve(kBufferBytes);
}

ScratchWriter::~ScratchWriter() {
  if (std::uncaught_exceptions() > 0) {
    // The write in flight ends before its buffer goes; its outcome no longer matters.
    if (pending_.valid()) pending_.wait();
    return;
  }
  try {
    flush();
  } catch (...) {
    // The failure was logged; the unwinding that destroys this writer carries its own error.
  }
}

void ScratchWriter::write(const void* data, std::size_t bytes) {
  const auto* in = static_cast<const std::byte*>(data);
  if (buffer_.size() + bytes > kBufferBytes) handOver(false);
  if (bytes >= kBufferBytes) {
    waitForPending();
    writeAll(file_, offset_, in, bytes);
    offset_ += static_cast<int64_t>(bytes);
    return;
  }
  buffer_.insert(buffer_.end(), in, in + bytes);
}

void ScratchWriter::flush() { handOver(true); }

void ScratchWriter::waitForPending() {
  if (!pending_.valid()) return;
  const WriteOutcome outcome = pending_.get();
  if (outcome.error != 0) {
    errno = outcome.error;
    scratchFailure(file_, "write", outcome.offset);
  }
}

void ScratchWriter::handOver(bool wait) {
  if (!buffer_.empty()) {
    const std::size_t bytes = buffer_.size();
    if (!writeBehind_) {
      writeAll(file_, offset_, buffer_.data(), bytes);
    } else {
      waitForPending();
      const int32_t fd = requireScratchFile(file_);
      inFlight_.swap(buffer_);
      const int64_t start = offset_;
      try {
        pending_ = std::async(std::launch::async, [fd, start, data = inFlight_.data(), bytes] {
          WriteOutcome outcome;
          outcome.offset = start;
          outcome.error = tryWriteAll(fd, outcome.offset, data, bytes);
          return outcome;
        });
      } catch (const std::system_error&) {
        // No thread to spare: written here.
        writeAll(file_, start, inFlight_.data(), bytes);
      }
      if (buffer_.capacity() < kBufferBytes) buffer_.reserve(kBufferBytes);
    }
    buffer_.clear();
    offset_ += static_cast<int64_t>(bytes);
  }
  if (wait) waitForPending();
}

ScratchReader::ScratchReader(SolverScratchFile file, int64_t offset) : file_(file), next_(offset) {
  requireScratchFile(file);
}

void ScratchReader::read(void* data, std::size_t bytes) {
  auto* out = static_cast<std::byte*>(data);
  while (bytes > 0) {
    if (used_ == buffer_.size()) {
      // Large records bypass the buffer.
      if (bytes >= kBufferBytes) {
        readAll(file_, next_, out, bytes);
        next_ += static_cast<int64_t>(bytes);
        return;
      }
      const int64_t length = scratchFileLength(file_);
      const int64_t available = std::max<int64_t>(length - next_, 0);
      const std::size_t chunk = static_cast<std::size_t>(std::min<int64_t>(available, kBufferBytes));
      if (chunk == 0) {
        errno = 0;
        scratchFailure(file_, "read", next_);
      }
      buffer_.resize(chunk);
      readAll(file_, next_, buffer_.data(), chunk);
      next_ += static_cast<int64_t>(chunk);
      used_ = 0;
    }
    const std::size_t take = std::min(bytes, buffer_.size() - used_);
    std::memcpy(out, buffer_.data() + used_, take);
    used_ += take;
    out += take;
    bytes -= take;
  }
}

ScratchBackwardReader::ScratchBackwardReader(SolverScratchFile file, int64_t end) : file_(file), start_(end) {
  requireScratchFile(file);
}

void ScratchBackwardReader::read(void* data, std::size_t bytes) {
  auto* out = static_cast<std::byte*>(data);
  // Fill from the back of the record towards its front.
  while (bytes > 0) {
    if (left_ == 0) {
      if (start_ <= 0) {
        errno = 0;
        scratchFailure(file_, "seek", start_);
      }
      if (bytes >= kBufferBytes) {
        start_ -= static_cast<int64_t>(bytes);
        if (start_ < 0) {
          errno = 0;
          scratchFailure(file_, "seek", start_);
        }
        readAll(file_, start_, out, bytes);
        return;
      }
      const std::size_t chunk = static_cast<std::size_t>(std::min<int64_t>(start_, kBufferBytes));
      start_ -= static_cast<int64_t>(chunk);
      buffer_.resize(chunk);
      readAll(file_, start_, buffer_.data(), chunk);
      left_ = chunk;
    }
    const std::size_t take = std::min(bytes, left_);
    left_ -= take;
    bytes -= take;
    std::memcpy(out + bytes, buffer_.data() + left_, take);
  }
}

void writeScratchAt(SolverScratchFile file, int64_t offset, const void* data, std::size_t bytes) {
  writeAll(file, offset, static_cast<const std::byte*>(data), bytes);
}

void readScratchAt(SolverScratchFile file, int64_t offset, void* data, std::size_t bytes) {
  readAll(file, offset, static_cast<std::byte*>(data), bytes);
}

}  // namespace vorbix

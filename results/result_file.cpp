/*
 * Wraps one POSIX descriptor with a write buffer that stands for the file range starting at
 * bufferStart_, while position_ is the write position including buffered bytes. write appends to
 * the buffer, and flush puts it in place with one positioned write, then restarts the buffer at
 * position_. seek, seekToEnd, readAt, size and close flush first, so reads and lengths see pending
 * bytes and a new position never joins old buffered ones. Every failing call goes through fail.
 */
#include "results/result_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>

#include "core/fatal.h"
#include "core/file_io.h"
#include "core/message_sink.h"
#include "core/paths.h"

namespace vorbix {
namespace {

constexpr std::size_t kBufferBytes = 64 * 1024;

}  // namespace

ResultFile::ResultFile(const std::wstring& path, Open mode) : path_(nativePath(path)) {
  // With mode 0666 the process umask decides the permissions of a newly created file.
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | (mode == Open::kTruncate ? O_TRUNC : 0), 0666);
  if (fd_ < 0) fail("open");
  buffer_.reserve(kBufferBytes);
}

void ResultFile::fail(const char* action) const {
  logFormat("Error! Cannot %s the results file %s: %s\n", action, path_.c_str(), std::strerror(errno));
  fatalExit(91);
}

ResultFile::~ResultFile() {
  if (fd_ < 0) return;
  // Leaving early (an error further up): what was written so far still goes to the file, so
  // the completed steps stay readable and an unfinished step keeps its end offset 0.
  writeAllAt(fd_, buffer_.data(), buffer_.size(), bufferStart_);
  ::close(fd_);
}

void ResultFile::flush() {
  const bool written = writeAllAt(fd_, buffer_.data(), buffer_.size(), bufferStart_);
  buffer_.clear();
  if (!written) fail("write");
  // Example: bufferStart_ 0 and a 10-byte write give position_ 10; flush writes those bytes at
  // offset 0, then bufferStart_ becomes 10.
  bufferStart_ = position_;
}

void ResultFile::seek(int64_t offset) {
  flush();
  position_ = offset;
  bufferStart_ = offset;
}

void ResultFile::seekToEnd() {
  flush();
  const off_t end = ::lseek(fd_, 0, SEEK_END);
  if (end < 0) fail("seek in");
  seek(end);
}

void ResultFile::write(std::span<const std::byte> bytes) {
  // Example: 60000 buffered plus 10000 new exceeds 65536, so the 60000 go out first; a write
  // larger than the whole buffer is held in full, then flushed at once below.
  if (buffer_.size() + bytes.size() > kBufferBytes) flush();
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  position_ += static_cast<int64_t>(bytes.size());
  if (buffer_.size() >= kBufferBytes) flush();
}

void ResultFile::writeFloats(std::span<const float> values) {
  // The file's floats are little-endian IEEE single: on such a host they are written as they lie.
  if constexpr (std::endian::native == std::endian::little && std::numeric_limits<float>::is_iec559) {
    write(std::as_bytes(values));
    return;
  }
  constexpr std::size_t kChunk = 256;
  std::byte bytes[kChunk * 4];
  for (std::size_t first = 0; first < values.size(); first += kChunk) {
    // Example: 600 floats go out as chunks of 256, 256 and 88.
    const std::size_t n = std::min(kChunk, values.size() - first);
    for (std::size_t i = 0; i < n; ++i) putLittleEndian(bytes + 4 * i, values[first + i]);
    write(std::span<const std::byte>(bytes, 4 * n));
  }
}

bool ResultFile::readAt(int64_t offset, std::span<std::byte> bytes) {
  flush();
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("read");
    // A zero read means the file ended before the range was filled; the bytes read so far stay in
    // the span.
    if (n == 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

int64_t ResultFile::size() {
  flush();
  const off_t end = ::lseek(fd_, 0, SEEK_END);
  if (end < 0) fail("seek in");
  return end;
}

void ResultFile::close() {
  if (fd_ < 0) return;
  flush();
  const int fd = fd_;
  // Cleared before closing, so the destructor returns early instead of writing or closing again.
  fd_ = -1;
  if (::close(fd) != 0) fail("write");
}

}  // namespace vorbix

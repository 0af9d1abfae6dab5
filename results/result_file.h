#pragma once
// A binary result file opened read-write, created when absent and truncated only when asked.
// Writes go through a small buffer at the current position; every write is checked, and a
// failed open, seek, read or write ends the run with the data-file error (fatal exit 91).
// Closed with its owner.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vorbix {

class ResultFile {
 public:
  enum class Open { kKeep, kTruncate };
  // Opens (creating when absent) the file at the wide path, emptied with kTruncate; fatal exit
  // 91 on failure.
  explicit ResultFile(const std::wstring& path, Open mode = Open::kKeep);
  ResultFile(const ResultFile&) = delete;
  ResultFile& operator=(const ResultFile&) = delete;
  ~ResultFile();

  // Current position (writes still buffered included).
  int64_t position() const { return position_; }
  void seek(int64_t offset);
  void seekToEnd();
  void write(std::span<const std::byte> bytes);
  template <class Record>
  void writeRecord(const Record& record);
  void writeFloats(std::span<const float> values);
  // Reads bytes.size() bytes at the offset (pending writes first go to the file); false when
  // the file ends before them. The write position stays.
  bool readAt(int64_t offset, std::span<std::byte> bytes);
  // The file's length (pending writes included).
  int64_t size();
  // Flushes and closes; fatal exit 91 when the last writes fail.
  void close();

 private:
  void flush();
  // Logs the file and the system's reason (errno) and ends the run with fatal exit 91.
  [[noreturn]] void fail(const char* action) const;

  std::string path_;  // for messages
  int fd_ = -1;
  int64_t position_ = 0;
  int64_t bufferStart_ = 0;
  std::vector<std::byte> buffer_;
};

}  // namespace vorbix

#include "results/oub_layout.h"

namespace vorbix {

template <class Record>
void ResultFile::writeRecord(const Record& record) {
  const auto bytes = encodeRecord(record);
  write(bytes);
}

}  // namespace vorbix

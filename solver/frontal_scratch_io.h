#pragma once
// Streams over the frontal solver's scratch files (".t3" to ".t20", solver_scratch_files.h):
// buffered appends, forward reads and backward reads of records, all on the file's descriptor
// with explicit offsets (pread/pwrite), so several streams may share one file. Every failed
// read, write or seek logs the file and the offset and takes the fatal exit with code 100.

#include <cstddef>
#include <cstdint>
#include <future>
#include <span>
#include <vector>

#include "solver/solver_scratch_files.h"

namespace vorbix {

// Creates the file anew (an open one is closed and removed first); returns its descriptor.
// A file that cannot be made stops the run.
int32_t recreateScratchFile(SolverScratchFile file);
// The open descriptor of the file; a closed file stops the run (an invariant of the passes).
int32_t requireScratchFile(SolverScratchFile file);
// Length of the open file in bytes.
int64_t scratchFileLength(SolverScratchFile file);

// Appends from a start offset through a buffer; flush() (or the destructor) writes the rest.
// With writeBehind a full buffer is written by a helper thread while the caller fills the next
// one (one write in flight); flush() returns once everything is written, and a failed write
// stops the run from the caller's thread at the next flush or buffer change.
class ScratchWriter {
 public:
  ScratchWriter(SolverScratchFile file, int64_t offset = 0, bool writeBehind = false);
  ScratchWriter(const ScratchWriter&) = delete;
  ScratchWriter& operator=(const ScratchWriter&) = delete;
  ~ScratchWriter();
  void write(const void* data, std::size_t bytes);
  template <class T>
  void write(std::span<const T> values) {
    write(values.data(), values.size_bytes());
  }
  void flush();
  // Offset of the next byte written.
  int64_t position() const { return offset_ + static_cast<int64_t>(buffer_.size()); }

 private:
  // The outcome of a write made by the helper thread: errno (0 when it succeeded) and the offset
  // where it stopped.
  struct WriteOutcome {
    int error = 0;
    int64_t offset = 0;
  };
  void handOver(bool wait);
  void waitForPending();

  SolverScratchFile file_;
  int64_t offset_;
  bool writeBehind_;
  std::vector<std::byte> buffer_;
  std::vector<std::byte> inFlight_;  // the buffer the helper thread writes (before pending_)
  std::future<WriteOutcome> pending_;
};

// Reads records one after another from a start offset.
class ScratchReader {
 public:
  ScratchReader(SolverScratchFile file, int64_t offset = 0);
  void read(void* data, std::size_t bytes);
  template <class T>
  void read(std::span<T> values) {
    read(values.data(), values.size_bytes());
  }

 private:
  SolverScratchFile file_;
  int64_t next_;          // file offset of the next byte not yet in the buffer
  std::size_t used_ = 0;  // bytes of the buffer already handed out
  std::vector<std::byte> buffer_;
};

// Reads records walking backwards from an end offset: each read returns the bytes just before
// the previous one.
class ScratchBackwardReader {
 public:
  ScratchBackwardReader(SolverScratchFile file, int64_t end);
  void read(void* data, std::size_t bytes);
  template <class T>
  void read(std::span<T> values) {
    read(values.data(), values.size_bytes());
  }

 private:
  SolverScratchFile file_;
  int64_t start_;         // file offset of the buffer's first byte
  std::size_t left_ = 0;  // bytes of the buffer not yet handed out (its front part)
  std::vector<std::byte> buffer_;
};

// Whole-file helpers for the plan arrays (int32) and the subspace vector file.
void writeScratchAt(SolverScratchFile file, int64_t offset, const void* data, std::size_t bytes);
void readScratchAt(SolverScratchFile file, int64_t offset, void* data, std::size_t bytes);

}  // namespace vorbix

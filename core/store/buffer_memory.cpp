#include "core/store/buffer_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "core/fatal.h"
#include "core/job_path.h"
#include "core/message_sink.h"
#include "core/paths.h"
#include "core/run_state.h"
#include "core/scratch_marker.h"
#include "core/settings.h"
#include "core/store/shared_work.h"
#include "core/text.h"

namespace vorbix {

namespace {

constexpr int32_t kNoLoad = 0x7FFFFFFF;

// Frame memory is mapped anonymously: zero from the kernel without a pass over it. It stays in
// small pages: a fresh huge page costs far more to fault in than the 4 KB pages it replaces.
constexpr std::size_t kSmallPage = 4096;

std::size_t mappedLength(std::size_t bytes) { return (bytes + kSmallPage - 1) / kSmallPage * kSmallPage; }

std::byte* mapFrameMemory(std::size_t bytes) {
  void* memory = ::mmap(nullptr, mappedLength(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return memory == MAP_FAILED ? nullptr : static_cast<std::byte*>(memory);
}

void unmapFrameMemory(std::byte* memory, std::size_t bytes) {
  if (memory != nullptr) ::munmap(memory, mappedLength(bytes));
}

struct Frame {
  std::byte* memory = nullptr;
  int32_t directory = -1;
  int32_t page = -1;
  uint8_t changed = 0;
  int32_t slot = -1;
  int32_t loadStamp = kNoLoad;
  int32_t next = -1;
  int32_t previous = -1;
  bool held = false;  // the frame has held a page since it was last zeroed, so its bytes may not be zero
};

struct Directory {
  int32_t recordSize = 0;  // 0: free
  int32_t perPage = 0;
  int32_t currentPage = -1;
  std::byte* currentMemory = nullptr;
  int32_t head = -1;
  int32_t slotChain = -1;
  uint8_t evictable = 0;
  uint8_t evictableDefault = 0;
};

struct SlotEntry {
  int32_t page = -1;
  int32_t next = -1;
};

struct BufferMemorySystem {
  BufferMemoryConfig config;
  BufferMemoryConfig active;  // the sizes of the current set-up
  std::vector<Frame> frames;
  std::byte* initialBlock = nullptr;
  int32_t initialFrames = 0;
  // The memory of the frames still to be added, mapped at the set-up in one piece: a frame added
  // while a parallel pass runs takes the next part of it under the record-store lock, without a
  // mapping of its own (which would hold the process's address space for writing while the workers
  // fault their pages in). Nothing of it is touched before a frame takes it.
  std::byte* reserve = nullptr;
  int32_t reserveFrames = 0;  // frames the reserve holds from reserve on
  int32_t freeHead = -1;
  int32_t loadCounter = 0;
  bool stopAdding = false;
  Directory directories[kBufferDirectoryCount];
  std::vector<SlotEntry> slots;
  int32_t lowestFreeSlot = 0;  // no free slot below it
  int32_t borrowedFirst = -1;  // frames lent out by borrowFrames
  int32_t borrowedCount = 0;
  int fileHandle = -1;
  // The same file opened for transfers past the page cache (O_DIRECT), -1 when the file system
  // refuses it or the set-up asks for none. directRefused is set when a direct transfer was
  // refused after the open (EINVAL): every later page goes through fileHandle. Transfers of
  // claimed pages run on several threads at once, so the descriptor stays open until the file
  // is closed and only the flag changes.
  int directHandle = -1;
  std::atomic<bool> directRefused{false};
  std::wstring filePath;
  // The deletion of a closed scratch file under way (beginScratchFileRemoval).
  std::thread remover;
  bool openNeeded = true;
  // Pins per frame (room for the maximum frame count): a pinned frame keeps its page while a
  // worker copies a record outside the record-store lock, so it is never chosen for eviction.
  std::unique_ptr<std::atomic<int32_t>[]> pins;
  int32_t pinCount = 0;
  // Per frame as well: kInTransit while the thread that chose the frame for a page moves the pages
  // outside the lock (kTransferFailed when that failed), and the slot its former page is being
  // written to (-1: none).
  std::unique_ptr<std::atomic<int32_t>[]> transit;
  std::unique_ptr<std::atomic<int32_t>[]> writing;

  ~BufferMemorySystem() {
    if (remover.joinable()) remover.join();
    const auto size = static_cast<std::size_t>(active.pageBytes);
    for (std::size_t i = static_cast<std::size_t>(initialFrames); i < frames.size(); ++i) unmapFrameMemory(frames[i].memory, size);
    unmapFrameMemory(initialBlock, static_cast<std::size_t>(initialFrames) * size);
    if (reserveFrames > 0) ::munmap(reserve, static_cast<std::size_t>(reserveFrames) * mappedLength(size));
    if (directHandle >= 0) ::close(directHandle);
    if (fileHandle >= 0) {
      ::close(fileHandle);
      ::unlink(nativePath(filePath).c_str());
    }
  }
};

BufferMemorySystem& bms() {
  static BufferMemorySystem system;
  return system;
}

int64_t pageBytes() { return bms().active.pageBytes; }

// The lowest free slot from lowestFreeSlot on, the table grown when all its slots are taken (up
// to the slot count of the set-up); -1 when the scratch file has no free slot. The table starts
// empty: most runs never page out, and a table of every slot (several MB) would be written at
// each set-up for nothing.
int32_t findFreeSlot(BufferMemorySystem& s) {
  const auto count = static_cast<int32_t>(s.slots.size());
  int32_t slot = s.lowestFreeSlot;
  while (slot < count && s.slots[static_cast<std::size_t>(slot)].page != -1) ++slot;
  if (slot < count) return slot;
  if (count >= s.active.pageSlots) return -1;
  const auto grown = static_cast<std::size_t>(std::min<int64_t>(std::max<int64_t>(2 * static_cast<int64_t>(count), 64), s.active.pageSlots));
  s.slots.resize(grown, SlotEntry{});
  return count;
}

// Gives the frame's page the lowest free slot of the scratch file, chained to its directory;
// false when the file has no free slot.
bool claimFreeSlot(BufferMemorySystem& s, Frame& frame) {
  const int32_t slot = findFreeSlot(s);
  if (slot < 0) return false;
  Directory& d = s.directories[frame.directory];
  s.slots[static_cast<std::size_t>(slot)] = SlotEntry{frame.page, d.slotChain};
  d.slotChain = slot;
  s.lowestFreeSlot = slot + 1;
  frame.slot = slot;
  return true;
}

constexpr int32_t kInTransit = 1;
constexpr int32_t kTransferFailed = 2;

// Waits until the frame's page is in (whoever moves it); a failed transfer ends the run here too.
void awaitFrame(BufferMemorySystem& s, int32_t f) {
  if (f < 0 || f >= s.pinCount) return;
  std::atomic<int32_t>& state = s.transit[static_cast<std::size_t>(f)];
  int32_t now = state.load(std::memory_order_acquire);
  while (now == kInTransit) {
    state.wait(kInTransit, std::memory_order_acquire);
    now = state.load(std::memory_order_acquire);
  }
  if (now == kTransferFailed) reportBufferError(2);
}

// The frame whose former page is still being written to the slot, or -1.
int32_t pendingWriterOf(const BufferMemorySystem& s, int32_t slot) {
  const auto count = std::min(static_cast<int32_t>(s.frames.size()), s.pinCount);
  for (int32_t f = 0; f < count; ++f) {
    if (s.writing[static_cast<std::size_t>(f)].load(std::memory_order_acquire) == slot) return f;
  }
  return -1;
}

bool framePinned(const BufferMemorySystem& s, int32_t f) {
  return f < s.pinCount && s.pins[static_cast<std::size_t>(f)].load(std::memory_order_acquire) != 0;
}

// The load counter stops short of the "never loaded" stamp instead of overflowing.
int32_t nextLoadStamp() {
  BufferMemorySystem& s = bms();
  if (s.loadCounter < kNoLoad - 1) ++s.loadCounter;
  return s.loadCounter;
}

Directory& directoryAt(int32_t directory) {
  if (directory < 0 || directory >= kBufferDirectoryCount || bms().directories[directory].recordSize == 0) {
    reportBufferError(2);
  }
  return bms().directories[directory];
}

void freeFrameMemory(BufferMemorySystem& s) {
  const auto size = static_cast<std::size_t>(s.active.pageBytes);
  for (std::size_t i = static_cast<std::size_t>(s.initialFrames); i < s.frames.size(); ++i) {
    unmapFrameMemory(s.frames[i].memory, size);
  }
  unmapFrameMemory(s.initialBlock, static_cast<std::size_t>(s.initialFrames) * size);
  if (s.reserveFrames > 0) ::munmap(s.reserve, static_cast<std::size_t>(s.reserveFrames) * mappedLength(size));
  s.reserve = nullptr;
  s.reserveFrames = 0;
  s.initialBlock = nullptr;
  s.initialFrames = 0;
  s.frames.clear();
  s.freeHead = -1;
}

void awaitRemoval(BufferMemorySystem& s) {
  if (s.remover.joinable()) s.remover.join();
}

void closeScratchFile(BufferMemorySystem& s) {
  if (s.directHandle >= 0) {
    ::close(s.directHandle);
    s.directHandle = -1;
  }
  s.directRefused.store(false, std::memory_order_relaxed);
  if (s.fileHandle >= 0) {
    ::close(s.fileHandle);
    s.fileHandle = -1;
    ::unlink(nativePath(s.filePath).c_str());
  }
  s.openNeeded = true;
}

void freeSlotChain(BufferMemorySystem& s, Directory& d) {
  for (int32_t slot = d.slotChain; slot >= 0;) {
    const int32_t next = s.slots[slot].next;
    s.slots[slot] = SlotEntry{};
    s.lowestFreeSlot = std::min(s.lowestFreeSlot, slot);
    slot = next;
  }
  d.slotChain = -1;
}

// Direct transfers move whole blocks of this size between aligned memory and aligned offsets.
constexpr int64_t kDirectAlignment = 4096;

bool directAligned(const std::byte* memory, int64_t offset, int64_t bytes) {
  return reinterpret_cast<std::uintptr_t>(memory) % kDirectAlignment == 0 && offset % kDirectAlignment == 0 &&
         bytes % kDirectAlignment == 0;
}

// Transfers a whole page at slot x page size; false when fewer bytes moved. A page goes past the
// page cache when the file takes direct transfers and the page lies on aligned memory: a buffered
// write must first find fresh page-cache memory for every page and is held back by the kernel's
// write-back once much is written, and a page read back is wanted once, in its frame. A direct
// transfer the file system refuses (EINVAL) is done through the page cache, and so is every later
// one.
bool transferPageWith(BufferMemorySystem& s, int fd, int directHandle, int32_t slot, std::byte* memory, bool write) {
  if (fd < 0 || slot < 0) return false;
  const int64_t size = pageBytes();
  off_t offset = static_cast<off_t>(slot) * static_cast<off_t>(size);
  int64_t done = 0;
  while (done < size) {
    const bool direct = directHandle >= 0 && !s.directRefused.load(std::memory_order_relaxed) &&
                        directAligned(memory + done, offset + done, size - done);
    const int handle = direct ? directHandle : fd;
    const ssize_t n = write ? ::pwrite(handle, memory + done, static_cast<std::size_t>(size - done), offset + done)
                            : ::pread(handle, memory + done, static_cast<std::size_t>(size - done), offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EINVAL && direct) {
      s.directRefused.store(true, std::memory_order_relaxed);
      continue;
    }
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

bool transferPage(BufferMemorySystem& s, int32_t slot, std::byte* memory, bool write) {
  return transferPageWith(s, s.fileHandle, s.directHandle, slot, memory, write);
}

// The scratch file opened a second time for direct transfers, or -1. The name is opened again
// without following a link and must lead to the file just made (the same device and inode).
int openDirect(int fd, const std::wstring& path) {
  const int direct = ::open(nativePath(path).c_str(), O_RDWR | O_DIRECT | O_NOFOLLOW | O_CLOEXEC);
  if (direct < 0) return -1;
  struct stat made {}, opened {};
  if (::fstat(fd, &made) != 0 || ::fstat(direct, &opened) != 0 || made.st_dev != opened.st_dev ||
      made.st_ino != opened.st_ino) {
    ::close(direct);
    return -1;
  }
  return direct;
}

int openExclusive(const std::wstring& path) {
  return ::open(nativePath(path).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

// Puts frame f first in directory d's list (the page used last).
void linkFrameFirst(BufferMemorySystem& s, Directory& d, int32_t f) {
  Frame& frame = s.frames[static_cast<std::size_t>(f)];
  frame.previous = -1;
  frame.next = d.head;
  if (d.head >= 0) s.frames[static_cast<std::size_t>(d.head)].previous = f;
  d.head = f;
}

// Puts frame f, out of its directory's list, first on the free list, holding no page.
void putFrameFirstFree(BufferMemorySystem& s, int32_t f) {
  Frame& frame = s.frames[static_cast<std::size_t>(f)];
  frame.page = -1;
  frame.changed = 0;
  frame.slot = -1;
  frame.directory = -1;
  frame.next = s.freeHead;
  s.freeHead = f;
}

}  // namespace

void setBufferMemoryConfig(const BufferMemoryConfig& config) {
  BufferMemoryConfig c = config;
  c.pageBytes = std::max(c.pageBytes, 1);
  c.maxFrames = std::max(c.maxFrames, 1);
  c.pageSlots = std::max(c.pageSlots, 1);
  c.defaultBytes = std::max<int64_t>(c.defaultBytes, 0);
  bms().config = c;
}

const BufferMemoryConfig& bufferMemoryConfig() { return bms().config; }

int32_t bufferPageBytes() { return bms().active.pageBytes; }

void resetBufferFrames() {
  BufferMemorySystem& s = bms();
  const int64_t size = pageBytes();
  for (int32_t i = 0; i < s.initialFrames; ++i) {
    Frame& f = s.frames[static_cast<std::size_t>(i)];
    f = Frame{};
    f.memory = s.initialBlock + static_cast<int64_t>(i) * size;
    f.next = (i + 1 < s.initialFrames) ? i + 1 : -1;
  }
  s.freeHead = s.initialFrames > 0 ? 0 : -1;
  for (Directory& d : s.directories) d = Directory{};
  s.slots.clear();
  s.lowestFreeSlot = 0;
  s.borrowedFirst = -1;
  s.borrowedCount = 0;
}

namespace {

// Memory for the frames could not be mapped: the run's memory message, then the run ends.
[[noreturn]] void frameMemoryShort(const char* what) {
  reportOutOfMemory(what);
  fatalExit(99);
}

}  // namespace

void initBufferMemory(int64_t bytes) {
  BufferMemorySystem& s = bms();
  freeFrameMemory(s);
  s.active = s.config;
  // A new run may add frames again up to the maximum.
  s.stopAdding = false;
  const int64_t size = s.active.pageBytes;
  int64_t n = (bytes != 0 ? bytes : s.active.defaultBytes) / size;
  n = std::clamp<int64_t>(n, 1, s.active.maxFrames);
  std::byte* block = nullptr;
  while (true) {
    block = mapFrameMemory(static_cast<std::size_t>(n) * static_cast<std::size_t>(size));
    if (block != nullptr || n <= 1) break;
    --n;
  }
  if (block == nullptr) frameMemoryShort("the paged record store (its first page frame)");
  s.initialBlock = block;
  s.initialFrames = static_cast<int32_t>(n);
  if (s.pinCount < s.active.maxFrames) {
    s.pins = std::make_unique<std::atomic<int32_t>[]>(static_cast<std::size_t>(s.active.maxFrames));
    s.transit = std::make_unique<std::atomic<int32_t>[]>(static_cast<std::size_t>(s.active.maxFrames));
    s.writing = std::make_unique<std::atomic<int32_t>[]>(static_cast<std::size_t>(s.active.maxFrames));
    s.pinCount = s.active.maxFrames;
  }
  for (int32_t f = 0; f < s.pinCount; ++f) {
    s.pins[static_cast<std::size_t>(f)].store(0, std::memory_order_relaxed);
    s.transit[static_cast<std::size_t>(f)].store(0, std::memory_order_relaxed);
    s.writing[static_cast<std::size_t>(f)].store(-1, std::memory_order_relaxed);
  }
  s.frames.assign(static_cast<std::size_t>(n), Frame{});
  s.frames.reserve(static_cast<std::size_t>(s.active.maxFrames));
  // Address space only: a frame's pages are faulted in by whoever first writes them, as before.
  // Without it (no room for the whole reserve) every frame is mapped when it is added. Under the
  // process's address-space limit (ulimit -v) there is none: address space is then what the run
  // has, and a reserve for frames the run may never add (96 of 10 MB, near 1 GB) would leave the
  // rest of the run none, as a limit of a little more than it does; a frame that cannot be mapped
  // there sends the pages to the scratch file instead.
  const int64_t more = s.active.maxFrames - n;
  rlimit addressLimit{};
  const bool addressLimited = ::getrlimit(RLIMIT_AS, &addressLimit) == 0 && addressLimit.rlim_cur != RLIM_INFINITY;
  if (more > 0 && !addressLimited) {
    const std::size_t reserveBytes = static_cast<std::size_t>(more) * mappedLength(static_cast<std::size_t>(size));
    void* memory = ::mmap(nullptr, reserveBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory != MAP_FAILED) {
      s.reserve = static_cast<std::byte*>(memory);
      s.reserveFrames = static_cast<int32_t>(more);
    }
  }
  resetBufferFrames();
}

int32_t createBufferDirectory(int32_t recordSize, uint8_t evictable) {
  BufferMemorySystem& s = bms();
  int32_t index = -1;
  for (int32_t i = 0; i < kBufferDirectoryCount; ++i) {
    if (s.directories[i].recordSize == 0) {
      index = i;
      break;
    }
  }
  if (index < 0) reportBufferError(2);
  const int32_t size = std::max(recordSize, 1);
  const int64_t perPage = pageBytes() / size;
  if (perPage < 1) {
    logIntValue("Internal memory buffer record size too short, need at least ", size);
    reportBufferError(0);
  }
  Directory& d = s.directories[index];
  d = Directory{};
  d.recordSize = size;
  d.perPage = static_cast<int32_t>(perPage);
  d.evictable = evictable;
  d.evictableDefault = evictable;
  return index;
}

void releaseDirectory(int32_t directory, int64_t writtenBytes, const std::vector<StreamRange>& unwritten) {
  BufferMemorySystem& s = bms();
  if (directory < 0 || directory >= kBufferDirectoryCount) return;
  Directory& d = s.directories[directory];
  // A frame that held a page is cleared as it goes to the free list, by the thread that lets the
  // directory go (outside the parallel passes), so that its next page starts empty without a pass
  // over it under the record-store lock. Only the bytes the directory's stream may have reached
  // are cleared, less the ranges never written: the rest of a frame is still zero, and a pass over
  // it would make the kernel hand out (and zero) memory the run never used.
  const int64_t size = pageBytes();
  const int64_t span = static_cast<int64_t>(d.perPage) * d.recordSize;
  std::vector<std::pair<std::byte*, std::size_t>> cleared;
  std::size_t clearedBytes = 0;
  const auto clear = [&](std::byte* memory, int64_t from, int64_t to) {
    if (to <= from) return;
    cleared.emplace_back(memory + from, static_cast<std::size_t>(to - from));
    clearedBytes += static_cast<std::size_t>(to - from);
  };
  for (int32_t f = d.head; f >= 0;) {
    Frame& frame = s.frames[static_cast<std::size_t>(f)];
    const int32_t next = frame.next;
    const int32_t page = frame.page;
    frame.page = -1;
    frame.changed = 0;
    frame.slot = -1;
    frame.directory = -1;
    frame.previous = -1;
    frame.next = s.freeHead;
    if (frame.held) {
      if (writtenBytes < 0 || page < 0) {
        clear(frame.memory, 0, size);
      } else {
        // The page's bytes [0, reached) less the unwritten ranges that fall on it.
        const int64_t first = static_cast<int64_t>(page) * span;
        const int64_t reached = std::clamp<int64_t>(writtenBytes - first, 0, size);
        int64_t from = 0;
        auto range = std::lower_bound(unwritten.begin(), unwritten.end(), first,
                                      [](const StreamRange& r, int64_t at) { return r.end <= at; });
        for (; range != unwritten.end() && range->begin < first + reached; ++range) {
          const int64_t begin = std::max<int64_t>(range->begin - first, 0);
          clear(frame.memory, from, begin);
          from = std::max(from, std::min<int64_t>(range->end - first, reached));
        }
        clear(frame.memory, from, reached);
      }
      frame.held = false;
    }
    s.freeHead = f;
    f = next;
  }
  // The bytes cleared here were written by the run and are in memory: one thread clears 64 MB of
  // them in about 1 ms and 256 MB in about 8, while handing pieces to workers costs some
  // milliseconds before the first byte is cleared (more on a machine with other work). Only a
  // clear of many frames is shared, in pieces of 16 MB, a worker for 64 MB at least.
  constexpr std::size_t kSharedFrom = std::size_t{256} << 20;
  constexpr std::size_t kPiece = std::size_t{16} << 20;
  constexpr int32_t kPiecesPerWorker = 4;
  if (clearedBytes < kSharedFrom) {
    for (const auto& [memory, bytes] : cleared) std::memset(memory, 0, bytes);
  } else {
    std::vector<std::pair<std::byte*, std::size_t>> pieces;
    for (const auto& [memory, bytes] : cleared) {
      for (std::size_t offset = 0; offset < bytes; offset += kPiece) {
        pieces.emplace_back(memory + offset, std::min(kPiece, bytes - offset));
      }
    }
    forEachStoreItem(static_cast<int32_t>(pieces.size()), [&](int32_t k) {
      const auto& [memory, bytes] = pieces[static_cast<std::size_t>(k)];
      std::memset(memory, 0, bytes);
    }, kPiecesPerWorker);
  }
  if (!s.slots.empty()) freeSlotChain(s, d);
  d = Directory{};
}

std::byte* pageRecordAddress(int32_t directory, int64_t slot) {
  Directory& d = directoryAt(directory);
  const int64_t page = slot / d.perPage;
  if (page > INT32_MAX || slot < 0) reportBufferError(3);
  if (page != d.currentPage) {
    selectBufferPage(directory, static_cast<int32_t>(page));
  } else {
    awaitFrame(bms(), d.head);
  }
  return d.currentMemory + (slot % d.perPage) * static_cast<int64_t>(d.recordSize);
}

std::byte* pageRecordAddressForWrite(int32_t directory, int64_t slot) {
  std::byte* address = pageRecordAddress(directory, slot);
  bms().frames[static_cast<std::size_t>(bms().directories[directory].head)].changed = 1;
  return address;
}

namespace {

int32_t claimFrameForPage(int32_t directory, int32_t page, PageTransfer& transfer);
void performTransfer(BufferMemorySystem& s, PageTransfer& transfer);

// Makes the page the directory's current one. With a transfer, the moves of pages are left in it
// for after the lock; without, they are done here (and a page in transit is waited for).
void selectPage(int32_t directory, int32_t page, PageTransfer* transfer) {
  BufferMemorySystem& s = bms();
  Directory& d = directoryAt(directory);
  int32_t found = -1;
  for (int32_t f = d.head; f >= 0; f = s.frames[static_cast<std::size_t>(f)].next) {
    if (s.frames[static_cast<std::size_t>(f)].page == page) {
      found = f;
      break;
    }
  }
  if (found >= 0) {
    unlinkFrame(found);
    if (transfer == nullptr) {
      awaitFrame(s, found);
    } else if (found < s.pinCount) {
      const int32_t state = s.transit[static_cast<std::size_t>(found)].load(std::memory_order_acquire);
      if (state == kTransferFailed) reportBufferError(2);
      if (state == kInTransit) transfer->awaited = found;
    }
  } else if (transfer == nullptr) {
    PageTransfer inline_;
    found = claimFrameForPage(directory, page, inline_);
    performTransfer(s, inline_);
  } else {
    found = claimFrameForPage(directory, page, *transfer);
  }
  Frame& frame = s.frames[static_cast<std::size_t>(found)];
  linkFrameFirst(s, d, found);
  d.currentPage = frame.page;
  d.currentMemory = frame.memory;
}

std::atomic<void (*)()> transferHook{nullptr};

// Moves the pages of a claimed frame (without the lock): the former page out, the new one in.
void performTransfer(BufferMemorySystem& s, PageTransfer& transfer) {
  const auto f = static_cast<std::size_t>(transfer.frame);
  if (void (*hook)() = transferHook.load(std::memory_order_acquire)) hook();
  int32_t failure = 0;
  if (transfer.writeSlot >= 0) {
    if (!transferPageWith(s, transfer.fileHandle, transfer.directHandle, transfer.writeSlot, transfer.memory, true)) {
      // Marked before the slot is let go: a thread waiting to read the slot sees the failure.
      failure = 1;
      s.transit[f].store(kTransferFailed, std::memory_order_release);
    }
    s.writing[f].store(-1, std::memory_order_release);
    s.writing[f].notify_all();
  }
  if (failure == 0 && transfer.readSlot >= 0) {
    // The page may still be on its way out of another frame into that slot.
    if (transfer.slotWriter >= 0) {
      std::atomic<int32_t>& writer = s.writing[static_cast<std::size_t>(transfer.slotWriter)];
      while (writer.load(std::memory_order_acquire) == transfer.readSlot) {
        writer.wait(transfer.readSlot, std::memory_order_acquire);
      }
    }
    if (transfer.slotWriter >= 0 &&
        s.transit[static_cast<std::size_t>(transfer.slotWriter)].load(std::memory_order_acquire) == kTransferFailed) {
      failure = 2;
    } else if (!transferPageWith(s, transfer.fileHandle, transfer.directHandle, transfer.readSlot, transfer.memory,
                                 false)) {
      failure = 2;
    }
  } else if (failure == 0 && transfer.clear) {
    // A page that was never saved starts empty, not with the bytes of the page held before.
    std::memset(transfer.memory, 0, static_cast<std::size_t>(pageBytes()));
  }
  s.transit[f].store(failure == 0 ? 0 : kTransferFailed, std::memory_order_release);
  s.transit[f].notify_all();
  transfer = PageTransfer{};
  if (failure != 0) reportBufferError(failure);
}

}  // namespace

void selectBufferPage(int32_t directory, int32_t page) { selectPage(directory, page, nullptr); }

int32_t loadBufferPage(int32_t directory, int32_t page) {
  BufferMemorySystem& s = bms();
  PageTransfer transfer;
  const int32_t f = claimFrameForPage(directory, page, transfer);
  performTransfer(s, transfer);
  return f;
}

namespace {

// Chooses a frame for the page (under the lock) and gives it the page, marked in transit: the
// transfers (the former page written out when changed, the page read in or the frame cleared) are
// left in `transfer` for performTransfer.
int32_t claimFrameForPage(int32_t directory, int32_t page, PageTransfer& transfer) {
  BufferMemorySystem& s = bms();
  Directory& d = directoryAt(directory);
  int32_t slot = -1;
  for (int32_t k = d.slotChain; k >= 0; k = s.slots[static_cast<std::size_t>(k)].next) {
    if (s.slots[static_cast<std::size_t>(k)].page == page) {
      slot = k;
      break;
    }
  }
  transfer = PageTransfer{};
  int32_t f = s.freeHead;
  if (f >= 0) {
    s.freeHead = s.frames[static_cast<std::size_t>(f)].next;
  } else {
    f = addBufferFrame();
    if (f < 0) {
      f = findPageToEvict(directory);
      Frame& evicted = s.frames[static_cast<std::size_t>(f)];
      if (evicted.changed) {
        // The slot is the page's from now on; its bytes follow outside the lock, and whoever
        // reads the slot meanwhile waits for them.
        if (evicted.slot < 0 && !claimFreeSlot(s, evicted)) reportBufferError(3);
        if (s.openNeeded || s.fileHandle < 0) openRuntimeDiskFile();
        transfer.writeSlot = evicted.slot;
        s.writing[static_cast<std::size_t>(f)].store(evicted.slot, std::memory_order_relaxed);
        evicted.changed = 0;
      }
      unlinkFrame(f);
    }
  }
  if (f >= s.pinCount) reportBufferError(2);
  Frame& frame = s.frames[static_cast<std::size_t>(f)];
  if (slot >= 0) {
    transfer.readSlot = slot;
    transfer.slotWriter = pendingWriterOf(s, slot);
  } else if (frame.held) {
    transfer.clear = true;
  }
  transfer.frame = f;
  transfer.memory = frame.memory;
  transfer.fileHandle = s.fileHandle;
  transfer.directHandle = s.directHandle;
  s.transit[static_cast<std::size_t>(f)].store(kInTransit, std::memory_order_relaxed);
  frame.held = true;
  frame.slot = slot;
  frame.page = page;
  frame.directory = directory;
  frame.changed = 0;
  frame.next = -1;
  frame.previous = -1;
  frame.loadStamp = nextLoadStamp();
  return f;
}

}  // namespace

int32_t bufferFramesAvailable() {
  const BufferMemorySystem& s = bms();
  int32_t freeFrames = 0;
  for (int32_t f = s.freeHead; f >= 0; f = s.frames[static_cast<std::size_t>(f)].next) ++freeFrames;
  const int32_t addable = s.stopAdding ? 0 : std::max(s.active.maxFrames - static_cast<int32_t>(s.frames.size()), 0);
  return freeFrames + addable;
}

namespace {

// The scratch-file slot of each page 0 .. lastPage of the directory that is on the file and in no
// frame, -1 for the others.
std::vector<int32_t> slotsOfPagesOnFile(const BufferMemorySystem& s, const Directory& d, int32_t lastPage) {
  std::vector<int32_t> slotOfPage(static_cast<std::size_t>(lastPage) + 1, -1);
  for (int32_t k = d.slotChain; k >= 0; k = s.slots[static_cast<std::size_t>(k)].next) {
    const int32_t page = s.slots[static_cast<std::size_t>(k)].page;
    if (page >= 0 && page <= lastPage) slotOfPage[static_cast<std::size_t>(page)] = k;
  }
  for (int32_t f = d.head; f >= 0; f = s.frames[static_cast<std::size_t>(f)].next) {
    const int32_t page = s.frames[static_cast<std::size_t>(f)].page;
    if (page >= 0 && page <= lastPage) slotOfPage[static_cast<std::size_t>(page)] = -1;
  }
  return slotOfPage;
}

}  // namespace

int32_t bufferPagesOnFile(int32_t directory, int32_t lastPage) {
  const BufferMemorySystem& s = bms();
  const Directory& d = directoryAt(directory);
  if (lastPage < 0) return 0;
  const std::vector<int32_t> slots = slotsOfPagesOnFile(s, d, lastPage);
  return static_cast<int32_t>(std::count_if(slots.begin(), slots.end(), [](int32_t slot) { return slot >= 0; }));
}

int32_t claimFramesForSavedPages(int32_t directory, int32_t lastPage, int32_t maxPages,
                                 std::vector<ClaimedPageRead>& reads) {
  BufferMemorySystem& s = bms();
  Directory& d = directoryAt(directory);
  if (lastPage < 0 || maxPages <= 0) return 0;
  const std::vector<int32_t> slotOfPage = slotsOfPagesOnFile(s, d, lastPage);
  int32_t claimed = 0;
  for (int32_t page = 0; page <= lastPage && claimed < maxPages; ++page) {
    const int32_t slot = slotOfPage[static_cast<std::size_t>(page)];
    // A page still on its way to the file is read when selected, once it is there.
    if (slot < 0 || pendingWriterOf(s, slot) >= 0) continue;
    int32_t f = s.freeHead;
    if (f >= 0) {
      s.freeHead = s.frames[static_cast<std::size_t>(f)].next;
    } else {
      f = addBufferFrame();
      if (f < 0) break;
    }
    if (s.openNeeded || s.fileHandle < 0) reportBufferError(2);
    Frame& frame = s.frames[static_cast<std::size_t>(f)];
    frame.held = true;
    frame.slot = slot;
    frame.page = page;
    frame.directory = directory;
    frame.changed = 0;
    frame.loadStamp = nextLoadStamp();
    linkFrameFirst(s, d, f);
    d.currentPage = page;
    d.currentMemory = frame.memory;
    reads.push_back(ClaimedPageRead{slot, frame.memory});
    ++claimed;
  }
  return claimed;
}

void readClaimedPage(const ClaimedPageRead& read) { readPageFromDisk(read.slot, read.memory); }

namespace {
bool frameLent(const BufferMemorySystem& s, int32_t f);
bool trySavePage(BufferMemorySystem& s, int32_t f);
}  // namespace

int32_t makeFramesAvailable(int32_t directory, int32_t pages) {
  BufferMemorySystem& s = bms();
  directoryAt(directory);
  int32_t available = bufferFramesAvailable();
  if (available >= pages) return available;
  // The frames other directories may give up, least recently loaded first (as the global choice
  // of a victim goes).
  std::vector<int32_t> candidates;
  for (int32_t f = 0; f < static_cast<int32_t>(s.frames.size()); ++f) {
    const Frame& frame = s.frames[static_cast<std::size_t>(f)];
    if (frame.directory < 0 || frame.directory == directory || s.directories[frame.directory].evictable == 0 ||
        framePinned(s, f) || frameLent(s, f) || (f < s.pinCount && s.transit[static_cast<std::size_t>(f)].load() != 0)) {
      continue;
    }
    candidates.push_back(f);
  }
  std::stable_sort(candidates.begin(), candidates.end(), [&](int32_t a, int32_t b) {
    const Frame& first = s.frames[static_cast<std::size_t>(a)];
    const Frame& second = s.frames[static_cast<std::size_t>(b)];
    const uint8_t firstRank = s.directories[first.directory].evictable;
    const uint8_t secondRank = s.directories[second.directory].evictable;
    return firstRank != secondRank ? firstRank > secondRank : first.loadStamp < second.loadStamp;
  });
  for (const int32_t f : candidates) {
    if (available >= pages) break;
    Frame& frame = s.frames[static_cast<std::size_t>(f)];
    // A page that cannot be saved stays, and so do the rest.
    if ((frame.changed || frame.slot < 0) && !trySavePage(s, f)) break;
    unlinkFrame(f);
    putFrameFirstFree(s, f);
    ++available;
  }
  return available;
}

// How long every frame may stay pinned before the store gives up waiting for one.
constexpr std::chrono::seconds kPinnedFramesWait(5);

int32_t findPageToEvict(int32_t directory) {
  BufferMemorySystem& s = bms();
  const Directory& d = directoryAt(directory);
  std::chrono::steady_clock::time_point waitingSince{};
  for (;;) {
    int32_t chosen = -1;
    int32_t position = 0;
    for (int32_t f = d.head; f >= 0; f = s.frames[static_cast<std::size_t>(f)].next, ++position) {
      if (position >= 2 && s.frames[static_cast<std::size_t>(f)].slot >= 0 && !framePinned(s, f)) chosen = f;
    }
    if (chosen >= 0) return chosen;
    // The oldest load among the frames of the directories that leave first (the highest
    // evictable setting).
    int32_t oldest = 0;
    bool any = false;
    bool anyEvictable = false;
    for (int32_t f = 0; f < static_cast<int32_t>(s.frames.size()); ++f) {
      const Frame& frame = s.frames[static_cast<std::size_t>(f)];
      if (frame.directory < 0 || s.directories[frame.directory].evictable == 0) continue;
      anyEvictable = true;
      if (framePinned(s, f)) continue;
      const Frame& best = s.frames[static_cast<std::size_t>(oldest)];
      const uint8_t rank = s.directories[frame.directory].evictable;
      const uint8_t bestRank = any ? s.directories[best.directory].evictable : 0;
      if (!any || rank > bestRank || (rank == bestRank && frame.loadStamp <= best.loadStamp)) {
        oldest = f;
        any = true;
      }
    }
    if (any || !anyEvictable) return oldest;
    // Every evictable frame is pinned by a worker copying outside the lock; pins are dropped
    // without the lock, so one comes free. A copy takes microseconds: frames pinned for seconds
    // are held by the worker that asks (memory too short for a frame more), and none comes free.
    const auto now = std::chrono::steady_clock::now();
    if (waitingSince == std::chrono::steady_clock::time_point{}) waitingSince = now;
    if (now - waitingSince > kPinnedFramesWait) {
      reportOutOfMemory("the paged record store (a page frame more)");
      fatalExit(99);
    }
    std::this_thread::yield();
  }
}

std::byte* pinnedRecordAddress(int32_t directory, int64_t slot, bool forWrite, int32_t* frame) {
  std::byte* address = forWrite ? pageRecordAddressForWrite(directory, slot) : pageRecordAddress(directory, slot);
  BufferMemorySystem& s = bms();
  const int32_t f = s.directories[directory].head;
  if (f < 0 || f >= s.pinCount) reportBufferError(2);
  s.pins[static_cast<std::size_t>(f)].fetch_add(1, std::memory_order_relaxed);
  *frame = f;
  return address;
}

std::byte* pinnedRecordAddress(int32_t directory, int64_t slot, bool forWrite, int32_t* frame, PageTransfer& transfer) {
  BufferMemorySystem& s = bms();
  transfer = PageTransfer{};
  Directory& d = directoryAt(directory);
  const int64_t page = slot / d.perPage;
  if (page > INT32_MAX || slot < 0) reportBufferError(3);
  if (page != d.currentPage) {
    selectPage(directory, static_cast<int32_t>(page), &transfer);
  } else if (d.head >= 0 && d.head < s.pinCount) {
    const int32_t state = s.transit[static_cast<std::size_t>(d.head)].load(std::memory_order_acquire);
    if (state == kTransferFailed) reportBufferError(2);
    if (state == kInTransit) transfer.awaited = d.head;
  }
  const int32_t f = d.head;
  if (f < 0 || f >= s.pinCount) reportBufferError(2);
  if (forWrite) s.frames[static_cast<std::size_t>(f)].changed = 1;
  s.pins[static_cast<std::size_t>(f)].fetch_add(1, std::memory_order_relaxed);
  *frame = f;
  return d.currentMemory + (slot % d.perPage) * static_cast<int64_t>(d.recordSize);
}

void setPageTransferHookForTesting(void (*hook)()) { transferHook.store(hook, std::memory_order_release); }

void completePageTransfer(PageTransfer& transfer) {
  if (transfer.frame >= 0) {
    performTransfer(bms(), transfer);
  } else if (transfer.awaited >= 0) {
    const int32_t awaited = transfer.awaited;
    transfer = PageTransfer{};
    awaitFrame(bms(), awaited);
  }
}

void unpinBufferFrame(int32_t frame) {
  BufferMemorySystem& s = bms();
  if (frame >= 0 && frame < s.pinCount) s.pins[static_cast<std::size_t>(frame)].fetch_sub(1, std::memory_order_release);
}

void unlinkFrame(int32_t f) {
  BufferMemorySystem& s = bms();
  Frame& frame = s.frames[static_cast<std::size_t>(f)];
  if (frame.directory < 0) return;
  Directory& d = s.directories[frame.directory];
  if (frame.previous >= 0) s.frames[static_cast<std::size_t>(frame.previous)].next = frame.next;
  if (frame.next >= 0) s.frames[static_cast<std::size_t>(frame.next)].previous = frame.previous;
  if (d.head == f) {
    d.head = frame.next;
    if (d.head >= 0) {
      d.currentPage = s.frames[static_cast<std::size_t>(d.head)].page;
      d.currentMemory = s.frames[static_cast<std::size_t>(d.head)].memory;
    } else {
      d.currentPage = -1;
      d.currentMemory = nullptr;
    }
  }
  frame.next = -1;
  frame.previous = -1;
}

void flushBufferPage(int32_t f) {
  BufferMemorySystem& s = bms();
  Frame& frame = s.frames[static_cast<std::size_t>(f)];
  if (frame.slot < 0 && !claimFreeSlot(s, frame)) reportBufferError(3);
  writePageToDisk(frame.slot, frame.memory);
  frame.changed = 0;
}

void readPageFromDisk(int32_t slot, std::byte* memory) {
  if (!transferPage(bms(), slot, memory, false)) reportBufferError(2);
}

void writePageToDisk(int32_t slot, const std::byte* memory) {
  BufferMemorySystem& s = bms();
  if (s.openNeeded || s.fileHandle < 0) openRuntimeDiskFile();
  if (!transferPage(s, slot, const_cast<std::byte*>(memory), true)) reportBufferError(1);
}

void openRuntimeDiskFile() {
  BufferMemorySystem& s = bms();
  if (!s.openNeeded && s.fileHandle >= 0) return;
  // A file of the same name may still be on its way out.
  awaitRemoval(s);
  int fd = -1;
  std::wstring path;
  const char* temp = std::getenv("KIVO_TEMP");
  if (temp != nullptr && *temp != '\0') {
    std::wstring directory = fileNameToWide(temp);
    if (directory.empty() || directory.back() != L'/') directory += L'/';
    path = directory + L"KIVO0000.TMP";
    // The first of the names KIVO0000.TMP, KIVO0001.TMP, ... that can be created anew.
    for (int tries = 0; tries < 100000; ++tries) {
      fd = openExclusive(path);
      if (fd >= 0 || errno != EEXIST) break;
      incrementFileName(path);
    }
  } else {
    path = makeJobPath(L".t1");
    ::unlink(nativePath(path).c_str());
    fd = openExclusive(path);
    for (int tries = 0; fd < 0 && errno == EEXIST && tries < 100000; ++tries) {
      incrementFileName(path);
      fd = openExclusive(path);
    }
  }
  if (runState().userRuntimeOption != 0) {
    std::wstring shown = path.substr(0, 1024);
    logWideMessage((L"Runtime disk file used: " + shown + L"\n").c_str());
  }
  if (fd < 0) fatalExit(91);
  noteScratchFile(nativePath(path));
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  s.directRefused.store(false, std::memory_order_relaxed);
  s.directHandle = s.active.directTransfers ? openDirect(fd, path) : -1;
  s.fileHandle = fd;
  s.filePath = path;
  s.openNeeded = false;
}

void releaseBufferMemory() {
  BufferMemorySystem& s = bms();
  freeFrameMemory(s);
  for (Directory& d : s.directories) d = Directory{};
  s.slots.clear();
  s.lowestFreeSlot = 0;
  closeScratchFile(s);
  awaitRemoval(s);
}

void beginScratchFileRemoval() {
  BufferMemorySystem& s = bms();
  if (s.fileHandle < 0) return;
  awaitRemoval(s);
  if (s.directHandle >= 0) {
    ::close(s.directHandle);
    s.directHandle = -1;
  }
  s.directRefused.store(false, std::memory_order_relaxed);
  ::close(s.fileHandle);
  s.fileHandle = -1;
  s.openNeeded = true;
  for (Directory& d : s.directories) {
    if (!s.slots.empty() && d.recordSize != 0) freeSlotChain(s, d);
  }
  for (Frame& frame : s.frames) frame.slot = -1;
  s.remover = std::thread([path = nativePath(s.filePath)] { ::unlink(path.c_str()); });
}

void awaitScratchFileRemoval() { awaitRemoval(bms()); }

int32_t addBufferFrame() {
  BufferMemorySystem& s = bms();
  if (s.stopAdding || static_cast<int32_t>(s.frames.size()) >= s.active.maxFrames) {
    s.stopAdding = true;
    return -1;
  }
  std::byte* memory = nullptr;
  if (s.reserveFrames > 0) {
    // Each frame of the reserve is unmapped on its own when the memory is freed, as a frame mapped
    // alone would be.
    memory = s.reserve;
    --s.reserveFrames;
    s.reserve = s.reserveFrames > 0 ? memory + mappedLength(static_cast<std::size_t>(pageBytes())) : nullptr;
  } else {
    memory = mapFrameMemory(static_cast<std::size_t>(pageBytes()));
  }
  if (memory == nullptr) {
    s.stopAdding = true;
    return -1;
  }
  Frame frame;
  frame.memory = memory;
  s.frames.push_back(frame);
  if (static_cast<int32_t>(s.frames.size()) >= s.active.maxFrames) s.stopAdding = true;
  return static_cast<int32_t>(s.frames.size()) - 1;
}

void truncateDirectory(int32_t directory, int32_t page) {
  BufferMemorySystem& s = bms();
  Directory& d = directoryAt(directory);
  // Slots of the dropped pages leave the chain marked -2: they are not reused in this set-up.
  int32_t* link = &d.slotChain;
  while (*link >= 0) {
    SlotEntry& entry = s.slots[static_cast<std::size_t>(*link)];
    if (entry.page > page) {
      const int32_t next = entry.next;
      entry.page = -2;
      entry.next = -1;
      *link = next;
    } else {
      link = &entry.next;
    }
  }
  for (int32_t f = d.head; f >= 0;) {
    Frame& frame = s.frames[static_cast<std::size_t>(f)];
    const int32_t next = frame.next;
    if (frame.page > page) {
      unlinkFrame(f);
      frame.page = -1;
      frame.changed = 0;
      frame.slot = -1;
      frame.directory = -1;
      if (frame.held) {
        std::memset(frame.memory, 0, static_cast<std::size_t>(pageBytes()));
        frame.held = false;
      }
      frame.next = s.freeHead;
      s.freeHead = f;
    }
    f = next;
  }
}

std::byte* mapDirectoryToFrames(int32_t* directory, int64_t bytes) {
  BufferMemorySystem& s = bms();
  const int64_t size = s.initialBlock ? pageBytes() : s.config.pageBytes;
  const int64_t k = std::max<int64_t>((std::max<int64_t>(bytes, 0) + size - 1) / size, 1);
  // The pages must lie in the one block of the first frames.
  if (s.initialFrames < k + 1) initBufferMemory((k + 1) * size);
  // The block came out smaller than asked: the memory for the pages is not there.
  if (s.initialFrames < k) frameMemoryShort("the paged record store (a block of pages in one piece)");
  const int32_t mapped = createBufferDirectory(1, 0);
  Directory& d = s.directories[mapped];
  // Take the first k frames out of the free list or away from their directories.
  for (int32_t f = 0; f < k; ++f) {
    Frame& frame = s.frames[static_cast<std::size_t>(f)];
    if (frame.directory >= 0) {
      if (frame.changed) flushBufferPage(f);
      unlinkFrame(f);
    } else {
      for (int32_t* link = &s.freeHead; *link >= 0; link = &s.frames[static_cast<std::size_t>(*link)].next) {
        if (*link == f) {
          *link = frame.next;
          break;
        }
      }
    }
  }
  for (int32_t f = static_cast<int32_t>(k) - 1; f >= 0; --f) {
    Frame& frame = s.frames[static_cast<std::size_t>(f)];
    std::memset(frame.memory, 0, static_cast<std::size_t>(size));
    frame.held = true;
    frame.directory = mapped;
    frame.page = f;
    frame.slot = -1;
    frame.changed = 0;
    frame.loadStamp = nextLoadStamp();
    linkFrameFirst(s, d, f);
  }
  d.currentPage = 0;
  d.currentMemory = s.frames[0].memory;
  if (directory) *directory = mapped;
  return s.initialBlock;
}

std::byte* borrowFrames(int64_t bytes) {
  BufferMemorySystem& s = bms();
  const int64_t size = pageBytes();
  const int64_t m = std::max<int64_t>((std::max<int64_t>(bytes, 0) + size - 1) / size, 1);
  if (s.borrowedCount > 0 || m > s.initialFrames) return nullptr;
  const int32_t first = s.initialFrames - static_cast<int32_t>(m);
  // Save what the frames hold, so that returnBorrowedFrames can read it back.
  for (int32_t f = first; f < s.initialFrames; ++f) {
    const Frame& frame = s.frames[static_cast<std::size_t>(f)];
    if (frame.directory >= 0 && (frame.changed || frame.slot < 0)) flushBufferPage(f);
  }
  s.borrowedFirst = first;
  s.borrowedCount = static_cast<int32_t>(m);
  return s.frames[static_cast<std::size_t>(first)].memory;
}

void returnBorrowedFrames() {
  BufferMemorySystem& s = bms();
  for (int32_t f = s.borrowedFirst; f >= 0 && f < s.borrowedFirst + s.borrowedCount; ++f) {
    Frame& frame = s.frames[static_cast<std::size_t>(f)];
    if (frame.directory >= 0 && frame.slot >= 0) {
      readPageFromDisk(frame.slot, frame.memory);
      frame.changed = 0;
    } else {
      std::memset(frame.memory, 0, static_cast<std::size_t>(pageBytes()));
    }
  }
  s.borrowedFirst = -1;
  s.borrowedCount = 0;
}

namespace {

bool frameLent(const BufferMemorySystem& s, int32_t f) {
  return s.borrowedCount > 0 && f >= s.borrowedFirst && f < s.borrowedFirst + s.borrowedCount;
}

// Saves the frame's page as flushBufferPage does, but a page that cannot be written (disk full)
// is no error: the slot taken for it is given back and false returned, the page stays in memory.
bool trySavePage(BufferMemorySystem& s, int32_t f) {
  Frame& frame = s.frames[static_cast<std::size_t>(f)];
  const bool newSlot = frame.slot < 0;
  if (newSlot && !claimFreeSlot(s, frame)) return false;
  if (s.openNeeded || s.fileHandle < 0) openRuntimeDiskFile();
  if (transferPage(s, frame.slot, frame.memory, true)) {
    frame.changed = 0;
    return true;
  }
  if (newSlot) {
    Directory& d = s.directories[frame.directory];
    const int32_t slot = frame.slot;
    d.slotChain = s.slots[static_cast<std::size_t>(slot)].next;
    s.slots[static_cast<std::size_t>(slot)] = SlotEntry{};
    s.lowestFreeSlot = std::min(s.lowestFreeSlot, slot);
    frame.slot = -1;
  }
  return false;
}

}  // namespace

namespace {

// Gives the memory of a frame that holds no page back to the system: the kernel drops the whole
// pages inside the frame (never a neighbour's) and hands zero pages back at the next touch; a
// frame it cleared entirely needs no clearing when reused.
void returnFrameMemory(Frame& frame) {
  const auto size = static_cast<std::size_t>(pageBytes());
  const auto start = reinterpret_cast<std::uintptr_t>(frame.memory);
  const std::uintptr_t first = (start + kSmallPage - 1) / kSmallPage * kSmallPage;
  const std::uintptr_t end = (start + size) / kSmallPage * kSmallPage;
  if (end > first && ::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED) == 0 && first == start &&
      end == start + size) {
    frame.held = false;
  }
}

}  // namespace

void discardDirectory(int32_t directory) {
  BufferMemorySystem& s = bms();
  if (directory < 0 || directory >= kBufferDirectoryCount || s.directories[directory].recordSize == 0) return;
  Directory& d = s.directories[directory];
  for (int32_t f = d.head; f >= 0;) {
    Frame& frame = s.frames[static_cast<std::size_t>(f)];
    const int32_t next = frame.next;
    frame.page = -1;
    frame.changed = 0;
    frame.slot = -1;
    frame.directory = -1;
    frame.previous = -1;
    frame.next = s.freeHead;
    s.freeHead = f;
    // A pinned or lent frame keeps its bytes (held: cleared when it next takes a page).
    if (!framePinned(s, f) && !frameLent(s, f)) returnFrameMemory(frame);
    f = next;
  }
  if (!s.slots.empty()) freeSlotChain(s, d);
  d = Directory{};
}

int32_t pageOutBufferFrames() {
  BufferMemorySystem& s = bms();
  int32_t released = 0;
  for (int32_t f = 0; f < static_cast<int32_t>(s.frames.size()); ++f) {
    Frame& frame = s.frames[static_cast<std::size_t>(f)];
    if (frame.directory < 0 || s.directories[frame.directory].evictable == 0 || framePinned(s, f) || frameLent(s, f)) {
      continue;
    }
    // A page that cannot be saved stays, and so do the rest: the run goes on as before.
    if ((frame.changed || frame.slot < 0) && !trySavePage(s, f)) break;
    unlinkFrame(f);
    putFrameFirstFree(s, f);
    returnFrameMemory(frame);
    ++released;
  }
  return released;
}

int64_t residentFrameBytes() {
  const BufferMemorySystem& s = bms();
  int64_t frames = 0;
  for (const Frame& frame : s.frames) frames += frame.directory >= 0 ? 1 : 0;
  return frames * pageBytes();
}

void setEvictable(int32_t directory, uint8_t value) { directoryAt(directory).evictable = value; }

void restoreEvictable(int32_t directory) {
  Directory& d = directoryAt(directory);
  d.evictable = d.evictableDefault;
}

void reportBufferError(int32_t n) {
  logIntValue("buffer memory system error number=", n);
  switch (n) {
    case 1: logMessage("Buffer writing error/disk full!"); break;
    case 2: logMessage("Unassigned buffer variable!"); break;
    case 3: logMessage("Disk file full!"); break;
    case 6: logMessage("Internal buffer exhausted!"); break;
    default: logMessage("Fatal Internal Memory Error!"); break;
  }
  fatalExit(99);
}

int32_t bufferFrameCount() { return static_cast<int32_t>(bms().frames.size()); }

int32_t bufferFrameLimit() {
  const BufferMemorySystem& s = bms();
  return s.stopAdding ? static_cast<int32_t>(s.frames.size()) : std::max(s.active.maxFrames, static_cast<int32_t>(s.frames.size()));
}

BufferFrameState bufferFrameState(int32_t frame) {
  const Frame& f = bms().frames.at(static_cast<std::size_t>(frame));
  return BufferFrameState{f.directory, f.page, f.changed, f.slot, f.loadStamp};
}

int32_t bufferSlotPage(int32_t slot) {
  const BufferMemorySystem& s = bms();
  if (slot < 0 || static_cast<std::size_t>(slot) >= s.slots.size()) return -1;
  return s.slots[static_cast<std::size_t>(slot)].page;
}

bool scratchFileOpen() { return bms().fileHandle >= 0; }
bool scratchTransfersDirect() {
  const BufferMemorySystem& s = bms();
  return s.fileHandle >= 0 && s.directHandle >= 0 && !s.directRefused.load(std::memory_order_relaxed);
}
std::wstring scratchFilePath() { return bms().filePath; }

}  // namespace vorbix

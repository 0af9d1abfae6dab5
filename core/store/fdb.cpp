#include "core/store/fdb.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/alloc.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/parallel/parallel_region.h"
#include "core/run_state.h"
#include "core/settings.h"
#include "core/spin_lock.h"
#include "core/store/buffer_memory.h"
#include "core/store/keyword_code.h"
#include "core/store/shared_work.h"

namespace vorbix {

namespace {

// A version's records: a handle (slot, offset) per index, slot -1 for none, and the length.
struct FdbVersion {
  int32_t top = -1;
  int32_t capacity = 0;
  FdbHandle* handles = nullptr;
  int32_t* lengths = nullptr;
  int64_t usedBytes = 0;
  int32_t directory = -1;
  int64_t slotBytes = 0;  // S: record size of the directory, fixed when the version is created
  // Set by fdbFixTables: the tables neither grow nor move, and workers inside an FdbWorkerPages
  // reach the records without the lock.
  bool fixed = false;
  // Set anew whenever the version is created or cleared: a worker's run of an earlier set-up is
  // not this one's.
  uint64_t generation = 0;
  // Ranges of the byte stream reserved for workers and left unwritten (their bytes are still
  // zero): a clear passes over them.
  std::vector<StreamRange> unwritten;
  // Set by fdbDiscardDatabase, until the version is cleared or created anew: its records are gone
  // and an access to one is refused.
  bool discarded = false;
};

struct FdbDatabase {
  int32_t valueType = 4;
  int32_t variableLength = 1;
  int32_t parent = -1;
  int32_t versions = 0;
  int32_t maxLength = 1;
  FdbVersion store[kVersionCount];
};

FdbDatabase paged[kFdbCount];
bool initialised = false;
FdbMeshTops meshExtent;

// The evictable setting of a database's directories: the global eviction takes the frames of the
// highest setting first. The element state leaves before the element matrices the same pass
// writes beside it: the solver reads the matrices right after the pass, the state waits for the
// next pass.
constexpr uint8_t kEvictableSetting = 10;
constexpr uint8_t kLeavesFirstSetting = 20;

uint8_t evictableSetting(int32_t d) { return d == kElementStateDatabase ? kLeavesFirstSetting : kEvictableSetting; }

struct Descriptor {
  int32_t valueType;
  int32_t variableLength;
  int32_t parent;
  int32_t versions;
};

constexpr Descriptor kDescriptors[kFdbCount] = {
    {0, 1, -1, 0},      // 0: unused
    {4, 1, kDbElement, 1},   // 1: element results
    {4, 1, kDbElement, 0},   // 2: packed element stiffness values
    {4, 1, kDbElement, 0},   // 3: packed element mass values
    {4, 0, kDbNode, 0}, // 4: node results read back
    {4, 0, kDbNode, 0}, // 5: eigenvectors
    {4, 1, kDbElement, 0},   // 6: unused
    {4, 1, kDbElement, 0},   // 7: unused
};

int32_t valueSize(const FdbDatabase& db) { return db.valueType == 3 ? 4 : 8; }

FdbVersion* versionOf(int32_t d, int32_t v) {
  if (d < 0 || d >= kFdbCount || v < 0 || v >= kVersionCount) return nullptr;
  return &paged[d].store[v];
}

bool present(const FdbVersion& vs, int32_t i) {
  return i >= 0 && i <= vs.top && i < vs.capacity && vs.handles[i].slot >= 0;
}

FdbHandle* allocHandleTable(int32_t count) {
  const int32_t n = std::max(count, 1);
  auto* table = static_cast<FdbHandle*>(std::malloc(static_cast<std::size_t>(n) * sizeof(FdbHandle)));
  if (table == nullptr) {
    reportOutOfMemory("the paged record store's tables");
    logIntValue("Error! fdb memory allocation failed, size ", count);
    fatalExit(0);
  }
  std::fill(table, table + n, FdbHandle{-1, 0});
  return table;
}

void freeTables(FdbVersion& vs) {
  vs.fixed = false;
  std::free(vs.handles);
  freeInts(vs.lengths);
  vs.handles = nullptr;
  vs.lengths = nullptr;
  vs.top = -1;
  vs.capacity = 0;
}

[[noreturn]] void refuseFixedGrowth(int32_t index) {
  logMessage("Error! Paged record index beyond the tables fixed for a parallel pass.\n");
  logIntValue("The error is at index ", index);
  fatalExit(99);
}

void growTables(FdbVersion& vs, int32_t newTop) {
  if (vs.fixed && newTop > vs.top) refuseFixedGrowth(newTop);
  for (int32_t i = vs.top + 1; i <= newTop && i < vs.capacity; ++i) {
    vs.handles[i] = FdbHandle{-1, 0};
    vs.lengths[i] = 0;
  }
  if (newTop >= vs.capacity) {
    const int32_t capacity = newTop + 1;
    FdbHandle* handles = allocHandleTable(capacity);
    int32_t* lengths = allocInts(capacity);
    if (vs.capacity > 0) {
      std::copy(vs.handles, vs.handles + vs.capacity, handles);
      std::copy(vs.lengths, vs.lengths + vs.capacity, lengths);
    }
    std::free(vs.handles);
    freeInts(vs.lengths);
    vs.handles = handles;
    vs.lengths = lengths;
    vs.capacity = capacity;
  }
  vs.top = newTop;
}

int32_t grownTop(const FdbDatabase& db, int32_t i, int32_t growth) {
  int64_t top = i;
  if (growth == kGrowMaximum) {
    int32_t meshTop = -1;
    if (runState().meshRead == 1) {
      const auto topOf = [](const int32_t* kept) { return kept ? *kept : -1; };
      if (db.parent == kDbElement) {
        meshTop = std::max(topOf(meshExtent.element), topOf(meshExtent.solverElement));
      } else if (db.parent == kDbNode) {
        meshTop = topOf(meshExtent.node);
      }
    }
    top = meshTop > i ? meshTop : static_cast<int64_t>(i) + std::max<int64_t>(100, i / 10);
  }
  return static_cast<int32_t>(std::min<int64_t>(top, INT32_MAX - 1));
}

// A record of a discarded version was asked for: whoever discarded it said wrongly that no one
// would. The run ends rather than go on with values that are gone.
[[noreturn]] void refuseDiscarded(int32_t database, int32_t index) {
  logIntValue("Error! A paged record was used after its database was discarded, database ", database);
  logIntValue("The error is at index ", index);
  fatalExit(99);
}

[[noreturn]] void refuseLength(int32_t database, int32_t index) {
  logIntValue("Variable data nlength record exceeding max record nlength specified, dat=", database);
  fdbReportMissingRecord(database, index, 1);
  fatalExit(0);
}

// Address of a present record inside its page (selecting the page).
std::byte* recordAddress(const FdbVersion& vs, int32_t i, bool forWrite) {
  const FdbHandle& h = vs.handles[i];
  std::byte* base = forWrite ? pageRecordAddressForWrite(vs.directory, h.slot) : pageRecordAddress(vs.directory, h.slot);
  return base + h.offset;
}

template <typename T>
const T* readRecord(int32_t database, int32_t index, int32_t* length, int32_t version) {
  if (length) *length = 0;
  const int32_t d = absInt(database);
  const FdbVersion* vs = versionOf(d, version);
  if (vs != nullptr && vs->discarded) refuseDiscarded(database, index);
  if (vs == nullptr || !present(*vs, index)) return nullptr;
  if (length) *length = std::max(vs->lengths[index], 0);
  return reinterpret_cast<const T*>(recordAddress(*vs, index, false));
}

}  // namespace

namespace {

// fdbReserveRecord for a valid database, version and index, with the record-store lock held.
void reserveLocked(int32_t database, int32_t d, FdbVersion* vs, int32_t index, int32_t growth, int32_t length,
                   int32_t allocation) {
  FdbDatabase& db = paged[d];
  if (vs->discarded) refuseDiscarded(database, index);
  if (index > vs->top) growTables(*vs, grownTop(db, index, growth));
  if (growth == kGrowMinimum) return;

  const int32_t size = valueSize(db);
  int32_t recordLength = 0;
  if (db.variableLength == 0) {
    recordLength = db.maxLength;
  } else {
    if (length <= 0) {
      vs->lengths[index] = 0;
      return;
    }
    recordLength = length;
  }
  if (allocation != kAccessWrite) return;
  if (vs->lengths[index] >= recordLength && vs->handles[index].slot >= 0) {
    vs->lengths[index] = recordLength;
    return;
  }
  if (vs->directory < 0) reportBufferError(2);
  // The record may not be longer than the maximum length the version was created with.
  const int64_t slotBytes = vs->slotBytes;
  const int64_t bytes = static_cast<int64_t>(recordLength) * size;
  if (bytes > slotBytes) refuseLength(database, index);
  const int64_t page = bufferPageBytes();
  const int64_t perPage = std::max<int64_t>(page / slotBytes, 1);
  int64_t used = vs->usedBytes;
  int64_t slot = used / slotBytes;
  int64_t offset = used - slot * slotBytes;
  if ((slot % perPage) * slotBytes + offset + bytes > page) {
    ++slot;
    offset = 0;
    used = slot * slotBytes;
  }
  if (slot > INT32_MAX) reportBufferError(3);
  vs->handles[index] = FdbHandle{static_cast<int32_t>(slot), static_cast<int32_t>(offset)};
  vs->usedBytes = used + bytes;
  vs->lengths[index] = recordLength;
}

// A record's frame pinned under the lock: the page transfer it needs is done (or awaited) with
// ready() once the lock is let go, then the record is copied and the pin dropped, also when it
// unwinds.
class FramePin {
 public:
  FramePin() = default;
  ~FramePin() {
    // A transfer left undone (the copy unwinds before it) is done still: threads may wait for it.
    try {
      ready();
    } catch (...) {
    }
    if (frame >= 0) unpinBufferFrame(frame);
  }
  FramePin(const FramePin&) = delete;
  FramePin& operator=(const FramePin&) = delete;
  void ready() { completePageTransfer(transfer); }
  int32_t frame = -1;
  PageTransfer transfer;
};

// Address of a present record with its frame pinned (under the lock); the caller lets the lock
// go, calls pin.ready(), copies and then unpins.
std::byte* pinnedAddress(const FdbVersion& vs, int32_t i, bool forWrite, FramePin& pin) {
  const FdbHandle& h = vs.handles[i];
  return pinnedRecordAddress(vs.directory, h.slot, forWrite, &pin.frame, pin.transfer) + h.offset;
}

// --- Workers of a parallel pass ----------------------------------------------------------------
//
// A worker inside an FdbWorkerPages keeps, per buffer directory, the page it last used pinned for
// itself (a pinned frame is never evicted), and records on that page are read and written without
// the lock. Its new records of a fixed version are placed in a run of the version's byte stream
// reserved for it under the lock, 32 slots at a time, so that placing a record takes no lock
// either. The pages all workers keep are bounded by half the frames the memory may come to hold,
// so that a thread that must evict a page under the lock always finds an unpinned one, however
// many workers keep pages.

constexpr int64_t kRunSlots = 32;

struct CachedPage {
  int64_t page = -1;
  int32_t frame = -1;
  std::byte* memory = nullptr;  // the page's first byte
  bool writable = false;        // pinned for writing: the frame is marked changed
};

struct PlacementRun {
  int64_t used = 0;
  int64_t end = 0;
  uint64_t generation = 0;  // of the version the run was reserved in
};

uint64_t lastGeneration = 0;

// Notes the rest of a worker's run, which no record will take, as unwritten (under the lock).
void noteRunLeftUnwritten(FdbVersion& vs, const PlacementRun& run) {
  if (run.end > run.used && run.generation == vs.generation && vs.directory >= 0 && run.end <= vs.usedBytes) {
    vs.unwritten.push_back(StreamRange{run.used, run.end});
  }
}

struct WorkerPages {
  CachedPage pages[kBufferDirectoryCount];
  PlacementRun runs[kFdbCount][kVersionCount];
};

thread_local WorkerPages* workerPages = nullptr;
std::atomic<int32_t> cachedPins{0};

void dropCachedPage(CachedPage& cached) {
  if (cached.frame >= 0) {
    unpinBufferFrame(cached.frame);
    cachedPins.fetch_sub(1, std::memory_order_relaxed);
  }
  cached = CachedPage{};
}

int64_t slotsPerPage(const FdbVersion& vs) { return std::max<int64_t>(bufferPageBytes() / vs.slotBytes, 1); }

// Address of a present record of a fixed version for the calling worker: on its kept page when
// the record lies there, else its page is pinned and kept for the worker (under the lock). Null
// when no further page may be kept: the caller then copies the locked way.
std::byte* workerRecordAddress(WorkerPages& worker, const FdbVersion& vs, int32_t index, bool forWrite) {
  const FdbHandle handle = vs.handles[index];
  const int64_t perPage = slotsPerPage(vs);
  const int64_t page = handle.slot / perPage;
  const int64_t within = (handle.slot % perPage) * vs.slotBytes + handle.offset;
  CachedPage& cached = worker.pages[vs.directory];
  if (cached.page == page && (cached.writable || !forWrite)) return cached.memory + within;
  // A thread holding a pin never waits for the lock on the page it holds.
  dropCachedPage(cached);
  PageTransfer transfer;
  std::byte* address = nullptr;
  {
    RecordStoreGuard guard;
    if (cachedPins.load(std::memory_order_relaxed) >= bufferFrameLimit() / 2) return nullptr;
    int32_t frame = -1;
    address = pinnedRecordAddress(vs.directory, handle.slot, forWrite, &frame, transfer) + handle.offset;
    cachedPins.fetch_add(1, std::memory_order_relaxed);
    cached = CachedPage{page, frame, address - within, forWrite};
  }
  // The page moves in without the lock: the other workers go on meanwhile.
  completePageTransfer(transfer);
  return address;
}

// Places a record of bytes for index in the worker's run of the version (a new run under the lock
// when it is used up), as reserveLocked places it in the stream.
void placeWorkerRecord(WorkerPages& worker, int32_t database, int32_t d, int32_t version, FdbVersion& vs,
                       int32_t index, int32_t recordLength, int64_t bytes) {
  if (bytes > vs.slotBytes) refuseLength(database, index);
  const int64_t slotBytes = vs.slotBytes;
  const int64_t pageBytes = bufferPageBytes();
  PlacementRun& run = worker.runs[d][version];
  for (int32_t attempt = 0;; ++attempt) {
    int64_t used = run.used;
    int64_t slot = used / slotBytes;
    int64_t offset = used - slot * slotBytes;
    if ((slot % slotsPerPage(vs)) * slotBytes + offset + bytes > pageBytes) {
      ++slot;
      offset = 0;
      used = slot * slotBytes;
    }
    if (used + bytes <= run.end) {
      if (slot > INT32_MAX) reportBufferError(3);
      vs.handles[index] = FdbHandle{static_cast<int32_t>(slot), static_cast<int32_t>(offset)};
      vs.lengths[index] = recordLength;
      run.used = used + bytes;
      return;
    }
    if (attempt > 0) reportBufferError(3);
    RecordStoreGuard guard;
    if (vs.directory < 0) reportBufferError(2);
    noteRunLeftUnwritten(vs, run);
    run.used = vs.usedBytes;
    run.end = vs.usedBytes + kRunSlots * slotBytes;
    run.generation = vs.generation;
    vs.usedBytes = run.end;
  }
}

// fdbAccessRecord of a fixed version inside an FdbWorkerPages; false when the copy is left to
// the locked way (no further page may be kept).
bool workerAccess(WorkerPages& worker, int32_t database, int32_t d, int32_t index, int32_t* intBuffer,
                  double* realBuffer, int32_t* count, int32_t version, int32_t mode, int32_t* result) {
  FdbVersion& vs = paged[d].store[version];
  const int32_t size = valueSize(paged[d]);
  if (mode == kAccessRead || mode == kAccessReadIfPresent) {
    if (!present(vs, index)) {
      if (mode == kAccessRead) fdbReportMissingRecord(database, index, 1);
      if (count) *count = 0;
      *result = 0;
      return true;
    }
    const int32_t length = std::max(vs.lengths[index], 0);
    if (length > 0) {
      const std::byte* address = workerRecordAddress(worker, vs, index, false);
      if (address == nullptr) return false;
      void* target = size == 4 ? static_cast<void*>(intBuffer) : static_cast<void*>(realBuffer);
      std::memcpy(target, address, static_cast<std::size_t>(length) * static_cast<std::size_t>(size));
    }
    if (count) *count = length;
    *result = 1;
    return true;
  }
  if (index > vs.top) refuseFixedGrowth(index);
  const int32_t recordLength = paged[d].variableLength == 0 ? paged[d].maxLength : *count;
  if (recordLength <= 0) {
    vs.lengths[index] = 0;
    *result = 1;
    return true;
  }
  if (vs.lengths[index] >= recordLength && vs.handles[index].slot >= 0) {
    vs.lengths[index] = recordLength;
  } else {
    placeWorkerRecord(worker, database, d, version, vs, index, recordLength, static_cast<int64_t>(recordLength) * size);
  }
  const int32_t n = std::min(*count, recordLength);
  std::byte* address = workerRecordAddress(worker, vs, index, true);
  if (address == nullptr) return false;
  const void* source = size == 4 ? static_cast<const void*>(intBuffer) : static_cast<const void*>(realBuffer);
  std::memcpy(address, source, static_cast<std::size_t>(n) * static_cast<std::size_t>(size));
  *result = 1;
  return true;
}

}  // namespace

FdbWorkerPages::FdbWorkerPages() {
  if (workerPages == nullptr) {
    workerPages = new WorkerPages;
    owner_ = true;
  }
}

FdbWorkerPages::~FdbWorkerPages() {
  if (!owner_) return;
  for (CachedPage& cached : workerPages->pages) dropCachedPage(cached);
  bool runsLeft = false;
  for (const auto& runs : workerPages->runs) {
    for (const PlacementRun& run : runs) runsLeft = runsLeft || run.end > run.used;
  }
  if (runsLeft) {
    RecordStoreGuard guard;
    for (int32_t d = 0; d < kFdbCount; ++d) {
      for (int32_t v = 0; v < kVersionCount; ++v) noteRunLeftUnwritten(paged[d].store[v], workerPages->runs[d][v]);
    }
  }
  delete workerPages;
  workerPages = nullptr;
}

bool fdbFixTables(int32_t database, int32_t version, int32_t index) {
  FdbVersion* vs = versionOf(absInt(database), version);
  if (vs == nullptr || vs->directory < 0 || index < 0 || vs->top < index || vs->slotBytes <= 0) return false;
  // Read before they are written by the pass's writers: faulted in for writing while one thread runs.
  prefaultForWriting(vs->lengths, (static_cast<std::size_t>(index) + 1) * sizeof(int32_t));
  vs->fixed = true;
  return true;
}

int32_t fdbClaimSavedPages(int32_t database, int32_t version, int32_t maxPages, std::vector<ClaimedPageRead>& reads) {
  const FdbVersion* vs = versionOf(absInt(database), version);
  if (vs == nullptr || vs->directory < 0 || vs->usedBytes <= 0 || vs->slotBytes <= 0) return 0;
  const int64_t lastPage = (vs->usedBytes - 1) / vs->slotBytes / slotsPerPage(*vs);
  return claimFramesForSavedPages(vs->directory, static_cast<int32_t>(std::min<int64_t>(lastPage, INT32_MAX)), maxPages,
                                  reads);
}

int32_t fdbBringSavedPagesIn(int32_t database, int32_t version) {
  const FdbVersion* vs = versionOf(absInt(database), version);
  if (vs == nullptr || vs->directory < 0 || vs->usedBytes <= 0 || vs->slotBytes <= 0 || !scratchFileOpen()) return 0;
  const int64_t lastPage = std::min<int64_t>((vs->usedBytes - 1) / vs->slotBytes / slotsPerPage(*vs), INT32_MAX);
  // A first claim takes the frames that are free already; it tells how many pages wait on the file.
  std::vector<ClaimedPageRead> reads;
  const auto last = static_cast<int32_t>(lastPage);
  int32_t claimed = claimFramesForSavedPages(vs->directory, last, INT32_MAX, reads);
  // The pages still on the file: frames of the other databases give their pages up for them.
  const int32_t waiting = bufferPagesOnFile(vs->directory, last);
  if (waiting > 0) {
    makeFramesAvailable(vs->directory, waiting);
    claimed += claimFramesForSavedPages(vs->directory, last, waiting, reads);
  }
  for (const ClaimedPageRead& read : reads) readClaimedPage(read);
  return claimed;
}

void fdbReleaseTables(int32_t database, int32_t version) {
  if (FdbVersion* vs = versionOf(absInt(database), version)) vs->fixed = false;
}

void fdbReserveRecord(int32_t database, int32_t index, int32_t version, int32_t growth, int32_t length,
                      int32_t allocation) {
  const int32_t d = absInt(database);
  FdbVersion* vs = versionOf(d, version);
  if (vs == nullptr || index < 0 || index == INT32_MAX) {
    fdbReportMissingRecord(database, index, 1);
    return;
  }
  RecordStoreGuard guard;
  reserveLocked(database, d, vs, index, growth, length, allocation);
}

int32_t fdbAccessRecord(int32_t database, int32_t index, int32_t* intBuffer, double* realBuffer, int32_t* count,
                        int32_t version, int32_t mode) {
  const int32_t d = absInt(database);
  if (workerPages != nullptr && d < kFdbCount && version >= 0 && version < kVersionCount &&
      paged[d].store[version].fixed && index >= 0 && (mode != kAccessWrite || (count != nullptr && *count > 0))) {
    if (mode == kAccessWrite && *count > paged[d].maxLength) refuseLength(database, index);
    int32_t result = 0;
    if ((mode == kAccessRead || mode == kAccessReadIfPresent || mode == kAccessWrite) &&
        workerAccess(*workerPages, database, d, index, intBuffer, realBuffer, count, version, mode, &result)) {
      return result;
    }
  }
  // The lock covers the tables and the page selection; the bytes are copied after it is let go,
  // with the record's frame pinned, so workers copy their own records side by side.
  if (mode == kAccessRead || mode == kAccessReadIfPresent) {
    FramePin pin;
    const std::byte* address = nullptr;
    int32_t length = 0;
    {
      RecordStoreGuard guard;
      const FdbVersion* vs = versionOf(d, version);
      if (vs != nullptr && vs->discarded) refuseDiscarded(database, index);
      if (vs == nullptr || !present(*vs, index)) {
        if (mode == kAccessRead) fdbReportMissingRecord(database, index, 1);
        if (count) *count = 0;
        return 0;
      }
      length = std::max(vs->lengths[index], 0);
      if (length > 0) address = pinnedAddress(*vs, index, false, pin);
    }
    pin.ready();
    if (count) *count = length;
    if (length > 0) {
      const int32_t size = valueSize(paged[d]);
      void* target = size == 4 ? static_cast<void*>(intBuffer) : static_cast<void*>(realBuffer);
      std::memcpy(target, address, static_cast<std::size_t>(length) * static_cast<std::size_t>(size));
    }
    return 1;
  }
  if (mode != kAccessWrite) return 0;
  if (count == nullptr || *count <= 0) return 0;
  if (d < kFdbCount && *count > paged[d].maxLength) refuseLength(database, index);
  FdbVersion* vs = versionOf(d, version);
  if (vs == nullptr || index < 0 || index == INT32_MAX) {
    fdbReportMissingRecord(database, index, 1);
    return 0;
  }
  FramePin pin;
  std::byte* address = nullptr;
  int32_t n = 0;
  {
    RecordStoreGuard guard;
    reserveLocked(database, d, vs, index, kGrowMaximum, *count, kAccessWrite);
    n = std::min(*count, vs->lengths[index]);
    if (n <= 0) return 1;
    address = pinnedAddress(*vs, index, true, pin);
  }
  pin.ready();
  const int32_t size = valueSize(paged[d]);
  const void* source = size == 4 ? static_cast<const void*>(intBuffer) : static_cast<const void*>(realBuffer);
  std::memcpy(address, source, static_cast<std::size_t>(n) * static_cast<std::size_t>(size));
  return 1;
}

int32_t fdbRecordExists(int32_t database, int32_t index, int32_t version) {
  const FdbVersion* vs = versionOf(absInt(database), version);
  return vs && present(*vs, index) ? 1 : 0;
}

int32_t fdbRecordLength(int32_t database, int32_t index, int32_t version) {
  const FdbVersion* vs = versionOf(absInt(database), version);
  if (vs == nullptr || index < 0 || index >= vs->capacity) return 0;
  return std::max(vs->lengths[index], 0);
}

const double* fdbReadRecord(int32_t database, int32_t index, int32_t version) {
  return readRecord<double>(database, index, nullptr, version);
}

const double* fdbReadRecordWithLength(int32_t database, int32_t index, int32_t* length, int32_t version) {
  return readRecord<double>(database, index, length, version);
}

const double* fdbRealRecordVersion0(int32_t database, int32_t index, int32_t* length) {
  return readRecord<double>(database, index, length, 0);
}

int32_t fdbLastIndex(int32_t database, int32_t* index, int32_t version) {
  int32_t last = -1;
  if (const FdbVersion* vs = versionOf(absInt(database), version)) {
    for (int32_t i = vs->top; i >= 0; --i) {
      if (present(*vs, i)) {
        last = i;
        break;
      }
    }
  }
  if (index) *index = last;
  return last;
}

int32_t fdbTopIndex(int32_t database, int32_t* value, int32_t version, int32_t mode) {
  FdbVersion* vs = versionOf(absInt(database), version);
  if (vs == nullptr || value == nullptr) return value ? *value : -1;
  if (mode == kAccessRead) {
    *value = vs->top;
  } else if (*value < 0) {
    vs->top = -1;
  } else if (*value < INT32_MAX) {
    RecordStoreGuard guard;
    growTables(*vs, *value);
  }
  return *value;
}

void fdbDeleteRecord(int32_t database, int32_t index, int32_t version) {
  FdbVersion* vs = versionOf(absInt(database), version);
  if (vs == nullptr || !present(*vs, index)) return;
  vs->handles[index] = FdbHandle{-1, 0};
  vs->lengths[index] = 0;
}

void fdbClearDatabase(int32_t database, int32_t version) {
  FdbVersion* vs = versionOf(absInt(database), version);
  if (vs == nullptr) return;
  freeTables(*vs);
  // Records lie in the first usedBytes of the version's stream, none across a page's end, and
  // none in the runs workers left.
  if (vs->directory >= 0) {
    std::sort(vs->unwritten.begin(), vs->unwritten.end(),
              [](const StreamRange& a, const StreamRange& b) { return a.begin < b.begin; });
    releaseDirectory(vs->directory, vs->usedBytes, vs->unwritten);
  }
  vs->directory = -1;
  vs->usedBytes = 0;
  vs->slotBytes = 0;
  vs->unwritten.clear();
  vs->discarded = false;
  vs->generation = ++lastGeneration;
}

void fdbDiscardDatabase(int32_t database, int32_t version) {
  FdbVersion* vs = versionOf(absInt(database), version);
  if (vs == nullptr || vs->directory < 0) return;
  freeTables(*vs);
  discardDirectory(vs->directory);
  vs->directory = -1;
  vs->usedBytes = 0;
  vs->slotBytes = 0;
  vs->unwritten.clear();
  vs->discarded = true;
  vs->generation = ++lastGeneration;
}

bool fdbDiscarded(int32_t database, int32_t version) {
  const FdbVersion* vs = versionOf(absInt(database), version);
  return vs != nullptr && vs->discarded;
}

void fdbCreateDatabase(const int32_t* database, const int32_t* version, const int32_t* maximumLength) {
  if (database == nullptr || version == nullptr || maximumLength == nullptr) return;
  const int32_t d = absInt(*database);
  FdbVersion* vs = versionOf(d, *version);
  if (vs == nullptr) {
    fdbReportMissingRecord(*database, -1, 1);
    return;
  }
  if (vs->directory >= 0) fdbClearDatabase(d, *version);
  const int64_t size = static_cast<int64_t>(std::max(*maximumLength, 1)) * valueSize(paged[d]);
  vs->directory = createBufferDirectory(static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX)), evictableSetting(d));
  vs->slotBytes = size;
  paged[d].maxLength = *maximumLength;
  vs->usedBytes = 0;
  vs->unwritten.clear();
  vs->discarded = false;
  vs->generation = ++lastGeneration;
}

namespace {

// Records of a version copy per item of the pool's work.
constexpr int32_t kCopyBlockRecords = 512;

// Copies the record at index i of one version into its place in the other, reserved already.
// The source is read straight from its page, which stays pinned (never evicted) while the write
// brings the target's page in: a worker's kept page, else a page pinned under the lock.
void copyPlacedRecord(int32_t d, const FdbVersion& from, int32_t i, int32_t toVersion) {
  const int32_t count = present(from, i) ? std::max(from.lengths[i], 0) : 0;
  if (count < 1) return;
  const std::byte* source = workerPages != nullptr ? workerRecordAddress(*workerPages, from, i, false) : nullptr;
  FramePin pin;
  if (source == nullptr) {
    {
      RecordStoreGuard guard;
      source = pinnedAddress(from, i, false, pin);
    }
    pin.ready();
  }
  int32_t n = count;
  auto* ints = reinterpret_cast<int32_t*>(const_cast<std::byte*>(source));
  auto* reals = reinterpret_cast<double*>(const_cast<std::byte*>(source));
  fdbAccessRecord(d, i, ints, reals, &n, toVersion, kAccessWrite);
}

}  // namespace

void fdbCopyVersion(int32_t fromVersion, int32_t toVersion) {
  if (fromVersion == toVersion || versionOf(0, fromVersion) == nullptr || versionOf(0, toVersion) == nullptr) return;
  for (int32_t d = 0; d < kFdbCount; ++d) {
    FdbDatabase& db = paged[d];
    if (!db.versions || db.store[fromVersion].directory < 0) continue;
    const int32_t last = fdbLastIndex(d, nullptr, fromVersion);
    const int32_t maxLength = db.maxLength;
    fdbCreateDatabase(&d, &toVersion, &maxLength);
    if (last < 0) continue;
    fdbReserveRecord(d, last, toVersion, kGrowMinimum, 0, 0);
    FdbVersion& from = db.store[fromVersion];
    FdbVersion& to = db.store[toVersion];
    // Every record's place first, in index order, so that the copy lies in the stream as a copy
    // written record after record would; the values then go into their places in any order.
    {
      RecordStoreGuard guard;
      for (int32_t i = 0; i <= last; ++i) {
        const int32_t count = present(from, i) ? std::max(from.lengths[i], 0) : 0;
        if (count >= 1) {
          reserveLocked(d, d, &to, i, kGrowMaximum, count, kAccessWrite);
        } else {
          to.handles[i] = FdbHandle{-1, 0};
          to.lengths[i] = 0;
        }
      }
    }
    const int32_t blocks = last / kCopyBlockRecords + 1;
    const auto copyBlock = [&](int32_t block) {
      const int32_t end = std::min(last, (block + 1) * kCopyBlockRecords - 1);
      for (int32_t i = block * kCopyBlockRecords; i <= end; ++i) copyPlacedRecord(d, from, i, toVersion);
    };
    // A worker pins a page of each version at most beside the pages the workers keep (at most
    // half the frames): the threads stay within the frames the memory may hold.
    const int32_t threads =
        std::min(threadsForWork(blocks, 1, runState().workerThreadSetting), bufferFrameLimit() / 4);
    if (threads < 2 || !storePoolAvailable()) {
      for (int32_t block = 0; block < blocks; ++block) copyBlock(block);
      continue;
    }
    // On the pool the two versions' tables stay as they are (nothing grows: every place is
    // reserved), and each worker keeps its pages of both pinned while it copies.
    const bool fromFixed = from.fixed;
    from.fixed = true;
    to.fixed = true;
    try {
      const int32_t lastBlock = blocks - 1;
      runParallel(
          [&](void*) -> uint32_t {
            FdbWorkerPages pages;
            int32_t block = 0;
            while (nextParallelIndex(&block), block <= lastBlock) copyBlock(block);
            return 0;
          },
          threads, 0, lastBlock, lastBlock);
    } catch (...) {
      from.fixed = fromFixed;
      to.fixed = false;
      throw;
    }
    from.fixed = fromFixed;
    to.fixed = false;
  }
}

void fdbClearVersion(int32_t version) {
  for (int32_t d = 0; d < kFdbCount; ++d) {
    if (fdbUsesVersion(d, version)) fdbClearDatabase(d, version);
  }
}

void fdbCloseAll() {
  if (!initialised) return;
  // The memory goes first, so that the directories let go below hand no frame to the free list
  // (which would clear it for nothing).
  releaseBufferMemory();
  for (int32_t d = 0; d < kFdbCount; ++d) {
    for (int32_t v = 0; v < kVersionCount; ++v) fdbClearDatabase(d, v);
  }
  initialised = false;
}

void fdbInitialise(const FdbMeshTops& meshTops) {
  meshExtent = meshTops;
  initBufferMemory(0);
  for (int32_t d = 0; d < kFdbCount; ++d) {
    FdbDatabase& db = paged[d];
    for (FdbVersion& vs : db.store) {
      freeTables(vs);
      vs.directory = -1;
      vs.usedBytes = 0;
      vs.unwritten.clear();
      vs.discarded = false;
      vs.generation = ++lastGeneration;
    }
    db.valueType = kDescriptors[d].valueType;
    db.variableLength = kDescriptors[d].variableLength;
    db.parent = kDescriptors[d].parent;
    db.versions = kDescriptors[d].versions;
    db.maxLength = 1;
  }
  initialised = true;
}

void fdbInitialise(const BufferMemoryConfig& config) {
  setBufferMemoryConfig(config);
  fdbInitialise(FdbMeshTops{});
}

void setFdbDefaults() { fdbInitialise(kMesherBufferMemory); }

int32_t fdbParentDatabase(int32_t database) {
  const int32_t d = absInt(database);
  return d < kFdbCount ? paged[d].parent : -1;
}

const char* fdbDatabaseName(int32_t) { return " "; }

int32_t fdbUsesVersion(int32_t database, int32_t version) {
  const int32_t d = absInt(database);
  if (d >= kFdbCount || version < 0 || version >= kVersionCount) return 0;
  return (paged[d].versions || version == 0) ? 1 : 0;
}

int32_t fdbRecordWidth(int32_t database) {
  const int32_t d = absInt(database);
  return d < kFdbCount ? paged[d].maxLength : 0;
}

int32_t fdbInitialised() { return initialised ? 1 : 0; }

void fdbReportMissingRecord(int32_t database, int32_t index, int32_t fatal) {
  logIntValue("Error! Missing or undefined MDB database number ", database);
  logTextValue("The database name is", fdbDatabaseName(database));
  logIntValue("The error is at index ", index);
  if (fatal) fatalExit(0);
}

bool fdbRecordHandle(int32_t database, int32_t index, int32_t version, FdbHandle* handle) {
  const FdbVersion* vs = versionOf(absInt(database), version);
  if (vs == nullptr || !present(*vs, index)) return false;
  if (handle) *handle = vs->handles[index];
  return true;
}

int64_t fdbUsedBytes(int32_t database, int32_t version) {
  const FdbVersion* vs = versionOf(absInt(database), version);
  return vs ? vs->usedBytes : 0;
}

int64_t fdbTotalUsedBytes() {
  int64_t total = 0;
  for (const FdbDatabase& db : paged) {
    for (const FdbVersion& vs : db.store) total += vs.directory >= 0 ? vs.usedBytes : 0;
  }
  return total;
}

}  // namespace vorbix

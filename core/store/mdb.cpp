#include "core/store/mdb.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "core/alloc.h"
#include "core/core_hooks.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/run_state.h"
#include "core/settings.h"
#include "core/spin_lock.h"
#include "core/store/database_schema.h"
#include "core/store/fdb.h"
#include "core/store/shared_work.h"
#include "core/store/unit_signature.h"
#include "core/text.h"

#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace vorbix {

namespace {

// Entry flags of a version (one byte per index).
constexpr uint8_t kPooledArray = 1;  // the index's array lies in a pool block: never freed on its own
constexpr uint8_t kPoolSlotUsed = 2;  // the index took its pool array since the version was cleared

// One version of one database. Only the record table of the database's value type is made;
// capacity counts the entries of the tables (top + 1 unless the top index was lowered).
struct VersionStore {
  int32_t top = -1;
  int32_t capacity = 0;
  int32_t** intRecords = nullptr;
  double** realRecords = nullptr;
  int32_t* lengths = nullptr;
  uint8_t* flags = nullptr;
  // Set by mdbFixTables: the tables neither grow nor move, and writes take no lock.
  bool fixed = false;
};

// Record arrays a recycled version keeps for the next writes of the same indices (the element
// matrix index records, written again at every pass): array i, its length in values and its
// entry flags.
struct SpareRecords {
  void** arrays = nullptr;
  int32_t* lengths = nullptr;
  uint8_t* flags = nullptr;
  int32_t capacity = 0;
};

// Record arrays of one version cut one after another from large zero-filled blocks (anonymous
// mappings), instead of an allocation per record: a model has millions of small records. An
// array cut from a block is never given back on its own; the blocks go back together when the
// version is cleared (or, when a copy replaces the version's records, serve the copy). So that a
// version's blocks hold no more than one array per index, an index takes a block array only for
// its first array after a clear (a record that grows or is made again gets an allocation of its
// own), and not once the version was recycled (its arrays then serve the next writes). Inside
// parallel regions only the writers of a fixed version cut arrays from the blocks.
struct PoolBlock {
  PoolBlock* next;
  std::size_t bytes;  // of the whole mapping, this header included
  std::size_t used;   // bytes cut from it (set when it is left): the rest was never written
};

struct RecordPool {
  PoolBlock* blocks = nullptr;
  char* cursor = nullptr;
  std::size_t left = 0;
  std::size_t nextBlockBytes = 0;
  bool frozen = false;
  // Blocks of the version's records before a copy replaced them, taken again (zeroed where they
  // were written) before new ones are mapped.
  PoolBlock* reusable = nullptr;
  // Taken by the writers of a fixed version inside a parallel region (see SpinLock).
  SpinLock lock;
  // Moved on whenever the blocks are let go or taken away: a thread's piece of an earlier
  // generation is no longer cut from (see cutInRegion).
  uint64_t generation = 0;
};

constexpr std::size_t kPoolAlignment = 16;
constexpr std::size_t kPoolHeaderBytes = (sizeof(PoolBlock) + kPoolAlignment - 1) / kPoolAlignment * kPoolAlignment;
constexpr std::size_t kPoolFirstBlockBytes = std::size_t{64} << 10;
constexpr std::size_t kSmallPageBytes = 4096;
// An expected size from which a new block is made for the whole expectation at once.
constexpr std::size_t kLargeExpectationBytes = std::size_t{2} << 20;
constexpr std::size_t kPoolLargestBlockBytes = std::size_t{4} << 20;
// The largest block made for the expected size of a version's records.
constexpr std::size_t kPoolLargestExpectedBytes = std::size_t{64} << 20;
// Longer arrays get an allocation of their own.
constexpr std::size_t kPoolLargestArrayBytes = std::size_t{16} << 10;

struct Database {
  int32_t valueType = kDefaultValueType;
  int32_t width = 0;
  int32_t variableLength = 1;
  int32_t group = -1;
  int32_t mode = 0;
  int32_t versions = 0;
  int32_t endLevel = kDefaultEndLevel;
  int32_t dependencyFlag = 0;
  int32_t names = 0;
  int32_t fileClass = 0;
  VersionStore store[kVersionCount];
  // Names of version 0, nameCapacity entries (grown with the version-0 tables).
  char** nameTable = nullptr;
  int32_t nameCapacity = 0;
  SpareRecords spare[kVersionCount];
  RecordPool pool[kVersionCount];
};

Database databases[kDatabaseCount];


bool validDatabase(int32_t d) { return d >= 0 && d < kDatabaseCount; }
bool validVersion(int32_t v) { return v >= 0 && v < kVersionCount; }

VersionStore* versionStore(int32_t d, int32_t v) {
  if (!validDatabase(d) || !validVersion(v)) return nullptr;
  return &databases[d].store[v];
}

bool isRealType(int32_t type) { return type != 3; }

bool presentIn(const Database& db, const VersionStore& vs, int32_t i) {
  if (db.mode == 2) return vs.top >= 0 && i == 0;
  if (i < 0 || i > vs.top || i >= vs.capacity) return false;
  return (vs.intRecords && vs.intRecords[i]) || (vs.realRecords && vs.realRecords[i]);
}

int32_t lengthIn(const VersionStore& vs, int32_t i) {
  if (i < 0 || i >= vs.capacity || vs.lengths == nullptr) return 0;
  return std::max(vs.lengths[i], 0);
}

// A missing or invalid target of a write ends the run with the missing-record report.
[[noreturn]] void refuseWrite(int32_t database, int32_t index) {
  mdbReportMissingDatabase(database, index, 1);
  fatalExit(0);
}

bool regionRunning() { return runState().regionFlag.load(std::memory_order_acquire) != 0; }

// Under AddressSanitizer the parts of a block not handed out as arrays are poisoned, so that a
// read or write past a record is still reported as with an allocation per record.
void poisonPoolBytes([[maybe_unused]] const void* bytes, [[maybe_unused]] std::size_t count) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_POISON_MEMORY_REGION(bytes, count);
#endif
}

void unpoisonPoolBytes([[maybe_unused]] const void* bytes, [[maybe_unused]] std::size_t count) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_UNPOISON_MEMORY_REGION(bytes, count);
#endif
}

void unmapBlock(PoolBlock* block) {
  const std::size_t bytes = block->bytes;
  unpoisonPoolBytes(block, bytes);
  munmap(block, bytes);
}

void unmapBlocks(PoolBlock* block) {
  while (block != nullptr) {
    PoolBlock* next = block->next;
    unmapBlock(block);
    block = next;
  }
}

void freePool(RecordPool& pool) {
  ++pool.generation;
  unmapBlocks(pool.blocks);
  unmapBlocks(pool.reusable);
  pool.blocks = nullptr;
  pool.cursor = nullptr;
  pool.left = 0;
  pool.nextBlockBytes = 0;
  pool.frozen = false;
  pool.reusable = nullptr;
}

// Takes the pool's blocks away from it (for reuse through RecordPool::reusable): no record may
// lie in them any more once the version is cleared.
PoolBlock* detachBlocks(RecordPool& pool) {
  ++pool.generation;
  if (pool.blocks != nullptr) pool.blocks->used = pool.blocks->bytes - kPoolHeaderBytes - pool.left;
  PoolBlock* blocks = pool.blocks;
  pool.blocks = nullptr;
  pool.cursor = nullptr;
  pool.left = 0;
  return blocks;
}

void releaseReusableBlocks(RecordPool& pool) {
  unmapBlocks(pool.reusable);
  pool.reusable = nullptr;
}

// A zero-filled mapping of bytes (a multiple of the small page), in small pages: a fresh huge page
// costs far more to fault in than the records it would hold save in page faults.
void* mapPoolBlock(std::size_t bytes) {
  void* mapping = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return mapping == MAP_FAILED ? nullptr : mapping;
}

// bytes (a multiple of the alignment) of zeroes from the pool's blocks, of which the caller uses
// the first `used`; null when no block can be mapped. expectedBytes, what the version's remaining
// indices would take with arrays of this size, sizes a new block: the records of a large table
// then lie in one block rather than in many.
void* cutFromPool(RecordPool& pool, std::size_t bytes, std::size_t used, std::size_t expectedBytes) {
  if (bytes > pool.left && pool.blocks != nullptr) pool.blocks->used = pool.blocks->bytes - kPoolHeaderBytes - pool.left;
  while (bytes > pool.left && pool.reusable != nullptr) {
    PoolBlock* block = pool.reusable;
    pool.reusable = block->next;
    if (block->bytes < bytes + kPoolHeaderBytes) {
      unmapBlock(block);
      continue;
    }
    char* data = reinterpret_cast<char*>(block) + kPoolHeaderBytes;
    unpoisonPoolBytes(data, block->used);
    std::memset(data, 0, block->used);
    poisonPoolBytes(data, block->used);
    block->next = pool.blocks;
    block->used = 0;
    pool.blocks = block;
    pool.cursor = data;
    pool.left = block->bytes - kPoolHeaderBytes;
  }
  if (bytes > pool.left) {
    std::size_t blockBytes = std::max(pool.nextBlockBytes, kPoolFirstBlockBytes);
    if (expectedBytes >= kLargeExpectationBytes) {
      const std::size_t wanted = std::min(expectedBytes + kPoolHeaderBytes, kPoolLargestExpectedBytes);
      blockBytes = std::max(blockBytes, (wanted + kSmallPageBytes - 1) / kSmallPageBytes * kSmallPageBytes);
    }
    while (blockBytes < bytes + kPoolHeaderBytes) blockBytes *= 2;
    void* mapping = mapPoolBlock(blockBytes);
    if (mapping == nullptr) return nullptr;
    auto* block = new (mapping) PoolBlock{pool.blocks, blockBytes, 0};
    pool.blocks = block;
    pool.cursor = static_cast<char*>(mapping) + kPoolHeaderBytes;
    pool.left = blockBytes - kPoolHeaderBytes;
    poisonPoolBytes(pool.cursor, pool.left);
    pool.nextBlockBytes = std::min(std::max(blockBytes, pool.nextBlockBytes) * 2, kPoolLargestBlockBytes);
  }
  void* array = pool.cursor;
  pool.cursor += bytes;
  pool.left -= bytes;
  unpoisonPoolBytes(array, used);
  return array;
}

// Inside a parallel region every thread cuts its arrays from a piece of the pool of its own,
// taken under the pool's lock a piece at a time: the writers of a version do not queue for the
// lock at every record. A piece's rest, never written, stays zero (and poisoned).
struct PoolLease {
  const RecordPool* pool = nullptr;
  uint64_t generation = 0;
  char* cursor = nullptr;
  std::size_t left = 0;
};
constexpr std::size_t kLeaseBytes = std::size_t{64} << 10;
constexpr int kLeasesPerThread = 4;
thread_local PoolLease leases[kLeasesPerThread];
thread_local int nextLease = 0;

// As cutFromPool, on a thread inside a parallel region.
void* cutInRegion(RecordPool& pool, std::size_t bytes, std::size_t used, std::size_t expectedBytes) {
  PoolLease* lease = nullptr;
  for (PoolLease& l : leases) {
    if (l.pool == &pool) lease = &l;
  }
  if (lease == nullptr || lease->generation != pool.generation || lease->left < bytes) {
    const std::size_t pieceBytes = std::max(kLeaseBytes, bytes);
    void* piece = nullptr;
    uint64_t generation = 0;
    {
      SpinGuard guard(pool.lock);
      piece = cutFromPool(pool, pieceBytes, 0, expectedBytes);
      generation = pool.generation;
    }
    if (piece == nullptr) return nullptr;
    if (lease == nullptr) {
      lease = &leases[nextLease];
      nextLease = (nextLease + 1) % kLeasesPerThread;
    }
    *lease = PoolLease{&pool, generation, static_cast<char*>(piece), pieceBytes};
  }
  void* array = lease->cursor;
  lease->cursor += bytes;
  lease->left -= bytes;
  unpoisonPoolBytes(array, used);
  return array;
}

template <typename T>
T* allocRecord(int32_t n);
template <>
double* allocRecord<double>(int32_t n) { return allocDoubles(n); }
template <>
int32_t* allocRecord<int32_t>(int32_t n) { return allocInts(n); }

// A zero-filled array of n values for index i of version v (whose tables reach i): from the
// version's pool when the index may take one, else an allocation of its own. *pooled tells which.
// Inside a parallel region only the writers of a fixed version use the pool (a piece of it each):
// there the index's entries belong to its writer and the tables do not move.
template <typename T>
T* newRecordArray(Database& db, VersionStore& vs, int32_t v, int32_t i, int32_t n, bool* pooled) {
  *pooled = false;
  const std::size_t used = static_cast<std::size_t>(std::max(n, 1)) * sizeof(T);
  const std::size_t bytes = (used + kPoolAlignment - 1) / kPoolAlignment * kPoolAlignment;
  RecordPool& pool = db.pool[v];
  if ((vs.fixed || !regionRunning()) && bytes <= kPoolLargestArrayBytes && !pool.frozen &&
      (vs.flags[i] & kPoolSlotUsed) == 0) {
    const std::size_t expected = static_cast<std::size_t>(vs.capacity - i) * bytes;
    void* array = regionRunning() ? cutInRegion(pool, bytes, used, expected) : cutFromPool(pool, bytes, used, expected);
    if (array != nullptr) {
      vs.flags[i] |= kPoolSlotUsed;
      *pooled = true;
      return static_cast<T*>(array);
    }
  }
  return allocRecord<T>(n);
}

void releaseArray(void* array, bool pooled) {
  if (!pooled) std::free(array);
}

// Puts the array into entry i of the record table of its type, with its pool flag.
template <typename T>
void setRecordArray(VersionStore& vs, int32_t i, T* array, bool pooled);
template <>
void setRecordArray<int32_t>(VersionStore& vs, int32_t i, int32_t* array, bool pooled) {
  vs.intRecords[i] = array;
  vs.flags[i] = static_cast<uint8_t>((vs.flags[i] & ~kPooledArray) | (pooled ? kPooledArray : 0));
}
template <>
void setRecordArray<double>(VersionStore& vs, int32_t i, double* array, bool pooled) {
  vs.realRecords[i] = array;
  vs.flags[i] = static_cast<uint8_t>((vs.flags[i] & ~kPooledArray) | (pooled ? kPooledArray : 0));
}

void freeRecordAt(Database& db, VersionStore& vs, int32_t v, int32_t i) {
  const bool pooled = (vs.flags[i] & kPooledArray) != 0;
  if (vs.intRecords && vs.intRecords[i]) {
    releaseArray(vs.intRecords[i], pooled);
    vs.intRecords[i] = nullptr;
  }
  if (vs.realRecords && vs.realRecords[i]) {
    releaseArray(vs.realRecords[i], pooled);
    vs.realRecords[i] = nullptr;
  }
  vs.flags[i] &= static_cast<uint8_t>(~kPooledArray);
  vs.lengths[i] = 0;
  if (v == 0 && db.nameTable && i < db.nameCapacity && db.nameTable[i]) {
    freeChars(db.nameTable[i]);
    db.nameTable[i] = nullptr;
  }
}

void freeNameTable(Database& db) {
  if (db.nameTable == nullptr) return;
  for (int32_t i = 0; i < db.nameCapacity; ++i) freeChars(db.nameTable[i]);
  std::free(db.nameTable);
  db.nameTable = nullptr;
  db.nameCapacity = 0;
}

void freeSpareRecords(SpareRecords& spare) {
  for (int32_t i = 0; i < spare.capacity; ++i) releaseArray(spare.arrays[i], (spare.flags[i] & kPooledArray) != 0);
  std::free(spare.arrays);
  std::free(spare.lengths);
  std::free(spare.flags);
  spare = SpareRecords{};
}

// Frees the version's records and tables (and with v == 0 its names). The pool blocks stay when
// keepPool is set (the arrays a recycled version keeps may lie in them).
void freeVersionTables(Database& db, int32_t v, bool keepPool) {
  VersionStore& vs = db.store[v];
  for (int32_t i = 0; i < vs.capacity; ++i) {
    if ((vs.flags[i] & kPooledArray) != 0) continue;
    if (vs.intRecords) freeInts(vs.intRecords[i]);
    if (vs.realRecords) freeDoubles(vs.realRecords[i]);
  }
  freeIntPointers(vs.intRecords);
  freeDoublePointers(vs.realRecords);
  freeInts(vs.lengths);
  std::free(vs.flags);
  vs = VersionStore{};
  if (!keepPool) freePool(db.pool[v]);
  if (v == 0) freeNameTable(db);
}

void freeVersion(Database& db, int32_t v) {
  freeSpareRecords(db.spare[v]);
  freeVersionTables(db, v, false);
}

// Grows the name table of version 0 to the version's capacity, keeping the names.
void growNameTable(Database& db) {
  const int32_t capacity = db.store[0].capacity;
  if (db.nameCapacity >= capacity) return;
  auto** table = static_cast<char**>(std::calloc(static_cast<std::size_t>(capacity), sizeof(char*)));
  if (table == nullptr) {
    reportOutOfMemory("the record store's name table");
    fatalExit(100);
  }
  for (int32_t i = 0; i < db.nameCapacity; ++i) table[i] = db.nameTable[i];
  std::free(db.nameTable);
  db.nameTable = table;
  db.nameCapacity = capacity;
}

// The table grown from oldCapacity to capacity entries, the new ones zero: in place where the
// allocator can (a large table is remapped, not copied into new pages), else in a new table.
template <typename T>
T* growTable(T* old, int32_t oldCapacity, int32_t capacity, T* (*allocate)(int32_t)) {
  if (old != nullptr) {
    if (void* grown = std::realloc(old, static_cast<std::size_t>(capacity) * sizeof(T))) {
      T* table = static_cast<T*>(grown);
      std::fill(table + oldCapacity, table + capacity, T{});
      return table;
    }
  }
  T* table = allocate(capacity);
  if (table == nullptr) {
    reportOutOfMemory("the record store's tables");
    fatalExit(100);
  }
  if (old) {
    std::copy(old, old + oldCapacity, table);
    std::free(old);
  }
  return table;
}

uint8_t* allocFlags(int32_t n) { return reinterpret_cast<uint8_t*>(allocChars(n)); }

// Makes the record table of the given kind when the version has none yet.
void ensureRecordTable(VersionStore& vs, bool real) {
  if (vs.capacity <= 0) return;
  if (real && vs.realRecords == nullptr) {
    vs.realRecords = allocDoublePointers(vs.capacity);
    if (vs.realRecords == nullptr) fatalExit(100);
  } else if (!real && vs.intRecords == nullptr) {
    vs.intRecords = allocIntPointers(vs.capacity);
    if (vs.intRecords == nullptr) fatalExit(100);
  }
}

// Sets the top index of (d, v) to newTop, enlarging the tables when they are too small. The
// caller holds the record-store lock.
void growTables(int32_t d, int32_t v, int32_t newTop) {
  Database& db = databases[d];
  VersionStore& vs = db.store[v];
  if (vs.fixed && newTop > vs.top) {
    logIntValue("Error! Record index beyond the tables fixed for a parallel pass, database ", d);
    logIntValue("The error is at index ", newTop);
    fatalExit(99);
  }
  if (db.mode == 2) {
    // Presence only: no tables, the top index alone marks the record.
    vs.top = std::max(vs.top, newTop);
    return;
  }
  // Entries between the old top and the new one hold no record (they may, after the top index
  // was lowered by hand).
  for (int32_t i = vs.top + 1; i <= newTop && i < vs.capacity; ++i) freeRecordAt(db, vs, v, i);
  if (newTop >= vs.capacity) {
    const int32_t capacity = newTop + 1;
    const bool real = isRealType(db.valueType);
    if (real || vs.realRecords) vs.realRecords = growTable(vs.realRecords, vs.capacity, capacity, allocDoublePointers);
    if (!real || vs.intRecords) vs.intRecords = growTable(vs.intRecords, vs.capacity, capacity, allocIntPointers);
    vs.lengths = growTable(vs.lengths, vs.capacity, capacity, allocInts);
    vs.flags = growTable(vs.flags, vs.capacity, capacity, allocFlags);
    vs.capacity = capacity;
  }
  vs.top = newTop;
  if (db.names && v == 0) growNameTable(db);
}

// The new top index for a write at index i above the current top.
int32_t grownTop(const Database& db, int32_t i, int32_t growth) {
  int64_t top = i;
  if (growth == kGrowMaximum && db.mode == 0) {
    bool fromMesh = false;
    if (runState().meshRead == 1 && (db.group == kDbElement || db.group == kDbSolverElement || db.group == kDbNode)) {
      const int32_t meshTop = databases[db.group].store[0].top;
      if (meshTop > i) {
        top = meshTop;
        fromMesh = true;
      }
    }
    if (!fromMesh) top = static_cast<int64_t>(i) + std::max<int64_t>(100, i / 10);
  }
  // The tables hold top + 1 entries, which must stay a 32-bit count.
  return static_cast<int32_t>(std::min<int64_t>(top, INT32_MAX - 1));
}

template <typename T>
T** recordTable(VersionStore& vs);
template <>
int32_t** recordTable<int32_t>(VersionStore& vs) { return vs.intRecords; }
template <>
double** recordTable<double>(VersionStore& vs) { return vs.realRecords; }

template <typename T>
T* typedRecord(int32_t d, int32_t i, int32_t v, int32_t* length) {
  if (length) *length = 0;
  VersionStore* vs = versionStore(d, v);
  if (vs == nullptr || i < 0 || i > vs->top || i >= vs->capacity) return nullptr;
  T** table = recordTable<T>(*vs);
  if (table == nullptr || table[i] == nullptr) return nullptr;
  if (length) *length = lengthIn(*vs, i);
  return table[i];
}

// Copies count values of the caller into the record at (d, i, v) after the reservation; never
// past the record's length.
template <typename T>
void copyIntoRecord(int32_t d, int32_t i, int32_t v, const T* values, int32_t count) {
  RecordStoreGuard guard;
  VersionStore& vs = databases[d].store[v];
  T** table = recordTable<T>(vs);
  if (table == nullptr || table[i] == nullptr) return;
  const int32_t n = std::min(count, lengthIn(vs, i));
  if (n > 0) std::memcpy(table[i], values, static_cast<std::size_t>(n) * sizeof(T));
}

// Moves the array index held before its version was recycled into *array when it holds at least
// length values (its contents are left as they are), with its pool flag. The caller holds the
// record-store lock or is the only writer of the index.
template <typename T>
bool takeSpareRecord(SpareRecords& spare, int32_t index, int32_t length, T** array, bool* pooled) {
  if (index >= spare.capacity || spare.arrays[index] == nullptr || spare.lengths[index] < length) return false;
  *array = static_cast<T*>(spare.arrays[index]);
  *pooled = (spare.flags[index] & kPooledArray) != 0;
  spare.arrays[index] = nullptr;
  return true;
}

// Gives entry i of the version (whose tables reach i) a new zero-filled array of length values,
// releasing the one it held; with useSpare, the array the index kept from before a recycle (zeroed
// again) when it is long enough. The caller is the store's only thread, holds the lock, or is the
// writer of the index in a fixed version.
template <typename T>
void replaceRecordArray(Database& db, VersionStore& vs, int32_t v, int32_t i, int32_t length, bool useSpare) {
  T* fresh = nullptr;
  bool pooled = false;
  if (useSpare && takeSpareRecord<T>(db.spare[v], i, length, &fresh, &pooled)) {
    std::memset(fresh, 0, static_cast<std::size_t>(length) * sizeof(T));
  } else {
    fresh = newRecordArray<T>(db, vs, v, i, length, &pooled);
  }
  ensureRecordTable(vs, std::is_same_v<T, double>);
  T* old = recordTable<T>(vs)[i];
  const bool oldPooled = (vs.flags[i] & kPooledArray) != 0;
  setRecordArray<T>(vs, i, fresh, pooled);
  if (old) releaseArray(old, oldPooled);
}

// The record width of a variable-length database rises with the longest record written; writers
// of a fixed version raise it without the lock, so every writer reads and raises it atomically.
int32_t loadWidth(Database& db) { return std::atomic_ref<int32_t>(db.width).load(std::memory_order_relaxed); }

void raiseWidth(Database& db, int32_t length) {
  std::atomic_ref<int32_t> width(db.width);
  int32_t current = width.load(std::memory_order_relaxed);
  while (length > current && !width.compare_exchange_weak(current, length, std::memory_order_relaxed)) {
  }
}

// The length a record of `count` values takes: the database's width when its records have a fixed
// length, else its own count (which raises the width).
int32_t recordLengthFor(Database& db, int32_t count) {
  if (db.variableLength == 0) return std::max(loadWidth(db), 0);
  raiseWidth(db, count);
  return count;
}

// The write of a fixed version: only the writer of an index touches its entries (its length,
// its record, its kept array), so no lock is taken.
template <typename T>
void writeFixedRecord(int32_t d, int32_t index, int32_t version, const T* values, int32_t count) {
  Database& db = databases[d];
  VersionStore& vs = db.store[version];
  if (index > vs.top) {
    logIntValue("Error! Record index beyond the tables fixed for a parallel pass, database ", d);
    logIntValue("The error is at index ", index);
    fatalExit(99);
  }
  const int32_t recordLength = recordLengthFor(db, count);
  T** table = recordTable<T>(vs);
  if (table == nullptr) refuseWrite(d, index);
  if (vs.lengths[index] < recordLength) replaceRecordArray<T>(db, vs, version, index, recordLength, true);
  vs.lengths[index] = recordLength;
  const int32_t n = std::min(count, recordLength);
  if (table[index] != nullptr && n > 0 && values != nullptr) {
    std::memcpy(table[index], values, static_cast<std::size_t>(n) * sizeof(T));
  }
}

// writeRecord outside parallel regions: the store has one thread.
template <typename T>
void writeRecordAlone(int32_t d, int32_t index, int32_t version, const T* values, int32_t count) {
  Database& db = databases[d];
  VersionStore& vs = db.store[version];
  if (index > vs.top) growTables(d, version, grownTop(db, index, kGrowMaximum));
  const int32_t recordLength = recordLengthFor(db, count);
  if (vs.lengths[index] < recordLength) replaceRecordArray<T>(db, vs, version, index, recordLength, true);
  vs.lengths[index] = recordLength;
  T** table = recordTable<T>(vs);
  T* record = table ? table[index] : nullptr;
  const int32_t n = std::min(count, recordLength);
  if (record != nullptr && n > 0 && values != nullptr) std::memcpy(record, values, static_cast<std::size_t>(n) * sizeof(T));
}

// mdbReserve with kGrowMaximum and kAccessWrite, then the copy of count values (never past the
// record's length), for a database of type T. Inside a parallel region the lock covers the tables
// only: a record that must grow is allocated before it is taken (and the old one freed after), and
// the values are copied after it is let go, as record pointers do not move while the tables grow
// and only the writer of an index changes its record.
template <typename T>
void writeRecord(int32_t d, int32_t index, int32_t version, const T* values, int32_t count) {
  Database& db = databases[d];
  VersionStore& vs = db.store[version];
  if (vs.fixed) {
    writeFixedRecord<T>(d, index, version, values, count);
    return;
  }
  if (!regionRunning()) {
    writeRecordAlone<T>(d, index, version, values, count);
    return;
  }
  T* fresh = nullptr;
  int32_t freshLength = 0;
  bool freshPooled = false;
  bool zeroFresh = false;  // the record is a kept array, not a zero-filled allocation
  T* record = nullptr;
  int32_t n = 0;
  int32_t length = 0;
  for (;;) {
    T* old = nullptr;
    bool oldPooled = false;
    int32_t needed = 0;
    {
      RecordStoreGuard guard;
      if (index > vs.top) growTables(d, version, grownTop(db, index, kGrowMaximum));
      const int32_t recordLength = recordLengthFor(db, count);
      if (vs.lengths[index] < recordLength) {
        if (fresh == nullptr && takeSpareRecord<T>(db.spare[version], index, recordLength, &fresh, &freshPooled)) {
          // The array the index held before its version was recycled: installed at once and
          // zero-filled below, after the lock is let go.
          freshLength = recordLength;
          zeroFresh = true;
        }
        if (freshLength < recordLength) {
          needed = recordLength;
        } else {
          ensureRecordTable(vs, std::is_same_v<T, double>);
          old = recordTable<T>(vs)[index];
          oldPooled = (vs.flags[index] & kPooledArray) != 0;
          setRecordArray<T>(vs, index, fresh, freshPooled);
          fresh = nullptr;
          freshLength = 0;
        }
      }
      if (needed == 0) {
        vs.lengths[index] = recordLength;
        T** table = recordTable<T>(vs);
        record = table ? table[index] : nullptr;
        n = std::min(count, recordLength);
        length = recordLength;
      }
    }
    if (old) releaseArray(old, oldPooled);
    if (needed == 0) break;
    if (fresh) releaseArray(fresh, false);
    fresh = allocRecord<T>(needed);
    freshLength = needed;
    freshPooled = false;
  }
  if (fresh) releaseArray(fresh, false);
  if (record != nullptr && zeroFresh) std::memset(record, 0, static_cast<std::size_t>(length) * sizeof(T));
  if (record != nullptr && n > 0 && values != nullptr) std::memcpy(record, values, static_cast<std::size_t>(n) * sizeof(T));
}

template <typename T>
int32_t writeVersion0(int32_t database, int32_t index, const T* values, int32_t count) {
  const int32_t d = absInt(database);
  if (!validDatabase(d) || index < 0 || index == INT32_MAX) refuseWrite(database, index);
  Database& db = databases[d];
  if (db.mode == 2) {
    RecordStoreGuard guard;
    db.store[0].top = std::max(db.store[0].top, 0);
    return 1;
  }
  if (isRealType(db.valueType) != std::is_same_v<T, double>) refuseWrite(database, index);
  if (count < 0) count = 0;
  mdbReserve(d, index, 0, kGrowMaximum, count, kAccessWrite);
  if (count > 0 && values != nullptr) copyIntoRecord<T>(d, index, 0, values, count);
  return 1;
}

// Gives index i of the target version v of database targetDb (whose tables reach the index and
// hold no record there) an array for the copy of the source's record, and copies the values when
// copyValues is set (else copyRecordValues does, later and on any thread).
void copyRecordAcross(const VersionStore& source, Database& targetDb, int32_t v, int32_t i, bool keepEmptyLength,
                      bool copyValues = true) {
  VersionStore& target = targetDb.store[v];
  const int32_t length = source.lengths ? source.lengths[i] : 0;
  const bool real = source.realRecords && source.realRecords[i];
  const bool integer = source.intRecords && source.intRecords[i];
  if ((!real && !integer) || length < 1) {
    target.lengths[i] = keepEmptyLength ? std::max(length, 0) : 0;
    return;
  }
  RecordStoreGuard guard;
  ensureRecordTable(target, real);
  bool pooled = false;
  const std::size_t count = static_cast<std::size_t>(length);
  if (real) {
    double* copy = newRecordArray<double>(targetDb, target, v, i, length, &pooled);
    if (copyValues) std::memcpy(copy, source.realRecords[i], count * sizeof(double));
    setRecordArray<double>(target, i, copy, pooled);
  } else {
    int32_t* copy = newRecordArray<int32_t>(targetDb, target, v, i, length, &pooled);
    if (copyValues) std::memcpy(copy, source.intRecords[i], count * sizeof(int32_t));
    setRecordArray<int32_t>(target, i, copy, pooled);
  }
  target.lengths[i] = length;
}

// The values of the records first .. end - 1 into the arrays copyRecordAcross gave the target
// without them. Touches only those entries, so disjoint ranges may run at once.
void copyRecordValues(const VersionStore& source, const VersionStore& target, int32_t first, int32_t end) {
  for (int32_t i = first; i < end; ++i) {
    const std::size_t count = static_cast<std::size_t>(std::max(target.lengths[i], 0));
    if (count == 0) continue;
    if (source.realRecords && source.realRecords[i]) {
      std::memcpy(target.realRecords[i], source.realRecords[i], count * sizeof(double));
    } else if (source.intRecords && source.intRecords[i]) {
      std::memcpy(target.intRecords[i], source.intRecords[i], count * sizeof(int32_t));
    }
  }
}

// A version copy of at least this many indices puts its values into the new arrays on the run's
// worker pool, this many indices an item; the arrays are still cut on the calling thread, in index
// order, so they lie where the copy alone puts them.
constexpr int32_t kSharedCopyIndices = 16384;
constexpr int32_t kSharedCopyChunk = 4096;

void copyVersionAcross(Database& db, int32_t from, int32_t to, int32_t last) {
  const VersionStore& source = db.store[from];
  if (last + 1 < kSharedCopyIndices || !storePoolAvailable()) {
    for (int32_t i = 0; i <= last; ++i) copyRecordAcross(source, db, to, i, false);
    return;
  }
  for (int32_t i = 0; i <= last; ++i) copyRecordAcross(source, db, to, i, false, false);
  const VersionStore& target = db.store[to];
  const int32_t chunks = last / kSharedCopyChunk + 1;
  forEachStoreItem(chunks, [&](int32_t c) {
    const int64_t first = static_cast<int64_t>(c) * kSharedCopyChunk;
    const int64_t end = std::min<int64_t>(static_cast<int64_t>(last) + 1, first + kSharedCopyChunk);
    copyRecordValues(source, target, static_cast<int32_t>(first), static_cast<int32_t>(end));
  });
}

// Versions 1 and 2 carry no names, so a copy into version 0 keeps the names version 0 had, for
// the records it still holds after the copy (a step's commit must not lose the model's names).
void copyVersionRecords(int32_t d, int32_t from, int32_t to) {
  if (from == to) return;
  int32_t last = -1;
  mdbLastIndex(d, &last, from);
  if (last < 0) return;
  Database& db = databases[d];
  char** names = nullptr;
  int32_t nameCount = 0;
  if (to == 0 && db.names) {
    std::swap(names, db.nameTable);
    std::swap(nameCount, db.nameCapacity);
  }
  // The target's blocks serve the copy (without a recycle's kept arrays in them, nothing lies in
  // them after the clear): no new mappings and page faults for what the copy replaces.
  RecordPool& pool = db.pool[to];
  const bool reuse = !pool.frozen && db.spare[to].capacity == 0 && (db.store[to].top >= 0 || db.store[to].capacity > 0);
  PoolBlock* blocks = reuse ? detachBlocks(pool) : nullptr;
  mdbClearDatabase(d, to);
  pool.reusable = blocks;
  mdbReserve(d, last, to, kGrowMinimum, 0, 0);
  if (db.mode != 2) copyVersionAcross(db, from, to, last);
  releaseReusableBlocks(pool);
  if (names == nullptr) return;
  growNameTable(db);
  for (int32_t i = 0; i < nameCount; ++i) {
    if (names[i] != nullptr && i < db.nameCapacity && presentIn(db, db.store[0], i)) {
      freeChars(db.nameTable[i]);
      db.nameTable[i] = names[i];
    } else {
      freeChars(names[i]);
    }
  }
  std::free(names);
}

// Writes one record (of the source's own type) through the access routine.
void writeRecordAs(int32_t d, int32_t index, int32_t version, const Database& db, const void* values, int32_t length) {
  int32_t count = length;
  if (isRealType(db.valueType)) {
    mdbAccessRecord(d, index, nullptr, const_cast<double*>(static_cast<const double*>(values)), &count, version,
                    kAccessWrite);
  } else {
    mdbAccessRecord(d, index, const_cast<int32_t*>(static_cast<const int32_t*>(values)), nullptr, &count, version,
                    kAccessWrite);
  }
}

const void* anyRecord(int32_t d, int32_t i, int32_t v, int32_t* length) {
  if (isRealType(databases[d].valueType)) return typedRecord<double>(d, i, v, length);
  return typedRecord<int32_t>(d, i, v, length);
}

bool readModelMemoryLimit(double* megabytes) {
  int32_t length = 0;
  const double* record = mdbRealRecordWithLength(kDbOptMaxMemory, 0, &length, 0);
  if (record == nullptr || length < 1) return false;
  *megabytes = record[0];
  return true;
}

void setDefaults(Database& db) {
  db.valueType = kDefaultValueType;
  db.width = 0;
  db.variableLength = 1;
  db.group = -1;
  db.mode = 0;
  db.versions = 0;
  db.endLevel = kDefaultEndLevel;
  db.dependencyFlag = 0;
  db.names = 0;
  db.fileClass = 0;
}

}  // namespace

// --- Record access -------------------------------------------------------------------------

int32_t mdbAccessRecord(int32_t database, int32_t index, int32_t* intBuffer, double* realBuffer, int32_t* count,
                        int32_t version, int32_t mode) {
  if (mode == kAccessRead || mode == kAccessReadIfPresent) {
    VersionStore* vs = versionStore(database, version);
    if (vs == nullptr || !presentIn(databases[database], *vs, index)) {
      if (mode == kAccessRead) mdbReportMissingDatabase(database, index, 1);
      if (count) *count = 0;
      return 0;
    }
    const Database& db = databases[database];
    const int32_t length = db.mode == 2 ? 0 : lengthIn(*vs, index);
    if (count) *count = length;
    if (length > 0) {
      // The tables of a fixed version neither grow nor move, and only the writer of an index
      // changes its record: the copy needs no lock there.
      std::optional<RecordStoreGuard> guard;
      if (!vs->fixed) guard.emplace();
      if (vs->realRecords && vs->realRecords[index]) {
        std::memcpy(realBuffer, vs->realRecords[index], static_cast<std::size_t>(length) * sizeof(double));
      } else if (vs->intRecords && vs->intRecords[index]) {
        std::memcpy(intBuffer, vs->intRecords[index], static_cast<std::size_t>(length) * sizeof(int32_t));
      }
    }
    return 1;
  }
  if (mode != kAccessWrite) return 0;
  if (!validDatabase(database) || !validVersion(version) || index < 0 || index == INT32_MAX) {
    refuseWrite(database, index);
  }
  Database& db = databases[database];
  if (db.mode == 2) {
    RecordStoreGuard guard;
    db.store[version].top = std::max(db.store[version].top, 0);
    return 1;
  }
  if (count == nullptr || *count <= 0) return 0;
  if (isRealType(db.valueType)) {
    writeRecord<double>(database, index, version, realBuffer, *count);
  } else {
    writeRecord<int32_t>(database, index, version, intBuffer, *count);
  }
  return 1;
}

int32_t mdbWriteRealRecord(int32_t database, int32_t index, const double* values, int32_t count) {
  return writeVersion0<double>(database, index, values, count);
}

int32_t mdbWriteIntRecord(int32_t database, int32_t index, const int32_t* values, int32_t count) {
  return writeVersion0<int32_t>(database, index, values, count);
}

int32_t mdbHasRecord(int32_t database, int32_t index, int32_t version) {
  const VersionStore* vs = versionStore(database, version);
  return vs && presentIn(databases[database], *vs, index) ? 1 : 0;
}

int32_t mdbRecordLength(int32_t database, int32_t index, int32_t version) {
  const VersionStore* vs = versionStore(database, version);
  return vs ? lengthIn(*vs, index) : 0;
}

int32_t* mdbIntRecord(int32_t database, int32_t index, int32_t version) {
  return typedRecord<int32_t>(database, index, version, nullptr);
}

double* mdbRealRecord(int32_t database, int32_t index, int32_t version) {
  return typedRecord<double>(database, index, version, nullptr);
}

int32_t* mdbIntRecordWithLength(int32_t database, int32_t index, int32_t* length, int32_t version) {
  return typedRecord<int32_t>(database, index, version, length);
}

double* mdbRealRecordWithLength(int32_t database, int32_t index, int32_t* length, int32_t version) {
  return typedRecord<double>(database, index, version, length);
}

void mdbRealViews(int32_t database, int32_t version, const int32_t* indices, int32_t count, std::span<double>* views) {
  const VersionStore* vs = versionStore(database, version);
  double* const* table = vs != nullptr ? vs->realRecords : nullptr;
  const int32_t* lengths = vs != nullptr ? vs->lengths : nullptr;
  // The indices 0 .. limit - 1 may hold a record (those past the top hold none).
  const auto limit = table != nullptr ? static_cast<uint32_t>(std::max(std::min(vs->top + 1, vs->capacity), 0)) : 0u;
  for (int32_t k = 0; k < count; ++k) {
    const auto i = static_cast<uint32_t>(indices[k]);
    double* record = i < limit ? table[i] : nullptr;
    if (record == nullptr) {
      views[k] = {};
      continue;
    }
    views[k] = std::span<double>(record, lengths != nullptr ? static_cast<std::size_t>(std::max(lengths[i], 0)) : 0);
  }
}

int32_t mdbLastIndex(int32_t database, int32_t* index, int32_t version) {
  int32_t last = -1;
  if (const VersionStore* vs = versionStore(database, version)) {
    for (int32_t i = vs->top; i >= 0; --i) {
      if (presentIn(databases[database], *vs, i)) {
        last = i;
        break;
      }
    }
  }
  if (index) *index = last;
  return last;
}

int32_t mdbFirstIndex(int32_t database, int32_t* index, int32_t version) {
  int32_t first = 0;
  if (const VersionStore* vs = versionStore(database, version)) {
    first = vs->top + 1;
    for (int32_t i = 0; i <= vs->top; ++i) {
      if (presentIn(databases[database], *vs, i)) {
        first = i;
        break;
      }
    }
  }
  if (index) *index = first;
  return first;
}

int32_t mdbTopIndex(int32_t database, int32_t* value, int32_t version, int32_t mode) {
  VersionStore* vs = versionStore(database, version);
  if (vs == nullptr || value == nullptr) return value ? *value : -1;
  if (mode == kAccessRead) {
    *value = vs->top;
  } else if (*value < 0) {
    vs->top = -1;
  } else if (*value < INT32_MAX) {
    RecordStoreGuard guard;
    growTables(database, version, *value);
  }
  return *value;
}

// --- Growth and deletion ---------------------------------------------------------------------

void mdbReserve(int32_t database, int32_t index, int32_t version, int32_t growth, int32_t length, int32_t allocation) {
  if (!validDatabase(database) || !validVersion(version) || index < 0 || index == INT32_MAX) {
    refuseWrite(database, index);
  }
  Database& db = databases[database];
  VersionStore& vs = db.store[version];
  if (index > vs.top) {
    RecordStoreGuard guard;
    if (index > vs.top) growTables(database, version, grownTop(db, index, growth));
  }
  if (growth == kGrowMinimum || db.mode == 2) return;

  RecordStoreGuard guard;
  int32_t recordLength = 0;
  if (db.variableLength == 0) {
    recordLength = std::max(db.width, 0);
  } else {
    if (length <= 0) {
      vs.lengths[index] = 0;
      return;
    }
    recordLength = length;
    raiseWidth(db, length);
  }
  if (allocation != kAccessWrite) return;
  if (vs.lengths[index] < recordLength) {
    if (isRealType(db.valueType)) {
      replaceRecordArray<double>(db, vs, version, index, recordLength, false);
    } else {
      replaceRecordArray<int32_t>(db, vs, version, index, recordLength, false);
    }
  }
  vs.lengths[index] = recordLength;
}

void mdbDeleteRecord(int32_t database, int32_t index, int32_t version) {
  VersionStore* vs = versionStore(database, version);
  if (vs == nullptr || databases[database].mode == 2 || !presentIn(databases[database], *vs, index)) return;
  freeRecordAt(databases[database], *vs, version, index);
}

void mdbClearDatabase(int32_t database, int32_t version) {
  VersionStore* vs = versionStore(database, version);
  if (vs == nullptr || (vs->top < 0 && vs->capacity == 0)) return;
  freeVersion(databases[database], version);
}

void mdbRecycleDatabase(int32_t database, int32_t version) {
  VersionStore* vs = versionStore(database, version);
  if (vs == nullptr || (vs->top < 0 && vs->capacity == 0)) return;
  Database& db = databases[database];
  SpareRecords& spare = db.spare[version];
  if (spare.capacity < vs->capacity) {
    auto** arrays = static_cast<void**>(std::calloc(static_cast<std::size_t>(vs->capacity), sizeof(void*)));
    auto* lengths = static_cast<int32_t*>(std::calloc(static_cast<std::size_t>(vs->capacity), sizeof(int32_t)));
    auto* flags = static_cast<uint8_t*>(std::calloc(static_cast<std::size_t>(vs->capacity), sizeof(uint8_t)));
    if (arrays == nullptr || lengths == nullptr || flags == nullptr) {
      std::free(arrays);
      std::free(lengths);
      std::free(flags);
      reportOutOfMemory("the record store's kept records");
      fatalExit(100);
    }
    for (int32_t i = 0; i < spare.capacity; ++i) {
      arrays[i] = spare.arrays[i];
      lengths[i] = spare.lengths[i];
      flags[i] = spare.flags[i];
    }
    std::free(spare.arrays);
    std::free(spare.lengths);
    std::free(spare.flags);
    spare.arrays = arrays;
    spare.lengths = lengths;
    spare.flags = flags;
    spare.capacity = vs->capacity;
  }
  for (int32_t i = 0; i < vs->capacity; ++i) {
    void* record = nullptr;
    if (vs->intRecords && vs->intRecords[i]) {
      record = vs->intRecords[i];
      vs->intRecords[i] = nullptr;
    } else if (vs->realRecords && vs->realRecords[i]) {
      record = vs->realRecords[i];
      vs->realRecords[i] = nullptr;
    }
    if (record == nullptr) continue;
    releaseArray(spare.arrays[i], (spare.flags[i] & kPooledArray) != 0);
    spare.arrays[i] = record;
    spare.lengths[i] = vs->lengths[i];
    spare.flags[i] = vs->flags[i] & kPooledArray;
    vs->flags[i] &= static_cast<uint8_t>(~kPooledArray);
  }
  // The version is now empty: freeing its tables leaves the spare arrays (and the pool blocks some
  // of them lie in) to the caller's next writes. Those take the spare arrays, so the pool makes no
  // new arrays until the version is cleared.
  freeVersionTables(db, version, true);
  db.pool[version].frozen = true;
}

bool mdbFixTables(int32_t database, int32_t version, int32_t index) {
  VersionStore* vs = versionStore(database, version);
  if (vs == nullptr || databases[database].mode == 2 || index < 0 || vs->top < index) return false;
  const bool real = isRealType(databases[database].valueType);
  ensureRecordTable(*vs, real);
  // The pass's writers read an entry before they write it (its length, its record): fresh tables
  // are faulted in for writing here, on one thread, before the workers share them.
  const auto entries = static_cast<std::size_t>(index) + 1;
  prefaultForWriting(vs->lengths, entries * sizeof(int32_t));
  prefaultForWriting(vs->flags, entries * sizeof(uint8_t));
  if (real) {
    prefaultForWriting(vs->realRecords, entries * sizeof(double*));
  } else {
    prefaultForWriting(vs->intRecords, entries * sizeof(int32_t*));
  }
  vs->fixed = true;
  return true;
}

void mdbReleaseTables(int32_t database, int32_t version) {
  if (VersionStore* vs = versionStore(database, version)) vs->fixed = false;
}

void mdbResetDatabase(int32_t database, int32_t width) {
  if (!validDatabase(database)) return;
  for (int32_t v = 0; v < kVersionCount; ++v) {
    if (mdbHasVersions(database, v)) mdbClearDatabase(database, v);
  }
  databases[database].width = width;
}

void mdbClearAllDatabases(int32_t version) {
  for (int32_t d = 0; d < kDatabaseCount; ++d) {
    if (mdbHasVersions(d, version)) mdbClearDatabase(d, version);
  }
}

void mdbZeroRealDatabase(int32_t database, int32_t version) {
  VersionStore* vs = versionStore(database, version);
  if (vs == nullptr || databases[database].mode == 2) return;
  const int32_t group = databases[database].group;
  const VersionStore* groupStore = versionStore(group, version);
  if (groupStore == nullptr || groupStore->top < 0) return;
  const int32_t top = groupStore->top;
  mdbReserve(database, top, version, kGrowMinimum, 0, 0);
  const int32_t width = std::max(databases[database].width, 0);
  for (int32_t i = 0; i <= top; ++i) {
    if (!presentIn(databases[group], *groupStore, i)) continue;
    ensureRecordTable(*vs, true);
    if (vs->realRecords[i] == nullptr || vs->lengths[i] != width) {
      replaceRecordArray<double>(databases[database], *vs, version, i, width, false);
    } else {
      std::fill(vs->realRecords[i], vs->realRecords[i] + width, 0.0);
    }
    vs->lengths[i] = width;
  }
}

void mdbZeroIntDatabase(int32_t database, int32_t version) {
  VersionStore* vs = versionStore(database, version);
  if (vs == nullptr || databases[database].mode == 2) return;
  const int32_t group = databases[database].group;
  const VersionStore* groupStore = versionStore(group, version);
  if (groupStore == nullptr || groupStore->top < 0) return;
  const int32_t top = groupStore->top;
  mdbClearDatabase(database, version);
  mdbReserve(database, top, version, kGrowMinimum, 0, 0);
  const int32_t width = std::max(databases[database].width, 0);
  for (int32_t i = 0; i <= top; ++i) {
    if (!presentIn(databases[group], *groupStore, i)) continue;
    replaceRecordArray<int32_t>(databases[database], *vs, version, i, width, false);
    vs->lengths[i] = width;
  }
}

// --- Copies ------------------------------------------------------------------------------------

void mdbCopyDatabase(int32_t sourceDatabase, int32_t targetDatabase, int32_t version) {
  if (!validDatabase(sourceDatabase) || !validDatabase(targetDatabase) || !validVersion(version)) return;
  if (sourceDatabase == targetDatabase) return;
  int32_t last = -1;
  mdbLastIndex(sourceDatabase, &last, version);
  if (last < 0) return;
  Database& source = databases[sourceDatabase];
  Database& target = databases[targetDatabase];
  if (source.width != target.width) mdbReportMissingDatabase(targetDatabase, -1, 1);
  mdbClearDatabase(targetDatabase, version);
  mdbReserve(targetDatabase, last, version, kGrowMinimum, 0, 0);
  if (target.mode == 2) return;
  for (int32_t i = 0; i <= last; ++i) copyRecordAcross(source.store[version], target, version, i, true);
  if (version == 0 && source.names && target.names && source.nameTable) {
    growNameTable(target);
    for (int32_t i = 0; i <= last && i < source.nameCapacity; ++i) {
      if (source.nameTable[i]) mdbSetRecordName(targetDatabase, i, source.nameTable[i]);
    }
  }
}

void mdbCopyDatabaseVersion(int32_t database, int32_t fromVersion, int32_t toVersion) {
  if (!validDatabase(database) || !validVersion(fromVersion) || !validVersion(toVersion)) return;
  if (databases[database].versions == 0) return;
  copyVersionRecords(database, fromVersion, toVersion);
}

void mdbCopyAllDatabases(int32_t fromVersion, int32_t toVersion) {
  if (!validVersion(fromVersion) || !validVersion(toVersion) || fromVersion == toVersion) return;
  for (int32_t d = 0; d < kDatabaseCount; ++d) {
    if (databases[d].versions) copyVersionRecords(d, fromVersion, toVersion);
  }
  fdbCopyVersion(fromVersion, toVersion);
}

void copyElementRecords(int32_t fromIndex, int32_t toIndex, const int32_t* elementRecord, int32_t elementLength,
                        int32_t fromVersion, int32_t toVersion) {
  for (int32_t d = 0; d < kDatabaseCount; ++d) {
    const Database& db = databases[d];
    if (db.group != kDbElement || !mdbHasVersions(d, fromVersion) || !mdbHasVersions(d, toVersion)) continue;
    if (!mdbHasRecord(d, fromIndex, fromVersion)) continue;
    if (d == kDbElement) {
      writeRecordAs(d, toIndex, toVersion, db, elementRecord, elementLength);
      continue;
    }
    if (fromIndex == toIndex && fromVersion == toVersion) continue;
    int32_t length = 0;
    const void* record = anyRecord(d, fromIndex, fromVersion, &length);
    if (record) writeRecordAs(d, toIndex, toVersion, db, record, length);
  }
}

void copyNodeRecordsFromList(const int32_t* nodes, int32_t nodeCount, int32_t newIndex, const double* coordinates,
                             const double* nodalValues, int32_t fromVersion, int32_t toVersion) {
  if (nodes == nullptr || nodeCount <= 0) return;
  for (int32_t d = 0; d < kDatabaseCount; ++d) {
    const Database& db = databases[d];
    if (db.group != kDbNode || !mdbHasVersions(d, fromVersion) || !mdbHasVersions(d, toVersion)) continue;
    bool everyNode = true;
    for (int32_t k = 0; k < nodeCount && everyNode; ++k) everyNode = mdbHasRecord(d, nodes[k], fromVersion) != 0;
    if (!everyNode) continue;
    const int32_t length = mdbRecordLength(d, nodes[0], fromVersion);
    if (d == kDbNode) {
      writeRecordAs(d, newIndex, toVersion, db, coordinates, length);
    } else if (d == kDbNodeValues) {
      writeRecordAs(d, newIndex, toVersion, db, nodalValues, length);
    } else if (!(nodes[0] == newIndex && fromVersion == toVersion)) {
      int32_t ignored = 0;
      const void* record = anyRecord(d, nodes[0], fromVersion, &ignored);
      if (record) writeRecordAs(d, newIndex, toVersion, db, record, length);
    }
  }
}

void copyNodeRecords(int32_t node, int32_t newIndex, const double* coordinates, const double* nodalValues,
                     int32_t fromVersion, int32_t toVersion) {
  for (int32_t d = 0; d < kDatabaseCount; ++d) {
    const Database& db = databases[d];
    if (db.group != kDbNode || !mdbHasVersions(d, fromVersion) || !mdbHasVersions(d, toVersion)) continue;
    const int32_t length = mdbRecordLength(d, node, fromVersion);
    if (length <= 0) continue;
    if (d == kDbNode) {
      writeRecordAs(d, newIndex, toVersion, db, coordinates, length);
    } else if (d == kDbNodeValues) {
      writeRecordAs(d, newIndex, toVersion, db, nodalValues, length);
    } else if (!(node == newIndex && fromVersion == toVersion)) {
      int32_t ignored = 0;
      const void* record = anyRecord(d, node, fromVersion, &ignored);
      if (record) writeRecordAs(d, newIndex, toVersion, db, record, length);
    }
  }
}

// --- Record names ---------------------------------------------------------------------------------

const char* mdbRecordName(int32_t database, int32_t index) {
  if (!validDatabase(database)) return nullptr;
  const Database& db = databases[database];
  if (!db.names || !presentIn(db, db.store[0], index)) return nullptr;
  if (db.nameTable == nullptr || index >= db.nameCapacity) return nullptr;
  return db.nameTable[index];
}

int32_t mdbSetRecordName(int32_t database, int32_t index, const char* text) {
  if (!validDatabase(database) || index < 0 || !databases[database].names) return 0;
  mdbReserve(database, index, 0, kGrowMinimum, 0, 0);
  Database& db = databases[database];
  growNameTable(db);
  if (index >= db.nameCapacity) return 0;
  char* copy = nullptr;
  if (text != nullptr) {
    const std::size_t n = std::strlen(text);
    if (n >= static_cast<std::size_t>(INT32_MAX)) fatalExit(100);
    copy = allocChars(static_cast<int32_t>(n + 1));
    std::memcpy(copy, text, n + 1);
  }
  freeChars(db.nameTable[index]);
  db.nameTable[index] = copy;
  return 1;
}

void mdbDeleteRecordName(int32_t database, int32_t index) {
  if (!validDatabase(database)) return;
  Database& db = databases[database];
  if (!db.names || !presentIn(db, db.store[0], index) || db.nameTable == nullptr || index >= db.nameCapacity) return;
  freeChars(db.nameTable[index]);
  db.nameTable[index] = nullptr;
}

std::optional<std::wstring> mdbRecordNameWide(int32_t database, int32_t index) {
  const char* name = mdbRecordName(database, index);
  if (name == nullptr) return std::nullopt;
  std::wstring wide;
  toWideText(wide, name);
  if (wide.size() > 1023) wide.resize(1023);
  return wide;
}

int32_t mdbSetRecordNameWide(int32_t database, int32_t index, const std::wstring& text) {
  return mdbSetRecordName(database, index, toNarrowText(text).c_str());
}

// --- Descriptors --------------------------------------------------------------------------------

int32_t mdbDatabaseType(int32_t database) { return validDatabase(database) ? databases[database].valueType : 0; }

void mdbSetDatabaseType(int32_t database, int32_t type) {
  if (validDatabase(database)) databases[database].valueType = type;
}

int32_t mdbRecordWidth(int32_t database) { return validDatabase(database) ? databases[database].width : 0; }
int32_t mdbOpenLengthFlag(int32_t database) { return validDatabase(database) ? databases[database].variableLength : 0; }
int32_t mdbDatabaseGroup(int32_t database) { return validDatabase(database) ? databases[database].group : -1; }
int32_t mdbDatabaseMode(int32_t database) { return validDatabase(database) ? databases[database].mode : 0; }

int32_t mdbHasVersions(int32_t database, int32_t version) {
  if (!validDatabase(database) || !validVersion(version)) return 0;
  return (databases[database].versions || version == 0) ? 1 : 0;
}

int32_t mdbHasRecordNames(int32_t database) { return validDatabase(database) ? databases[database].names : 0; }
int32_t mdbFileClass(int32_t database) { return validDatabase(database) ? databases[database].fileClass : 0; }

int32_t mdbRecordEndLevel(KeywordCode code) {
  if (validDatabase(code)) return databases[code].endLevel;
  if (code > kKeywordBase) return 0;
  return -1;
}

int32_t mdbDatabaseFlag(int32_t database) {
  if (database < 0 || !validDatabase(database)) return -1;
  return databases[database].dependencyFlag;
}

void mdbDefineDatabase(const int32_t* database, const int32_t* type) {
  if (database == nullptr || type == nullptr || !validDatabase(*database)) return;
  Database& db = databases[*database];
  const int32_t names = db.names;
  setDefaults(db);
  db.names = names;
  db.valueType = *type;
}

void mdbDefineDatabaseChecked(const int32_t* database, const int32_t* type) {
  if (database != nullptr && *database >= kDatabaseCount) {
    logMessage("Error! Data entry number out of specified range!\n");
    fatalExit(0);
  }
  mdbDefineDatabase(database, type);
}

void mdbSetDerivedWidths(int32_t unknownsPerNode, int32_t valuesPerNode) {
  const int32_t u = unknownsPerNode;
  const int32_t v = valuesPerNode;
  const int32_t d = runState().dimension;
  for (int32_t db : {kDbLayoutResultCodes, kDbLayoutEquationIndex, kDbLayoutGroupCodes, kDbNodeValues, kDbNodeCorrection}) databases[db].width = v;
  for (int32_t db : {kDbNodeFixedFlags, kDbNodeResidual, kDbReactionSums}) databases[db].width = u;
  databases[kDbElementNodalValues231].width = 27 * u;
  databases[kDbElementNodalValues232].width = 27 * u;
  databases[kDbNodeDiagonal].width = (d + 1) * u;
  databases[kDbConstraintFlags].width = u + 1;
}

// --- Version-0 routines taking a possibly negated database number -----------------------------

double* mdbRealRecordOfCode(int32_t database, int32_t index, int32_t* length) {
  return mdbRealRecordWithLength(absInt(database), index, length, 0);
}

int32_t* mdbIntRecordOfCode(int32_t database, int32_t index, int32_t* length) {
  return mdbIntRecordWithLength(absInt(database), index, length, 0);
}

int32_t mdbLastIndexOfCode(int32_t database) { return mdbLastIndex(absInt(database), nullptr, 0); }
int32_t mdbRecordLengthOfCode(int32_t database, int32_t index) { return mdbRecordLength(absInt(database), index, 0); }
int32_t mdbDatabaseModeOfCode(int32_t database) { return mdbDatabaseMode(absInt(database)); }
int32_t mdbDatabaseTypeOfCode(int32_t database) { return mdbDatabaseType(absInt(database)); }
int32_t mdbHasRecordVersion0(int32_t database, int32_t index) { return mdbHasRecord(absInt(database), index, 0); }
void mdbClearVersion0(int32_t database) { mdbClearDatabase(database, 0); }
void mdbDeleteRecordVersion0(int32_t database, int32_t index) { mdbDeleteRecord(database, index, 0); }

// --- Store-wide ----------------------------------------------------------------------------------

void mdbReset() {
  for (Database& db : databases) {
    for (int32_t v = 0; v < kVersionCount; ++v) freeVersion(db, v);
    freeNameTable(db);
    setDefaults(db);
  }
  clearCodeNames();
  freeUnitTables();
  fillCodeNames();
  registerSchemaUnitSignatures();
}

void mdbInitSchema() {
  const int32_t dimension = runState().dimension;
  for (int32_t d = 0; d < kDatabaseCount; ++d) {
    const DatabaseSchemaRow& row = *databaseSchemaRow(d);
    Database& db = databases[d];
    db.valueType = row.valueType;
    if (row.widthRule != WidthRule::kElement || (dimension >= 1 && dimension <= 3)) {
      db.width = schemaWidth(row, dimension, 0, 0);
    }
    db.variableLength = row.variableLength;
    db.group = row.group;
    db.mode = row.mode;
    db.versions = row.versions;
    db.endLevel = row.endLevel;
    db.dependencyFlag = row.dependencyFlag;
    db.names = row.names;
    db.fileClass = row.fileClass;
    if (db.width < 1) db.width = 1;
    if (db.names) growNameTable(db);
  }
  databases[kDbNodeFaceIndex].versions = 1;
  fdbInitialise(FdbMeshTops{&databases[kDbElement].store[0].top, &databases[kDbSolverElement].store[0].top,
                            &databases[kDbNode].store[0].top});
  coreHooks().readModelMemoryLimit.store(readModelMemoryLimit);
  runState().recordStoreClearPending = 1;
}

void mdbClearPending() {
  // The paged store's scratch file is deleted beside the freeing of the stores' memory: freeing a
  // large file's blocks keeps the file system busy for a while.
  beginScratchFileRemoval();
  if (runState().recordStoreClearPending) {
    // Every version is cleared (also those a database without the versions flag was given by
    // hand), so nothing outlives the run.
    for (Database& db : databases) {
      for (int32_t v = 0; v < kVersionCount; ++v) freeVersion(db, v);
    }
    runState().recordStoreClearPending = 0;
  }
  fdbCloseAll();
  awaitScratchFileRemoval();
}

void clearRecordStores() { mdbClearPending(); }

namespace {
std::atomic<bool> memoryLeftToProcessEnd{false};
}  // namespace

void leaveRecordStoreMemoryToProcessEnd(bool leave) { memoryLeftToProcessEnd.store(leave); }

void resetRecordStore() {
  // Freed block by block, the stores' memory takes a call to the system for each block (and each
  // stops the process's other threads to flush their address translations): a process that ends
  // with the run lets it go at its end in one piece.
  if (memoryLeftToProcessEnd.load()) runState().recordStoreClearPending = 0;
  mdbClearPending();
}

int32_t mdbClearFlag() { return runState().recordStoreClearPending; }

void mdbReportMissingDatabase(int32_t database, int32_t index, int32_t fatal) {
  logIntValue("Error! Missing or undefined MDB database number ", database);
  logTextValue("The database name is ", database >= 0 ? mdbDatabaseName(database) : "");
  logIntValue("The error is at index ", index);
  if (fatal) fatalExit(0);
}

// --- Rarely used ----------------------------------------------------------------------------------

void mdbGrowGroup(int32_t group, int32_t index, int32_t version) {
  for (int32_t d = 0; d < kDatabaseCount; ++d) {
    if (databases[d].group == group && mdbHasVersions(d, version)) mdbReserve(d, index, version, kGrowMinimum, 0, 0);
  }
}

int64_t mdbPooledBytes(int32_t database, int32_t version) {
  if (!validDatabase(database) || !validVersion(version)) return 0;
  int64_t bytes = 0;
  for (const PoolBlock* block = databases[database].pool[version].blocks; block != nullptr; block = block->next) {
    bytes += static_cast<int64_t>(block->bytes);
  }
  return bytes;
}

}  // namespace vorbix

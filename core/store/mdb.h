#pragma once
// MDB, the record store: 307 numbered databases, each with versions 0, 1 and 2 (1 and 2 only
// where the database's versions flag is set). A version is a growable table of records by
// entity index; a record is an owned array of 32-bit integers (value type 3) or doubles
// (types 4 and 5) with its length, and version 0 records may carry a name.
//
// Threads: the store is process-wide. Growth, record allocation and the copies of
// mdbAccessRecord / mdbWrite*Record run under the record-store lock, which is taken only
// while a parallel region of two or more threads runs. Worker threads may write different
// indices of a database whose tables were grown beforehand (mdbReserve with kGrowMinimum);
// where those tables are fixed for the pass (mdbFixTables), the writes take no lock at all.
// Everything else (clears, copies between versions, names) runs outside parallel passes.
// Record pointers stay valid until that record is resized, deleted or cleared; growing
// the tables never moves a record. Records made outside parallel regions are cut from large
// blocks per version, released together when the version is cleared.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/store/database_schema.h"
#include "core/store/keyword_code.h"

namespace vorbix {

// Descriptor defaults given by the reset.
inline constexpr int32_t kDefaultValueType = 3;
inline constexpr int32_t kDefaultEndLevel = 2;

// --- Record access -------------------------------------------------------------------------

// mode kAccessWrite copies *count values from the buffer of the database's type into the
// record (making or resizing it); kAccessRead and kAccessReadIfPresent copy the record into
// the caller's buffer (which must hold the record's length) and set *count. Returns 1 when
// values were copied or a presence-only database was marked; 0 for a write of no values and
// for read-if-present of a missing record (count 0). A missing record in read mode is
// reported and ends the run (mdbReportMissingDatabase).
int32_t mdbAccessRecord(int32_t database, int32_t index, int32_t* intBuffer, double* realBuffer, int32_t* count,
                        int32_t version, int32_t mode);
// Version-0 writes with growth kGrowMaximum; the database may be negated. Return 1.
int32_t mdbWriteRealRecord(int32_t database, int32_t index, const double* values, int32_t count);
int32_t mdbWriteIntRecord(int32_t database, int32_t index, const int32_t* values, int32_t count);

int32_t mdbHasRecord(int32_t database, int32_t index, int32_t version);
int32_t mdbRecordLength(int32_t database, int32_t index, int32_t version);
int32_t* mdbIntRecord(int32_t database, int32_t index, int32_t version);
double* mdbRealRecord(int32_t database, int32_t index, int32_t version);
int32_t* mdbIntRecordWithLength(int32_t database, int32_t index, int32_t* length, int32_t version);
double* mdbRealRecordWithLength(int32_t database, int32_t index, int32_t* length, int32_t version);
// Typed views of a record (empty when it is missing), valid as long as the record pointer.
inline std::span<int32_t> mdbIntView(int32_t database, int32_t index, int32_t version) {
  int32_t length = 0;
  int32_t* record = mdbIntRecordWithLength(database, index, &length, version);
  return record ? std::span<int32_t>(record, static_cast<std::size_t>(length)) : std::span<int32_t>();
}
inline std::span<double> mdbRealView(int32_t database, int32_t index, int32_t version) {
  int32_t length = 0;
  double* record = mdbRealRecordWithLength(database, index, &length, version);
  return record ? std::span<double>(record, static_cast<std::size_t>(length)) : std::span<double>();
}
// mdbRealView of count indices of one version at once: views[k] for indices[k].
void mdbRealViews(int32_t database, int32_t version, const int32_t* indices, int32_t count, std::span<double>* views);
// Highest (lowest) index holding a record; -1 (top index + 1, or 0 without tables) when none.
int32_t mdbLastIndex(int32_t database, int32_t* index, int32_t version);
int32_t mdbFirstIndex(int32_t database, int32_t* index, int32_t version);
// kAccessRead stores the top index in *value; any other mode sets the top index to *value
// (growing the tables when the value lies beyond them). Returns *value.
int32_t mdbTopIndex(int32_t database, int32_t* value, int32_t version, int32_t mode);

// --- Growth and deletion ---------------------------------------------------------------------

// Grows the version's tables to the index (kGrowMaximum with headroom, anything else exactly)
// and, unless growth is kGrowMinimum, sets the record's length and, with allocation
// kAccessWrite, its array.
void mdbReserve(int32_t database, int32_t index, int32_t version, int32_t growth, int32_t length, int32_t allocation);
void mdbDeleteRecord(int32_t database, int32_t index, int32_t version);
void mdbClearDatabase(int32_t database, int32_t version);
// Clears the version as mdbClearDatabase does (no record is left) but keeps the record arrays: a
// later write of an index takes the array that index held when it is long enough (zero-filled
// again), instead of a fresh allocation. For records written again at every pass (the element
// matrix index records). The arrays kept go with the next clear of the version while it holds
// records, or with the store's reset.
void mdbRecycleDatabase(int32_t database, int32_t version);
void mdbResetDatabase(int32_t database, int32_t width);
// Fixes the tables of a version whose tables reach the index (grown beforehand with mdbReserve and
// kGrowMinimum) for a parallel pass: until mdbReleaseTables (or a clear of the version) they
// neither grow nor move, and a write of an index takes no lock, as only the writer of an index
// touches its entries. A write beyond the tables ends the run (internal error). False, and
// nothing fixed, when the tables do not reach the index. Called outside parallel regions.
bool mdbFixTables(int32_t database, int32_t version, int32_t index);
void mdbReleaseTables(int32_t database, int32_t version);

// Version 0 tables of the given databases fixed up to lastNode while it lives (those that
// could be fixed; none when lastNode < 0), released when it goes.
class MdbFixedTables {
 public:
  MdbFixedTables(std::initializer_list<int32_t> databases, int32_t lastNode) {
    for (const int32_t database : databases) {
      if (lastNode >= 0 && mdbFixTables(database, 0, lastNode)) fixed_.push_back(database);
    }
  }
  ~MdbFixedTables() {
    for (const int32_t database : fixed_) mdbReleaseTables(database, 0);
  }
  MdbFixedTables(const MdbFixedTables&) = delete;
  MdbFixedTables& operator=(const MdbFixedTables&) = delete;

 private:
  std::vector<int32_t> fixed_;
};
void mdbClearAllDatabases(int32_t version);
void mdbZeroRealDatabase(int32_t database, int32_t version);
void mdbZeroIntDatabase(int32_t database, int32_t version);

// --- Copies ------------------------------------------------------------------------------------

void mdbCopyDatabase(int32_t sourceDatabase, int32_t targetDatabase, int32_t version);
void mdbCopyDatabaseVersion(int32_t database, int32_t fromVersion, int32_t toVersion);
// Every database with the versions flag, then the paged store's versions.
void mdbCopyAllDatabases(int32_t fromVersion, int32_t toVersion);
void copyElementRecords(int32_t fromIndex, int32_t toIndex, const int32_t* elementRecord, int32_t elementLength,
                        int32_t fromVersion, int32_t toVersion);
void copyNodeRecordsFromList(const int32_t* nodes, int32_t nodeCount, int32_t newIndex, const double* coordinates,
                             const double* nodalValues, int32_t fromVersion, int32_t toVersion);
void copyNodeRecords(int32_t node, int32_t newIndex, const double* coordinates, const double* nodalValues,
                     int32_t fromVersion, int32_t toVersion);

// --- Record names (version 0) -----------------------------------------------------------------

const char* mdbRecordName(int32_t database, int32_t index);
int32_t mdbSetRecordName(int32_t database, int32_t index, const char* text);
void mdbDeleteRecordName(int32_t database, int32_t index);
std::optional<std::wstring> mdbRecordNameWide(int32_t database, int32_t index);
int32_t mdbSetRecordNameWide(int32_t database, int32_t index, const std::wstring& text);

// --- Descriptors --------------------------------------------------------------------------------

int32_t mdbDatabaseType(int32_t database);
void mdbSetDatabaseType(int32_t database, int32_t type);
int32_t mdbRecordWidth(int32_t database);
int32_t mdbOpenLengthFlag(int32_t database);
int32_t mdbDatabaseGroup(int32_t database);
int32_t mdbDatabaseMode(int32_t database);
int32_t mdbHasVersions(int32_t database, int32_t version);
int32_t mdbHasRecordNames(int32_t database);
int32_t mdbFileClass(int32_t database);
int32_t mdbRecordEndLevel(KeywordCode code);
int32_t mdbDatabaseFlag(int32_t database);
void mdbDefineDatabase(const int32_t* database, const int32_t* type);
void mdbDefineDatabaseChecked(const int32_t* database, const int32_t* type);
// Widths that follow the nodal value layout (U unknowns and V values per node) and the
// spatial dimension of the run state.
void mdbSetDerivedWidths(int32_t unknownsPerNode, int32_t valuesPerNode);

// --- Version-0 routines taking a possibly negated database number -----------------------------

double* mdbRealRecordOfCode(int32_t database, int32_t index, int32_t* length);
int32_t* mdbIntRecordOfCode(int32_t database, int32_t index, int32_t* length);
int32_t mdbLastIndexOfCode(int32_t database);
int32_t mdbRecordLengthOfCode(int32_t database, int32_t index);
int32_t mdbDatabaseModeOfCode(int32_t database);
int32_t mdbDatabaseTypeOfCode(int32_t database);
int32_t mdbHasRecordVersion0(int32_t database, int32_t index);
void mdbClearVersion0(int32_t database);
void mdbDeleteRecordVersion0(int32_t database, int32_t index);

// --- Store-wide ----------------------------------------------------------------------------------

// Frees every table, sets every descriptor to its default, then fills the names and the unit
// signatures. Run when the first analysis context of a run is made.
void mdbReset();
// Sets the descriptors of the schema for the run's spatial dimension, initialises the paged
// store, installs the model-memory-limit reader and sets the clear-pending flag.
void mdbInitSchema();
// When the clear-pending flag is set, clears the store and the flag; always closes the paged
// store (which releases the buffer memory and its scratch file).
void mdbClearPending();
void clearRecordStores();
// The clear-pending flag.
int32_t mdbClearFlag();
// The three-line missing-record report; with fatal non-zero, then the fatal exit (code 0).
void mdbReportMissingDatabase(int32_t database, int32_t index, int32_t fatal);

// --- Rarely used ----------------------------------------------------------------------------------

void mdbGrowGroup(int32_t group, int32_t index, int32_t version);

// Bytes of the blocks the version's records are cut from (test seam).
int64_t mdbPooledBytes(int32_t database, int32_t version);

// The end-of-run reset of the run entry: mdbClearPending (without the freeing of the stores'
// memory where it is left to the process's end).
void resetRecordStore();
// The process ends with its run (a run without the window): the end-of-run reset leaves the
// stores' memory to go with the process, and still closes the paged store and removes its file.
void leaveRecordStoreMemoryToProcessEnd(bool leave);

}  // namespace vorbix

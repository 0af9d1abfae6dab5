#pragma once
// fdb, the paged record store: eight databases (0 to 7) with the record interface of MDB whose
// records are packed one after another into the pages of the buffer memory system. Every
// operation takes the database number's absolute value.
//
// Record addresses returned by the read routines point into a page frame and stay valid only
// until the paged store brings another page in. fdbReserveRecord and fdbAccessRecord run under
// the record-store lock, so workers of a parallel pass may write and read records; the copies
// of fdbAccessRecord run after the lock is let go, on a frame pinned for them (buffer memory).
// A worker inside an FdbWorkerPages reaches the records of fixed versions (fdbFixTables) on pages
// it keeps pinned, mostly without the lock. The other operations run outside parallel passes.

#include <cstdint>
#include <vector>

#include "core/store/buffer_memory.h"
#include "core/store/database_schema.h"

namespace vorbix {

inline constexpr int32_t kFdbCount = 8;

// The paged databases by role.
inline constexpr int32_t kElementStateDatabase = 1;       // element state records, read back for results and restart
inline constexpr int32_t kStiffnessValueDatabase = 2;     // packed element stiffness matrices
inline constexpr int32_t kSecondMatrixValueDatabase = 3;  // packed element mass or geometric matrices
inline constexpr int32_t kImportedNodalTable = 4;         // nodal values read from an earlier result file
inline constexpr int32_t kModeShapeDatabase = 5;          // mode shapes of an eigenvalue analysis

int32_t fdbAccessRecord(int32_t database, int32_t index, int32_t* intBuffer, double* realBuffer, int32_t* count,
                        int32_t version, int32_t mode);
// A record longer than the database's maximum length is refused: "Variable data nlength record
// exceeding max record nlength specified, dat=" and the missing-record report, then the fatal exit.
void fdbReserveRecord(int32_t database, int32_t index, int32_t version, int32_t growth, int32_t length,
                      int32_t allocation);
int32_t fdbRecordExists(int32_t database, int32_t index, int32_t version);
int32_t fdbRecordLength(int32_t database, int32_t index, int32_t version);
const double* fdbReadRecord(int32_t database, int32_t index, int32_t version);
const double* fdbReadRecordWithLength(int32_t database, int32_t index, int32_t* length, int32_t version);
const double* fdbRealRecordVersion0(int32_t database, int32_t index, int32_t* length);
int32_t fdbLastIndex(int32_t database, int32_t* index, int32_t version);
int32_t fdbTopIndex(int32_t database, int32_t* value, int32_t version, int32_t mode);
void fdbDeleteRecord(int32_t database, int32_t index, int32_t version);
void fdbClearDatabase(int32_t database, int32_t version);
// Empties the version as fdbClearDatabase does, for records no one reads again before the version
// is cleared or created anew, while the run needs the memory of their pages: the frames give
// their memory back to the system instead of being cleared, and the pages on the scratch file are
// dropped unread. Until the version is cleared or created, reading or writing one of its records
// ends the run with "Error! A paged record was used after its database was discarded" (a wrong
// promise, never an answer from records that are gone). Called outside parallel passes.
void fdbDiscardDatabase(int32_t database, int32_t version);
bool fdbDiscarded(int32_t database, int32_t version);
void fdbCreateDatabase(const int32_t* database, const int32_t* version, const int32_t* maximumLength);
void fdbCopyVersion(int32_t fromVersion, int32_t toVersion);
void fdbClearVersion(int32_t version);
void fdbCloseAll();
// The record store's mesh extent, which the paged store sizes its tables by: the top indices of
// version 0 of the element, solver element and node databases, read where the record store keeps
// them (they live as long as the program). Once a mesh is read, a write that grows the tables of
// a database whose parent is the element (node) database grows them to the element (node) top
// when that lies above the index; without them, by the headroom alone.
struct FdbMeshTops {
  const int32_t* element = nullptr;
  const int32_t* solverElement = nullptr;
  const int32_t* node = nullptr;
};

// Initialises the buffer memory with its default size and the descriptors of the eight
// databases; the record store sets it up so, with its mesh extent.
void fdbInitialise(const FdbMeshTops& meshTops);
// The same with other sizes of the buffer memory and no mesh extent (kept for later set-ups).
void fdbInitialise(const BufferMemoryConfig& config);
// The mesh generator's set-up: fdbInitialise with kMesherBufferMemory.
void setFdbDefaults();

// Fixes the tables of a version whose tables reach the index (grown beforehand with
// fdbReserveRecord and kGrowMinimum) for a parallel pass, as mdbFixTables does for the record
// store: until fdbReleaseTables (or a clear of the version) they neither grow nor move. False,
// and nothing fixed, when the version has no store or its tables do not reach the index. Called
// outside parallel regions.
bool fdbFixTables(int32_t database, int32_t version, int32_t index);
void fdbReleaseTables(int32_t database, int32_t version);

// Made by a worker of a parallel pass on its own thread, for the length of its task: while it
// lives, the worker's reads and writes of records of fixed versions take the lock only when they
// move to another page or need room for new records (see fdb.cpp). The pages it keeps are let go
// when it ends. A second one on the same thread does nothing.
class FdbWorkerPages {
 public:
  FdbWorkerPages();
  ~FdbWorkerPages();
  FdbWorkerPages(const FdbWorkerPages&) = delete;
  FdbWorkerPages& operator=(const FdbWorkerPages&) = delete;

 private:
  bool owner_ = false;
};

// Gives the pages of the version's records that lie on the scratch file a frame each, as
// claimFramesForSavedPages does (lowest first, at most maxPages), and appends their reads, which
// the caller runs before the records are used. Returns the pages claimed. Called outside
// parallel regions.
int32_t fdbClaimSavedPages(int32_t database, int32_t version, int32_t maxPages, std::vector<ClaimedPageRead>& reads);
// Brings the pages of the version's records that lie on the scratch file into frames of their own
// before a read that goes through all of its records (the solver's read of the element
// matrices), lowest first and as many as the frames hold: frames of other databases give their
// pages up for them (makeFramesAvailable), and the pages are read in. Returns the pages brought
// in. Called outside parallel regions.
int32_t fdbBringSavedPagesIn(int32_t database, int32_t version);

int32_t fdbParentDatabase(int32_t database);
const char* fdbDatabaseName(int32_t database);
int32_t fdbUsesVersion(int32_t database, int32_t version);
int32_t fdbRecordWidth(int32_t database);
int32_t fdbInitialised();
void fdbReportMissingRecord(int32_t database, int32_t index, int32_t fatal);

// Placement of a record in its version's byte stream (for tests): false when missing.
struct FdbHandle {
  int32_t slot;
  int32_t offset;
};
bool fdbRecordHandle(int32_t database, int32_t index, int32_t version, FdbHandle* handle);
int64_t fdbUsedBytes(int32_t database, int32_t version);
// The bytes of every version of every database: what the paged store's records take in its pages.
int64_t fdbTotalUsedBytes();

}  // namespace vorbix

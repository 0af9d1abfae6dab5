#pragma once
// Bolt connections from the job's side files: .SL1 holds the bolt definitions, .SL2 the surface
// node sets they join, and .CNT (written) the count of bolts made. The byte layout of the three
// files is described in docs/bolt_side_files.md. Each bolt becomes two centre nodes at the
// centroids of its two surfaces, a pretension beam between them that carries opposite nodal
// loads along the bolt axis, and spider beams from each centre node to the nodes of its surface.

#include <cstdint>
#include <fstream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorbix {

// Layout constants (little-endian i32 and f64 throughout).
inline constexpr int32_t kBoltFileHeaderBytes = 36;
inline constexpr int32_t kBoltCountHeaderBytes = 80;
inline constexpr int32_t kBoltLayoutVersion = 1;
inline constexpr int32_t kBoltDefinitionFile = 1;  // file kind of .SL1
inline constexpr int32_t kBoltSurfaceFile = 2;     // file kind of .SL2
inline constexpr int32_t kBoltCountFile = 3;       // file kind of .CNT
inline constexpr int32_t kBoltRecordBytes = 128;   // the record size of .SL1
inline constexpr int32_t kSurfaceRecordMinimumBytes = 16;
inline constexpr int32_t kBoltDefinitionType = 9;  // record type of a bolt definition in .SL1
inline constexpr int32_t kNodeSetKind = 2;         // record kind of a node set in .SL2
inline constexpr int32_t kBoltSurfaceSets = 8;     // set numbers per surface of a definition

// The 36-byte header of .SL1 and .SL2.
struct BoltFileHeader {
  int32_t fileKind = 0;
  int32_t version = 0;
  int32_t recordSize = 0;       // bytes of every record
  int32_t recordCount = 0;      // entries of the record table, and records
  int32_t definitionCount = 0;  // records of type 9 (.SL1) or of kind 2 (.SL2)
  int32_t reserved[4] = {};
};

// Zeroes every field of the header.
void clearBoltFileHeader(BoltFileHeader& header);

// A side file that breaks its layout; what() is the whole log line ("Error! ..." and the line
// end), naming the file and the place.
class BoltFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One side file, read whole when opened.
class BoltSideFile {
 public:
  // Reads the file; false when it cannot be opened or read.
  bool open(const std::wstring& path);
  // Reads and checks the header and the record table for a file of the kind (kBoltDefinitionFile
  // or kBoltSurfaceFile): the header's fields, the file's length against them, every table
  // entry, and the definition count against the records. Throws BoltFileError.
  void readLayout(int32_t kind);

  const std::string& name() const { return name_; }
  const BoltFileHeader& header() const { return header_; }
  int32_t recordCount() const { return static_cast<int32_t>(slots_.size()); }
  // The k-th record in table order (k from 0) and its byte offset in the file.
  std::span<const unsigned char> record(int32_t k) const;
  int64_t recordOffset(int32_t k) const;

 private:
  std::string name_;
  std::vector<unsigned char> bytes_;
  BoltFileHeader header_;
  std::vector<int32_t> slots_;  // slot (from 1) of each record, in table order
};

// Appends the node unless the list holds it; true when appended.
bool addUniqueNode(std::vector<int32_t>& nodes, int32_t node);

// Adds to the list, with addUniqueNode, the nodes of every node set (kind 2) of .SL2 whose set
// number is the given one, reading every record. Returns the number of such records (0: .SL2
// has no node set of that number). A node count beyond the record's room or a node that is not
// in the mesh (database 1) throws BoltFileError.
int32_t collectSurfaceNodes(std::vector<int32_t>& nodes, int32_t set, const BoltSideFile& surfaces);

// Reads the bolt definitions of .SL1 and their surfaces from .SL2, checks them all, then adds
// every bolt to the model (record store; and the run's model document when the run reads its
// model from one), writing the .CNT header before and after. Logs "Total number of bolt
// connection created = " with the count and returns it. Bad side files throw BoltFileError
// before anything is added.
int32_t buildBolts(BoltSideFile& bolts, BoltSideFile& surfaces, std::fstream& count, const std::string& countName);

// The run's bolt step, after the mesh and the geometry groups are read: nothing unless KIVO_SW
// is above 0 and both .SL1 and .SL2 can be opened (one without the other is warned about);
// then creates .CNT anew and builds the bolts. With KIVO_SW at 6 or more it writes the bolted
// model beside the job under the base name "bolted" (.xmd when the run's model is a document,
// .kmd, .fe, .geo), logs "Model with bolts generated...bolted." and takes the fatal exit. A bad
// side file logs its message and takes the fatal exit.
void generateBoltConnections();

}  // namespace vorbix

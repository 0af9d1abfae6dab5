#pragma once
// Reading the job's mesh (.fe) and geometry (.geo) text files into the record store, and the
// element-family counts of the mesh.
//
// A file is a sequence of records: a database name, an index (for indexed databases) and
// values. Element records (rod ... shell16) hold the element number, the material and the
// nodes; they become record e of database 25 (type code, nodes) and of database 66
// (material). A "=" value gives the record's name instead of values.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/store/keyword_code.h"

namespace vorbix {

// Kinds of readMeshRecords (they differ only in their messages).
inline constexpr int32_t kRecordsModelDump = 0;
inline constexpr int32_t kRecordsMesh = 1;
inline constexpr int32_t kRecordsGeometry = 2;

// Index offsets per record family, added to every record's index: elements, node,
// bodymaterial, bodyelement, facematerial, faceelement, linematerial, lineelement, linenode,
// faceelface, facenode, edgeelside, edgenode, vertexnode.
inline constexpr int32_t kIndexOffsetCount = 14;
struct IndexOffsets {
  int32_t values[kIndexOffsetCount] = {};
};

// Reads records from the open input file until its end, checks them and then stores them. 1 when
// the input ended after at least one record, 0 when it was empty, a read error stopped it or
// the check failed, -2 after a value error in strict mode. In the mesh and geometry files
// (kinds 1 and 2, lenient) every value must be a whole number text: an integer where the
// database holds integers, else a finite real of magnitude at most 1e30; a mesh node needs one
// coordinate per dimension, and an element of the mesh file exactly its type's nodes (values
// beyond them on its line are refused, not dropped; a comment may follow). A read error keeps
// the records before it. The check, which stores
// nothing when it fails: no record number beyond ten times its family's record count plus a
// million (the store is sized by the highest number); in a mesh file no node or element number
// given twice, and no element listing one node twice except as its last two nodes or on a
// collapsed side of a hexahedron. Each failure names the file, the line and the value.
// A geometry group given on several records of one file is one group of the members of all of
// them, each once (record_batch.h).
int32_t readMeshRecords(int32_t kind, const IndexOffsets& offsets, bool strict);
// The model-database text file named by modelPath (a .kmd dump): its header (mode 0), then
// its records in strict mode, every database registered as used; a bad record is reported and
// passed over (result -2). Then the bolt connections, the field set-up and the conversion of
// old data versions. 1 for a clean read whose field set-up succeeded, else the error code.
int32_t readFullDataFile();
// Data versions below 2.6 get one prop_multiplier_data record per prop_multiplier record;
// below 5.2 the model must be converted: message and fatal exit.
void convertOldDataVersion();
// The job's .fe file (required): false with a message when it cannot be opened (also when it
// is no regular file) or read.
bool readMeshFile();
// True when the mesh read holds an element; else false with a message naming the .fe file (a
// mesh of nodes alone computes nothing, whatever its conditions name).
bool meshHasElements();
// True when every element of the mesh is of a type this build computes; else false with a
// message that names the first other element's type and number ("Ten-node triangle (tri10)
// elements are not available in this build, element 1"): beam3 and beam4 have no element,
// tri10 and tetra20 no shape functions or integration rule.
bool meshTypesAvailable();
// The job's .geo file (optional): a missing file, one that is no regular file, or a read error
// only warns (a condition that then names a missing group stops the run). Always true.
bool readGeometryFile();
// Counts the elements of database 25 per family and checks the families against the dimension.
void countElementFamilies();

// Growable value arrays of one record: stores value at index, growing by 125 entries.
void appendInt(std::size_t index, int32_t value, std::vector<int32_t>& values);
void appendDouble(std::size_t index, double value, std::vector<double>& values);

// Copies a file over an existing one; true on success.
bool copyFileOverwrite(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace vorbix

#pragma once
// The records of one mesh, geometry or model-database text file, kept until the whole file is
// read and checked, then stored in file order (the mesh reader's batch).
//
// A geometry group (bodyelement, faceelement, lineelement, linenode, facenode, edgenode,
// faceelface, edgeelside) is a set: a member listed twice counts once, and a group given again
// on a later line of the same file adds its members to the group, as a repeated element word
// adds an element. A member is one element or node, an (element, local face) pair of faceelface
// or an (element, node, node, local edge) side of edgeelside.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/store/keyword_code.h"

namespace vorbix {

inline bool isElementDatabase(int32_t database) { return database >= kDbRod && database <= kDbShell16; }

struct RecordBatch {
  struct Entry {
    int32_t database = 0;  // an element record keeps its type's database
    int32_t index = 0;
    int32_t written = 0;  // the index as the file gives it (before any offset)
    int32_t line = 0;
    int32_t count = 0;      // values (for a name record: none)
    std::size_t first = 0;  // its first value in ints or reals, or its text in names
    bool name = false;
  };
  std::vector<Entry> entries;
  std::vector<int32_t> ints;
  std::vector<double> reals;
  std::vector<std::string> names;
};

// Values per member of a geometry group database (1, 2 or 4); 0 for a database that holds no
// group.
int32_t groupMemberWidth(int32_t database);

// The members of the values of one group, in the order first met, each once. Values that do not
// fill a last member are kept as they stand.
std::vector<int32_t> distinctGroupMembers(std::span<const int32_t> values, int32_t width);

// Stores the records in file order as the format prescribes: a name record names its record;
// an element record becomes its material (database 66) and its type and nodes (database 25);
// a short record of fixed width keeps zeros, not the values of an earlier record; a geometry
// group is stored once, where the file first gives it, with the distinct members of all its
// records (a record stored before this file was read is replaced, not added to).
void storeRecords(const RecordBatch& batch);

}  // namespace vorbix

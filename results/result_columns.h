#pragma once
// The columns of the node and element results: one walk over the analysis layout decides which
// columns a file has, their names and their values, for the binary step results file and for
// the text result files alike. The text files leave out a few columns of the binary file (the
// node mass, the equivalent strain and the local reaction sums); everything else, and the order,
// is the same.
//
// Reads the analysis layout, the result sources and the record store; analysis thread only.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorbix {

enum class ColumnSet {
  kBinary,  // every column
  kText,    // no node mass, no eps_equiv, no local reaction sums
};

// Collects either the column names or one row of values: the same walk produces both, so the
// names and the values of a row cannot disagree.
class ColumnSink {
 public:
  ColumnSink(ColumnSet set, bool collectNames) : set_(set), collectNames_(collectNames) {}
  ColumnSet set() const { return set_; }
  bool collectingNames() const { return collectNames_; }
  // integer: the column holds a whole number (the contact status), printed as one in text.
  void add(std::string_view name, double value, bool integer = false) {
    if (collectNames_) {
      names.emplace_back(name);
    } else {
      values.push_back(value);
      integers.push_back(integer ? 1 : 0);
    }
  }
  // The same for a terminated name, measured only when the names are collected (a row of values
  // does not need them).
  void add(const char* name, double value, bool integer = false) {
    if (collectNames_) {
      names.emplace_back(name);
    } else {
      values.push_back(value);
      integers.push_back(integer ? 1 : 0);
    }
  }
  std::vector<std::string> names;
  std::vector<double> values;
  std::vector<uint8_t> integers;  // one per value

 private:
  ColumnSet set_;
  bool collectNames_;
};

inline constexpr std::array<const char*, 6> kBeamColumnNames = {"axial_dir1",   "shear_dir2",  "shear_dir3",
                                                                "torsion_dir1", "moment_dir2", "moment_dir3"};

// Node column names of the current flags and layout, in file order.
std::vector<std::string> nodeColumnNamesOf(ColumnSet set);
// The columns of one node row into the sink (values only). False, with the sink untouched, when
// the node has no value record. time: the current time (the frequency-domain velocities).
// In a frequency-domain stage the amplitudes are copied into the node's own record first.
bool nodeRowColumns(int32_t node, double time, ColumnSink& sink);
// The binary rows of nodes first .. first + count - 1 into rows (count * (columns + 1) floats):
// each row 1 and the node's columns, cut or padded with zeros to columns + 1 values, the row of a
// node without a value record all zeros. The rows are formed in blocks side by side on the run's
// pool where the walk only reads (not in a frequency-domain stage, whose walk copies the
// amplitudes into the node records), else one after the other; the floats are the same either way.
void binaryNodeRows(int32_t first, int32_t count, double time, int32_t columns, std::vector<float>& rows);

// Shell column names (the columns of one shell point), in file order.
std::vector<std::string> shellColumnNamesOf(ColumnSet set);
// True when the mesh has rods, beams or shells.
bool meshHasStructuralElements();

// The in-layer points at the corners of a shell (types 18, 19, 21, 22, 23; none for others);
// firstPointCount 1: one point per layer, taken at every corner.
struct ShellCorners {
  int32_t count = 0;
  std::array<int32_t, 4> points{};  // in-layer point indices, corner order
};
ShellCorners shellCornerPoints(int32_t elementType, int32_t firstPointCount);

// One element's results as the files write them: points x layers x columns values, layer by
// layer, point by point.
struct ElementResultBlock {
  int32_t element = 0;
  int32_t type = 0;  // 2 rod, 3 beam, 18, 19, 21, 22, 23 shells
  int32_t columnsPerPoint = 0;
  int32_t pointsPerLayer = 0;
  int32_t layers = 0;
  std::vector<double> values;
};

// The step time of a result: the arc-length load factor while arc-length control is active,
// else the current time (database 245).
double resultStepTime();
// The current time (database 245, version 0; 0 without a record).
double currentAnalysisTime();
bool arcLengthResultsActive();

// Walks the element results (paged database 1) from index 0 to the last: rods and beams (type
// 3 only) while the reaction flag is on, shells at their corner points of the first and the
// last layer. A shell without shell columns is given only with keepEmptyShells. A shell10
// record stops the run (missing-record report).
class ElementResultWalk {
 public:
  ElementResultWalk(ColumnSet set, bool keepEmptyShells);
  // The next block; false at the end.
  bool next(ElementResultBlock& block);

 private:
  ColumnSet set_;
  bool keepEmptyShells_;
  int32_t shellColumns_ = 0;
  int32_t element_ = 0;
  int32_t last_ = -1;
  std::vector<double> record_;  // the current record (a page frame may be replaced by a read)
};

// visit(const ElementResultBlock&) for each block of the walk, in element order.
template <class Visit>
void forEachElementResult(ColumnSet set, bool keepEmptyShells, Visit&& visit) {
  ElementResultWalk walk(set, keepEmptyShells);
  ElementResultBlock block;
  while (walk.next(block)) visit(static_cast<const ElementResultBlock&>(block));
}

}  // namespace vorbix

// Overset meshes in two dimensions: background nodes inside a component element follow that
// element's nodes. The set-up marks the meshes (database 243 per element: the group value, 0 for
// the background; database 244 per background node); every iteration rebuilds the
// interpolation from the current positions and classifies the background elements as untouched
// (-1), fringe (0, their covered nodes' ties switched on) or hole (-2).

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/element_queries.h"
#include "analysis_data/element_sides.h"
#include "analysis_data/geometry_items.h"
#include "analysis_data/nodal_layout.h"
#include "analysis_data/node_topology.h"
#include "analysis_data/point_location.h"
#include "constraints/ties/overset.h"
#include "constraints/ties/tie_state.h"
#include "constraints/ties/ties.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/run_state.h"
#include "core/store/mdb.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

// A node that already has a mark gets the current group written over it. Only a new mark with
// group 0 adds to oversetBackground, so marking a node twice never counts it twice.
void markOversetNode(int32_t node) {
  TieState& s = tieState();
  const std::span<int32_t> record = mdbIntView(kDbOversetNodeMark, node, 0);
  if (!record.empty()) {
    record[0] = s.oversetGroup;
    return;
  }
  int32_t g = s.oversetGroup;
  mdbWriteIntRecord(kDbOversetNodeMark, node, &g, 1);
  if (g == 0) ++s.oversetBackground;
}

// Elements without nodes are skipped. Each call with a non-zero group adds to oversetComponents
// and leaves the element's nodes unmarked. A background element (group 0) marks each of its nodes.
void markOversetElement(int32_t element) {
  int32_t type = 0;
  const int32_t* record = nullptr;
  const int32_t count = getElementRecord(element, &type, &record);
  if (count <= 0) return;
  TieState& s = tieState();
  int32_t g = s.oversetGroup;
  mdbWriteIntRecord(kDbOversetElementMark, element, &g, 1);
  if (g != 0) {
    ++s.oversetComponents;
    return;
  }
  // The node list is copied out of the element record before the marking writes to the store.
  const std::vector<int32_t> nodes(record, record + count);
  for (const int32_t n : nodes) markOversetNode(n);
}

// Marks every element listed in record id of the given element database.
void markRecordElements(int32_t database, int32_t id) {
  const std::span<int32_t> record = mdbIntView(database, id, 0);
  const std::vector<int32_t> elements(record.begin(), record.end());
  for (const int32_t e : elements) markOversetElement(e);
}

// Marks every node listed in record id of the given node database.
void markRecordNodes(int32_t database, int32_t id) {
  const std::span<int32_t> record = mdbIntView(database, id, 0);
  const std::vector<int32_t> nodes(record.begin(), record.end());
  for (const int32_t n : nodes) markOversetNode(n);
}

// The node's current position: its reference coordinates plus its displacement of the
// iteration (database 254, version 1).
void currentPosition(int32_t node, double* x) {
  const int32_t d = runState().dimension;
  const std::span<double> reference = mdbRealView(kDbNode, node, 0);
  // Components beyond the stored reference coordinates keep what the caller passed in;
  // setupOverset passes zeros.
  for (int32_t i = 0; i < d && static_cast<std::size_t>(i) < reference.size(); ++i) {
    x[i] = reference[static_cast<std::size_t>(i)];
  }
  const AnalysisLayout& a = analysisLayout();
  const int32_t displacement = a.groupStart[kStartDisplacement];
  const int32_t v = std::max(a.valuesPerVariable, 1);
  const std::span<double> values = mdbRealView(kDbNodeValues, node, 1);
  // Without a displacement group, the position is the reference position.
  if (displacement < 0) return;
  for (int32_t i = 0; i < d; ++i) {
    const std::size_t p = static_cast<std::size_t>(displacement + i * v);
    if (p < values.size()) x[i] += values[p];
  }
}

// The overset tie of a background node in element e (version 1): scale 0 until its element is
// found to be a fringe element.
void writeOversetTie(int32_t node, const std::vector<int32_t>& nodes, const std::vector<double>& weights) {
  const AnalysisLayout& a = analysisLayout();
  const int32_t V = a.valuesPerNode;
  const int32_t v = std::max(a.valuesPerVariable, 1);
  std::vector<int32_t> record = nodes;
  // The record holds the masters, then -1 in the reference slot, then the mode. The coefficients
  // are the weights followed by the scale, which starts at 0.
  record.insert(record.end(), {-1, kTieModeOverset});
  int32_t count = static_cast<int32_t>(record.size());
  mdbAccessRecord(kDbConstraintList, node, record.data(), nullptr, &count, 1, kAccessWrite);
  std::vector<double> w = weights;
  w.push_back(0.0);
  count = static_cast<int32_t>(w.size());
  mdbAccessRecord(kDbConstraintCoefficients, node, nullptr, w.data(), &count, 1, kAccessWrite);
  const std::span<int32_t> layout = mdbIntView(kDbLayoutEquationIndex, 0, 0);
  const std::span<int32_t> fixed = mdbIntView(kDbNodeFixedFlags, node, 0);
  // There are V+1 flags. A slot is tied when the layout gives it an equation and its variable, p /
  // v, is not fixed. For example, with two values per variable, slots 4 and 5 both read fixed[2].
  // The last flag is 0.
  std::vector<int32_t> flags(static_cast<std::size_t>(V) + 1, kFreeFlag);
  for (int32_t p = 0; p < V; ++p) {
    const bool solved = static_cast<std::size_t>(p) < layout.size() && layout[static_cast<std::size_t>(p)] >= 0;
    const std::size_t u = static_cast<std::size_t>(p / v);
    const bool isFixed = u < fixed.size() && fixed[u] != 0;
    if (solved && !isFixed) flags[static_cast<std::size_t>(p)] = kTiedFlag;
  }
  flags.back() = 0;
  count = static_cast<int32_t>(flags.size());
  mdbAccessRecord(kDbConstraintFlags, node, flags.data(), nullptr, &count, 1, kAccessWrite);
}

}  // namespace

// type_values[0], truncated, is the group. A positive type_values[1] replaces the relaxation
// factor. Each geometry item kind is mapped to an element, a node, or a record of elements or
// nodes, and any other kind is ignored.
void setupOversetSet(const cboundary_condition& set) {
  TieState& s = tieState();
  s.oversetGroup = set.type_values.empty() ? 0 : static_cast<int32_t>(set.type_values[0]);
  if (set.type_values.size() >= 2 && set.type_values[1] > 0.0) {
    s.oversetRelaxation = set.type_values[1];
    logRealValue("Default overset_relaxation_factor has been changed to", s.oversetRelaxation);
  }
  walkGeometryItems(set.geometry, [](int32_t kind, std::size_t, std::span<const int32_t> args) {
    switch (kind) {
      case 0:
      case 1: markOversetElement(args[0]); break;
      case 3: markOversetNode(args[0]); break;
      case 4: markRecordElements(kDbBodyelement, args[0]); break;
      case 5: markRecordElements(kDbFaceelement, args[0]); break;
      case 11: markRecordElements(kDbLineelement, args[0]); break;
      case 6: markRecordNodes(kDbFacenode, args[0]); break;
      case 8: markRecordNodes(kDbEdgenode, args[0]); break;
      case 10: markRecordNodes(kDbVertexnode, args[0]); break;
      case 12: markRecordNodes(kDbLinenode, args[0]); break;
      default: break;
    }
  });
}

// Ties can only arise when at least one component element and at least one background node are
// marked.
bool oversetTiesExist() { return tieState().oversetComponents > 0 && tieState().oversetBackground > 0; }

void setupOverset() {
  if (runState().dimension == 3) {
    logMessage("Error! Current overset method is limited to 2-dimensional problem only!\n");
    fatalExit(0);
  }
  TieState& s = tieState();
  // The count restarts from the committed ties, and each overset tie written below adds one.
  s.equationCount = s.committedCount;
  s.oversetTies = 0;
  const int32_t d = runState().dimension;
  const int32_t lastNode = mdbLastIndex(kDbOversetNodeMark, nullptr, 0);
  const int32_t lastElement = mdbLastIndex(kDbOversetElementMark, nullptr, 0);
  std::vector<int32_t> components;
  // Components are the elements with a positive mark. Background marks of 0, -1 or -2 left by an
  // earlier call are excluded.
  for (int32_t e = 0; e <= lastElement; ++e) {
    const std::span<int32_t> mark = mdbIntView(kDbOversetElementMark, e, 0);
    if (!mark.empty() && mark[0] > 0) components.push_back(e);
  }
  std::vector<double> coordinates;
  std::vector<double> weights;
  // Each node with a mark is tested against the components in order.
  for (int32_t i = 0; i <= lastNode; ++i) {
    if (!mdbHasRecord(kDbOversetNodeMark, i, 0)) continue;
    double x[3] = {};
    currentPosition(i, x);
    for (const int32_t e : components) {
      int32_t type = 0;
      const int32_t* record = nullptr;
      const int32_t count = getElementRecord(e, &type, &record);
      // A component element that has the node among its own nodes is skipped.
      if (count <= 0 || std::find(record, record + count, i) != record + count) continue;
      const std::vector<int32_t> nodes(record, record + count);
      coordinates.assign(static_cast<std::size_t>(count * d), 0.0);
      for (int32_t k = 0; k < count; ++k) currentPosition(nodes[static_cast<std::size_t>(k)], &coordinates[static_cast<std::size_t>(k * d)]);
      // A quick reject by the element's box, widened by a thousandth of its size: a node on the
      // component's outline (as the background's edge nodes often are) must not drop in and out
      // of the interpolation with round-off in the current positions, as an exact outline test
      // would let it.
      double lower[2] = {1e32, 1e32};
      double upper[2] = {-1e32, -1e32};
      for (int32_t k = 0; k < count; ++k) {
        for (int32_t c = 0; c < 2; ++c) {
          lower[c] = std::min(lower[c], coordinates[static_cast<std::size_t>(k * d + c)]);
          upper[c] = std::max(upper[c], coordinates[static_cast<std::size_t>(k * d + c)]);
        }
      }
      bool outside = false;
      for (int32_t c = 0; c < 2; ++c) {
        // For example, an element spanning x from 0 to 2 gets a margin of 0.002, so a node at x =
        // 2.0015 still passes.
        const double margin = 1e-3 * (upper[c] - lower[c]);
        if (x[c] < lower[c] - margin || x[c] > upper[c] + margin) outside = true;
      }
      if (outside) continue;
      weights.assign(static_cast<std::size_t>(count), 0.0);
      // A result of 0 means the point was not located in the element, and the next component is
      // tried. Otherwise the weights hold the interpolation.
      if (locatePointInElement(x, coordinates.data(), weights.data(), type, count, nullptr, 0.0, 0.0, 0.0) == 0) {
        continue;
      }
      writeOversetTie(i, nodes, weights);
      ++s.equationCount;
      ++s.oversetTies;
      // Only the first component that contains the node gives it a tie.
      break;
    }
  }
  // Background elements: untouched, fringe or hole.
  for (int32_t e = 0; e <= lastElement; ++e) {
    const std::span<int32_t> mark = mdbIntView(kDbOversetElementMark, e, 0);
    // Components and elements without a mark are skipped. Background marks from the last iteration
    // are overwritten here.
    if (mark.empty() || mark[0] > 0) continue;
    int32_t type = 0;
    const int32_t* record = nullptr;
    const int32_t count = getElementRecord(e, &type, &record);
    // An element without nodes is untouched.
    if (count <= 0) {
      mark[0] = -1;
      continue;
    }
    std::vector<int32_t> covered;
    for (int32_t k = 0; k < count; ++k) {
      // A node is covered when its version-1 tie ends in the overset mode, as writeOversetTie
      // leaves it.
      const std::span<int32_t> tie = mdbIntView(kDbConstraintList, record[k], 1);
      if (!tie.empty() && tie.back() == kTieModeOverset) covered.push_back(record[k]);
    }
    const int32_t j = static_cast<int32_t>(covered.size());
    if (j == 0) {
      mark[0] = -1;
    } else if (j < count) {
      for (const int32_t n : covered) {
        const std::span<double> w = mdbRealView(kDbConstraintCoefficients, n, 1);
        if (!w.empty()) w.back() = 1.0;
      }
      mark[0] = 0;
    } else {
      mark[0] = -2;
    }
  }
  setupNodeElementTopology(0, 1);
}

// Returns the count of marked component elements.
int32_t oversetTieCount() { return tieState().oversetComponents; }
// Returns the count of marked background nodes.
int32_t oversetNodeCount() { return tieState().oversetBackground; }

}  // namespace vorbix

// The sets being built: their tie nodes and faces, and the tie records they give.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/body_loads.h"
#include "analysis_data/element_queries.h"
#include "analysis_data/element_sides.h"
#include "analysis_data/geometry_items.h"
#include "analysis_data/local_frames.h"
#include "analysis_data/material_access.h"
#include "analysis_data/nodal_layout.h"
#include "constraints/ties/tie_records.h"
#include "constraints/ties/tie_state.h"
#include "constraints/ties/ties.h"
#include "core/message_sink.h"
#include "core/run_state.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"
#include "core/text.h"
#include "model/model_classes.h"

namespace vorbix {
// Empties the collected nodes, faces and face marks and resets the master node and mode, so each
// set is built from an empty collection in the shared tie state.
void beginTieSet() {
  TieState& s = tieState();
  s.nodes.clear();
  s.faces.clear();
  s.sideMarks.clear();
  s.masterNode = -1;
  s.masterMode = 0;
}

// Repeats the reset, so nothing a finished set collected stays in the shared state for the next
// set.
void endTieSet() { beginTieSet(); }

// Registers the face under the faces role and its nodes under the nodes role; an element whose
// record has no nodes (count <= 0) adds neither.
void addTieFace(int32_t element, int32_t side, int32_t set, int32_t groupA, int32_t groupB, bool facesRole,
                bool nodesRole) {
  int32_t type = 0;
  const int32_t* record = nullptr;
  const int32_t count = getElementRecord(element, &type, &record);
  if (count <= 0) return;
  TieState& s = tieState();
  if (facesRole) {
    // The mark packs element and side: element 7, side 2 gives 73, and the whole element (side -1)
    // gives 70, so a face met twice is registered once.
    const int64_t mark = static_cast<int64_t>(element) * 10 + side + 1;
    if (std::find(s.sideMarks.begin(), s.sideMarks.end(), mark) != s.sideMarks.end()) return;
    s.sideMarks.push_back(mark);
    TieFace face;
    face.element = element;
    face.side = side;
    face.set = set;
    face.groupA = groupA;
    face.groupB = groupB;
    s.faces.push_back(face);
  }
  if (!nodesRole) return;
  std::vector<int32_t> nodes(record, record + count);
  // For a side, only the nodes the side table lists are taken, picked from the record by local
  // index; a side past the table's count adds no nodes, though the face itself is already
  // registered.
  if (side >= 0) {
    const ElementSideTable table = getElementSides(type, kShellFaceView);
    if (side >= table.sideCount) return;
    nodes.clear();
    for (const int32_t local : table.side(side)) {
      if (local >= 0 && local < count) nodes.push_back(record[local]);
    }
  }
  // A node already collected keeps the group values of its first registration.
  for (const int32_t n : nodes) {
    const bool listed = std::any_of(s.nodes.begin(), s.nodes.end(), [n](const TieNode& t) { return t.node == n; });
    if (!listed) s.nodes.push_back({n, groupA, groupB});
  }
}

// A node already listed is ignored. In master mode 1 the node becomes the set's master node, the
// last such node winning, and it is listed as a tie node too only for constraint sets.
void addTieNode(int32_t node, bool constraintSet) {
  TieState& s = tieState();
  if (std::any_of(s.nodes.begin(), s.nodes.end(), [node](const TieNode& t) { return t.node == node; })) return;
  if (s.masterMode == 1) {
    s.masterNode = node;
    if (!constraintSet) return;
  }
  s.nodes.push_back({node, -1, -1});
}

double tieTimeFactor(const cboundary_condition& set) {
  const ctime_function* f = set.activetime.get();
  if (f == nullptr) {
    logMessage("Waring! Tie/constraint time dependency index does not exist! Skipping time dependency!\n");
    return 1.0;
  }
  // An activetime function of fewer than two values gives 1, as without one.
  if (f->time_values.size() < 2) return 1.0;
  double factor = 1.0;
  evaluateTimeFunction(f->type, static_cast<int32_t>(f->time_values.size()), f->time_values.data(), &factor, 0);
  return factor;
}

int32_t tieValuePosition(KeywordCode code) {
  const AnalysisLayout& a = analysisLayout();
  const int32_t d = runState().dimension;
  const int32_t v = std::max(a.valuesPerVariable, 1);
  const int32_t velocity = a.groupStart[kStartVelocity];
  const int32_t rotationalVelocity = a.groupStart[kStartRotationalVelocity];
  const int32_t displacement = a.groupStart[kStartDisplacement];
  const int32_t rotation = a.groupStart[kStartRotation];
  const int32_t rc = a.rotationComponents;
  // With one rotation component only Rotz (i == 2) has a place; otherwise component i must be
  // below the component count.
  const auto rotationalPosition = [&](int32_t i) {
    if (rotationalVelocity < 0 || rc <= 0) return -1;
    if (rc == 1) return i == 2 ? rotationalVelocity : -1;
    return i < rc ? rotationalVelocity + i * v : -1;
  };
  // Displacements map onto velocity unknowns: velocity start 6, one value per variable, Dispy
  // gives 6 + 1 = 7; a component beyond the dimension gives -1.
  if (code >= kKwDispx && code <= kKwDispz) {
    const int32_t i = code - kKwDispx;
    return velocity >= 0 && i < d ? velocity + i * v : -1;
  }
  if (code >= kKwRotx && code <= kKwRotz) return rotationalPosition(code - kKwRotx);
  const std::span<int32_t> keys = mdbIntView(kDbLayoutResultCodes, 0, 0);
  const std::span<int32_t> layout = mdbIntView(kDbLayoutEquationIndex, 0, 0);
  for (std::size_t p = 0; p < keys.size(); ++p) {
    if (keys[p] != code) continue;
    const int32_t position = static_cast<int32_t>(p);
    // A position inside the displacement block moves by the same offset into the velocity block,
    // one inside the rotation block into the rotational-velocity block; anything else is kept only
    // when its equation index is not negative.
    if (displacement >= 0 && position >= displacement && position < displacement + d * v && velocity >= 0) {
      return velocity + (position - displacement);
    }
    if (rotation >= 0 && position >= rotation && position < rotation + std::max(rc, 0) * v && rotationalVelocity >= 0) {
      return rotationalVelocity + (position - rotation);
    }
    if (p < layout.size() && layout[p] >= 0) return position;
    return -1;
  }
  return -1;
}

// The integer record is the masters, then the reference slot, then the mode; weights and flags are
// written as passed, so the caller appends the scale.
void writeTieRecords(int32_t node, std::span<const int32_t> masters, int32_t reference, int32_t mode,
                     std::span<const double> weights, std::span<const int32_t> flags) {
  std::vector<int32_t> record(masters.begin(), masters.end());
  record.push_back(reference);
  record.push_back(mode);
  int32_t count = static_cast<int32_t>(record.size());
  mdbAccessRecord(kDbConstraintList, node, record.data(), nullptr, &count, 0, kAccessWrite);
  std::vector<double> w(weights.begin(), weights.end());
  count = static_cast<int32_t>(w.size());
  mdbAccessRecord(kDbConstraintCoefficients, node, nullptr, w.data(), &count, 0, kAccessWrite);
  std::vector<int32_t> f(flags.begin(), flags.end());
  count = static_cast<int32_t>(f.size());
  mdbAccessRecord(kDbConstraintFlags, node, f.data(), nullptr, &count, 0, kAccessWrite);
}

// An index outside the model's sets, or a set without a name, gives empty parentheses, as in
// "boundary_condition 3 ()".
std::string tieSetLabel(int32_t index) {
  const cfeamodel* model = analysisLayout().model;
  const cboundary_condition* set = model != nullptr && index >= 0 &&
                                           static_cast<std::size_t>(index) < model->boundary_condition.size()
                                       ? model->boundary_condition[static_cast<std::size_t>(index)]
                                       : nullptr;
  const std::string name =
      set != nullptr && set->bc_name ? toNarrowText(std::wstring(set->bc_name.view())) : std::string();
  return "boundary_condition " + std::to_string(index) + " (" + name + ")";
}

}  // namespace vorbix

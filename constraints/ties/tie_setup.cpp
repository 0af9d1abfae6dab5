// The tie set-up: every tie, glue, constraint-equation and overset set of the model becomes tie
// records of its dependent nodes (see ties.h).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/body_loads.h"
#include "analysis_data/element_queries.h"
#include "analysis_data/element_sides.h"
#include "analysis_data/geometry_items.h"
#include "analysis_data/local_frames.h"
#include "analysis_data/material_access.h"
#include "analysis_data/nodal_layout.h"
#include "analysis_data/pending_services.h"
#include "constraints/ties/ties.h"
#include "core/message_sink.h"
#include "core/run_state.h"
#include "core/store/mdb.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

constexpr int32_t kTieDatabases[] = {kDb271, kDb272, kDb273, kDb274};

bool setIsUsed(const cboundary_condition* set) {
  if (set == nullptr || set->disabled > 0) return false;
  if (!set->time || set->time->type == 0) return false;
  const int32_t type = set->resolvedType;
  return type == kKwBcTie || type == kKwBcConstraint || type == kKwBcOverset;
}

int32_t optionBits(const cboundary_condition& set) {
  return set.type_values.empty() ? 0 : static_cast<int32_t>(set.type_values[0]);
}

// The nodes of a node-list record (facenode, edgenode, vertexnode, linenode).
std::vector<int32_t> recordNodes(int32_t database, int32_t id) {
  const std::span<int32_t> record = mdbIntView(database, id, 0);
  return {record.begin(), record.end()};
}

void walkTieSet(int32_t setIndex, const cboundary_condition& set, bool constraintSet) {
  TieState& s = tieState();
  const int32_t options = optionBits(set);
  const bool masterItems = (options & 8) != 0 && set.type_values.size() > 1 && set.type_values[1] >= 0;
  const int32_t masterCount = masterItems ? static_cast<int32_t>(set.type_values[1]) : -1;
  const int32_t d = runState().dimension;
  const AnalysisLayout& a = analysisLayout();
  int32_t item = 0;
  walkGeometryItems(set.geometry, [&](int32_t kind, std::size_t, std::span<const int32_t> args) {
    bool faces = true;
    bool nodes = true;
    s.masterMode = 0;
    if (masterItems) {
      if (item < masterCount) {
        nodes = false;
        s.masterMode = 1;
      } else {
        faces = false;
      }
    }
    ++item;
    const auto addNodes = [&](const std::vector<int32_t>& list) {
      for (const int32_t n : list) addTieNode(n, constraintSet);
    };
    const auto addElements = [&](int32_t database, int32_t id, int32_t groupA, int32_t groupB) {
      const std::span<int32_t> record = mdbIntView(database, id, 0);
      const std::vector<int32_t> elements(record.begin(), record.end());
      if (elements.empty()) return;
      bool f = faces;
      bool n = nodes;
      if (a.rigidBodyCount > 0 && elementRigidBody(elements[0], nullptr, modelMaterialCount(), 1, 0)) {
        s.masterMode = 2;
        n = false;
        f = true;
      }
      for (const int32_t e : elements) addTieFace(e, -1, setIndex, groupA, groupB, f, n);
    };
    switch (kind) {
      case 0:
        if (mdbHasRecord(kDb25, args[0], 0)) addTieFace(args[0], -1, setIndex, -1, -1, faces, nodes);
        break;
      case 1: addTieFace(args[0], args[1], setIndex, -1, -1, faces, nodes); break;
      case 2: {
        if (d != 2 && a.familyCount[0] <= 0) break;
        int32_t side = args[3];
        if (side < 0) {
          int32_t sideNodes[kMaxSideNodes];
          if (findElementSideByNodes(args[0], args[1], args[2], &side, sideNodes) == 0) break;
        }
        addTieFace(args[0], side, setIndex, -1, -1, faces, nodes);
        break;
      }
      case 3: addTieNode(args[0], constraintSet); break;
      case 4: addElements(kDbBodyelement, args[0], args[0], -1); break;
      case 5: addElements(kDbFaceelement, args[0], -1, args[0]); break;
      case 6: addNodes(recordNodes(kDbFacenode, args[0])); break;
      case 7: {
        const std::span<int32_t> pairs = mdbIntView(kDbFaceelface, args[0], 0);
        const std::vector<int32_t> copy(pairs.begin(), pairs.end());
        for (std::size_t k = 0; k + 1 < copy.size(); k += 2) {
          addTieFace(copy[k], copy[k + 1], setIndex, -1, args[0], faces, nodes);
        }
        break;
      }
      case 8: addNodes(recordNodes(kDbEdgenode, args[0])); break;
      case 9: {
        if (d == 3 && a.familyCount[0] <= 0) {
          if (nodes) addNodes(recordNodes(kDbEdgenode, args[0]));
          break;
        }
        const std::span<int32_t> pairs = mdbIntView(kDbEdgeelside, args[0], 0);
        const std::vector<int32_t> copy(pairs.begin(), pairs.end());
        for (std::size_t k = 0; k + 1 < copy.size(); k += 2) {
          addTieFace(copy[k], copy[k + 1], setIndex, -1, args[0], faces, nodes);
        }
        break;
      }
      case 10: addNodes(recordNodes(kDbVertexnode, args[0])); break;
      case 11: addElements(kDbLineelement, args[0], -1, -1); break;
      case 12: addNodes(recordNodes(kDbLinenode, args[0])); break;
      default: break;
    }
  });
  s.masterMode = 0;
}

}  // namespace

TieState& tieState() {
  static TieState state;
  return state;
}

int32_t constrainedNodeCount() { return tieState().committedCount; }
int32_t mlsTyingNodeCount() { return tieState().mlsTwinCount; }

void beginTieSet() {
  TieState& s = tieState();
  s.nodes.clear();
  s.faces.clear();
  s.sideMarks.clear();
  s.masterNode = -1;
  s.masterMode = 0;
}

void endTieSet() { beginTieSet(); }

void addTieFace(int32_t element, int32_t side, int32_t set, int32_t groupA, int32_t groupB, bool facesRole,
                bool nodesRole) {
  int32_t type = 0;
  const int32_t* record = nullptr;
  const int32_t count = getElementRecord(element, &type, &record);
  if (count <= 0) return;
  TieState& s = tieState();
  if (facesRole) {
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
  if (side >= 0) {
    const ElementSideTable table = getElementSides(type, kShellFaceView);
    if (side >= table.sideCount) return;
    nodes.clear();
    for (const int32_t local : table.side(side)) {
      if (local >= 0 && local < count) nodes.push_back(record[local]);
    }
  }
  for (const int32_t n : nodes) {
    const bool listed = std::any_of(s.nodes.begin(), s.nodes.end(), [n](const TieNode& t) { return t.node == n; });
    if (!listed) s.nodes.push_back({n, groupA, groupB});
  }
}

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
  const auto rotationalPosition = [&](int32_t i) {
    if (rotationalVelocity < 0 || rc <= 0) return -1;
    if (rc == 1) return i == 2 ? rotationalVelocity : -1;
    return i < rc ? rotationalVelocity + i * v : -1;
  };
  if (code >= kKwDispx && code <= kKwDispz) {
    const int32_t i = code - kKwDispx;
    return velocity >= 0 && i < d ? velocity + i * v : -1;
  }
  if (code >= kKwRotx && code <= kKwRotz) return rotationalPosition(code - kKwRotx);
  const std::span<int32_t> keys = mdbIntView(kDb223, 0, 0);
  const std::span<int32_t> layout = mdbIntView(kDb224, 0, 0);
  for (std::size_t p = 0; p < keys.size(); ++p) {
    if (keys[p] != code) continue;
    const int32_t position = static_cast<int32_t>(p);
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

void writeTieRecords(int32_t node, std::span<const int32_t> masters, int32_t reference, int32_t mode,
                     std::span<const double> weights, std::span<const int32_t> flags) {
  std::vector<int32_t> record(masters.begin(), masters.end());
  record.push_back(reference);
  record.push_back(mode);
  int32_t count = static_cast<int32_t>(record.size());
  mdbAccessRecord(kDb271, node, record.data(), nullptr, &count, 0, kAccessWrite);
  std::vector<double> w(weights.begin(), weights.end());
  count = static_cast<int32_t>(w.size());
  mdbAccessRecord(kDb272, node, nullptr, w.data(), &count, 0, kAccessWrite);
  std::vector<int32_t> f(flags.begin(), flags.end());
  count = static_cast<int32_t>(f.size());
  mdbAccessRecord(kDb273, node, f.data(), nullptr, &count, 0, kAccessWrite);
}

void setupTieConstraints() {
  setupLocalNodalFrames(0);
  TieState& s = tieState();
  s.equationCount = 0;
  s.committedCount = 0;
  s.skippedSets = 0;
  s.mlsTwinCount = 0;
  s.oversetComponents = 0;
  s.oversetBackground = 0;
  s.oversetRelaxation = 0.08;
  for (const int32_t database : kTieDatabases) {
    mdbClearDatabase(database, 0);
    mdbClearDatabase(database, 1);
  }
  mdbClearDatabase(kDb243, 0);
  mdbClearDatabase(kDb244, 0);
  const cfeamodel* model = analysisLayout().model;
  if (model != nullptr) {
    for (std::size_t i = 0; i < model->boundary_condition.size(); ++i) {
      const cboundary_condition* set = model->boundary_condition[i];
      if (!setIsUsed(set) || set->geometry.empty()) continue;
      const int32_t index = static_cast<int32_t>(i);
      if (set->resolvedType == kKwBcOverset) {
        setupOversetSet(*set);
        continue;
      }
      const bool constraintSet = set->resolvedType == kKwBcConstraint;
      beginTieSet();
      walkTieSet(index, *set, constraintSet);
      if (s.nodes.empty()) {
        char line[200];
        std::snprintf(line, sizeof line,
                      "Warning, skipping BC set %d (tie/glue BC) since there is no appropriate node selections!",
                      index);
        writeLogOnly(line);
        writeLogOnly("\n");
        ++s.skippedSets;
      } else if (constraintSet) {
        buildConstraintEquation(index, *set);
      } else {
        buildTyingSets(index, *set);
      }
      endTieSet();
    }
  }
  s.committedCount = s.equationCount;
  if (s.skippedSets > 0) {
    logFormat("Warning, total of %d nodes were not tied/glued to other parts (see log file for details)!\n",
              s.skippedSets);
  }
  mlsTyingFunction();
  // The working copy (version 1) of the records; the element tie lists follow in the first
  // iteration, once the node-element topology has built them.
  for (const int32_t database : {kDb271, kDb272, kDb273}) mdbCopyDatabaseVersion(database, 0, 1);
  s.freshSetup = true;
}

int32_t collectEntityNodes(int32_t set, int32_t elementDatabase, int32_t nodeDatabase, int32_t version) {
  std::vector<int32_t> nodes;
  const std::span<int32_t> elements = mdbIntView(elementDatabase, set, 0);
  const std::vector<int32_t> copy(elements.begin(), elements.end());
  for (const int32_t e : copy) {
    int32_t type = 0;
    const int32_t* record = nullptr;
    const int32_t count = getElementRecord(e, &type, &record);
    for (int32_t k = 0; k < count; ++k) {
      if (std::find(nodes.begin(), nodes.end(), record[k]) == nodes.end()) nodes.push_back(record[k]);
    }
  }
  if (nodes.empty()) return 0;
  int32_t count = static_cast<int32_t>(nodes.size());
  mdbAccessRecord(nodeDatabase, set, nodes.data(), nullptr, &count, version, kAccessWrite);
  if (version != 1 && mdbHasVersions(nodeDatabase, 1)) {
    count = static_cast<int32_t>(nodes.size());
    mdbAccessRecord(nodeDatabase, set, nodes.data(), nullptr, &count, 1, kAccessWrite);
  }
  return 1;
}

}  // namespace vorbix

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
#include "analysis_data/face_list.h"
#include "analysis_data/geometry_items.h"
#include "analysis_data/local_frames.h"
#include "analysis_data/material_access.h"
#include "analysis_data/model_check.h"
#include "analysis_data/nodal_layout.h"
#include "analysis_data/rigid_body_lookup.h"
#include "constraints/contact/common/contact.h"
#include "constraints/contact/common/contact_surfaces.h"
#include "constraints/rigid_bodies/rigid_body.h"
#include "constraints/rigid_bodies/rigid_body_motion.h"
#include "constraints/ties/constraint_equations.h"
#include "constraints/ties/overset.h"
#include "constraints/ties/tie_records.h"
#include "constraints/ties/tie_setup.h"
#include "constraints/ties/tie_state.h"
#include "constraints/ties/ties.h"
#include "constraints/ties/tying_sets.h"
#include "core/message_sink.h"
#include "core/run_state.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

// Cleared in both versions by each set-up: the three tie records and the element tie lists.
constexpr int32_t kTieDatabases[] = {kDbConstraintList, kDbConstraintCoefficients, kDbConstraintFlags, kDbElementExtendedNodes};

// A set counts only when it is not disabled, has a time entry of nonzero type, and resolves to a
// tie, constraint or overset type.
bool setIsUsed(const cboundary_condition* set) {
  if (set == nullptr || set->disabled > 0) return false;
  if (!set->time || set->time->type == 0) return false;
  const int32_t type = set->resolvedType;
  return type == kKwBcTie || type == kKwBcConstraint || type == kKwBcOverset;
}

// The first type value read as integer option bits, 0 when the set has none; walkTieSet reads bit
// 8 as the master-item switch.
int32_t optionBits(const cboundary_condition& set) {
  return set.type_values.empty() ? 0 : static_cast<int32_t>(set.type_values[0]);
}

// The nodes of a node-list record (facenode, edgenode, vertexnode, linenode).
std::vector<int32_t> recordNodes(int32_t database, int32_t id) {
  const std::span<int32_t> record = mdbIntView(database, id, 0);
  return {record.begin(), record.end()};
}

// The group value of a face from the set marks of the face list (set + 1, 0 when none).
int32_t groupOfMark(int32_t mark) { return mark > 0 ? mark - 1 : -1; }

// Registers a boundary face found through the face list, with the body and face set it lies in.
void tieBoundaryFace(int32_t element, int32_t side, int32_t set, int32_t bodyMark, int32_t faceMark, uint8_t faces,
                     uint8_t nodes) {
  // The face list passes the roles as bytes; any nonzero byte turns the role on.
  addTieFace(element, side, set, groupOfMark(bodyMark), groupOfMark(faceMark), faces != 0, nodes != 0);
}

// The side of an edge entry (element, node, node, side): a negative side is found from the end
// nodes; -1 when they name no side of the element.
int32_t edgeEntrySide(int32_t element, int32_t a, int32_t b, int32_t side) {
  if (side >= 0) return side;
  int32_t sideNodes[kMaxSideNodes];
  int32_t found = -1;
  // findElementSideByNodes returns nonzero when the end nodes match a side, and writes that side
  // into found.
  return findElementSideByNodes(element, a, b, &found, sideNodes) != 0 ? found : -1;
}

// Collects the set's nodes and faces into the tie state item by item. With option bit 8 and a
// non-negative count in type_values[1], the first count items are master items, giving faces only
// and making addTieNode pick the master node; every later item gives nodes only. With count 1,
// item 0 is the master and the rest are dependent.
void walkTieSet(int32_t setIndex, const cboundary_condition& set, bool constraintSet) {
  TieState& s = tieState();
  const int32_t options = optionBits(set);
  const bool masterItems = (options & 8) != 0 && set.type_values.size() > 1 && set.type_values[1] >= 0;
  const int32_t masterCount = masterItems ? static_cast<int32_t>(set.type_values[1]) : -1;
  const int32_t d = runState().dimension;
  const AnalysisLayout& a = analysisLayout();
  int32_t item = 0;
  // Body items with both roles: their boundary faces are registered after the walk.
  uint8_t bodyFacesStarted = 0;
  // Runs only after a body item has started a face list; it is called before a kind-15 item and
  // again after the walk.
  const auto registerBodyFaces = [&] {
    if (bodyFacesStarted == 0) return;
    forEachBoundaryFace(setIndex, 1, 1, tieBoundaryFace, &bodyFacesStarted);
  };
  bool exclusionList = false;
  walkGeometryItems(set.geometry, [&](int32_t kind, std::size_t at, std::span<const int32_t> args) {
    // A kind-15 item takes every item after it as its list of faces to leave out.
    if (exclusionList) return;
    bool faces = true;
    bool nodes = true;
    // Reset for each item, since a rigid-body element list sets mode 2 for its own item.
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
    // Body items pass the body as groupA, face items the face set as groupB, so buildTyingSets can
    // keep a node from tying to faces of its own body or face set.
    const auto addElements = [&](int32_t database, int32_t id, int32_t groupA, int32_t groupB) {
      const std::span<int32_t> record = mdbIntView(database, id, 0);
      const std::vector<int32_t> elements(record.begin(), record.end());
      if (elements.empty()) return;
      bool f = faces;
      bool n = nodes;
      // Only the list's first element is checked; if it lies in a rigid body, the item registers
      // faces only whatever its master role.
      if (a.rigidBodyCount > 0 && elementRigidBody(elements[0], nullptr, modelMaterialCount(), 1, 0)) {
        s.masterMode = 2;
        n = false;
        f = true;
      }
      for (const int32_t e : elements) addTieFace(e, -1, setIndex, groupA, groupB, f, n);
    };
    switch (kind) {
      case 0:
        if (mdbHasRecord(kDbElement, args[0], 0)) addTieFace(args[0], -1, setIndex, -1, -1, faces, nodes);
        break;
      case 1: addTieFace(args[0], args[1], setIndex, -1, -1, faces, nodes); break;
      case 2: {
        // Edge items with element sides are taken in 2D, or when familyCount[0] is positive;
        // otherwise the item adds nothing.
        if (d != 2 && a.familyCount[0] <= 0) break;
        int32_t side = args[3];
        if (side < 0) {
          int32_t sideNodes[kMaxSideNodes];
          // A negative side is found from the two end nodes; when none matches, the item is
          // skipped.
          if (findElementSideByNodes(args[0], args[1], args[2], &side, sideNodes) == 0) break;
        }
        addTieFace(args[0], side, setIndex, -1, -1, faces, nodes);
        break;
      }
      case 3: addTieNode(args[0], constraintSet); break;
      case 4:
        addElements(kDbBodyelement, args[0], args[0], -1);
        // Only body items with both roles, in normal mode and with elements, start a face list;
        // its boundary faces are registered later by registerBodyFaces.
        if (faces && nodes && s.masterMode == 0 && !mdbIntView(kDbBodyelement, args[0], 0).empty()) {
          buildFaceList(kDbBodyelement, args[0], &bodyFacesStarted);
        }
        break;
      case 5: addElements(kDbFaceelement, args[0], -1, args[0]); break;
      case 6: addNodes(recordNodes(kDbFacenode, args[0])); break;
      case 7: {
        const std::span<int32_t> pairs = mdbIntView(kDbFaceelface, args[0], 0);
        const std::vector<int32_t> copy(pairs.begin(), pairs.end());
        // Entries come in (element, side) pairs; an odd trailing entry is ignored.
        for (std::size_t k = 0; k + 1 < copy.size(); k += 2) {
          addTieFace(copy[k], copy[k + 1], setIndex, -1, args[0], faces, nodes);
        }
        break;
      }
      case 8: addNodes(recordNodes(kDbEdgenode, args[0])); break;
      case 9: {
        // In 3D without elements of family 0, the edge gives only its nodes, and only under the
        // nodes role.
        if (d == 3 && a.familyCount[0] <= 0) {
          if (nodes) addNodes(recordNodes(kDbEdgenode, args[0]));
          break;
        }
        // Entries of four: element, end node, end node, side.
        const std::span<int32_t> entries = mdbIntView(kDbEdgeelside, args[0], 0);
        const std::vector<int32_t> copy(entries.begin(), entries.end());
        // An incomplete trailing entry is ignored, and so is an entry whose side cannot be
        // resolved.
        for (std::size_t k = 0; k + 4 <= copy.size(); k += 4) {
          const int32_t side = edgeEntrySide(copy[k], copy[k + 1], copy[k + 2], copy[k + 3]);
          if (side >= 0) addTieFace(copy[k], side, setIndex, -1, args[0], faces, nodes);
        }
        break;
      }
      case 15: {
        // The face list is process-wide: the body faces go first.
        registerBodyFaces();
        // The items after this one start two entries on; the start is clamped to the geometry's
        // size, so an item at the very end passes an empty list.
        const std::span<const int32_t> geometry(set.geometry);
        collectSetElements(geometry.subspan(std::min(at + 2, geometry.size())), setIndex, faces, nodes,
                           tieBoundaryFace, false);
        exclusionList = true;
        break;
      }
      case 10: addNodes(recordNodes(kDbVertexnode, args[0])); break;
      case 11: addElements(kDbLineelement, args[0], -1, -1); break;
      case 12: addNodes(recordNodes(kDbLinenode, args[0])); break;
      default: break;
    }
  });
  // Body faces not yet registered by a kind-15 item are added here; resetting masterMode leaves
  // later addTieNode calls in normal mode.
  registerBodyFaces();
  s.masterMode = 0;
}

}  // namespace

// Clears all tie state and records, adds rigid-body ties, turns each used set into tie records,
// ties the moving-least-squares twins, then copies the records into version 1.
void setupTieConstraints() {
  setupLocalNodalFrames(0);
  TieState& s = tieState();
  s.equationCount = 0;
  s.committedCount = 0;
  s.skippedSets = 0;
  s.mlsTwinCount = 0;
  s.mlsSetCount = 0;
  s.oversetComponents = 0;
  s.oversetBackground = 0;
  s.oversetTies = 0;
  s.oversetRelaxation = 0.08;
  s.equations.clear();
  s.setOfNode.clear();
  for (const int32_t database : kTieDatabases) {
    mdbClearDatabase(database, 0);
    mdbClearDatabase(database, 1);
  }
  mdbClearDatabase(kDbMlsTyingSet, 0);
  mdbClearDatabase(kDbMlsTwinNode, 0);
  mdbClearDatabase(kDbOversetElementMark, 0);
  mdbClearDatabase(kDbOversetNodeMark, 0);
  // Rigid-body ties first: the nodes of every body follow its master node.
  if (analysisLayout().rigidBodyCount > 0) {
    addRigidBodyTieConstraints();
    // The equation count starts at the rigid-body tied nodes; each set's ties add to it.
    s.equationCount = rigidBodyTiedNodeCount();
  }
  const cfeamodel* model = analysisLayout().model;
  if (model != nullptr) {
    for (std::size_t i = 0; i < model->boundary_condition.size(); ++i) {
      const cboundary_condition* set = model->boundary_condition[i];
      // A set with no geometry is left out without a warning and is not counted as skipped.
      if (!setIsUsed(set) || set->geometry.empty()) continue;
      const int32_t index = static_cast<int32_t>(i);
      // Overset sets have their own set-up and collect no nodes or faces here.
      if (set->resolvedType == kKwBcOverset) {
        setupOversetSet(*set);
        continue;
      }
      const bool constraintSet = set->resolvedType == kKwBcConstraint;
      beginTieSet();
      walkTieSet(index, *set, constraintSet);
      // A set that collected no nodes writes a log line and adds one to skippedSets, which counts
      // sets.
      if (s.nodes.empty()) {
        char line[200];
        std::snprintf(line, sizeof line,
                      "Warning, skipping BC set %d (tie/glue BC) since there is no appropriate node selections!",
                      index);
        writeLogOnly(line);
        writeLogOnly("\n");
        ++s.skippedSets;
      } else if (constraintSet) {
        // Constraint sets become constraint equations, tie and glue sets tying sets; endTieSet
        // then clears the collection either way.
        buildConstraintEquation(index, *set);
      } else {
        buildTyingSets(index, *set);
      }
      endTieSet();
    }
  }
  // mlsTyingFunction raises both counts again when it adds twin ties.
  s.committedCount = s.equationCount;
  if (s.skippedSets > 0) {
    logFormat("Warning, total of %d nodes were not tied/glued to other parts (see log file for details)!\n",
              s.skippedSets);
  }
  // Runs after every set, so the twins of all sets' masters exist before anything is tied to them.
  mlsTyingFunction();
  // The working copy (version 1) of the records; the element tie lists follow in the first
  // iteration, once the node-element topology has built them.
  for (const int32_t database : {kDbConstraintList, kDbConstraintCoefficients, kDbConstraintFlags}) mdbCopyDatabaseVersion(database, 0, 1);
  s.freshSetup = true;
}

}  // namespace vorbix

#include "analysis_data/geometry_items.h"

#include <algorithm>
#include <string>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/condition_types.h"
#include "analysis_data/element_queries.h"
#include "analysis_data/element_sides.h"
#include "analysis_data/rigid_body_lookup.h"
#include "analysis_data/side_item_check.h"
#include "core/message_sink.h"
#include "core/run_state.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"
#include "core/text.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

void appendRecord(int32_t database, int32_t index, std::vector<int32_t>& nodes) {
  const std::span<int32_t> record = mdbIntView(database, index, 0);
  nodes.insert(nodes.end(), record.begin(), record.end());
}

// The rigid body's reference node when the first node of the list belongs to a body.
bool rigidReference(int32_t database, int32_t index, std::vector<int32_t>& nodes) {
  if (analysisLayout().rigidBodyCount <= 0) return false;
  const std::span<int32_t> record = mdbIntView(database, index, 0);
  if (record.empty()) return false;
  const int32_t body = nodeRigidBody(record[0]);
  if (body <= 0) return false;
  nodes.push_back(analysisLayout().highestNode + body);
  return true;
}

}  // namespace

int32_t geometryItemWords(int32_t kind) {
  switch (kind) {
    case 1: return 3;
    case 2: return 5;
    case 0: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 12: case 15: case 16:
    case 17:
      return 2;
    default:
      return 1;
  }
}

void walkGeometryItems(std::span<const int32_t> geometry,
                       const std::function<void(int32_t, std::size_t, std::span<const int32_t>)>& visit) {
  std::size_t p = 0;
  while (p + 1 < geometry.size()) {
    const int32_t kind = geometry[p];
    const std::size_t words = static_cast<std::size_t>(geometryItemWords(kind));
    if (p + words > geometry.size()) break;
    visit(kind, p, geometry.subspan(p + 1, words - 1));
    p += words;
  }
}

void geometryItemNodes(int32_t kind, std::span<const int32_t> args, bool rigidBodyRule, std::vector<int32_t>& nodes) {
  int32_t type = 0;
  const int32_t* record = nullptr;
  switch (kind) {
    case 0: {
      const int32_t count = getElementRecord(args[0], &type, &record);
      nodes.insert(nodes.end(), record, record + count);
      break;
    }
    case 1: {
      if (runState().dimension != 3 || args[1] < 0) break;
      const int32_t count = getElementRecord(args[0], &type, &record);
      const ElementSideTable sides = getElementSides(type, kShellFaceView);
      if (count == 0 || args[1] >= sides.sideCount) break;
      for (const int32_t local : sides.side(args[1])) {
        if (local < count) nodes.push_back(record[local]);
      }
      break;
    }
    case 2:
      nodes.push_back(args[1]);
      nodes.push_back(args[2]);
      break;
    case 3:
      nodes.push_back(args[0]);
      break;
    case 4: {
      if (rigidBodyRule && analysisLayout().rigidBodyCount > 0) {
        const std::span<int32_t> elements = mdbIntView(kDbBodyelement, args[0], 0);
        if (!elements.empty() && getElementRecord(elements[0], &type, &record) > 0) {
          const int32_t body = nodeRigidBody(record[0]);
          if (body > 0) {
            nodes.push_back(analysisLayout().highestNode + body);
            break;
          }
        }
      }
      if (!mdbHasRecord(kDbBodynodes, args[0], 0)) collectEntityNodes(args[0], kDbBodyelement, kDbBodynodes, 0);
      appendRecord(kDbBodynodes, args[0], nodes);
      break;
    }
    case 5:
      if (!mdbHasRecord(kDbFaceelement, args[0], 0)) break;
      if (!mdbHasRecord(kDbFacenodes, args[0], 0)) collectEntityNodes(args[0], kDbFaceelement, kDbFacenodes, 0);
      appendRecord(kDbFacenodes, args[0], nodes);
      break;
    case 6:
    case 7:
      if (!(rigidBodyRule && rigidReference(kDbFacenode, args[0], nodes))) appendRecord(kDbFacenode, args[0], nodes);
      break;
    case 8:
    case 9:
      if (!(rigidBodyRule && rigidReference(kDbEdgenode, args[0], nodes))) appendRecord(kDbEdgenode, args[0], nodes);
      break;
    case 10:
      appendRecord(kDbVertexnode, args[0], nodes);
      break;
    case 11:
    case 12:
      appendRecord(kDbLinenode, args[0], nodes);
      break;
    case 17:
      // A rigid body that the rigid-body set-up made from a part of the set: its master node.
      if (args[0] >= 0 && args[0] < analysisLayout().rigidBodyCount) nodes.push_back(analysisLayout().highestNode + 1 + args[0]);
      break;
    default:
      break;
  }
}

namespace {

// Highest geometry item kind; kinds 13 and 14 (one word) and 15 and 16 (two words) select no
// nodes but are kinds of the format; kind 17 (two words) is a rigid body that the rigid-body
// set-up appended.
constexpr int32_t kLastItemKind = 17;

// The groups of the geometry file that an item kind names: the node list a nodal condition
// takes, and the element-side list the face and edge loads take (-1: none).
struct GroupDatabases {
  const char* name;
  int32_t nodes;
  int32_t sides;
};

GroupDatabases groupDatabasesOf(int32_t kind) {
  switch (kind) {
    case 4: return {"body (bodyelement)", -1, kDbBodyelement};
    case 5: return {"surface (faceelement)", -1, kDbFaceelement};
    case 6: case 7: return {"face (facenode/faceelface)", kDbFacenode, kDbFaceelface};
    case 8: case 9: return {"edge (edgenode/edgeelside)", kDbEdgenode, kDbEdgeelside};
    case 10: return {"vertex (vertexnode)", kDbVertexnode, -1};
    case 11: case 12: return {"line (linenode/lineelement)", kDbLinenode, kDbLineelement};
    default: return {nullptr, -1, -1};
  }
}

bool meshNode(int32_t node) { return node >= 0 && mdbHasRecord(kDbNode, node, 0) != 0; }
bool meshElement(int32_t element) { return element >= 0 && mdbHasRecord(kDbElement, element, 0) != 0; }
// Once the mesh of the run has changed (failed elements left it), a set may name nodes and
// elements that were in the mesh the run started with; they are passed over.
bool meshChanged() { return analysisLayout().meshChangeCount > 0; }

// Checks of one set; the first bad item is reported, with the set and its position.
class SetItemCheck {
 public:
  SetItemCheck(int32_t position, const cboundary_condition& set) : position_(position), set_(set) {
    if (set.bc_name) name_ = toNarrowText(std::wstring(set.bc_name.view()));
    nodal_ = appliedAtNodes(set.resolvedType);
    if (set.type) typeName_ = toNarrowText(std::wstring(set.type.view()));
  }

  bool run() {
    const std::vector<int32_t>& g = set_.geometry;
    std::size_t p = 0;
    while (p < g.size()) {
      const int32_t kind = g[p];
      at_ = p;
      // A contact set also names rigid analytic surfaces: (kind, index) of a line (22), sphere
      // (23, 25), plane (24) or cylinder (26).
      if (set_.resolvedType == kKwBcContact && kind >= 22 && kind <= 26) {
        if (p + 2 > g.size()) return fail("a geometry item of kind " + std::to_string(kind) + " with too few words");
        if (!analyticSurface(kind, g[p + 1])) return false;
        p += 2;
        continue;
      }
      if (kind < 0 || kind > kLastItemKind) return fail("an unknown geometry kind " + std::to_string(kind));
      const std::size_t words = static_cast<std::size_t>(geometryItemWords(kind));
      if (p + words > g.size()) {
        return fail("a geometry item of kind " + std::to_string(kind) + " with too few words");
      }
      const std::span<const int32_t> args = std::span<const int32_t>(g).subspan(p + 1, words - 1);
      if (!item(kind, args) || !selects(kind, args)) return false;
      p += words;
    }
    return true;
  }

 private:
  bool fail(const std::string& what) {
    logFormat("Error! boundary_condition %d (%s) of the model file: geometry item at position %d names %s\n",
              position_, name_.c_str(), static_cast<int32_t>(at_), what.c_str());
    return false;
  }
  static std::string missing(const char* what, int32_t value) {
    return std::string(what) + " " + std::to_string(value) + ", which is not in the mesh";
  }
  bool failGroup(const char* group, int32_t id, const char* what, int32_t value) {
    logFormat("Error! boundary_condition %d (%s) of the model file: geometry item at position %d names %s group %d, "
              "which lists %s %d, which is not in the mesh\n",
              position_, name_.c_str(), static_cast<int32_t>(at_), group, id, what, value);
    return false;
  }

  bool analyticSurface(int32_t kind, int32_t index) {
    const cfeamodel* model = analysisLayout().model;
    const cboundary_condition_auxiliary* aux = model ? model->boundary_condition_auxiliary.get() : nullptr;
    const auto listed = [&](std::size_t size) { return index >= 0 && static_cast<std::size_t>(index) < size; };
    switch (kind) {
      case 22:
        if (aux && listed(aux->geom_line.size()) && aux->geom_line[static_cast<std::size_t>(index)]) return true;
        return fail("geom_line " + std::to_string(index) + ", which is not in the model file");
      case 24:
        if (aux && listed(aux->geom_plane.size()) && aux->geom_plane[static_cast<std::size_t>(index)]) return true;
        return fail("geom_plane " + std::to_string(index) + ", which is not in the model file");
      case 26:
        if (mdbRealView(kDbGeomCylinder, index, 0).size() >= 7) return true;
        return fail("geom_cylinder " + std::to_string(index) + ", which is not in the geometry file");
      default:
        if (mdbRealView(kDbGeomSphere, index, 0).size() >= 4) return true;
        return fail("geom_sphere " + std::to_string(index) + ", which is not in the geometry file");
    }
  }

  bool item(int32_t kind, std::span<const int32_t> args) {
    int32_t type = 0;
    const int32_t* record = nullptr;
    if (kind <= 2) {
      const int32_t count = args[0] < 0 ? 0 : getElementRecord(args[0], &type, &record);
      if (count == 0) return meshChanged() ? true : fail(missing("element", args[0]));
      // A shell's face word is the side of its surface (0 or 1), not a face number.
      if (kind == 1 && runState().dimension == 3) {
        const ElementSideTable sides = getElementSides(type, kShellFaceView);
        const int32_t faces = isShellType(type) ? 2 : sides.sideCount;
        if (args[1] < 0 || args[1] >= faces) {
          return fail("face " + std::to_string(args[1]) + " of element " + std::to_string(args[0]) +
                      " by kind 1, a face it does not have: a " + mdbDatabaseName(type) + " has the " +
                      (isShellType(type) ? "sides" : "faces") + " 0 to " + std::to_string(faces - 1));
        }
      }
      // An edge given by its local number may leave its nodes unknown (-1).
      if (kind == 2 && !(args[3] >= 0 && args[1] < 0 && args[2] < 0)) {
        for (std::size_t k = 1; k <= 2; ++k) {
          if (std::find(record, record + count, args[k]) == record + count) {
            return fail(missing("element node", args[k]));
          }
        }
      }
      return true;
    }
    if (kind == 3) return meshNode(args[0]) || meshChanged() ? true : fail(missing("node", args[0]));
    if (kind == 17) {
      if (args[0] >= 0 && args[0] < analysisLayout().rigidBodyCount) return true;
      return fail("rigid body " + std::to_string(args[0]) + ", which is not in the model");
    }
    const GroupDatabases groups = groupDatabasesOf(kind);
    if (groups.name == nullptr) return true;
    const int32_t id = args[0];
    // A nodal condition takes the group's node list; other conditions either list.
    const bool hasNodes = id >= 0 && groups.nodes >= 0 && !mdbIntView(groups.nodes, id, 0).empty();
    const bool hasSides = id >= 0 && groups.sides >= 0 && !mdbIntView(groups.sides, id, 0).empty();
    const bool found = (nodal_ && groups.nodes >= 0) ? hasNodes : (hasNodes || hasSides);
    if (!found) {
      return fail(std::string(groups.name) + " group " + std::to_string(id) +
                  ", which is not in the geometry file or is empty");
    }
    if (hasNodes) {
      for (const int32_t n : mdbIntView(groups.nodes, id, 0)) {
        if (!meshNode(n) && !meshChanged()) return failGroup(groups.name, id, "node", n);
      }
    }
    if (hasSides) {
      // Body, surface and line groups list elements; face pairs and edge quadruples begin with one.
      const std::size_t stride = groups.sides == kDbFaceelface ? 2 : groups.sides == kDbEdgeelside ? 4 : 1;
      const std::span<int32_t> list = mdbIntView(groups.sides, id, 0);
      for (std::size_t k = 0; k < list.size(); k += stride) {
        if (!meshElement(list[k]) && !meshChanged()) return failGroup(groups.name, id, "element", list[k]);
      }
    }
    return true;
  }

  // An item that names what exists but selects nothing for the set's type: a node, body or face
  // group's nodes for a condition on element sides, a side an element does not have, an (element,
  // face) item in a 2-D model.
  bool selects(int32_t kind, std::span<const int32_t> args) {
    if (meshChanged()) return true;
    const int32_t d = runState().dimension;
    if (actsOnSides(set_.resolvedType)) {
      const std::string problem = sideItemProblem(set_.resolvedType, typeName_, kind, args, d);
      return problem.empty() ? true : fail(problem);
    }
    if (nodal_ && kind == 1 && d != 3) {
      return fail("face " + std::to_string(args[1]) + " of element " + std::to_string(args[0]) +
                  " by kind 1, which names a face of a 3-D element and selects no node in a 2-D model; a " +
                  typeName_ + " takes nodes: write 2 " + std::to_string(args[0]) +
                  " and the two end nodes of the side and -1, or name the nodes (kind 3, or a face group's facenode, "
                  "kind 6)");
    }
    if (!nodal_ && kind == 7 && !mdbIntView(kDbFaceelface, args[0], 0).empty()) {
      const std::string problem = faceGroupPairProblem(args[0], d);
      return problem.empty() ? true : fail(problem);
    }
    return true;
  }

  int32_t position_;
  const cboundary_condition& set_;
  std::string name_;
  std::string typeName_;
  bool nodal_ = false;
  std::size_t at_ = 0;
};

}  // namespace

int32_t checkGeometryItems() {
  const cfeamodel* model = analysisLayout().model;
  if (model == nullptr) return 1;
  int32_t result = 1;
  for (std::size_t i = 0; i < model->boundary_condition.size(); ++i) {
    const cboundary_condition* set = model->boundary_condition[i];
    if (set == nullptr || set->disabled > 0) continue;
    if (!SetItemCheck(static_cast<int32_t>(i), *set).run()) result = 0;
  }
  return result;
}

}  // namespace vorbix

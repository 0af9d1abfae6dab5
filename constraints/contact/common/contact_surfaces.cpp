// The contact tables from the model's contact sets, and the face search tree of the contact
// pass.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/element_queries.h"
#include "analysis_data/element_sides.h"
#include "analysis_data/equation_layout.h"
#include "analysis_data/face_list.h"
#include "analysis_data/geometry_items.h"
#include "analysis_data/material_access.h"
#include "analysis_data/octree.h"
#include "constraints/contact/common/contact.h"
#include "constraints/contact/common/contact_surfaces.h"
#include "constraints/contact/common/contact_tuning.h"
#include "constraints/contact/common/node_union.h"
#include "constraints/ties/tie_count.h"
#include "constraints/ties/ties.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/run_state.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"
#include "core/text.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

// The run's single contact state. contactState() hands it out, and resetContactState() replaces it
// with a default one.
ContactState gContact;
// The contact faces listed for each element during the set-up (element -> face indices).
std::unordered_map<int32_t, std::vector<int32_t>> gFacesOfElement;
// The node faces listed during the set-up.
std::set<std::pair<int32_t, int32_t>> gNodeFaces;

// A dimension outside 1 to 3 counts as 3.
int32_t dimension() {
  const int32_t d = runState().dimension;
  return d >= 1 && d <= 3 ? d : 3;
}

// Shell thickness of an element's material: the value of prop_thickness, 1 without one.
double shellThickness(int32_t element) {
  // material[0] is the element's material number. Without a record, a material, a thickness or a
  // set thickness value, the result is 1.
  const std::span<int32_t> material = mdbIntView(kDbElementMaterialtype, element, 0);
  const cmaterial* m = material.empty() ? nullptr : modelMaterial(material[0]);
  if (m == nullptr || !m->prop_thickness.get() || isUnset(m->prop_thickness->value)) return 1.0;
  return m->prop_thickness->value;
}

// Appends the sides of the elements of a body (database 27) or surface (database 33) record
// that lie on the boundary of that group.
void addBoundaryFacesOf(int32_t database, int32_t index, int32_t set, bool facesRole, bool nodesRole) {
  // The same `started` byte passes from the face list's build to its walk. Each boundary face is
  // added under the key and roles the walk reports.
  uint8_t started = 0;
  buildFaceList(database, index, &started);
  forEachBoundaryFace(set, facesRole ? 1 : 0, nodesRole ? 1 : 0,
                      [](int32_t element, int32_t side, int32_t key, int32_t, int32_t, uint8_t faces, uint8_t nodes) {
                        addContactFace(element, side, key, faces != 0, nodes != 0);
                      },
                      &started);
}

// A set without a name gives an empty string.
std::string setName(const cboundary_condition& set) {
  return set.bc_name ? toNarrowText(std::wstring(set.bc_name.view())) : std::string();
}

// Null without a model or for an index outside the model's conditions.
const cboundary_condition* modelSet(int32_t index) {
  const cfeamodel* model = analysisLayout().model;
  if (model == nullptr || index < 0 || static_cast<std::size_t>(index) >= model->boundary_condition.size()) {
    return nullptr;
  }
  return model->boundary_condition[static_cast<std::size_t>(index)];
}

// What one contact set gave to the tables: its contact nodes, and its contact faces and rigid
// surfaces.
struct SetYield {
  // Index of the set in the model's boundary conditions.
  int32_t set = 0;
  // The set's option bits as read by contactOptionBits.
  int32_t bits = 0;
  // Contact nodes this set added, taken as the node count after its walk less the count before.
  int32_t nodes = 0;
  // Contact faces plus rigid surfaces this set added, counted the same way.
  int32_t faces = 0;
};

// Contact nodes need a face or a rigid surface to touch, and faces need nodes to touch them;
// without either the contact that the sets ask for never acts. Checked on the run's own mesh
// only: after a mesh change (failed elements left it) a set may have lost its part.
bool checkContactPartners(const std::vector<SetYield>& yields) {
  // After a mesh change, or with no contact set, nothing is checked.
  if (analysisLayout().meshChangeCount > 0 || yields.empty()) return true;
  const bool nodes = gContact.nodeCount > 0;
  const bool faces = gContact.faceCount > 0 || gContact.surfaceCount > 0;
  // True when both roles are present, and also when neither is.
  if (nodes == faces) return true;
  // The set that gave what has no partner.
  const SetYield* lonely = &yields.front();
  for (const SetYield& y : yields) {
    if (nodes ? y.nodes > 0 : y.faces > 0) {
      lonely = &y;
      break;
    }
  }
  const cboundary_condition* set = modelSet(lonely->set);
  logFormat("Error! boundary_condition %d (%s) of the model file: %s\n", lonely->set,
            set ? setName(*set).c_str() : "",
            nodes ? "its contact nodes have nothing to touch: no contact set gives a contact face (option bit 1) or a "
                    "rigid surface"
                  : "its contact faces have nothing to touch them: no contact set gives contact nodes (option bit 0)");
  // A set that asks for the missing role but names nothing of the mesh.
  for (const SetYield& y : yields) {
    // Only sets whose bits ask for the missing role (bit 1 for faces, bit 0 for nodes) yet yielded
    // none of it are named.
    if ((nodes && (y.bits & 2) != 0 && y.faces == 0) || (!nodes && (y.bits & 1) != 0 && y.nodes == 0)) {
      const cboundary_condition* other = modelSet(y.set);
      logFormat("boundary_condition %d (%s) has option bit %d but names no %s of the mesh\n", y.set,
                other ? setName(*other).c_str() : "", nodes ? 1 : 0, nodes ? "face" : "node");
    }
  }
  // False makes buildContactSurfaces end the run.
  return false;
}

// The mesh's bodies: the node sets joined through shared nodes of elements (union-find over the
// nodes, 0 to the highest node number).
class MeshBodies {
 public:
  // Each element joins its first node to each of its other nodes. For example, an element with
  // nodes 4, 7 and 9 joins 4 with 7 and 4 with 9. Nodes of one connected mesh part thus share a
  // root.
  MeshBodies() : nodes_(std::max(analysisLayout().highestNode, 0) + 1) {
    for (int32_t e = 1; e <= analysisLayout().highestElement; ++e) {
      int32_t type = 0;
      const int32_t* nodes = nullptr;
      const int32_t count = getElementRecord(e, &type, &nodes);
      for (int32_t k = 1; k < count; ++k) nodes_.join(nodes[0], nodes[k]);
    }
  }
  // The body of a node (-1 for a number outside the mesh).
  int32_t body(int32_t node) { return nodes_.root(node); }
  // The body of the element's first node, or -1 when the element has no record.
  int32_t bodyOfElement(int32_t element) {
    int32_t type = 0;
    const int32_t* nodes = nullptr;
    return getElementRecord(element, &type, &nodes) > 0 ? body(nodes[0]) : -1;
  }

 private:
  NodeUnion nodes_;
};

// Contact that can only press one body against itself while the mesh holds other bodies: the
// sets name one body where they meant two (a set on the punch alone), and the bodies the contact
// should hold are held by nothing (the solution then finds no support). Self-contact of a mesh of
// one body is taken as meant. Checked on the run's own mesh, before ties take their nodes.
bool checkContactReachesAnotherBody(const std::vector<SetYield>& yields) {
  // Rigid surfaces give a partner off the mesh, so the check stops there. It also stops without
  // contact nodes or contact faces.
  if (analysisLayout().meshChangeCount > 0 || yields.empty() || gContact.surfaceCount > 0) return true;
  if (gContact.nodeCount == 0 || gContact.faceCount == 0) return true;
  MeshBodies bodies;
  int32_t contactBody = -1;
  int32_t firstElement = 0;
  // The first face's element sets contactBody, and any face on another body ends the check as
  // passed.
  for (int32_t f = 0; f < gContact.faceCount; ++f) {
    const std::span<double> r = mdbRealView(kDbContactFace, f, 0);
    if (r.size() <= static_cast<std::size_t>(kContactFaceElement)) continue;
    const int32_t element = static_cast<int32_t>(r[kContactFaceElement]);
    const int32_t b = bodies.bodyOfElement(element);
    if (contactBody < 0) {
      contactBody = b;
      firstElement = element;
    } else if (b != contactBody) {
      return true;
    }
  }
  // A single contact node on another body also passes the check.
  const int32_t lastNode = mdbLastIndex(kDbContactNode, nullptr, 0);
  for (int32_t n = 0; n <= lastNode; ++n) {
    if (mdbHasRecord(kDbContactNode, n, 0) && bodies.body(n) != contactBody) return true;
  }
  // seen starts with contactBody, so only the other bodies are counted, each once. Elements
  // without records give -1 and are skipped.
  int32_t otherBodies = 0;
  std::set<int32_t> seen{contactBody};
  for (int32_t e = 1; e <= analysisLayout().highestElement; ++e) {
    const int32_t b = bodies.bodyOfElement(e);
    if (b >= 0 && seen.insert(b).second) ++otherBodies;
  }
  // With one body in the mesh, self-contact is taken as meant.
  if (otherBodies == 0) return true;
  const cboundary_condition* set = modelSet(yields.front().set);
  logFormat("Error! boundary_condition %d (%s) of the model file: its contact nodes and faces lie on one body of the "
            "mesh (the elements joined to element %d), and so do those of every other contact set: the contact can "
            "only press that body against itself, and the mesh's %d other bod%s take%s no part in it\n",
            yields.front().set, set ? setName(*set).c_str() : "", firstElement, otherBodies,
            otherBodies == 1 ? "y" : "ies", otherBodies == 1 ? "s" : "");
  logMessage("The contact lacks a partner on another body: give the faces (option bit 1) or the nodes (option bit 0) "
             "of the body it should touch, in this set or in a second contact set, or a rigid surface\n");
  return false;
}

// A contact set's option bits as the model file gives them: a whole number from 0 to 255 (the sum
// of the bits 1 to 128); -1 for any other value, which is reported with the value as given.
int32_t contactOptionBits(const cboundary_condition& set, int32_t index) {
  // A set without type values reads as 0. Whole numbers from 0 to 255 are accepted: 5.0 gives 5
  // (bits 1 and 4), while 2.5, 300 or NaN give -1.
  const double value = set.type_values.empty() ? 0.0 : set.type_values[0];
  if (std::isfinite(value) && value >= 0.0 && value <= 255.0 && value == std::floor(value)) {
    return static_cast<int32_t>(value);
  }
  char text[64];
  // to_chars writes the value in its shortest form for the message.
  const auto written = std::to_chars(text, text + sizeof text, value);
  logFormat("Error! boundary_condition %d (%s) of the model file: its contact option bits (type_values 0) are %s, "
            "not a whole number from 1 to 255: the value is a sum of the option bits 1, 2, 4, 8, 16, 32, 64 and 128\n",
            index, setName(set).c_str(), std::string(text, written.ptr).c_str());
  return -1;
}

// The direction of a rigid surface's (x, y, z), unset parts taken as 0; false when it has none.
bool hasDirection(double x, double y, double z, double* shown) {
  // Unset parts count as 0. Only a finite, non-zero length counts as a direction.
  shown[0] = isUnset(x) ? 0.0 : x;
  shown[1] = isUnset(y) ? 0.0 : y;
  shown[2] = isUnset(z) ? 0.0 : z;
  const double length = std::sqrt(shown[0] * shown[0] + shown[1] * shown[1] + shown[2] * shown[2]);
  return length > 0.0 && std::isfinite(length);
}

// Every rigid plane, line and cylinder of the contact sets has a direction (a plane's normal, a
// line's direction, a cylinder's axis): without one the surface never touches a node. Surfaces
// that are not in the model are reported by the check of the sets' items.
bool checkRigidSurfaces() {
  const cfeamodel* model = analysisLayout().model;
  const cboundary_condition_auxiliary* aux = model ? model->boundary_condition_auxiliary.get() : nullptr;
  // Surface records keep the database negated (see addAnalyticSurface), so it is turned back here.
  for (int32_t s = 0; s < gContact.surfaceCount; ++s) {
    const std::span<int32_t> r = mdbIntView(kDbAnalyticContactSurface, s, 0);
    if (r.size() < 3) continue;
    const int32_t database = -r[kSurfaceDatabase];
    const int32_t index = r[kSurfaceIndex];
    double v[3] = {};
    const char* what = nullptr;
    const char* direction = nullptr;
    if (database == kDbGeomPlane && aux && index >= 0 && static_cast<std::size_t>(index) < aux->geom_plane.size()) {
      const cgeom_plane* plane = aux->geom_plane[static_cast<std::size_t>(index)];
      // A plane that is missing from the model or has a direction passes, and so does a line
      // below.
      if (plane == nullptr || hasDirection(plane->bx, plane->by, plane->bz, v)) continue;
      what = "geom_plane";
      direction = "normal";
    } else if (database == kDbGeomLine && aux && index >= 0 && static_cast<std::size_t>(index) < aux->geom_line.size()) {
      const cgeom_line* line = aux->geom_line[static_cast<std::size_t>(index)];
      if (line == nullptr || hasDirection(line->bx, line->by, line->bz, v)) continue;
      what = "geom_line";
      direction = "direction";
    } else if (database == kDbGeomCylinder) {
      const std::span<const double> c = mdbRealView(kDbGeomCylinder, index, 0);
      // A cylinder's axis is its end point (values 4 to 6) less its start point (values 1 to 3).
      if (c.size() < 7 || hasDirection(c[4] - c[1], c[5] - c[2], c[6] - c[3], v)) continue;
      what = "geom_cylinder";
      direction = "axis (its end less its start)";
    } else {
      // Spheres and anything else have no direction to check.
      continue;
    }
    const cboundary_condition* set = modelSet(r[kSurfaceSet]);
    logFormat("Error! boundary_condition %d (%s) of the model file: its rigid surface %s %d has the %s (%g, %g, %g); "
              "a rigid surface needs a %s with a direction\n",
              r[kSurfaceSet], set ? setName(*set).c_str() : "", what, index, direction, v[0], v[1], v[2],
              database == kDbGeomPlane ? "normal" : database == kDbGeomLine ? "line direction" : "cylinder axis");
    // Only the first surface without a direction is reported.
    return false;
  }
  return true;
}

// Writes the surface at the next index, with its database negated, and counts it.
void addAnalyticSurface(int32_t database, int32_t index, int32_t set) {
  int32_t record[3] = {};
  record[kSurfaceDatabase] = -database;
  record[kSurfaceIndex] = index;
  record[kSurfaceSet] = set;
  mdbWriteIntRecord(kDbAnalyticContactSurface, gContact.surfaceCount, record, 3);
  ++gContact.surfaceCount;
}

// The set's items lie in one flat list, each led by a kind and a word. The kind fixes how many
// words the item takes, and unknown kinds advance by a single word.
void walkContactItems(const cboundary_condition& condition, int32_t set, bool facesRole, bool nodesRole) {
  const std::vector<int32_t>& g = condition.geometry;
  const int32_t d = dimension();
  std::size_t p = 0;
  while (p + 1 < g.size()) {
    const int32_t kind = g[p];
    const int32_t word = g[p + 1];
    std::size_t words = 2;
    switch (kind) {
      // An element: only a shell element gives a face, namely its side 0.
      case 0: {
        int32_t type = 0;
        const int32_t* nodes = nullptr;
        if (getElementRecord(word, &type, &nodes) > 0 && isShellType(type)) addContactFace(word, 0, set, facesRole, nodesRole);
        break;
      }
      // An element and its side, in three dimensions only.
      case 1:
        words = 3;
        if (p + 2 < g.size() && d == 3) addContactFace(word, g[p + 2], set, facesRole, nodesRole);
        break;
      // An element, two nodes and a side. A negative side is looked up from the two nodes. An item
      // cut short ends the walk.
      case 2: {
        words = 5;
        if (p + 4 >= g.size()) return;
        int32_t side = g[p + 4];
        if (side < 0) {
          int32_t nodes[kMaxSideNodes];
          if (findElementSideByNodes(word, g[p + 2], g[p + 3], &side, nodes) == 0) break;
          // The found side is written back into the item.
          const_cast<std::vector<int32_t>&>(g)[p + 4] = side;
        }
        addContactFace(word, side, set, facesRole, nodesRole);
        break;
      }
      // A single node, given no shell thickness.
      case 3: addContactNode(word, set, 0.0); break;
      case 4: addBoundaryFacesOf(kDbBodyelement, word, set, facesRole, nodesRole); break;
      // A face record: in three dimensions each of its elements gives side 0, otherwise its
      // boundary sides are taken.
      case 5:
        if (d == 3) {
          for (const int32_t e : std::vector<int32_t>(mdbIntView(kDbFaceelement, word, 0).begin(),
                                                      mdbIntView(kDbFaceelement, word, 0).end())) {
            addContactFace(e, 0, set, facesRole, nodesRole);
          }
        } else {
          addBoundaryFacesOf(kDbFaceelement, word, set, facesRole, nodesRole);
        }
        break;
      // Node lists: kind 6 reads face nodes, kind 10 vertex nodes, and kinds 8, 11 and 12 edge
      // nodes.
      case 6: case 8: case 10: case 11: case 12: {
        const int32_t database = kind == 6 ? kDbFacenode : kind == 10 ? kDbVertexnode : kDbEdgenode;
        const std::vector<int32_t> list(mdbIntView(database, word, 0).begin(), mdbIntView(database, word, 0).end());
        for (const int32_t n : list) addContactNode(n, set, 0.0);
        break;
      }
      // Pairs of element and side, in three dimensions only.
      case 7:
        if (d == 3) {
          const std::vector<int32_t> list(mdbIntView(kDbFaceelface, word, 0).begin(),
                                          mdbIntView(kDbFaceelface, word, 0).end());
          for (std::size_t k = 0; k + 1 < list.size(); k += 2) addContactFace(list[k], list[k + 1], set, facesRole, nodesRole);
        }
        break;
      // In three dimensions an edge gives its nodes, and only when the set has the node role. In
      // two dimensions its quadruples of element, two nodes and side give faces, with a missing
      // side looked up but not written back.
      case 9:
        if (d == 3) {
          if (nodesRole) {
            const std::vector<int32_t> list(mdbIntView(kDbEdgenode, word, 0).begin(), mdbIntView(kDbEdgenode, word, 0).end());
            for (const int32_t n : list) addContactNode(n, set, 0.0);
          }
        } else {
          std::vector<int32_t> list(mdbIntView(kDbEdgeelside, word, 0).begin(), mdbIntView(kDbEdgeelside, word, 0).end());
          for (std::size_t k = 0; k + 3 < list.size(); k += 4) {
            int32_t side = list[k + 3];
            if (side < 0) {
              int32_t nodes[kMaxSideNodes];
              if (findElementSideByNodes(list[k], list[k + 1], list[k + 2], &side, nodes) == 0) continue;
            }
            addContactFace(list[k], side, set, facesRole, nodesRole);
          }
        }
        break;
      // Kind 15 hands every item after it to collectSetElements as a list to leave out. Every
      // boundary face not in that list is added, and nothing after the kind is walked here.
      case 15:
        collectSetElements(std::span<const int32_t>(g).subspan(p + 2), set, facesRole, nodesRole,
                           [](int32_t element, int32_t side, int32_t key, int32_t, int32_t, uint8_t faces,
                              uint8_t nodes) { addContactFace(element, side, key, faces != 0, nodes != 0); },
                           true);
        return;
      // Rigid surfaces: a line only in two dimensions, kinds 23 and 25 spheres, 24 a plane and 26
      // a cylinder.
      case 22: if (d == 2) addAnalyticSurface(kDbGeomLine, word, set); break;
      case 23: case 25: addAnalyticSurface(kDbGeomSphere, word, set); break;
      case 24: addAnalyticSurface(kDbGeomPlane, word, set); break;
      case 26: addAnalyticSurface(kDbGeomCylinder, word, set); break;
      default: words = 1; break;
    }
    p += words;
  }
}

bool hasTies() { return constrainedNodeCount() > 0; }

}  // namespace

// Marks each element side the items name, then walks the boundary faces of all elements. Only
// faces left unmarked go to unmarkedFace.
void collectSetElements(std::span<const int32_t> items, int32_t set, bool facesRole, bool nodesRole,
                        const BoundaryFaceCallback& unmarkedFace, bool analyticSurfaces) {
  const int32_t highest = mdbLastIndex(kDbElement, nullptr, 0);
  if (highest < 0) return;
  // One byte per element and side (at most eight sides).
  std::vector<uint8_t> marked(static_cast<std::size_t>(highest + 1) * 8, 0);
  const auto mark = [&](int32_t element, int32_t side) {
    if (element < 0 || element > highest || side < 0 || side >= 8) return;
    marked[static_cast<std::size_t>(element) * 8 + static_cast<std::size_t>(side)] = 1;
  };
  // A whole element marks its sides 0 to 5, and only when the element has a record.
  const auto markAll = [&](int32_t element) {
    if (!mdbHasRecord(kDbElement, element, 0)) return;
    for (int32_t s = 0; s < 6; ++s) mark(element, s);
  };
  std::size_t p = 0;
  while (p + 1 < items.size()) {
    const int32_t kind = items[p];
    const int32_t word = items[p + 1];
    std::size_t words = 2;
    switch (kind) {
      case 0: markAll(word); break;
      case 1:
        words = 3;
        if (p + 2 < items.size() && dimension() == 3) mark(word, items[p + 2]);
        break;
      case 2:
        words = 5;
        if (p + 4 < items.size()) {
          int32_t side = items[p + 4];
          int32_t nodes[kMaxSideNodes];
          // A side not found from the nodes becomes -1, which mark ignores.
          if (side < 0 && findElementSideByNodes(word, items[p + 2], items[p + 3], &side, nodes) == 0) side = -1;
          mark(word, side);
        }
        break;
      case 4:
      case 5: {
        const std::span<int32_t> list = mdbIntView(kind == 4 ? kDbBodyelement : kDbFaceelement, word, 0);
        for (const int32_t e : list) markAll(e);
        break;
      }
      case 7: {
        const std::span<int32_t> list = mdbIntView(kDbFaceelface, word, 0);
        for (std::size_t k = 0; k + 1 < list.size(); k += 2) mark(list[k], list[k + 1]);
        break;
      }
      case 9: {
        const std::span<int32_t> list = mdbIntView(kDbEdgeelside, word, 0);
        for (std::size_t k = 0; k + 3 < list.size(); k += 4) mark(list[k], list[k + 3]);
        break;
      }
      case 22: if (analyticSurfaces && dimension() == 2) addAnalyticSurface(kDbGeomLine, word, set); break;
      case 24: if (analyticSurfaces) addAnalyticSurface(kDbGeomPlane, word, set); break;
      // Spheres and cylinders are two-word items here as in the main walk; inside an exclusion
      // list they name nothing to leave out.
      case 23: case 25: case 26: break;
      // Other kinds, node items among them, name no element sides. They are skipped by their word
      // count from geometryItemWords.
      default: words = static_cast<std::size_t>(geometryItemWords(kind)); break;
    }
    p += words;
  }
  uint8_t started = 0;
  // The face list covers every element index up to the highest one.
  buildFaceList(kDbElement, highest + 1, &started);
  forEachBoundaryFace(set, facesRole ? 1 : 0, nodesRole ? 1 : 0,
                      [&](int32_t element, int32_t side, int32_t key, int32_t bodyMark, int32_t faceMark, uint8_t faces,
                          uint8_t nodes) {
                        // Marked sides are left out, and all others reach the caller's callback
                        // unchanged.
                        if (element >= 0 && element <= highest && side >= 0 && side < 8 &&
                            marked[static_cast<std::size_t>(element) * 8 + static_cast<std::size_t>(side)] != 0) {
                          return;
                        }
                        unmarkedFace(element, side, key, bodyMark, faceMark, faces, nodes);
                      },
                      &started);
}

ContactState& contactState() { return gContact; }
// Also clears the set-up's face and node-face maps.
void resetContactState() {
  gContact = ContactState{};
  gFacesOfElement.clear();
  gNodeFaces.clear();
}

int32_t contactElementCount() { return gContact.elementCount; }
int32_t contactNodeCount() { return gContact.nodeCount; }
// The contact with analytic surfaces leaves couplings between the velocity components of its
// nodes in their nodal matrix blocks (contactCouplings): the solvers read them whenever the
// model has such surfaces.
int32_t contactCouplingSwitch() { return gContact.surfaceCount > 0 ? 1 : 0; }
// Counts only nodes facing mesh faces: rigid surfaces do not count here.
bool contactSurfacesPresent() { return gContact.nodeCount > 0 && gContact.faceCount > 0; }

void addContactNode(int32_t node, int32_t set, double thickness) {
  // Negative numbers, nodes without a record and nodes already listed are skipped. A node in two
  // sets thus keeps the first set and thickness.
  if (node < 0 || !mdbHasRecord(kDbNode, node, 0) || mdbHasRecord(kDbContactNode, node, 0)) return;
  double record[kContactNodeWidth] = {};
  record[kNodeSet] = set;
  const std::span<double> x = mdbRealView(kDbNode, node, 0);
  // Reference coordinates: the node's first d coordinates.
  for (int32_t i = 0; i < dimension() && static_cast<std::size_t>(i) < x.size(); ++i) {
    record[kNodeReference + i] = x[static_cast<std::size_t>(i)];
  }
  record[kNodeThickness] = thickness;
  int32_t count = kContactNodeWidth;
  // Slots 0 and 1 of the node's contact record start with the same values.
  mdbAccessRecord(kDbContactNode, node, nullptr, record, &count, 0, kAccessWrite);
  mdbAccessRecord(kDbContactNode, node, nullptr, record, &count, 1, kAccessWrite);
  ++gContact.nodeCount;
}

void addContactFace(int32_t element, int32_t side, int32_t set, bool facesRole, bool nodesRole) {
  int32_t type = 0;
  const int32_t* nodes = nullptr;
  const int32_t count = getElementRecord(element, &type, &nodes);
  // Returns when the element has no record or the side is negative.
  if (count == 0 || side < 0) return;
  // With ties in the model, elements with extended nodes give no contact face or nodes.
  if (hasTies() && mdbHasRecord(kDbElementExtendedNodes, element, 0)) return;
  const ElementSideTable sides = getElementSides(type, kShellFaceView);
  // A side beyond the element type's side table is dropped, except for shells.
  if (side >= sides.sideCount && !isShellType(type)) return;
  // Rods and beams never give contact faces.
  if (facesRole && type != kDbRod && type != kDbBeam) {
    std::vector<int32_t>& faces = gFacesOfElement[element];
    // A side already listed for this element only takes the new set: for faces the last set wins,
    // and no duplicate record is made.
    for (const int32_t f : faces) {
      double* r = mdbRealRecord(kDbContactFace, f, 0);
      if (r != nullptr && static_cast<int32_t>(r[kContactFaceSide]) == side) {
        r[kContactFaceSet] = set;
        return;
      }
    }
    // Each face of an element carries the number of that element's listed faces. Adding a third
    // face raises the first two from 2 to 3 and gives the new one 3.
    const int32_t listed = static_cast<int32_t>(faces.size());
    for (const int32_t f : faces) {
      if (double* r = mdbRealRecord(kDbContactFace, f, 0)) r[kContactFaceMultiplicity] += 1.0;
    }
    faces.push_back(gContact.faceCount);
    double record[kContactFaceWidth] = {};
    record[kContactFaceElement] = element;
    record[kContactFaceSide] = side;
    record[kContactFaceSet] = set;
    record[kContactFaceMultiplicity] = 1.0 + listed;
    record[kContactFaceMarker] = -1.0;
    int32_t width = kContactFaceWidth;
    mdbAccessRecord(kDbContactFace, gContact.faceCount, nullptr, record, &width, 0, kAccessWrite);
    ++gContact.faceCount;
  }
  if (nodesRole) {
    // Shells give their side 0 nodes with the material's thickness, and other elements their
    // side's nodes with thickness 0.
    const double thickness = isShellType(type) ? shellThickness(element) : 0.0;
    const int32_t j = isShellType(type) ? 0 : side;
    if (j >= sides.sideCount) return;
    // The node face is kept only for a set without the face role, and once per element and side.
    if (!facesRole && !isShellType(type) && gNodeFaces.insert({element, j}).second) gContact.nodeFaces.emplace_back(element, j);
    for (const int32_t local : sides.side(j)) {
      // Side table entries are local node positions, and those past the element's node count are
      // skipped.
      if (local < count) addContactNode(nodes[local], set, thickness);
    }
  }
}

// Rebuilds the contact tables from the model's enabled contact sets. It runs the checks, any of
// which ends the run, and then reserves room for the contact elements. Finally it drops the
// contact nodes that ties hold.
void buildContactSurfaces() {
  gContact.nodeCount = 0;
  gContact.faceCount = 0;
  gFacesOfElement.clear();
  gNodeFaces.clear();
  gContact.nodeFaces.clear();
  gContact.surfaceCount = 0;
  gContact.elementCount = 0;
  gContact.previousElementCount = 0;
  // Each face geometry record holds one value per equation of a node and then the face stiffness
  // part.
  mdbResetDatabase(kDbContactFaceGeometry, std::max(equationDofMap().equationsPerNode, 0) + kFaceStiffness);
  mdbResetDatabase(kDbContactNode, kContactNodeWidth);
  mdbClearDatabase(kDbContactFace, 0);
  mdbClearDatabase(kDbAnalyticContactSurface, 0);
  const cfeamodel* model = analysisLayout().model;
  if (model == nullptr) return;
  // What each set gave, for the check of the sets below.
  std::vector<SetYield> yields;
  for (std::size_t i = 0; i < model->boundary_condition.size(); ++i) {
    const cboundary_condition* set = model->boundary_condition[i];
    if (set == nullptr || set->disabled > 0 || set->resolvedType != kKwBcContact) continue;
    // A set without a time, or with time type 0, takes no part.
    if (!set->time || set->time->type == 0) continue;
    const int32_t bits = contactOptionBits(*set, static_cast<int32_t>(i));
    // Bits outside 0 to 255 were already reported by contactOptionBits.
    if (bits < 0) fatalExit(0);
    // Neither bit 0 (nodes) nor bit 1 (faces) is set.
    if ((bits & 3) == 0) {
      logFormat("Error! boundary_condition %d (%s) of the model file: its contact option bits (type_values 0) are %d, "
                "which give the set no part in the contact: bit 0 makes its nodes contact nodes, bit 1 its faces "
                "contact faces\n",
                static_cast<int32_t>(i), setName(*set).c_str(), bits);
      fatalExit(0);
    }
    // y starts with the counts before the walk, and the two lines below turn them into what this
    // set added.
    SetYield y{static_cast<int32_t>(i), bits, gContact.nodeCount, gContact.faceCount + gContact.surfaceCount};
    walkContactItems(*set, static_cast<int32_t>(i), (bits & 2) != 0, (bits & 1) != 0);
    y.nodes = gContact.nodeCount - y.nodes;
    y.faces = gContact.faceCount + gContact.surfaceCount - y.faces;
    yields.push_back(y);
  }
  // The checks run in this order and stop at the first failure, so only one problem is reported.
  if (!checkRigidSurfaces() || !checkContactPartners(yields) || !checkContactReachesAnotherBody(yields)) fatalExit(0);
  if (gContact.nodeCount > 0 && (gContact.faceCount > 0 || gContact.surfaceCount > 0)) {
    // Room for one contact element per contact node after the last solver element.
    const int32_t top = std::max(mdbLastIndex(kDbSolverElement, nullptr, 0), 0) + gContact.nodeCount;
    mdbReserve(kDbSolverElement, top, 0, kGrowMinimum, 0, 0);
    mdbReserve(kDbStiffnessMatrixIndex, top, 0, kGrowMinimum, 0, 0);
    if (gContact.faceCount > 0) mdbReserve(kDbContactFaceGeometry, gContact.faceCount, 0, kGrowMinimum, 0, 0);
  }
  // The set-up maps are cleared here, so faces added after this point are not merged with the
  // earlier ones.
  gFacesOfElement.clear();
  gNodeFaces.clear();
  // A contact node with a constraint list from ties loses both of its slots and leaves the count.
  if (hasTies()) {
    const int32_t last = mdbLastIndex(kDbContactNode, nullptr, 0);
    for (int32_t n = 0; n <= last; ++n) {
      if (!mdbHasRecord(kDbConstraintList, n, 0) || !mdbHasRecord(kDbContactNode, n, 0)) continue;
      mdbDeleteRecord(kDbContactNode, n, 0);
      mdbDeleteRecord(kDbContactNode, n, 1);
      --gContact.nodeCount;
    }
  }
}

int32_t faceTreeCapacity(int32_t faceCount, int32_t dimensionOfRun) {
  const ContactTuning& t = kContactTuning;
  const int32_t c = dimensionOfRun == 2 ? t.treeBucketPlane : t.treeBucketSolid;
  // The capacity grows with the number of faces but is held between the dimension's bucket size c
  // and 2c.
  return std::clamp(faceCount / t.treeFacesPerBucket, c, 2 * c);
}

namespace {

// The tree's objects are face indices, each in its own small holder.
int32_t faceOf(const void* object) { return *static_cast<const int32_t*>(object); }

void contactFaceBounds(const void* object, double* lower, double* upper) {
  const std::span<double> g = mdbRealView(kDbContactFaceGeometry, faceOf(object), 0);
  for (int32_t i = 0; i < 3; ++i) {
    // A geometry record too short for the box gives a zero box.
    lower[i] = g.size() > 5 ? g[static_cast<std::size_t>(kFaceLower + i)] : 0.0;
    upper[i] = g.size() > 5 ? g[static_cast<std::size_t>(kFaceUpper + i)] : 0.0;
  }
}
void contactFaceCentre(const void* object, double* centre) {
  const std::span<double> g = mdbRealView(kDbContactFaceGeometry, faceOf(object), 0);
  for (int32_t i = 0; i < 3; ++i) centre[i] = g.size() > 11 ? g[static_cast<std::size_t>(kFaceCentroid + i)] : 0.0;
}
// A face can hold a point when the point lies in the face's box (its element's box over the
// increment, widened by the face pass's margin), the same closed box the tree files the face by.
int32_t contactFaceContainsPoint(const void* object, const double* point) {
  const std::span<double> g = mdbRealView(kDbContactFaceGeometry, faceOf(object), 0);
  // A record too short for the box holds no point.
  if (g.size() <= static_cast<std::size_t>(kFaceUpper + 2)) return 0;
  for (int32_t i = 0; i < dimension(); ++i) {
    if (point[i] < g[static_cast<std::size_t>(kFaceLower + i)] || point[i] > g[static_cast<std::size_t>(kFaceUpper + i)]) {
      return 0;
    }
  }
  return 1;
}

}  // namespace

// Each extent is raised to at least L, the mean of the mean extent m and of the mean of max(m,
// e_i), so a flat box still gets a depth. For example, in two dimensions extents 10 and 0 give m =
// 5, a mean of 7.5 and L = 6.25, so the extents become 10 and 6.25.
OctantBucketTree* buildFaceSearchTree(int32_t faceCount, const double* lowerCorner, const double* upperCorner) {
  const int32_t d = dimension();
  double lower[3] = {lowerCorner[0], lowerCorner[1], lowerCorner[2]};
  double e[3] = {0.0, 0.0, 0.0};
  // In two dimensions the tree's third coordinate starts at 0 with extent 0.
  if (d == 2) lower[2] = 0.0;
  for (int32_t i = 0; i < d; ++i) e[i] = upperCorner[i] - lowerCorner[i];
  const double m = (e[0] + e[1] + e[2]) / d;
  double sum = 0.0;
  for (int32_t i = 0; i < d; ++i) sum += std::max(m, e[i]) / d;
  const double L = (sum + m) / 2.0;
  for (int32_t i = 0; i < d; ++i) e[i] = std::max(e[i], L);
  OctantBucketTree* tree = createOctree(d, faceTreeCapacity(faceCount, d), lower, e, contactFaceBounds, contactFaceCentre,
                                        contactFaceContainsPoint);
  if (tree == nullptr) return nullptr;
  for (int32_t f = 0; f < faceCount; ++f) {
    if (!mdbHasRecord(kDbContactFaceGeometry, f, 0)) continue;
    // Each face index lives in its own holder on the heap. Faces without a geometry record are
    // left out. freeFaceSearchTree deletes the holders.
    octreeInsert(new int32_t(f), tree);
  }
  return tree;
}

void freeFaceSearchTree(OctantBucketTree* tree) {
  if (tree == nullptr) return;
  std::vector<int32_t*> holders;
  // The object list can name a holder more than once. Sorting and unique leave each holder to be
  // deleted once, after the tree itself is destroyed.
  for (void* object : tree->header.objects) holders.push_back(static_cast<int32_t*>(object));
  std::sort(holders.begin(), holders.end());
  holders.erase(std::unique(holders.begin(), holders.end()), holders.end());
  tree->header.objects.clear();
  destroyOctree(tree);
  for (int32_t* h : holders) delete h;
}

}  // namespace vorbix

/*
 * Checks the items of side-loading boundary conditions and composes a message for each item that
 * selects no valid side, or an empty string when the item passes. actsOnSides picks the condition
 * keywords that load sides. sideItemProblem switches on the item kind and, for a rejected kind,
 * explains what the kind selects, what the condition takes (kindsTaken) and how to correct the
 * geometry file. Face-group pairs are checked against elementSideCount in faceGroupPairProblem.
 * Node-pair items (kind 2 and the quadruples of kind 9) are matched by sideByEndNodes against the
 * element's side table, which uses the edges of solids in 3-D and the plain sides otherwise.
 */
#include "analysis_data/side_item_check.h"

#include <string>

#include "analysis_data/element_queries.h"
#include "analysis_data/element_sides.h"
#include "analysis_data/element_types.h"
#include "core/store/mdb.h"

namespace vorbix {

namespace {

std::string number(int32_t value) { return std::to_string(value); }

// The element type number is used as a database id; its non-empty store name is preferred, else a
// generic text with the number.
std::string typeOf(int32_t type) {
  const char* name = mdbDatabaseName(type);
  return name != nullptr && name[0] != '\0' ? name : "element of type " + number(type);
}

// The kinds a side condition takes, in the model's dimension.
std::string kindsTaken(const std::string& typeName, int32_t dimension) {
  if (dimension == 3) {
    return "a " + typeName +
           " takes element faces: kind 7 (a face group's faceelface pairs), 1 (element, face), 2 (element, node, "
           "node, -1: an edge) or 9 (an edge group's edgeelside quadruples), on shells also 0 (the element) or 5 (a "
           "faceelement group)";
  }
  return "a " + typeName +
         " takes element sides: kind 7 (a face group's faceelface pairs, each (element, side)), 2 (element, node, "
         "node, -1: the side between two corner nodes) or 9 (an edge group's edgeelside quadruples)";
}

// The side of the element whose end nodes are a and b, in either order (the edges of a solid in
// 3-D, else the element's sides); -1 when none.
int32_t sideByEndNodes(int32_t element, int32_t a, int32_t b, int32_t dimension) {
  int32_t type = 0;
  const int32_t* nodes = nullptr;
  const int32_t count = getElementRecord(element, &type, &nodes);
  // In 3-D, only solids switch to the edge view, since a node pair on a solid names an edge;
  // shells keep their ordinary sides.
  const bool edges = dimension == 3 && !isShellType(type);
  const ElementSideTable sides = getElementSides(type, edges ? kEdgeView : 0);
  for (int32_t j = 0; count > 0 && j < sides.sideCount; ++j) {
    const std::span<const int32_t> local = sides.side(j);
    // Sides whose end indices lie beyond the record's node count are skipped. Only a side's first
    // and last local nodes are compared, so mid-side nodes play no part. If a side runs from local
    // node 1 to local node 2 of an element with nodes 10, 11, 12, 13, then (12, 11) matches as
    // well as (11, 12).
    if (local.front() >= count || local.back() >= count) continue;
    const int32_t first = nodes[local.front()];
    const int32_t last = nodes[local.back()];
    if ((first == a && last == b) || (first == b && last == a)) return j;
  }
  return -1;
}

// A negative group never has a record; otherwise any non-empty version-0 record counts.
bool hasRecord(int32_t database, int32_t group) { return group >= 0 && !mdbIntView(database, group, 0).empty(); }

// Builds the shared message for kinds that select nodes: it names the item, states what the
// condition takes instead and appends the cure.
std::string nodeKindProblem(const std::string& taken, const char* what, int32_t kind, int32_t id,
                            const std::string& cure) {
  return std::string(what) + " " + number(id) + " by kind " + number(kind) + ", which selects nodes; " + taken +
         ", never nodes: " + cure;
}

}  // namespace

// Only these condition keywords load element sides; every other keyword gives false.
bool actsOnSides(KeywordCode type) {
  switch (type) {
    case kKwBcPressure:
    case kKwBcForce:
    case kKwBcHydroPressure:
    case kKwBcFlux:
    case kKwBcConvection:
    case kKwBcRadiation:
    case kKwBcLorentzSurface:
    case kKwBcUserDistributed:
      return true;
    default:
      return false;
  }
}

// A shell in a 3-D model counts two sides whatever its side table holds; every other element uses
// the count of its default side table.
int32_t elementSideCount(int32_t type, int32_t dimension) {
  if (dimension == 3 && isShellType(type)) return 2;
  return getElementSides(type, 0).sideCount;
}

// Walks the group's faceelface record as (element, side) pairs, ignoring a trailing odd entry.
// Pairs whose element has no record are skipped. The first pair with a side outside 0 to count - 1
// produces the message; for example, the pair (5, 4) on a four-sided element fails because its
// sides are 0 to 3.
std::string faceGroupPairProblem(int32_t group, int32_t dimension) {
  const std::span<int32_t> pairs = mdbIntView(kDbFaceelface, group, 0);
  for (std::size_t p = 0; p + 2 <= pairs.size(); p += 2) {
    int32_t type = 0;
    const int32_t* nodes = nullptr;
    if (getElementRecord(pairs[p], &type, &nodes) == 0) continue;
    const int32_t sides = elementSideCount(type, dimension);
    const int32_t side = pairs[p + 1];
    if (side >= 0 && side < sides) continue;
    // Solids in 3-D speak of faces, while shells and 2-D elements speak of sides.
    const char* word = dimension == 3 && !isShellType(type) ? "face" : "side";
    return "face group " + number(group) + " by kind 7, whose pair (element " + number(pairs[p]) + ", " + word + " " +
           number(side) + ") names a " + word + " element " + number(pairs[p]) + " does not have: a " + typeOf(type) +
           " has the " + word + "s 0 to " + number(sides - 1) +
           (dimension == 3 ? "" : " (a 2-D element's sides are its edges)") +
           "; correct the pair in the faceelface record of the geometry file";
  }
  return {};
}

// Kind 1 reads args[1], and kind 2 reads args[1] to args[3], so items of these kinds must carry
// those entries. Kinds 3, 4, 8, 10, 11 and 12 are always rejected. Kinds 6 and 8 get a cure that
// depends on whether the group already has pairs or quadruples.
std::string sideItemProblem(KeywordCode type, const std::string& typeName, int32_t kind, std::span<const int32_t> args,
                            int32_t dimension) {
  const std::string taken = kindsTaken(typeName, dimension);
  const std::string pair = dimension == 3 ? "(element, face)" : "(element, side)";
  // The id is the item's first argument; an empty args gives 0.
  const int32_t id = args.empty() ? 0 : args[0];
  int32_t elementType = 0;
  const int32_t* nodes = nullptr;
  switch (kind) {
    case 0:
      // Passes only for an element that has a record and is a shell.
      if (getElementRecord(id, &elementType, &nodes) > 0 && isShellType(elementType)) return {};
      return "element " + number(id) + " (a " + typeOf(elementType) + ") by kind 0, which takes the surface of a " +
             "shell element only; " + taken + ": name the loaded sides of element " + number(id) +
             (dimension == 3 ? " (kind 1 and its face, or a face group, kind 7)"
                             : " (kind 2 and its side's end nodes, or a face group, kind 7)");
    case 1:
      // In 3-D, kind 1 passes as it stands; neither the element nor its face number is checked
      // here.
      if (dimension == 3) return {};
      return "face " + number(args[1]) + " of element " + number(id) +
             " by kind 1, which names a face of a 3-D element and selects nothing in a 2-D model; " + taken +
             ": write 2 " + number(id) + " with the side's two end nodes and -1, or list (" + number(id) + ", side) " +
             "in a face group's faceelface record and write 7 and the group's number";
    case 2: {
      // Both node slots negative with a non-negative last slot pass without a node check;
      // otherwise the two nodes must be the ends of one side.
      if (args[3] >= 0 && args[1] < 0 && args[2] < 0) return {};
      if (sideByEndNodes(id, args[1], args[2], dimension) >= 0) return {};
      // The type is read again here only for the message, since sideByEndNodes keeps its own.
      getElementRecord(id, &elementType, &nodes);
      const bool solidEdge = dimension == 3 && !isShellType(elementType);
      return "element " + number(id) + " and its nodes " + number(args[1]) + " and " + number(args[2]) +
             " by kind 2, which are not the two end nodes of one of its " + (solidEdge ? "edges" : "sides") + " (a " +
             typeOf(elementType) + "), so the item names no side; give the two corner nodes at the ends of the " +
             "loaded " + (solidEdge ? "edge" : "side");
    }
    case 3:
      return nodeKindProblem(taken, "node", kind, id,
                             "list the faces or sides that hold the node in a face group (faceelface) and write 7 and "
                             "its number");
    case 4:
      return "body group " + number(id) + " by kind 4, which selects the elements of a body (bodyelement), not the " +
             "sides to load; " + taken + ": list the loaded " + (dimension == 3 ? "faces" : "sides") + " as " + pair +
             " pairs in the " + "faceelface record of a face group in the geometry file and write 7 and its number";
    case 5: {
      // In 3-D the group passes when every listed element that has a record is a shell; an empty
      // group also passes, because shells starts true. In 2-D the group is always rejected.
      if (dimension == 3) {
        bool shells = true;
        for (const int32_t e : mdbIntView(kDbFaceelement, id, 0)) {
          if (getElementRecord(e, &elementType, &nodes) > 0 && !isShellType(elementType)) shells = false;
        }
        if (shells) return {};
      }
      return "surface group " + number(id) + " by kind 5, which takes the surfaces of shell elements" +
             (dimension == 3 ? " and lists others" : ", and a 2-D model has none") + "; " + taken +
             ": list the loaded sides as " + pair + " pairs in the faceelface record of a face group and write 7 and " +
             "its number";
    }
    case 6:
      return nodeKindProblem(
          taken, "face group", kind, id,
          hasRecord(kDbFaceelface, id)
              ? ("write 7 " + number(id) + " to load the faceelface pairs of face group " + number(id))
              : ("give face group " + number(id) + " its " + pair + " pairs in a faceelface " +
                 "record of the geometry file and write 7 " + number(id)));
    case 7:
      // When the group has pairs, each pair's side number is checked; without pairs, the item
      // selects nothing.
      if (hasRecord(kDbFaceelface, id)) return faceGroupPairProblem(id, dimension);
      return "face group " + number(id) + " by kind 7, which holds only nodes (facenode) and no " + pair +
             " pairs (faceelface), so the item selects no side; " + taken + ": give face group " + number(id) +
             " its " + pair + " pairs in a faceelface record of the geometry file";
    case 8:
      return nodeKindProblem(
          taken, "edge group", kind, id,
          hasRecord(kDbEdgeelside, id)
              ? ("write 9 " + number(id) + " to load the edgeelside sides of edge group " + number(id))
              : ("give edge group " + number(id) +
                 " its (element, node, node, -1) quadruples in an "
                 "edgeelside record of the geometry file and write 9 " +
                 number(id)));
    case 9:
      // Quadruples whose last entry is non-negative are skipped; each of the others must match a
      // side by its end nodes. A trailing incomplete quadruple is ignored.
      if (hasRecord(kDbEdgeelside, id)) {
        const std::span<int32_t> quads = mdbIntView(kDbEdgeelside, id, 0);
        for (std::size_t q = 0; q + 4 <= quads.size(); q += 4) {
          if (quads[q + 3] >= 0 || sideByEndNodes(quads[q], quads[q + 1], quads[q + 2], dimension) >= 0) continue;
          return "edge group " + number(id) + ", whose quadruple (element " + number(quads[q]) + ", nodes " +
                 number(quads[q + 1]) + " and " + number(quads[q + 2]) + ") names no side of the element: give the " +
                 "two corner nodes at the ends of the side in the edgeelside record of the geometry file";
        }
        return {};
      }
      return "edge group " + number(id) + " by kind 9, which holds only nodes (edgenode) and no edgeelside " +
             "quadruples, so the item selects no side; " + taken + ": give edge group " + number(id) +
             " its (element, node, node, -1) quadruples in an edgeelside record of the geometry file";
    case 10:
      return nodeKindProblem(taken, "vertex group", kind, id,
                             "name the faces or sides at the vertex in a face group (faceelface) and write 7 and its "
                             "number");
    case 11:
    case 12:
      return nodeKindProblem(taken, "line group", kind, id,
                             "name the loaded sides in a face group (faceelface) and write 7 and its number");
    // Unknown kinds pass unchecked, and the condition type plays no part in the check.
    default:
      (void)type;
      return {};
  }
}

}  // namespace vorbix

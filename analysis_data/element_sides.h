#pragma once
// ElementSideTable: the constant description of the sides (edges or faces) of every element
// type, in the local node numbering of the element records:
//   lines                 0, 1
//   quadrilaterals (p)    tensor order, node = i + (p+1) j          (quad4/9/16, shell4/9/16)
//   hexahedra (p)         node = i + (p+1) j + (p+1)^2 k           (hexa8/27/64)
//   triangles             row by row: tri6 is 0 1 2 / 3 4 / 5      (tri3/6, shell3/6)
//   tetrahedra            layer by layer, each row by row          (tetra4/10)
// Every table is immutable and shared by all callers; a side's nodes are at
// sides[j * nodesPerSide ...], its corners at corners[j * cornersPerSide ...].

#include <cstdint>
#include <span>

#include "analysis_data/element_types.h"
#include "core/store/keyword_code.h"

namespace vorbix {

// View flags of getElementSides. Without flags: faces of solids, edges of plane elements and
// shells. A flag that does not apply to a type is ignored.
inline constexpr int32_t kShellFaceView = 1;  // a shell is one face holding all its nodes
inline constexpr int32_t kEdgeView = 2;       // a solid gives its edges

struct ElementSideTable {
  int32_t sideCount = 0;
  int32_t nodesPerSide = 0;
  const int32_t* sides = nullptr;
  int32_t cornersPerSide = 0;
  const int32_t* corners = nullptr;

  std::span<const int32_t> side(int32_t j) const {
    return {sides + static_cast<std::size_t>(j) * static_cast<std::size_t>(nodesPerSide),
            static_cast<std::size_t>(nodesPerSide)};
  }
  std::span<const int32_t> sideCorners(int32_t j) const {
    return {corners + static_cast<std::size_t>(j) * static_cast<std::size_t>(cornersPerSide),
            static_cast<std::size_t>(cornersPerSide)};
  }
};

// The sides of an element type in a view. Types without tables (beam3, beam4, tri10, tetra20,
// shell10, any code outside 2..23) give a table with no sides.
ElementSideTable getElementSides(int32_t type, int32_t viewFlags);

// The closed boundary loops of an element type: one per face of a solid, one for a plane
// element or shell (corner and edge nodes in order around it, interior nodes left out).
// Same form as the side table; types without loops give none.
ElementSideTable getElementFaceLoops(int32_t type);

// Types 6 to 11.
constexpr bool isPlaneType(int32_t type) { return type >= kDbQuad4 && type <= kDbTri10; }
// Types 15 to 17.
constexpr bool isHexahedronType(int32_t type) { return type >= kDbHexa8 && type <= kDbHexa64; }
// A face of a hexahedron drawn to an edge (the face a wedge written as a brick has not): its
// corners, listed row by row, are two nodes, paired along its rows (corners 0 = 1 and 2 = 3) or
// along its columns (0 = 2 and 1 = 3).
inline bool collapsedHexahedronSide(int32_t type, const int32_t* nodes, std::span<const int32_t> corners) {
  if (!isHexahedronType(type) || corners.size() != 4) return false;
  const int32_t a = nodes[corners[0]], b = nodes[corners[1]], c = nodes[corners[2]], d = nodes[corners[3]];
  return (a == b && c == d) || (a == c && b == d);
}
// Types 3 to 5.
constexpr bool isBeamType(int32_t type) { return type >= kDbBeam && type <= kDbBeam4; }

}  // namespace vorbix

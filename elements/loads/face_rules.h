#pragma once
// The integration points of element sides for the face and edge loads, taken from the element
// code's type descriptors: the line rules of the beam types for edges, the surface rules of the
// shell types for faces, and the seven-point rule of degree five for triangular faces. The loads
// take rules that integrate the products of the side's shape functions exactly over a straight
// edge or a flat face (a four-node face 2 x 2 points, a two-node edge two, a three-node edge
// three, a four-node edge four, a triangle seven), so a tapered side gets its consistent nodal
// shares and a film its consistent matrix; the rules with fewer points serve the conditions that
// integrate over the element themselves. Built once, read-only afterwards (any thread).

#include <cstdint>

namespace vorbix {

enum class SideRuleKind : int32_t {
  Line2Points1,   // beam, one point (conditions that integrate over the element themselves)
  Line2Points2,   // beam, two points
  Line3Points2,   // beam3, two points
  Line3Points3,   // beam3, three points
  Line4Points3,   // beam4
  Triangle3,      // shell3
  Triangle6,      // shell6
  Quad4Points4,   // shell4, four points
  Quad4Points1,   // shell4, one point (as Line2Points1)
  Quad9,          // shell9
  Quad16,         // shell16
  Triangle3Points7,  // three-node triangle, degree five
  Triangle6Points7,  // six-node triangle, degree five
  Line4Points4,      // four-node edge, four Gauss points
};

// Point-major shape values N[p][node], natural derivatives dN[p][direction][node] (one direction
// for lines) and weights w[p] (summing to 2 for lines, 0.5 for triangles, 4 for quadrilaterals).
struct SideRule {
  int32_t pointCount = 0;
  int32_t nodeCount = 0;
  bool line = false;
  double N[16][16] = {};
  double dN[16][2][16] = {};
  double w[16] = {};
};

const SideRule& sideRule(SideRuleKind kind);

}  // namespace vorbix

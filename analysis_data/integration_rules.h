#pragma once
// Integration rules: which points an element gets from its type, the integration keyword of its
// material, the system settings and a few flags of the element, with the extra centre points of
// the B-bar blending.
//
// Normalised weights: tensor rules use products of the halved one-dimensional weights (a rule
// sums to 1 over the reference element); triangle and tetrahedron rules use the weights listed
// with them. The kinematics multiplies them by the type factor (2, 4 or 8; 1/2; 1/6).

#include <cstdint>

#include "analysis_data/element_types.h"
#include "core/store/keyword_code.h"

namespace vorbix {

// Points of one rule at most (the 4 x 4 x 4 Gauss rule of the 64-node brick); a larger rule
// stops the run.
inline constexpr int32_t kMaxIntegrationPoints = 64;
// Points of the largest rule of the elements below 16 nodes (the 3 x 3 x 3 rule and its centre).
inline constexpr int32_t kOrdinaryIntegrationPoints = 28;
// Regular points plus the extra centre points.
inline constexpr int32_t kMaxEvaluatedPoints = kMaxIntegrationPoints + 2;

// The inputs of the selection for one element.
struct IntegrationSettings {
  int32_t element = 0;          // for the reports
  ElementTypeCode type = 0;
  KeywordCode keyword = kKwDefault;  // the material's resolved integration keyword (positive)
  int32_t dimension = 3;        // spatial dimension of the run
  bool axisymmetric = false;    // csystem opt_axisymmetric > 0
  bool strainEnriched = false;  // strainEnrichedFlag of the layout
  bool velocitySwitch = false;  // the velocity group's switch
  bool shellFlag = false;       // codes 18 to 23
  bool shellRotationFlag = false;
  bool flatShellFlag = false;
  bool lastTwoNodesEqual = false;  // the last two entries of the node list are one node
  // A hexa8 that lists a node twice (read only as a wedge: one face drawn to an edge). It takes
  // Gauss points, which stay off the collapsed edge, whatever its keyword, and is never reduced
  // for a repeated last node.
  bool wedgeBrick = false;
};

struct IntegrationPoint {
  double xi[3] = {};    // natural coordinates; for shells the third is the thickness coordinate
  double weight = 0.0;  // normalised weight
};

struct IntegrationRule {
  int32_t pointCount = 0;       // P, regular points
  int32_t counts[3] = {1, 1, 1};  // points per direction (third: thickness of shells)
  int32_t extraPointCount = 0;  // E, appended after the P points
  KeywordCode keyword = kKwDefault;  // the keyword after reduction and normalisation
  bool onePointSimplex = false;  // one-point tri3 or tetra4: the kinematics uses its closed form
  // Shape values of the points of the vertex rules (tri3 and tetra4 under intlobatto) are
  // 1 at the point's own node: the points are the vertices themselves.
  IntegrationPoint points[kMaxEvaluatedPoints];
};

// Selects the rule. countOnly stops once P and the counts are known (before the point limit).
// A rule of more than 64 points (28 for shells) logs "Error! Integration order too large!" and
// takes the fatal exit; a type without a rule reports the missing element record (database 25)
// and stops.
void selectIntegrationRule(const IntegrationSettings& settings, bool countOnly, IntegrationRule& rule);

// Nodes per direction of the tensor rule types (rod, beam, quad, hexa, shell4/9/16); 0 otherwise.
int32_t tensorNodesPerDirection(ElementTypeCode type);

}  // namespace vorbix

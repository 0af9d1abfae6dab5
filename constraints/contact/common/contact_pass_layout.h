#pragma once
// What the face pass and the node pass of one contact pass share: the layout of the pass (unknowns,
// equations, the step, the nodes' faces) and the reads of node positions, values and stiffness
// from the record store.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "constraints/contact/common/contact_layout.h"

namespace vorbix {

struct OctantBucketTree;

namespace contact_detail {

// The most nodes of an element with faces (hexa64).
inline constexpr int32_t kMaxElementNodes = 64;

inline double dot(const double* a, const double* b, int32_t d) {
  double s = 0.0;
  for (int32_t i = 0; i < d; ++i) s += a[i] * b[i];
  return s;
}

// One face of a contact node, for the integral of the flow across a contact over the node's own
// faces: its corner nodes in tensor order and which of them the node is; m = 0 for a face with
// nodes besides its corners (the node then conducts at its own place).
struct FaceOfNode {
  int32_t m = 0;
  int32_t corner = -1;
  int32_t nodes[4] = {};
};

// What every worker of one pass reads.
struct PassLayout {
  int32_t d = 3;
  int32_t U = 0;             // unknowns per node
  int32_t n = 0;             // equations per node
  int32_t t = 1;             // values per unknown
  int32_t velocityVariable = -1;
  int32_t velocityStart = -1;
  int32_t velocityEquation[3] = {-1, -1, -1};
  int32_t temperatureVariable = -1;
  int32_t temperatureStart = -1;
  int32_t temperatureEquation = -1;
  int32_t voltageVariable = -1;
  int32_t voltageStart = -1;
  int32_t voltageEquation = -1;
  int32_t stressStart = -1;
  bool storeMatrices = true;
  int32_t equationVariable[kMaxContactUnknowns] = {};
  int32_t lastNode = -1;
  int32_t N = 0;
  int32_t T = 1;
  double dt = 1.0;
  bool axisymmetric = false;
  bool dynamic = false;
  bool rigidBodies = false;
  int32_t iteration = 0;
  OctantBucketTree* tree = nullptr;
  // The faces of each contact node with their area shares (area / face nodes) and unit
  // normals: node j's are faceShares[faceStart[j] .. faceStart[j + 1]).
  const std::vector<int32_t>* faceStart = nullptr;
  const std::vector<std::array<double, 4>>* faceShares = nullptr;
  const std::vector<FaceOfNode>* faceOfNode = nullptr;  // the same faces
  // Per node, how deep the last contact pass found it pressed into its partner (0 where open).
  const std::vector<double>* depthLast = nullptr;
  // The largest face radius of the faces in the tree.
  double faceReach = 0.0;
};

// The layout of the pass that starts now.
PassLayout passLayout();

// Positions from database 262: x0 (start of the increment) and x1 (current).
bool positions(int32_t node, int32_t d, double* x0, double* x1);
// The node's current value of component i of the velocity group (0 without the group).
double velocityOf(const PassLayout& L, int32_t node, int32_t i);
// The node's current value at position `start` of its value record (0 for start -1).
double valueOf(int32_t start, int32_t node);
// The node's element diagonal (last row of its nodal matrix block) for equation k.
double elementDiagonal(const PassLayout& L, int32_t node, int32_t k);
// Outward unit normal and area (length in two dimensions) of a face from its corners' current
// positions; the face is turned away from the element centroid.
void faceNormalAndArea(int32_t d, int32_t corners, const double (*x)[3], const double* faceCentre,
                       const double* elementCentre, double* normal, double* area);
// The shell thickness of an element's material (prop_thickness); 1 when it has none.
double shellThicknessOf(int32_t element);
// |n . sigma n| of the node's working stresses (group `start`, xx, xy, xz, yy, yz, zz, `t` values
// per component apart) along the unit normal n; false when the node has no stresses.
bool normalStress(int32_t start, int32_t t, int32_t node, const double* n, int32_t d, double* out);

}  // namespace contact_detail
}  // namespace vorbix

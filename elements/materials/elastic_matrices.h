#pragma once
// Linear-elastic material tensors and material frames, and the plane-stress condensation and
// thickness correction. Pure functions on caller-owned arrays (no store, no allocation); only
// the thickness correction reads the run's dimension, and only the node search beside them
// (findNodeByCoordinates) reads the record store.
//
// Tensor forms:
//   TangentTensor  81 doubles, C(ij, kl) at ((3i + j) 3 + k) 3 + l; all nine (i, j) pairs stored.
//   VoigtMatrix    6 x 6 doubles row-major in the order xx, yy, zz, xy, xz, yz (the order of
//                  VoigtVector), acting on engineering shear strains.
//   Material frame 3 x 3 doubles whose rows are the unit material axes in global coordinates.
//   Full tensors   nine doubles row by row (zz at 8, yy at 4).

#include <cstdint>
#include <vector>

#include "core/store/keyword_code.h"

namespace vorbix {

using TangentTensor = double[81];
using VoigtMatrix = double[36];

struct ElasticLawSelector {
  KeywordCode law = kElasticIsotropicLaw;
  KeywordCode planeStress = -kKwOff;  // -on or -off
};

// Position of (i, j) in Voigt order (xx 0, yy 1, zz 2, xy 3, xz 4, yz 5) and in the row-packed
// order of the point records and the point tangent (xx 0, xy 1, xz 2, yy 3, yz 4, zz 5).
inline constexpr int32_t kVoigtIndex[3][3] = {{0, 3, 4}, {3, 1, 5}, {4, 5, 2}};
inline constexpr int32_t kSymmetricIndex[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};
constexpr int32_t voigtIndex(int32_t i, int32_t j) { return kVoigtIndex[i][j]; }
constexpr int32_t symmetricIndex(int32_t i, int32_t j) { return kSymmetricIndex[i][j]; }

// A symmetric tensor group of a value vector that is there (six values at start + t
// symmetricIndex, start >= 0) as a full 3 x 3 tensor.
inline void readPresentSymmetricTensorGroup(const double* values, int32_t start, int32_t t, double* out) {
  const double* v = values + start;
  const double xx = v[0], xy = v[t], xz = v[2 * t], yy = v[3 * t], yz = v[4 * t], zz = v[5 * t];
  out[0] = xx;
  out[1] = xy;
  out[2] = xz;
  out[3] = xy;
  out[4] = yy;
  out[5] = yz;
  out[6] = xz;
  out[7] = yz;
  out[8] = zz;
}

// The same, zeros when the group is absent (start below 0).
inline void readSymmetricTensorGroup(const double* values, int32_t start, int32_t t, double* out) {
  if (start < 0) {
    for (int32_t k = 0; k < 9; ++k) out[k] = 0.0;
    return;
  }
  readPresentSymmetricTensorGroup(values, start, t, out);
}

// The upper triangle of a full 3 x 3 tensor into a group (nothing when the group is absent),
// xx, xy, xz, yy, yz, zz in that order.
inline void writeSymmetricTensorGroup(double* values, int32_t start, int32_t t, const double* tensor) {
  if (start < 0) return;
  double* v = values + start;
  v[0] = tensor[0];
  v[t] = tensor[1];
  v[2 * t] = tensor[2];
  v[3 * t] = tensor[4];
  v[4 * t] = tensor[5];
  v[5 * t] = tensor[8];
}
constexpr int32_t tangentIndex(int32_t i, int32_t j, int32_t k, int32_t l) { return ((i * 3 + j) * 3 + k) * 3 + l; }

// Adds D[v(i,j)][v(k,l)] to C(ij, kl) for all 81 quadruples.
void expandVoigtMatrix(const double* D, double* C);

// Isotropic law added into C. planeFlag: plane stress of a shell-type point, in the frame of
// direction unless localFrameFlag; otherwise the 3-D law when the selector's law is isotropic
// (condensed when its plane-stress option is -on). made becomes 1 when a matrix was added.
void isotropicElasticMatrix(double E, double nu, double* C, int32_t* made, const ElasticLawSelector& selector,
                            const double* direction, bool planeFlag, bool localFrameFlag);
// Orthotropic law added into C: E = (E1, E2, E3), nu = (nu12, nu13, nu23), G = (G12, G13, G23),
// axes = a1 then a2, shellAxes = the element's in-plane unit vectors l1, l2 (read only with
// localFrameFlag). A compliance with a zero determinant stops the run naming the material.
void orthotropicElasticMatrix(const double* E, const double* nu, const double* G, const double* axes, double* C,
                              int32_t* made, const ElasticLawSelector& selector, const double* direction,
                              const double* shellAxes, bool planeFlag, bool localFrameFlag, int32_t material = -1);
// R = T^T D T over the leading n x n block (n = 4 or 6), T the engineering-strain transformation
// of frame Q; entries of R outside the block are not written.
void transformStiffness(const double* D, const double* Q, double* R, int32_t n);
// Frame from axes (a1, a2) or, with planeFlag, from direction (rows of `frame`: the material
// axes in global components); out = Q^T diag(alpha) Q, the material's tensor in global axes.
void materialFrameFromDirections(const double* alpha, double* out, const double* axes, double* frame,
                                 const double* direction, bool planeFlag);
// out = Q^T P Q (n x n, row-major): a tensor given in the axes of the rows of Q turned into the
// global frame. An isotropic P stays isotropic in any frame.
void turnTensorToGlobal(const double* P, const double* Q, double* out, int32_t n);

// Static condensation of a VoigtMatrix onto xx, yy, xy (in place; zz, xz and yz rows and columns
// become 0).
void condensePlaneStress(double* D);
// Corrects the zz (1-D: yy and zz) strains of the four strain tensors so that the stress's zz
// component vanishes; Q is the 3 x 3 normal block of the tangent. Returns 1 when the correction
// was below 1e-10.
int32_t correctThicknessStress(const double* Q, double* strainIncrement, double* elasticStrainIncrement,
                               double* totalStrain, double* elasticStrain, double* stress);

// Offered, not used by a run: the 3-D isotropic law without the law-code test (condensed when the
// selector's plane-stress option is -on), made = 1; the same condensation on a TangentTensor; and
// the push-forward F S F^T / det F of a symmetric tensor (factor 1 when det F is 0).
void isotropicElasticTensor(double E, double nu, double* C, int32_t* made, const ElasticLawSelector& selector);
void condensePlaneStressTensor(double* C);
void pushForwardStress(const double* F, double* xx, double* yy, double* zz, double* xy, double* xz, double* yz);

// Offered, not used by a run: a node search over list[0..last], node numbers sorted by the norm
// of their coordinates (database 1, version 2; as many coordinates as the dimension). Returns
// the first node with the point's norm (within 1e-9) whose coordinates lie within squared
// distance 1e-9 of the point, else -1. With mode kAddCoincidentNode a point without a match
// enters the list as node last + 1 at its place in the norm order (the caller then stores the
// node's coordinates and counts one more). An empty list (last -1) gives -1 and becomes {0}.
int32_t findNodeByCoordinates(std::vector<int32_t>& list, int32_t last, const double* point, KeywordCode mode);

// The end-of-step hook of the moving-least-squares tying, and the hook the step completion calls
// before an adaptive refinement: nothing to do.
void mlsEndOfStepHook();
void eigenStepHook();

}  // namespace vorbix

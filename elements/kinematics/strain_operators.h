#pragma once
// Strain-displacement operators at the integration points: B of the current configuration,
// the blended normal rows B0 of the reference configuration, the gradient operators G of the
// geometric stiffness, and the B-bar blend of the elements that carry an extra centre point
// (of a quadrilateral, the volume mean of its points' dilatation in place of the centre's, with
// the out-of-plane row in plane strain and axisymmetric models).
//
// Strain rows in Voigt order by index pairs: 0 xx, 1 xy, 2 xz, 3 yy, 4 yz, 5 zz.
// Per point, B and B0 hold 6 rows by S nodes by q degrees of freedom, entry (row, k, u) at
// (row S + k) q + u; G holds 9 blocks (i, j), entry of node k at ((3i + j) S + k) q + u.
// q is d + 3 for a shell with rotations, otherwise d.

#include <cstdint>
#include <vector>

#include "elements/common/strain_rows.h"
#include "elements/simd/double_pair.h"

namespace vorbix {

// What decides which entries the operator builder writes for an element (the type, the node
// counts, the rule and the settings that change the rows): two elements of equal patterns write
// the same entries, and leave the same ones zero.
struct StrainOperatorPattern {
  int32_t type = 0;
  int32_t solverNodes = 0;
  int32_t meshNodes = 0;
  int32_t dimension = 0;
  int32_t points = 0;
  int32_t extraPoints = 0;
  bool axisymmetric = false;
  bool planeStress = false;
  bool strainEnriched = false;
  bool operator==(const StrainOperatorPattern&) const = default;
};

class StrainOperatorSet {
 public:
  // Sizes the arrays for points, S nodes and q degrees of freedom and clears them. The
  // gradient operators and the reference rows B0 are sized only when wanted.
  void reset(int32_t points, int32_t nodes, int32_t dofPerNode, bool gradients, bool reference = true);
  // The same, except that the arrays are not cleared again when the previous reset had the same
  // sizes and the same pattern: the builder then writes every entry it wrote for the previous
  // element, and the others are still zero.
  void reset(int32_t points, int32_t nodes, int32_t dofPerNode, bool gradients, bool reference,
             const StrainOperatorPattern& pattern);

  int32_t nodeCount() const { return nodes_; }
  int32_t dofPerNode() const { return dof_; }
  bool hasGradients() const { return gradients_; }
  bool hasReference() const { return reference_; }
  int32_t pointBlock() const { return 6 * nodes_ * dof_; }

  double* B(int32_t p) { return B_.data() + static_cast<std::size_t>(p) * pointBlock(); }
  const double* B(int32_t p) const { return B_.data() + static_cast<std::size_t>(p) * pointBlock(); }
  double* B0(int32_t p) { return B0_.data() + static_cast<std::size_t>(p) * pointBlock(); }
  const double* B0(int32_t p) const { return B0_.data() + static_cast<std::size_t>(p) * pointBlock(); }
  double* G(int32_t p) { return G_.data() + static_cast<std::size_t>(p) * 9 * nodes_ * dof_; }
  const double* G(int32_t p) const { return G_.data() + static_cast<std::size_t>(p) * 9 * nodes_ * dof_; }

  double& b(int32_t p, int32_t row, int32_t k, int32_t u) { return B(p)[(row * nodes_ + k) * dof_ + u]; }
  double b(int32_t p, int32_t row, int32_t k, int32_t u) const { return B(p)[(row * nodes_ + k) * dof_ + u]; }
  double& b0(int32_t p, int32_t row, int32_t k, int32_t u) { return B0(p)[(row * nodes_ + k) * dof_ + u]; }
  double b0(int32_t p, int32_t row, int32_t k, int32_t u) const { return B0(p)[(row * nodes_ + k) * dof_ + u]; }
  double& g(int32_t p, int32_t i, int32_t j, int32_t k, int32_t u) {
    return G(p)[((3 * i + j) * nodes_ + k) * dof_ + u];
  }
  double g(int32_t p, int32_t i, int32_t j, int32_t k, int32_t u) const {
    return G(p)[((3 * i + j) * nodes_ + k) * dof_ + u];
  }

  // Shell rotation terms of a shell with rotations, per point and node: d(zeta N_k)/dX and
  // d(zeta N_k)/dx (3 values each) and two 3 x 3 blocks with rows (g, delta1, delta1) and
  // (g0, delta1, delta2); sized by reset when the shell flag is given.
  double* shellReferenceGradient(int32_t p, int32_t k) { return &shell_[shellIndex(p, k)]; }
  double* shellCurrentGradient(int32_t p, int32_t k) { return &shell_[shellIndex(p, k) + 3]; }
  double* shellCurrentBlock(int32_t p, int32_t k) { return &shell_[shellIndex(p, k) + 6]; }
  double* shellReferenceBlock(int32_t p, int32_t k) { return &shell_[shellIndex(p, k) + 15]; }
  void resetShellTerms(int32_t points);

 private:
  std::vector<double> B_;
  std::vector<double> B0_;
  std::vector<double> G_;
  std::vector<double> shell_;
  std::size_t shellIndex(int32_t p, int32_t k) const {
    return (static_cast<std::size_t>(p) * static_cast<std::size_t>(nodes_) + static_cast<std::size_t>(k)) * 24;
  }
  int32_t nodes_ = 0;
  int32_t dof_ = 0;
  bool gradients_ = false;
  bool reference_ = false;
  int32_t points_ = 0;
  bool patternKept_ = false;  // the arrays hold the entries of an element of pattern_
  StrainOperatorPattern pattern_;
};

// The blending parameter m of the B-bar blend for Poisson's ratio nu.
double bbarBlendParameter(double poissonRatio, bool dynamicStage);

// The part of the out-of-plane normal strain (zz in plane strain, the hoop strain in an
// axisymmetric model) that the blend of a two-dimensional element adds to the point's own
// (0, or u_r / r): e (mean div - div) . u over the element's nodes, div the point's dilatation
// operator. The blended rows of such an element hold it twice apart from their plain entries:
// the xx row at column y and the yy row at column x carry e (mean div - div) and nothing else,
// so the sum reads it from them. values: node k's values at k valuesPerNode, the group's
// components at start and start + stride; the rows hold rowNodes nodes, the first nodeCount summed.
// Only for an element whose out-of-plane row is blended.
double outOfPlaneBlendStrain(const double* operatorRows, int32_t rowNodes, int32_t nodeCount, int32_t dofPerNode,
                             const double* values, int32_t valuesPerNode, int32_t start, int32_t stride);

// Group positions that smoothedStrainOperator reads from the node value records.
struct SmoothedStrainGroups {
  int32_t dimension = 3;
  int32_t velocityStart = -1;      // groupStart of the velocity group
  int32_t displacementStart = -1;  // groupStart of the displacement group; -1 when its switch is off
  int32_t valuesPerVariable = 1;
};

// Writes the normal strains of the operator rows into a point's gradient matrix (one row per
// direction, valuesPerNode columns): for each direction c, the entry of the velocity group's
// component c becomes sum over nodes k and dofs j of row(c)(k, j) times node k's velocity j;
// likewise for the displacement group when it is present.
void smoothedStrainOperator(const double* const* nodeValues, double* gradient, const double* operatorRows,
                            int32_t nodeCount, int32_t dofPerNode, int32_t valuesPerNode,
                            const SmoothedStrainGroups& groups);

// The node values smoothedStrainOperator reads, gathered once for all points of an element: per
// node k and direction j the values of the two groups' components j side by side (the second
// lane repeats the first when only one group is there).
struct SmoothedStrainValues {
  static constexpr int32_t kNodes = 64;
  int32_t nodes = 0;
  DoublePair values[kNodes][3];
};
// nodeCount <= SmoothedStrainValues::kNodes.
void gatherSmoothedStrainValues(const double* const* nodeValues, int32_t nodeCount, const SmoothedStrainGroups& groups,
                                SmoothedStrainValues& out);
// smoothedStrainOperator over gathered values (the same sums, term by term).
void smoothedStrainOperator(const SmoothedStrainValues& values, double* gradient, const double* operatorRows,
                            int32_t dofPerNode, int32_t valuesPerNode, const SmoothedStrainGroups& groups);

}  // namespace vorbix

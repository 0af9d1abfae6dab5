/*
 * Sizes, clears and reuses the per-element strain-operator arrays, and computes the smoothed
 * normal-strain sums. StrainOperatorSet sizes its B, B0, G and shell arrays on reset. The
 * patterned reset skips clearing when the previous element had the same sizes and pattern, so
 * entries the builder never writes stay zero. resetShellTerms sizes by the node count of the last
 * reset, so it must follow reset. The smoothed-strain sums read node value records directly or
 * through gatherSmoothedStrainValues, which packs both groups' components into two-lane pairs once
 * per element for reuse at every point.
 */
#include "elements/kinematics/strain_operators.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "core/store/keyword_code.h"
#include "elements/simd/double_pair.h"

namespace vorbix {

void StrainOperatorSet::reset(int32_t points, int32_t nodes, int32_t dofPerNode, bool gradients, bool reference,
                              const StrainOperatorPattern& pattern) {
  // Reuse needs a match on every size as well as the pattern, because an unchanged pattern with a
  // new point count still changes the array lengths.
  if (patternKept_ && pattern == pattern_ && points == points_ && nodes == nodes_ && dofPerNode == dof_ &&
      gradients == gradients_ && reference == reference_) {
    return;
  }
  // The plain reset clears patternKept_, so it is set again only after the arrays are rebuilt and
  // cleared.
  reset(points, nodes, dofPerNode, gradients, reference);
  patternKept_ = true;
  pattern_ = pattern;
}

void StrainOperatorSet::reset(int32_t points, int32_t nodes, int32_t dofPerNode, bool gradients, bool reference) {
  patternKept_ = false;
  points_ = points;
  nodes_ = nodes;
  dof_ = dofPerNode;
  gradients_ = gradients;
  reference_ = reference;
  // At least one point block is allocated, so B(0) stays addressable when points is 0.
  const std::size_t block = static_cast<std::size_t>(std::max(points, 1)) * static_cast<std::size_t>(pointBlock());
  B_.assign(block, 0.0);
  if (reference) {
    B0_.assign(block, 0.0);
  } else {
    B0_.clear();
  }
  if (gradients) {
    // G has 9 blocks (i, j) per point, each of S nodes by q dofs.
    G_.assign(static_cast<std::size_t>(std::max(points, 1)) * 9 * static_cast<std::size_t>(nodes * dofPerNode), 0.0);
  } else {
    G_.clear();
  }
}

void StrainOperatorSet::resetShellTerms(int32_t points) {
  // Reallocating the shell terms drops the kept-pattern state, so the next patterned reset clears
  // every array again.
  patternKept_ = false;
  // 24 values per point and node: two gradients of 3 and two 3 x 3 blocks (3 + 3 + 9 + 9).
  shell_.assign(static_cast<std::size_t>(std::max(points, 1)) * static_cast<std::size_t>(nodes_) * 24, 0.0);
}

double bbarBlendParameter(double poissonRatio, bool dynamicStage) {
  // Linear above nu = 0.47, for example nu = 0.48 gives 0.01 * 0.1 / 0.03 + 0.05 = 0.0833 and nu =
  // 0.5 gives 0.15, regardless of the stage.
  if (poissonRatio > 0.47) return (poissonRatio - 0.47) * 0.1 / 0.03 + 0.05;
  return dynamicStage ? 0.1 : 0.05;
}

double outOfPlaneBlendStrain(const double* operatorRows, int32_t rowNodes, int32_t nodeCount, int32_t dofPerNode,
                             const double* values, int32_t valuesPerNode, int32_t start, int32_t stride) {
  // The rows are laid out for rowNodes nodes even when fewer are summed, so the row offset uses
  // rowNodes and not nodeCount.
  const double* xx = operatorRows + kStrainRowOfPair[0][0] * rowNodes * dofPerNode;
  const double* yy = operatorRows + kStrainRowOfPair[1][1] * rowNodes * dofPerNode;
  double sum = 0.0;
  for (int32_t k = 0; k < nodeCount; ++k) {
    const double* u = values + static_cast<std::ptrdiff_t>(k) * valuesPerNode + start;
    // The yy row's x column times u_x plus the xx row's y column times u_y: these columns hold
    // only the blend term e (mean div - div), as the header describes.
    sum += yy[k * dofPerNode] * u[0] + xx[k * dofPerNode + 1] * u[stride];
  }
  return sum;
}

namespace {

// sum over nodes k and dofs j < D of row(k, j) times node k's value at start + j stride, for one
// or two starts side by side (the second lane only when both are given), term by term in that
// order. D > 0 fixes the dimension at compile time.
template <int32_t D>
DoublePair smoothedRowSums(const double* const* nodeValues, const double* row, int32_t nodeCount, int32_t dofPerNode,
                           int32_t dimension, int32_t first, int32_t second, int32_t stride) {
  // D = 0 falls back to the runtime dimension.
  const int32_t d = D > 0 ? D : dimension;
  DoublePair sum = {0.0, 0.0};
  for (int32_t k = 0; k < nodeCount; ++k) {
    const double* values = nodeValues[k];
    const double* r = row + k * dofPerNode;
    for (int32_t j = 0; j < d; ++j) {
      // Lane 0 reads the first group and lane 1 the second, so both groups share one pass over the
      // rows.
      const DoublePair value = {values[first + j * stride], values[second + j * stride]};
      sum += r[j] * value;
    }
  }
  return sum;
}

}  // namespace

void smoothedStrainOperator(const double* const* nodeValues, double* gradient, const double* operatorRows,
                            int32_t nodeCount, int32_t dofPerNode, int32_t valuesPerNode,
                            const SmoothedStrainGroups& groups) {
  const int32_t d = groups.dimension;
  const int32_t stride = std::max(groups.valuesPerVariable, 1);
  int32_t starts[2] = {groups.velocityStart, groups.displacementStart};
  // A missing velocity group moves the displacement group into the first lane.
  if (starts[0] < 0) std::swap(starts[0], starts[1]);
  // With neither group present, the gradient is left untouched.
  if (starts[0] < 0) return;
  // With one group the second lane repeats the first and is not kept.
  const int32_t second = starts[1] >= 0 ? starts[1] : starts[0];
  for (int32_t c = 0; c < d; ++c) {
    // Only the diagonal rows xx, yy and zz are summed, one per direction c.
    const double* row = operatorRows + kStrainRowOfPair[c][c] * nodeCount * dofPerNode;
    const DoublePair sums = d == 3 ? smoothedRowSums<3>(nodeValues, row, nodeCount, dofPerNode, d, starts[0], second, stride)
                                   : smoothedRowSums<0>(nodeValues, row, nodeCount, dofPerNode, d, starts[0], second, stride);
    // Row c of the gradient, column of component c of the group: c * valuesPerNode + start + c *
    // stride.
    gradient[c * valuesPerNode + starts[0] + c * stride] = sums[0];
    if (starts[1] >= 0) gradient[c * valuesPerNode + starts[1] + c * stride] = sums[1];
  }
}

void gatherSmoothedStrainValues(const double* const* nodeValues, int32_t nodeCount, const SmoothedStrainGroups& groups,
                                SmoothedStrainValues& out) {
  // Only three directions fit in a gathered record.
  const int32_t d = std::min(groups.dimension, 3);
  const int32_t stride = std::max(groups.valuesPerVariable, 1);
  int32_t starts[2] = {groups.velocityStart, groups.displacementStart};
  if (starts[0] < 0) std::swap(starts[0], starts[1]);
  out.nodes = 0;
  if (starts[0] < 0) return;
  const int32_t second = starts[1] >= 0 ? starts[1] : starts[0];
  // out.nodes stays 0 when no group is present, and is capped at kNodes.
  out.nodes = std::min(nodeCount, SmoothedStrainValues::kNodes);
  if (d == 3) {
    for (int32_t k = 0; k < out.nodes; ++k) {
      const double* first = nodeValues[k] + starts[0];
      const double* other = nodeValues[k] + second;
#pragma GCC unroll 3
      // Lane 1 duplicates lane 0 when only one group exists, since second then equals starts[0].
      for (int32_t j = 0; j < 3; ++j) out.values[k][j] = DoublePair{first[j * stride], other[j * stride]};
    }
    return;
  }
  for (int32_t k = 0; k < out.nodes; ++k) {
    const double* values = nodeValues[k];
    for (int32_t j = 0; j < d; ++j) out.values[k][j] = DoublePair{values[starts[0] + j * stride], values[second + j * stride]};
  }
}

namespace {

// The 3-D sums of smoothedStrainOperator over gathered values; N > 0 fixes the node count and
// DOF > 0 the dofs per node.
template <int32_t N, int32_t DOF>
DoublePair smoothedSums3d(const double* row, const SmoothedStrainValues& gathered, int32_t nodeCount,
                          int32_t dofPerNode) {
  // Compile-time N and DOF let the 8-node, 3-dof loop unroll fully, with the same term order as
  // the generic case.
  const int32_t n = N > 0 ? N : nodeCount;
  const int32_t dof = DOF > 0 ? DOF : dofPerNode;
  DoublePair sums = {0.0, 0.0};
#pragma GCC unroll 8
  for (int32_t k = 0; k < n; ++k) {
    const double* r = row + k * dof;
    sums += r[0] * gathered.values[k][0];
    sums += r[1] * gathered.values[k][1];
    sums += r[2] * gathered.values[k][2];
  }
  return sums;
}

}  // namespace

void smoothedStrainOperator(const SmoothedStrainValues& gathered, double* gradient, const double* operatorRows,
                            int32_t dofPerNode, int32_t valuesPerNode, const SmoothedStrainGroups& groups) {
  const int32_t d = groups.dimension;
  const int32_t stride = std::max(groups.valuesPerVariable, 1);
  int32_t starts[2] = {groups.velocityStart, groups.displacementStart};
  if (starts[0] < 0) std::swap(starts[0], starts[1]);
  if (starts[0] < 0) return;
  // The node count comes from the gathered record, so the operator rows must be laid out for the
  // same count.
  const int32_t nodeCount = gathered.nodes;
  if (d == 3 && nodeCount == 8 && dofPerNode == 3) {
    // The common hexahedron: rows xx, yy and zz of 24 entries each.
    constexpr int32_t rowLength = 8 * 3;
    // The xx row is taken at offset 0, which matches row index 0 for xx in the Voigt order.
    const DoublePair xx = smoothedSums3d<8, 3>(operatorRows, gathered, 8, 3);
    const DoublePair yy = smoothedSums3d<8, 3>(operatorRows + kStrainRowOfPair[1][1] * rowLength, gathered, 8, 3);
    const DoublePair zz = smoothedSums3d<8, 3>(operatorRows + kStrainRowOfPair[2][2] * rowLength, gathered, 8, 3);
    // Row c is shifted by c (valuesPerNode + stride), the same column as the generic path. For
    // example, valuesPerNode 10, stride 1 and start 2 put the yy entry at 13.
    double* const rows[3] = {gradient, gradient + valuesPerNode + stride, gradient + 2 * (valuesPerNode + stride)};
    rows[0][starts[0]] = xx[0];
    rows[1][starts[0]] = yy[0];
    rows[2][starts[0]] = zz[0];
    if (starts[1] >= 0) {
      rows[0][starts[1]] = xx[1];
      rows[1][starts[1]] = yy[1];
      rows[2][starts[1]] = zz[1];
    }
    return;
  }
  for (int32_t c = 0; c < d; ++c) {
    const double* row = operatorRows + kStrainRowOfPair[c][c] * nodeCount * dofPerNode;
    DoublePair sums = {0.0, 0.0};
    if (d == 3 && nodeCount == 8 && dofPerNode == 3) {
      sums = smoothedSums3d<8, 3>(row, gathered, nodeCount, dofPerNode);
    } else if (d == 3) {
      sums = smoothedSums3d<0, 0>(row, gathered, nodeCount, dofPerNode);
    } else {
      for (int32_t k = 0; k < nodeCount; ++k) {
        const double* r = row + k * dofPerNode;
        // The two-dimensional path uses only the first d directions of each gathered node.
        for (int32_t j = 0; j < d; ++j) sums += r[j] * gathered.values[k][j];
      }
    }
    gradient[c * valuesPerNode + starts[0] + c * stride] = sums[0];
    if (starts[1] >= 0) gradient[c * valuesPerNode + starts[1] + c * stride] = sums[1];
  }
}

}  // namespace vorbix

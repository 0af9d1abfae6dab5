#include "elements/kinematics/strain_operator_builders.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "core/store/keyword_code.h"
#include "elements/kinematics/kinematics_records.h"
#include "elements/simd/double_pair.h"

namespace vorbix {

namespace {

// Nodes of the largest element record a plane mean is taken for.
constexpr int32_t kMaxMeanNodes = 64;

// Rotation terms of a shell with rotations (not flat): the shell rotation terms and the
// rotational columns of B (and of G) at the regular points. A director rotation omega moves the
// director v of node k by omega x v = -(a.omega) b + (b.omega) a, a and b its frame vectors.
void buildShellRotationTerms(const ElementKinematicsInput& in, PointKinematics& kin) {
  StrainOperatorSet& ops = kin.operators;
  const int32_t S = kin.nodeCount;
  const int32_t n = std::min(in.meshNodeCount, S);
  const int32_t d = 3;
  const ShellGeometry& shell = in.shell;
  const bool linear = in.formulation == -kKwLinear;
  ops.resetShellTerms(kin.evaluatedPoints());
  for (int32_t p = 0; p < kin.pointCount; ++p) {
    const double half = 0.5 * (shell.pointThicknesses ? shell.pointThicknesses[p] : shell.thickness);
    for (int32_t k = 0; k < n; ++k) {
      double* g0 = ops.shellReferenceGradient(p, k);
      double* g = ops.shellCurrentGradient(p, k);
      if (shell.smoothedGradients) {
        const double* smoothed = shell.smoothedGradients + (static_cast<std::size_t>(p) * S + k) * 6;
        for (int32_t j = 0; j < 3; ++j) {
          g[j] = smoothed[j];
          g0[j] = smoothed[3 + j];
        }
      } else {
        const double zeta = kin.natural[static_cast<std::size_t>(3 * p + 2)];
        const double* N = kin.shape(p);
        const double* dN = kin.naturalDerivatives(p);
        const double* inverse0 = &kin.inverseJacobian0[static_cast<std::size_t>(9 * p)];
        const double* inverse = &kin.inverseJacobian[static_cast<std::size_t>(9 * p)];
        const double natural[3] = {zeta * dN[0 * S + k], zeta * dN[1 * S + k], N[k]};
        for (int32_t j = 0; j < 3; ++j) {
          g0[j] = g[j] = 0.0;
          for (int32_t a = 0; a < 3; ++a) {
            g0[j] += inverse0[j * 3 + a] * natural[a];
            g[j] += inverse[j * 3 + a] * natural[a];
          }
        }
      }
      double delta1[3] = {}, delta2[3] = {};
      for (int32_t i = 0; i < 3; ++i) {
        const double reference = shell.referenceDirectors ? shell.referenceDirectors[3 * k + i] : 0.0;
        const double current = shell.currentDirectors ? shell.currentDirectors[3 * k + i] : reference;
        const double committed = shell.committedDirectors ? shell.committedDirectors[3 * k + i] : reference;
        delta1[i] = (current - reference) * half;
        delta2[i] = (committed - reference) * half;
      }
      double* current = ops.shellCurrentBlock(p, k);
      double* reference = ops.shellReferenceBlock(p, k);
      for (int32_t i = 0; i < 3; ++i) {
        current[i] = g[i];
        current[3 + i] = delta1[i];
        current[6 + i] = delta1[i];
        reference[i] = g0[i];
        reference[3 + i] = delta1[i];
        reference[6 + i] = linear ? delta1[i] : delta2[i];
      }
      if (!shell.directorFrames) continue;
      const double* a = shell.directorFrames + 6 * k;
      const double* b = a + 3;
      // The director's change per unit rotation r: A_ir = -b_i a_r + a_i b_r (omega x v), or
      // (A M)_ir with the node's rotation map M (finite rotations: the spin of the director is
      // M times the change of the node's rotation increment).
      double A[9];
      for (int32_t i = 0; i < 3; ++i) {
        for (int32_t r = 0; r < 3; ++r) A[3 * i + r] = -b[i] * a[r] + a[i] * b[r];
      }
      if (shell.rotationMaps) {
        const double* M = shell.rotationMaps + 9 * k;
        double AM[9];
        for (int32_t i = 0; i < 3; ++i) {
          for (int32_t r = 0; r < 3; ++r) {
            AM[3 * i + r] = A[3 * i] * M[r] + A[3 * i + 1] * M[3 + r] + A[3 * i + 2] * M[6 + r];
          }
        }
        std::copy(AM, AM + 9, A);
      }
      // d(du_i/dx_j)/d(omega_r) = h/2 g_j A_ir.
      auto gradientTerm = [&](int32_t i, int32_t j, int32_t r) { return half * g[j] * A[3 * i + r]; };
      for (int32_t row = 0; row < 6; ++row) {
        const int32_t i = kStrainRowFirst[row];
        const int32_t j = kStrainRowSecond[row];
        for (int32_t r = 0; r < 3; ++r) {
          ops.b(p, row, k, d + r) = i == j ? gradientTerm(i, i, r) : gradientTerm(i, j, r) + gradientTerm(j, i, r);
        }
      }
      if (ops.hasGradients()) {
        for (int32_t i = 0; i < 3; ++i) {
          for (int32_t j = 0; j < 3; ++j) {
            for (int32_t r = 0; r < 3; ++r) ops.g(p, i, j, k, d + r) = gradientTerm(i, j, r);
          }
        }
      }
    }
  }
}

// Steps common to the element kinematics and the Dravo patches: the shell rotation terms, B and G.
void buildPlainOperators(const ElementKinematicsInput& in, PointKinematics& kin) {
  StrainOperatorSet& ops = kin.operators;
  const int32_t d = kin.dimension;
  const int32_t S = kin.nodeCount;
  const int32_t n = std::min(in.meshNodeCount, S);
  const int32_t P = kin.pointCount;
  if (in.shellFlag && in.shellRotationFlag && !in.flatShellFlag && d == 3) buildShellRotationTerms(in, kin);

  // Operator B of the current configuration.
  for (int32_t p = 0; p < P; ++p) {
    const double* dNdx = kin.currentDerivatives(p);
    if (d == 3) {
      // Rows xx, xy, xz, yy, yz, zz of node k (the three translational columns).
      const int32_t q = ops.dofPerNode();
      const std::size_t rowSize = static_cast<std::size_t>(S) * q;
      double* B = ops.B(p);
      for (int32_t k = 0; k < n; ++k) {
        const double dx = dNdx[k], dy = dNdx[S + k], dz = dNdx[2 * S + k];
        double* b = B + static_cast<std::size_t>(k) * q;
        b[0] = dx;
        b[rowSize] = dy;
        b[rowSize + 1] = dx;
        b[2 * rowSize] = dz;
        b[2 * rowSize + 2] = dx;
        b[3 * rowSize + 1] = dy;
        b[4 * rowSize + 1] = dz;
        b[4 * rowSize + 2] = dy;
        b[5 * rowSize + 2] = dz;
      }
    }
    for (int32_t row = 0; row < 6 && d != 3; ++row) {
      const int32_t i = kStrainRowFirst[row];
      const int32_t j = kStrainRowSecond[row];
      if (j >= d) continue;
      for (int32_t k = 0; k < n; ++k) {
        ops.b(p, row, k, i) = dNdx[j * S + k];
        if (i != j) ops.b(p, row, k, j) = dNdx[i * S + k];
      }
    }
    if (in.axisymmetric && d == 2) {
      const double r = std::fabs(kin.pointCoordinates(p)[0]);
      const double* N = kin.shape(p);
      for (int32_t k = 0; k < n; ++k) ops.b(p, 5, k, 0) = r > 1e-9 ? N[k] / r : ops.b(p, 0, k, 0);
    }
    if (ops.hasGradients()) {
      for (int32_t k = 0; k < n; ++k) {
        for (int32_t i = 0; i < d; ++i) {
          for (int32_t j = 0; j < d; ++j) ops.g(p, i, j, k, i) = dNdx[j * S + k];
        }
      }
      if (in.axisymmetric && d == 2) {
        // Hoop term of the displacement gradient: du_r / r in the (z, z) block at the radial dof.
        const double r = std::fabs(kin.pointCoordinates(p)[0]);
        const double* N = kin.shape(p);
        for (int32_t k = 0; k < n; ++k) ops.g(p, 2, 2, k, 0) = r > 1e-9 ? N[k] / r : ops.g(p, 0, 0, k, 0);
      }
    }
  }
}

// The B-bar row (I, I) of a 3-D point, node k's three columns: c dN_I + e centre_I in column I,
// e (centre_j - dN_j) in the others; the same for the reference operator when B0 is given.
template <int32_t I>
void blendedNormalRows(const double* dNdx, const double* dNdX, const double* cc, const double* cr, double c, double e,
                       int32_t n, int32_t S, int32_t dof, double* B, double* B0) {
  const int32_t row = kStrainRowOfPair[I][I];
  double* bRow = B + static_cast<std::size_t>(row) * S * dof;
  double* b0Row = B0 != nullptr ? B0 + static_cast<std::size_t>(row) * S * dof : nullptr;
  for (int32_t k = 0; k < n; ++k) {
    double* b = bRow + k * dof;
#pragma GCC unroll 3
    for (int32_t j = 0; j < 3; ++j) {
      b[j] = j == I ? c * dNdx[j * S + k] + e * cc[j * S + k] : e * (cc[j * S + k] - dNdx[j * S + k]);
    }
    if (b0Row != nullptr) {
      double* b0 = b0Row + k * dof;
#pragma GCC unroll 3
      for (int32_t j = 0; j < 3; ++j) {
        b0[j] = j == I ? c * dNdX[I * S + k] + e * cr[I * S + k] : e * (cr[j * S + k] - dNdX[j * S + k]);
      }
    }
  }
}

// Row by row, the entries that buildPlainOperators and the blend of buildStrainOperators leave
// in B (and B0) of an eight-node hexahedron with three dofs per node, two nodes side by side:
// the shear rows of the plain operator, and the blended normal rows, whose entry off the
// diagonal, e (centre_j - dN_j), is the same in the two rows that hold it.
void blendedHexahedronOperators(PointKinematics& kin, double c, double e) {
  constexpr int32_t S = 8;
  constexpr int32_t q = 3;
  constexpr std::size_t rowSize = S * q;
  StrainOperatorSet& ops = kin.operators;
  const int32_t P = kin.pointCount;
  const bool reference = ops.hasReference();
  const double* cc = kin.currentDerivatives(P);
  const double* cr = kin.referenceDerivatives(P);
  // Lane 0 to node k, lane 1 to node k + 1.
  const auto store = [](double* b, std::size_t at, DoublePair value) {
    b[at] = value[0];
    b[at + q] = value[1];
  };
  for (int32_t p = 0; p < P; ++p) {
    const double* dNdx = kin.currentDerivatives(p);
    const double* dNdX = kin.referenceDerivatives(p);
    double* B = ops.B(p);
    double* B0 = reference ? ops.B0(p) : nullptr;
#pragma GCC unroll 4
    for (int32_t k = 0; k < S; k += 2) {
      double* b = B + static_cast<std::size_t>(k) * q;
      DoublePair dn[3], diagonal[3], off[3];
      for (int32_t j = 0; j < 3; ++j) {
        dn[j] = loadPair(dNdx + j * S + k);
        const DoublePair centre = loadPair(cc + j * S + k);
        diagonal[j] = c * dn[j] + e * centre;
        off[j] = e * (centre - dn[j]);
      }
      store(b, 0, diagonal[0]);
      store(b, 1, off[1]);
      store(b, 2, off[2]);
      store(b, rowSize, dn[1]);
      store(b, rowSize + 1, dn[0]);
      store(b, 2 * rowSize, dn[2]);
      store(b, 2 * rowSize + 2, dn[0]);
      store(b, 3 * rowSize, off[0]);
      store(b, 3 * rowSize + 1, diagonal[1]);
      store(b, 3 * rowSize + 2, off[2]);
      store(b, 4 * rowSize + 1, dn[2]);
      store(b, 4 * rowSize + 2, dn[1]);
      store(b, 5 * rowSize, off[0]);
      store(b, 5 * rowSize + 1, off[1]);
      store(b, 5 * rowSize + 2, diagonal[2]);
      if (B0 == nullptr) continue;
      double* b0 = B0 + static_cast<std::size_t>(k) * q;
      for (int32_t j = 0; j < 3; ++j) {
        const DoublePair derivative = loadPair(dNdX + j * S + k);
        const DoublePair centre = loadPair(cr + j * S + k);
        diagonal[j] = c * derivative + e * centre;
        off[j] = e * (centre - derivative);
      }
      store(b0, 0, diagonal[0]);
      store(b0, 1, off[1]);
      store(b0, 2, off[2]);
      store(b0, 3 * rowSize, off[0]);
      store(b0, 3 * rowSize + 1, diagonal[1]);
      store(b0, 3 * rowSize + 2, off[2]);
      store(b0, 5 * rowSize, off[0]);
      store(b0, 5 * rowSize + 1, off[1]);
      store(b0, 5 * rowSize + 2, diagonal[2]);
    }
  }
}

// The blend of a two-dimensional element. Its dilatation operator at a point, div(k, j), is the
// sum of the plain normal rows of node k at column j: dN/dx and dN/dy, with the hoop row N/r in
// column x in an axisymmetric model. Every blended normal row becomes its plain row plus
// e (mean div - div), the mean taken over the regular points weighted by their volumes (2 pi r
// included), so that the point's dilatation is m times its own plus (1 - m) times the mean, and
// the blended operator integrates to the plain one, sum w (B_bar - B) = 0: a constant strain
// gives forces in balance on any shape. The blended rows are xx and yy, and with them the
// out-of-plane row where it exists (zz in plane strain, the hoop row in an axisymmetric model):
// leaving it out keeps a third of each point's own dilatation, and the element locks as nu
// nears 1/2. Plane stress keeps its two rows. The same for B0 with the reference derivatives
// and radii. Every entry of the blended rows is written (the pattern's zeros are not relied on).
void blendPlaneOperators(const ElementKinematicsInput& in, PointKinematics& kin, double e) {
  StrainOperatorSet& ops = kin.operators;
  const int32_t S = kin.nodeCount;
  const int32_t n = std::min(in.meshNodeCount, S);
  const int32_t P = kin.pointCount;
  const bool reference = ops.hasReference();
  const bool axisymmetric = in.axisymmetric;
  const bool outOfPlane = axisymmetric || !in.planeStress;
  // Per point the dilatation of node k at column j, current and reference, at (p S + k) 2 + j.
  // Kept per thread, so that an element allocates nothing once the first one has sized them.
  thread_local std::vector<double> divergence, divergence0, mean, mean0;
  divergence.assign(static_cast<std::size_t>(P) * S * 2, 0.0);
  divergence0.assign(static_cast<std::size_t>(P) * S * 2, 0.0);
  mean.assign(static_cast<std::size_t>(S) * 2, 0.0);
  mean0.assign(static_cast<std::size_t>(S) * 2, 0.0);
  // The hoop rows of the plain operator: N/r at the point's radius (dN/dx on the axis).
  const auto hoop = [&](int32_t p, int32_t k, const double* dN, double r) {
    return r > 1e-9 ? kin.shape(p)[k] / r : dN[k];
  };
  // A point's radius in the current and in the reference configuration (axisymmetric models).
  const auto radii = [&](int32_t p) {
    double r0 = 0.0;
    for (int32_t k = 0; k < n && axisymmetric; ++k) r0 += kin.shape(p)[k] * in.referenceCoordinates[2 * k];
    return std::pair<double, double>(std::fabs(kin.pointCoordinates(p)[0]), std::fabs(r0));
  };
  double volume = 0.0, referenceVolume = 0.0;
  for (int32_t p = 0; p < P; ++p) {
    const double w = kin.weight[static_cast<std::size_t>(p)];
    const double det = kin.det[static_cast<std::size_t>(p)];
    const double w0 = det != 0.0 ? w * kin.det0[static_cast<std::size_t>(p)] / det : 0.0;
    volume += w;
    referenceVolume += w0;
    const double* dNdx = kin.currentDerivatives(p);
    const double* dNdX = kin.referenceDerivatives(p);
    const auto [r, r0] = radii(p);
    for (int32_t k = 0; k < n; ++k) {
      double* div = &divergence[(static_cast<std::size_t>(p) * S + k) * 2];
      double* div0 = &divergence0[(static_cast<std::size_t>(p) * S + k) * 2];
      div[0] = dNdx[k] + (axisymmetric ? hoop(p, k, dNdx, r) : 0.0);
      div[1] = dNdx[S + k];
      div0[0] = dNdX[k] + (axisymmetric ? hoop(p, k, dNdX, r0) : 0.0);
      div0[1] = dNdX[S + k];
      for (int32_t j = 0; j < 2; ++j) {
        mean[2 * k + j] += w * div[j];
        mean0[2 * k + j] += w0 * div0[j];
      }
    }
  }
  for (int32_t a = 0; a < 2 * S; ++a) {
    mean[a] = volume != 0.0 ? mean[a] / volume : 0.0;
    mean0[a] = referenceVolume != 0.0 ? mean0[a] / referenceVolume : 0.0;
  }
  for (int32_t p = 0; p < P; ++p) {
    const double* dNdx = kin.currentDerivatives(p);
    const double* dNdX = kin.referenceDerivatives(p);
    const auto [r, r0] = radii(p);
    for (int32_t k = 0; k < n; ++k) {
      const double* div = &divergence[(static_cast<std::size_t>(p) * S + k) * 2];
      const double* div0 = &divergence0[(static_cast<std::size_t>(p) * S + k) * 2];
      // Plain rows xx, yy and the out-of-plane one, columns x and y.
      const double plain[3][2] = {{dNdx[k], 0.0}, {0.0, dNdx[S + k]}, {axisymmetric ? hoop(p, k, dNdx, r) : 0.0, 0.0}};
      const double plain0[3][2] = {
          {dNdX[k], 0.0}, {0.0, dNdX[S + k]}, {axisymmetric ? hoop(p, k, dNdX, r0) : 0.0, 0.0}};
      constexpr int32_t rows[3] = {0, 3, 5};
      for (int32_t q = 0; q < (outOfPlane ? 3 : 2); ++q) {
        for (int32_t j = 0; j < 2; ++j) {
          ops.b(p, rows[q], k, j) = plain[q][j] + e * (mean[2 * k + j] - div[j]);
          if (reference) ops.b0(p, rows[q], k, j) = plain0[q][j] + e * (mean0[2 * k + j] - div0[j]);
        }
      }
    }
  }
}

}  // namespace

void buildStrainOperators(const ElementKinematicsInput& in, PointKinematics& kin) {
  StrainOperatorSet& ops = kin.operators;
  const int32_t d = kin.dimension;
  const int32_t S = kin.nodeCount;
  const int32_t n = std::min(in.meshNodeCount, S);
  const int32_t P = kin.pointCount;
  // B-bar blend: m times the plain operator plus (1 - m) times the operator whose volumetric
  // part is taken at the element centre (the first extra point).
  const bool blended = kin.extraPointCount > 0 && !in.strainEnriched;
  if (blended && in.fixedSizePaths && d == 3 && n == 8 && S == 8 && ops.dofPerNode() == 3 && !ops.hasGradients() &&
      !in.shellFlag && !in.axisymmetric) {
    // The common hexahedron: the plain rows and the blend in one pass, with the same entries.
    const double m = bbarBlendParameter(in.poissonRatio, in.dynamicStage);
    blendedHexahedronOperators(kin, (m + 2.0) / 3.0, (1.0 - m) / 3.0);
    return;
  }
  buildPlainOperators(in, kin);
  if (kin.extraPointCount <= 0) return;
  if (in.strainEnriched) {
    kin.extraPointCount = 0;
    return;
  }
  const double m = bbarBlendParameter(in.poissonRatio, in.dynamicStage);
  const double c = (m + 2.0) / 3.0;
  const double e = (1.0 - m) / 3.0;
  if (d == 2) {
    blendPlaneOperators(in, kin, e);
    return;
  }
  const int32_t centre = P;
  // Copies of the centre derivatives, kept per thread so that an element allocates nothing once
  // the first one has sized them.
  thread_local std::vector<double> centreCurrent, centreReference;
  const bool reference = ops.hasReference();
  centreCurrent.assign(kin.currentDerivatives(centre), kin.currentDerivatives(centre) + d * S);
  if (reference) centreReference.assign(kin.referenceDerivatives(centre), kin.referenceDerivatives(centre) + d * S);
  const int32_t normalRows = std::min(d, 3);
  const int32_t dof = ops.dofPerNode();
  if (d == 3 && dof >= 3) {
    // The same entries with the directions written out: node k's three columns of row (i, i).
    const double* cc = centreCurrent.data();
    const double* cr = reference ? centreReference.data() : nullptr;
    for (int32_t p = 0; p < P; ++p) {
      const double* dNdx = kin.currentDerivatives(p);
      const double* dNdX = kin.referenceDerivatives(p);
      double* B = ops.B(p);
      double* B0 = reference ? ops.B0(p) : nullptr;
      blendedNormalRows<0>(dNdx, dNdX, cc, cr, c, e, n, S, dof, B, B0);
      blendedNormalRows<1>(dNdx, dNdX, cc, cr, c, e, n, S, dof, B, B0);
      blendedNormalRows<2>(dNdx, dNdX, cc, cr, c, e, n, S, dof, B, B0);
    }
    return;
  }
  for (int32_t p = 0; p < P; ++p) {
    const double* dNdx = kin.currentDerivatives(p);
    const double* dNdX = kin.referenceDerivatives(p);
    for (int32_t i = 0; i < normalRows; ++i) {
      const int32_t row = kStrainRowOfPair[i][i];
      for (int32_t k = 0; k < n; ++k) {
        for (int32_t j = 0; j < d; ++j) {
          if (j == i) {
            ops.b(p, row, k, i) = c * dNdx[i * S + k] + e * centreCurrent[i * S + k];
            if (reference) ops.b0(p, row, k, i) = c * dNdX[i * S + k] + e * centreReference[i * S + k];
          } else {
            ops.b(p, row, k, j) = e * (centreCurrent[j * S + k] - dNdx[j * S + k]);
            if (reference) ops.b0(p, row, k, j) = e * (centreReference[j * S + k] - dNdX[j * S + k]);
          }
        }
      }
    }
  }
}

void dravoStrainAssembly(const ElementKinematicsInput& in, PointKinematics& kin) {
  const int32_t d = kin.dimension;
  const int32_t S = kin.nodeCount;
  const int32_t n = std::min(in.meshNodeCount, S);
  kin.extraPointCount = 0;
  kin.counts[0] = kin.counts[1] = 1;
  kin.counts[2] = d == 3 ? ((in.shellFlag && in.shellRotationFlag && !in.flatShellFlag) ? 2 : 1) : 0;
  for (int32_t p = 0; p < kin.pointCount; ++p) {
    const double* N = kin.shape(p);
    double* c = kin.coordinates.data() + p * d;
    for (int32_t i = 0; i < d; ++i) {
      c[i] = 0.0;
      for (int32_t k = 0; k < n; ++k) c[i] += N[k] * in.currentCoordinates[k * d + i];
    }
  }
  const int32_t dof = (in.shellFlag && in.shellRotationFlag) ? d + 3 : d;
  kin.operators.reset(kin.pointCount, S, dof, in.geometricMatrixMode != 0);
  buildPlainOperators(in, kin);
}

}  // namespace vorbix

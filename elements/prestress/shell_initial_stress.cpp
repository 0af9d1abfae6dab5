/*
 * Adds shell initial-stress terms into a dense row-major stiffness Kp of ndof = nodes times dof
 * rows, where node k's rotations are columns k dof + 3 to k dof + 5. The first routine adds G^T S
 * G through the scratch SG, then a director second-change block on each node's rotations. The
 * second weights the stored assumed-strain second derivatives by the stress and carries their
 * director-end parts to the rotations. It then adds the same kind of director block, taking the
 * force on each director end in place of m.
 */
#include <algorithm>
#include <cstddef>

#include "elements/common/pass_shape.h"
#include "elements/prestress/initial_stress.h"

namespace vorbix {

void addDirectorShellInitialStress(const ElementPointContext& c, const double* sigma6, int32_t dof, double* Kp,
                                   double* SG) {
  const DirectorShellPoint& shell = *c.directorShell;
  const PassShape shape = passShape(c);
  const int32_t ndof = shape.nodeCount * dof;
  // The full symmetric stress from its six components, so the products below need no index
  // mapping.
  double S[9];
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) S[i * 3 + j] = sigma6[symmetricIndex(i, j)];
  }
  const double* G = c.G;
  // SG (9 ndof of scratch): SG[(3 i + j) ndof + col] = sum_q S[j][q] G[(3 i + q)][col]; then
  // Kp += G^T SG.
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      double* out = SG + static_cast<std::size_t>(3 * i + j) * ndof;
      for (int32_t col = 0; col < ndof; ++col) {
        out[col] = S[j * 3] * G[(3 * i) * ndof + col] + S[j * 3 + 1] * G[(3 * i + 1) * ndof + col] +
                   S[j * 3 + 2] * G[(3 * i + 2) * ndof + col];
      }
    }
  }
  // Kp[row][col] gains the sum over r of G[r][row] SG[r][col], that is the sum over i, j, q of
  // G_(3i+j) S_jq G_(3i+q).
  for (int32_t r = 0; r < 9; ++r) {
    const double* g = G + static_cast<std::size_t>(r) * ndof;
    const double* sg = SG + static_cast<std::size_t>(r) * ndof;
    for (int32_t row = 0; row < ndof; ++row) {
      // A zero entry of G adds nothing, so the whole row update is skipped.
      if (g[row] == 0.0) continue;
      double* target = Kp + static_cast<std::size_t>(row) * ndof;
      for (int32_t col = 0; col < ndof; ++col) target[col] += g[row] * sg[col];
    }
  }
  for (int32_t k = 0; k < shape.nodeCount; ++k) {
    const double* g = shell.gradients + static_cast<std::size_t>(k) * shell.gradientStride;
    const double* d = shell.directors + 3 * k;
    double m[3];
    for (int32_t i = 0; i < 3; ++i) m[i] = S[i * 3] * g[0] + S[i * 3 + 1] * g[1] + S[i * 3 + 2] * g[2];
    const double md = m[0] * d[0] + m[1] * d[1] + m[2] * d[2];
    double H[9];
    for (int32_t i = 0; i < 3; ++i) {
      for (int32_t j = 0; j < 3; ++j) {
        // H = h/2 (sym(d m^T) - (m . d) I), the symmetric work of omega1 x (omega2 x d) at m.
        H[3 * i + j] = shell.halfThickness * (0.5 * (d[i] * m[j] + m[i] * d[j]) - (i == j ? md : 0.0));
      }
    }
    double block[9];
    // Without rotation maps the block acts directly on the rotation dofs; with them it becomes M^T
    // H M, formed as M^T (H M).
    if (shell.rotationMaps != nullptr) {
      const double* M = shell.rotationMaps + 9 * k;
      double HM[9];
      for (int32_t i = 0; i < 3; ++i) {
        for (int32_t j = 0; j < 3; ++j) {
          HM[3 * i + j] = H[3 * i] * M[j] + H[3 * i + 1] * M[3 + j] + H[3 * i + 2] * M[6 + j];
        }
      }
      for (int32_t i = 0; i < 3; ++i) {
        for (int32_t j = 0; j < 3; ++j) block[3 * i + j] = M[i] * HM[j] + M[3 + i] * HM[3 + j] + M[6 + i] * HM[6 + j];
      }
    } else {
      std::copy(H, H + 9, block);
    }
    for (int32_t i = 0; i < 3; ++i) {
      // Row k dof + 3 + i, column k dof + 3: node k's own 3 by 3 rotation block, so dof must be at
      // least 6.
      double* target = Kp + static_cast<std::size_t>(k * dof + 3 + i) * ndof + k * dof + 3;
      for (int32_t j = 0; j < 3; ++j) target[j] += block[3 * i + j];
    }
  }
}

void addAssumedStrainInitialStress(const ElementPointContext& c, const double* sigma6, int32_t dof, double* Kp,
                                   const double* F) {
  const DirectorShellPoint& shell = *c.directorShell;
  const int32_t n = shell.nodeCount;
  // Nothing is added without the second derivatives or rows, when the node counts differ, or when
  // a node has fewer than six dofs.
  if (shell.assumedHessian == nullptr || shell.assumedRows == nullptr || n != c.nodeCount || dof < 6) return;
  const int32_t ndof = n * dof;
  // Each node has two slots in the second derivatives: 2k for u_k and 2k + 1 for delta_k.
  const int32_t m = 2 * n;
  const double* R = shell.assumedRotation;
  // The stress in the unturned axes, sigma^ = R^T sigma R, and its weights on the strain rows
  // (tensor components: the shear rows count twice). Under total_lagrangian the rows are
  // F^-T (d Delta) F^-1 and the stress's work on them (F^-1 sigma F^-T) : d Delta.
  double S[9], Sh[9];
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) S[i * 3 + j] = sigma6[symmetricIndex(i, j)];
  }
  const double* Finv = shell.assumedInverseGradient;
  // The point-gradient form applies only without a stored inverse gradient, with F given, and when
  // the formulation equals the negated total_lagrangian code.
  const bool pointGradient = Finv == nullptr && F != nullptr && c.formulation == -kKwTotalLagrangian;
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      double sum = 0.0;
      for (int32_t a = 0; a < 3; ++a) {
        for (int32_t b = 0; b < 3; ++b) {
          const double s = S[a * 3 + b];
          // The forms are, in order, Finv S Finv^T, sym(F^T S R), and R^T S R.
          sum += Finv != nullptr ? Finv[i * 3 + a] * s * Finv[j * 3 + b]
                 : pointGradient ? 0.5 * (F[a * 3 + i] * s * R[b * 3 + j] + F[a * 3 + j] * s * R[b * 3 + i])
                                 : R[a * 3 + i] * s * R[b * 3 + j];
        }
      }
      Sh[i * 3 + j] = sum;
    }
  }
  // The six strain rows as index pairs. An off-diagonal row counts twice: row (0, 1) weighs 2
  // Sh[1], for the components (0, 1) and (1, 0).
  constexpr int32_t kRowFirst[6] = {0, 0, 0, 1, 1, 2}, kRowSecond[6] = {0, 1, 2, 1, 2, 2};
  double weight[6];
  for (int32_t r = 0; r < 6; ++r) {
    weight[r] = (kRowFirst[r] == kRowSecond[r] ? 1.0 : 2.0) * Sh[kRowFirst[r] * 3 + kRowSecond[r]];
  }
  // The stress-weighted second derivative over (u_k, delta_k) taken per direction.
  double H[4 * 9 * 9] = {};
  const std::size_t size = static_cast<std::size_t>(m) * m;
  for (int32_t r = 0; r < 6; ++r) {
    if (weight[r] == 0.0) continue;
    const double* h = shell.assumedHessian + r * size;
    for (std::size_t e = 0; e < size; ++e) H[e] += weight[r] * h[e];
  }
  // Each node's director-end motion per unit rotation (A[m][r]) and the force on its director end.
  double A[9][9], force[9][3];
  for (int32_t k = 0; k < n; ++k) {
    const double* a = shell.frames + 6 * k;
    const double* b = a + 3;
    const double* M = shell.rotationMaps + 9 * k;
    for (int32_t r = 0; r < 3; ++r) {
      // Column r of M dotted with b and with a. A[k][3i + r] = h/2 (a_i (b . M_r) - b_i (a . M_r))
      // is director-end component i per unit rotation r.
      const double bM = b[0] * M[r] + b[1] * M[3 + r] + b[2] * M[6 + r];
      const double aM = a[0] * M[r] + a[1] * M[3 + r] + a[2] * M[6 + r];
      for (int32_t i = 0; i < 3; ++i) A[k][3 * i + r] = shell.halfThickness * (a[i] * bM - b[i] * aM);
    }
    for (int32_t i = 0; i < 3; ++i) {
      double sum = 0.0;
      // Force component i on node k's director end sums each row's weight times that row's delta_k
      // column i.
      for (int32_t r = 0; r < 6; ++r) sum += weight[r] * shell.assumedRows[(static_cast<std::size_t>(r) * n + k) * 6 + 3 + i];
      force[k][i] = sum;
    }
  }
  for (int32_t k = 0; k < n; ++k) {
    for (int32_t l = 0; l < n; ++l) {
      // These second derivatives carry delta_ij, so uu lands only on the diagonal entry row[i] of
      // the displacement block.
      const double uu = H[(2 * k) * m + 2 * l], ud = H[(2 * k) * m + 2 * l + 1];
      const double du = H[(2 * k + 1) * m + 2 * l], dd = H[(2 * k + 1) * m + 2 * l + 1];
      for (int32_t i = 0; i < 3; ++i) {
        double* row = Kp + static_cast<std::size_t>(k * dof + i) * ndof + l * dof;
        row[i] += uu;
        for (int32_t r = 0; r < 3; ++r) row[3 + r] += ud * A[l][3 * i + r];
      }
      for (int32_t r = 0; r < 3; ++r) {
        double* row = Kp + static_cast<std::size_t>(k * dof + 3 + r) * ndof + l * dof;
        for (int32_t i = 0; i < 3; ++i) row[i] += du * A[k][3 * i + r];
        for (int32_t q = 0; q < 3; ++q) {
          double sum = 0.0;
          // The delta-delta term moved to rotations on both sides: dd A_k^T A_l.
          for (int32_t i = 0; i < 3; ++i) sum += A[k][3 * i + r] * A[l][3 * i + q];
          row[3 + q] += dd * sum;
        }
      }
    }
    // The second change of the director, t/2 omega1 x (omega2 x d), at the force on its end.
    const double* d = shell.directors + 3 * k;
    const double* f = force[k];
    const double fd = f[0] * d[0] + f[1] * d[1] + f[2] * d[2];
    double Hd[9];
    for (int32_t i = 0; i < 3; ++i) {
      for (int32_t j = 0; j < 3; ++j) {
        Hd[3 * i + j] = shell.halfThickness * (0.5 * (d[i] * f[j] + f[i] * d[j]) - (i == j ? fd : 0.0));
      }
    }
    // Unlike the first routine, this block is always formed through the rotation map M.
    const double* M = shell.rotationMaps + 9 * k;
    double HM[9];
    for (int32_t i = 0; i < 3; ++i) {
      for (int32_t j = 0; j < 3; ++j) HM[3 * i + j] = Hd[3 * i] * M[j] + Hd[3 * i + 1] * M[3 + j] + Hd[3 * i + 2] * M[6 + j];
    }
    for (int32_t i = 0; i < 3; ++i) {
      double* target = Kp + static_cast<std::size_t>(k * dof + 3 + i) * ndof + k * dof + 3;
      for (int32_t j = 0; j < 3; ++j) target[j] += M[i] * HM[j] + M[3 + i] * HM[3 + j] + M[6 + i] * HM[6 + j];
    }
  }
}

}  // namespace vorbix

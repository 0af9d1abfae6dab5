/*
 * Splits a 3 x 3 deformation gradient (row by row) into F = R U through the eigensystem of C = F^T
 * F. exactPolarDecomposition picks one of three paths by the outputs it is given: closed-form
 * eigenvectors with U and U^-1, Newton's iteration for R alone, or Jacobi sweeps with ln U.
 * updatedLagrangianStartRotation rebuilds the step's starting total gradient from a
 * PointKinematicsResult and takes only its R, by the second path. rightStretch forms U from k.Rt
 * and k.F, so k.Rt must already hold R.
 */
#include "elements/kinematics/polar_decomposition.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/numerics/small_dense.h"

namespace vorbix {

bool exactPolarDecomposition(const double* F, double* R, double* logU, double* axes,
                             double* stretches, double* stretchTensor) {
  // This path needs logU null and both axes and stretches; with only one of the two given, the
  // Newton path below runs and neither is written.
  if (logU == nullptr && axes != nullptr && stretches != nullptr) {
    // C = F^T F = Q L^2 Q^T in closed form: U = Q L Q^T and R = F Q L^-1 Q^T.
    double C[9];
    for (int32_t i = 0; i < 3; ++i) {
      for (int32_t j = i; j < 3; ++j) {
        // C is symmetric, so only i <= j is summed (column i of F dotted with column j) and then
        // mirrored.
        C[i * 3 + j] = C[j * 3 + i] = F[i] * F[j] + F[3 + i] * F[3 + j] + F[6 + i] * F[6 + j];
      }
    }
    double squares[3], Q[9];
    symmetricEigenSystem(C, squares, Q);
    // The negated tests also reject NaN, and nothing has been written before this return.
    if (!(squares[0] > 0.0 && squares[1] > 0.0 && squares[2] > 0.0) || !(determinant(F, 3) > 0.0)) return false;
    double stretch[3], inverseStretch[3];
    for (int32_t a = 0; a < 3; ++a) {
      stretch[a] = std::sqrt(squares[a]);
      inverseStretch[a] = 1.0 / stretch[a];
    }
    double inverse[9];
    // U = Q L Q^T and U^-1 = Q L^-1 Q^T share each product Q_ia Q_ja and are filled by mirroring,
    // so both are exactly symmetric.
    for (int32_t i = 0; i < 3; ++i) {
      for (int32_t j = i; j < 3; ++j) {
        double sum = 0.0, inverseSum = 0.0;
        for (int32_t a = 0; a < 3; ++a) {
          const double product = Q[i * 3 + a] * Q[j * 3 + a];
          sum += product * stretch[a];
          inverseSum += product * inverseStretch[a];
        }
        if (stretchTensor != nullptr) stretchTensor[i * 3 + j] = stretchTensor[j * 3 + i] = sum;
        inverse[i * 3 + j] = inverse[j * 3 + i] = inverseSum;
      }
    }
    for (int32_t i = 0; i < 3; ++i) {
      for (int32_t j = 0; j < 3; ++j) {
        R[i * 3 + j] = F[i * 3] * inverse[j] + F[i * 3 + 1] * inverse[3 + j] + F[i * 3 + 2] * inverse[6 + j];
      }
    }
    std::copy(Q, Q + 9, axes);
    std::copy(stretch, stretch + 3, stretches);
    return true;
  }
  if (logU == nullptr) {
    if (!exactRotation(F, R)) return false;
    return true;
  }
  double C[9];
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      double sum = 0.0;
      for (int32_t m = 0; m < 3; ++m) sum += F[m * 3 + i] * F[m * 3 + j];
      C[i * 3 + j] = sum;
    }
  }
  double squares[3] = {}, Q[9] = {};
  int32_t sweeps = 0;
  jacobiEigenvalues(C, 3, squares, Q, &sweeps);
  double stretch[3];
  for (int32_t a = 0; a < 3; ++a) {
    if (!(squares[a] > 0.0)) return false;
    stretch[a] = std::sqrt(squares[a]);
  }
  if (!(determinant(F, 3) > 0.0)) return false;
  double logStretch[3] = {};
  if (logU) {
    for (int32_t a = 0; a < 3; ++a) logStretch[a] = std::log(stretch[a]);
  }
  double inverse[9];
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      double sum = 0.0, logSum = 0.0;
      for (int32_t a = 0; a < 3; ++a) {
        sum += Q[i * 3 + a] * Q[j * 3 + a] / stretch[a];
        if (logU) logSum += Q[i * 3 + a] * Q[j * 3 + a] * logStretch[a];
      }
      inverse[i * 3 + j] = sum;
      if (logU) logU[i * 3 + j] = logSum;
    }
  }
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      double sum = 0.0;
      for (int32_t m = 0; m < 3; ++m) sum += F[i * 3 + m] * inverse[m * 3 + j];
      R[i * 3 + j] = sum;
    }
  }
  if (logU) {
    for (int32_t i = 0; i < 3; ++i) {
      // Averaging the off-diagonal pairs removes the rounding differences between the two sums.
      for (int32_t j = i + 1; j < 3; ++j) logU[i * 3 + j] = logU[j * 3 + i] = 0.5 * (logU[i * 3 + j] + logU[j * 3 + i]);
    }
  }
  // Axes and stretches are copied only when both are given.
  if (axes != nullptr && stretches != nullptr) {
    std::copy(Q, Q + 9, axes);
    std::copy(stretch, stretch + 3, stretches);
  }
  return true;
}

bool updatedLagrangianStartRotation(const PointKinematicsResult& k, double* R0) {
  double spatial[9], inverse[9], det = 0.0;
  // Indices 0, 4 and 8 are the diagonal, so spatial = 2I - F = I - du/dx.
  for (int32_t i = 0; i < 9; ++i) spatial[i] = (i % 4 == 0 ? 2.0 : 0.0) - k.F[i];
  if (invertMatrix(spatial, inverse, &det, 3) != 1 || !(det > 0.0)) return false;
  double Fold[9];
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      double sum = i == j ? 1.0 : 0.0;
      for (int32_t m = 0; m < 3; ++m) sum += (k.F0[i * 3 + m] - (i == m ? 1.0 : 0.0)) * inverse[m * 3 + j];
      Fold[i * 3 + j] = sum;
    }
  }
  // With no logU and no axes, R0 comes from exactRotation.
  return exactPolarDecomposition(Fold, R0, nullptr);
}

void rightStretch(const PointKinematicsResult& k, double* U) {
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      double sum = 0.0;
      // Indexing k.Rt by column transposes it, so U = Rt^T F.
      for (int32_t m = 0; m < 3; ++m) sum += k.Rt[m * 3 + i] * k.F[m * 3 + j];
      U[i * 3 + j] = sum;
    }
  }
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = i + 1; j < 3; ++j) U[i * 3 + j] = U[j * 3 + i] = 0.5 * (U[i * 3 + j] + U[j * 3 + i]);
  }
}

}  // namespace vorbix

#include "elements/kinematics/point_kinematics.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/numerics/small_dense.h"
#include "core/store/mdb.h"
#include "elements/common/element_context.h"
#include "elements/simd/double_pair.h"

namespace vorbix {

namespace {

void identity(double* A) {
  static constexpr double kIdentity[9] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
  std::memcpy(A, kIdentity, sizeof kIdentity);
}

// R of q = (x, y, z, w).
void rotationOf(const double* q, double* R) {
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  R[0] = 1.0 - 2.0 * (y * y + z * z);
  R[1] = 2.0 * (x * y - w * z);
  R[2] = 2.0 * (x * z + w * y);
  R[3] = 2.0 * (x * y + w * z);
  R[4] = 1.0 - 2.0 * (x * x + z * z);
  R[5] = 2.0 * (y * z - w * x);
  R[6] = 2.0 * (x * z - w * y);
  R[7] = 2.0 * (y * z + w * x);
  R[8] = 1.0 - 2.0 * (x * x + y * y);
}

// Hamilton product a (x) b, both (x, y, z, w).
void hamilton(const double* a, const double* b, double* out) {
  const double ax = a[0], ay = a[1], az = a[2], aw = a[3];
  const double bx = b[0], by = b[1], bz = b[2], bw = b[3];
  out[0] = aw * bx + ax * bw + ay * bz - az * by;
  out[1] = aw * by - ax * bz + ay * bw + az * bx;
  out[2] = aw * bz + ax * by - ay * bx + az * bw;
  out[3] = aw * bw - ax * bx - ay * by - az * bz;
}

void transposeTimes(const double* A, const double* B, double* C) {  // C = A^T B
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      double s = 0.0;
      for (int32_t k = 0; k < 3; ++k) s += A[k * 3 + i] * B[k * 3 + j];
      C[i * 3 + j] = s;
    }
  }
}

void timesTranspose(const double* A, const double* B, double* C) {  // C = A B^T
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      double s = 0.0;
      for (int32_t k = 0; k < 3; ++k) s += A[i * 3 + k] * B[j * 3 + k];
      C[i * 3 + j] = s;
    }
  }
}

// Off the diagonal nothing is subtracted: x - 0 is x for every x, -0 included.
inline void symmetricPartMinusIdentity(const double* A, double* out) {
#pragma GCC unroll 3
  for (int32_t i = 0; i < 3; ++i) {
#pragma GCC unroll 3
    for (int32_t j = 0; j < 3; ++j) {
      const double half = 0.5 * (A[i * 3 + j] + A[j * 3 + i]);
      out[i * 3 + j] = i == j ? half - 1.0 : half;
    }
  }
}

// out = a - b, entry by entry, two entries side by side.
inline void subtractTensors(const double* a, const double* b, double* out) {
#pragma GCC unroll 4
  for (int32_t i = 0; i < 8; i += 2) storePair(out + i, loadPair(a + i) - loadPair(b + i));
  out[8] = a[8] - b[8];
}

// F0 += the old and F += the current displacement gradient (entry (i, j) from row j, component i
// of the group at pu), and E += dt times the velocity gradient when E is given (D > 0 fixes d).
template <int32_t D>
void addPointGradients(int32_t dAtRunTime, int32_t V, int32_t t, int32_t pu, int32_t pv, double dt,
                       const double* gradOld, const double* gradCurrent, double* F0, double* F, double* E) {
  const int32_t d = D > 0 ? D : dAtRunTime;
#pragma GCC unroll 3
  for (int32_t i = 0; i < d; ++i) {
#pragma GCC unroll 3
    for (int32_t j = 0; j < d; ++j) {
      if (pu >= 0) {
        F0[i * 3 + j] += gradOld[j * V + pu + i * t];
        F[i * 3 + j] += gradCurrent[j * V + pu + i * t];
      }
      if (E != nullptr) E[i * 3 + j] += dt * gradCurrent[j * V + pv + i * t];
    }
  }
}

}  // namespace

void polarDecomposition(const double* A, double* U, double* R, double* quaternion, bool store) {
  double q[4] = {quaternion[0], quaternion[1], quaternion[2], quaternion[3]};
  double R0[9];
  rotationOf(q, R0);
  // First correction.
  double B[9];
  transposeTimes(R0, A, B);
  const double r[3] = {B[5] - B[7], B[6] - B[2], B[1] - B[3]};
  const double trace = B[0] + B[4] + B[8];
  double Gm[9];
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) Gm[i * 3 + j] = (i == j ? trace : 0.0) - 0.5 * (B[i * 3 + j] + B[j * 3 + i]);
  }
  double c[3];
  double Ginv[9], det = 0.0;
  const double detG = determinant(Gm, 3);
  if (std::fabs(detG) < 1e-7) {
    for (int32_t i = 0; i < 3; ++i) c[i] = -r[i];
  } else {
    invertMatrix(Gm, Ginv, &det, 3);
    for (int32_t i = 0; i < 3; ++i) c[i] = -0.25 * (Ginv[i * 3] * r[0] + Ginv[i * 3 + 1] * r[1] + Ginv[i * 3 + 2] * r[2]);
  }
  if (c[0] * r[0] + c[1] * r[1] + c[2] * r[2] > 0.0) {
    for (int32_t i = 0; i < 3; ++i) c[i] = -0.125 * r[i];
  }
  const double k = c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
  const double p[4] = {2.0 * c[0] / (1.0 + k), 2.0 * c[1] / (1.0 + k), 2.0 * c[2] / (1.0 + k), (1.0 - k) / (1.0 + k)};
  double next[4];
  hamilton(q, p, next);
  for (int32_t i = 0; i < 4; ++i) q[i] = next[i];
  rotationOf(q, R);
  if (k > 1e-9) {
    for (int32_t pass = 0; pass < 30; ++pass) {
      double M[9];
      timesTranspose(A, R, M);
      const double scale = std::fabs(M[0] + M[4] + M[8]) + 1e-7;
      const double omega[3] = {(M[7] - M[5]) / scale, (M[2] - M[6]) / scale, (M[3] - M[1]) / scale};
      const double length = std::sqrt(omega[0] * omega[0] + omega[1] * omega[1] + omega[2] * omega[2]);
      if (length < 1e-7) break;
      const double s = std::sin(0.5 * length) / length;
      const double turn[4] = {s * omega[0], s * omega[1], s * omega[2], std::cos(0.5 * length)};
      hamilton(turn, q, next);
      const double norm = std::sqrt(next[0] * next[0] + next[1] * next[1] + next[2] * next[2] + next[3] * next[3]);
      if (norm > 0.0) {
        for (int32_t i = 0; i < 4; ++i) q[i] = next[i] / norm;
      } else {
        q[0] = q[1] = q[2] = 0.0;
        q[3] = 1.0;
      }
      rotationOf(q, R);
    }
  }
  transposeTimes(R, A, U);
  if (store) {
    for (int32_t i = 0; i < 4; ++i) quaternion[i] = q[i];
  }
}

void iteratedTotalLagrangianStrain(double* quaternion, const double* totalStrainOld, bool logarithmic,
                                   PointKinematicsResult& out) {
  double unstored[4] = {0.0, 0.0, 0.0, 1.0};
  double U[9];
  polarDecomposition(out.F, U, out.Rt, quaternion != nullptr ? quaternion : unstored, true);
  if (logarithmic) {
    logarithmicStrain(U, out.totalStrainNew);
  } else {
    symmetricPartMinusIdentity(U, out.totalStrainNew);
  }
  for (int32_t i = 0; i < 9; ++i) out.strainIncrement[i] = out.totalStrainNew[i] - totalStrainOld[i];
}

bool exactRotation(const double* F, double* R) {
  double X[9];
  std::memcpy(X, F, sizeof X);
  bool scaled = true;
  for (int32_t step = 0; step < 100; ++step) {
    // X^-T = cofactors / det.
    double c[9];
    c[0] = X[4] * X[8] - X[5] * X[7];
    c[1] = X[5] * X[6] - X[3] * X[8];
    c[2] = X[3] * X[7] - X[4] * X[6];
    c[3] = X[2] * X[7] - X[1] * X[8];
    c[4] = X[0] * X[8] - X[2] * X[6];
    c[5] = X[1] * X[6] - X[0] * X[7];
    c[6] = X[1] * X[5] - X[2] * X[4];
    c[7] = X[2] * X[3] - X[0] * X[5];
    c[8] = X[0] * X[4] - X[1] * X[3];
    const double det = X[0] * c[0] + X[1] * c[1] + X[2] * c[2];
    if (!(det > 0.0) || !std::isfinite(det)) return false;
    // The scale (det^(-1/3), so that the step starts from a unit volume) only speeds the iteration:
    // every positive scale keeps the rotation. Near a unit volume its series to the second order,
    // within 2 % of it there, stands in for the cube root.
    const double volumeChange = det - 1.0;
    const double z = !scaled                          ? 1.0
                     : std::fabs(volumeChange) <= 0.5 ? 1.0 + volumeChange * (volumeChange * (2.0 / 9.0) - 1.0 / 3.0)
                                                      : 1.0 / std::cbrt(det);
    const double a = 0.5 * z, b = 0.5 / (z * det);
    double change = 0.0;
    for (int32_t i = 0; i < 9; ++i) {
      const double next = a * X[i] + b * c[i];
      change = std::max(change, std::fabs(next - X[i]));
      X[i] = next;
    }
    if (change < 1e-2) scaled = false;
    if (change < 1e-9) {
      std::memcpy(R, X, sizeof X);
      return true;
    }
  }
  return false;
}

void storeRotation(const double* R, double* quaternion) {
  if (quaternion == nullptr) return;
  // Shepperd's choice: the square root of the largest of 4 w^2, 4 x^2, 4 y^2 and 4 z^2 (each 1
  // plus a signed sum of the diagonal), the other three from sums and differences across it.
  const double trace = R[0] + R[4] + R[8];
  double x, y, z, w;
  if (trace >= R[0] && trace >= R[4] && trace >= R[8]) {
    w = 0.5 * std::sqrt(1.0 + trace);
    const double f = 0.25 / w;
    x = f * (R[7] - R[5]);
    y = f * (R[2] - R[6]);
    z = f * (R[3] - R[1]);
  } else if (R[0] >= R[4] && R[0] >= R[8]) {
    x = 0.5 * std::sqrt(1.0 + R[0] - R[4] - R[8]);
    const double f = 0.25 / x;
    w = f * (R[7] - R[5]);
    y = f * (R[1] + R[3]);
    z = f * (R[2] + R[6]);
  } else if (R[4] >= R[8]) {
    y = 0.5 * std::sqrt(1.0 + R[4] - R[0] - R[8]);
    const double f = 0.25 / y;
    w = f * (R[2] - R[6]);
    x = f * (R[1] + R[3]);
    z = f * (R[5] + R[7]);
  } else {
    z = 0.5 * std::sqrt(1.0 + R[8] - R[0] - R[4]);
    const double f = 0.25 / z;
    w = f * (R[3] - R[1]);
    x = f * (R[2] + R[6]);
    y = f * (R[5] + R[7]);
  }
  const double norm = std::sqrt(x * x + y * y + z * z + w * w);
  quaternion[0] = x / norm;
  quaternion[1] = y / norm;
  quaternion[2] = z / norm;
  quaternion[3] = w / norm;
}

void logarithmicStrain(const double* U, double* out) {
  double a[9];
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) a[i * 3 + j] = 0.5 * (U[i * 3 + j] + U[j * 3 + i]);
  }
  double values[3] = {}, vectors[9] = {};
  int32_t rotations = 0;
  jacobiEigenvalues(a, 3, values, vectors, &rotations);
  double logs[3];
  for (int32_t k = 0; k < 3; ++k) logs[k] = values[k] > 0.0 ? std::log(values[k]) : 0.0;
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      double sum = 0.0;
      for (int32_t k = 0; k < 3; ++k) sum += logs[k] * vectors[i * 3 + k] * vectors[j * 3 + k];
      out[i * 3 + j] = sum;
    }
  }
}

void pointKinematics(const ElementPassLayout& layout, int32_t material, const double* oldValues,
                     const double* currentValues, const double* gradOld, const double* gradCurrent,
                     const double* totalStrainOld, const double* coordinates, double* quaternion,
                     KeywordCode formulation, bool smallRotation, bool axisymmetric, double stepIncrement,
                     PointKinematicsResult& out, bool logarithmic, bool exactDecompositionFollows,
                     const double* outOfPlane) {
  double unstored[4] = {0.0, 0.0, 0.0, 1.0};
  if (quaternion == nullptr) quaternion = unstored;
  const double dt = stepIncrement;
  const int32_t d = layout.dimension;
  const int32_t V = layout.valuesPerNode;
  const int32_t t = layout.valuesPerVariable;
  double E[9];
  identity(out.F0);
  identity(out.F);
  identity(out.preRotation);
  identity(out.Rt);
  identity(out.Ru);
  identity(E);
  const int32_t pu = layout.groupStart(kGroupDisplacement);
  const int32_t pm = layout.groupStart(kGroupMeshDisplacement);
  const int32_t pv = layout.groupStart(kGroupVelocity);
  // E, the incremental gradient, is read by the updated_lagrangian strain only.
  const bool incremental = formulation == -kKwUpdatedLagrangian;
  double* const incrementalGradient = incremental && pv >= 0 ? E : nullptr;
  if (d == 3) {
    addPointGradients<3>(d, V, t, pu, pv, dt, gradOld, gradCurrent, out.F0, out.F, incrementalGradient);
  } else {
    addPointGradients<0>(d, V, t, pu, pv, dt, gradOld, gradCurrent, out.F0, out.F, incrementalGradient);
  }
  if (axisymmetric && std::fabs(coordinates[0]) > 1e-9) {
    const double x = coordinates[0];
    const int32_t q = pm >= 0 ? pm : pu;
    if (q >= 0) {
      out.F0[8] += oldValues[q] / x;
      out.F[8] += currentValues[q] / x;
    }
    if (incrementalGradient != nullptr) E[8] += dt * currentValues[pv] / x;
  } else if (axisymmetric) {
    // On the axis u_r / r is its limit du_r / dr: the hoop stretch is the radial one.
    out.F0[8] = out.F0[0];
    out.F[8] = out.F[0];
    if (incrementalGradient != nullptr) E[8] = E[0];
  }
  if (outOfPlane != nullptr && d == 2) {
    out.F0[8] += outOfPlane[0];
    out.F[8] += outOfPlane[1];
    if (incrementalGradient != nullptr) E[8] += dt * outOfPlane[2];
  }
  if (formulation == -kKwLinear) {
    symmetricPartMinusIdentity(out.F, out.totalStrainNew);
    subtractTensors(out.totalStrainNew, totalStrainOld, out.strainIncrement);
  } else if (formulation == -kKwUpdatedLagrangian) {
    // E holds I + dt dv/dx with the gradient on the end-of-step configuration: the step's
    // deformation gradient on the start-of-step one is (I - dt dv/dx)^-1. I + dt dv/dx is that
    // only to first order: a rigid turn by an angle a would carry a stretch of order a^2. A
    // singular I - dt dv/dx keeps the first-order form.
    double spatial[9], inverse[9], det = 0.0;
    for (int32_t i = 0; i < 9; ++i) spatial[i] = (i % 4 == 0 ? 2.0 : 0.0) - E[i];
    if (invertMatrix(spatial, inverse, &det, 3) == 1 && det > 0.0) std::memcpy(E, inverse, sizeof inverse);
    if (!smallRotation) {
      double U[9];
      polarDecomposition(E, U, out.Ru, quaternion, true);
      for (int32_t i = 0; i < 9; ++i) E[i] = U[i];
    }
    symmetricPartMinusIdentity(E, out.strainIncrement);
    for (int32_t i = 0; i < 9; ++i) out.totalStrainNew[i] = totalStrainOld[i] + out.strainIncrement[i];
  } else if (formulation == -kKwTotalLagrangian) {
    // The gradients are taken in the current configuration, so F - I holds du/dx rather than
    // du/dX: the deformation gradient is (I - du/dx)^-1, and the old one I + (du_old/dx) F.
    // Both are exact at any strain (I + du/dx is F only to first order, and takes a rigid
    // rotation for a stretch). A singular I - du/dx keeps the first-order form.
    double spatial[9], inverse[9], det = 0.0;
    for (int32_t i = 0; i < 9; ++i) spatial[i] = (i % 4 == 0 ? 2.0 : 0.0) - out.F[i];
    if (invertMatrix(spatial, inverse, &det, 3) == 1 && det > 0.0) {
      double F0[9];
      for (int32_t i = 0; i < 3; ++i) {
        for (int32_t j = 0; j < 3; ++j) {
          double s = i == j ? 1.0 : 0.0;
          for (int32_t k = 0; k < 3; ++k) s += (out.F0[i * 3 + k] - (i == k ? 1.0 : 0.0)) * inverse[k * 3 + j];
          F0[i * 3 + j] = s;
        }
      }
      for (int32_t i = 0; i < 9; ++i) {
        out.F[i] = inverse[i];
        out.F0[i] = F0[i];
      }
    }
    if (!exactDecompositionFollows) iteratedTotalLagrangianStrain(quaternion, totalStrainOld, logarithmic, out);
  } else {
    mdbReportMissingDatabase(kDbOptGeometryFormulation, material, 1);
  }
}

void addShellDirectorJacobian(int32_t nodeCount, double* J, const double* directors, const double* dN,
                              const double* N, double zeta, double thickness, int32_t rowStride) {
  if (directors == nullptr) return;
  const int32_t stride = rowStride > 0 ? rowStride : nodeCount;
  const double half = 0.5 * thickness;
  for (int32_t k = 0; k < nodeCount; ++k) {
    const double* v = directors + 3 * k;
    for (int32_t i = 0; i < 3; ++i) {
      J[0 * 3 + i] += zeta * half * dN[k] * v[i];
      J[1 * 3 + i] += zeta * half * dN[stride + k] * v[i];
      J[2 * 3 + i] += half * N[k] * v[i];
    }
  }
}

}  // namespace vorbix

/*
 * Builds and turns shell nodal directors, forms the tangent map of a director's rotation, adds a
 * drilling penalty, finds surface normals at nodes and accumulates block products of a point's
 * array. The local directorFrame is the shared step: buildDirectorFrame, rotateDirector and
 * updateShellDirectors each build a frame from a director and then combine its V_b and V_a vectors
 * with rotation components. updateShellDirectors reads rotations through the layout's rotation
 * group. addDrillingStiffness reads the rotational velocity group and scales its penalty by the
 * node's existing rotational diagonal of K, so on a zero diagonal it adds nothing.
 */
#include "elements/shell/shell_directors.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis_data/element_helpers.h"
#include "analysis_data/element_types.h"
#include "elements/kinematics/shape_functions.h"
#include "elements/kinematics/strain_operators.h"
#include "core/numerics/vector_ops.h"
#include "elements/common/element_context.h"
#include "elements/common/pass_shape.h"

namespace vorbix {

namespace {

// The frame (V_b, V_a) of a director.
void directorFrame(const double* d, double* frame) {
  double axis[3] = {1.0, 0.0, 0.0};
  // d x a would vanish for d along x, so the auxiliary axis switches to y.
  if (xAxisParallelCode(d) != 0) axis[0] = 0.0, axis[1] = 1.0;
  double* Vb = frame;
  double* Va = frame + 3;
  // Normalising after each cross product keeps both frame vectors unit length even if d is not
  // exactly unit.
  crossProduct(d, axis, Va);
  normalizeVector(Va, 3);
  crossProduct(Va, d, Vb);
  normalizeVector(Vb, 3);
}

void accumulate(const ElementPassLayout& L, const double* P, double* target, int32_t m, int32_t n, int32_t stride,
                int32_t second) {
  const int32_t displacement = L.groupStart(kGroupDisplacement);
  // Without a displacement group nothing is added.
  if (displacement < 0) return;
  for (int32_t i = 0; i < m; ++i) {
    for (int32_t j = 0; j < m; ++j) {
      double sum = 0.0;
      // Column j comes from P's first block and i from the block at second; e.g. second 3, i 1, j
      // 2 adds sum_k P[k][2] P[k][4] at target[(displacement + 1) + 2 stride].
      for (int32_t k = 0; k < n; ++k) sum += P[9 * k + j] * P[9 * k + second + i];
      target[(displacement + i) + j * stride] += sum;
    }
  }
}

}  // namespace

void buildDirectorFrame(double* frame, const double* d, double* vector, const double* rho, int32_t mode) {
  if (mode == 2) {
    directorFrame(vector, frame);
    return;
  }
  directorFrame(d, frame);
  // Any mode other than 2 takes this small-rotation path and overwrites vector.
  for (int32_t i = 0; i < 3; ++i) vector[i] = d[i] + rho[1] * frame[i] - rho[0] * frame[3 + i];
}

void rotateDirector(double* out, const double* d, const double* s) {
  const double phi = std::sqrt(s[0] * s[0] + s[1] * s[1]);
  // The cutoff avoids 0/0 in sin(phi)/phi; a zero rotation leaves d as it is.
  if (phi <= 1e-30) {
    std::copy(d, d + 3, out);
    return;
  }
  double frame[6];
  directorFrame(d, frame);
  const double c = std::cos(phi);
  const double f = std::sin(phi) / phi;
  double result[3];
  for (int32_t i = 0; i < 3; ++i) result[i] = c * d[i] + f * (s[1] * frame[i] - s[0] * frame[3 + i]);
  // Renormalising removes rounding drift from the unit length.
  normalizeVector(result, 3);
  std::copy(result, result + 3, out);
}

void directorRotationMap(const double* dn, const double* increment, double* M) {
  const double along = dotProduct(increment, dn, 3);
  double theta[3];
  // The part of the increment along d_n is removed, as rotation about the director does not turn
  // it.
  for (int32_t i = 0; i < 3; ++i) theta[i] = increment[i] - along * dn[i];
  const double phi2 = dotProduct(theta, theta, 3);
  const double phi = std::sqrt(phi2);
  // Taylor series near 0, where the closed forms lose digits to cancellation.
  double a = 0.5 - phi2 / 24.0 + phi2 * phi2 / 720.0;
  double b = 1.0 / 6.0 - phi2 / 120.0 + phi2 * phi2 / 5040.0;
  // Above 1e-2 the closed forms are used; below it the series' omitted terms are of order phi^6.
  if (phi > 1e-2) {
    a = (1.0 - std::cos(phi)) / phi2;
    b = (phi - std::sin(phi)) / (phi2 * phi);
  }
  // T = I + a [theta] + b [theta]^2, [theta]^2 = theta theta^T - phi^2 I.
  const double skew[9] = {0.0, -theta[2], theta[1], theta[2], 0.0, -theta[0], -theta[1], theta[0], 0.0};
  double T[9];
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      T[3 * i + j] = (i == j ? 1.0 - b * phi2 : 0.0) + a * skew[3 * i + j] + b * theta[i] * theta[j];
    }
  }
  // M = T P = T - (T d_n) d_n^T.
  for (int32_t i = 0; i < 3; ++i) {
    // Td is row i of T times d_n, so M loses T's action along d_n.
    const double Td = T[3 * i] * dn[0] + T[3 * i + 1] * dn[1] + T[3 * i + 2] * dn[2];
    for (int32_t j = 0; j < 3; ++j) M[3 * i + j] = T[3 * i + j] - Td * dn[j];
  }
}

void updateShellDirectors(const ElementPassLayout& L, int32_t n, KeywordCode formulation,
                          const double* committedValues, const double* currentValues,
                          const double* currentDirectors, const double* referenceDirectors, double* frames,
                          const double* committedDirectors, double* newDirectors) {
  const PassShape shape = passShape(L, n);
  const int32_t rotation = L.groupStart(kGroupRotation);
  for (int32_t i = 0; i < n; ++i) {
    double theta[3] = {}, increment[3] = {};
    // Without a rotation group theta and the increment stay zero, so directors keep their current
    // (linear) or committed values.
    for (int32_t k = 0; k < 3 && rotation >= 0; ++k) {
      const std::size_t at = static_cast<std::size_t>(i) * shape.valuesPerNode + shape.valueIndex(rotation, k);
      theta[k] = currentValues[at];
      increment[k] = theta[k] - committedValues[at];
    }
    const double* d = currentDirectors + 3 * i;
    double frame[6];
    directorFrame(d, frame);
    double rho[3] = {theta[0], theta[1], theta[2]};
    double drho[3] = {increment[0], increment[1], increment[2]};
    transformByFrame(frame, d, rho, 1);
    transformByFrame(frame, d, drho, 1);
    double* out = newDirectors + 3 * i;
    double* slot = frames + 6 * i;
    // Linear: frame of the current director and a small rotation by the total rotation.
    if (formulation == -kKwLinear) {
      std::copy(frame, frame + 6, slot);
      for (int32_t k = 0; k < 3; ++k) out[k] = d[k] + rho[1] * frame[k] - rho[0] * frame[3 + k];
      continue;
    }
    if (formulation == -kKwTotalLagrangian) {
      directorFrame(referenceDirectors + 3 * i, slot);
    } else {
      // This reads newDirectors before rotateDirector overwrites it below, so the frame comes from
      // its previous content; swapping the two lines would change it.
      directorFrame(out, slot);
    }
    // Finite-rotation formulations turn the committed director by the step's increment only.
    rotateDirector(out, committedDirectors + 3 * i, drho);
  }
}

void addDrillingStiffness(const ElementPassLayout& L, double* K, double* second, double* residual, double* diagonal,
                          const double* currentValues, const double*, const double* directors, int32_t n,
                          KeywordCode formulation, bool secondFlag) {
  const PassShape shape = passShape(L, n);
  const int32_t variable = L.groupVariable(kGroupRotationalVelocity);
  const int32_t start = L.groupStart(kGroupRotationalVelocity);
  if (variable < 0) return;
  const int64_t order = shape.order();
  const double factor = formulation == -kKwLinear ? 1e-6 : 1e-5;
  for (int32_t i = 0; i < n; ++i) {
    const int64_t r = shape.row(i, variable);
    // The three rotational unknowns of node i occupy the consecutive rows r, r + 1, r + 2.
    const double s = K[r * order + r] + K[(r + 1) * order + r + 1] + K[(r + 2) * order + r + 2];
    const double c = s * factor;
    const double* d = directors + 3 * i;
    const double* omega = currentValues + static_cast<std::size_t>(i) * shape.valuesPerNode + start;
    for (int32_t a = 0; a < 3; ++a) {
      double rate = 0.0;
      for (int32_t b = 0; b < 3; ++b) {
        const double T = c * d[a] * d[b];
        K[(r + a) * order + r + b] += T;
        if (secondFlag && second != nullptr) second[(r + a) * order + r + b] += 1e-50 * T;
        // rate accumulates (T omega)_a, subtracted from the residual below.
        rate += T * omega[shape.valueIndex(0, b)];
      }
      // This equals T's diagonal entry c d_a d_a.
      diagonal[r + a] += c * d[a] * d[a];
      residual[r + a] -= rate;
    }
  }
}

bool shellNodeNormal(ElementTypeCode type, int32_t n, const double* x, int32_t node, double* normal) {
  double xi[3];
  // n above 16 would overflow the fixed shape-function arrays.
  if (n > 16 || !elementNodeNaturalCoordinates(type, node, xi)) return false;
  double N[16], dN[3 * 16];
  elementShapeFunctions(type, true, 3, xi, n, N, dN);
  double t1[3] = {}, t2[3] = {};
  for (int32_t k = 0; k < n; ++k) {
    for (int32_t i = 0; i < 3; ++i) {
      t1[i] += dN[k] * x[3 * k + i];
      // dN holds the n xi-derivatives first, then the n eta-derivatives.
      t2[i] += dN[n + k] * x[3 * k + i];
    }
  }
  crossProduct(t1, t2, normal);
  const double size = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
  // The negated test also rejects a NaN size.
  if (!(size > 0.0)) return false;
  for (int32_t i = 0; i < 3; ++i) normal[i] /= size;
  return true;
}

void accumulateShellStiffness(const ElementPassLayout& L, const double* P, double* target, int32_t m, int32_t n,
                              int32_t stride) {
  // The second block of P starts at column 3.
  accumulate(L, P, target, m, n, stride, 3);
}

void accumulateShellStiffness2(const ElementPassLayout& L, const double* P, double* target, int32_t m, int32_t n,
                               int32_t stride) {
  // The second block of P starts at column 6.
  accumulate(L, P, target, m, n, stride, 6);
}

}  // namespace vorbix

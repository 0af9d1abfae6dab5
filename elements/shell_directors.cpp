#include "elements/shell_directors.h"

#include <algorithm>
#include <cmath>

#include "analysis_data/element_helpers.h"
#include "core/numerics/vector_ops.h"
#include "elements/element_context.h"

namespace vorbix {

namespace {

// The frame (V_b, V_a) of a director.
void directorFrame(const double* d, double* frame) {
  double axis[3] = {1.0, 0.0, 0.0};
  if (xAxisParallelCode(d) != 0) axis[0] = 0.0, axis[1] = 1.0;
  double* Vb = frame;
  double* Va = frame + 3;
  crossProduct(d, axis, Va);
  normalizeVector(Va, 3);
  crossProduct(Va, d, Vb);
  normalizeVector(Vb, 3);
}

void accumulate(const ElementPassLayout& L, const double* P, double* target, int32_t m, int32_t n, int32_t stride,
                int32_t second) {
  const int32_t displacement = L.groupStart(kGroupDisplacement);
  if (displacement < 0) return;
  for (int32_t i = 0; i < m; ++i) {
    for (int32_t j = 0; j < m; ++j) {
      double sum = 0.0;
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
  for (int32_t i = 0; i < 3; ++i) vector[i] = d[i] + rho[1] * frame[i] - rho[0] * frame[3 + i];
}

void rotateDirector(double* out, const double* d, const double* s) {
  const double phi = std::sqrt(s[0] * s[0] + s[1] * s[1]);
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
  normalizeVector(result, 3);
  std::copy(result, result + 3, out);
}

void updateShellDirectors(const ElementPassLayout& L, int32_t n, KeywordCode formulation,
                          const double* committedValues, const double* currentValues,
                          const double* currentDirectors, const double* referenceDirectors, double* frames,
                          const double* committedDirectors, double* newDirectors) {
  const int32_t V = L.valuesPerNode;
  const int32_t t = L.valuesPerVariable;
  const int32_t rotation = L.groupStart(kGroupRotation);
  for (int32_t i = 0; i < n; ++i) {
    double theta[3] = {}, increment[3] = {};
    for (int32_t k = 0; k < 3 && rotation >= 0; ++k) {
      theta[k] = currentValues[static_cast<std::size_t>(i) * V + rotation + k * t];
      increment[k] = theta[k] - committedValues[static_cast<std::size_t>(i) * V + rotation + k * t];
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
    if (formulation == -kKwLinear) {
      std::copy(frame, frame + 6, slot);
      for (int32_t k = 0; k < 3; ++k) out[k] = d[k] + rho[1] * frame[k] - rho[0] * frame[3 + k];
      continue;
    }
    if (formulation == -kKwTotalLagrangian) {
      directorFrame(referenceDirectors + 3 * i, slot);
    } else {
      directorFrame(out, slot);
    }
    rotateDirector(out, committedDirectors + 3 * i, drho);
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

void addDrillingStiffness(const ElementPassLayout& L, double* K, double* second, double* residual, double* diagonal,
                          const double* currentValues, const double*, const double* directors, int32_t n,
                          KeywordCode formulation, bool secondFlag) {
  const int32_t U = L.variablesPerNode;
  const int32_t V = L.valuesPerNode;
  const int32_t t = L.valuesPerVariable;
  const int32_t variable = L.groupVariable(kGroupRotationalVelocity);
  const int32_t start = L.groupStart(kGroupRotationalVelocity);
  if (variable < 0) return;
  const int64_t order = static_cast<int64_t>(n) * U;
  const double factor = formulation == -kKwLinear ? 1e-6 : 1e-5;
  for (int32_t i = 0; i < n; ++i) {
    const int64_t r = static_cast<int64_t>(i) * U + variable;
    const double s = K[r * order + r] + K[(r + 1) * order + r + 1] + K[(r + 2) * order + r + 2];
    const double c = s * factor;
    const double* d = directors + 3 * i;
    const double* omega = currentValues + static_cast<std::size_t>(i) * V + start;
    for (int32_t a = 0; a < 3; ++a) {
      double rate = 0.0;
      for (int32_t b = 0; b < 3; ++b) {
        const double T = c * d[a] * d[b];
        K[(r + a) * order + r + b] += T;
        if (secondFlag && second != nullptr) second[(r + a) * order + r + b] += 1e-50 * T;
        rate += T * omega[b * t];
      }
      diagonal[r + a] += c * d[a] * d[a];
      residual[r + a] -= rate;
    }
  }
}

void accumulateShellStiffness(const ElementPassLayout& L, const double* P, double* target, int32_t m, int32_t n,
                              int32_t stride) {
  accumulate(L, P, target, m, n, stride, 3);
}

void accumulateShellStiffness2(const ElementPassLayout& L, const double* P, double* target, int32_t m, int32_t n,
                               int32_t stride) {
  accumulate(L, P, target, m, n, stride, 6);
}

}  // namespace vorbix

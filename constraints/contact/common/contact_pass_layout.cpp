// The layout of a contact pass and the node reads its two passes share.

#include "constraints/contact/common/contact_pass_layout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>
#include "analysis_data/analysis_layout.h"
#include "analysis_data/element_sides.h"
#include "analysis_data/material_access.h"
#include "analysis_data/nodal_layout.h"
#include "constraints/contact/common/contact.h"
#include "constraints/contact/common/contact_layout.h"
#include "core/run_state.h"
#include "core/store/mdb.h"

namespace vorbix::contact_detail {

PassLayout passLayout() {
  PassLayout L;
  const ContactUnknowns e = currentContactUnknowns();
  const AnalysisLayout& a = analysisLayout();
  L.d = std::clamp(runState().dimension, 1, 3);
  L.U = e.U;
  L.n = e.n;
  L.t = e.t;
  std::copy(e.equationVariable, e.equationVariable + kMaxContactUnknowns, L.equationVariable);
  L.velocityVariable = e.velocityVariable;
  L.velocityStart = e.velocityStart;
  L.temperatureVariable = e.temperatureVariable;
  L.temperatureStart = e.temperatureStart;
  L.stressStart = e.stressStart;
  // The voltage: one value of the electric field's unknown group (absent: -1).
  if (a.groupStart[kStartVoltage] >= 0) {
    L.voltageStart = a.groupStart[kStartVoltage];
    L.voltageVariable = L.voltageStart / L.t;
  }
  for (int32_t k = 0; k < L.n; ++k) {
    const int32_t u = L.equationVariable[k];
    if (L.velocityVariable >= 0 && u >= L.velocityVariable && u < L.velocityVariable + L.d) {
      L.velocityEquation[u - L.velocityVariable] = k;
    }
    if (u == L.temperatureVariable) L.temperatureEquation = k;
    if (u == L.voltageVariable) L.voltageEquation = k;
  }
  L.lastNode = mdbLastIndex(kDbNode, nullptr, 0);
  L.N = L.lastNode + 1;
  L.T = std::clamp(runState().workerThreadSetting, 1, 256);
  const std::span<const double> step = mdbRealView(kDbTimeIncrement, 0, 1);
  L.dt = !step.empty() && step[0] > 0.0 ? step[0] : 1.0;
  const cfeamodel* model = a.model;
  L.axisymmetric = L.d == 2 && model && model->system && model->system->opt_axisymmetric > 0;
  L.dynamic = a.dynamicSwitch == -kKwOn;
  L.rigidBodies = a.rigidBodyCount != 0;
  L.iteration = a.newtonIteration;
  return L;
}

// Positions from database 262: x0 (start of the increment) and x1 (current).
bool positions(int32_t node, int32_t d, double* x0, double* x1) {
  const std::span<const double> p = mdbRealView(kDbNodePositions, node, 0);
  if (p.size() < static_cast<std::size_t>(2 * d)) return false;
  for (int32_t i = 0; i < 3; ++i) {
    x0[i] = i < d ? p[static_cast<std::size_t>(i)] : 0.0;
    x1[i] = i < d ? p[static_cast<std::size_t>(d + i)] : 0.0;
  }
  return true;
}

double velocityOf(const PassLayout& L, int32_t node, int32_t i) {
  if (L.velocityStart < 0) return 0.0;
  const std::span<const double> v = mdbRealView(kDbNodeValues, node, 1);
  const std::size_t at = static_cast<std::size_t>(L.velocityStart + i * L.t);
  return at < v.size() ? v[at] : 0.0;
}

double valueOf(int32_t start, int32_t node) {
  if (start < 0) return 0.0;
  const std::span<const double> v = mdbRealView(kDbNodeValues, node, 1);
  return static_cast<std::size_t>(start) < v.size() ? v[static_cast<std::size_t>(start)] : 0.0;
}

// The node's element diagonal (last row of its nodal matrix block) for equation k.
double elementDiagonal(const PassLayout& L, int32_t node, int32_t k) {
  if (k < 0) return 0.0;
  const std::span<const double> D = mdbRealView(kDbNodeDiagonal, node, 0);
  const std::size_t at = static_cast<std::size_t>(L.d * L.U + k);
  return at < D.size() ? D[at] : 0.0;
}

// Outward unit normal and area (length in two dimensions) of a face from its corners' current
// positions; the face is turned away from the element centroid.
void faceNormalAndArea(int32_t d, int32_t corners, const double (*x)[3], const double* faceCentre,
                       const double* elementCentre, double* normal, double* area) {
  double N[3] = {0.0, 0.0, 0.0};
  if (d == 2 && corners >= 2) {
    const double t[2] = {x[1][0] - x[0][0], x[1][1] - x[0][1]};
    N[0] = t[1];
    N[1] = -t[0];
    *area = std::hypot(t[0], t[1]);
  } else if (corners == 3) {
    double a[3], b[3];
    for (int i = 0; i < 3; ++i) a[i] = x[1][i] - x[0][i], b[i] = x[2][i] - x[0][i];
    N[0] = a[1] * b[2] - a[2] * b[1];
    N[1] = a[2] * b[0] - a[0] * b[2];
    N[2] = a[0] * b[1] - a[1] * b[0];
    *area = 0.5 * std::sqrt(dot(N, N, 3));
  } else if (corners >= 4) {
    // Tensor order: the diagonals are 0-3 and 1-2.
    double a[3], b[3];
    for (int i = 0; i < 3; ++i) a[i] = x[3][i] - x[0][i], b[i] = x[2][i] - x[1][i];
    N[0] = a[1] * b[2] - a[2] * b[1];
    N[1] = a[2] * b[0] - a[0] * b[2];
    N[2] = a[0] * b[1] - a[1] * b[0];
    *area = 0.5 * std::sqrt(dot(N, N, 3));
  } else {
    *area = 0.0;
  }
  const double length = std::sqrt(dot(N, N, 3));
  if (length > 0.0) {
    for (double& c : N) c /= length;
  }
  double outward[3] = {faceCentre[0] - elementCentre[0], faceCentre[1] - elementCentre[1], faceCentre[2] - elementCentre[2]};
  if (dot(outward, N, d) < 0.0) {
    for (double& c : N) c = -c;
  }
  std::copy(N, N + 3, normal);
}

// The shell thickness of an element's material (prop_thickness); 1 when it has none.
double shellThicknessOf(int32_t element) {
  const std::span<int32_t> material = mdbIntView(kDbElementMaterialtype, element, 0);
  const cmaterial* mat = material.empty() ? nullptr : modelMaterial(material[0]);
  return mat && mat->prop_thickness.get() && !isUnset(mat->prop_thickness->value) ? mat->prop_thickness->value : 1.0;
}

// |n . sigma n| of the node's working stresses (group `start`, xx, xy, xz, yy, yz, zz, `t` values
// per component apart) along the unit normal n; false when the node has no stresses.
bool normalStress(int32_t start, int32_t t, int32_t node, const double* n, int32_t d, double* out) {
  const std::span<const double> values = mdbRealView(kDbNodeValues, node, 1);
  if (start < 0 || values.size() <= static_cast<std::size_t>(start + 5 * t)) return false;
  double sg[6];
  for (int32_t i = 0; i < 6; ++i) sg[i] = values[static_cast<std::size_t>(start + i * t)];
  const double nx = n[0], ny = n[1], nz = d == 3 ? n[2] : 0.0;
  *out = std::fabs(nx * nx * sg[0] + 2 * nx * ny * sg[1] + 2 * nx * nz * sg[2] + ny * ny * sg[3] +
                   2 * ny * nz * sg[4] + nz * nz * sg[5]);
  return true;
}

}  // namespace vorbix::contact_detail

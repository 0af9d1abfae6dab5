#include "elements/kinematics/element_kinematics.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/element_hooks.h"
#include "analysis_data/quadrature_1d.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/numerics/small_dense.h"
#include "core/numerics/vector_ops.h"
#include "core/run_state.h"
#include "core/store/mdb.h"
#include "core/store/shared_work.h"
#include "elements/kinematics/element_rules.h"
#include "elements/kinematics/point_kinematics.h"
#include "elements/kinematics/shape_functions.h"
#include "elements/simd/double_pair.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

constexpr double kTwoPi = 6.283185307179586;

void logDirect(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Distortion warnings go to the log file only; each line is formatted whole before it is written.
void logDirect(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  writeLogOnly(line);
}

double typeFactor(ElementTypeCode type, int32_t d) {
  switch (type) {
    case kElementTri3:
    case kElementTri6:
    case kElementShell3:
    case kElementShell6:
    case kElementShell10:
      return 0.5;
    case kElementTetra4:
    case kElementTetra10:
      return 1.0 / 6.0;
    default:
      return d == 1 ? 2.0 : (d == 2 ? 4.0 : 8.0);
  }
}

// Gradients of the linear triangle functions from edge data: node k sums half the length times
// the outward normal of its two edges, divided by the area.
void triangleGradients(const double* normals, const double* lengths, double inverseArea, int32_t d, int32_t S,
                       double* dN) {
  static const int32_t edgesOfNode[3][2] = {{0, 2}, {0, 1}, {1, 2}};
  for (int32_t k = 0; k < 3; ++k) {
    for (int32_t i = 0; i < d; ++i) {
      double sum = 0.0;
      for (int32_t e : edgesOfNode[k]) sum += 0.5 * lengths[e] * normals[3 * e + i];
      dN[i * S + k] = sum * inverseArea;
    }
  }
}

void tetrahedronGradients(const double* normals, const double* areas, double inverseVolume, int32_t S, double* dN) {
  static const int32_t faces[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  for (int32_t k = 0; k < 4; ++k) {
    for (int32_t i = 0; i < 3; ++i) {
      double sum = 0.0;
      for (int32_t f = 0; f < 4; ++f) {
        if (faces[f][0] == k || faces[f][1] == k || faces[f][2] == k) sum += areas[f] * normals[3 * f + i];
      }
      dN[i * S + k] = sum * inverseVolume / 3.0;
    }
  }
}

void pointCoordinatesOf(const double* N, const double* x, int32_t n, int32_t d, double* out) {
  if (d == 3) {
    // The three sums side by side, each over the nodes in order.
    double s0 = 0.0, s1 = 0.0, s2 = 0.0;
    for (int32_t k = 0; k < n; ++k) {
      s0 += N[k] * x[k * 3];
      s1 += N[k] * x[k * 3 + 1];
      s2 += N[k] * x[k * 3 + 2];
    }
    out[0] = s0;
    out[1] = s1;
    out[2] = s2;
    return;
  }
  for (int32_t i = 0; i < d; ++i) {
    double sum = 0.0;
    for (int32_t k = 0; k < n; ++k) sum += N[k] * x[k * d + i];
    out[i] = sum;
  }
}

void closedFormTriangle(const ElementKinematicsInput& in, PointKinematics& out) {
  const int32_t d = out.dimension;
  const int32_t S = out.nodeCount;
  double X[3][3], x[3][3];
  for (int32_t k = 0; k < 3; ++k) {
    point3(in.referenceCoordinates, k, d, X[k]);
    point3(in.currentCoordinates, k, d, x[k]);
  }
  double A0, A, normals0[9], lengths0[3], normals[9], lengths[3];
  triangleEdgeGeometry(X[0], X[1], X[2], &A0, normals0, lengths0);
  triangleEdgeGeometry(x[0], x[1], x[2], &A, normals, lengths);
  double substitute = A;
  const bool distorted = A <= 0.0;
  if (distorted) {
    substitute = A0 > 0.0 ? A0 : 1e-12;
    std::copy(normals0, normals0 + 9, normals);
    std::copy(lengths0, lengths0 + 3, lengths);
  }
  triangleGradients(normals0, lengths0, A0 > 0.0 ? 1.0 / A0 : 0.0, d, S, out.dNdX.data());
  triangleGradients(normals, lengths, 1.0 / substitute, d, S, out.dNdx.data());
  double* c = out.coordinates.data();
  pointCoordinatesOf(out.N.data(), in.currentCoordinates, 3, d, c);
  const double factor = in.axisymmetric ? kTwoPi * std::fabs(c[0]) : 1.0;
  out.weight[0] = substitute * factor;
  out.det[0] = substitute;
  out.det0[0] = A0;
  out.volume += substitute * factor;
  // A collapsed triangle keeps its reference area in the reference sum.
  out.referenceVolume += A0 * factor;
  if (distorted) {
    out.distorted = true;
    logDirect("Warning! Distorted element %d volume is %g/old %g/new (deformation/load rate is too fast?)\n",
              in.element, A, substitute);
  }
}

void closedFormTetrahedron(const ElementKinematicsInput& in, PointKinematics& out) {
  const int32_t S = out.nodeCount;
  double X[4][3], x[4][3];
  for (int32_t k = 0; k < 4; ++k) {
    point3(in.referenceCoordinates, k, 3, X[k]);
    point3(in.currentCoordinates, k, 3, x[k]);
  }
  double V0, V, normals0[12], areas0[4], normals[12], areas[4];
  tetrahedronFaceGeometry(X[0], X[1], X[2], X[3], &V0, normals0, areas0);
  tetrahedronFaceGeometry(x[0], x[1], x[2], x[3], &V, normals, areas);
  if (V <= 0.0) {
    double s = V0 > 0.0 ? V0 : (V0 == 0.0 ? 1e-10 : std::max(-V0, 1e-10));
    if (in.strainEnriched) {
      s = 0.0;
    } else {
      tetrahedronGradients(normals0, areas0, 1.0 / s, S, out.dNdX.data());
      tetrahedronGradients(normals0, areas0, 1.0 / s, S, out.dNdx.data());
    }
    out.weight[0] = s;
    out.det[0] = s;
    out.det0[0] = s;
    out.volume += s;
    out.referenceVolume += s;
    out.distorted = true;
    logDirect("Warning! Distorted element %d volume is %g/old %g/new (deformation/load rate is too fast?)\n",
              in.element, V, s);
  } else {
    tetrahedronGradients(normals0, areas0, V0 != 0.0 ? 1.0 / V0 : 0.0, S, out.dNdX.data());
    tetrahedronGradients(normals, areas, 1.0 / V, S, out.dNdx.data());
    out.weight[0] = V;
    out.det[0] = V;
    out.det0[0] = V0;
    out.volume += V;
    out.referenceVolume += V0;
  }
  pointCoordinatesOf(out.N.data(), in.currentCoordinates, 4, 3, out.coordinates.data());
}

// The shape values and natural derivatives of the last element a thread evaluated, with what
// they depend on: the type, the shell flag, the sizes and the natural coordinates of the points.
struct ShapeValueCache {
  bool valid = false;
  ElementTypeCode type = 0;
  bool shellFlag = false;
  int32_t dimension = 0, solverNodes = 0, meshNodes = 0, points = 0;
  std::vector<double> natural, N, dNdxi;

  bool matches(ElementTypeCode t, bool shell, int32_t d, int32_t S, int32_t n, int32_t total,
               const double* xi) const {
    return valid && type == t && shellFlag == shell && dimension == d && solverNodes == S && meshNodes == n &&
           points == total && std::memcmp(natural.data(), xi, sizeof(double) * 3 * static_cast<std::size_t>(total)) == 0;
  }
  void keep(ElementTypeCode t, bool shell, int32_t d, int32_t S, int32_t n, int32_t total, const double* xi,
            const double* shapes, const double* derivatives) {
    type = t;
    shellFlag = shell;
    dimension = d;
    solverNodes = S;
    meshNodes = n;
    points = total;
    natural.assign(xi, xi + 3 * static_cast<std::size_t>(total));
    N.assign(shapes, shapes + static_cast<std::size_t>(total) * S);
    dNdxi.assign(derivatives, derivatives + static_cast<std::size_t>(total) * d * S);
    valid = true;
  }
};

}  // namespace

std::atomic<int32_t>& distortedElementMark() {
  static std::atomic<int32_t> mark{0};
  return mark;
}

void applyRunSettings(ElementKinematicsInput& in) {
  const AnalysisLayout& a = analysisLayout();
  in.dimension = runState().dimension;
  in.integrationKeyword = kKwDefault;
  in.axisymmetric = false;
  in.planeStress = false;
  if (const cfeamodel* model = a.model) {
    if (in.material >= 0 && static_cast<std::size_t>(in.material) < model->material.size()) {
      if (const cmaterial* material = model->material[static_cast<std::size_t>(in.material)]) {
        in.integrationKeyword = material->integrationKeyword;
      }
    }
    if (const csystem* system = model->system.get()) {
      in.axisymmetric = system->opt_axisymmetric > 0;
      in.planeStress = !isUnset(system->opt_planestress) && system->opt_planestress >= 1;
    }
  }
  in.strainEnriched = a.strainEnrichedFlag != 0;
  in.velocitySwitch = a.switchOn(kGroupVelocity) != 0;
  in.geometricMatrixMode = a.geometricMatrixMode;
  in.dynamicStage = a.dynamicSwitch == -kKwOn;
  if (a.geometryFormulation != 0) in.formulation = -std::abs(a.geometryFormulation);
}

namespace {

// One entry of the reference and current Jacobians side by side: the sum over the nodes, in
// order, of a shape-function derivative times the coordinate pair (N > 0 fixes n).
template <int32_t N>
DoublePair pairedJacobianEntry(const double* row, const DoublePair (*pairs)[3], int32_t i, int32_t nAtRunTime) {
  const int32_t n = N > 0 ? N : nAtRunTime;
  DoublePair sum = {0.0, 0.0};
#pragma GCC unroll 8
  for (int32_t k = 0; k < n; ++k) sum += row[k] * pairs[k][i];
  return sum;
}

// Row j of the reference and current derivatives, two nodes side by side from node k on while
// two are left: the sums over the directions a of inverse(j, a) times dN/dxi_a, in order
// (D > 0 fixes d, N > 0 fixes n). k ends at the first node not done.
template <int32_t D, int32_t N = 0>
void pairedCartesianDerivatives(const double* dN, int32_t S, const double* inverse0Row, const double* inverseRow,
                                int32_t nAtRunTime, double* dNdXRow, double* dNdxRow, int32_t& k,
                                int32_t dAtRunTime = D) {
  const int32_t d = D > 0 ? D : dAtRunTime;
  const int32_t n = N > 0 ? N : nAtRunTime;
#pragma GCC unroll 4
  for (; k + 1 < n; k += 2) {
    DoublePair s0 = {0.0, 0.0}, s = {0.0, 0.0};
#pragma GCC unroll 3
    for (int32_t a = 0; a < d; ++a) {
      const DoublePair derivatives = loadPair(dN + a * S + k);
      s0 += inverse0Row[a] * derivatives;
      s += inverseRow[a] * derivatives;
    }
    storePair(dNdXRow + k, s0);
    storePair(dNdxRow + k, s);
  }
}

// The reference and current Jacobians of a point of an eight-node hexahedron side by side, row
// by row: node by node, the row's natural derivative times the node's coordinate pairs, so that
// each of the nine entries is the sum over the nodes in order, as pairedJacobianEntry forms it.
void pairedHexahedronJacobians(const double* dN, const DoublePair (*pairs)[3], DoublePair* sum) {
  constexpr int32_t S = 8;
#pragma GCC unroll 3
  for (int32_t a = 0; a < 3; ++a) {
    DoublePair row[3] = {{0.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}};
#pragma GCC unroll 8
    for (int32_t k = 0; k < S; ++k) {
      const double derivative = dN[a * S + k];
#pragma GCC unroll 3
      for (int32_t i = 0; i < 3; ++i) row[i] += derivative * pairs[k][i];
    }
    for (int32_t i = 0; i < 3; ++i) sum[a * 3 + i] = row[i];
  }
}

// pairedHexahedronJacobians when the two configurations are the same: one Jacobian, the x and y
// columns side by side, returned in both lanes.
void hexahedronJacobianTwice(const double* dN, const double* x, DoublePair* sum) {
  constexpr int32_t S = 8;
#pragma GCC unroll 3
  for (int32_t a = 0; a < 3; ++a) {
    DoublePair xy = {0.0, 0.0};
    double z = 0.0;
#pragma GCC unroll 8
    for (int32_t k = 0; k < S; ++k) {
      const double derivative = dN[a * S + k];
      xy += derivative * loadPair(x + 3 * k);
      z += derivative * x[3 * k + 2];
    }
    sum[a * 3] = DoublePair{xy[0], xy[0]};
    sum[a * 3 + 1] = DoublePair{xy[1], xy[1]};
    sum[a * 3 + 2] = DoublePair{z, z};
  }
}

// invertMatrix of two 3 x 3 matrices in two lanes (its determinant and quotients, operation by
// operation). False, with only the determinants written, when one of them is 0: the general
// routine then inverts both and reports the failure.
bool pairedInverse3(const DoublePair* m, DoublePair* r, double* detA, double* detB) {
  const DoublePair det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                         m[2] * (m[3] * m[7] - m[4] * m[6]);
  *detA = det[0];
  *detB = det[1];
  if (det[0] == 0.0 || det[1] == 0.0) return false;
  r[0] = (m[4] * m[8] - m[5] * m[7]) / det;
  r[1] = (m[2] * m[7] - m[1] * m[8]) / det;
  r[2] = (m[1] * m[5] - m[2] * m[4]) / det;
  r[3] = (m[5] * m[6] - m[3] * m[8]) / det;
  r[4] = (m[0] * m[8] - m[2] * m[6]) / det;
  r[5] = (m[2] * m[3] - m[0] * m[5]) / det;
  r[6] = (m[3] * m[7] - m[4] * m[6]) / det;
  r[7] = (m[1] * m[6] - m[0] * m[7]) / det;
  r[8] = (m[0] * m[4] - m[1] * m[3]) / det;
  return true;
}

// pairedCartesianDerivatives of an eight-node hexahedron from the two inverses in lanes.
void hexahedronCartesianDerivatives(const double* dN, const DoublePair* inverses, double* dNdX, double* dNdx) {
  constexpr int32_t S = 8;
#pragma GCC unroll 3
  for (int32_t j = 0; j < 3; ++j) {
    DoublePair row0[3], row[3];
    for (int32_t a = 0; a < 3; ++a) {
      const DoublePair entry = inverses[j * 3 + a];
      row0[a] = DoublePair{entry[0], entry[0]};
      row[a] = DoublePair{entry[1], entry[1]};
    }
#pragma GCC unroll 4
    for (int32_t k = 0; k < S; k += 2) {
      DoublePair s0 = {0.0, 0.0}, s = {0.0, 0.0};
#pragma GCC unroll 3
      for (int32_t a = 0; a < 3; ++a) {
        const DoublePair derivatives = loadPair(dN + a * S + k);
        s0 += row0[a] * derivatives;
        s += row[a] * derivatives;
      }
      storePair(dNdX + j * S + k, s0);
      storePair(dNdx + j * S + k, s);
    }
  }
}

// hexahedronCartesianDerivatives when the two lanes of the inverses are the same: the current
// derivatives, written to the reference ones too.
void hexahedronCartesianDerivativesTwice(const double* dN, const DoublePair* inverses, double* dNdX, double* dNdx) {
  constexpr int32_t S = 8;
#pragma GCC unroll 3
  for (int32_t j = 0; j < 3; ++j) {
    DoublePair row[3];
    for (int32_t a = 0; a < 3; ++a) {
      const DoublePair entry = inverses[j * 3 + a];
      row[a] = DoublePair{entry[1], entry[1]};
    }
#pragma GCC unroll 4
    for (int32_t k = 0; k < S; k += 2) {
      DoublePair s = {0.0, 0.0};
#pragma GCC unroll 3
      for (int32_t a = 0; a < 3; ++a) s += row[a] * loadPair(dN + a * S + k);
      storePair(dNdX + j * S + k, s);
      storePair(dNdx + j * S + k, s);
    }
  }
}

// pointCoordinatesOf for eight nodes in three dimensions: the x and y sums side by side.
void hexahedronPointCoordinates(const double* N, const double* x, double* out) {
  DoublePair s01 = {0.0, 0.0};
  double s2 = 0.0;
#pragma GCC unroll 8
  for (int32_t k = 0; k < 8; ++k) {
    s01 += N[k] * loadPair(x + k * 3);
    s2 += N[k] * x[k * 3 + 2];
  }
  storePair(out, s01);
  out[2] = s2;
}

// The shape values and natural derivatives of the rule's points.
void shapeValues(const ElementKinematicsInput& in, const IntegrationRule& rule, int32_t d, int32_t S, int32_t n,
                 int32_t total, PointKinematics& out) {
  // The shape values and natural derivatives depend on the type and the rule's points only: the
  // previous element's, when they are the same, are copied (they were computed the same way).
  thread_local ShapeValueCache shapes;
  const std::size_t shapeCount = static_cast<std::size_t>(total) * S;
  const std::size_t derivativeCount = static_cast<std::size_t>(total) * d * S;
  if (shapes.matches(in.type, in.shellFlag, d, S, n, total, out.natural.data())) {
    std::copy_n(shapes.N.data(), shapeCount, out.N.data());
    std::copy_n(shapes.dNdxi.data(), derivativeCount, out.dNdxi.data());
  } else {
    for (int32_t p = 0; p < total; ++p) {
      elementShapeFunctions(in.type, in.shellFlag, d, rule.points[p].xi, S, out.N.data() + p * S,
                            out.dNdxi.data() + p * d * S);
      // Nodes of the solver record beyond the type's own carry no shape function.
      for (int32_t k = n; k < S; ++k) {
        out.N[p * S + k] = 0.0;
        for (int32_t a = 0; a < d; ++a) out.dNdxi[(p * d + a) * S + k] = 0.0;
      }
    }
    shapes.keep(in.type, in.shellFlag, d, S, n, total, out.natural.data(), out.N.data(), out.dNdxi.data());
  }
}

// The arrays of the strain operators.
void resetStrainOperators(const ElementKinematicsInput& in, const IntegrationRule& rule, int32_t d, int32_t S,
                          int32_t n, int32_t total, PointKinematics& out) {
  const int32_t dof = (in.shellFlag && in.shellRotationFlag) ? d + 3 : d;
  if (in.velocitySwitch && !in.shellFlag) {
    // Continuum elements: buildStrainOperators writes the same entries for every element of a
    // pattern, so the zeros of the previous element of the same pattern stay (shells add terms
    // of their own and clear every time).
    StrainOperatorPattern pattern;
    pattern.type = in.type;
    pattern.solverNodes = S;
    pattern.meshNodes = n;
    pattern.dimension = d;
    pattern.points = rule.pointCount;
    pattern.extraPoints = rule.extraPointCount;
    pattern.axisymmetric = in.axisymmetric;
    pattern.planeStress = in.planeStress;
    pattern.strainEnriched = in.strainEnriched;
    out.operators.reset(total, S, dof, in.geometricMatrixMode != 0, in.referenceOperators, pattern);
  } else if (in.velocitySwitch) {
    out.operators.reset(total, S, dof, in.geometricMatrixMode != 0 || in.gradientOperators, in.referenceOperators);
  }
}

// The points of an element without a closed form: each point's Jacobians in the reference and
// the current configuration, their inverses, the Cartesian derivatives, the point's place and
// weight; then the checks of the element's Jacobians.
struct IsoparametricPoints {
  IsoparametricPoints(const ElementKinematicsInput& input, PointKinematics& output, const IntegrationRule& pointRule,
                      const IntegrationSettings& settings)
      : in(input), out(output), rule(pointRule), repeatedLastNode(settings.lastTwoNodesEqual) {}

  const ElementKinematicsInput& in;
  PointKinematics& out;
  const IntegrationRule& rule;
  const int32_t d = in.dimension;
  const int32_t S = std::max(in.solverNodeCount, in.meshNodeCount);
  const int32_t n = in.meshNodeCount;
  const int32_t total = rule.pointCount + rule.extraPointCount;
  const bool repeatedLastNode;
  const double baseFactor = typeFactor(in.type, d);
  bool good[kMaxEvaluatedPoints] = {};

  // Points where the mesh geometry itself has a usable Jacobian: positive in three dimensions,
  // of either sign in two (a clockwise plane element is turned, not refused).
  int32_t usableReferencePoints = 0;
  double firstReferenceDet = 0.0;
  // The reference and current coordinates of each node side by side (the two Jacobians' sums
  // then go through the same operations in two lanes).
  static constexpr int32_t kPairedNodes = 64;
  const bool paired = n <= kPairedNodes && n <= S;
  // The common hexahedron takes loops of fixed sizes (the same operations in the same order).
  const bool hexahedron = in.fixedSizePaths && paired && d == 3 && n == 8 && S == 8 && !in.shellFlag;
  // The same coordinates give the same bits in both lanes: one of them is formed (from the
  // current coordinates alone).
  const bool sameConfigurations =
      hexahedron && std::memcmp(in.referenceCoordinates, in.currentCoordinates, sizeof(double) * 24) == 0;
  DoublePair coordinatePairs[kPairedNodes][3];

  // The point's Jacobians (cleared where the loops below leave entries unwritten), their
  // determinants, the hexahedron's two inverses in lanes when neither determinant is 0, and the
  // inverses.
  const double* dN = nullptr;
  double J0[9], J[9];
  double det0 = 0.0, det = 0.0;
  DoublePair pairedInverses[9];
  bool bothInverted = false;
  double inverse0[9], inverse[9];

  void pairCoordinates() {
    if (paired && !sameConfigurations) {
      for (int32_t k = 0; k < n; ++k) {
        for (int32_t i = 0; i < d; ++i) {
          coordinatePairs[k][i] = DoublePair{in.referenceCoordinates[k * d + i], in.currentCoordinates[k * d + i]};
        }
      }
    }
  }

  void pointJacobians(int32_t p) {
    dN = out.dNdxi.data() + p * d * S;
    det0 = 0.0;
    det = 0.0;
    bothInverted = false;
    if (hexahedron) {
      DoublePair jacobians[9];
      if (sameConfigurations) {
        hexahedronJacobianTwice(dN, in.currentCoordinates, jacobians);
      } else {
        pairedHexahedronJacobians(dN, coordinatePairs, jacobians);
      }
      bothInverted = pairedInverse3(jacobians, pairedInverses, &det0, &det);
      if (!bothInverted) {
        for (int32_t entry = 0; entry < 9; ++entry) {
          J0[entry] = jacobians[entry][0];
          J[entry] = jacobians[entry][1];
        }
      }
    } else {
      std::fill_n(J0, 9, 0.0);
      std::fill_n(J, 9, 0.0);
    }
    for (int32_t a = 0; a < d && !hexahedron; ++a) {
      for (int32_t i = 0; i < d; ++i) {
        if (paired) {
          const double* row = dN + a * S;
          const DoublePair sum = n == 8 ? pairedJacobianEntry<8>(row, coordinatePairs, i, n)
                                        : pairedJacobianEntry<0>(row, coordinatePairs, i, n);
          J0[a * d + i] = sum[0];
          J[a * d + i] = sum[1];
          continue;
        }
        double s0 = 0.0, s = 0.0;
        for (int32_t k = 0; k < n; ++k) {
          s0 += dN[a * S + k] * in.referenceCoordinates[k * d + i];
          s += dN[a * S + k] * in.currentCoordinates[k * d + i];
        }
        J0[a * d + i] = s0;
        J[a * d + i] = s;
      }
    }
    if (in.shellFlag && d == 3) {
      const double zeta = rule.points[p].xi[2];
      const double* current =
          in.formulation == -kKwLinear ? in.shell.referenceDirectors : in.shell.currentDirectors;
      addShellDirectorJacobian(n, J0, in.shell.referenceDirectors, dN, out.N.data() + p * S, zeta,
                               in.shell.thickness, S);
      addShellDirectorJacobian(n, J, current, dN, out.N.data() + p * S, zeta, in.shell.thickness, S);
    }
  }

  void invertJacobians(int32_t p) {
    if (!bothInverted) {
      std::fill_n(inverse0, 9, 0.0);
      std::fill_n(inverse, 9, 0.0);
    }
    const bool referenceInverted = bothInverted || invertMatrix(J0, inverse0, &det0, d) != 0;
    if (p == 0) firstReferenceDet = det0;
    if (referenceInverted && (d == 3 ? det0 > 0.0 : det0 != 0.0)) ++usableReferencePoints;
    if (!referenceInverted) {
      if (!repeatedLastNode) {
        logDirect("Warning! Distorted element found, element=%d ip=%d (strain/load rate is too fast?)\n",
                  in.element, p);
      }
      det0 = 1e-10;
    }
    const bool inverted = bothInverted || invertMatrix(J, inverse, &det, d) != 0;
    good[p] = inverted && det > 0.0;
    if (!good[p]) {
      out.distorted = true;
      if (d != 2) logDirect("Warning J<=0! el=%d ip=%d J=%g\n", in.element, p, det);
      if (det == 0.0) {
        det = 1e-10;
      } else if (d == 2) {
        det = -det;
        if (det0 <= 0.0) det0 = -det0;
      } else {
        det = std::max(std::fabs(det) * 1e-10, 1e-10);
      }
    }
  }

  void cartesianDerivatives(int32_t p) {
    double* dNdX = out.dNdX.data() + p * d * S;
    double* dNdx = out.dNdx.data() + p * d * S;
    if (bothInverted && sameConfigurations) {
      hexahedronCartesianDerivativesTwice(dN, pairedInverses, dNdX, dNdx);
    } else if (bothInverted) {
      hexahedronCartesianDerivatives(dN, pairedInverses, dNdX, dNdx);
    }
    for (int32_t j = 0; j < d && !bothInverted; ++j) {
      // Two nodes side by side, then an odd last node alone.
      int32_t k = 0;
      if (hexahedron) {
        pairedCartesianDerivatives<3, 8>(dN, S, inverse0 + j * 3, inverse + j * 3, n, dNdX + j * S, dNdx + j * S, k);
      } else if (d == 3) {
        pairedCartesianDerivatives<3>(dN, S, inverse0 + j * 3, inverse + j * 3, n, dNdX + j * S, dNdx + j * S, k);
      } else {
        pairedCartesianDerivatives<0>(dN, S, inverse0 + j * d, inverse + j * d, n, dNdX + j * S, dNdx + j * S, k,
                                      d);
      }
      for (; k < n; ++k) {
        double s0 = 0.0, s = 0.0;
        for (int32_t a = 0; a < d; ++a) {
          s0 += inverse0[j * d + a] * dN[a * S + k];
          s += inverse[j * d + a] * dN[a * S + k];
        }
        dNdX[j * S + k] = s0;
        dNdx[j * S + k] = s;
      }
    }
    if (bothInverted) {
      double* const inverse0Out = out.inverseJacobian0.data() + 9 * p;
      double* const inverseOut = out.inverseJacobian.data() + 9 * p;
#pragma GCC unroll 9
      for (int32_t entry = 0; entry < 9; ++entry) {
        inverse0Out[entry] = pairedInverses[entry][0];
        inverseOut[entry] = pairedInverses[entry][1];
      }
    } else {
      std::copy(inverse0, inverse0 + 9, out.inverseJacobian0.begin() + 9 * p);
      std::copy(inverse, inverse + 9, out.inverseJacobian.begin() + 9 * p);
    }
  }

  void placeAndWeight(int32_t p) {
    double* c = out.coordinates.data() + p * d;
    if (hexahedron) {
      hexahedronPointCoordinates(out.N.data() + p * S, in.currentCoordinates, c);
    } else {
      pointCoordinatesOf(out.N.data() + p * S, in.currentCoordinates, n, d, c);
    }
    double f = baseFactor;
    if (in.axisymmetric) f *= kTwoPi * std::fabs(c[0]);
    const double w = rule.points[p].weight;
    out.weight[p] = w * det * f;
    out.det[p] = det;
    out.det0[p] = det0;
    out.volume += w * det * f;
    out.referenceVolume += w * det0 * f;
  }

  void checkJacobians() {
    if (usableReferencePoints == 0 && d >= 2 && referenceIsTheMesh(in)) {
      unusableMeshElement(in.element, total, firstReferenceDet);
    }
    if (d == 2) {
      int32_t goodCount = 0;
      for (int32_t p = 0; p < total; ++p) goodCount += good[p] ? 1 : 0;
      const int32_t badCount = total - goodCount;
      if (goodCount > 0 && badCount > 0 && goodCount != badCount) {
        const bool lowerBad = goodCount > badCount;
        for (int32_t p = 0; p < total; ++p) {
          if (good[p] != lowerBad) {
            out.weight[p] = 1e-15;
            logDirect("Warning J<=0! el=%d ip=%d\n", in.element, p);
          }
        }
      }
    }
  }
};

// A wedge written as a brick blends in the volume means of its point derivatives in place of those
// at its centre: sum_p w_p dN(p) / sum_p w_p, the reference ones with the reference weights. Its
// map is far from a parallelepiped (the volume runs to nothing at the collapsed edge), where the
// centre's derivatives would give a constant stress nodal forces out of balance; the means make
// sum_p w_p (B_bar - B) vanish, as on the quadrilateral. The extra point's derivatives are
// replaced, so every user of the blend (operators, hyperelastic points) takes the means.
void wedgeCentreMeans(PointKinematics& kin) {
  const int32_t size = kin.dimension * kin.nodeCount;
  double* current = kin.dNdx.data() + static_cast<std::size_t>(kin.pointCount) * size;
  double* reference = kin.dNdX.data() + static_cast<std::size_t>(kin.pointCount) * size;
  double volume = 0.0, referenceVolume = 0.0;
  for (int32_t p = 0; p < kin.pointCount; ++p) {
    const double w = kin.weight[static_cast<std::size_t>(p)];
    const double det = kin.det[static_cast<std::size_t>(p)];
    volume += w;
    referenceVolume += det != 0.0 ? w * kin.det0[static_cast<std::size_t>(p)] / det : 0.0;
  }
  if (volume == 0.0 || referenceVolume == 0.0) return;
  std::fill_n(current, size, 0.0);
  std::fill_n(reference, size, 0.0);
  for (int32_t p = 0; p < kin.pointCount; ++p) {
    const double w = kin.weight[static_cast<std::size_t>(p)];
    const double det = kin.det[static_cast<std::size_t>(p)];
    const double w0 = det != 0.0 ? w * kin.det0[static_cast<std::size_t>(p)] / det : 0.0;
    const double* dNdx = kin.currentDerivatives(p);
    const double* dNdX = kin.referenceDerivatives(p);
    for (int32_t a = 0; a < size; ++a) {
      current[a] += w / volume * dNdx[a];
      reference[a] += w0 / referenceVolume * dNdX[a];
    }
  }
}

}  // namespace

void elementKinematics(const ElementKinematicsInput& in, PointKinematics& out) {
  out.distorted = false;
  out.extraPointCount = 0;
  const int32_t d = in.dimension;
  const int32_t S = std::max(in.solverNodeCount, in.meshNodeCount);
  const int32_t n = in.meshNodeCount;
  out.dimension = d;
  out.nodeCount = S;

  const IntegrationSettings settings = integrationSettingsOf(in);
  const IntegrationRule& rule = integrationRuleOf(settings, in.countOnly);
  out.pointCount = rule.pointCount;
  for (int32_t a = 0; a < 3; ++a) out.counts[a] = rule.counts[a];
  if (in.countOnly) return;

  const int32_t total = rule.pointCount + rule.extraPointCount;
  out.extraPointCount = rule.extraPointCount;
  out.keyword = rule.keyword;
  // Every entry of the arrays is written below except for solver nodes beyond the type's own
  // and by the closed forms of the one-point simplices: only those need the arrays cleared.
  out.prepare(total, S, d, rule.onePointSimplex || n < S);
  for (int32_t p = 0; p < total; ++p) {
    for (int32_t a = 0; a < 3; ++a) out.natural[3 * p + a] = rule.points[p].xi[a];
  }
  shapeValues(in, rule, d, S, n, total, out);
  out.volume = 0.0;
  out.referenceVolume = 0.0;
  resetStrainOperators(in, rule, d, S, n, total, out);

  if (rule.onePointSimplex) {
    if (in.type == kElementTri3) {
      closedFormTriangle(in, out);
      // The area is taken without sign: only a collapsed triangle has none.
      if (referenceIsTheMesh(in) && !(out.det0[0] > 0.0)) unusableMeshElement(in.element, 1, out.det0[0]);
    } else {
      if (referenceIsTheMesh(in)) {
        const double volume = referenceTetrahedronVolume(in);
        if (!(volume > 0.0)) unusableMeshElement(in.element, 1, volume);
      }
      closedFormTetrahedron(in, out);
    }
    if (out.distorted) distortedElementMark().store(1, std::memory_order_relaxed);
    if (in.velocitySwitch) buildStrainOperators(in, out);
    return;
  }

  IsoparametricPoints points(in, out, rule, settings);
  points.pairCoordinates();
  for (int32_t p = 0; p < total; ++p) {
    points.pointJacobians(p);
    points.invertJacobians(p);
    points.cartesianDerivatives(p);
    points.placeAndWeight(p);
  }
  points.checkJacobians();
  if (out.distorted) distortedElementMark().store(1, std::memory_order_relaxed);
  if (settings.wedgeBrick && out.extraPointCount > 0) wedgeCentreMeans(out);
  if (in.velocitySwitch) buildStrainOperators(in, out);
}

}  // namespace vorbix

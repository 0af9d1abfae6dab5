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
#include "core/job_path.h"
#include "core/message_sink.h"
#include "core/numerics/small_dense.h"
#include "core/numerics/vector_ops.h"
#include "core/run_state.h"
#include "core/store/mdb.h"
#include "core/store/shared_work.h"
#include "core/text.h"
#include "elements/kinematics/point_kinematics.h"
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

void point3(const double* coordinates, int32_t node, int32_t d, double* out) {
  out[0] = out[1] = out[2] = 0.0;
  for (int32_t i = 0; i < d && i < 3; ++i) out[i] = coordinates[node * d + i];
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

bool lastTwoNodesEqual(const ElementKinematicsInput& in) {
  return in.nodes && in.meshNodeCount >= 2 && in.nodes[in.meshNodeCount - 1] == in.nodes[in.meshNodeCount - 2];
}

IntegrationSettings integrationSettingsOf(const ElementKinematicsInput& in) {
  IntegrationSettings settings;
  settings.element = in.element;
  settings.type = in.type;
  settings.keyword = in.integrationKeyword;
  settings.dimension = in.dimension;
  settings.axisymmetric = in.axisymmetric;
  settings.strainEnriched = in.strainEnriched;
  settings.velocitySwitch = in.velocitySwitch;
  settings.shellFlag = in.shellFlag;
  settings.shellRotationFlag = in.shellRotationFlag;
  settings.flatShellFlag = in.flatShellFlag;
  settings.lastTwoNodesEqual = lastTwoNodesEqual(in);
  return settings;
}

// The rule of the settings, kept per thread from the previous element when its settings are the
// same (the rule depends on the settings only; the element number serves the reports of a
// settings that has none, which stop the run). Valid until the thread's next call.
const IntegrationRule& integrationRuleOf(const IntegrationSettings& settings, bool countOnly) {
  struct KeptRule {
    bool valid = false;
    bool countOnly = false;
    IntegrationSettings settings;
    IntegrationRule rule;
  };
  thread_local KeptRule kept;
  const IntegrationSettings& k = kept.settings;
  if (kept.valid && kept.countOnly == countOnly && k.type == settings.type && k.keyword == settings.keyword &&
      k.dimension == settings.dimension && k.axisymmetric == settings.axisymmetric &&
      k.strainEnriched == settings.strainEnriched && k.velocitySwitch == settings.velocitySwitch &&
      k.shellFlag == settings.shellFlag && k.shellRotationFlag == settings.shellRotationFlag &&
      k.flatShellFlag == settings.flatShellFlag && k.lastTwoNodesEqual == settings.lastTwoNodesEqual) {
    return kept.rule;
  }
  kept.valid = false;
  selectIntegrationRule(settings, countOnly, kept.rule);
  kept.settings = settings;
  kept.countOnly = countOnly;
  kept.valid = true;
  return kept.rule;
}

// Signed volume of a tetrahedron from its corners in the reference coordinates.
double referenceTetrahedronVolume(const ElementKinematicsInput& in) {
  double X[4][3];
  for (int32_t k = 0; k < 4; ++k) point3(in.referenceCoordinates, k, 3, X[k]);
  double a[3], b[3], c[3], axb[3];
  subtractVectors(X[1], X[0], a, 3);
  subtractVectors(X[2], X[0], b, 3);
  subtractVectors(X[3], X[0], c, 3);
  crossProduct(a, b, axb);
  return dotProduct(axb, c, 3) / 6.0;
}

// The reference geometry is the mesh as read unless it follows the last converged state.
bool referenceIsTheMesh(const ElementKinematicsInput& in) { return in.formulation != -kKwUpdatedLagrangian; }

// What to look at in an element that is inverted in the mesh: for corner-only quadrilaterals
// and hexahedra, whose corners a mesher often lists around each face, the node order; else the
// mid-side nodes and the order.
std::string nodeOrderHint(int32_t element) {
  int32_t length = 0;
  const int32_t* record = element >= 0 ? mdbIntRecordWithLength(kDbElement, element, &length, 0) : nullptr;
  const int32_t type = record != nullptr && length > 0 ? record[0] : 0;
  if (type == kDbHexa8) {
    return "check its node order: a hexa8 lists the corners of its face z = -1 in the order (-1,-1), (1,-1), "
           "(-1,1), (1,1), not around the face, then those of its face z = +1 in the same order (a mesher's order "
           "around each face has the third and fourth corner of each face swapped)";
  }
  if (type == kDbQuad4 || type == kDbShell4) {
    return "check its node order: a quadrilateral lists its corners in the order (-1,-1), (1,-1), (-1,1), (1,1), "
           "not around the element (a mesher's order around it has the third and fourth corner swapped)";
  }
  return "check the places of its nodes (a mid-side node belongs near the middle of its edge) and their order";
}

// An element of the mesh that is inverted or flat at every integration point has no volume to
// integrate: a repair would only hide wrong numbers. Distortion that the deformation brings,
// and mesh elements that are bad at some points only, stay warnings.
[[noreturn]] void unusableMeshElement(int32_t element, int32_t points, double first) {
  logFormat("Error! Element %d is inverted or flat in the mesh: its Jacobian determinant is not above 0 at any of its "
            "%d integration points (%g at the first); %s\n",
            element, points, first, nodeOrderHint(element).c_str());
  fatalExit(99);
}

// A mesh element whose map is inverted in a part of it: at the named place its Jacobian
// determinant is below 0 while other places see a positive volume.
[[noreturn]] void foldedMeshElement(int32_t element, const std::string& place, double det) {
  const std::string mesh = toNarrowText(makeJobPath(L".fe"));
  logFormat("Error! Element %d of the mesh file %s folds over itself: its Jacobian determinant is %g at its %s, "
            "above 0 at other points; %s\n",
            element, mesh.c_str(), det, place.c_str(), nodeOrderHint(element).c_str());
  fatalExit(99);
}

}  // namespace

std::atomic<int32_t>& distortedElementMark() {
  static std::atomic<int32_t> mark{0};
  return mark;
}

void elementShapeFunctions(ElementTypeCode type, bool shellFlag, int32_t d, const double* xi, int32_t S, double* N,
                           double* dN) {
  std::fill(N, N + S, 0.0);
  std::fill(dN, dN + d * S, 0.0);
  auto setRow = [&](int32_t row, int32_t k, double value) {
    if (row < d) dN[row * S + k] = value;
  };
  const ElementTypeInfo* info = elementTypeInfo(type);
  if (!info) return;
  switch (info->family) {
    case ShapeFamily::Triangle:
    case ShapeFamily::TriangleShell: {
      const double a = xi[0], b = xi[1], c = 1.0 - xi[0] - xi[1];
      if (info->nodeCount == 3) {
        const double v[3] = {a, b, c}, da[3] = {1.0, 0.0, -1.0}, db[3] = {0.0, 1.0, -1.0};
        for (int32_t k = 0; k < 3 && k < S; ++k) N[k] = v[k], setRow(0, k, da[k]), setRow(1, k, db[k]);
      } else if (info->nodeCount == 6) {
        const double v[6] = {(2 * a - 1) * a, 4 * a * b, (2 * b - 1) * b, 4 * c * a, 4 * b * c, (2 * c - 1) * c};
        const double da[6] = {4 * a - 1, 4 * b, 0.0, 4 * c - 4 * a, -4 * b, 1 - 4 * c};
        const double db[6] = {0.0, 4 * a, 4 * b - 1, -4 * a, 4 * c - 4 * b, 1 - 4 * c};
        for (int32_t k = 0; k < 6 && k < S; ++k) N[k] = v[k], setRow(0, k, da[k]), setRow(1, k, db[k]);
      }
      return;
    }
    case ShapeFamily::Tetrahedron: {
      const double a = xi[0], b = xi[1], c = xi[2], L = 1.0 - a - b - c;
      if (info->nodeCount == 4) {
        const double v[4] = {a, c, b, L};
        const double da[4] = {1, 0, 0, -1}, db[4] = {0, 0, 1, -1}, dc[4] = {0, 1, 0, -1};
        for (int32_t k = 0; k < 4 && k < S; ++k) N[k] = v[k], setRow(0, k, da[k]), setRow(1, k, db[k]), setRow(2, k, dc[k]);
      } else if (info->nodeCount == 10) {
        const double v[10] = {(2 * L - 1) * L, 4 * a * L, (2 * a - 1) * a, 4 * b * L, 4 * a * b,
                              (2 * b - 1) * b, 4 * c * L, 4 * a * c,       4 * b * c, (2 * c - 1) * c};
        const double e = -(4 * L - 1);
        const double da[10] = {e, 4 * L - 4 * a, 4 * a - 1, -4 * b, 4 * b, 0, -4 * c, 4 * c, 0, 0};
        const double db[10] = {e, -4 * a, 0, 4 * L - 4 * b, 4 * a, 4 * b - 1, -4 * c, 0, 4 * c, 0};
        const double dc[10] = {e, -4 * a, 0, -4 * b, 0, 0, 4 * L - 4 * c, 4 * a, 4 * b, 4 * c - 1};
        for (int32_t k = 0; k < 10 && k < S; ++k) N[k] = v[k], setRow(0, k, da[k]), setRow(1, k, db[k]), setRow(2, k, dc[k]);
      }
      return;
    }
    case ShapeFamily::Line:
    case ShapeFamily::Quadrilateral:
    case ShapeFamily::QuadrilateralShell:
    case ShapeFamily::Hexahedron: {
      const int32_t b = info->nodesPerDirection;
      const int32_t directions = parametricDimension(info->family);
      double values[3][5], derivatives[3][5];
      for (int32_t a = 0; a < 3; ++a) {
        if (a < directions) {
          lagrangeShapeDerivatives(xi[a], b, values[a], derivatives[a]);
        } else {
          values[a][0] = 1.0;
          derivatives[a][0] = 0.0;
        }
      }
      const int32_t nj = directions >= 2 ? b : 1;
      const int32_t nk = directions >= 3 ? b : 1;
      for (int32_t k3 = 0; k3 < nk; ++k3) {
        for (int32_t j = 0; j < nj; ++j) {
          for (int32_t i = 0; i < b; ++i) {
            const int32_t node = i + b * (j + nj * k3);
            if (node >= S) continue;
            N[node] = values[0][i] * values[1][j] * values[2][k3];
            setRow(0, node, derivatives[0][i] * values[1][j] * values[2][k3]);
            if (directions >= 2) setRow(1, node, values[0][i] * derivatives[1][j] * values[2][k3]);
            if (directions >= 3) setRow(2, node, values[0][i] * values[1][j] * derivatives[2][k3]);
          }
        }
      }
      (void)shellFlag;
      return;
    }
    default:
      return;
  }
}

void triangleEdgeGeometry(const double* X0, const double* X1, const double* X2, double* area, double* normals,
                          double* lengths) {
  double e[3][3];
  subtractVectors(X1, X0, e[0], 3);
  subtractVectors(X2, X1, e[1], 3);
  subtractVectors(X0, X2, e[2], 3);
  double n[3];
  double minusE2[3] = {-e[2][0], -e[2][1], -e[2][2]};
  crossProduct(e[0], minusE2, n);
  const double twiceArea = vectorNorm(n, 3);
  *area = 0.5 * twiceArea;
  if (twiceArea > 0.0) {
    for (double& v : n) v /= twiceArea;
  }
  for (int32_t i = 0; i < 3; ++i) {
    lengths[i] = vectorNorm(e[i], 3);
    crossProduct(e[i], n, normals + 3 * i);
    if (lengths[i] > 0.0) {
      for (int32_t c = 0; c < 3; ++c) normals[3 * i + c] /= lengths[i];
    }
  }
}

void tetrahedronFaceGeometry(const double* X0, const double* X1, const double* X2, const double* X3, double* volume,
                             double* normals, double* areas) {
  *volume = tetrahedronVolume(X0, X1, X2, X3);
  const double* X[4] = {X0, X1, X2, X3};
  static const int32_t faces[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  for (int32_t f = 0; f < 4; ++f) {
    double u[3], v[3], n[3];
    subtractVectors(X[faces[f][1]], X[faces[f][0]], u, 3);
    subtractVectors(X[faces[f][2]], X[faces[f][0]], v, 3);
    crossProduct(u, v, n);
    const double length = vectorNorm(n, 3);
    areas[f] = 0.5 * length;
    for (int32_t c = 0; c < 3; ++c) normals[3 * f + c] = length > 0.0 ? n[c] / length : 0.0;
  }
}

void applyRunSettings(ElementKinematicsInput& in) {
  const AnalysisLayout& a = analysisLayout();
  in.dimension = runState().dimension;
  in.integrationKeyword = kKwDefault;
  in.axisymmetric = false;
  if (const cfeamodel* model = a.model) {
    if (in.material >= 0 && static_cast<std::size_t>(in.material) < model->material.size()) {
      if (const cmaterial* material = model->material[static_cast<std::size_t>(in.material)]) {
        in.integrationKeyword = material->integrationKeyword;
      }
    }
    if (const csystem* system = model->system.get()) in.axisymmetric = system->opt_axisymmetric > 0;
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
  if (in.velocitySwitch) buildStrainOperators(in, out);
}

namespace {

bool meshGeometryChecked(ElementTypeCode type, int32_t dimension) {
  switch (type) {
    case kElementTri3: case kElementTri6: case kElementQuad4: case kElementQuad9: case kElementQuad16:
      return dimension == 2;
    case kElementTetra4: case kElementTetra10: case kElementHexa8: case kElementHexa27: case kElementHexa64:
      return dimension == 3;
    default:
      return false;
  }
}

// The first fault of an element: kind 1 an element with no usable point (points, value at the
// first), kind 2 a folded element (place, value).
struct MeshJacobianFault {
  int32_t element = -1;
  int32_t kind = 0;
  int32_t points = 0;
  double value = 0.0;
  std::string place;
};

// One worker's scratch: the element's node places (d per node), shape values and their
// derivatives by the natural coordinates.
struct MeshJacobianScratch {
  std::vector<double> X, N, dNdxi;
};

bool unusableElement(MeshJacobianFault& fault, int32_t e, int32_t points, double first) {
  fault = MeshJacobianFault{e, 1, points, first, {}};
  return false;
}

bool foldedElement(MeshJacobianFault& fault, int32_t e, std::string place, double det) {
  fault = MeshJacobianFault{e, 2, 0, det, std::move(place)};
  return false;
}

// J_ai = sum_k dN_k/dxi_a X_k,i: the Jacobian of the mesh's map at a point xi of the element's
// natural space.
void meshJacobianAt(ElementTypeCode type, int32_t d, int32_t n, const double* xi, MeshJacobianScratch& scratch,
                    double* J) {
  elementShapeFunctions(type, false, d, xi, n, scratch.N.data(), scratch.dNdxi.data());
  for (int32_t a = 0; a < d; ++a) {
    for (int32_t i = 0; i < d; ++i) {
      double sum = 0.0;
      for (int32_t k = 0; k < n; ++k) {
        sum += scratch.dNdxi[static_cast<std::size_t>(a * n + k)] * scratch.X[static_cast<std::size_t>(k * d + i)];
      }
      J[a * d + i] = sum;
    }
  }
}

// det J at the element's integration points and, for elements with mid-side nodes, at its nodes:
// false, with its fault written, for an element with no usable point or a folded one.
bool checkElementPoints(const ElementKinematicsInput& in, const IntegrationRule& rule, const int32_t* record,
                        int32_t n, int32_t d, MeshJacobianScratch& scratch, MeshJacobianFault& fault) {
  const int32_t e = in.element;
  const int32_t total = rule.pointCount + rule.extraPointCount;
  scratch.N.assign(static_cast<std::size_t>(n), 0.0);
  scratch.dNdxi.assign(static_cast<std::size_t>(d * n), 0.0);
  double first = 0.0;
  double largest = 0.0;
  int32_t foldedPoint = -1;  // the first integration point inverted while others are not
  double foldedDet = 0.0;
  bool usable = false;
  for (int32_t p = 0; p < total; ++p) {
    double J[9] = {}, inverse[9] = {}, det = 0.0;
    meshJacobianAt(in.type, d, n, rule.points[p].xi, scratch, J);
    if (invertMatrix(J, inverse, &det, d) == 0) det = 0.0;
    if (p == 0) first = det;
    usable = usable || (d == 3 ? det > 0.0 : det != 0.0);
    largest = std::max(largest, std::fabs(det));
    if (foldedPoint < 0 && det < 0.0) foldedPoint = p, foldedDet = det;
    // In the plane the sign is the node order's (clockwise elements run): only one sign is judged there.
    if (d != 3 && usable) break;
  }
  if (!usable) return unusableElement(fault, e, total, first);
  if (d != 3) return true;
  // A solid whose map turns inside out in a part of it is folded, though some of its
  // integration points see a positive volume: its stiffness would be that of no body. An
  // integration point below 0 shows it in any solid; a mid-side node on a corner or beyond its
  // edge's middle folds the element at its nodes while every point stays above 0. A
  // determinant of 0 at a node is allowed (the quarter-point tetrahedron at a crack tip). The
  // eight-node hexahedron is judged at its points only: a corner pushed in (the distorted
  // meshes a smoothing of the mesh repairs) keeps its volume there.
  const double tolerance = 1e-10 * largest;
  if (foldedPoint >= 0 && foldedDet < -tolerance) {
    return foldedElement(fault, e, "integration point " + std::to_string(foldedPoint + 1), foldedDet);
  }
  const bool midSideNodes = in.type == kElementTetra10 || in.type == kElementHexa27 || in.type == kElementHexa64;
  for (int32_t k = 0; k < n && midSideNodes; ++k) {
    double xi[3] = {};
    if (!elementNodeNaturalCoordinates(in.type, k, xi)) continue;
    // Not inverted: at a collapsed corner the Jacobian is singular, as it may be.
    double J[9] = {};
    meshJacobianAt(in.type, d, n, xi, scratch, J);
    const double det = J[0] * (J[4] * J[8] - J[5] * J[7]) - J[1] * (J[3] * J[8] - J[5] * J[6]) +
                       J[2] * (J[3] * J[7] - J[4] * J[6]);
    if (det < -tolerance) {
      const std::string place =
          "node " + std::to_string(k + 1) + " (node " + std::to_string(record[1 + k]) + " of the mesh)";
      return foldedElement(fault, e, place, det);
    }
  }
  return true;
}

// Checks element e of a mesh of dimension d; false, with its fault written, when it fails.
bool checkElementJacobians(int32_t e, int32_t d, MeshJacobianScratch& scratch, MeshJacobianFault& fault) {
  int32_t length = 0;
  const int32_t* record = mdbIntRecordWithLength(kDbElement, e, &length, 0);
  if (record == nullptr || length < 2 || !meshGeometryChecked(record[0], d)) return true;
  const ElementTypeInfo* info = elementTypeInfo(record[0]);
  const int32_t n = info != nullptr ? info->nodeCount : 0;
  if (n <= 0 || length - 1 < n) return true;
  std::vector<double>& X = scratch.X;
  X.assign(static_cast<std::size_t>(n * d), 0.0);
  bool placed = true;
  for (int32_t k = 0; k < n && placed; ++k) {
    int32_t count = 0;
    const double* x = mdbRealRecordWithLength(kDbNode, record[1 + k], &count, 0);
    placed = x != nullptr && count >= d;
    if (placed) std::copy(x, x + d, X.begin() + k * d);
  }
  if (!placed) return true;  // a node without coordinates is reported where the mesh is read

  ElementKinematicsInput in;
  in.element = e;
  const std::span<int32_t> material = mdbIntView(kDbElementMaterialtype, e, 0);
  in.material = material.empty() ? -1 : material[0];
  in.type = record[0];
  in.meshNodeCount = in.solverNodeCount = n;
  in.nodes = record + 1;
  in.referenceCoordinates = in.currentCoordinates = X.data();
  applyRunSettings(in);
  in.dimension = d;
  IntegrationRule rule;
  selectIntegrationRule(integrationSettingsOf(in), false, rule);
  if (rule.onePointSimplex) {
    if (in.type == kElementTri3) {
      double X0[3], X1[3], X2[3], area = 0.0, normals[9], lengths[3];
      point3(X.data(), 0, d, X0);
      point3(X.data(), 1, d, X1);
      point3(X.data(), 2, d, X2);
      triangleEdgeGeometry(X0, X1, X2, &area, normals, lengths);
      if (!(area > 0.0)) return unusableElement(fault, e, 1, area);
    } else {
      const double volume = referenceTetrahedronVolume(in);
      if (!(volume > 0.0)) return unusableElement(fault, e, 1, volume);
    }
    return true;
  }
  return checkElementPoints(in, rule, record, n, d, scratch, fault);
}

}  // namespace

void checkMeshJacobians() {
  const int32_t d = runState().dimension;
  const int32_t last = mdbLastIndex(kDbElement, nullptr, 0);
  // Runs of elements checked on the worker pool, each to its first fault; the run's error is the
  // fault of the lowest element, as a check in element order would stop at.
  constexpr int32_t kCheckedRun = 1024;
  const int32_t runs = last < 0 ? 0 : last / kCheckedRun + 1;
  std::vector<MeshJacobianFault> faults(static_cast<std::size_t>(runs));
  forEachStoreItem(runs, [&](int32_t r) {
    MeshJacobianScratch scratch;
    const int32_t end = std::min(last, (r + 1) * kCheckedRun - 1);
    for (int32_t e = r * kCheckedRun; e <= end; ++e) {
      if (!checkElementJacobians(e, d, scratch, faults[static_cast<std::size_t>(r)])) return;
    }
  });
  for (const MeshJacobianFault& fault : faults) {
    if (fault.kind == 1) unusableMeshElement(fault.element, fault.points, fault.value);
    if (fault.kind == 2) foldedMeshElement(fault.element, fault.place, fault.value);
  }
}

void installElementHooks() { elementHooks().checkMeshGeometry = checkMeshJacobians; }

}  // namespace vorbix

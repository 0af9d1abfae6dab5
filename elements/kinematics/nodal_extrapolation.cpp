#include "elements/kinematics/nodal_extrapolation.h"

#include <algorithm>
#include <cmath>

#include "analysis_data/integration_rules.h"
#include "analysis_data/quadrature_1d.h"
#include "core/message_sink.h"

namespace vorbix {

namespace {

// Fits of at most this many unknowns (the ten shape functions of tetra10).
constexpr int32_t kMaxFit = 10;

// Solves G X = R in place for `columns` right-hand sides (G m x m row by row, R m x columns row
// by row) by elimination with partial pivoting. False when a pivot falls below 1e-12 of the
// largest entry of G: the points do not determine the fit.
bool solveInPlace(double* G, int32_t m, double* R, int32_t columns) {
  double largest = 0.0;
  for (int32_t i = 0; i < m * m; ++i) largest = std::max(largest, std::fabs(G[i]));
  if (!(largest > 0.0)) return false;
  for (int32_t k = 0; k < m; ++k) {
    int32_t pivot = k;
    for (int32_t i = k + 1; i < m; ++i) {
      if (std::fabs(G[i * m + k]) > std::fabs(G[pivot * m + k])) pivot = i;
    }
    if (!(std::fabs(G[pivot * m + k]) > 1e-12 * largest)) return false;
    if (pivot != k) {
      for (int32_t j = 0; j < m; ++j) std::swap(G[k * m + j], G[pivot * m + j]);
      for (int32_t j = 0; j < columns; ++j) std::swap(R[k * columns + j], R[pivot * columns + j]);
    }
    for (int32_t i = 0; i < m; ++i) {
      if (i == k) continue;
      const double f = G[i * m + k] / G[k * m + k];
      if (f == 0.0) continue;
      for (int32_t j = k; j < m; ++j) G[i * m + j] -= f * G[k * m + j];
      for (int32_t j = 0; j < columns; ++j) R[i * columns + j] -= f * R[k * columns + j];
    }
  }
  for (int32_t k = 0; k < m; ++k) {
    const double d = G[k * m + k];
    for (int32_t j = 0; j < columns; ++j) R[k * columns + j] /= d;
  }
  return true;
}

// Least squares in m basis functions: B[p m + a] the basis at the q points, C[node m + a] the
// basis at the nodes. E[node stride + p] = C (B^T B)^-1 B^T.
bool leastSquaresExtrapolation(const double* B, int32_t q, const double* C, int32_t nodes, int32_t m, double* E,
                               int32_t stride) {
  if (q < m || m > kMaxFit || q > kMaxEvaluatedPoints) return false;
  double G[kMaxFit * kMaxFit] = {};
  double R[kMaxFit * kMaxEvaluatedPoints];
  for (int32_t a = 0; a < m; ++a) {
    for (int32_t b = 0; b < m; ++b) {
      double sum = 0.0;
      for (int32_t p = 0; p < q; ++p) sum += B[p * m + a] * B[p * m + b];
      G[a * m + b] = sum;
    }
    for (int32_t p = 0; p < q; ++p) R[a * q + p] = B[p * m + a];
  }
  if (!solveInPlace(G, m, R, q)) return false;
  for (int32_t node = 0; node < nodes; ++node) {
    for (int32_t p = 0; p < q; ++p) {
      double sum = 0.0;
      for (int32_t a = 0; a < m; ++a) sum += C[node * m + a] * R[a * q + p];
      E[node * stride + p] = sum;
    }
  }
  return true;
}

// The Lagrange polynomial of point i of the m positions t, at s.
double lagrange(const double* t, int32_t m, int32_t i, double s) {
  double value = 1.0;
  for (int32_t k = 0; k < m; ++k) {
    if (k != i) value *= (s - t[k]) / (t[i] - t[k]);
  }
  return value;
}

// Tensor types: E over the in-plane (or volume) points of the first layer.
bool tensorExtrapolation(const ElementTypeInfo& info, const PointKinematics& points, int32_t nodeCount, double* E,
                         int32_t stride) {
  const int32_t b = info.nodesPerDirection;
  const int32_t directions = parametricDimension(info.family);
  if (b < 2 || b > kMaxRulePoints || directions < 1 || directions > 3) return false;
  double s[kMaxRulePoints];
  if (lagrangeNodePositions(b, s) == 0) return false;
  // The points' positions along each direction: point (i, j, k) is i + n0 (j + n1 k).
  double t[3][kMaxRulePoints] = {};
  int32_t n[3] = {1, 1, 1};
  int32_t step = 1;
  for (int32_t a = 0; a < directions; ++a) {
    n[a] = points.counts[a];
    if (n[a] < 1 || n[a] > kMaxRulePoints) return false;
    for (int32_t i = 0; i < n[a]; ++i) t[a][i] = points.natural[static_cast<std::size_t>(3 * i * step + a)];
    step *= n[a];
  }
  for (int32_t node = 0; node < nodeCount; ++node) {
    const int32_t index[3] = {node % b, (node / b) % b, node / (b * b)};
    for (int32_t k = 0; k < n[2]; ++k) {
      for (int32_t j = 0; j < n[1]; ++j) {
        for (int32_t i = 0; i < n[0]; ++i) {
          const int32_t at[3] = {i, j, k};
          double value = 1.0;
          for (int32_t a = 0; a < directions; ++a) value *= n[a] == 1 ? 1.0 : lagrange(t[a], n[a], at[a], s[index[a]]);
          E[node * stride + i + n[0] * (j + n[1] * k)] = value;
        }
      }
    }
  }
  return true;
}

// Simplex types: the fit in the element's shape functions, or in 1, x, y (, z).
bool simplexExtrapolation(const PointKinematics& points, int32_t inPlane, const double* coordinates,
                          int32_t nodeCount, bool shell, double* E, int32_t stride) {
  const int32_t S = points.nodeCount;
  double B[kMaxEvaluatedPoints * kMaxFit];
  double C[64 * kMaxFit];
  if (inPlane >= nodeCount) {
    for (int32_t p = 0; p < inPlane; ++p) {
      for (int32_t a = 0; a < nodeCount; ++a) B[p * nodeCount + a] = points.shape(p)[a];
    }
    for (int32_t node = 0; node < nodeCount; ++node) {
      for (int32_t a = 0; a < nodeCount; ++a) C[node * nodeCount + a] = node == a ? 1.0 : 0.0;
    }
    if (leastSquaresExtrapolation(B, inPlane, C, nodeCount, nodeCount, E, stride)) return true;
  }
  if (shell) return false;
  // 1 and the point's coordinates, interpolated from the nodes', taken about the element's centre
  // (the mean of its nodes) in units of its size (the largest distance of a node from the centre):
  // in coordinates far from the origin the normal equations of the plain coordinates lose every
  // digit, while these are of order one whatever the element's position and size.
  const int32_t d = points.dimension;
  const int32_t m = d + 1;
  if (d < 1 || d > 3) return false;
  double centre[3] = {};
  for (int32_t node = 0; node < nodeCount; ++node) {
    for (int32_t a = 0; a < d; ++a) centre[a] += coordinates[node * d + a];
  }
  for (int32_t a = 0; a < d; ++a) centre[a] /= nodeCount;
  double size = 0.0;
  for (int32_t node = 0; node < nodeCount; ++node) {
    double square = 0.0;
    for (int32_t a = 0; a < d; ++a) {
      const double r = coordinates[node * d + a] - centre[a];
      square += r * r;
    }
    size = std::max(size, std::sqrt(square));
  }
  if (!(size > 0.0) || !std::isfinite(size)) return false;
  for (int32_t p = 0; p < inPlane; ++p) {
    B[p * m] = 1.0;
    for (int32_t a = 0; a < d; ++a) {
      double x = 0.0;
      for (int32_t node = 0; node < nodeCount && node < S; ++node) {
        x += points.shape(p)[node] * (coordinates[node * d + a] - centre[a]);
      }
      B[p * m + 1 + a] = x / size;
    }
  }
  for (int32_t node = 0; node < nodeCount; ++node) {
    C[node * m] = 1.0;
    for (int32_t a = 0; a < d; ++a) C[node * m + 1 + a] = (coordinates[node * d + a] - centre[a]) / size;
  }
  return leastSquaresExtrapolation(B, inPlane, C, nodeCount, m, E, stride);
}

}  // namespace

bool extrapolatesToNodes(ElementTypeCode type) {
  switch (type) {
    case kElementTri6:
    case kElementQuad9:
    case kElementQuad16:
    case kElementTetra10:
    case kElementHexa27:
    case kElementHexa64:
    case kElementShell6:
    case kElementShell9:
    case kElementShell16:
      return true;
    default:
      return false;
  }
}

bool nodalExtrapolation(ElementTypeCode type, const PointKinematics& points, const double* coordinates,
                        int32_t nodeCount, double* E) {
  const ElementTypeInfo* info = elementTypeInfo(type);
  if (!extrapolatesToNodes(type) || info == nullptr || info->nodeCount != nodeCount || nodeCount > 64 ||
      points.nodeCount < nodeCount) {
    return false;
  }
  const int32_t P = points.pointCount;
  const bool shell = info->family == ShapeFamily::TriangleShell || info->family == ShapeFamily::QuadrilateralShell;
  // The thickness points of a shell are its layers; a solid has one.
  const int32_t layers = shell ? points.counts[2] : 1;
  if (P <= 0 || layers < 1 || P % layers != 0) return false;
  const int32_t inPlane = P / layers;
  const bool tensor = info->family == ShapeFamily::Quadrilateral || info->family == ShapeFamily::Hexahedron ||
                      info->family == ShapeFamily::QuadrilateralShell;
  if (tensor) {
    if (points.counts[0] * (parametricDimension(info->family) >= 2 ? points.counts[1] : 1) *
            (info->family == ShapeFamily::Hexahedron ? points.counts[2] : 1) != inPlane ||
        !tensorExtrapolation(*info, points, nodeCount, E, P)) {
      return false;
    }
  } else if (!simplexExtrapolation(points, inPlane, coordinates, nodeCount, shell, E, P)) {
    return false;
  }
  if (layers == 1) return true;
  // The layers: each in-plane point's thickness points averaged by their weights.
  double layerWeight[kMaxRulePoints] = {};
  double total = 0.0;
  for (int32_t k = 0; k < layers && k < kMaxRulePoints; ++k) {
    for (int32_t p = 0; p < inPlane; ++p) layerWeight[k] += points.weight[static_cast<std::size_t>(k * inPlane + p)];
    total += layerWeight[k];
  }
  if (layers > kMaxRulePoints || !(std::fabs(total) > 0.0)) return false;
  for (int32_t node = 0; node < nodeCount; ++node) {
    for (int32_t k = layers - 1; k >= 0; --k) {
      for (int32_t p = 0; p < inPlane; ++p) {
        E[node * P + k * inPlane + p] = E[node * P + p] * layerWeight[k] / total;
      }
    }
  }
  return true;
}

void noteLumpedProjection(ElementTypeCode type, int32_t element) {
  if (!extrapolatesToNodes(type)) return;
  logFormat("Warning! Element %d: its points do not determine its nodal values; they take the lumped projection\n",
            element);
}

}  // namespace vorbix

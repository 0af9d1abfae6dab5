/*
 * Evaluates shape values N and their natural derivatives (d rows of S values) by element family.
 * Triangles and tetrahedra use area or volume coordinates with fixed node orders; lines,
 * quadrilaterals and hexahedra are tensor products of one-dimensional Lagrange values. The
 * geometry helpers work from vertex coordinates alone: a linear triangle's area, edge lengths and
 * in-plane edge normals, and a linear tetrahedron's volume with its face areas and unit normals.
 */
#include "elements/kinematics/shape_functions.h"

#include <algorithm>

#include "analysis_data/element_types.h"
#include "analysis_data/quadrature_1d.h"
#include "core/numerics/small_dense.h"
#include "core/numerics/vector_ops.h"

namespace vorbix {

void elementShapeFunctions(ElementTypeCode type, bool shellFlag, int32_t d, const double* xi, int32_t S, double* N,
                           double* dN) {
  // Zeroing first keeps at 0 the entries of unfilled nodes, of rows at or past d, and of an
  // unknown type (null info).
  std::fill(N, N + S, 0.0);
  std::fill(dN, dN + d * S, 0.0);
  // Rows at or past d are dropped, so a call with d = 2 fills only the xi and eta rows of a
  // hexahedron.
  auto setRow = [&](int32_t row, int32_t k, double value) {
    if (row < d) dN[row * S + k] = value;
  };
  const ElementTypeInfo* info = elementTypeInfo(type);
  if (!info) return;
  switch (info->family) {
    case ShapeFamily::Triangle:
    case ShapeFamily::TriangleShell: {
      const double a = xi[0], b = xi[1], c = 1.0 - xi[0] - xi[1];
      // Only three and six nodes are filled; any other count leaves zeros.
      if (info->nodeCount == 3) {
        const double v[3] = {a, b, c}, da[3] = {1.0, 0.0, -1.0}, db[3] = {0.0, 1.0, -1.0};
        for (int32_t k = 0; k < 3 && k < S; ++k) N[k] = v[k], setRow(0, k, da[k]), setRow(1, k, db[k]);
      } else if (info->nodeCount == 6) {
        // Nodes are corner a, middle ab, corner b, middle ca, middle bc, corner c; at xi = (1, 0)
        // this gives N = (1, 0, 0, 0, 0, 0).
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
        // Node 1 takes c and node 2 takes b, so dc is 1 at node 1 and db is 1 at node 2.
        const double v[4] = {a, c, b, L};
        const double da[4] = {1, 0, 0, -1}, db[4] = {0, 0, 1, -1}, dc[4] = {0, 1, 0, -1};
        for (int32_t k = 0; k < 4 && k < S; ++k) N[k] = v[k], setRow(0, k, da[k]), setRow(1, k, db[k]), setRow(2, k, dc[k]);
      } else if (info->nodeCount == 10) {
        const double v[10] = {(2 * L - 1) * L, 4 * a * L, (2 * a - 1) * a, 4 * b * L, 4 * a * b,
                              (2 * b - 1) * b, 4 * c * L, 4 * a * c,       4 * b * c, (2 * c - 1) * c};
        // Every coordinate lowers L by 1, so each derivative of the corner-L value (2L - 1)L is
        // (4L - 1)(-1).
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
      // The value arrays hold five entries, so nodesPerDirection must not exceed 5.
      const int32_t b = info->nodesPerDirection;
      const int32_t directions = parametricDimension(info->family);
      double values[3][5], derivatives[3][5];
      for (int32_t a = 0; a < 3; ++a) {
        if (a < directions) {
          lagrangeShapeDerivatives(xi[a], b, values[a], derivatives[a]);
        } else {
          // Unused directions add a factor 1 with derivative 0 to the products.
          values[a][0] = 1.0;
          derivatives[a][0] = 0.0;
        }
      }
      const int32_t nj = directions >= 2 ? b : 1;
      const int32_t nk = directions >= 3 ? b : 1;
      for (int32_t k3 = 0; k3 < nk; ++k3) {
        for (int32_t j = 0; j < nj; ++j) {
          for (int32_t i = 0; i < b; ++i) {
            // i runs fastest: for b = 2 in a hexahedron, (i, j, k3) = (1, 1, 0) is node 3 and (0,
            // 0, 1) is node 4.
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
  // n = (X1 - X0) x (X2 - X0), and its length is twice the area.
  crossProduct(e[0], minusE2, n);
  const double twiceArea = vectorNorm(n, 3);
  *area = 0.5 * twiceArea;
  // A degenerate triangle keeps n zero, so its edge normals come out zero.
  if (twiceArea > 0.0) {
    for (double& v : n) v /= twiceArea;
  }
  for (int32_t i = 0; i < 3; ++i) {
    lengths[i] = vectorNorm(e[i], 3);
    // e_i x n points away from the triangle whichever way the vertices turn, since n follows their
    // order: X0 = 0, X1 = (1, 0, 0), X2 = (0, 1, 0) give n = (0, 0, 1) and edge 0's normal (0, -1,
    // 0).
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
    // A zero-area face gets a zero normal.
    for (int32_t c = 0; c < 3; ++c) normals[3 * f + c] = length > 0.0 ? n[c] / length : 0.0;
  }
}

}  // namespace vorbix

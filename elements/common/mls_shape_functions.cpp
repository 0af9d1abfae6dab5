/*
 * Computes moving-least-squares shape function values at one point from a cloud of nodes.
 * mlsShapeFunctions chooses the basis size and has mlsMomentMatrix add up the weighted moment
 * matrix A and the matrix B node by node, through mlsBasis and mlsAddNodeWeight. It then inverts A
 * with mlsInvertMoment and takes phi from A^-1 B. Offsets are y = x - x_i, so the point itself
 * sits at y = 0, where the basis is (1, 0, ..., 0).
 */
#include "elements/common/mls_shape_functions.h"

#include <cmath>
#include <cstddef>
#include <vector>

#include "core/message_sink.h"
#include "core/numerics/small_dense.h"

namespace vorbix {

int32_t mlsBasisSize(int32_t dimension, int32_t nodeCount) {
  const int32_t m = dimension == 3 ? 4 : 3;
  // The fit needs more nodes than basis terms. In 3-D, 4 nodes give m = 1 and phi_i = w_i / sum w,
  // while 5 nodes give m = 4.
  return m < nodeCount ? m : 1;
}

void mlsBasis(int32_t dimension, int32_t m, const double* y, double* p) {
  p[0] = 1.0;
  if (m == 1) return;
  // In 1-D the third term is y squared. In 2-D and 3-D the loop copies the first m - 1 offset
  // components, so m must not exceed dimension + 1.
  if (dimension == 1) {
    p[1] = y[0];
    p[2] = y[0] * y[0];
    return;
  }
  for (int32_t k = 1; k < m; ++k) p[k] = y[k - 1];
}

double mlsWeight(double r, double c, double rho) {
  if (r > rho) return 0.0;
  // Subtracting the value at rho and rescaling makes the weight 1 at r = 0 and exactly 0 at r =
  // rho, so the cut-off has no jump.
  const double edge = std::exp(-(rho / c) * (rho / c));
  return (std::exp(-(r / c) * (r / c)) - edge) / (1.0 - edge);
}

void mlsAddNodeWeight(int32_t dimension, int32_t m, int32_t columnStride, int32_t node, double c, double rho,
                      const double* y, const double* p, double* A, double* B) {
  double r2 = 0.0;
  for (int32_t k = 0; k < dimension; ++k) r2 += y[k] * y[k];
  const double w = mlsWeight(std::sqrt(r2), c, rho);
  for (int32_t i = 0; i < m; ++i) {
    for (int32_t j = i; j < m; ++j) A[i * m + j] += w * p[i] * p[j];
    // B is assigned rather than accumulated, because each node owns its own column of B. Only A
    // sums over nodes, and mlsMomentMatrix zeroes A first.
    B[static_cast<std::ptrdiff_t>(i) * columnStride + node] = w * p[i];
  }
}

void mlsMomentMatrix(int32_t dimension, int32_t m, int32_t nodeCount, double c, double rho, const double* x,
                     const double* nodes, double* A, double* B, double* basis) {
  for (int32_t k = 0; k < m * m; ++k) A[k] = 0.0;
  for (std::ptrdiff_t k = 0; k < static_cast<std::ptrdiff_t>(m) * nodeCount; ++k) B[k] = 0.0;
  double y[3] = {};
  for (int32_t i = 0; i < nodeCount; ++i) {
    for (int32_t k = 0; k < dimension; ++k) y[k] = x[k] - nodes[static_cast<std::ptrdiff_t>(i) * dimension + k];
    mlsBasis(dimension, m, y, basis);
    mlsAddNodeWeight(dimension, m, nodeCount, i, c, rho, y, basis, A, B);
  }
  // Only the upper triangle was summed; mirroring it gives the full matrix that the inversion
  // reads.
  for (int32_t i = 1; i < m; ++i)
    for (int32_t j = 0; j < i; ++j) A[i * m + j] = A[j * m + i];
}

int32_t mlsInvertMoment(const double* A, double* inverse, int32_t m) {
  if (m <= 3) {
    double det = 0.0;
    return invertMatrix(A, inverse, &det, m) != 0 ? 1 : 0;
  }
  const std::size_t size = static_cast<std::size_t>(m);
  std::vector<double> factor(A, A + size * size);
  std::vector<double*> rows(size);
  for (std::size_t i = 0; i < size; ++i) rows[i] = factor.data() + i * size;
  std::vector<int32_t> rowOrder(size), columnOrder(size);
  std::vector<double> column(size);
  for (int32_t j = 0; j < m; ++j) {
    for (int32_t i = 0; i < m; ++i) column[static_cast<std::size_t>(i)] = i == j ? 1.0 : 0.0;
    // The first column is solved with mode 1 and the rest with mode 2, all sharing the factor rows
    // and the row and column orders. Solving unit column j yields column j of the inverse.
    if (luSolve(rows.data(), column.data(), j == 0 ? 1 : 2, m, rowOrder.data(), columnOrder.data()) != 0) {
      logMessage("Error! Zero pivot in MLSFEA!\n");
      return 0;
    }
    for (int32_t i = 0; i < m; ++i) inverse[i * m + j] = column[static_cast<std::size_t>(i)];
  }
  return 1;
}

int32_t mlsShapeFunctions(int32_t dimension, int32_t nodeCount, double c, double rho, const double* x,
                          const double* nodes, double* phi) {
  // With no nodes there is nothing to write. With one node the moment matrix cannot carry a basis,
  // and phi = 1 reproduces a constant.
  if (nodeCount <= 0) return 0;
  if (nodeCount == 1) {
    phi[0] = 1.0;
    return 1;
  }
  const int32_t m = mlsBasisSize(dimension, nodeCount);
  const std::size_t mm = static_cast<std::size_t>(m);
  std::vector<double> A(mm * mm), inverse(mm * mm), B(mm * static_cast<std::size_t>(nodeCount)), basis(mm);
  mlsMomentMatrix(dimension, m, nodeCount, c, rho, x, nodes, A.data(), B.data(), basis.data());
  if (mlsInvertMoment(A.data(), inverse.data(), m) == 0) return 0;
  // p(0) = (1, 0, ..., 0): phi is the first row of A^-1 B.
  for (int32_t i = 0; i < nodeCount; ++i) {
    double s = 0.0;
    // inverse[k] for k < m is row 0 of the row-major inverse. B has m rows of nodeCount columns,
    // so this is the dot product with column i.
    for (int32_t k = 0; k < m; ++k)
      s += inverse[static_cast<std::size_t>(k)] * B[static_cast<std::size_t>(k) * static_cast<std::size_t>(nodeCount) + static_cast<std::size_t>(i)];
    phi[i] = s;
  }
  return 1;
}

double pointDistance(int32_t dimension, const double* p, const double* source, double* destination,
                     double* distance) {
  double s = 0.0;
  for (int32_t k = 0; k < dimension; ++k) {
    destination[k] = source[k];
    s += (destination[k] - p[k]) * (destination[k] - p[k]);
  }
  *distance = std::sqrt(s);
  return *distance;
}

}  // namespace vorbix

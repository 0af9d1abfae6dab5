#pragma once
// Moving-least-squares shape functions of a cloud of nodes at one point: a truncated Gaussian
// weight of support radius rho and shape parameter c, and a polynomial basis of m terms
// (m = 1: the constant; m = 3: 1, y, y^2 in 1-D or 1, y1, y2 in 2-D; m = 4: 1, y1, y2, y3 in
// 3-D). Used to tie a node to the nodes of another part of the mesh. Coordinates are node-major
// (n x d doubles); matrices are row-major. Every routine allocates only its own work arrays.

#include <cstdint>

namespace vorbix {

// Terms of the basis for n nodes in d dimensions: 4 in 3-D, else 3, when that is smaller than
// n; otherwise 1.
int32_t mlsBasisSize(int32_t dimension, int32_t nodeCount);

// The m basis values at y (dimension doubles) into p (m doubles).
void mlsBasis(int32_t dimension, int32_t m, const double* y, double* p);

// Weight of a node at distance r: (exp(-(r/c)^2) - exp(-(rho/c)^2)) / (1 - exp(-(rho/c)^2))
// for r <= rho, 0 beyond.
double mlsWeight(double r, double c, double rho);

// The weight of node i (offset y = x - x_i, basis values p = p(y)) and its additions: the
// upper triangle of A (m x m) += w p p^T, column i of B (m rows of columnStride) = w p.
void mlsAddNodeWeight(int32_t dimension, int32_t m, int32_t columnStride, int32_t node, double c, double rho,
                      const double* y, const double* p, double* A, double* B);

// A = sum of w p p^T (full, symmetric) and B = [w_i p(x - x_i)] for the n nodes at x; basis is a
// work vector of m doubles.
void mlsMomentMatrix(int32_t dimension, int32_t m, int32_t nodeCount, double c, double rho, const double* x,
                     const double* nodes, double* A, double* B, double* basis);

// Inverse of the m x m moment matrix: by cofactors for m <= 3 (fails only on an exactly zero
// determinant), by LU column by column above (a zero pivot logs "Error! Zero pivot in
// MLSFEA!"). Returns non-zero on success, 0 on failure (inverse is then undefined).
int32_t mlsInvertMoment(const double* A, double* inverse, int32_t m);

// phi (n doubles) = first row of A^-1 B at x. Returns non-zero when phi was computed, 0 when the
// moment matrix has no inverse (phi is then not written). One node: phi = (1) at any distance.
int32_t mlsShapeFunctions(int32_t dimension, int32_t nodeCount, double c, double rho, const double* x,
                          const double* nodes, double* phi);

// Copies d values from source to destination and returns (and writes to distance) the
// Euclidean distance between destination and p.
double pointDistance(int32_t dimension, const double* p, const double* source, double* destination,
                     double* distance);

}  // namespace vorbix

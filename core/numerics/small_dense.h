#pragma once
// Dense routines on small row-major matrices of doubles: element (i, j) of an r by c matrix
// is at i c + j. A 3 by 3 tensor is nine doubles (xx, xy, xz, yx, yy, yz, zx, zy, zz); a
// fourth-order tensor is 81 doubles with entry (ij, kl) at (3i + j) 9 + 3k + l.
// Products write their output while reading the inputs: the output must be distinct storage.
// Nothing here keeps state (but the random generator) or allocates beyond scratch.

#include <cstdint>

#include "core/numerics/symmetric_tensor.h"

namespace vorbix {

// ---- Products and copies ----
// C (r by c) = A (r by k) B (k by c).
void matrixMultiply(const double* A, const double* B, double* C, int32_t r, int32_t k, int32_t c);
// C (r by c) = A^T B, A k by r, B k by c.
void matrixMultiplyTransposed(const double* A, const double* B, double* C, int32_t k, int32_t r, int32_t c);
// C (r by c) = A (r by k) B^T, B c by k.
void matrixMultiplyByTranspose(const double* A, const double* B, double* C, int32_t r, int32_t k, int32_t c);
// C (r by r) = A^T B, A k by r, B k rows of row length s; only the entries with column <= row
// are summed, each written to (i, j) and (j, i).
void symmetricTransposeProduct(const double* A, const double* B, double* C, int32_t k, int32_t r, int32_t s);
// work (m by n) = A^T B, R (m by m) = work A; A n by m, B n by n.
void matrixTripleProduct(const double* A, const double* B, double* R, double* work, int32_t n, int32_t m);
// work = A B, R = work A^T; all n by n.
void squareTripleProduct(const double* A, const double* B, double* R, double* work, int32_t n);
// out (n by n) = a b^T.
void outerProduct(const double* a, const double* b, double* out, int32_t n);
// n by n zero matrix with value on the diagonal.
void diagonalMatrix(double* out, double value, int32_t n);
// r = 1: copies c values; otherwise destination (c by r) = the transpose of source (r by c).
void copyMatrix(const double* source, double* destination, int32_t r, int32_t c);
// target(rowOffset + i, columnOffset + j) += block(i, j) for the r by c block.
void scatterAddBlock(const double* block, int32_t r, int32_t c, double* target, int32_t rowOffset,
                     int32_t columnOffset, int32_t targetRowLength);
// C(ij) = sum over k, l of A(ij, kl) B(kl); A 81 doubles, B and C nine.
void tensorDoubleContraction(const double* A, const double* B, double* C);
// The full symmetric matrix (nine doubles) of a row-packed tensor.
void expandSymmetricTensor(const RowPackedSymmetricTensor& t, double* out);
// For i = 0 to n-1 in turn, writes row i of the square table into column i, in place.
void copyRowsToColumns(double* table, int32_t n);

// ---- 3 by 3 tensors ----
// n = 3: the 3 by 3 determinant; n = 2: m0 m3 - m2 m1; any other n: m0.
double determinant(const double* m, int32_t n);
// out = (trace, second invariant, determinant); returns the determinant.
double tensorInvariants(const double* tensor, double* out);
// The three roots of the characteristic cubic, trigonometric form, unsorted; returns the third.
double principalValues(const double* tensor, double* out);
// Orders three values largest, middle, smallest and moves the rows of directions (three
// vectors of three, row after row) with them.
void sortPrincipalValues(double* values, double* directions);

// ---- Inversion and solution ----
// Inverse of an n by n matrix (n = 2 or 3 by cofactors; any other n as 1 by 1) and its
// determinant. Returns 1; -1 when |det| <= 1e-20 but not 0 (the inverse is written); 0 when
// det is exactly 0, with an all-zero inverse (n = 3 also writes
// "warning, matrix inversion failed!\n" to the log file only). inverse may be source.
int32_t invertMatrix(const double* source, double* inverse, double* det, int32_t n);
// Cyclic Jacobi eigen-solution of a symmetric n by n matrix a (n <= 10; its entries above
// the diagonal are destroyed). Eigenvalues unsorted; eigenvector k is column k of
// eigenvectors (n by n). n above 10 logs "Jacobi eigen calc error!" and takes the fatal exit.
void jacobiEigenvalues(double* a, int32_t n, double* eigenvalues, double* eigenvectors, int32_t* rotations);
// Eigen-solution of a symmetric 3 by 3 matrix a (nine values; read only) in a fixed number of
// steps: eigenvector k as column k of eigenvectors, an orthonormal set whatever the eigenvalues
// (from the roots of the characteristic cubic of the deviator, without a trigonometric function:
// the vector of the root farthest from the other two first, from the rows of a - l I; the second
// in the plane normal to it; the third their cross product), and the eigenvalues (unsorted) as
// the vectors' Rayleigh quotients.
void symmetricEigenSystem(const double* a, double* eigenvalues, double* eigenvectors);
// The largest root of x^3 - 3 x = 2 t for t in [0, 1] (in [sqrt(3), 2]; 2 cos(acos(t) / 3)), to
// the precision of the arithmetic, without a trigonometric function.
double largestDepressedCubicRoot(double t);
// Solves with complete pivoting. rows: n row pointers of n doubles (factored in place);
// rhs becomes the solution; rowOrder and columnOrder (n integers each) keep the
// permutations. Mode 2 solves with the factor of an earlier call; any other mode factors
// first. Returns 0, or 1 when a pivot's magnitude is below 1e-50 (rows then hold a partial
// factor).
int32_t luSolve(double** rows, double* rhs, int32_t mode, int32_t n, int32_t* rowOrder, int32_t* columnOrder);
// The same with scaled partial pivoting (row scale 1 / largest magnitude of the row, kept in
// scale, n doubles; a scaled pivot below 1e-50, or a row of zeros, returns 1).
int32_t luSolveScaled(double** rows, double* rhs, double* scale, int32_t mode, int32_t n, int32_t* rowOrder);

// ---- Tables of (x, y) pairs with increasing x; count is the number of doubles ----
// The result code is shared by the three routines: 1 when x is at or below the first x (or
// not a number), the number of pairs when x is beyond the last x, otherwise the i
// (1 <= i < pairs) with x(i-1) < x <= x(i), counting pairs from 0. A table of fewer than two
// doubles returns 0 and leaves value untouched. Tables of more than 15 pairs are searched by
// bisection.
// Piecewise-linear y at x, clamped to the first and last y.
int32_t interpolateTable(const double* table, int32_t count, double x, double* value);
// The y of the last pair whose x does not exceed x (the first y at or below the first x).
int32_t stepTableValue(const double* table, int32_t count, double x, double* value);
// The bisection form of both (step form when stepFlag is non-zero), for any table size.
int32_t searchTable(const double* table, int32_t count, double x, double* value, int32_t stepFlag);

// ---- Simplex measures ----
// -((a - d) . ((b - d) x (c - d))) / 6.
double tetrahedronVolume(const double* a, const double* b, const double* c, const double* d);
// Area routines use the first runState().dimension coordinates (all three when it is not 1
// to 3) and take the others as 0. normal may be null.
double triangleArea(const double* p, const double* q, const double* r, double* normal);
double quadrilateralArea(const double* p, const double* q, const double* r, const double* s, double* normal);

// ---- Scalars ----
double absValue(double x);
int32_t databaseIndex(int32_t code);
// x to the power n by repeated multiplication (groups of eight factors, then single ones);
// n = 0 gives 1, a negative n 1 / x^(-n).
double integerPower(double x, int32_t n);
// 1 when |exponent| < 1e-12; 0 when base is exactly 0; else pow.
double safePow(double base, double exponent);
double maxReal(double a, double b);
double minReal(double a, double b);
int32_t maxInt(int32_t a, int32_t b);
double signOf(double x);  // 1 above 0, else -1
double squareOf(double x);
template <class T>
void swapPointers(T*& a, T*& b) {
  T* t = a;
  a = b;
  b = t;
}
void emptyNumericHook();

// ---- Record-store table helpers: entries first to end-1 (nothing when first >= end) ----
void copyIntPointerRange(int32_t* const* source, int32_t** destination, int32_t first, int32_t end);
void copyDoublePointerRange(double* const* source, double** destination, int32_t first, int32_t end);
void fillTextPointerRange(char** table, char* value, int32_t first, int32_t end);
void fillIntPointerRange(int32_t** table, int32_t* value, int32_t first, int32_t end);
void fillDoublePointerRange(double** table, double* value, int32_t first, int32_t end);

// ---- Random numbers (state per thread) ----
// Uniform in (0, 1) from three linear congruential sequences and a shuffle table of 97
// entries; a negative seed, or the first call on the thread, refills the table and sets the
// seed to 1.
double uniformDeviate(int32_t* seed);
// Normally distributed (polar method); the second value of each pair is kept for the next call.
double normalDeviate(int32_t* seed);

// ---- Least squares ----
// Fits y = c0 + c1 x + ... + c(m-1) x^(m-1) to count (x, y) pairs (interleaved) by the normal
// equations; returns 1 with the coefficients written, 0 when there are fewer pairs than
// coefficients (or none) or the factor fails.
int32_t polynomialFit(const double* pairs, int32_t count, double* coefficients, int32_t m);
// Symmetric matrix stored by rows from a first column: row i holds columns firstColumn[i] to
// i at rows[i][0 ...]. Factored in place as L D L^T; equations with a non-zero skip flag take
// no part. A pivot below 1e-50 in magnitude becomes 1e-50 and is counted. Returns 1 when none
// was and the smallest pivot magnitude over the largest is at least 1e-10, else 0.
int32_t skylineFactor(double** rows, const int32_t* firstColumn, const int32_t* skip, int32_t n);
// Forward elimination, division by the pivots, back substitution; skipped equations get 0.
void skylineSolve(double* const* rows, const int32_t* firstColumn, const int32_t* skip, int32_t n, double* rhs);

}  // namespace vorbix

#pragma once
// General dense linear algebra in double precision: Matrix (row pointers over one
// contiguous block, row after row), LU decomposition with scaled partial pivoting, the
// singular value decomposition, inverse and pseudo-inverse, block operations, and a few
// special routines. Nothing checks shapes: the caller passes compatible sizes (right
// operands with at least the rows or columns that are read). Nothing reports singular input:
// LU replaces exact zero pivots by 1e-20, the SVD leaves a singular value after 30 QR steps
// as it is.
//
// A Matrix belongs to one thread. Allocation failure (also for a negative or overflowing
// size) throws std::bad_alloc.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace vorbix {

// A growable array of doubles, and the row interchanges of an LU decomposition.
using Vector = std::vector<double>;
using PivotVector = std::vector<int32_t>;

// Packed symmetric 6 by 6 matrix: the lower triangle row by row, element (i, j) with j <= i
// at t(i) + j, t = 0, 1, 3, 6, 10, 15.
using PackedSymmetric6 = std::array<double, 21>;

class Matrix {
 public:
  Matrix() = default;
  // rows by columns, zero-filled.
  Matrix(int32_t rows, int32_t columns);
  // 3 by 3 from nine values in row order.
  explicit Matrix(std::span<const double, 9> values);
  Matrix(const Matrix& other);
  Matrix(Matrix&& other) noexcept;
  ~Matrix();
  // Takes the other's shape when it differs, then copies its values.
  Matrix& operator=(const Matrix& other);
  Matrix& operator=(Matrix&& other) noexcept;
  // Resizes to 3 by 3 and copies nine values in row order.
  Matrix& operator=(std::span<const double, 9> values);

  // Replaces the storage by a zero-filled rows by columns block.
  void allocate(int32_t rows, int32_t columns);
  // Frees the storage; rows and columns become 0.
  void release();
  // Allocates anew (zero-filled) when the shape differs; otherwise nothing.
  void resize(int32_t rows, int32_t columns);

  int32_t rows() const { return rows_; }
  int32_t columns() const { return columns_; }
  int32_t size() const { return size_; }
  double* operator[](int32_t i) { return rowPointers_[static_cast<std::size_t>(i)]; }
  const double* operator[](int32_t i) const { return rowPointers_[static_cast<std::size_t>(i)]; }
  double& operator()(int32_t i, int32_t j) { return rowPointers_[static_cast<std::size_t>(i)][j]; }
  double operator()(int32_t i, int32_t j) const { return rowPointers_[static_cast<std::size_t>(i)][j]; }
  double* data() { return data_.data(); }
  const double* data() const { return data_.data(); }
  double** rowPointers() { return rowPointers_.data(); }

  // New rows by right.columns() matrix: element (i, j) accumulates right(k, j) A(i, k) for k
  // from 0 to columns() - 1 in order.
  Matrix multiply(const Matrix& right) const;
  // y(i) = sum over j below columns() of A(i, j) x(j).
  Vector multiplyVector(const Vector& x) const;
  // rows() by 1 matrix A v for three values v.
  Matrix multiplyVector3(const double* v) const;
  Matrix scaled(double s) const;
  // Copy of A with B added or subtracted over A's rows and columns.
  Matrix plus(const Matrix& b) const;
  Matrix minus(const Matrix& b) const;
  // Position by position over A's size.
  void addInPlace(const Matrix& b);
  void subtractInPlace(const Matrix& b);
  Matrix transposed() const;
  // A(r + i, c + j) += (s) B(i, j) over B's shape, no clipping.
  void addBlock(int32_t r, int32_t c, const Matrix& b);
  void addScaledBlock(int32_t r, int32_t c, const Matrix& b, double s);
  // A(i, j) += s B(i, j) over B's shape.
  void addScaled(const Matrix& b, double s);
  // A(r + k, c) += v(k), k = 0, 1, 2.
  void addToColumn(int32_t r, int32_t c, const double* v);
  // Sets the cells of the h by w block at (r, c) that lie inside A to s.
  void fillBlock(int32_t r, int32_t c, int32_t h, int32_t w, double s);
  // out resized to h by w and cleared, then the part of the block at (r, c) inside A copied;
  // h or w not above 0 leaves out untouched.
  void extractBlock(int32_t r, int32_t c, int32_t h, int32_t w, Matrix& out) const;
  // The largest sum of magnitudes of a row; 0 without rows.
  double maxRowSumNorm() const;
  // pivot cut or extended with zeros to rows() entries, then luDecompose in place.
  void luDecomposeInPlace(PivotVector& pivot);
  // luBackSubstitute with the decomposed A; b becomes the solution.
  void luSolveInPlace(Vector& b, const PivotVector& pivot);
  // New rows by rows inverse by LU (a singular matrix gives very large values).
  Matrix inverse() const;
  // A is U (m by n) of an SVD: x (already of n values) = V t, t(j) = (U^T b)(j) / w(j), or 0
  // where w(j) is exactly 0.
  void svdBackSubstitute(const Vector& w, const Matrix& v, const Vector& b, Vector& x) const;
  // New n by m matrix for m by n A, by the SVD, over the singular values above 0.
  Matrix pseudoInverse() const;

 private:
  void rebuildRowPointers();

  std::vector<double> data_;
  std::vector<double*> rowPointers_;
  int32_t rows_ = 0;
  int32_t columns_ = 0;
  int32_t size_ = 0;
};

// A worker's scratch block of 32-bit words: a pointer and its capacity in words. The buffer
// owns its block when the capacity is non-zero and frees it when released or destroyed; a
// borrowed block has capacity 0 and is never freed here.
class WorkBuffer {
 public:
  WorkBuffer() = default;
  // An owned, zero-filled block of capacity words (guarded allocation).
  explicit WorkBuffer(int32_t capacity);
  // A borrowed block: not freed by the buffer.
  static WorkBuffer borrow(int32_t* words);
  WorkBuffer(const WorkBuffer&) = delete;
  WorkBuffer& operator=(const WorkBuffer&) = delete;
  WorkBuffer(WorkBuffer&& other) noexcept;
  WorkBuffer& operator=(WorkBuffer&& other) noexcept;
  ~WorkBuffer();

  // Makes sure an owned block of at least words words is held; a new block is zero-filled
  // and the old contents are not kept.
  void ensureCapacity(int32_t words);
  // Frees an owned block; pointer and capacity become null and 0.
  void release();

  int32_t* words() const { return words_; }
  int32_t capacity() const { return capacity_; }
  bool owns() const { return capacity_ != 0; }

 private:
  int32_t* words_ = nullptr;
  int32_t capacity_ = 0;
};

// Crout's LU decomposition with scaled partial pivoting of the n by n matrix behind the row
// pointers, in place (L unit lower, U upper). pivot(j) receives the row swapped with row j.
// Among equal scaled candidates the lowest row wins; an exact zero pivot becomes 1e-20.
void luDecompose(double** a, int32_t n, int32_t* pivot);
// Solves with a decomposition of luDecompose; b (n values) becomes the solution.
void luBackSubstitute(double* const* a, int32_t n, const int32_t* pivot, double* b);
// SVD of A (m by n): A becomes U (m by n), w the n singular values (unsorted, not negative
// once converged), V (n by n) the right singular vectors, A = U diag(w) V^T. w and V are
// resized here.
void svdDecompose(Matrix& a, Vector& w, Matrix& v);
// sqrt(a^2 + b^2) without overflow.
double pythag(double a, double b);
// x with A x = b (n = the length of b), by LU of a copy of A.
Vector solveLinear(const Matrix& a, const Vector& b);
void solveLinearInto(const Matrix& a, const Vector& b, Vector& x);
// n by n matrix v v^T.
Matrix outerProductMatrix(const Vector& v);
// Over v's length.
double vectorDot(const Vector& v, const double* w);
Vector vectorDifference(const Vector& v, const double* w);
void vectorScale(Vector& v, double s);
void vectorAdd(Vector& v, const double* w);
// v = s w.
void vectorAssignScaled(Vector& v, const Vector& w, double s);
// index becomes the permutation that orders the keys ascending (equal keys in no set order).
void indexSort(int32_t n, const int32_t* keys, int32_t* index);
// Plausibility of a positive definite matrix: positive diagonal, 2 a(i, j) below
// a(i, i) + a(j, j) for every pair, and the entry of largest magnitude on the diagonal.
bool looksPositiveDefinite6(const PackedSymmetric6& a);
// result = X W Y + Y W X, W = diag(1, 1, 1, 2, 2, 2).
void symmetricProduct6(const PackedSymmetric6& x, const PackedSymmetric6& y, PackedSymmetric6& result);

}  // namespace vorbix

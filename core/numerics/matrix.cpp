/*
 * Provides a dense row-major matrix of doubles and the numerical kernels that work on it: LU
 * factorisation with scaled partial pivoting, singular value decomposition, linear solves,
 * inverses, pseudo-inverses, vector helpers, an index sort and packed 6 by 6 symmetric helpers.
 * Each Matrix keeps its values in one vector plus a table of row pointers into it, so the same
 * storage can be handed to the pointer-based luDecompose and luBackSubstitute. Every path that
 * replaces or copies the block must rebuild or move that table with it. The arithmetic methods
 * return new matrices and check no shapes; WorkBuffer separately owns or borrows an int block.
 */
#include "core/numerics/matrix.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>

#include "core/alloc.h"

namespace vorbix {

// ---------------------------------------------------------------- Matrix: storage

Matrix::Matrix(int32_t rows, int32_t columns) { allocate(rows, columns); }

// Fills a 3 by 3 matrix row by row from the nine values.
Matrix::Matrix(std::span<const double, 9> values) {
  allocate(3, 3);
  std::copy(values.begin(), values.end(), data_.begin());
}

Matrix::Matrix(const Matrix& other)
    : data_(other.data_), rows_(other.rows_), columns_(other.columns_), size_(other.size_) {
  // The row pointers are rebuilt, not copied: copied pointers would still point into other's
  // block.
  rebuildRowPointers();
}

Matrix::Matrix(Matrix&& other) noexcept
    : data_(std::move(other.data_)),
      rowPointers_(std::move(other.rowPointers_)),
      rows_(other.rows_),
      columns_(other.columns_),
      size_(other.size_) {
  // Leaves other as an empty 0 by 0 matrix that can be reused or destroyed.
  other.release();
}

Matrix::~Matrix() { release(); }

Matrix& Matrix::operator=(const Matrix& other) {
  if (this == &other) return *this;
  // At the same shape the existing block and row pointers are reused and only values are copied;
  // another shape reallocates first.
  if (rows_ != other.rows_ || columns_ != other.columns_) {
    release();
    allocate(other.rows_, other.columns_);
  }
  std::copy(other.data_.begin(), other.data_.end(), data_.begin());
  return *this;
}

Matrix& Matrix::operator=(Matrix&& other) noexcept {
  if (this == &other) return *this;
  // Moving a vector keeps its block, so the moved row pointers stay valid.
  data_ = std::move(other.data_);
  rowPointers_ = std::move(other.rowPointers_);
  rows_ = other.rows_;
  columns_ = other.columns_;
  size_ = other.size_;
  other.release();
  return *this;
}

Matrix& Matrix::operator=(std::span<const double, 9> values) {
  resize(3, 3);
  std::copy(values.begin(), values.end(), data_.begin());
  return *this;
}

void Matrix::allocate(int32_t rows, int32_t columns) {
  // Negative extents and more than 2^31-1 elements throw std::bad_alloc before any member changes:
  // 50000 by 50000 is 2.5e9 elements and throws. The new block is zero-filled.
  if (rows < 0 || columns < 0) throw std::bad_alloc();
  const int64_t size = static_cast<int64_t>(rows) * static_cast<int64_t>(columns);
  if (size > std::numeric_limits<int32_t>::max()) throw std::bad_alloc();
  std::vector<double> block(static_cast<std::size_t>(size), 0.0);
  data_ = std::move(block);
  rows_ = rows;
  columns_ = columns;
  size_ = static_cast<int32_t>(size);
  rebuildRowPointers();
}

void Matrix::release() {
  // Assigning fresh vectors frees the old block and table, which clear would keep as capacity.
  data_ = std::vector<double>();
  rowPointers_ = std::vector<double*>();
  rows_ = 0;
  columns_ = 0;
  size_ = 0;
}

void Matrix::resize(int32_t rows, int32_t columns) {
  // Another shape discards all values and leaves zeros; the same shape returns early and keeps the
  // values, so callers needing zeros fill them themselves, as extractBlock does.
  if (rows == rows_ && columns == columns_ && rowPointers_.size() == static_cast<std::size_t>(rows)) return;
  release();
  allocate(rows, columns);
}

void Matrix::rebuildRowPointers() {
  rowPointers_.assign(static_cast<std::size_t>(rows_), nullptr);
  for (int32_t i = 0; i < rows_; ++i) {
    // Row i starts i*columns values into the block: row 2 of a 4-column matrix starts at offset 8.
    rowPointers_[static_cast<std::size_t>(i)] = data_.data() + static_cast<std::size_t>(i) * columns_;
  }
}

// ---------------------------------------------------------------- Matrix: arithmetic

Matrix Matrix::multiply(const Matrix& right) const {
  // right must have at least columns_ rows; the result is rows_ by right.columns_.
  Matrix result(rows_, right.columns_);
  for (int32_t i = 0; i < rows_; ++i) {
    for (int32_t j = 0; j < right.columns_; ++j) {
      double sum = 0.0;
      for (int32_t k = 0; k < columns_; ++k) sum += right(k, j) * (*this)(i, k);
      result(i, j) = sum;
    }
  }
  return result;
}

Vector Matrix::multiplyVector(const Vector& x) const {
  Vector y(static_cast<std::size_t>(rows_), 0.0);
  for (int32_t i = 0; i < rows_; ++i) {
    double sum = 0.0;
    for (int32_t j = 0; j < columns_; ++j) sum += (*this)(i, j) * x[static_cast<std::size_t>(j)];
    y[static_cast<std::size_t>(i)] = sum;
  }
  return y;
}

Matrix Matrix::multiplyVector3(const double* v) const {
  // Only the first three columns are read, so the matrix needs at least three; the result is a
  // rows_ by 1 column.
  Matrix result(rows_, 1);
  for (int32_t i = 0; i < rows_; ++i) {
    result(i, 0) = (*this)(i, 0) * v[0] + (*this)(i, 1) * v[1] + (*this)(i, 2) * v[2];
  }
  return result;
}

Matrix Matrix::scaled(double s) const {
  Matrix result(*this);
  for (double& value : result.data_) value *= s;
  return result;
}

Matrix Matrix::plus(const Matrix& b) const {
  // Iterates over this matrix's shape, so b must be at least as large in both directions; minus
  // works the same way.
  Matrix result(*this);
  for (int32_t i = 0; i < rows_; ++i) {
    for (int32_t j = 0; j < columns_; ++j) result(i, j) += b(i, j);
  }
  return result;
}

Matrix Matrix::minus(const Matrix& b) const {
  Matrix result(*this);
  for (int32_t i = 0; i < rows_; ++i) {
    for (int32_t j = 0; j < columns_; ++j) result(i, j) -= b(i, j);
  }
  return result;
}

void Matrix::addInPlace(const Matrix& b) {
  // A flat loop over size_ values, matching elements correctly only when b has the same shape.
  for (int32_t k = 0; k < size_; ++k) data_[static_cast<std::size_t>(k)] += b.data_[static_cast<std::size_t>(k)];
}

void Matrix::subtractInPlace(const Matrix& b) {
  for (int32_t k = 0; k < size_; ++k) data_[static_cast<std::size_t>(k)] -= b.data_[static_cast<std::size_t>(k)];
}

Matrix Matrix::transposed() const {
  Matrix result(columns_, rows_);
  for (int32_t i = 0; i < rows_; ++i) {
    for (int32_t j = 0; j < columns_; ++j) result(j, i) = (*this)(i, j);
  }
  return result;
}

void Matrix::addBlock(int32_t r, int32_t c, const Matrix& b) {
  // b's top-left lands at (r, c); unlike fillBlock and extractBlock nothing is clipped, so the
  // block must fit.
  for (int32_t i = 0; i < b.rows_; ++i) {
    for (int32_t j = 0; j < b.columns_; ++j) (*this)(r + i, c + j) += b(i, j);
  }
}

void Matrix::addScaledBlock(int32_t r, int32_t c, const Matrix& b, double s) {
  for (int32_t i = 0; i < b.rows_; ++i) {
    for (int32_t j = 0; j < b.columns_; ++j) (*this)(r + i, c + j) += s * b(i, j);
  }
}

void Matrix::addScaled(const Matrix& b, double s) { addScaledBlock(0, 0, b, s); }

void Matrix::addToColumn(int32_t r, int32_t c, const double* v) {
  // Adds a 3-vector down column c, into rows r to r+2.
  for (int32_t k = 0; k < 3; ++k) (*this)(r + k, c) += v[k];
}

namespace {

// The block offsets [first, last] of a block at position p of extent e in a dimension of
// length total that lie inside; false when none does.
bool blockRange(int32_t p, int32_t e, int32_t total, int32_t& first, int32_t& last) {
  // A block at p = -2 of extent 5 in a length of 4 keeps offsets 2 to 4 (rows 0 to 2); at p = 2 it
  // keeps offsets 0 and 1 (rows 2 and 3). The 64-bit sums keep p + e from overflowing.
  if (p >= total || static_cast<int64_t>(p) + e <= 0) return false;
  first = p < 0 ? -p : 0;
  last = static_cast<int64_t>(p) + e > total ? total - p - 1 : e - 1;
  return first <= last;
}

}  // namespace

void Matrix::fillBlock(int32_t r, int32_t c, int32_t h, int32_t w, double s) {
  int32_t i0, i1, j0, j1;
  // Only the part of the h by w block at (r, c) inside the matrix is set; the rest is ignored.
  if (!blockRange(r, h, rows_, i0, i1) || !blockRange(c, w, columns_, j0, j1)) return;
  for (int32_t i = i0; i <= i1; ++i) {
    for (int32_t j = j0; j <= j1; ++j) (*this)(r + i, c + j) = s;
  }
}

void Matrix::extractBlock(int32_t r, int32_t c, int32_t h, int32_t w, Matrix& out) const {
  // A non-positive height or width leaves out untouched.
  if (h <= 0 || w <= 0) return;
  out.resize(h, w);
  // Needed because resize keeps old values when out already has this shape; source positions
  // outside the matrix stay zero in out.
  std::fill(out.data_.begin(), out.data_.end(), 0.0);
  int32_t i0, i1, j0, j1;
  if (!blockRange(r, h, rows_, i0, i1) || !blockRange(c, w, columns_, j0, j1)) return;
  for (int32_t i = i0; i <= i1; ++i) {
    for (int32_t j = j0; j <= j1; ++j) out(i, j) = (*this)(r + i, c + j);
  }
}

double Matrix::maxRowSumNorm() const {
  // The largest sum of absolute values over the rows, the infinity norm; 0 for a matrix without
  // rows.
  double largest = 0.0;
  for (int32_t i = 0; i < rows_; ++i) {
    double sum = 0.0;
    for (int32_t j = 0; j < columns_; ++j) sum += std::fabs((*this)(i, j));
    if (i == 0 || sum > largest) largest = sum;
  }
  return largest;
}

void Matrix::luDecomposeInPlace(PivotVector& pivot) {
  // Overwrites the matrix with its LU factors through the row pointer table; pivot gets one
  // interchange per row for luSolveInPlace.
  pivot.resize(static_cast<std::size_t>(rows_), 0);
  luDecompose(rowPointers_.data(), rows_, pivot.data());
}

void Matrix::luSolveInPlace(Vector& b, const PivotVector& pivot) {
  // The matrix must hold factors from luDecomposeInPlace with this same pivot; b, with rows_
  // entries, is replaced by the solution.
  luBackSubstitute(rowPointers_.data(), rows_, pivot.data(), b.data());
}

Matrix Matrix::inverse() const {
  const int32_t n = rows_;
  // Solves for one unit column at a time on a factorised copy, leaving this matrix unchanged. A
  // singular matrix still yields a result, since luDecompose replaces a zero pivot by 1e-20.
  Matrix lu(*this);
  PivotVector pivot(static_cast<std::size_t>(n), 0);
  luDecompose(lu.rowPointers(), n, pivot.data());
  Matrix result(n, n);
  Vector column(static_cast<std::size_t>(n), 0.0);
  for (int32_t i = 0; i < n; ++i) {
    column[static_cast<std::size_t>(i)] = 1.0;
    luBackSubstitute(lu.rowPointers(), n, pivot.data(), column.data());
    for (int32_t k = 0; k < n; ++k) result(k, i) = column[static_cast<std::size_t>(k)];
    std::fill(column.begin(), column.end(), 0.0);
  }
  return result;
}

void Matrix::svdBackSubstitute(const Vector& w, const Matrix& v, const Vector& b, Vector& x) const {
  // Expects this matrix to be the U that svdDecompose left, with its w and v, and forms x = V
  // diag(1/w) U^T b; a zero w drops its term instead of dividing.
  const int32_t m = rows_;
  const int32_t n = columns_;
  Vector t(static_cast<std::size_t>(n), 0.0);
  for (int32_t j = 0; j < n; ++j) {
    const double wj = w[static_cast<std::size_t>(j)];
    if (wj == 0.0) continue;
    double sum = 0.0;
    for (int32_t i = 0; i < m; ++i) sum += (*this)(i, j) * b[static_cast<std::size_t>(i)];
    t[static_cast<std::size_t>(j)] = sum / wj;
  }
  // x grows to n entries if shorter; entries past n are kept.
  if (x.size() < static_cast<std::size_t>(n)) x.resize(static_cast<std::size_t>(n), 0.0);
  for (int32_t j = 0; j < n; ++j) {
    double sum = 0.0;
    for (int32_t k = 0; k < n; ++k) sum += v(j, k) * t[static_cast<std::size_t>(k)];
    x[static_cast<std::size_t>(j)] = sum;
  }
}

Matrix Matrix::pseudoInverse() const {
  // Forms V diag(1/w) U^T, an n by m result, from a decomposed copy; every singular value above
  // zero is inverted, however small, and only exact zeros are dropped.
  const int32_t m = rows_;
  const int32_t n = columns_;
  Matrix u(*this);
  Matrix v(n, n);
  Vector w(static_cast<std::size_t>(n), 0.0);
  svdDecompose(u, w, v);
  Matrix result(n, m);
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j < m; ++j) {
      double sum = 0.0;
      for (int32_t k = 0; k < n; ++k) {
        const double wk = w[static_cast<std::size_t>(k)];
        if (wk > 0.0) sum += v(i, k) * u(j, k) / wk;
      }
      result(i, j) = sum;
    }
  }
  return result;
}

// ---------------------------------------------------------------- WorkBuffer

WorkBuffer::WorkBuffer(int32_t capacity) { ensureCapacity(capacity); }

WorkBuffer WorkBuffer::borrow(int32_t* words) {
  WorkBuffer buffer;
  // A borrowed buffer keeps capacity 0, which release takes to mean the block is not freed.
  buffer.words_ = words;
  return buffer;
}

WorkBuffer::WorkBuffer(WorkBuffer&& other) noexcept : words_(other.words_), capacity_(other.capacity_) {
  other.words_ = nullptr;
  other.capacity_ = 0;
}

WorkBuffer& WorkBuffer::operator=(WorkBuffer&& other) noexcept {
  if (this != &other) {
    release();
    words_ = other.words_;
    capacity_ = other.capacity_;
    other.words_ = nullptr;
    other.capacity_ = 0;
  }
  return *this;
}

WorkBuffer::~WorkBuffer() { release(); }

void WorkBuffer::ensureCapacity(int32_t words) {
  // Nothing happens for a non-positive request or when an owned block is already large enough.
  // Otherwise the new block is taken before the old one is released, the old contents are not
  // carried over, and a borrowed block is replaced rather than freed.
  if (words <= 0 || (owns() && capacity_ >= words)) return;
  int32_t* block = allocInts(words);
  release();
  words_ = block;
  capacity_ = words;
}

void WorkBuffer::release() {
  // Only an owned block, marked by a non-zero capacity, is freed.
  if (capacity_ != 0) freeInts(words_);
  words_ = nullptr;
  capacity_ = 0;
}

// ---------------------------------------------------------------- LU

void luDecompose(double** a, int32_t n, int32_t* pivot) {
  // Factorises a in place, column by column, into L below the diagonal (its unit diagonal not
  // stored) and U on and above it. Each pivot is the largest value relative to its row's largest
  // entry, and pivot[j] records the row swapped with row j.
  std::vector<double> scale(static_cast<std::size_t>(n > 0 ? n : 0));
  for (int32_t i = 0; i < n; ++i) {
    double largest = 0.0;
    for (int32_t j = 0; j < n; ++j) largest = std::max(largest, std::fabs(a[i][j]));
    scale[static_cast<std::size_t>(i)] = 1.0 / largest;  // a row of zeros: infinite
  }
  for (int32_t j = 0; j < n; ++j) {
    // Upper part of column j, built from the factors already in place above it.
    for (int32_t i = 0; i < j; ++i) {
      double sum = a[i][j];
      for (int32_t k = 0; k < i; ++k) sum -= a[i][k] * a[k][j];
      a[i][j] = sum;
    }
    double largest = 0.0;
    int32_t pivotRow = j;
    for (int32_t i = j; i < n; ++i) {
      double sum = a[i][j];
      for (int32_t k = 0; k < j; ++k) sum -= a[i][k] * a[k][j];
      a[i][j] = sum;
      const double candidate = scale[static_cast<std::size_t>(i)] * std::fabs(sum);
      // The >= makes the last of equally good rows the pivot. Rows (3, 100) and (2, 1) give 3/100
      // = 0.03 and 2/2 = 1 in column 0, so the second row wins although 3 is larger than 2.
      if (candidate >= largest) {
        largest = candidate;
        pivotRow = i;
      }
    }
    if (pivotRow != j) {
      for (int32_t k = 0; k < n; ++k) std::swap(a[pivotRow][k], a[j][k]);
      // Row pivotRow now holds old row j, so it takes row j's scale; row j's own scale is not
      // needed again.
      scale[static_cast<std::size_t>(pivotRow)] = scale[static_cast<std::size_t>(j)];
    }
    pivot[j] = pivotRow;
    // A zero pivot becomes a tiny value so that the division below and the back substitution never
    // divide by zero.
    if (a[j][j] == 0.0) a[j][j] = 1e-20;
    if (j != n - 1) {
      // Turns the subdiagonal entries of column j into L's multipliers; the last column has none.
      const double factor = 1.0 / a[j][j];
      for (int32_t i = j + 1; i < n; ++i) a[i][j] *= factor;
    }
  }
}

void luBackSubstitute(double* const* a, int32_t n, const int32_t* pivot, double* b) {
  // first is the first row with a non-zero right-hand side after the interchanges; the sums before
  // it are zero and skipped.
  int32_t first = -1;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t p = pivot[i];
    // Applies the interchanges in the order luDecompose made them, swapping b[i] and b[pivot[i]]
    // as the forward substitution goes.
    double sum = b[p];
    b[p] = b[i];
    if (first >= 0) {
      for (int32_t k = first; k < i; ++k) sum -= a[i][k] * b[k];
    } else if (sum != 0.0) {
      first = i;
    }
    b[i] = sum;
  }
  // Back substitution with U, dividing by each diagonal value.
  for (int32_t i = n - 1; i >= 0; --i) {
    double sum = b[i];
    for (int32_t k = i + 1; k < n; ++k) sum -= a[i][k] * b[k];
    b[i] = sum / a[i][i];
  }
}

// ---------------------------------------------------------------- SVD

double pythag(double a, double b) {
  // sqrt(a^2 + b^2) without squaring the larger magnitude, so the squares neither overflow nor
  // underflow: a = 3, b = 4 gives 4 * sqrt(1 + 0.5625) = 5.
  const double absA = std::fabs(a);
  const double absB = std::fabs(b);
  if (absA > absB) {
    const double ratio = absB / absA;
    return absA * std::sqrt(1.0 + ratio * ratio);
  }
  if (absB == 0.0) return 0.0;
  const double ratio = absA / absB;
  return absB * std::sqrt(1.0 + ratio * ratio);
}

void svdDecompose(Matrix& a, Vector& w, Matrix& v) {
  // Replaces a (m by n) with U and fills w with the n singular values and v with the n by n V, so
  // the input equals U diag(w) V^T with V not transposed. w ends non-negative but unsorted.
  const int32_t m = a.rows();
  const int32_t n = a.columns();
  w.assign(static_cast<std::size_t>(n), 0.0);
  v.resize(n, n);
  Vector e(static_cast<std::size_t>(n), 0.0);
  // The magnitude of x with the sign of y, a y of 0 counting as positive.
  auto sign = [](double x, double y) { return y >= 0.0 ? std::fabs(x) : -std::fabs(x); };

  // Householder reduction to bidiagonal form.
  double g = 0.0, scale = 0.0, anorm = 0.0;
  int32_t l = 0;
  for (int32_t i = 0; i < n; ++i) {
    l = i + 1;
    // e holds the superdiagonal shifted by one: e[i] couples columns i-1 and i, and e[0] stays 0.
    e[i] = scale * g;
    g = 0.0;
    double s = 0.0;
    scale = 0.0;
    if (i < m) {
      for (int32_t k = i; k < m; ++k) scale += std::fabs(a(k, i));
      // A column already zero from the diagonal down needs no reflection; g stays 0 and w[i]
      // becomes 0.
      if (scale != 0.0) {
        for (int32_t k = i; k < m; ++k) {
          a(k, i) /= scale;
          s += a(k, i) * a(k, i);
        }
        double f = a(i, i);
        g = -sign(std::sqrt(s), f);
        const double h = f * g - s;
        a(i, i) = f - g;
        for (int32_t j = l; j < n; ++j) {
          s = 0.0;
          for (int32_t k = i; k < m; ++k) s += a(k, i) * a(k, j);
          f = s / h;
          for (int32_t k = i; k < m; ++k) a(k, j) += f * a(k, i);
        }
        // Undoes the scaling that kept the squares in range.
        for (int32_t k = i; k < m; ++k) a(k, i) *= scale;
      }
    }
    w[i] = scale * g;
    g = 0.0;
    s = 0.0;
    scale = 0.0;
    // Row reflection of the part right of the superdiagonal; the last column has none.
    if (i < m && i != n - 1) {
      for (int32_t k = l; k < n; ++k) scale += std::fabs(a(i, k));
      if (scale != 0.0) {
        for (int32_t k = l; k < n; ++k) {
          a(i, k) /= scale;
          s += a(i, k) * a(i, k);
        }
        const double f = a(i, l);
        g = -sign(std::sqrt(s), f);
        const double h = f * g - s;
        a(i, l) = f - g;
        for (int32_t k = l; k < n; ++k) e[k] = a(i, k) / h;
        for (int32_t j = l; j < m; ++j) {
          s = 0.0;
          for (int32_t k = l; k < n; ++k) s += a(j, k) * a(i, k);
          for (int32_t k = l; k < n; ++k) a(j, k) += s * e[k];
        }
        for (int32_t k = l; k < n; ++k) a(i, k) *= scale;
      }
    }
    // anorm is the scale for the negligibility tests below: a value counts as zero when adding it
    // to anorm leaves anorm unchanged.
    anorm = std::max(anorm, std::fabs(w[i]) + std::fabs(e[i]));
  }

  // Right-hand transformations into V.
  for (int32_t i = n - 1; i >= 0; --i) {
    // Accumulates the row reflections, still stored in a's rows, from the last back into v, each
    // column starting from the identity.
    if (i < n - 1) {
      if (g != 0.0) {
        for (int32_t j = l; j < n; ++j) v(j, i) = (a(i, j) / a(i, l)) / g;  // double division avoids underflow
        for (int32_t j = l; j < n; ++j) {
          double s = 0.0;
          for (int32_t k = l; k < n; ++k) s += a(i, k) * v(k, j);
          for (int32_t k = l; k < n; ++k) v(k, j) += s * v(k, i);
        }
      }
      for (int32_t j = l; j < n; ++j) v(i, j) = v(j, i) = 0.0;
    }
    v(i, i) = 1.0;
    g = e[i];
    l = i;
  }

  // Left-hand transformations into A.
  for (int32_t i = std::min(m, n) - 1; i >= 0; --i) {
    // Accumulates the column reflections into a itself, turning it into U; only min(m, n) columns
    // hold reflections.
    l = i + 1;
    g = w[i];
    for (int32_t j = l; j < n; ++j) a(i, j) = 0.0;
    if (g != 0.0) {
      g = 1.0 / g;
      for (int32_t j = l; j < n; ++j) {
        double s = 0.0;
        for (int32_t k = l; k < m; ++k) s += a(k, i) * a(k, j);
        const double f = (s / a(i, i)) * g;
        for (int32_t k = i; k < m; ++k) a(k, j) += f * a(k, i);
      }
      for (int32_t j = i; j < m; ++j) a(j, i) *= g;
    } else {
      // A zero singular value leaves a unit column here once the diagonal 1 is added.
      for (int32_t j = i; j < m; ++j) a(j, i) = 0.0;
    }
    a(i, i) += 1.0;
  }

  // Diagonalisation of the bidiagonal form.
  for (int32_t k = n - 1; k >= 0; --k) {
    // At most 30 implicit QR sweeps per singular value; without convergence the loop moves on with
    // the values reached and reports nothing.
    for (int32_t iteration = 1; iteration <= 30; ++iteration) {
      bool cancel = true;
      int32_t nm = 0;
      // Looks upward for a split: a negligible e[l] splits the matrix there, while a negligible
      // w[nm] first needs e[l] cancelled by the rotations below.
      for (l = k; l >= 0; --l) {
        nm = l - 1;
        if (std::fabs(e[l]) + anorm == anorm) {  // e[0] is always 0
          cancel = false;
          break;
        }
        if (std::fabs(w[nm]) + anorm == anorm) break;
      }
      if (cancel) {
        double c = 0.0;
        double s = 1.0;
        for (int32_t i = l; i <= k; ++i) {
          const double f = s * e[i];
          e[i] = c * e[i];
          if (std::fabs(f) + anorm == anorm) break;
          g = w[i];
          double h = pythag(f, g);
          w[i] = h;
          h = 1.0 / h;
          c = g * h;
          s = -f * h;
          for (int32_t j = 0; j < m; ++j) {
            const double y = a(j, nm);
            const double z = a(j, i);
            a(j, nm) = y * c + z * s;
            a(j, i) = z * c - y * s;
          }
        }
      }
      double z = w[k];
      // Converged: the value is made non-negative by flipping the sign of its column of V.
      if (l == k) {
        if (z < 0.0) {
          w[k] = -z;
          for (int32_t j = 0; j < n; ++j) v(j, k) = -v(j, k);
        }
        break;
      }
      // One implicit-shift QR step, shift from the bottom 2 by 2 minor.
      double x = w[l];
      nm = k - 1;
      double y = w[nm];
      g = e[nm];
      double h = e[k];
      // The shift comes from the bottom 2 by 2 block; the chase then rotates columns j and j+1 of
      // V and of U.
      double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
      g = pythag(f, 1.0);
      f = ((x - z) * (x + z) + h * ((y / (f + sign(g, f))) - h)) / x;
      double c = 1.0;
      double s = 1.0;
      for (int32_t j = l; j <= nm; ++j) {
        const int32_t i = j + 1;
        g = e[i];
        y = w[i];
        h = s * g;
        g = c * g;
        z = pythag(f, h);
        e[j] = z;
        c = f / z;
        s = h / z;
        f = x * c + g * s;
        g = g * c - x * s;
        h = y * s;
        y *= c;
        for (int32_t jj = 0; jj < n; ++jj) {
          x = v(jj, j);
          z = v(jj, i);
          v(jj, j) = x * c + z * s;
          v(jj, i) = z * c - x * s;
        }
        z = pythag(f, h);
        w[j] = z;
        // A zero rotation length keeps the previous c and s.
        if (z != 0.0) {
          z = 1.0 / z;
          c = f * z;
          s = h * z;
        }
        f = c * g + s * y;
        x = c * y - s * g;
        for (int32_t jj = 0; jj < m; ++jj) {
          y = a(jj, j);
          z = a(jj, i);
          a(jj, j) = y * c + z * s;
          a(jj, i) = z * c - y * s;
        }
      }
      e[l] = 0.0;
      e[k] = f;
      w[k] = x;
    }
  }
}

// ---------------------------------------------------------------- solutions and vectors

Vector solveLinear(const Matrix& a, const Vector& b) {
  // n comes from b, so a must be n by n. Working on copies leaves a and b unchanged. A singular a
  // yields a result rather than an error, through luDecompose's pivot replacement.
  Vector x(b);
  const auto n = static_cast<int32_t>(b.size());
  Matrix lu(a);
  PivotVector pivot(static_cast<std::size_t>(n), 0);
  luDecompose(lu.rowPointers(), n, pivot.data());
  luBackSubstitute(lu.rowPointers(), n, pivot.data(), x.data());
  return x;
}

void solveLinearInto(const Matrix& a, const Vector& b, Vector& x) {
  Matrix lu(a);
  PivotVector pivot;
  lu.luDecomposeInPlace(pivot);
  // x may be b itself; only a distinct b is copied in first.
  if (&b != &x) x = b;
  lu.luSolveInPlace(x, pivot);
}

Matrix outerProductMatrix(const Vector& v) {
  const auto n = static_cast<int32_t>(v.size());
  Matrix result(n, n);
  for (int32_t i = 0; i < n; ++i) {
    // Entry (i, j) is v[i] * v[j], the n by n product v v^T.
    for (int32_t j = 0; j < n; ++j) result(i, j) = v[static_cast<std::size_t>(j)] * v[static_cast<std::size_t>(i)];
  }
  return result;
}

double vectorDot(const Vector& v, const double* w) {
  double sum = 0.0;
  // w must have at least v.size() values; the same holds for the other pointer-based vector
  // helpers below.
  for (std::size_t i = 0; i < v.size(); ++i) sum += v[i] * w[i];
  return sum;
}

Vector vectorDifference(const Vector& v, const double* w) {
  Vector result(v);
  for (std::size_t i = 0; i < result.size(); ++i) result[i] -= w[i];
  return result;
}

void vectorScale(Vector& v, double s) {
  for (double& value : v) value *= s;
}

void vectorAdd(Vector& v, const double* w) {
  for (std::size_t i = 0; i < v.size(); ++i) v[i] += w[i];
}

void vectorAssignScaled(Vector& v, const Vector& w, double s) {
  // v may be w itself.
  if (&v != &w) v = w;
  vectorScale(v, s);
}

// ---------------------------------------------------------------- special routines

void indexSort(int32_t n, const int32_t* keys, int32_t* index) {
  // Fills index with a permutation of 0..n-1 that lists keys in ascending order, moving only index
  // entries and leaving keys unchanged. Ranges under 7 entries get insertion sort and larger ones
  // a quicksort partition.
  constexpr int32_t kInsertionLimit = 7;
  for (int32_t j = 0; j < n; ++j) index[j] = j;
  if (n < 2) return;
  auto key = [&](int32_t position) { return keys[index[position]]; };
  // Since the smaller part is always sorted first, this holds only about log2(n) pairs at a time.
  std::vector<int32_t> pending;  // pairs (low, high) still to sort
  int32_t low = 0;
  int32_t high = n - 1;
  for (;;) {
    if (high - low + 1 < kInsertionLimit) {
      for (int32_t j = low + 1; j <= high; ++j) {
        const int32_t moving = index[j];
        const int32_t value = keys[moving];
        int32_t i = j - 1;
        for (; i >= low; --i) {
          if (keys[index[i]] <= value) break;
          index[i + 1] = index[i];
        }
        index[i + 1] = moving;
      }
      if (pending.empty()) break;
      high = pending.back();
      pending.pop_back();
      low = pending.back();
      pending.pop_back();
    } else {
      // Median of the first, middle and last keys, the middle first moved next to the first.
      const int32_t middle = low + (high - low) / 2;
      // Afterwards key(low) <= key(low+1) <= key(high), and the outer two keys stop the scans
      // below from leaving the range. Keys 5, 1, 3 at low, middle and high end as 1, 3 (the
      // partition key) and 5.
      std::swap(index[middle], index[low + 1]);
      if (key(low) > key(high)) std::swap(index[low], index[high]);
      if (key(low + 1) > key(high)) std::swap(index[low + 1], index[high]);
      if (key(low) > key(low + 1)) std::swap(index[low], index[low + 1]);
      int32_t i = low + 1;
      int32_t j = high;
      const int32_t partitionIndex = index[low + 1];
      const int32_t partitionKey = keys[partitionIndex];
      for (;;) {
        do ++i; while (key(i) < partitionKey);
        do --j; while (key(j) > partitionKey);
        if (j < i) break;
        std::swap(index[i], index[j]);
      }
      // Moves the partition entry into position j, its final place.
      index[low + 1] = index[j];
      index[j] = partitionIndex;
      // Keep the larger part for later, go on with the smaller one.
      if (high - i + 1 >= j - low) {
        pending.push_back(i);
        pending.push_back(high);
        high = j - 1;
      } else {
        pending.push_back(low);
        pending.push_back(j - 1);
        low = i;
      }
    }
  }
}

namespace {

// Offset of row i in a packed lower triangle, i(i+1)/2; the 21 values run row by row.
constexpr int32_t kPackedRowStart[6] = {0, 1, 3, 6, 10, 15};

double packedAt(const PackedSymmetric6& a, int32_t i, int32_t j) {
  // Reads (i, j) from whichever of (i, j) and (j, i) is stored: (1, 3) comes from offset 6 + 1 =
  // 7.
  return i >= j ? a[static_cast<std::size_t>(kPackedRowStart[i] + j)]
                : a[static_cast<std::size_t>(kPackedRowStart[j] + i)];
}

}  // namespace

bool looksPositiveDefinite6(const PackedSymmetric6& a) {
  // Tests only conditions every positive definite matrix meets, so false disproves definiteness
  // while true does not prove it. The diagonal must be positive, each off-diagonal value doubled
  // must stay below its two diagonal values' sum, and the largest magnitude must be on the
  // diagonal.
  for (int32_t i = 0; i < 6; ++i) {
    // The negated test also turns a NaN diagonal value into false.
    if (!(packedAt(a, i, i) > 0.0)) return false;
  }
  for (int32_t i = 0; i < 6; ++i) {
    for (int32_t j = i + 1; j < 6; ++j) {
      if (2.0 * packedAt(a, i, j) >= packedAt(a, i, i) + packedAt(a, j, j)) return false;
    }
  }
  double largest = -1.0;
  bool onDiagonal = false;
  for (int32_t i = 0; i < 6; ++i) {
    for (int32_t j = i; j < 6; ++j) {
      const double magnitude = std::fabs(packedAt(a, i, j));
      if (magnitude > largest) {
        largest = magnitude;
        onDiagonal = i == j;
      }
    }
  }
  return onDiagonal;
}

void symmetricProduct6(const PackedSymmetric6& x, const PackedSymmetric6& y, PackedSymmetric6& result) {
  // result = X W Y + Y W X with W = diag(1, 1, 1, 2, 2, 2), stored packed; adding both orders
  // makes the product symmetric.
  constexpr double kWeight[6] = {1.0, 1.0, 1.0, 2.0, 2.0, 2.0};
  PackedSymmetric6 out{};
  for (int32_t i = 0; i < 6; ++i) {
    for (int32_t j = 0; j <= i; ++j) {
      double sum = 0.0;
      for (int32_t k = 0; k < 6; ++k) {
        sum += packedAt(x, i, k) * kWeight[k] * packedAt(y, k, j) + packedAt(y, i, k) * kWeight[k] * packedAt(x, k, j);
      }
      out[static_cast<std::size_t>(kPackedRowStart[i] + j)] = sum;
    }
  }
  // Built in a temporary first, so result may be x or y itself.
  result = out;
}

}  // namespace vorbix

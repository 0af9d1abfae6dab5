/*
 * Plain scalar forms of the vector kernels declared in the header. Each entry is one loop over its
 * whole product, summed from +0.0 in index order with no zero term left out, so each kernel's
 * result can be compared with these bit for bit. B is 6 rows of ndof, D is 6 x 6, and Kp and E are
 * ndof x ndof row-major, with the node blocks n x n each. addContinuumBlocksReference builds on
 * lowerPointStiffnessReference; the others stand alone.
 */
#include "elements/simd/solid_vector_kernels.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace vorbix {

// Lays the nine n x n node blocks (block 3u + v, row a, column b) out as the full row-major matrix
// E, lower triangle only. Row 3a + u takes dof v of every node b < a, then node a's dofs v <= u,
// then zeros. Example: n = 2, a = 1, u = 1 gives row 4 columns 0 to 4, and column 5 is set to 0.
void equationBlocksToRowsReference(const double* blocks, int32_t n, double* E) {
  const int32_t ndof = 3 * n;
  for (int32_t a = 0; a < n; ++a) {
    for (int32_t u = 0; u < 3; ++u) {
      const int32_t row = 3 * a + u;
      double* e = E + static_cast<std::size_t>(row) * ndof;
      // Row a of the blocks (u, 0), (u, 1) and (u, 2): the columns of the nodes b < a, then
      // node a's up to the diagonal.
      const double* x = blocks + (static_cast<std::size_t>(3 * u) * n + a) * n;
      const double* y = x + static_cast<std::size_t>(n) * n;
      const double* z = y + static_cast<std::size_t>(n) * n;
      for (int32_t b = 0; b < a; ++b) {
        e[3 * b] = x[b];
        e[3 * b + 1] = y[b];
        e[3 * b + 2] = z[b];
      }
      e[3 * a] = x[a];
      if (u >= 1) e[3 * a + 1] = y[a];
      if (u >= 2) e[3 * a + 2] = z[a];
      std::fill(e + row + 1, e + ndof, 0.0);
    }
  }
}

bool normalShearUncoupledReference(const double* D) {
  for (int32_t r = 0; r < 6; ++r) {
    for (int32_t q = 0; q < 6; ++q) {
      const bool shear = r == 1 || r == 2 || r == 4 || q == 1 || q == 2 || q == 4;
      // A -0.0 entry compares equal to 0.0 and a NaN does not, so a NaN coupling entry counts as
      // coupled, as in the masked test that drops only the sign bit.
      if (r != q && shear && !(D[r * 6 + q] == 0.0)) return false;
    }
  }
  return true;
}

bool continuumShearZerosReference(const double* B, int32_t n) {
  const int32_t ndof = 3 * n;
  for (int32_t b = 0; b < n; ++b) {
    // These are the entries a continuum's operator leaves zero: row xy in node b's z column, row
    // xz in its y column, and row yz in its x column.
    if (!(B[1 * ndof + 3 * b + 2] == 0.0 && B[2 * ndof + 3 * b + 1] == 0.0 && B[4 * ndof + 3 * b] == 0.0)) return false;
  }
  return true;
}

void lowerPointStiffnessReference(const double* B, const double* D, int32_t ndof, double* DB, double* Kp) {
  for (int32_t r = 0; r < 6; ++r) {
    for (int32_t col = 0; col < ndof; ++col) {
      double sum = 0.0;
      for (int32_t q = 0; q < 6; ++q) sum += D[r * 6 + q] * B[q * ndof + col];
      DB[r * ndof + col] = sum;
    }
  }
  // Only columns <= row of Kp are written; the entries above keep whatever they held.
  for (int32_t row = 0; row < ndof; ++row) {
    for (int32_t col = 0; col <= row; ++col) {
      double sum = 0.0;
      for (int32_t r = 0; r < 6; ++r) sum += B[r * ndof + row] * DB[r * ndof + col];
      Kp[static_cast<std::size_t>(row) * ndof + col] = sum;
    }
  }
}

void pointStiffnessDiagonalReference(const double* B, const double* D, int32_t ndof, double* diagonal) {
  for (int32_t col = 0; col < ndof; ++col) {
    double sum = 0.0;
    // D B's column is formed afresh for every diagonal entry, with all six terms even where D's
    // entries are zero.
    for (int32_t r = 0; r < 6; ++r) {
      double db = 0.0;
      for (int32_t q = 0; q < 6; ++q) db += D[r * 6 + q] * B[q * ndof + col];
      sum += B[r * ndof + col] * db;
    }
    diagonal[col] = sum;
  }
}

void addContinuumBlocksReference(const double* B, int32_t n, const double* D, double tw, double* E,
                                 double (*kDiagonal)[kEquationBlockNodes]) {
  const int32_t ndof = 3 * n;
  // Full-size scratch buffers: DB is 6 x ndof and Kp is ndof x ndof, which is 576 doubles for n =
  // 8.
  std::vector<double> DB(static_cast<std::size_t>(6 * ndof));
  std::vector<double> Kp(static_cast<std::size_t>(ndof) * ndof);
  lowerPointStiffnessReference(B, D, ndof, DB.data(), Kp.data());
  for (int32_t row = 0; row < ndof; ++row) {
    for (int32_t col = 0; col <= row; ++col) {
      const double k = Kp[static_cast<std::size_t>(row) * ndof + col];
      E[equationBlockIndex(n, row, col)] += tw * k;
      // row % 3 is the dof u and row / 3 is the node a, and the diagonal is stored without tw.
      // Example: row 7 goes to kDiagonal[1][2].
      if (col == row) kDiagonal[row % 3][row / 3] = k;
    }
  }
}

void addEightNodeGradientBlocksReference(const double* dN, int32_t stride, const double* M, double tw, double* E,
                                         double (*kDiagonal)[kEquationBlockNodes]) {
  // block = 3i + k for the pair of directions (i, k); each block is 8 x 8 at E + 64 block.
  for (int32_t block = 0; block < 9; ++block) {
    const double* m = M + 9 * block;
    for (int32_t a = 0; a < 8; ++a) {
      for (int32_t b = 0; b <= a; ++b) {
        double mgb[3];
        for (int32_t p = 0; p < 3; ++p) {
          mgb[p] = m[3 * p] * dN[b] + m[3 * p + 1] * dN[stride + b] + m[3 * p + 2] * dN[2 * stride + b];
        }
        const double sum = dN[a] * mgb[0] + dN[stride + a] * mgb[1] + dN[2 * stride + a] * mgb[2];
        E[block * 64 + a * 8 + b] += tw * sum;
        // Blocks 0, 4 and 8 are the diagonal pairs, i = k = block / 4.
        if (block % 4 == 0 && b == a) kDiagonal[block / 4][a] = sum;
      }
    }
  }
}

void turnSymmetricTangentReference(const double (*Tt)[8], double* D) {
  // T D goes to its own buffer first, so the second product can overwrite D while T D is still
  // read.
  double TD[6][6];
  for (int32_t r = 0; r < 6; ++r) {
    for (int32_t q = 0; q < 6; ++q) {
      double sum = 0.0;
      for (int32_t p = 0; p < 6; ++p) sum += Tt[p][r] * D[p * 6 + q];
      TD[r][q] = sum;
    }
  }
  for (int32_t r = 0; r < 6; ++r) {
    for (int32_t q = r; q < 6; ++q) {
      double sum = 0.0;
      for (int32_t p = 0; p < 6; ++p) sum += TD[r][p] * Tt[p][q];
      // Only q >= r is summed, and the same value goes to both places, so D stays exactly
      // symmetric.
      D[r * 6 + q] = D[q * 6 + r] = sum;
    }
  }
}

int32_t internalForceFourColumnsReference(const double* B, const double* sigma6, int32_t ndof, double* f) {
  // Counts whole groups of four only: ndof = 30 gives 28 columns, and the caller forms the last
  // two.
  const int32_t columns = ndof / 4 * 4;
  for (int32_t col = 0; col < columns; ++col) {
    double sum = 0.0;
    for (int32_t r = 0; r < 6; ++r) sum += B[r * ndof + col] * sigma6[r];
    f[col] = sum;
  }
  return columns;
}

void internalForceReference(const double* B, const double* sigma6, int32_t ndof, double* f) {
  for (int32_t col = 0; col < ndof; ++col) {
    double sum = 0.0;
    for (int32_t r = 0; r < 6; ++r) sum += B[r * ndof + col] * sigma6[r];
    f[col] = sum;
  }
}

}  // namespace vorbix

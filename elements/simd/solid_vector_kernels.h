#pragma once
// The vector kernels of the continuum point (solidPointKernel): the point stiffness B^T D B, its
// node-block form, the internal force B^T sigma and the node blocks written out as rows, formed
// two (SSE2), four (AVX) or eight (AVX-512F) columns at a time. Every lane goes through the
// operations of its own entry in the order of the plain product, term by term and without fused
// operations, so that each kernel gives bit for bit what the plain scalar reference beside it
// gives (the "Reference" functions below, which the kernel tests compare with).
//
// B is a strain operator, 6 rows of ndof (rows xx, xy, xz, yy, yz, zz; column 3 b + u the dof u
// of node b in 3-D); D a point tangent, 6 x 6 in the same order.
//
// A kernel built for an instruction set is called only where instructionSetUsable allows it
// (instruction_set.h).

#include <cstdint>
#include <cstring>

#include "elements/common/equation_blocks.h"
#include "elements/simd/instruction_set.h"

namespace vorbix {

// The entries of D (rows and columns xx, xy, xz, yy, yz, zz) that couple a normal component to a
// shear one or a shear component to another (normalShearUncoupled).
struct CouplingMask {
  alignas(16) uint64_t bits[36];
};
constexpr CouplingMask couplingMask() {
  // The entries (r, q), r != q, with a shear row or column (1, 2 and 4), all their bits but the sign.
  CouplingMask m{};
  for (int32_t r = 0; r < 6; ++r) {
    for (int32_t q = 0; q < 6; ++q) {
      const bool shear = r == 1 || r == 2 || r == 4 || q == 1 || q == 2 || q == 4;
      m.bits[r * 6 + q] = r != q && shear ? ~(uint64_t{1} << 63) : 0;
    }
  }
  return m;
}
inline constexpr CouplingMask kCouplingMask = couplingMask();

// Whether D couples no normal component to a shear one and no shear component to another (each
// such entry == 0.0), as isotropic and axis-aligned orthotropic laws do. Inline, so that it is
// built in the instruction set of the code that asks.
inline bool normalShearUncoupled(const double* D) {
  // D[k] == 0.0 for every coupling entry k: the bits of each but the sign are 0 (a NaN is not 0).
  using Bits = uint64_t __attribute__((vector_size(16)));
  Bits bits = {0, 0};
#pragma GCC unroll 18
  for (int32_t k = 0; k < 36; k += 2) {
    Bits entry, mask;
    std::memcpy(&entry, D + k, sizeof entry);
    std::memcpy(&mask, kCouplingMask.bits + k, sizeof mask);
    bits |= entry & mask;
  }
  return (bits[0] | bits[1]) == 0;
}

// Whether the shear rows of B (6 rows of 3 n) are zero (== 0.0) in the column of the third
// direction of every node, as a continuum's are.
bool continuumShearZeros(const double* B, int32_t n);

// D B (6 rows of ndof, into DB) and the lower triangle of Kp = B^T (D B) (ndof x ndof, column <=
// row; the entries above it are not meaningful), two columns at a time.
void lowerPointStiffness(const double* B, const double* D, int32_t ndof, double* DB, double* Kp);

// The diagonal of Kp = B^T D B alone (ndof values): each entry the sum lowerPointStiffness forms
// for it, D B's column as it forms it (an uncoupled D's zero terms left out) and then B's column
// times it, from +0 in order, so that it is bit for bit the diagonal every form of the point's
// stiffness gives (the node blocks, the full products, lowerPointStiffness). Four columns at a
// time where AVX is usable, else two.
void pointStiffnessDiagonal(const double* B, const double* D, int32_t ndof, double* diagonal);

// The node-block form (equationBlockIndex) of B^T D B of a 3-D element of n <= kEquationBlockNodes
// nodes whose D is normalShearUncoupled and whose B has continuumShearZeros: tw times every entry
// at or below the diagonal is added to its place in E, and kDiagonal[u][a] is set to the diagonal
// entry of dof u of node a (without tw). Places above the diagonal may change; they are never
// read. Eight columns at a time for eight nodes where AVX-512F is usable, four for a node count
// that is a multiple of four where AVX is, else two.
void addContinuumBlocks(const double* B, int32_t n, const double* D, double tw, double* E,
                        double (*kDiagonal)[kEquationBlockNodes]);
// Each form of addContinuumBlocks alone: two columns at a time (an odd n one), four (n a multiple
// of four; AVX) and eight (n = 8; AVX-512F).
void addContinuumBlocksTwoColumns(const double* B, int32_t n, const double* D, double tw, double* E,
                                  double (*kDiagonal)[kEquationBlockNodes]);
void addContinuumBlocksFourColumns(const double* B, int32_t n, const double* D, double tw, double* E,
                                   double (*kDiagonal)[kEquationBlockNodes]);
__attribute__((target("avx512f"))) void addEightNodeBlocks(const double* B, const double* D, double tw, double* E,
                                                           double (*kDiagonal)[kEquationBlockNodes]);

// The node blocks of an eight-node element's B^T D B through the full products (every term of
// D B and of B^T (D B), as lowerPointStiffness forms them for a D that couples normal and shear
// components), added as addContinuumBlocks adds them; called only where
// fullProductBlocksAvailable: AVX-512F is usable.
bool fullProductBlocksAvailable();
__attribute__((target("avx512f"))) void addEightNodeFullBlocks(const double* B, const double* D, double tw, double* E,
                                                               double (*kDiagonal)[kEquationBlockNodes]);

// The node blocks of an eight-node element whose stiffness is a bilinear form of the gradients
// per pair of directions (the plain strain operator of the gradients, whatever the tangent, and
// terms of the stress alike): block (i, k), row a, column b gains tw g_a^T M_ik g_b, M_ik the 3 x 3
// matrix at M + 9 (3 i + k) (row-major) and g_a the gradients of node a (dN[a], dN[stride + a],
// dN[2 stride + a]); kDiagonal[i][a] is set to the diagonal entry (without tw). Places above the
// diagonal change; they are never read. Called only where fullProductBlocksAvailable.
__attribute__((target("avx512f"))) void addEightNodeGradientBlocks(const double* dN, int32_t stride, const double* M,
                                                                   double tw, double* E,
                                                                   double (*kDiagonal)[kEquationBlockNodes]);

// The turn of a symmetric point tangent D (6 x 6, rows and columns of the pairs xx, xy, xz, yy,
// yz, zz) by the 6 x 6 map T of the pairs, D = T D T^T, given T^T (Tt[p][r] = T[r][p], rows of eight
// of which the first six are read): T D row by row, each row of D scaled by T's entry and added
// from +0 in order, then each row of the product the same way from the rows of T^T; the upper
// triangle is kept and mirrored. With AVX-512F where tangentTurnEightAvailable.
bool tangentTurnEightAvailable();
__attribute__((target("avx512f"))) void turnSymmetricTangentEight(const double (*Tt)[8], double* D);

// f = B^T sigma6 for the columns of whole groups of four. Returns the columns done.
int32_t internalForceFourColumnsReference(const double* B, const double* sigma6, int32_t ndof, double* f);
__attribute__((target("avx"))) int32_t internalForceFourColumnsAvx(const double* B, const double* sigma6,
                                                                  int32_t ndof, double* f);
inline int32_t internalForceFourColumns(const double* B, const double* sigma6, int32_t ndof, double* f) {
  return instructionSetUsable(InstructionSet::Avx) ? internalForceFourColumnsAvx(B, sigma6, ndof, f)
                                                   : internalForceFourColumnsReference(B, sigma6, ndof, f);
}

// equationBlocksToRows (equation_blocks.h), the dispatch, of an eight-node element with AVX, and of
// any element entry by entry.
__attribute__((target("avx"))) void eightNodeBlocksToRows(const double* blocks, double* E);
void equationBlocksToRowsReference(const double* blocks, int32_t n, double* E);

// The plain scalar references: every entry a loop over the whole product, from +0 in order.
bool normalShearUncoupledReference(const double* D);
bool continuumShearZerosReference(const double* B, int32_t n);
// The diagonal of B^T D B, every term of both products.
void pointStiffnessDiagonalReference(const double* B, const double* D, int32_t ndof, double* diagonal);
// DB = D B and the lower triangle of B^T DB.
void lowerPointStiffnessReference(const double* B, const double* D, int32_t ndof, double* DB, double* Kp);
// addContinuumBlocks through the full products.
void addContinuumBlocksReference(const double* B, int32_t n, const double* D, double tw, double* E,
                                 double (*kDiagonal)[kEquationBlockNodes]);
// addEightNodeGradientBlocks entry by entry (the same sums in the same order).
void addEightNodeGradientBlocksReference(const double* dN, int32_t stride, const double* M, double tw, double* E,
                                         double (*kDiagonal)[kEquationBlockNodes]);
// turnSymmetricTangentEight entry by entry (the same sums in the same order).
void turnSymmetricTangentReference(const double (*Tt)[8], double* D);
// f = B^T sigma6, every column.
void internalForceReference(const double* B, const double* sigma6, int32_t ndof, double* f);

}  // namespace vorbix

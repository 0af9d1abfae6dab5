#pragma once
// The subspace-iteration eigen solver on the frontal solver: K x = l M x (M the mass matrix in
// modal analyses, the geometric stiffness the element pass stores in its place for buckling).
// K + 0.001 M is factorised once; each iteration solves for all q subspace vectors at once by
// the frontal forward and back passes, multiplies by M from the mass rows kept in ".t9",
// projects K and M onto the subspace and solves the q x q problem by the generalized Jacobi
// method. subspaceIterationEigen is the entry; the steps are below it.
//
// Vector block: equation slot count x q doubles, slot major (the q values of slot 0, then of
// slot 1 ...). ".t20" holds a block the same way (slot s at byte s x q x 8). q x q matrices
// are row major; column j of Q is the j-th eigenvector of the projected problem.

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace vorbix {

// The shift of the factorised matrix: an eigenvalue s of the shifted problem is l = s - shift.
inline constexpr double kSubspaceShift = 0.001;
inline constexpr int32_t kMaxSubspaceIterations = 50;

// q: the smallest of p + 8, 2 p and the number of free equations (0 when there is none).
inline int32_t subspaceSize(int32_t modeCount, int32_t freeEquations) {
  // In 64 bits: p + 8 and 2 p of a count near 2^31 do not fit 32.
  const int64_t p = std::max(modeCount, 1);
  return static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>({p + 8, 2 * p, freeEquations})));
}

// The eigen solution of the current stage by subspace iteration: the requested modes'
// eigenvalues and mode shapes go to the eigen results. kind: the solver kind of the solution,
// handed to the matrix passes.
void subspaceIterationEigen(int32_t kind);

// The generalized Jacobi method (as in Bathe's subspace iteration) on K* and M* (q x q, both
// destroyed): eigenvalues (q) and Q (q x q, columns scaled so that Q^T M* Q is about I). Logs
// the sweep count with the subspace iteration number. q below 1 and a zero diagonal of M* stop
// the run with their messages.
void jacobiGeneralizedEigen(std::vector<double>& kStar, std::vector<double>& mStar, std::vector<double>& eigenvalues,
                            std::vector<double>& q, int32_t size, int32_t iteration);

// The count smallest absolute values, ascending (equal values: the highest index first), with
// their indices; at most values.size() are picked.
struct SmallestMagnitudes {
  std::vector<double> values;  // absolute values
  std::vector<int32_t> indices;
};
SmallestMagnitudes selectSmallestMagnitudes(std::span<const double> values, int32_t count);

// Selects the p eigenvalues of smallest magnitude (signed, ascending magnitude) into previous
// (which held the last selection) and their indices into selected; true when none changed by
// more than 1e-5 relative (absolute for a zero value).
bool checkEigenvalueConvergence(int32_t p, std::span<const double> eigenvalues, std::vector<double>& previous,
                                std::vector<int32_t>& selected);

// Starting block from the diagonals kept by the factorisation: column 0 the mass diagonal,
// columns 1 to q - 1 unit vectors at the free equations with the smallest stiffness-to-mass
// ratios. block must hold slot count x q zeros.
void buildStartingVectors(int32_t q, std::vector<double>& block, std::span<const int32_t> status);
// Writes M times the block to ".t20" from the mass rows of ".t9".
void applyMassRows(int32_t q, std::span<const double> block);
// block^T (".t20"), symmetric, into result (q x q).
void projectOnSubspace(std::span<const double> block, int32_t q, std::vector<double>& result);
// Writes block x Q to ".t20".
void rotateSubspaceVectors(std::span<const double> block, std::span<const double> rotation, int32_t q);
// Counts the pivots of K - 1.1 s M at or below 1e-20 (the eigenvalues below 1.1 s), logs the
// outcome against p and returns the count. Closes the frontal scratch files. kind: as for
// subspaceIterationEigen.
int32_t sturmSequenceCheck(int32_t kind, int32_t p, double largestShifted);

}  // namespace vorbix

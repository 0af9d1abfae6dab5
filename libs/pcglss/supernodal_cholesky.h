#pragma once
// The numeric supernodal Cholesky factorisation L L' = P A P', left-looking, with independent
// subtrees of the supernodal elimination tree on separate threads. The symbolic structure comes
// from the ordering and analysis (CHOLMOD's supernodal layout): supernode s holds the columns
// super[s] .. super[s+1]-1 as one column-major dense block of (pi[s+1]-pi[s]) rows at x + px[s],
// its row indices in rows[pi[s] ..], ascending, the diagonal block first.
//
// Every supernode is computed the same way whatever the thread count (the same updates in the
// same order, the same blocking), so the factor is bit for bit independent of it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "libs/pcglss/problem.h"

namespace pcglss {

struct SupernodalPattern {
  int64_t n = 0;
  int64_t nsuper = 0;
  const int64_t* super = nullptr;  // nsuper + 1 first columns
  const int64_t* pi = nullptr;     // nsuper + 1 starts in rows
  const int64_t* px = nullptr;     // nsuper + 1 starts in x
  const int64_t* rows = nullptr;   // row indices of the supernodes
  const int64_t* perm = nullptr;   // column k of the factor is equation perm[k]
};

// How the work was spread: `subtrees` subtrees on `threads` threads, and `topSupernodes`
// supernodes above them with `topShare` of the work, each shared by the threads out of subtrees
// from the moment its children are done. `subtreeSeconds`: until the last subtree was done;
// `topSeconds`: the rest.
struct SupernodalLayout {
  int threads = 1;
  int64_t subtrees = 0;
  int64_t topSupernodes = 0;
  double topShare = 0.0;
  double subtreeSeconds = 0.0;
  double topSeconds = 0.0;
  std::string describe() const;
};

// Sets the workers of the BLAS pool (OpenBLAS), if the loaded BLAS has one.
void setOpenBlasThreads(int count);

// Where every entry of a lower triangle lands in the factor's values of a pattern: by factor
// column, the place in x of each entry and its index among the matrix's values. Made once for a
// pattern that is factorised again (a Newton iteration after another), it spares every later
// factorisation its permuted copy of the matrix.
struct MatrixPlacement {
  struct Entry {
    int64_t place;   // index into x
    int64_t source;  // index into the matrix's values
  };
  std::vector<int64_t> columnStart;  // n + 1
  std::vector<Entry> entries;
  // Whether it was made for a matrix of a's size and a pattern of p's size.
  bool fits(const SupernodalPattern& p, const LowerCsc& a) const;
};
MatrixPlacement placementOf(const SupernodalPattern& pattern, const LowerCsc& a);

// Fills x (px[nsuper] entries; every entry is written) with the factor of the lower triangle a,
// on `threads` threads; the BLAS pool is set to one worker (every BLAS call is made on one of
// those threads). Returns -1, or the factor column of a pivot that is not positive (the factor is
// then incomplete). `placement`, when given, is placementOf(pattern, a's pattern): the entries go
// straight to their places (the same values, so the same factor to the bit). `zeroed`: x holds
// zeroes already (a block fresh from the system), so its entries are not cleared again before the
// matrix's are added (the same sums, so the same factor to the bit).
int64_t factorSupernodal(const SupernodalPattern& pattern, const LowerCsc& a, double* x, int threads,
                         SupernodalLayout& layout, const MatrixPlacement* placement = nullptr, bool zeroed = false);

// The solutions with the factor L of a pattern: L L' z = P b for right-hand sides b, on threads:
// the subtrees of the elimination tree each on one thread, the supernodes above them shared by all,
// a block of columns or rows each. Forward, every supernode gathers the products its descendants
// left for it, sources ascending; backward, every column takes its dot products with the solution
// in its rows below, block by block from the last. Which thread takes which piece changes no
// operation on any entry: the solution is the same to the last bit for any thread count. The
// pattern's arrays must outlive the solver; solve() calls on one solver take turns.
class SupernodalSolver {
 public:
  explicit SupernodalSolver(const SupernodalPattern& pattern);
  ~SupernodalSolver();
  SupernodalSolver(const SupernodalSolver&) = delete;
  SupernodalSolver& operator=(const SupernodalSolver&) = delete;

  // Replaces the `count` right-hand sides in b (n entries each, one after the other) by the
  // solutions of A z = b, A = P' L L' P (column k of the factor x is equation perm[k]), on
  // `threads` threads.
  void solve(const double* x, double* b, int64_t count, int threads) const;

  // The threads worth starting for a solution when `threads` are at hand: fewer on a small factor.
  int threadsFor(int threads) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pcglss

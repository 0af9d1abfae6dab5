#ifndef VORBIX_HYPRESOL_H
#define VORBIX_HYPRESOL_H
/* libhypresol.so: the algebraic-multigrid solver library the solver program loads at run time,
   over HYPRE. One C interface shared by the library and its caller; all integers are 32 bits.
   The caller sends the lower triangle of a symmetric matrix by equation row; the library mirrors
   it. One problem at a time; calls come from one thread at a time. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Solver codes: 50 PCG with BoomerAMG, 8 PCG with ParaSails, 3 PCG with FSAI, 71 MGR (BoomerAMG
   here); any other code is PCG with BoomerAMG. */
enum { HYPRESOL_PCG_AMG = 50, HYPRESOL_PCG_PARASAILS = 8, HYPRESOL_PCG_FSAI = 3, HYPRESOL_MGR = 71 };

/* Drops any previous problem and prepares an empty matrix of `equations` rows. dimension is the
   number of unknowns per node for systems AMG (1 to 3); threads is accepted and unused (the
   library runs on the calling thread). Returns 0, negative on an error. */
int32_t hypresol_init(int32_t equations, int32_t dimension, int32_t code, int32_t iterationLimit, int32_t threads,
                      double tolerance);
/* Adds rowCount rows: row rows[i] (a negative value is the complement of the row) with
   entryCounts[i] entries, their columns and values following one another in columns / values.
   Entries of one position add up; an off-diagonal (i, j) is mirrored to (j, i). */
int32_t hypreij_add_matrix(int32_t rowCount, const int32_t* rows, const int32_t* entryCounts, const int32_t* columns,
                           const double* values);
/* Solves the matrix added since hypresol_init for x (right-hand side in, solution out) from a
   zero start. A zero or missing diagonal becomes 1 (counted in *badDiagonals). Returns 0,
   negative on an error or when rows is not 0..n-1. */
int32_t hypre_solve(int32_t n, const int32_t* rows, double* x, int32_t* badDiagonals, int32_t* iterations,
                    double* reachedTolerance);
/* Sets *gpu non-zero when the library runs on a graphics processor (never in this build). */
int32_t hypresol_feature(int32_t* gpu);
/* Releases the matrix and the solver. */
int32_t hypresol_finish(void);
/* Present for the loader; never called. Return 0. */
int32_t hypreij(void);
int32_t hypreij_add(void);
int32_t hypreij_set_coord(void);

#ifdef __cplusplus
}
#endif

#endif

#pragma once
// The SPOOLES route of the complex systems of frequency-domain stages. The frontal assembly
// hands the rows of the system to addComplexEntries; solveSparseSpooles orders, factorises and
// solves it and hands the complex solution to the solution transfer.
// All objects of one problem are process-wide: one problem exists at a time (analysis thread).

#include <cstdint>

namespace vorbix {

// Starts a new system of `rows` rows: complex entries for the SPOOLES kinds, else real ones.
void initSparseMatrix(int32_t rows, int64_t estimatedEntries, int32_t kind);
// Solves the system for the right-hand side by slot (loads rotated by the nodes' phase angles),
// factorising it first when stiffnessFlag is set, and hands the complex solution to the
// solution transfer; the real part replaces rightHandSide.
void solveSparseSpooles(int32_t rows, int32_t rightHandSideCount, int32_t stiffnessFlag, int32_t keepFactors,
                        double* rightHandSide, const int32_t* equationStatus);

// Enters one row of the dynamic stiffness K - w2 M + i (a K + b M): stiffness and mass values
// at the given columns, each at (smaller, larger) of row and column. a and b are the damping
// coefficients already multiplied by the frequency w.
void addComplexEntries(int32_t row, int32_t count, const double* stiffness, const double* mass,
                       const int32_t* columns, const double* a, const double* b, const double* w, const double* w2);
int32_t sparseMatrixEntryCount();

// Factorises (stiffnessFlag set) and solves the system of n rows for rightHandSides columns,
// real parts in `real`, imaginary parts in `imaginary` (null for a real system), both
// overwritten by the solution. Returns 0, -1 (singular), -2 (error at a front) or -99 (an
// exception inside the library).
int32_t solveSparseDirect(double* real, double* imaginary, int32_t n, int32_t rightHandSides, int32_t stiffnessFlag,
                          int32_t keepFactors, int32_t threads);
// Frees every object of the problem.
void freeSparseSolver();

}  // namespace vorbix

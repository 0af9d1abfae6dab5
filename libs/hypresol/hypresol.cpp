// libhypresol.so over HYPRE: the entries sent by hypreij_add_matrix are kept by row as sent (and
// mirrored); hypre_solve sums each position's entries in one fixed order, builds the HYPRE matrix
// from the sums and solves with PCG and the preconditioner of the solver code. HYPRE runs on one
// MPI process (MPI_COMM_SELF); MPI is started on the first use and left running until the process
// ends.

#include "libs/hypresol/hypresol.h"

#include <HYPRE.h>
#include <HYPRE_IJ_mv.h>
#include <HYPRE_krylov.h>
#include <HYPRE_parcsr_ls.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

#define HYPRESOL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// One entry as sent (or its mirror), in the list of its row.
struct Entry {
  int32_t column;
  double value;
};

struct Problem {
  int32_t equations = 0;
  int32_t dimension = 1;
  int32_t code = HYPRESOL_PCG_AMG;
  int32_t iterationLimit = 1000;
  double tolerance = 1e-8;
  // Full matrix by row, each row's entries unsummed in the order they came. The element pass
  // sends its elements in whatever order its threads finish them: the sums wait for the solution,
  // which adds them in an order of their own.
  std::vector<std::vector<Entry>> rows;
};

Problem& problem() {
  static Problem p;
  return p;
}

bool startHypre() {
  static bool started = false;
  if (started) return true;
  int running = 0;
  MPI_Initialized(&running);
  if (running == 0) {
    int provided = 0;
    if (MPI_Init_thread(nullptr, nullptr, MPI_THREAD_SERIALIZED, &provided) != MPI_SUCCESS) return false;
  }
  HYPRE_Init();
  started = true;
  return true;
}

void add(Problem& p, int32_t row, int32_t column, double value) {
  if (row < 0 || column < 0 || row >= p.equations || column >= p.equations) return;
  p.rows[static_cast<std::size_t>(row)].push_back({column, value});
}

// A key of the value, ordered as the values are (-0 before +0) and with a NaN at either end: a
// total order, so that a NaN sent leaves the sort sound.
int64_t orderKey(double value) {
  int64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits < 0 ? bits ^ INT64_MAX : bits;
}

// Sums the row's entries of each column, in increasing order of their values: the same sum to the
// last bit whatever order they were sent in. The row keeps one entry per column, by column.
void sumRow(std::vector<Entry>& row) {
  std::sort(row.begin(), row.end(), [](const Entry& a, const Entry& b) {
    return a.column != b.column ? a.column < b.column : orderKey(a.value) < orderKey(b.value);
  });
  std::size_t kept = 0;
  for (std::size_t k = 0; k < row.size(); ++kept) {
    Entry sum = row[k++];
    while (k < row.size() && row[k].column == sum.column) sum.value += row[k++].value;
    row[kept] = sum;
  }
  row.resize(kept);
}

// The row's summed entry of the diagonal, made (0) when the row has none.
double& diagonalOf(std::vector<Entry>& row, int32_t i) {
  const auto at = std::lower_bound(row.begin(), row.end(), i, [](const Entry& e, int32_t c) { return e.column < c; });
  if (at != row.end() && at->column == i) return at->value;
  return row.insert(at, Entry{i, 0.0})->value;
}

// The HYPRE objects of one solution, destroyed with it.
struct Solution {
  HYPRE_IJMatrix matrix = nullptr;
  HYPRE_IJVector b = nullptr;
  HYPRE_IJVector x = nullptr;
  HYPRE_Solver solver = nullptr;
  HYPRE_Solver preconditioner = nullptr;
  int32_t code = HYPRESOL_PCG_AMG;
  ~Solution() {
    if (preconditioner != nullptr) {
      if (code == HYPRESOL_PCG_PARASAILS) {
        HYPRE_ParaSailsDestroy(preconditioner);
      } else if (code == HYPRESOL_PCG_FSAI) {
        HYPRE_FSAIDestroy(preconditioner);
      } else {
        HYPRE_BoomerAMGDestroy(preconditioner);
      }
    }
    if (solver != nullptr) HYPRE_ParCSRPCGDestroy(solver);
    if (x != nullptr) HYPRE_IJVectorDestroy(x);
    if (b != nullptr) HYPRE_IJVectorDestroy(b);
    if (matrix != nullptr) HYPRE_IJMatrixDestroy(matrix);
  }
};

}  // namespace

HYPRESOL_EXPORT int32_t hypresol_init(int32_t equations, int32_t dimension, int32_t code, int32_t iterationLimit,
                                      int32_t, double tolerance) {
  Problem& p = problem();
  p = Problem{};
  if (equations < 0) return -1;
  try {
    p.equations = equations;
    p.dimension = std::clamp(dimension, 1, 3);
    p.code = code;
    p.iterationLimit = iterationLimit > 0 ? iterationLimit : 1000;
    p.tolerance = tolerance > 0.0 ? tolerance : 1e-6;
    p.rows.resize(static_cast<std::size_t>(equations));
  } catch (const std::exception&) {
    p = Problem{};
    return -99;
  }
  return 0;
}

HYPRESOL_EXPORT int32_t hypreij_add_matrix(int32_t rowCount, const int32_t* rows, const int32_t* entryCounts,
                                           const int32_t* columns, const double* values) {
  Problem& p = problem();
  if (rowCount <= 0) return 0;
  if (rows == nullptr || entryCounts == nullptr) return -1;
  try {
    int64_t at = 0;
    for (int32_t r = 0; r < rowCount; ++r) {
      const int32_t row = rows[r] < 0 ? ~rows[r] : rows[r];
      const int32_t count = entryCounts[r];
      if (count < 0) return -1;
      for (int32_t k = 0; k < count; ++k, ++at) {
        const int32_t column = columns[at];
        add(p, row, column, values[at]);
        if (column != row) add(p, column, row, values[at]);
      }
    }
  } catch (const std::exception&) {
    return -99;
  }
  return 0;
}

HYPRESOL_EXPORT int32_t hypre_solve(int32_t n, const int32_t* rows, double* x, int32_t* badDiagonals,
                                    int32_t* iterations, double* reachedTolerance) {
  Problem& p = problem();
  if (badDiagonals != nullptr) *badDiagonals = 0;
  if (iterations != nullptr) *iterations = 0;
  if (reachedTolerance != nullptr) *reachedTolerance = 0.0;
  if (n != p.equations || n <= 0 || x == nullptr || rows == nullptr) return -1;
  for (int32_t i = 0; i < n; ++i)
    if (rows[i] != i) return -1;
  if (!startHypre()) return -2;
  try {
    // Each position's sum; zero or missing diagonals become 1.
    int32_t bad = 0;
    for (int32_t i = 0; i < n; ++i) {
      std::vector<Entry>& row = p.rows[static_cast<std::size_t>(i)];
      sumRow(row);
      double& d = diagonalOf(row, i);
      if (d == 0.0) {
        d = 1.0;
        ++bad;
      }
    }
    if (badDiagonals != nullptr) *badDiagonals = bad;
    Solution s;
    s.code = p.code;
    const MPI_Comm self = MPI_COMM_SELF;
    HYPRE_IJMatrixCreate(self, 0, n - 1, 0, n - 1, &s.matrix);
    HYPRE_IJMatrixSetObjectType(s.matrix, HYPRE_PARCSR);
    std::vector<HYPRE_Int> sizes(static_cast<std::size_t>(n));
    for (int32_t i = 0; i < n; ++i) sizes[static_cast<std::size_t>(i)] = static_cast<HYPRE_Int>(p.rows[i].size());
    HYPRE_IJMatrixSetRowSizes(s.matrix, sizes.data());
    HYPRE_IJMatrixInitialize(s.matrix);
    std::vector<HYPRE_BigInt> columns;
    std::vector<HYPRE_Complex> values;
    for (int32_t i = 0; i < n; ++i) {
      columns.clear();
      values.clear();
      std::vector<Entry>& entries = p.rows[static_cast<std::size_t>(i)];
      for (const Entry& e : entries) {
        columns.push_back(e.column);
        values.push_back(e.value);
      }
      std::vector<Entry>().swap(entries);
      HYPRE_Int count = static_cast<HYPRE_Int>(columns.size());
      HYPRE_BigInt row = i;
      HYPRE_IJMatrixSetValues(s.matrix, 1, &count, &row, columns.data(), values.data());
    }
    HYPRE_IJMatrixAssemble(s.matrix);
    p.rows.assign(p.rows.size(), {});
    HYPRE_ParCSRMatrix A = nullptr;
    HYPRE_IJMatrixGetObject(s.matrix, reinterpret_cast<void**>(&A));

    std::vector<HYPRE_BigInt> indices(static_cast<std::size_t>(n));
    for (int32_t i = 0; i < n; ++i) indices[static_cast<std::size_t>(i)] = i;
    std::vector<HYPRE_Complex> zero(static_cast<std::size_t>(n), 0.0);
    HYPRE_IJVectorCreate(self, 0, n - 1, &s.b);
    HYPRE_IJVectorSetObjectType(s.b, HYPRE_PARCSR);
    HYPRE_IJVectorInitialize(s.b);
    HYPRE_IJVectorSetValues(s.b, n, indices.data(), x);
    HYPRE_IJVectorAssemble(s.b);
    HYPRE_IJVectorCreate(self, 0, n - 1, &s.x);
    HYPRE_IJVectorSetObjectType(s.x, HYPRE_PARCSR);
    HYPRE_IJVectorInitialize(s.x);
    HYPRE_IJVectorSetValues(s.x, n, indices.data(), zero.data());
    HYPRE_IJVectorAssemble(s.x);
    HYPRE_ParVector b = nullptr;
    HYPRE_ParVector u = nullptr;
    HYPRE_IJVectorGetObject(s.b, reinterpret_cast<void**>(&b));
    HYPRE_IJVectorGetObject(s.x, reinterpret_cast<void**>(&u));

    HYPRE_ParCSRPCGCreate(self, &s.solver);
    HYPRE_PCGSetMaxIter(s.solver, p.iterationLimit);
    HYPRE_PCGSetTol(s.solver, p.tolerance);
    HYPRE_PCGSetTwoNorm(s.solver, 1);
    HYPRE_PCGSetPrintLevel(s.solver, 0);
    if (p.code == HYPRESOL_PCG_PARASAILS) {
      HYPRE_ParaSailsCreate(self, &s.preconditioner);
      HYPRE_ParaSailsSetSym(s.preconditioner, 1);
      HYPRE_PCGSetPrecond(s.solver, reinterpret_cast<HYPRE_PtrToSolverFcn>(HYPRE_ParaSailsSolve),
                          reinterpret_cast<HYPRE_PtrToSolverFcn>(HYPRE_ParaSailsSetup), s.preconditioner);
    } else if (p.code == HYPRESOL_PCG_FSAI) {
      HYPRE_FSAICreate(&s.preconditioner);
      HYPRE_FSAISetPrintLevel(s.preconditioner, 0);
      HYPRE_PCGSetPrecond(s.solver, reinterpret_cast<HYPRE_PtrToSolverFcn>(HYPRE_FSAISolve),
                          reinterpret_cast<HYPRE_PtrToSolverFcn>(HYPRE_FSAISetup), s.preconditioner);
    } else {
      HYPRE_BoomerAMGCreate(&s.preconditioner);
      HYPRE_BoomerAMGSetPrintLevel(s.preconditioner, 0);
      HYPRE_BoomerAMGSetRelaxType(s.preconditioner, 6);
      HYPRE_BoomerAMGSetNumSweeps(s.preconditioner, 1);
      HYPRE_BoomerAMGSetTol(s.preconditioner, 0.0);
      HYPRE_BoomerAMGSetMaxIter(s.preconditioner, 1);
      if (p.dimension > 1 && n % p.dimension == 0) HYPRE_BoomerAMGSetNumFunctions(s.preconditioner, p.dimension);
      HYPRE_PCGSetPrecond(s.solver, reinterpret_cast<HYPRE_PtrToSolverFcn>(HYPRE_BoomerAMGSolve),
                          reinterpret_cast<HYPRE_PtrToSolverFcn>(HYPRE_BoomerAMGSetup), s.preconditioner);
    }
    HYPRE_ParCSRPCGSetup(s.solver, A, b, u);
    HYPRE_ParCSRPCGSolve(s.solver, A, b, u);
    HYPRE_Int count = 0;
    HYPRE_Real residual = 0.0;
    HYPRE_PCGGetNumIterations(s.solver, &count);
    HYPRE_PCGGetFinalRelativeResidualNorm(s.solver, &residual);
    if (iterations != nullptr) *iterations = count;
    if (reachedTolerance != nullptr) *reachedTolerance = residual;
    HYPRE_IJVectorGetValues(s.x, n, indices.data(), x);
    // Every HYPRE call above records its failure in HYPRE's error flag: checked once here. Not
    // reaching the tolerance is no error (the caller reads the reached tolerance).
    const HYPRE_Int error = HYPRE_GetError();
    HYPRE_ClearAllErrors();
    if (error != 0 && HYPRE_CheckError(error, HYPRE_ERROR_CONV) == 0) return -3;
  } catch (const std::exception&) {
    return -99;
  }
  return 0;
}

HYPRESOL_EXPORT int32_t hypresol_feature(int32_t* gpu) {
  if (gpu != nullptr) *gpu = 0;
  return 0;
}

HYPRESOL_EXPORT int32_t hypresol_finish(void) {
  problem() = Problem{};
  return 0;
}

HYPRESOL_EXPORT int32_t hypreij(void) { return 0; }
HYPRESOL_EXPORT int32_t hypreij_add(void) { return 0; }
HYPRESOL_EXPORT int32_t hypreij_set_coord(void) { return 0; }

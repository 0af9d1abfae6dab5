// The SPOOLES driver: the complex symmetric systems of frequency-domain stages go into a SPOOLES
// input matrix row by row (from the frontal assembly), are ordered by the better of nested
// dissection and multisection, factorised serially or on SPOOLES's own threads, and solved.
// The library's messages are collected in a memory stream and copied into the log.

#include "solver/spooles_driver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <vector>

extern "C" {
#include <spooles/ChvList.h>
#include <spooles/FrontMtx.h>
#include <spooles/MT/spoolesMT.h>
#include <spooles/SubMtxList.h>
#include <spooles/SymbFac.h>
#include <spooles/misc.h>
}

#include "analysis_data/analysis_layout.h"
#include "analysis_data/equation_layout.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/parallel/progress.h"
#include "core/run_state.h"
#include "core/store/mdb.h"
#include "solver/equation_numbering.h"
#include "solver/frontal_solver.h"
#include "solver/solution_transfer.h"
#include "solver/solver_state.h"

// ---- The lists of updates that SPOOLES's threads share ------------------------------------
//
// The threaded factorisation and solution pass updates between the threads through lists of
// lists (ChvList for the factor's fronts, SubMtxList for the solution's parts): the threads
// that own a front's descendants add to the front's list and count its expected additions
// down, the front's owner takes what is there. The library's own getList reads the list's
// head and then its count, and when the count is zero takes the head it read before without
// the lock: an update added between those two reads is lost and the factor or the solution is
// silently wrong (a few factorisations in a hundred on 3 to 8 threads of a 400-equation
// system). The four routines of each list are defined here, so the library's versions of them
// are not linked: a list another thread may still add to is always taken under its lock, and
// the count and head that the threads poll without it are read and written atomically.
namespace {

[[noreturn]] void badListInput(const char* routine, const void* list, int ilist) {
  std::fprintf(stderr, "\n fatal error in %s(%p,%d)\n bad input\n", routine, list, ilist);
  std::exit(-1);
}

template <class List>
void checkList(const char* routine, const List* list, int ilist) {
  if (list == nullptr || ilist < 0 || ilist >= list->nlist) badListInput(routine, list, ilist);
}

// Whether several threads may add to list ilist: only then does it need the lock.
template <class List>
bool sharedList(const List* list, int ilist) {
  return list->lock != nullptr && (list->flags == nullptr || list->flags[ilist] == 'Y');
}

template <class List>
int listIsNonempty(const List* list, int ilist) {
  return __atomic_load_n(&list->heads[ilist], __ATOMIC_ACQUIRE) != nullptr ? 1 : 0;
}

template <class List>
int listCountIsZero(const List* list, int ilist) {
  return list->counts == nullptr || __atomic_load_n(&list->counts[ilist], __ATOMIC_ACQUIRE) == 0 ? 1 : 0;
}

// Adds item (which may be null: an addition that brings nothing still counts) at the head of
// list ilist and counts the list's expected additions down by one.
template <class List, class Item>
void addToList(List* list, Item* item, int ilist) {
  const bool shared = sharedList(list, ilist);
  if (shared) Lock_lock(list->lock);
  if (item != nullptr) {
    item->next = list->heads[ilist];
    __atomic_store_n(&list->heads[ilist], item, __ATOMIC_RELEASE);
  }
  if (list->counts != nullptr) __atomic_fetch_sub(&list->counts[ilist], 1, __ATOMIC_RELEASE);
  if (shared) {
    list->nlocks++;
    Lock_unlock(list->lock);
  }
}

// Takes the whole of list ilist and leaves it empty.
template <class List, class Item>
Item* takeList(List* list, int ilist) {
  if (__atomic_load_n(&list->heads[ilist], __ATOMIC_ACQUIRE) == nullptr) return nullptr;
  if (!sharedList(list, ilist)) return __atomic_exchange_n(&list->heads[ilist], nullptr, __ATOMIC_ACQ_REL);
  Lock_lock(list->lock);
  Item* const head = __atomic_exchange_n(&list->heads[ilist], nullptr, __ATOMIC_ACQ_REL);
  list->nlocks++;
  Lock_unlock(list->lock);
  return head;
}

}  // namespace

// The four C entry points of one kind of list (List of Item), each checking its input as the
// library's routines do.
#define VORBIX_SPOOLES_LIST_ROUTINES(List, Item)                        \
  int List##_isListNonempty(List* list, int ilist) {                    \
    checkList(#List "_isListNonempty", list, ilist);                    \
    return listIsNonempty(list, ilist);                                 \
  }                                                                     \
  int List##_isCountZero(List* list, int ilist) {                       \
    checkList(#List "_isCountZero", list, ilist);                       \
    return listCountIsZero(list, ilist);                                \
  }                                                                     \
  void List##_addObjectToList(List* list, Item* item, int ilist) {      \
    checkList(#List "_addObjectToList", list, ilist);                   \
    addToList(list, item, ilist);                                       \
  }                                                                     \
  Item* List##_getList(List* list, int ilist) {                         \
    checkList(#List "_getList", list, ilist);                           \
    return takeList<List, Item>(list, ilist);                           \
  }

extern "C" {
VORBIX_SPOOLES_LIST_ROUTINES(ChvList, Chv)
VORBIX_SPOOLES_LIST_ROUTINES(SubMtxList, SubMtx)
}  // extern "C"

#undef VORBIX_SPOOLES_LIST_ROUTINES

namespace vorbix {

namespace {

constexpr int kSeed = 1224406;

// A solution larger than this many times the loads over the largest matrix entry is a system
// that is singular to working precision: at a natural frequency of an undamped model the
// factorisation meets a pivot of round-off size and gives a response of about 1e15 times the
// static one, where any damping or a frequency apart from it stays many orders below.
constexpr double kSingularResponse = 1e13;

// The objects of the one problem; each null when absent.
struct SpoolesProblem {
  InpMtx* matrix = nullptr;
  ETree* frontTree = nullptr;
  IV* oldToNew = nullptr;
  IV* newToOld = nullptr;
  IVL* symbolic = nullptr;
  FrontMtx* front = nullptr;
  SubMtxManager* manager = nullptr;
  IV* owners = nullptr;
  SolveMap* solveMap = nullptr;
  int entryType = SPOOLES_REAL;
  int threads = 1;
  // What the complex rows entered: the largest entry (magnitude), whether any had an imaginary
  // part (damping), and the frequency.
  double largestEntry = 0.0;
  bool damped = false;
  double frequency = 0.0;
};

SpoolesProblem& problem() {
  static SpoolesProblem p;
  return p;
}

// The library's message file: a memory stream whose text goes into the log after each call.
class LibraryMessages {
 public:
  LibraryMessages() { file_ = open_memstream(&text_, &size_); }
  ~LibraryMessages() {
    if (file_ != nullptr) std::fclose(file_);
    if (text_ != nullptr && size_ > 0) logMessage(text_);
    std::free(text_);
  }
  LibraryMessages(const LibraryMessages&) = delete;
  LibraryMessages& operator=(const LibraryMessages&) = delete;
  FILE* file() const { return file_ != nullptr ? file_ : stderr; }

 private:
  char* text_ = nullptr;
  size_t size_ = 0;
  FILE* file_ = nullptr;
};

int32_t factorise(SpoolesProblem& p, int32_t n, int32_t requestedThreads, FILE* messages) {
  InpMtx_changeStorageMode(p.matrix, INPMTX_BY_VECTORS);
  // a. Ordering.
  Graph* graph = Graph_new();
  IVL* adjacency = InpMtx_fullAdjacency(p.matrix);
  const int edges = IVL_tsize(adjacency);
  Graph_init2(graph, 0, n, 0, edges, n, edges, adjacency, nullptr, nullptr);
  p.frontTree = orderViaBestOfNDandMS(graph, 800, 1000, 64, kSeed, 0, messages);
  Graph_free(graph);
  // b. Permutations and the symbolic factorisation.
  p.oldToNew = ETree_oldToNewVtxPerm(p.frontTree);
  p.newToOld = ETree_newToOldVtxPerm(p.frontTree);
  ETree_permuteVertices(p.frontTree, p.oldToNew);
  int* oldToNew = IV_entries(p.oldToNew);
  InpMtx_permute(p.matrix, oldToNew, oldToNew);
  InpMtx_mapToUpperTriangle(p.matrix);
  InpMtx_changeCoordType(p.matrix, INPMTX_BY_CHEVRONS);
  InpMtx_changeStorageMode(p.matrix, INPMTX_BY_VECTORS);
  p.symbolic = SymbFac_initFromInpMtx(p.frontTree, p.matrix);
  // c. Threads: never more than fronts.
  int t = std::max(requestedThreads, 1);
  if (t >= 2) {
    t = std::min(t, ETree_nfront(p.frontTree));
    if (t >= 2) {
      DV* cumulativeOps = DV_new();
      DV_init(cumulativeOps, t, nullptr);
      p.owners = ETree_ddMap(p.frontTree, p.entryType, SPOOLES_SYMMETRIC, cumulativeOps, 1.0 / (2.0 * t));
      DV_free(cumulativeOps);
    }
  }
  t = std::max(t, 1);
  p.threads = t;
  const int lock = t >= 2 ? LOCK_IN_PROCESS : NO_LOCK;
  // d.
  p.manager = SubMtxManager_new();
  SubMtxManager_init(p.manager, lock, 0);
  p.front = FrontMtx_new();
  FrontMtx_init(p.front, p.frontTree, p.symbolic, p.entryType, SPOOLES_SYMMETRIC, FRONTMTX_DENSE_FRONTS,
                SPOOLES_NO_PIVOTING, lock, 0, nullptr, p.manager, 0, messages);
  ChvManager* chevrons = ChvManager_new();
  ChvManager_init(chevrons, lock, 1);
  // e.
  double cpus[20] = {};
  int stats[20] = {};
  int error = -1;
  Chv* failed = nullptr;
  if (t >= 2) {
    failed = FrontMtx_MT_factorInpMtx(p.front, p.matrix, 100.0, 0.0, chevrons, p.owners, 0, &error, cpus, stats, 0,
                                      messages);
  } else {
    failed = FrontMtx_factorInpMtx(p.front, p.matrix, 100.0, 0.0, chevrons, &error, cpus, stats, 0, messages);
  }
  if (failed != nullptr) {
    std::fprintf(messages, "\n matrix found to be singular\n");
    ChvManager_free(chevrons);
    return -1;
  }
  if (error >= 0) {
    std::fprintf(messages, "\nerror encountered at front %d", error);
    ChvManager_free(chevrons);
    return -2;
  }
  // f.
  FrontMtx_postProcess(p.front, 0, messages);
  if (t >= 2) {
    p.solveMap = SolveMap_new();
    SolveMap_ddMap(p.solveMap, SPOOLES_SYMMETRIC, FrontMtx_upperBlockIVL(p.front), FrontMtx_lowerBlockIVL(p.front), t,
                   p.owners, FrontMtx_frontTree(p.front), kSeed, 0, messages);
  }
  ChvManager_free(chevrons);
  return 0;
}

// A response beyond kSingularResponse times the loads over the largest matrix entry: the
// system is singular to working precision (the frequency is a natural frequency of a model
// without enough damping there) and its solution is round-off. The run ends.
void checkResponseIsBounded(const double* real, const double* imaginary, double loads, int32_t rows) {
  const SpoolesProblem& p = problem();
  if (!(loads > 0.0) || !(p.largestEntry > 0.0)) return;
  double response = 0.0;
  for (int32_t j = 0; j < rows; ++j) {
    const double size = std::hypot(real[j], imaginary[j]);
    // A NaN response is no bounded one either.
    response = std::isnan(size) ? std::numeric_limits<double>::infinity() : std::max(response, size);
  }
  if (response * p.largestEntry <= kSingularResponse * loads) return;
  logFormat("Error! Frequency-domain step at the frequency w = %g: the dynamic stiffness K - w^2 M + i w C is "
            "singular to working precision (a response of %g to loads of at most %g): w is a natural frequency of "
            "the model, %s. Give its materials damping (prop_mass_damping, prop_stiffness_damping) or leave this "
            "frequency out.\n",
            p.frequency, response, loads,
            p.damped ? "whose damping is too small to bound the response there" : "which has no damping");
  endRunForFault();
}

}  // namespace

void initSparseMatrix(int32_t rows, int64_t, int32_t kind) {
  freeSparseSolver();
  SpoolesProblem& p = problem();
  p.largestEntry = 0.0;
  p.damped = false;
  p.frequency = 0.0;
  p.entryType = kind == kSolverSpoolesComplex || kind == kSolverSpoolesIterative ? SPOOLES_COMPLEX : SPOOLES_REAL;
  p.matrix = InpMtx_new();
  InpMtx_init(p.matrix, INPMTX_BY_ROWS, p.entryType, 0, std::max(rows, 1));
}

void addComplexEntries(int32_t row, int32_t count, const double* stiffness, const double* mass,
                       const int32_t* columns, const double* a, const double* b, const double* w, const double* w2) {
  SpoolesProblem& p = problem();
  if (p.matrix == nullptr) return;
  for (int32_t i = 0; i < count; ++i) {
    const double k = stiffness[i];
    const double m = mass != nullptr ? mass[i] : 0.0;
    // An entry with mass but no stiffness (a point mass) belongs to the dynamic stiffness too.
    if (k == 0.0 && m == 0.0) continue;
    const int32_t column = columns[i];
    if (column < 0) continue;
    const double real = k - *w2 * m;
    // a and b already carry the factor w: the damping part is w (beta K + alpha M).
    const double imaginary = m * *b + k * *a;
    p.largestEntry = std::max(p.largestEntry, std::hypot(real, imaginary));
    if (imaginary != 0.0) p.damped = true;
    p.frequency = w != nullptr ? *w : std::sqrt(std::max(*w2, 0.0));
    InpMtx_inputComplexEntry(p.matrix, std::min(row, column), std::max(row, column), real, imaginary);
  }
}

int32_t sparseMatrixEntryCount() { return problem().matrix != nullptr ? InpMtx_nent(problem().matrix) : 0; }

int32_t solveSparseDirect(double* real, double* imaginary, int32_t n, int32_t rightHandSides, int32_t stiffnessFlag,
                          int32_t keepFactors, int32_t threads) {
  SpoolesProblem& p = problem();
  LibraryMessages messages;
  try {
    if (stiffnessFlag != 0) {
      if (p.matrix == nullptr) return -99;
      const int32_t result = factorise(p, n, threads, messages.file());
      if (result != 0) {
        freeSparseSolver();
        return result;
      }
    }
    if (p.front == nullptr) return -99;
    const bool complex = p.entryType == SPOOLES_COMPLEX && imaginary != nullptr;
    DenseMtx* b = DenseMtx_new();
    DenseMtx_init(b, p.entryType, 0, 0, n, rightHandSides, 1, n);
    DenseMtx_zero(b);
    for (int32_t c = 0; c < rightHandSides; ++c) {
      for (int32_t i = 0; i < n; ++i) {
        const std::size_t at = static_cast<std::size_t>(c) * static_cast<std::size_t>(n) + static_cast<std::size_t>(i);
        if (p.entryType == SPOOLES_COMPLEX) {
          DenseMtx_setComplexEntry(b, i, c, real[at], complex ? imaginary[at] : 0.0);
        } else {
          DenseMtx_setRealEntry(b, i, c, real[at]);
        }
      }
    }
    DenseMtx_permuteRows(b, p.oldToNew);
    DenseMtx* x = DenseMtx_new();
    DenseMtx_init(x, p.entryType, 0, 0, n, rightHandSides, 1, n);
    DenseMtx_zero(x);
    double cpus[10] = {};
    if (p.threads >= 2 && p.solveMap != nullptr) {
      FrontMtx_MT_solve(p.front, x, b, p.manager, p.solveMap, cpus, 0, messages.file());
    } else {
      FrontMtx_solve(p.front, x, b, p.manager, cpus, 0, messages.file());
    }
    DenseMtx_permuteRows(x, p.newToOld);
    for (int32_t c = 0; c < rightHandSides; ++c) {
      for (int32_t i = 0; i < n; ++i) {
        const std::size_t at = static_cast<std::size_t>(c) * static_cast<std::size_t>(n) + static_cast<std::size_t>(i);
        if (p.entryType == SPOOLES_COMPLEX) {
          double re = 0.0;
          double im = 0.0;
          DenseMtx_complexEntry(x, i, c, &re, &im);
          real[at] = re;
          if (imaginary != nullptr) imaginary[at] = im;
        } else {
          DenseMtx_realEntry(x, i, c, &real[at]);
        }
      }
    }
    DenseMtx_free(b);
    DenseMtx_free(x);
    if (keepFactors == 0) freeSparseSolver();
    return 0;
  } catch (const std::exception&) {
    freeSparseSolver();
    return -99;
  }
}

void freeSparseSolver() {
  SpoolesProblem& p = problem();
  if (p.solveMap != nullptr) SolveMap_free(p.solveMap);
  if (p.front != nullptr) FrontMtx_free(p.front);
  if (p.manager != nullptr) SubMtxManager_free(p.manager);
  if (p.owners != nullptr) IV_free(p.owners);
  if (p.symbolic != nullptr) IVL_free(p.symbolic);
  if (p.oldToNew != nullptr) IV_free(p.oldToNew);
  if (p.newToOld != nullptr) IV_free(p.newToOld);
  if (p.frontTree != nullptr) ETree_free(p.frontTree);
  if (p.matrix != nullptr) InpMtx_free(p.matrix);
  const int type = p.entryType;
  const double largestEntry = p.largestEntry;
  const bool damped = p.damped;
  const double frequency = p.frequency;
  p = SpoolesProblem{};
  p.entryType = type;
  // The matrix's measures stay for the check of its solution until the next matrix starts.
  p.largestEntry = largestEntry;
  p.damped = damped;
  p.frequency = frequency;
}

void solveSparseSpooles(int32_t rows, int32_t rightHandSideCount, int32_t stiffnessFlag, int32_t keepFactors,
                        double* rightHandSide, const int32_t* equationStatus) {
  const EquationNumbering& map = equationNumbering();
  SolverState& state = solverState();
  // 1.
  if (state.solvedMarker == 0) {
    logFormat("Sparse matrix memory=%g MBytes\n", static_cast<double>(sparseMatrixEntryCount()) / 128000.0);
  }
  // 2.
  const std::vector<int32_t> rowOf = readEliminationIndices();
  const std::size_t slots = rowOf.size();
  // 3.
  const std::size_t size = std::max<std::size_t>({slots, static_cast<std::size_t>(std::max(rows, 0)), 1});
  std::vector<double> real(size, 0.0);
  std::vector<double> imaginary(size, 0.0);
  // 4. Loads rotated by the node's phase angle.
  const int32_t n = equationDofMap().equationsPerNode;
  for (int32_t node = map.firstNode; node < map.pastLastNode; ++node) {
    const std::span<const double> phaseRecord = mdbRealView(kDbNodePhaseAngle, node, 0);
    const double g = phaseRecord.empty() ? 0.0 : phaseRecord[0];
    for (int32_t k = 0; k < n; ++k) {
      const std::size_t s = static_cast<std::size_t>(node - map.firstNode) * static_cast<std::size_t>(n) + k;
      if (s >= slots || equationStatus[s] != kSlotFree) continue;
      const int32_t j = rowOf[s];
      if (j < 0 || j >= rows) continue;
      real[static_cast<std::size_t>(j)] = std::cos(g) * rightHandSide[s];
      imaginary[static_cast<std::size_t>(j)] = std::sin(g) * rightHandSide[s];
    }
  }
  // 5.
  double loads = 0.0;
  for (int32_t j = 0; j < rows; ++j) {
    loads = std::max(loads, std::hypot(real[static_cast<std::size_t>(j)], imaginary[static_cast<std::size_t>(j)]));
  }
  const int32_t threads = std::max(runState().workerThreadSetting, 1);
  const int32_t result =
      solveSparseDirect(real.data(), imaginary.data(), rows, std::min(rightHandSideCount, 1), stiffnessFlag,
                        keepFactors, threads);
  if (result < 0) {
    if (result == -99) {
      logMessage(" Error found in sparse solver! Possibly due to not enough system memory!\n");
    } else {
      logMessage(
          " Check the model for valid boundary condition and material setting, or try a different solver after "
          "checking the model!\n");
    }
    fatalExit(999);
  }
  // 6.
  endProgress();
  checkResponseIsBounded(real.data(), imaginary.data(), loads, rows);
  // 7.
  std::vector<double> realResult(slots, 0.0);
  std::vector<double> imaginaryResult(slots, 0.0);
  for (std::size_t s = 0; s < slots; ++s) {
    if (equationStatus[s] != kSlotFree || rowOf[s] < 0 || rowOf[s] >= rows) continue;
    realResult[s] = real[static_cast<std::size_t>(rowOf[s])];
    imaginaryResult[s] = imaginary[static_cast<std::size_t>(rowOf[s])];
  }
  for (std::size_t s = 0; s < slots; ++s) rightHandSide[s] = realResult[s];
  // 8.
  applyComplexSolution(realResult.data(), imaginaryResult.data());
}

}  // namespace vorbix

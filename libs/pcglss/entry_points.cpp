// The seven exported entry points, the two optional ones and the course of one call of pcglssViaFuncs.

#include <dlfcn.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <type_traits>

#include <unistd.h>

#include "libs/pcglss/callbacks.h"
#include "libs/pcglss/cholmod_direct.h"
#include "libs/pcglss/early_ordering.h"
#include "libs/pcglss/eigen_solution.h"
#include "libs/pcglss/node_dissection.h"
#include "libs/pcglss/pcg_solver.h"
#include "libs/pcglss/problem.h"
#include "libs/pcglss/scratch_files.h"
#include "libs/pcglss/workers.h"

#define PCGLSS_EXPORT extern "C" __attribute__((visibility("default")))

namespace pcglss {
namespace {

constexpr int32_t kMaxIterations = 50000;
constexpr double kDefaultZeroPivot = 1e-30;

// A factorisation (or a matrix with its preconditioner) kept between calls (multStepF 1 and 2).
struct KeptSolution {
  ProblemShape shape;
  DofMap map;
  ReducedSystem system;
  bool direct = false;
  std::unique_ptr<CholmodDirect> cholmod;
  std::unique_ptr<PcgSolver> pcg;
};

std::mutex gMutex;
Callbacks gCallbacks;
std::unique_ptr<KeptSolution> gKept;
// The ordering started ahead of the next call (pcglssOrderEarly), until a call takes or drops it.
std::unique_ptr<EarlyOrdering> gEarly;
int64_t gCallNumber = 0;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] void inconsistent(const std::string& text) {
  throw SolverError(PCGLSS_STATUS_INPUT_INCONSISTENT, text);
}

template <typename T>
T required(T* pointer, const char* name) {
  if (pointer == nullptr) inconsistent(std::string("argument ") + name + " is null");
  return *pointer;
}

void requireCallback(const void* callback, const char* name) {
  if (callback == nullptr) inconsistent(std::string("call-back ") + name + " not registered");
}

struct Options {
  int32_t indefinite = 0;
  int32_t selector = 0;
  int32_t threads = 1;
  double memoryLimitMB = 0.0;
  double zeroPivot = kDefaultZeroPivot;
  int32_t multiplyMode = 0;
};

Options askOptions(std::ostringstream& log) {
  Options o;
  gCallbacks.matrixIndefinite(&o.indefinite);
  if (o.indefinite != PCGLSS_MATRIX_SPD && o.indefinite != PCGLSS_MATRIX_INDEFINITE)
    inconsistent("indefinite query answered " + std::to_string(o.indefinite));
  gCallbacks.preconditionerSelector(&o.selector);
  if (o.selector != PCGLSS_SELECT_PCG_DIAGONAL && o.selector != PCGLSS_SELECT_PCG && o.selector != PCGLSS_SELECT_DIRECT &&
      o.selector != PCGLSS_SELECT_PCG_DEFAULT)
    inconsistent("preconditioner selector " + std::to_string(o.selector));
  int32_t parallel = 0, count = 0;
  gCallbacks.threadCount(&parallel, &count);
  if ((parallel != 0 && parallel != 1) || count < 1)
    inconsistent("thread count call-back gave " + std::to_string(parallel) + ", " + std::to_string(count));
  o.threads = parallel == 1 ? count : 1;
  o.memoryLimitMB = gCallbacks.memoryLimit();
  if (!std::isfinite(o.memoryLimitMB) || o.memoryLimitMB <= 0.0)
    inconsistent("memory limit " + std::to_string(o.memoryLimitMB));
  if (gCallbacks.zeroPivot != nullptr) {
    o.zeroPivot = gCallbacks.zeroPivot();
    if (!std::isfinite(o.zeroPivot) || o.zeroPivot < 0.0) inconsistent("zero pivot value " + std::to_string(o.zeroPivot));
  }
  if (gCallbacks.multiplyMode != nullptr) o.multiplyMode = gCallbacks.multiplyMode();
  log << "matrix: " << (o.indefinite ? "Indefinite" : "SPD Optimal") << ", selector " << o.selector << ", threads "
      << o.threads << ", memory limit " << o.memoryLimitMB << " MB, zero pivot " << o.zeroPivot << ", multiply mode "
      << o.multiplyMode << "\n";
  return o;
}

struct Arguments {
  ProblemShape shape;
  int32_t step = 0;
  int32_t analysisType = 0;
  double threshold = 0.0;
  double* solution = nullptr;
};

Arguments checkArguments(int32_t* nNodes, int32_t* nElems, int32_t* nDofPerNode, int32_t* lDofPerNode, double* pccgThresh,
                         int32_t* analysisTypeF, double* uInitVec) {
  Arguments a;
  a.shape.nNodes = required(nNodes, "nNodes");
  a.shape.nElems = required(nElems, "nElems");
  a.shape.nDofPerNode = required(nDofPerNode, "nDofPerNode");
  a.analysisType = required(analysisTypeF, "analysisTypeF");
  a.threshold = required(pccgThresh, "pccgThresh");
  if (a.shape.nNodes < 1) inconsistent("nNodes " + std::to_string(a.shape.nNodes));
  if (a.shape.nElems < 0) inconsistent("nElems " + std::to_string(a.shape.nElems));
  if (a.shape.nDofPerNode < 1 || a.shape.nDofPerNode > PCGLSS_MAX_DOF_PER_NODE)
    inconsistent("nDofPerNode " + std::to_string(a.shape.nDofPerNode));
  if (a.shape.dofCount() > INT32_MAX) inconsistent("more DOFs than 32-bit numbers hold");
  if (a.analysisType != PCGLSS_ANALYSIS_LINEAR && a.analysisType != PCGLSS_ANALYSIS_EIGEN)
    inconsistent("analysisTypeF " + std::to_string(a.analysisType));
  if (lDofPerNode == nullptr) inconsistent("argument lDofPerNode is null");
  if (uInitVec == nullptr) inconsistent("argument uInitVec is null");
  a.shape.dofCodes.assign(lDofPerNode, lDofPerNode + a.shape.nDofPerNode);
  a.solution = uInitVec;
  return a;
}

void writeSolution(const ProblemShape& shape, const DofMap& map, const std::vector<double>& x, double* u) {
  for (int64_t g = 0; g < shape.dofCount(); ++g) {
    int32_t eq = map.equationOfDof[static_cast<size_t>(g)];
    u[g] = eq >= 0 ? x[static_cast<size_t>(eq)] : (map.fixed[static_cast<size_t>(g)] ? map.fixedValue[static_cast<size_t>(g)] : 0.0);
  }
}

double relativeResidual(const LowerCsc& a, const std::vector<double>& x, const std::vector<double>& b, int32_t threads) {
  std::vector<double> ax(b.size());
  multiplySymmetric(a, x.data(), ax.data(), threads);
  double r = 0.0, bb = 0.0;
  for (size_t i = 0; i < b.size(); ++i) {
    r += (ax[i] - b[i]) * (ax[i] - b[i]);
    bb += b[i] * b[i];
  }
  return bb > 0.0 ? std::sqrt(r / bb) : std::sqrt(r);
}

// The error text, with the node and variable of the equation it names.
std::string describe(const ProblemShape& shape, const DofMap& map, const SolverError& error) {
  const int64_t eq = error.equation();
  if (eq < 0 || eq >= map.equationCount()) return error.what();
  int32_t g = map.dofOfEquation[static_cast<size_t>(eq)];
  return std::string(error.what()) + " (node " + std::to_string(g / shape.nDofPerNode + 1) + ", variable " +
         std::to_string(g % shape.nDofPerNode + 1) + ")";
}

// Solves with a kept or fresh solver; the right-hand side already holds loads and fixed values.
std::vector<double> solveWith(KeptSolution& kept, const std::vector<double>& rhs, double threshold, std::ostringstream& log) {
  std::vector<double> x;
  if (kept.direct) {
    x = rhs;
    kept.cholmod->solve(x);
    return x;
  }
  int32_t monitored = 0;
  double record[PCGLSS_MONITOR_RECORD_DOUBLES] = {};
  PcgReport report = kept.pcg->solve(rhs, x, threshold, kMaxIterations, [&](int32_t iteration, double squaredError) {
    monitored = iteration;
    record[0] = std::sqrt(squaredError);
    record[2] = threshold;
    record[PCGLSS_MONITOR_SQUARED_ERROR] = squaredError;
    if (gCallbacks.iterationMonitor != nullptr) gCallbacks.iterationMonitor(&monitored, record);
    if (gCallbacks.iterationPoll != nullptr) gCallbacks.iterationPoll();
  });
  log << "conjugate gradients: " << report.iterations << " iterations, relative residual " << report.relativeResidual
      << "\n";
  if (!report.converged) {
    throw SolverError(PCGLSS_STATUS_NOT_CONVERGED, "no convergence after " + std::to_string(report.iterations) +
                                                       " iterations, relative residual " +
                                                       std::to_string(report.relativeResidual));
  }
  return x;
}

// The last structure and fixed DOFs for which the kept analysis was found to fit, with the
// versions of both.
struct KeptFit {
  uint64_t structure = 0;
  uint64_t analysis = 0;
  std::vector<uint8_t> fixed;
};

KeptFit& keptFit() {
  static KeptFit fit;
  return fit;
}

void checkThreshold(bool direct, double threshold) {
  if (!direct && !(threshold > 0.0 && std::isfinite(threshold))) inconsistent("iteration threshold " + std::to_string(threshold));
}

// `early`: the ordering started ahead of the call, if any; taken when it was started for this
// problem, else dropped before the factorisation.
void linearSolution(const Arguments& args, const Options& options, std::unique_ptr<EarlyOrdering> early,
                    std::ostringstream& log) {
  MemoryBudget budget(options.memoryLimitMB * 1e6);
  Clock::time_point start = Clock::now();
  if (args.step == PCGLSS_STEP_REUSE) {
    if (!gKept) inconsistent("multStepF 2 without a kept factorisation");
    if (gKept->shape.nNodes != args.shape.nNodes || gKept->shape.nDofPerNode != args.shape.nDofPerNode ||
        gKept->shape.dofCodes != args.shape.dofCodes)
      inconsistent("multStepF 2 with a problem of another size than the kept factorisation");
    checkThreshold(gKept->direct, args.threshold);
    ProblemReader reader(gCallbacks, args.shape, budget);
    std::vector<double> rhs = reader.readLoads(gKept->map);
    applyFixedValues(gKept->system, gKept->map, rhs);
    log << "kept " << (gKept->direct ? "factorisation" : "preconditioner") << " reused, " << gKept->map.equationCount()
        << " equations\n";
    std::vector<double> x = solveWith(*gKept, rhs, args.threshold, log);
    log << "relative residual " << relativeResidual(gKept->system.matrix, x, rhs, options.threads) << ", solution time "
        << secondsSince(start) << " s\n";
    writeSolution(args.shape, gKept->map, x, args.solution);
    return;
  }
  gKept.reset();
  auto fresh = std::make_unique<KeptSolution>();
  KeptSolution& s = *fresh;
  s.shape = args.shape;
  s.direct = options.selector == PCGLSS_SELECT_DIRECT;
  ProblemReader reader(gCallbacks, args.shape, budget, options.threads);
  // The fixed values come before the element matrices where they can: the node graph of the
  // matrix is then known before its values, and with more than one thread its ordering is computed
  // on a thread of its own while the element matrices are read.
  const bool fixedFirst = reader.fixedValuesFirst();
  std::unique_ptr<NodeOrderingTask> earlyOrdering;
  int orderingLent = 0;
  NodeBlockMatrix stiffness = reader.readStiffness(s.map, [&](const NodeBlockMatrix& structure) {
    if (!fixedFirst) return;
    reader.readFixedItems(s.map);
    if (!s.direct || options.threads <= 1) return;
    // Without a thread for it, the ordering is computed with the values as before. LL' is analysed
    // on that thread as well.
    try {
      // Started ahead of the call for this very problem: its graph is the one made below, and it
      // is taken as far as it has gone. Half the call's threads order (or analyse) while the
      // element matrices are read, as below.
      if (early && early->fits(args.shape.nNodes, args.shape.nDofPerNode, reader.elementTable(), s.map.fixed)) {
        earlyOrdering = early->take();
        early.reset();
        if (earlyOrdering) {
          const int busy = earlyOrdering->threadsAtWork();
          if (busy > 0) orderingLent = earlyOrdering->lendThreads(options.threads / 2 - busy);
          reader.setThreadsBusyBeside(earlyOrdering->threadsAtWork());
          log << "ordering started before the call: taken\n";
          return;
        }
      }
      if (early) {
        log << "ordering started before the call: dropped (another problem)\n";
        early.reset();
      }
      // The same structure and fixed DOFs as at the last call whose kept analysis fitted, and the
      // same kept analysis: it fits again.
      const bool spd = options.indefinite != PCGLSS_MATRIX_INDEFINITE;
      KeptFit& fit = keptFit();
      if (spd && structure.structureVersion() != 0 && fit.structure == structure.structureVersion() &&
          fit.analysis == keptAnalysisVersion() && fit.fixed == s.map.fixed)
        return;
      std::vector<int32_t> equationsOfNode;
      if (spd) equationsOfNode = equationsOfStructureNodes(structure, s.map.fixed);
      NodeGraph graph = nodeGraphOfStructure(structure, s.map.fixed);
      // The same pattern as the last factorisation (a Newton iteration after another): its
      // ordering and analysis are kept, none is computed beside the read.
      if (!equationsOfNode.empty() && keptAnalysisFits(graph, equationsOfNode)) {
        fit.structure = structure.structureVersion();
        fit.analysis = keptAnalysisVersion();
        fit.fixed = s.map.fixed;
        return;
      }
      // A graph too small to be ordered in pieces is ordered in a few milliseconds after the read:
      // beside it, it would cost the starting or waking of threads as much as it saves.
      if (static_cast<int64_t>(graph.start.size()) - 1 < kDissectionMinSplit) return;
      earlyOrdering = std::make_unique<NodeOrderingTask>(std::move(graph), std::move(equationsOfNode), options.threads);
      // The ordering's pieces take half the call's threads from the start (the task's own and
      // threads lent to it), the element read the other half: the read of the element matrices
      // is short beside the ordering of a large graph, whose pieces would otherwise wait one
      // after another on a single thread until the read is over.
      orderingLent = earlyOrdering->lendThreads(options.threads / 2 - 1);
      reader.setThreadsBusyBeside(1, orderingLent);
    } catch (const std::exception&) {
      earlyOrdering.reset();
    }
  });
  if (fixedFirst) {
    reader.numberEquations(s.map);
  } else {
    reader.readFixedValues(s.map);
  }
  // The ordering's thread may still be at work.
  // The node blocks' values, released as the equations' matrix is made, wait for the factor's
  // values (grown into them) and for nothing else.
  keepReleasedLargeBlocks(true);
  s.system = reduceToEquations(std::move(stiffness), s.map, budget,
                                earlyOrdering ? std::max(options.threads - earlyOrdering->threadsAtWork(), 1) : 0);
  // The add is over: its threads go to the pieces of the ordering that are left, but for this one,
  // which takes pieces itself once it waits for the ordering.
  if (earlyOrdering && earlyOrdering->threadsAtWork() > 0)
    earlyOrdering->lendThreads(options.threads - 1 - earlyOrdering->threadsAtWork());
  // Started ahead for another problem (or a call that could not compare): no use.
  if (early) {
    log << "ordering started before the call: dropped (another problem)\n";
    early.reset();
  }
  std::vector<double> rhs = reader.readLoads(s.map);
  reader.releaseElementTable();
  applyFixedValues(s.system, s.map, rhs);
  log << "equations " << s.map.equationCount() << ", matrix entries (lower) " << s.system.matrix.row.size()
      << ", read in " << secondsSince(start) << " s\n";
  checkThreshold(s.direct, args.threshold);
  std::vector<double> x;
  if (s.map.equationCount() > 0) {
    start = Clock::now();
    try {
      if (s.direct) {
        s.cholmod = std::make_unique<CholmodDirect>();
        FactorReport report;
        std::vector<int32_t> nodeOfEquation(static_cast<size_t>(s.map.equationCount()));
        for (size_t eq = 0; eq < nodeOfEquation.size(); ++eq)
          nodeOfEquation[eq] = s.map.dofOfEquation[eq] / args.shape.nDofPerNode;
        s.cholmod->factorize(s.system.matrix, options.indefinite == PCGLSS_MATRIX_INDEFINITE, options.zeroPivot, budget,
                             report, nodeOfEquation, earlyOrdering.get());
        earlyOrdering.reset();
        keepReleasedLargeBlocks(false);
        log << "direct: " << report.method << (report.fellBack ? " (LL' met a non-positive pivot)" : "")
            << ", factor entries " << report.factorEntries << ", flops " << report.flops << ", BLAS threads "
            << report.blasThreads << ", estimated memory " << report.estimatedBytes / 1e6
            << " MB, smallest pivot " << report.minPivot << ", ordering " << report.ordering
            << (report.orderingEarly ? " (computed beside the element read)" : "") << " "
            << report.orderingSeconds << " s, "
            << (report.analysisEarly ? "symbolic analysis (computed beside the element read)" : "")
            << (report.analysisOnNodes ? (report.analysisEarly ? " on the node graph" : "symbolic analysis on the node graph") : "")
            << (report.analysisEarly || report.analysisOnNodes ? ", " : "")
            << (report.analysisKept ? "kept from the last call (same pattern), " : "") << "factorisation "
            << report.factorSeconds << " s\n";
        if (!report.layout.empty()) log << "direct: " << report.layout << "\n";
      } else {
        keepReleasedLargeBlocks(false);
        s.pcg = std::make_unique<PcgSolver>();
        bool ic = options.selector != PCGLSS_SELECT_PCG_DIAGONAL;
        s.pcg->setUp(s.system.matrix, ic, budget, options.threads);
        log << "iterative: conjugate gradients, " << (ic ? "incomplete Cholesky" : "diagonal")
            << " preconditioner, threshold " << args.threshold << ", products on " << s.pcg->productThreads()
            << " threads\n";
      }
    } catch (const SolverError& error) {
      throw SolverError(error.status(), describe(args.shape, s.map, error));
    }
    start = Clock::now();
    x = solveWith(s, rhs, args.threshold, log);
    log << "relative residual " << relativeResidual(s.system.matrix, x, rhs, options.threads) << ", solution time "
        << secondsSince(start) << " s\n";
  }
  writeSolution(args.shape, s.map, x, args.solution);
  if (args.step == PCGLSS_STEP_FACTOR_KEEP) gKept = std::move(fresh);
}

void eigenSolution(const Arguments& args, const Options& options, const ScratchFiles& files, std::ostringstream& log) {
  requireCallback(reinterpret_cast<const void*>(gCallbacks.eigenParameters), "eigenParameters");
  requireCallback(reinterpret_cast<const void*>(gCallbacks.elementMass), "elementMass");
  MemoryBudget budget(options.memoryLimitMB * 1e6);
  int32_t block1[PCGLSS_EIGEN_BLOCK_WORDS] = {};
  int32_t block2[PCGLSS_EIGEN_BLOCK_WORDS] = {};
  int32_t block3[PCGLSS_EIGEN_BLOCK_WORDS] = {};
  gCallbacks.eigenParameters(block1, block2, block3);
  EigenRequest request;
  request.buckling = block3[PCGLSS_EIGEN_PROBLEM_TYPE] == PCGLSS_EIGEN_BUCKLING;
  if (!request.buckling && block3[PCGLSS_EIGEN_PROBLEM_TYPE] != PCGLSS_EIGEN_MODAL)
    inconsistent("eigen problem type " + std::to_string(block3[PCGLSS_EIGEN_PROBLEM_TYPE]));
  request.modeCount = block3[PCGLSS_EIGEN_MODE_COUNT];
  if (request.modeCount < 1) inconsistent("eigen mode count " + std::to_string(request.modeCount));
  request.zeroPivot = options.zeroPivot;

  gKept.reset();
  DofMap map;
  ProblemReader reader(gCallbacks, args.shape, budget, options.threads);
  NodeBlockMatrix stiffness = reader.readStiffness(map);
  NodeBlockMatrix mass = reader.readMass();
  reader.readFixedValues(map);
  ReducedSystem system = reduceToEquations(std::move(stiffness), map, budget);
  LowerCsc massMatrix = reduceSecondMatrix(std::move(mass), map, budget);
  log << "eigen solution: " << (request.buckling ? "buckling" : "modal") << ", " << request.modeCount << " modes, "
      << map.equationCount() << " equations\n";
  EigenResult result = solveEigenproblem(system.matrix, massMatrix, request, budget, log);
  const int64_t dofCount = args.shape.dofCount();
  const int32_t m = static_cast<int32_t>(result.values.size());
  std::string values(sizeof(int32_t), '\0');
  std::memcpy(values.data(), &m, sizeof m);
  values.append(reinterpret_cast<const char*>(result.values.data()), result.values.size() * sizeof(double));
  budget.require(8.0 * static_cast<double>(dofCount) * m, "eigenvectors");
  std::string vectors(sizeof(int32_t) + static_cast<size_t>(dofCount) * static_cast<size_t>(m) * sizeof(double), '\0');
  std::memcpy(vectors.data(), &m, sizeof m);
  for (int32_t k = 0; k < m; ++k) {
    char* at = vectors.data() + sizeof(int32_t) + static_cast<size_t>(k) * static_cast<size_t>(dofCount) * sizeof(double);
    for (int64_t eq = 0; eq < map.equationCount(); ++eq) {
      double v = result.vectors[static_cast<size_t>(k)][static_cast<size_t>(eq)];
      std::memcpy(at + static_cast<size_t>(map.dofOfEquation[static_cast<size_t>(eq)]) * sizeof(double), &v, sizeof v);
    }
  }
  files.replace(".evl", values);
  try {
    files.replace(".evc", vectors);
  } catch (const SolverError&) {
    // The values without their vectors are no result: neither stays.
    ::unlink((files.base() + ".evl").c_str());
    throw;
  }
}

int32_t runCall(int32_t* nNodes, int32_t* nElems, int32_t* nDofPerNode, int32_t* lDofPerNode, double* pccgThresh,
                int32_t* multStepF, int32_t* analysisTypeF, double* uInitVec) {
  // An ordering started ahead serves this call or none: taken or dropped on every way out.
  std::unique_ptr<EarlyOrdering> early = std::move(gEarly);
  const int32_t step = required(multStepF, "multStepF");
  if (step == PCGLSS_STEP_RELEASE) {
    gKept.reset();
    return PCGLSS_STATUS_OK;
  }
  if (step != PCGLSS_STEP_SOLVE && step != PCGLSS_STEP_FACTOR_KEEP && step != PCGLSS_STEP_REUSE)
    inconsistent("multStepF " + std::to_string(step));
  requireCallback(reinterpret_cast<const void*>(gCallbacks.jobName), "getjob");
  std::unique_ptr<ScratchFiles> files;
  files = std::make_unique<ScratchFiles>(gCallbacks.jobName());

  std::ostringstream log;
  log.precision(6);
  log << "call " << ++gCallNumber << ": multStepF " << step;
  Clock::time_point start = Clock::now();
  int32_t status = PCGLSS_STATUS_OK;
  std::string error;
  memoryNeededByCall() = 0.0;
  try {
    for (const auto& [callback, name] :
         {std::pair{reinterpret_cast<const void*>(gCallbacks.elementInfo), "eleinf"},
          std::pair{reinterpret_cast<const void*>(gCallbacks.elementMatrix), "elemat"},
          std::pair{reinterpret_cast<const void*>(gCallbacks.fixedDof), "getbc"},
          std::pair{reinterpret_cast<const void*>(gCallbacks.nodalForce), "getf"},
          std::pair{reinterpret_cast<const void*>(gCallbacks.memoryLimit), "memoryLimit"},
          std::pair{reinterpret_cast<const void*>(gCallbacks.preconditionerSelector), "preconditionerSelector"},
          std::pair{reinterpret_cast<const void*>(gCallbacks.threadCount), "threadCount"},
          std::pair{reinterpret_cast<const void*>(gCallbacks.matrixIndefinite), "matrixIndefinite"}}) {
      requireCallback(callback, name);
    }
    Arguments args = checkArguments(nNodes, nElems, nDofPerNode, lDofPerNode, pccgThresh, analysisTypeF, uInitVec);
    args.step = step;
    log << ", analysisTypeF " << args.analysisType << ", nodes " << args.shape.nNodes << ", elements "
        << args.shape.nElems << ", DOFs per node " << args.shape.nDofPerNode << "\n";
    Options options = askOptions(log);
    omp_set_num_threads(options.threads);
    setFactorThreads(options.threads);
    // The threads a call of this many may take (the workers beside this one, and one for each
    // task that may run beside it: the ordering, the threads lent to it, a reading team and the
    // thread adding the elements read), started together where the call first shares work.
    wantThreads(options.threads > 1 ? static_cast<size_t>(options.threads) : 0);
    if (args.analysisType == PCGLSS_ANALYSIS_EIGEN || step == PCGLSS_STEP_REUSE) early.reset();
    if (args.analysisType == PCGLSS_ANALYSIS_EIGEN) {
      eigenSolution(args, options, *files, log);
    } else {
      linearSolution(args, options, std::move(early), log);
    }
  } catch (const SolverError& e) {
    status = e.status();
    error = e.what();
  } catch (const std::bad_alloc&) {
    status = PCGLSS_STATUS_NO_MEMORY;
    error = "out of memory";
  } catch (const std::exception& e) {
    status = PCGLSS_STATUS_FATAL;
    error = e.what();
  }
  // The blocks released during the call go back to the system with it.
  keepReleasedLargeBlocks(false);
  // None is started after the call for what it wanted (a block given back as the process ends).
  wantThreads(0);
  // The need is said only of a call that ended short of memory.
  if (status != PCGLSS_STATUS_NO_MEMORY) memoryNeededByCall() = 0.0;
  if (status != PCGLSS_STATUS_OK) {
    gKept.reset();
    log << "error: " << error << "\n";
    if (gCallbacks.errorMessage != nullptr) gCallbacks.errorMessage(error.c_str());
  }
  // Whether the idle threads sleep is looked at when the files are kept for reading (KIVO_DEBUG).
  const bool kept = std::getenv("KIVO_DEBUG") != nullptr;
  const LibraryThreads threads = libraryThreads(kept);
  log << "library threads: " << threads.started << " started in the process, " << threads.idle << " idle";
  if (kept) log << ", " << threads.asleep << " of them asleep";
  log << "\n";
  log << "status " << status << ", " << secondsSince(start) << " s\n";
  try {
    files->appendLog(log.str());
    std::ostringstream summary;
    summary << "status " << status << "\n" << log.str();
    files->replace(".PCS", summary.str());
    if (status != PCGLSS_STATUS_OK) files->replace(".PCE", "status " + std::to_string(status) + ": " + error + "\n");
  } catch (const SolverError& e) {
    // The status files not written: the call fails with the file and the system's reason.
    if (status == PCGLSS_STATUS_OK) {
      status = e.status();
      if (gCallbacks.errorMessage != nullptr) gCallbacks.errorMessage(e.what());
    }
  }
  return status;
}

// The arguments of pcglssOrderEarly checked and copied; the ordering started when there is a
// thread to spare for it.
void startEarlyOrdering(int32_t* nNodes, int32_t* nElems, int32_t* nDofPerNode, const int64_t* elementStart,
                        const int32_t* elementNodes, const int32_t* fixedDofs, int32_t* threadCount) {
  EarlyProblem problem;
  problem.nNodes = required(nNodes, "nNodes");
  problem.nDofPerNode = required(nDofPerNode, "nDofPerNode");
  const int32_t elements = required(nElems, "nElems");
  const int32_t threads = required(threadCount, "threadCount");
  if (problem.nNodes < 1) inconsistent("nNodes " + std::to_string(problem.nNodes));
  if (elements < 0) inconsistent("nElems " + std::to_string(elements));
  if (problem.nDofPerNode < 1 || problem.nDofPerNode > PCGLSS_MAX_DOF_PER_NODE)
    inconsistent("nDofPerNode " + std::to_string(problem.nDofPerNode));
  const int64_t dofCount = static_cast<int64_t>(problem.nNodes) * problem.nDofPerNode;
  if (dofCount > INT32_MAX) inconsistent("more DOFs than 32-bit numbers hold");
  if (threads < 0) inconsistent("threadCount " + std::to_string(threads));
  if (elementNodes == nullptr || fixedDofs == nullptr) inconsistent("element nodes or fixed DOFs missing");
  if (elementStart[0] != 0) inconsistent("elementStart[0] " + std::to_string(elementStart[0]));
  for (int32_t e = 0; e < elements; ++e) {
    const int64_t count = elementStart[e + 1] - elementStart[e];
    if (count < 0 || count > PCGLSS_MAX_ELEMENT_NODES)
      inconsistent("element " + std::to_string(e + 1) + " has node count " + std::to_string(count));
  }
  if (threads == 0) return;
  // The graph's nodes are those with a DOF not fixed: one too small to be ordered in pieces is
  // ordered in milliseconds in the call, and a thread started for it would be started for nothing.
  int64_t graphNodes = 0;
  for (int64_t v = 0; v < problem.nNodes; ++v) {
    const int32_t* dofs = fixedDofs + v * problem.nDofPerNode;
    if (std::find(dofs, dofs + problem.nDofPerNode, 0) != dofs + problem.nDofPerNode) ++graphNodes;
  }
  if (graphNodes < kDissectionMinSplit) return;
  problem.table.start.assign(elementStart, elementStart + elements + 1);
  problem.table.node.resize(static_cast<size_t>(elementStart[elements]));
  for (size_t k = 0; k < problem.table.node.size(); ++k) {
    const int32_t node = elementNodes[k];
    if (node < 1 || node > problem.nNodes) inconsistent("element nodes: node " + std::to_string(node));
    problem.table.node[k] = node - 1;
  }
  problem.fixed.resize(static_cast<size_t>(dofCount));
  for (size_t g = 0; g < problem.fixed.size(); ++g) problem.fixed[g] = fixedDofs[g] != 0 ? 1 : 0;
  const double limit = gCallbacks.memoryLimit != nullptr ? gCallbacks.memoryLimit() * 1e6 : 0.0;
  gEarly = std::make_unique<EarlyOrdering>(std::move(problem),
                                           std::isfinite(limit) && limit > 0.0 ? limit : std::numeric_limits<double>::max(),
                                           threads);
}

}  // namespace
}  // namespace pcglss

using pcglss::gCallbacks;

PCGLSS_EXPORT void initFuncPtrs(pcglss_noop_fn iterationPoll, pcglss_iteration_monitor_fn iterationMonitor,
                                pcglss_speedup_options_fn speedupOptions, pcglss_noop_fn, pcglss_noop_fn,
                                pcglss_memory_limit_fn memoryLimit) {
  std::lock_guard<std::mutex> lock(pcglss::gMutex);
  gCallbacks.iterationPoll = iterationPoll;
  gCallbacks.iterationMonitor = iterationMonitor;
  gCallbacks.speedupOptions = speedupOptions;
  gCallbacks.memoryLimit = memoryLimit;
}

PCGLSS_EXPORT void initFuncPtrs1(pcglss_preconditioner_selector_fn preconditionerSelector,
                                 pcglss_thread_count_fn threadCount, pcglss_noop_fn, pcglss_noop_fn,
                                 pcglss_matrix_indefinite_fn matrixIndefinite, pcglss_noop_fn, pcglss_noop_fn,
                                 pcglss_noop_fn) {
  std::lock_guard<std::mutex> lock(pcglss::gMutex);
  gCallbacks.preconditionerSelector = preconditionerSelector;
  gCallbacks.threadCount = threadCount;
  gCallbacks.matrixIndefinite = matrixIndefinite;
}

PCGLSS_EXPORT void initInterfaceFuncPtrs(
    pcglss_element_info_fn eleinf, pcglss_element_matrix_fn elemat, pcglss_next_item_fn getbc, pcglss_next_item_fn getf,
    pcglss_pair_count_fn, pcglss_int_query_fn, pcglss_pair_count_fn, pcglss_int_query_fn, pcglss_job_name_fn getjob,
    pcglss_message_fn caserr, pcglss_message_fn casmsg, pcglss_dummy_value_fn, pcglss_noop_fn, pcglss_noop_fn,
    pcglss_int_query_fn, pcglss_noop_fn, pcglss_noop_fn, pcglss_double_query_fn zeroPivot, pcglss_noop_fn,
    pcglss_noop_fn, pcglss_noop_fn, pcglss_noop_fn, pcglss_noop_fn, pcglss_noop_fn, pcglss_noop_fn, pcglss_noop_fn,
    pcglss_int_query_fn multiplyMode, pcglss_int_query_fn, pcglss_next_material_fn, pcglss_noop_fn) {
  std::lock_guard<std::mutex> lock(pcglss::gMutex);
  gCallbacks.elementInfo = eleinf;
  gCallbacks.elementMatrix = elemat;
  gCallbacks.fixedDof = getbc;
  gCallbacks.nodalForce = getf;
  gCallbacks.jobName = getjob;
  gCallbacks.errorMessage = caserr;
  gCallbacks.message = casmsg;
  gCallbacks.zeroPivot = zeroPivot;
  gCallbacks.multiplyMode = multiplyMode;
}

PCGLSS_EXPORT void initFuncPtrs2(pcglss_noop_fn, pcglss_noop_fn, pcglss_noop_fn, pcglss_noop_fn, pcglss_noop_fn,
                                 pcglss_noop_fn, pcglss_noop_fn, pcglss_noop_fn) {}

PCGLSS_EXPORT void initInterfaceFuncPtrs2(pcglss_eigen_parameters_fn eigenParameters,
                                          pcglss_element_mass_fn elementMass, pcglss_next_density_fn, pcglss_noop_fn,
                                          pcglss_noop_fn, pcglss_noop_fn, pcglss_noop_fn, pcglss_noop_fn,
                                          pcglss_noop_fn, pcglss_noop_fn, pcglss_noop_fn, pcglss_noop_fn,
                                          pcglss_noop_fn, pcglss_noop_fn, pcglss_noop_fn, pcglss_noop_fn) {
  std::lock_guard<std::mutex> lock(pcglss::gMutex);
  gCallbacks.eigenParameters = eigenParameters;
  gCallbacks.elementMass = elementMass;
}

PCGLSS_EXPORT void pcglssViaFuncs(int32_t* nNodes, int32_t* nElems, int32_t* nDofPerNode, int32_t* lDofPerNode,
                                  double* pccgThresh, double*, int32_t* multStepF, int32_t* analysisTypeF, int32_t*,
                                  double* uInitVec, double*, double*, double*, void*, void*, void*, int32_t*,
                                  int32_t* status) {
  if (status == nullptr) return;
  std::lock_guard<std::mutex> lock(pcglss::gMutex);
  try {
    *status = pcglss::runCall(nNodes, nElems, nDofPerNode, lDofPerNode, pccgThresh, multStepF, analysisTypeF, uInitVec);
  } catch (const pcglss::SolverError& e) {
    *status = e.status();
  } catch (const std::bad_alloc&) {
    *status = PCGLSS_STATUS_NO_MEMORY;
  } catch (...) {
    *status = PCGLSS_STATUS_FATAL;
  }
}

PCGLSS_EXPORT void abortpcg(void*, void*, void*, void*) {}

PCGLSS_EXPORT void pcglssOrderEarly(int32_t* nNodes, int32_t* nElems, int32_t* nDofPerNode, const int64_t* elementStart,
                                    const int32_t* elementNodes, const int32_t* fixedDofs, int32_t* threadCount,
                                    int32_t* status) {
  // What was started before and not taken goes, once the lock is let go (it waits for its threads).
  std::unique_ptr<pcglss::EarlyOrdering> dropped;
  std::lock_guard<std::mutex> lock(pcglss::gMutex);
  dropped = std::move(pcglss::gEarly);
  int32_t result = PCGLSS_STATUS_OK;
  if (elementStart != nullptr) {
    try {
      pcglss::startEarlyOrdering(nNodes, nElems, nDofPerNode, elementStart, elementNodes, fixedDofs, threadCount);
    } catch (const pcglss::SolverError& e) {
      result = e.status();
    } catch (const std::bad_alloc&) {
      result = PCGLSS_STATUS_NO_MEMORY;
    } catch (...) {
      result = PCGLSS_STATUS_FATAL;
    }
  }
  if (status != nullptr) *status = result;
}

PCGLSS_EXPORT void pcglssMemoryNeeded(double* bytes) {
  std::lock_guard<std::mutex> lock(pcglss::gMutex);
  if (bytes != nullptr) *bytes = pcglss::memoryNeededByCall();
}

PCGLSS_EXPORT void pcglssPrepareOrdering(const int32_t* graphNodes) {
  if (graphNodes == nullptr || *graphNodes < pcglss::kMetisAheadNodes) return;
  try {
    pcglss::preloadMetisCopy();
  } catch (...) {
    // The ordering loads its copy itself when it comes.
  }
}

static_assert(std::is_same_v<decltype(&initFuncPtrs), pcglss_initFuncPtrs_fn>);
static_assert(std::is_same_v<decltype(&initFuncPtrs1), pcglss_initFuncPtrs1_fn>);
static_assert(std::is_same_v<decltype(&initInterfaceFuncPtrs), pcglss_initInterfaceFuncPtrs_fn>);
static_assert(std::is_same_v<decltype(&pcglssViaFuncs), pcglss_pcglssViaFuncs_fn>);
static_assert(std::is_same_v<decltype(&initFuncPtrs2), pcglss_initFuncPtrs2_fn>);
static_assert(std::is_same_v<decltype(&initInterfaceFuncPtrs2), pcglss_initInterfaceFuncPtrs2_fn>);
static_assert(std::is_same_v<decltype(&abortpcg), pcglss_abortpcg_fn>);
static_assert(std::is_same_v<decltype(&pcglssOrderEarly), pcglss_pcglssOrderEarly_fn>);
static_assert(std::is_same_v<decltype(&pcglssMemoryNeeded), pcglss_pcglssMemoryNeeded_fn>);
static_assert(std::is_same_v<decltype(&pcglssPrepareOrdering), pcglss_pcglssPrepareOrdering_fn>);

// The PCGLSS library on 3-D elasticity: a cube of N^3 unit hexahedra (8 nodes, 3 DOFs per node),
// clamped at z = 0 and pulled down on its top face, at about 30,000, 200,000 and 1,000,000
// equations; sparse direct against conjugate gradients (threshold 1e-8), at 1 and 8 threads.
// Each case runs in a child process that loads the library afresh; the time is that of the one
// pcglssViaFuncs call (assembly from the call-backs, factorisation or preconditioner, solution),
// peak_MB is the child's peak resident memory and assembly_s the library's time for reading the
// element matrices and assembling them (from its .clg).
//
//   cmake -S . -B build-bench -G Ninja -DVORBIX_BUILD_BENCH=ON && cmake --build build-bench
//   build-bench/bench/pcglss_bench --benchmark_filter='equations:30000/'
//
// The 1,000,000-equation direct case needs well over 10 GB and several minutes.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "libs/pcglss/pcglss_loader.h"

namespace {

using vorbix::PcglssLibrary;

// Stiffness of a unit-cube hexahedron of an isotropic material, 2 x 2 x 2 Gauss points, DOFs
// node after node (x, y, z), nodes in the usual order (bottom face, then top face, counter-clockwise).
std::array<double, 576> hexaStiffness(double young, double poisson) {
  const double corner[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                               {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
  const double lambda = young * poisson / ((1 + poisson) * (1 - 2 * poisson));
  const double mu = young / (2 * (1 + poisson));
  double d[6][6] = {};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) d[i][j] = lambda;
    d[i][i] += 2 * mu;
    d[i + 3][i + 3] = mu;
  }
  std::array<double, 576> k{};
  const double g = 1.0 / std::sqrt(3.0);
  for (int gp = 0; gp < 8; ++gp) {
    const double p[3] = {corner[gp][0] * g, corner[gp][1] * g, corner[gp][2] * g};
    double b[6][24] = {};
    for (int a = 0; a < 8; ++a) {
      double grad[3];
      for (int c = 0; c < 3; ++c) {
        // dN/dx = 2 dN/dxi on a unit cube.
        grad[c] = 2.0 * 0.125 * corner[a][c];
        for (int o = 0; o < 3; ++o)
          if (o != c) grad[c] *= 1 + corner[a][o] * p[o];
      }
      b[0][3 * a] = grad[0];
      b[1][3 * a + 1] = grad[1];
      b[2][3 * a + 2] = grad[2];
      b[3][3 * a] = grad[1];
      b[3][3 * a + 1] = grad[0];
      b[4][3 * a + 1] = grad[2];
      b[4][3 * a + 2] = grad[1];
      b[5][3 * a] = grad[2];
      b[5][3 * a + 2] = grad[0];
    }
    const double weight = 0.125;  // det J of the unit cube, Gauss weights 1
    for (int r = 0; r < 24; ++r) {
      for (int c = 0; c < 24; ++c) {
        double sum = 0.0;
        for (int i = 0; i < 6; ++i)
          for (int j = 0; j < 6; ++j) sum += b[i][r] * d[i][j] * b[j][c];
        k[static_cast<size_t>(r * 24 + c)] += weight * sum;
      }
    }
  }
  return k;
}

// The cube problem behind the call-backs (one per child process).
struct Cube {
  int32_t n = 0;  // elements per side
  int32_t selector = PCGLSS_SELECT_DIRECT;
  int32_t threads = 1;
  std::string job;
  std::array<double, 576> stiffness{};
  int32_t infoCursor = 0, matrixCursor = 0, fixedCursor = 0, loadCursor = 0;

  int32_t side() const { return n + 1; }
  int32_t nodes() const { return side() * side() * side(); }
  int32_t elements() const { return n * n * n; }
  int32_t node(int32_t i, int32_t j, int32_t k) const { return i + side() * (j + side() * k) + 1; }
  bool fixedNode(int32_t v) const { return (v - 1) / (side() * side()) == 0; }
  bool topNode(int32_t v) const { return (v - 1) / (side() * side()) == n; }
  void elementNodes(int32_t e, int32_t* out) const {
    int32_t i = (e - 1) % n, j = ((e - 1) / n) % n, k = (e - 1) / (n * n);
    const int32_t offset[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    for (int a = 0; a < 8; ++a) out[a] = node(i + offset[a][0], j + offset[a][1], k + offset[a][2]);
  }
};

Cube* gCube = nullptr;

const int32_t kCodes[3] = {1, 2, 3};

void elementInfo(int32_t* elemNo, int32_t* elemType, int32_t* nNodesElem, int32_t* nDofPerNodeElem, int32_t* doflist,
                 int32_t* materialId, int32_t* nodesOnElem) {
  Cube& c = *gCube;
  int32_t e = c.infoCursor + 1;
  c.infoCursor = e % c.elements();
  *elemNo = e;
  *elemType = 45;
  *nNodesElem = 8;
  *nDofPerNodeElem = 3;
  for (int k = 0; k < 3; ++k) doflist[k] = kCodes[k];
  *materialId = 1;
  c.elementNodes(e, nodesOnElem);
}

void elementMatrix(int32_t* elemNo, int32_t* order, int32_t* doflist, double* packed, double* second) {
  Cube& c = *gCube;
  int32_t e = c.matrixCursor + 1;
  c.matrixCursor = e % c.elements();
  *elemNo = e;
  *order = 24;
  int32_t nodes[8];
  c.elementNodes(e, nodes);
  for (int r = 0; r < 24; ++r) {
    int32_t v = nodes[r / 3];
    doflist[r] = c.fixedNode(v) ? 0 : (v - 1) * 3 + r % 3 + 1;
    second[r] = 0.0;
    for (int q = 0; q <= r; ++q) packed[r * (r + 1) / 2 + q] = c.stiffness[static_cast<size_t>(r * 24 + q)];
  }
}

int32_t fixedDof(int32_t* node, int32_t* code, double* value) {
  Cube& c = *gCube;
  const int32_t count = c.side() * c.side() * 3;
  if (c.fixedCursor >= count) {
    c.fixedCursor = 0;
    return 1;
  }
  *node = c.fixedCursor / 3 + 1;
  *code = kCodes[c.fixedCursor % 3];
  *value = 0.0;
  ++c.fixedCursor;
  return 0;
}

int32_t nodalForce(int32_t* node, int32_t* code, double* value) {
  Cube& c = *gCube;
  const int32_t first = c.side() * c.side() * 3, count = c.nodes() * 3;
  if (c.loadCursor < first) c.loadCursor = first;
  if (c.loadCursor >= count) {
    c.loadCursor = 0;
    return 1;
  }
  *node = c.loadCursor / 3 + 1;
  *code = kCodes[c.loadCursor % 3];
  *value = (c.loadCursor % 3 == 2 && c.topNode(*node)) ? -1.0 : 0.0;
  ++c.loadCursor;
  return 0;
}

void noop() {}
void monitor(int32_t*, double*) {}
void speedup(int32_t* reduceIO, int32_t* adaptPrecond) {
  *reduceIO = 1;
  *adaptPrecond = 0;
}
double memoryLimit() {
  return 0.9 * static_cast<double>(::sysconf(_SC_PHYS_PAGES)) * static_cast<double>(::sysconf(_SC_PAGE_SIZE)) / 1e6;
}
void selector(int32_t* value) { *value = gCube->selector; }
void threadCount(int32_t* parallel, int32_t* count) {
  *parallel = gCube->threads > 1 ? 1 : 0;
  *count = gCube->threads;
}
void spd(int32_t* flag) { *flag = PCGLSS_MATRIX_SPD; }
int32_t zeroPair(int32_t* a, int32_t* b) {
  *a = 0;
  *b = 0;
  return 0;
}
int32_t zero() { return 0; }
const char* jobName() { return gCube->job.c_str(); }
void dropMessage(const char*) {}
double dummyValue(double* value) { return *value = std::ldexp(1.0, 100); }
double zeroPivot() { return 1e-30; }
void nextMaterial(int32_t* type, int32_t*, double*) { *type = -1; }

struct CaseResult {
  int32_t status = -1;
  int32_t equations = 0;
  double seconds = 0.0;
};

// Child: load, register, solve once; the result goes up the pipe.
CaseResult solveCube(int32_t n, int32_t selectorValue, int32_t threads, const std::string& job) {
  CaseResult result;
  Cube cube;
  cube.n = n;
  cube.selector = selectorValue;
  cube.threads = threads;
  cube.job = job;
  cube.stiffness = hexaStiffness(1000.0, 0.3);
  gCube = &cube;
  PcglssLibrary library;
  if (!library.open(PCGLSS_BENCH_LIBRARY) || library.bind() != nullptr) return result;
  const vorbix::PcglssEntryPoints& e = library.entries();
  e.initFuncPtrs(noop, monitor, speedup, noop, noop, memoryLimit);
  e.initFuncPtrs1(selector, threadCount, noop, noop, spd, noop, noop, noop);
  e.initInterfaceFuncPtrs(elementInfo, elementMatrix, fixedDof, nodalForce, zeroPair, zero, zeroPair, zero, jobName,
                          dropMessage, dropMessage, dummyValue, nullptr, nullptr, zero, nullptr, nullptr, zeroPivot,
                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, zero, zero,
                          nextMaterial, noop);
  int32_t nNodes = cube.nodes(), nElems = cube.elements(), dofPerNode = 3, step = PCGLSS_STEP_SOLVE;
  int32_t analysis = PCGLSS_ANALYSIS_LINEAR, guess = 0, norot = 1;
  int32_t codes[3] = {1, 2, 3};
  double threshold = 1e-8, multiplier = -1.0;
  std::vector<double> u(static_cast<size_t>(nNodes + 1) * 3, 0.0);
  auto start = std::chrono::steady_clock::now();
  e.pcglssViaFuncs(&nNodes, &nElems, &dofPerNode, codes, &threshold, &multiplier, &step, &analysis, &guess, u.data(),
                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &norot, &result.status);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.equations = (nNodes - cube.side() * cube.side()) * 3;
  return result;
}

// The library's own time for reading and assembling the matrix, from the last "read in ... s" of
// the .clg; -1 when the log has none.
double assemblySeconds(const std::string& job) {
  std::ifstream log(job + ".clg");
  std::string line;
  double seconds = -1.0;
  while (std::getline(log, line)) {
    const size_t at = line.rfind("read in ");
    if (at != std::string::npos) seconds = std::strtod(line.c_str() + at + 8, nullptr);
  }
  return seconds;
}

void BM_PcglssCube(benchmark::State& state) {
  const auto target = static_cast<double>(state.range(0));
  const auto selectorValue = static_cast<int32_t>(state.range(1));
  const auto threads = static_cast<int32_t>(state.range(2));
  // 3 (N + 1)^3 DOFs, about the target.
  const auto n = static_cast<int32_t>(std::lround(std::cbrt(target / 3.0))) - 1;
  std::string job = (std::filesystem::temp_directory_path() / ("pcglss-bench-" + std::to_string(::getpid()))).string();
  for (auto _ : state) {
    int fds[2];
    if (::pipe(fds) != 0) {
      state.SkipWithError("pipe failed");
      return;
    }
    pid_t child = ::fork();
    if (child == 0) {
      ::close(fds[0]);
      CaseResult r = solveCube(n, selectorValue, threads, job);
      ssize_t written = ::write(fds[1], &r, sizeof r);
      ::_exit(written == static_cast<ssize_t>(sizeof r) ? 0 : 1);
    }
    ::close(fds[1]);
    CaseResult r;
    ssize_t got = ::read(fds[0], &r, sizeof r);
    ::close(fds[0]);
    int wstatus = 0;
    struct rusage usage {};
    ::wait4(child, &wstatus, 0, &usage);
    if (got != static_cast<ssize_t>(sizeof r) || r.status != PCGLSS_STATUS_OK) {
      state.SkipWithError(("solution failed, status " + std::to_string(r.status)).c_str());
      break;
    }
    state.SetIterationTime(r.seconds);
    state.counters["equations"] = r.equations;
    state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.counters["assembly_s"] = assemblySeconds(job);
  }
  for (const char* extension : {".clg", ".PCS", ".PCE"}) std::filesystem::remove(job + extension);
}

BENCHMARK(BM_PcglssCube)
    ->ArgNames({"equations", "selector", "threads"})
    ->ArgsProduct({{30000, 200000, 1000000}, {PCGLSS_SELECT_DIRECT, PCGLSS_SELECT_PCG_DEFAULT}, {1, 8}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

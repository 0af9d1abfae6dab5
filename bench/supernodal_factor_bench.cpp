// The supernodal factorisation of the direct solver on the structure of a hexa8 cantilever mesh
// (nx x ny x nz elements, 3 equations per node), ordered as the solver orders it (METIS on the
// node graph):
//   Analysis/<shape>/<relax>: CHOLMOD's supernodal analysis alone, with its own supernode
//     amalgamation limits ("default") or tighter ones; counters: factor entries (xsize, explicit
//     zeros included), flops and the factor's size in GB. Cheap enough for 300x30x30.
//   Factor/<shape>/<relax>/<threads>: the numeric factorisation of a diagonally dominant matrix
//     of that structure; time = the factorisation alone.
//   Solve/<shape>/<threads>: one solution with that factor (default relax) on that many threads,
//     or CHOLMOD's solution with the same factor ("cholmod"); counter vs_cholmod: the largest
//     difference from CHOLMOD's solution over its largest entry.
//   Product/<shape>: the product of that matrix with a vector (the residual of a solution).
//
// The BLAS is linked in and picks its kernels as it loads, before main: on a processor whose model
// it does not know (a virtual machine's) it takes its oldest kernels, about three times slower
// than those the program names for it. Name them as the program does (SkylakeX with AVX-512,
// Haswell with AVX2, Sandybridge with AVX), e.g. OPENBLAS_CORETYPE=SkylakeX before the command.
//
//   cmake -S . -B build-bench -G Ninja -DVORBIX_BUILD_BENCH=ON && cmake --build build-bench
//   build-bench/bench/supernodal_factor_bench --benchmark_filter='Analysis/300x30x30'
//   build-bench/bench/supernodal_factor_bench --benchmark_filter='Factor/160x16x16'
//   build-bench/bench/supernodal_factor_bench --benchmark_filter='Solve/'

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/grid_node_graph.h"
#include "libs/pcglss/cholmod_view.h"
#include "libs/pcglss/problem.h"
#include "libs/pcglss/supernodal_cholesky.h"

extern "C" {
#include <suitesparse/cholmod.h>
}

namespace {

using pcglss::LowerCsc;

struct Shape {
  int nx, ny, nz;
  std::string name() const { return std::to_string(nx) + "x" + std::to_string(ny) + "x" + std::to_string(nz); }
};

// Amalgamation limits: nrelax[0..2], zrelax[0..2].
struct Relax {
  const char* name;
  std::array<size_t, 3> nrelax;
  std::array<double, 3> zrelax;
};

const Relax kRelax[] = {{"default", {4, 16, 48}, {0.8, 0.1, 0.05}},
                        {"z_0.8_0.05_0.02", {4, 16, 48}, {0.8, 0.05, 0.02}},
                        {"z_0.5_0.05_0.01", {4, 16, 48}, {0.5, 0.05, 0.01}},
                        {"n_4_8_24", {4, 8, 24}, {0.8, 0.1, 0.05}},
                        {"none", {0, 0, 0}, {0.0, 0.0, 0.0}},
                        {"n_8_32_64", {8, 32, 64}, {0.8, 0.1, 0.05}},
                        {"n_16_48_96_z_0.8_0.2_0.1", {16, 48, 96}, {0.8, 0.2, 0.1}},
                        {"z_0.8_0.2_0.1", {4, 16, 48}, {0.8, 0.2, 0.1}}};

// The lower triangle over the equations of a mesh's nodes (every pair of nodes of one element
// coupled, 3 x 3 blocks), with values only when asked (diagonal 100, couplings -1: positive
// definite by diagonal dominance), and the nodes' METIS ordering expanded to the equations.
struct Problem {
  LowerCsc a;
  std::vector<int64_t> perm;
};

Problem problemOf(const Shape& s, bool values, cholmod_common& c) {
  const int64_t sx = s.nx + 1, sy = s.ny + 1, sz = s.nz + 1;
  const int64_t nodes = sx * sy * sz;
  struct Graph {
    std::vector<int64_t> start, rows;
  };
  const Graph grid = vorbix::bench::gridNodeGraph<Graph>(s.nx, s.ny, s.nz);
  const std::vector<int64_t>& start = grid.start;
  const std::vector<int64_t>& adjacent = grid.rows;
  Problem p;
  {
    cholmod_sparse graph =
        pcglss::lowerTriangleView(static_cast<size_t>(nodes), start.data(), adjacent.data(), adjacent.size(), nullptr);
    std::vector<int64_t> nodePerm(static_cast<size_t>(nodes));
    cholmod_l_metis(&graph, nullptr, 0, 0, nodePerm.data(), &c);
    for (int64_t v : nodePerm)
      for (int64_t d = 0; d < 3; ++d) p.perm.push_back(3 * v + d);
  }
  LowerCsc& a = p.a;
  a.n = 3 * nodes;
  a.colStart.reserve(static_cast<size_t>(a.n) + 1);
  a.colStart.push_back(0);
  a.row.reserve(adjacent.size() * 9);
  if (values) a.value.reserve(adjacent.size() * 9);
  for (int64_t v = 0; v < nodes; ++v) {
    for (int64_t d = 0; d < 3; ++d) {
      for (int64_t e = start[static_cast<size_t>(v)]; e < start[static_cast<size_t>(v) + 1]; ++e) {
        const int64_t w = adjacent[static_cast<size_t>(e)];
        for (int64_t d2 = (w == v ? d : 0); d2 < 3; ++d2) {
          a.row.push_back(3 * w + d2);
          if (values) a.value.push_back(w == v && d2 == d ? 100.0 : -1.0);
        }
      }
      a.colStart.push_back(static_cast<int64_t>(a.row.size()));
    }
  }
  return p;
}

cholmod_factor* analyse(const Problem& p, const Relax& relax, cholmod_common& c) {
  cholmod_sparse view = pcglss::lowerTriangleView(static_cast<size_t>(p.a.n), p.a.colStart.data(), p.a.row.data(),
                                                  p.a.row.size(), p.a.value.empty() ? nullptr : p.a.value.data());
  c.nmethods = 1;
  c.method[0].ordering = CHOLMOD_GIVEN;
  c.postorder = 1;
  c.supernodal = CHOLMOD_SUPERNODAL;
  c.final_ll = 1;
  for (int k = 0; k < 3; ++k) {
    c.nrelax[k] = relax.nrelax[static_cast<size_t>(k)];
    c.zrelax[k] = relax.zrelax[static_cast<size_t>(k)];
  }
  return cholmod_l_analyze_p(&view, const_cast<int64_t*>(p.perm.data()), nullptr, 0, &c);
}

void analysis(benchmark::State& state, Shape shape, Relax relax) {
  cholmod_common c{};
  cholmod_l_start(&c);
  const Problem p = problemOf(shape, false, c);
  for (auto _ : state) {
    cholmod_factor* f = analyse(p, relax, c);
    if (f == nullptr) {
      state.SkipWithError("analysis failed");
      break;
    }
    state.counters["equations"] = static_cast<double>(p.a.n);
    state.counters["xsize"] = static_cast<double>(f->xsize);
    state.counters["factor_GB"] = 8e-9 * static_cast<double>(f->xsize);
    state.counters["flops"] = c.fl;
    state.counters["supernodes"] = static_cast<double>(f->nsuper);
    cholmod_l_free_factor(&f, &c);
  }
  cholmod_l_finish(&c);
}

void factor(benchmark::State& state, Shape shape, Relax relax, int threads) {
  cholmod_common c{};
  cholmod_l_start(&c);
  const Problem p = problemOf(shape, true, c);
  cholmod_factor* f = analyse(p, relax, c);
  std::vector<double> x(f->xsize);
  pcglss::SupernodalPattern pattern;
  pattern.n = static_cast<int64_t>(f->n);
  pattern.nsuper = static_cast<int64_t>(f->nsuper);
  pattern.super = static_cast<const int64_t*>(f->super);
  pattern.pi = static_cast<const int64_t*>(f->pi);
  pattern.px = static_cast<const int64_t*>(f->px);
  pattern.rows = static_cast<const int64_t*>(f->s);
  pattern.perm = static_cast<const int64_t*>(f->Perm);
  for (auto _ : state) {
    pcglss::SupernodalLayout layout;
    const auto started = std::chrono::steady_clock::now();
    const int64_t failed = pcglss::factorSupernodal(pattern, p.a, x.data(), threads, layout);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    if (failed >= 0) state.SkipWithError("not positive definite");
    state.counters["xsize"] = static_cast<double>(f->xsize);
    state.counters["flops"] = c.fl;
    state.counters["top_share"] = layout.topShare;
    state.counters["subtree_s"] = layout.subtreeSeconds;
    state.counters["top_s"] = layout.topSeconds;
  }
  cholmod_l_free_factor(&f, &c);
  cholmod_l_finish(&c);
}

// The solutions with the factor of factor(): ours on `threads` threads, or CHOLMOD's (threads 0)
// with the same factor values. time = one solution of one right-hand side.
void solution(benchmark::State& state, Shape shape, int threads) {
  cholmod_common c{};
  cholmod_l_start(&c);
  const Problem p = problemOf(shape, true, c);
  cholmod_factor* f = analyse(p, kRelax[0], c);
  cholmod_l_change_factor(CHOLMOD_REAL, 1, 1, 1, 1, f, &c);
  pcglss::SupernodalPattern pattern;
  pattern.n = static_cast<int64_t>(f->n);
  pattern.nsuper = static_cast<int64_t>(f->nsuper);
  pattern.super = static_cast<const int64_t*>(f->super);
  pattern.pi = static_cast<const int64_t*>(f->pi);
  pattern.px = static_cast<const int64_t*>(f->px);
  pattern.rows = static_cast<const int64_t*>(f->s);
  pattern.perm = static_cast<const int64_t*>(f->Perm);
  pcglss::SupernodalLayout layout;
  double* x = static_cast<double*>(f->x);
  if (pcglss::factorSupernodal(pattern, p.a, x, 8, layout) >= 0) state.SkipWithError("not positive definite");
  const pcglss::SupernodalSolver solver(pattern);
  std::vector<double> b(static_cast<size_t>(p.a.n));
  auto fill = [&] {
    for (size_t i = 0; i < b.size(); ++i) b[i] = 1.0 + 1e-3 * static_cast<double>(i % 17);
  };
  auto cholmodSolution = [&] {
    cholmod_dense rhs{};
    rhs.nrow = rhs.nzmax = rhs.d = b.size();
    rhs.ncol = 1;
    rhs.x = b.data();
    rhs.xtype = CHOLMOD_REAL;
    rhs.dtype = CHOLMOD_DOUBLE;
    cholmod_dense* z = cholmod_l_solve(CHOLMOD_A, f, &rhs, &c);
    const double* values = static_cast<const double*>(z->x);
    std::copy(values, values + b.size(), b.begin());
    cholmod_l_free_dense(&z, &c);
  };
  // How far the solution is from CHOLMOD's (largest difference over the largest entry).
  double difference = 0.0;
  if (threads > 0) {
    fill();
    cholmodSolution();
    const std::vector<double> reference = b;
    fill();
    solver.solve(x, b.data(), 1, threads);
    double scale = 0.0;
    for (size_t i = 0; i < b.size(); ++i) {
      scale = std::max(scale, std::abs(reference[i]));
      difference = std::max(difference, std::abs(b[i] - reference[i]));
    }
    difference /= scale;
  }
  for (auto _ : state) {
    fill();
    const auto started = std::chrono::steady_clock::now();
    if (threads == 0) {
      cholmodSolution();
    } else {
      solver.solve(x, b.data(), 1, threads);
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    state.counters["xsize"] = static_cast<double>(f->xsize);
    state.counters["vs_cholmod"] = difference;
  }
  cholmod_l_free_factor(&f, &c);
  cholmod_l_finish(&c);
}

// The product A x of the matrix of factor() (the direct solution's residual); time = one product.
void product(benchmark::State& state, Shape shape) {
  cholmod_common c{};
  cholmod_l_start(&c);
  const Problem p = problemOf(shape, true, c);
  std::vector<double> x(static_cast<size_t>(p.a.n), 1.0), y(x.size());
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    pcglss::multiplySymmetric(p.a, x.data(), y.data());
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    state.counters["entries"] = static_cast<double>(p.a.row.size());
  }
  cholmod_l_finish(&c);
}

const bool kRegistered = [] {
  for (const Shape& shape : {Shape{160, 16, 16}, Shape{200, 20, 20}, Shape{300, 30, 30}}) {
    for (const Relax& relax : kRelax) {
      benchmark::RegisterBenchmark(("Analysis/" + shape.name() + "/" + relax.name).c_str(), analysis, shape, relax)
          ->Iterations(1)
          ->Unit(benchmark::kSecond);
    }
  }
  for (const Shape& shape : {Shape{80, 8, 8}, Shape{160, 16, 16}}) {
    for (const Relax& relax : kRelax) {
      for (int threads : {1, 4, 8}) {
        benchmark::RegisterBenchmark(
            ("Factor/" + shape.name() + "/" + relax.name + "/" + std::to_string(threads)).c_str(), factor, shape,
            relax, threads)
            ->Iterations(1)
            ->Repetitions(3)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
      }
    }
  }
  for (const Shape& shape : {Shape{80, 8, 8}, Shape{160, 16, 16}}) {
    for (int threads : {0, 1, 2, 4, 8}) {
      benchmark::RegisterBenchmark(
          ("Solve/" + shape.name() + "/" + (threads == 0 ? std::string("cholmod") : std::to_string(threads))).c_str(),
          solution, shape, threads)
          ->Iterations(5)
          ->Repetitions(3)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::RegisterBenchmark("Product/160x16x16", product, Shape{160, 16, 16})
      ->Iterations(5)
      ->Repetitions(3)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace

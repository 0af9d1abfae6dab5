// The work the direct solver does beside the element read, on the node graph of a hexa8 mesh
// (nx x ny x nz elements, every node with 3 equations):
//   Ordering/<shape>/threads:<n>: the nested dissection of the node graph alone, on n threads;
//   WholeGraphOrdering/<shape>: one METIS nested dissection of the whole graph (CHOLMOD's call);
//   OrderingAndAnalysis/<shape>: that, then the symbolic analysis of LL' of the matrix of full
//     blocks in its new order (what NodeOrderingTask does: on the node graph);
//   GivenAnalysis/<shape>: CHOLMOD's analysis with the ordering given, on the matrix in its own
//     order (what the factorisation makes when the matrix is not the full blocks of its graph);
//   PatternAnalysis/<shape>: the analysis alone, by CHOLMOD on the pattern of the equations (built
//     in the new order, then analysed in its natural order);
//   NodeAnalysis/<shape>: the analysis alone, on the node graph in the new order (the same factor);
//   GivenNodeAnalysis/<shape>: the same with the node ordering given, on the node graph in its own
//     order (what the factorisation makes when the matrix is the full blocks of its graph; the
//     same factor as GivenAnalysis).
//   GivenAnalysisWholeGraphOrdering/<shape>: GivenAnalysis with one METIS dissection of the whole
//     graph instead: the fill of the ordering before the graph was split into pieces.
// Counters: the factor's entries and flops (the same for both analyses). The task's thread is new
// at every repetition and touches its memory first, as in a run; GivenAnalysis reuses the memory
// of the calling thread. On a busy machine compare medians of several runs.
//
//   cmake -S . -B build-bench -G Ninja -DVORBIX_BUILD_BENCH=ON && cmake --build build-bench --target early_analysis_bench
//   build-bench/bench/early_analysis_bench --benchmark_filter='/160x16x16'

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/grid_node_graph.h"
#include "libs/pcglss/cholmod_direct.h"
#include "libs/pcglss/cholmod_view.h"
#include "libs/pcglss/node_symbolic.h"
#include "libs/pcglss/node_dissection.h"

extern "C" {
#include <suitesparse/cholmod.h>
}

namespace {

using pcglss::NodeGraph;

struct Shape {
  int nx, ny, nz;
  std::string name() const { return std::to_string(nx) + "x" + std::to_string(ny) + "x" + std::to_string(nz); }
};

NodeGraph nodeGraph(const Shape& s) { return vorbix::bench::gridNodeGraph<NodeGraph>(s.nx, s.ny, s.nz); }

void ordering(benchmark::State& state, Shape shape) {
  const NodeGraph g = nodeGraph(shape);
  const auto threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    if (threads == 1) {
      benchmark::DoNotOptimize(pcglss::nodeDissectionOrdering(g).data());
      continue;
    }
    // The task's thread, the lent ones and this one, which takes pieces while it waits.
    pcglss::NodeOrderingTask task(g, {}, threads);
    task.lendThreads(threads - 2);
    benchmark::DoNotOptimize(task.nodePermutation().data());
  }
}

// One nested dissection of the whole graph by CHOLMOD's call of METIS, on one thread: the
// ordering before the graph was split into pieces.
void wholeGraphOrdering(benchmark::State& state, Shape shape) {
  const NodeGraph g = nodeGraph(shape);
  const size_t nodes = g.start.size() - 1;
  cholmod_common c{};
  cholmod_l_start(&c);
  cholmod_sparse graph = pcglss::lowerTriangleView(nodes, g.start.data(), g.rows.data(), g.rows.size(), nullptr);
  std::vector<int64_t> perm(nodes);
  for (auto _ : state) {
    if (!cholmod_l_metis(&graph, nullptr, 0, 0, perm.data(), &c)) state.SkipWithError("METIS failed");
  }
  cholmod_l_finish(&c);
}

void orderingAndAnalysis(benchmark::State& state, Shape shape) {
  const NodeGraph g = nodeGraph(shape);
  const std::vector<int32_t> equations(g.start.size() - 1, 3);
  for (auto _ : state) {
    pcglss::NodeOrderingTask task(g, equations);
    if (!task.analysed()) state.SkipWithError("no analysis");
  }
}

void givenAnalysis(benchmark::State& state, Shape shape, bool wholeGraph) {
  const NodeGraph g = nodeGraph(shape);
  std::vector<int64_t> nodePerm;
  if (wholeGraph) {
    cholmod_common c{};
    cholmod_l_start(&c);
    cholmod_sparse graph =
        pcglss::lowerTriangleView(g.start.size() - 1, g.start.data(), g.rows.data(), g.rows.size(), nullptr);
    nodePerm.resize(g.start.size() - 1);
    if (!cholmod_l_metis(&graph, nullptr, 0, 0, nodePerm.data(), &c)) state.SkipWithError("METIS failed");
    cholmod_l_finish(&c);
  } else {
    pcglss::NodeOrderingTask task(g);
    nodePerm = task.nodePermutation();
  }
  // The matrix of full 3 x 3 blocks in its own order, and the ordering expanded to it.
  const auto nodes = static_cast<int64_t>(g.start.size()) - 1;
  std::vector<int64_t> colStart{0}, row;
  for (int64_t v = 0; v < nodes; ++v) {
    for (int64_t d = 0; d < 3; ++d) {
      for (int64_t e = g.start[static_cast<size_t>(v)]; e < g.start[static_cast<size_t>(v) + 1]; ++e) {
        const int64_t w = g.rows[static_cast<size_t>(e)];
        for (int64_t d2 = (w == v ? d : 0); d2 < 3; ++d2) row.push_back(3 * w + d2);
      }
      colStart.push_back(static_cast<int64_t>(row.size()));
    }
  }
  std::vector<int64_t> perm;
  for (int64_t v : nodePerm)
    for (int64_t d = 0; d < 3; ++d) perm.push_back(3 * v + d);
  cholmod_common c{};
  cholmod_l_start(&c);
  cholmod_sparse a =
      pcglss::lowerTriangleView(static_cast<size_t>(3 * nodes), colStart.data(), row.data(), row.size(), nullptr);
  c.nmethods = 1;
  c.method[0].ordering = CHOLMOD_GIVEN;
  c.postorder = 1;
  c.supernodal = CHOLMOD_SUPERNODAL;
  c.final_ll = 1;
  for (auto _ : state) {
    cholmod_factor* f = cholmod_l_analyze_p(&a, perm.data(), nullptr, 0, &c);
    if (f == nullptr) {
      state.SkipWithError("analysis failed");
      break;
    }
    state.counters["xsize"] = static_cast<double>(f->xsize);
    state.counters["flops"] = c.fl;
    cholmod_l_free_factor(&f, &c);
  }
  cholmod_l_finish(&c);
}

// The node graph renumbered by METIS's ordering: node order[k] becomes node k.
NodeGraph orderedGraph(const NodeGraph& g) {
  std::vector<int64_t> order;
  {
    pcglss::NodeOrderingTask task(g);
    order = task.nodePermutation();
  }
  const size_t nodes = g.start.size() - 1;
  std::vector<int64_t> position(nodes);
  for (size_t k = 0; k < nodes; ++k) position[static_cast<size_t>(order[k])] = static_cast<int64_t>(k);
  std::vector<std::vector<int64_t>> columns(nodes);
  for (size_t v = 0; v < nodes; ++v) {
    for (int64_t p = g.start[v]; p < g.start[v + 1]; ++p) {
      const int64_t x = position[v], y = position[static_cast<size_t>(g.rows[static_cast<size_t>(p)])];
      columns[static_cast<size_t>(std::min(x, y))].push_back(std::max(x, y));
    }
  }
  NodeGraph h;
  h.start.push_back(0);
  for (auto& column : columns) {
    std::sort(column.begin(), column.end());
    h.rows.insert(h.rows.end(), column.begin(), column.end());
    h.start.push_back(static_cast<int64_t>(h.rows.size()));
  }
  return h;
}

void startAnalysis(cholmod_common& c) {
  cholmod_l_start(&c);
  c.nmethods = 1;
  c.method[0].ordering = CHOLMOD_NATURAL;
  c.postorder = 1;
  c.supernodal = CHOLMOD_SUPERNODAL;
  c.final_ll = 1;
}

void patternAnalysis(benchmark::State& state, Shape shape) {
  const NodeGraph g = orderedGraph(nodeGraph(shape));
  const auto nodes = static_cast<int64_t>(g.start.size()) - 1;
  cholmod_common c{};
  startAnalysis(c);
  for (auto _ : state) {
    std::vector<int64_t> colStart{0};
    pcglss::FillVector<int64_t> row;
    for (int64_t v = 0; v < nodes; ++v) {
      for (int64_t d = 0; d < 3; ++d) {
        for (int64_t e = g.start[static_cast<size_t>(v)]; e < g.start[static_cast<size_t>(v) + 1]; ++e) {
          const int64_t w = g.rows[static_cast<size_t>(e)];
          for (int64_t d2 = (w == v ? d : 0); d2 < 3; ++d2) row.push_back(3 * w + d2);
        }
        colStart.push_back(static_cast<int64_t>(row.size()));
      }
    }
    cholmod_sparse a =
        pcglss::lowerTriangleView(static_cast<size_t>(3 * nodes), colStart.data(), row.data(), row.size(), nullptr);
    cholmod_factor* f = cholmod_l_analyze(&a, &c);
    if (f == nullptr) {
      state.SkipWithError("analysis failed");
      break;
    }
    state.counters["xsize"] = static_cast<double>(f->xsize);
    cholmod_l_free_factor(&f, &c);
  }
  cholmod_l_finish(&c);
}

void nodeAnalysis(benchmark::State& state, Shape shape) {
  const NodeGraph g = orderedGraph(nodeGraph(shape));
  const std::vector<int32_t> equations(g.start.size() - 1, 3);
  cholmod_common c{};
  startAnalysis(c);
  for (auto _ : state) {
    cholmod_factor* f = pcglss::analyseFullBlocks(g, equations, c);
    if (f == nullptr) {
      state.SkipWithError("analysis failed");
      break;
    }
    state.counters["xsize"] = static_cast<double>(f->xsize);
    cholmod_l_free_factor(&f, &c);
  }
  cholmod_l_finish(&c);
}

void givenNodeAnalysis(benchmark::State& state, Shape shape) {
  const NodeGraph g = nodeGraph(shape);
  std::vector<int64_t> nodePerm;
  {
    pcglss::NodeOrderingTask task(g);
    nodePerm = task.nodePermutation();
  }
  const std::vector<int32_t> equations(g.start.size() - 1, 3);
  cholmod_common c{};
  startAnalysis(c);
  for (auto _ : state) {
    cholmod_factor* f = pcglss::analyseFullBlocksOrdered(g, equations, nodePerm, c);
    if (f == nullptr) {
      state.SkipWithError("analysis failed");
      break;
    }
    state.counters["xsize"] = static_cast<double>(f->xsize);
    cholmod_l_free_factor(&f, &c);
  }
  cholmod_l_finish(&c);
}

const bool kRegistered = [] {
  for (const Shape& shape : {Shape{80, 8, 8}, Shape{160, 16, 16}, Shape{200, 20, 20}}) {
    benchmark::RegisterBenchmark(("Ordering/" + shape.name()).c_str(), ordering, shape)
        ->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)
        ->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark(("WholeGraphOrdering/" + shape.name()).c_str(), wholeGraphOrdering, shape)
        ->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark(("OrderingAndAnalysis/" + shape.name()).c_str(), orderingAndAnalysis, shape)
        ->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark(("GivenAnalysis/" + shape.name()).c_str(), givenAnalysis, shape, false)
        ->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark(("PatternAnalysis/" + shape.name()).c_str(), patternAnalysis, shape)
        ->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("NodeAnalysis/" + shape.name()).c_str(), nodeAnalysis, shape)
        ->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("GivenNodeAnalysis/" + shape.name()).c_str(), givenNodeAnalysis, shape)
        ->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("GivenAnalysisWholeGraphOrdering/" + shape.name()).c_str(), givenAnalysis, shape, true)
        ->Iterations(1)->Repetitions(1)->Unit(benchmark::kSecond);
  }
  return true;
}();

}  // namespace

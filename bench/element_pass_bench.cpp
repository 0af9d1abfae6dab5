// Elements per second of the element pass over a linear elastic block of hexa8 or tetra10
// elements, at 1, 2 and 8 threads (hexa8 also at 4; pool mode): kinematics, the continuum and field kernels,
// packing of the stiffness matrices and the reduction of the nodal sums. And the pass over a
// block of 40 000 hexa8 (40 x 40 x 25), elastic and in von Mises plasticity with every point
// flowing (a uniform axial strain of three yield strains, the second iteration of a step: the
// plastic correction and the tangent of its return), with the time per element. Each line gives
// the wall time and the CPU time of the whole process (all workers): on a shared machine the
// CPU time per element is the steadier figure, and wall against CPU shows how far the workers
// ran side by side.
//
//   cmake -S . -B build-bench -G Ninja -DVORBIX_BUILD_BENCH=ON && cmake --build build-bench
//   build-bench/bench/element_pass_bench

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "analysis_data/analysis_context.h"
#include "analysis_data/analysis_layout.h"
#include "analysis_data/element_types.h"
#include "core/parallel/thread_pool.h"
#include "core/run_state.h"
#include "core/store/buffer_memory.h"
#include "core/store/fdb.h"
#include "core/store/mdb.h"
#include "elements/common/element_context.h"
#include "elements/pass/element_pass.h"
#include "elements/worker/packed_matrix.h"
#include "model/model_classes.h"

namespace {

using namespace vorbix;

constexpr double kYield = 1.0;  // against E = 1000

// A block of n x n x n cells, each cell one hexa8 or six tetra10 (Kuhn split); nodes on the
// doubled grid so that the tetra10 edge midpoints are grid points.
class ElasticBlock {
 public:
  ElasticBlock(ElementTypeCode type, int32_t n, int32_t threads) : ElasticBlock(type, n, n, n, threads, false) {}
  // nx x ny x nz cells; plastic: von Mises with linear hardening, strained past yield.
  ElasticBlock(ElementTypeCode type, int32_t nx, int32_t ny, int32_t nz, int32_t threads, bool plastic) {
    resetRunState();
    setBufferMemoryConfig(BufferMemoryConfig{});
    mdbReset();
    runState().dimension = 3;
    runState().workerThreadSetting = threads;
    mdbInitSchema();
    runState().recordStoreClearPending = 1;
    resetAnalysisLayout();
    runState().dimension = 3;
    runState().workerThreadSetting = threads;
    AnalysisLayout& a = analysisLayout();
    model_ = std::make_unique<cfeamodel>();
    model_->system.reset(std::make_unique<csystem>());
    auto material = std::make_unique<cmaterial>();
    material->resolvedFieldCodes = {kKwContinuumField};
    material->prop_young_modulus.reset(std::make_unique<cprop_young_modulus>());
    material->prop_young_modulus->value = 1000.0;
    material->prop_poisson_ratio.reset(std::make_unique<cprop_poisson_ratio>());
    material->prop_poisson_ratio->value = 0.3;
    if (plastic) {
      material->prop_vonmises_yield.reset(std::make_unique<cprop_vonmises_yield>());
      material->prop_vonmises_yield->value = kYield;
      material->prop_isotropic_hardening.reset(std::make_unique<cprop_isotropic_hardening>());
      material->prop_isotropic_hardening->value = 100.0;
    }
    model_->material.append(std::move(material));
    a.model = model_.get();
    a.geometryFormulation = kKwLinear;
    a.stiffnessMatrixFlag = 1;
    a.newtonIteration = plastic ? 2 : 1;
    std::vector<int32_t> equation, group;
    const auto add = [&](KeywordCode code, int32_t count, bool solved) {
      for (int32_t k = 0; k < count; ++k) {
        equation.push_back(solved ? k : -kKwOff);
        group.push_back(-code);
      }
      a.groupSwitch[code - kFirstFeatureSwitch] = 1;
    };
    add(kGroupDisplacement, 3, false);
    add(kGroupVelocity, 3, true);
    add(kGroupStress, 7, false);
    add(kGroupTotalStrain, 6, false);
    if (plastic) {
      add(kGroupYield, 1, false);
      add(kGroupEquivalentPlasticStrain, 1, false);
      add(kGroupPlasticStrain, 6, false);
    }
    const int32_t V = static_cast<int32_t>(equation.size());
    a.variablesPerNode = a.valuesPerNode = V;
    a.valuesPerVariable = 1;
    mdbSetDerivedWidths(V, V);
    mdbResetDatabase(kDbLayoutEquationIndex, V);
    mdbResetDatabase(kDbLayoutGroupCodes, V);
    int32_t count = V;
    mdbAccessRecord(kDbLayoutEquationIndex, 0, equation.data(), nullptr, &count, 0, kAccessWrite);
    mdbAccessRecord(kDbLayoutGroupCodes, 0, group.data(), nullptr, &count, 0, kAccessWrite);
    double dt = 1.0;
    count = 1;
    mdbAccessRecord(kDbTimeIncrement, 0, nullptr, &dt, &count, 1, kAccessWrite);
    int32_t setting = -kKwDefault;
    mdbAccessRecord(kDbSolverOption, 0, &setting, nullptr, &count, 0, kAccessWrite);

    const int32_t mx = 2 * nx + 1, my = 2 * ny + 1, mz = 2 * nz + 1;
    const auto id = [mx, my](int32_t i, int32_t j, int32_t k) { return i + mx * (j + my * k); };
    std::vector<double> zeros(static_cast<std::size_t>(V), 0.0), strained(static_cast<std::size_t>(V), 0.0);
    const double axial = plastic ? 3.0 * kYield / 1000.0 : 0.0;
    for (int32_t k = 0; k < mz; ++k) {
      for (int32_t j = 0; j < my; ++j) {
        for (int32_t i = 0; i < mx; ++i) {
          double x[3] = {0.5 * i, 0.5 * j, 0.5 * k};
          int32_t c = 3;
          mdbAccessRecord(kDbNode, id(i, j, k), nullptr, x, &c, 0, kAccessWrite);
          mdbAccessRecord(kDbNode, id(i, j, k), nullptr, x, &c, 1, kAccessWrite);
          c = V;
          strained[0] = axial * x[0];
          mdbAccessRecord(kDbNodeValues, id(i, j, k), nullptr, zeros.data(), &c, 0, kAccessWrite);
          mdbAccessRecord(kDbNodeValues, id(i, j, k), nullptr, strained.data(), &c, 1, kAccessWrite);
        }
      }
    }
    const int32_t tets[6][4] = {{0, 1, 3, 7}, {0, 3, 2, 7}, {0, 2, 6, 7}, {0, 6, 4, 7}, {0, 4, 5, 7}, {0, 5, 1, 7}};
    int32_t e = 0;
    const auto write = [&](std::vector<int32_t> record) {
      int32_t c = static_cast<int32_t>(record.size());
      mdbAccessRecord(kDbElement, e, record.data(), nullptr, &c, 0, kAccessWrite);
      mdbAccessRecord(kDbSolverElement, e, record.data(), nullptr, &c, 0, kAccessWrite);
      int32_t material0 = 0;
      c = 1;
      mdbAccessRecord(kDbElementMaterialtype, e, &material0, nullptr, &c, 0, kAccessWrite);
      ++e;
    };
    for (int32_t k = 0; k < nz; ++k) {
      for (int32_t j = 0; j < ny; ++j) {
        for (int32_t i = 0; i < nx; ++i) {
          std::array<std::array<int32_t, 3>, 8> corner;
          for (int32_t c = 0; c < 8; ++c) corner[static_cast<std::size_t>(c)] = {2 * (i + (c & 1)), 2 * (j + ((c >> 1) & 1)), 2 * (k + ((c >> 2) & 1))};
          if (type == kElementHexa8) {
            std::vector<int32_t> record = {kElementHexa8};
            for (const auto& c : corner) record.push_back(id(c[0], c[1], c[2]));
            write(record);
            continue;
          }
          for (const auto& t : tets) {
            std::array<std::array<int32_t, 3>, 4> v;
            for (int32_t q = 0; q < 4; ++q) v[static_cast<std::size_t>(q)] = corner[static_cast<std::size_t>(t[q])];
            const auto diff = [&](int32_t q, int32_t r) { return v[static_cast<std::size_t>(q)][static_cast<std::size_t>(r)] - v[0][static_cast<std::size_t>(r)]; };
            const int64_t volume = static_cast<int64_t>(diff(1, 0)) * (diff(2, 1) * diff(3, 2) - diff(2, 2) * diff(3, 1)) -
                                   static_cast<int64_t>(diff(1, 1)) * (diff(2, 0) * diff(3, 2) - diff(2, 2) * diff(3, 0)) +
                                   static_cast<int64_t>(diff(1, 2)) * (diff(2, 0) * diff(3, 1) - diff(2, 1) * diff(3, 0));
            if (volume < 0) std::swap(v[1], v[2]);
            std::vector<int32_t> record = {kElementTetra10};
            for (int32_t node = 0; node < 10; ++node) {
              double xi[3];
              elementNodeNaturalCoordinates(kElementTetra10, node, xi);
              const double lambda[4] = {1.0 - xi[0] - xi[1] - xi[2], xi[0], xi[1], xi[2]};
              int32_t g[3] = {};
              for (int32_t r = 0; r < 3; ++r) {
                double s = 0.0;
                for (int32_t q = 0; q < 4; ++q) s += lambda[q] * v[static_cast<std::size_t>(q)][static_cast<std::size_t>(r)];
                g[r] = static_cast<int32_t>(s + 0.5);
              }
              record.push_back(id(g[0], g[1], g[2]));
            }
            write(record);
          }
        }
      }
    }
    elements_ = e;
  }
  ~ElasticBlock() {
    releaseElementPassAccumulators();
    releaseThreadPool();
    analysisLayout().model = nullptr;
    resetAnalysisLayout();
    runState().recordStoreClearPending = 1;
    mdbClearPending();
    releaseBufferMemory();
    resetRunState();
  }
  int32_t elements() const { return elements_; }

 private:
  std::unique_ptr<cfeamodel> model_;
  int32_t elements_ = 0;
};

void run(benchmark::State& state, ElementTypeCode type, int32_t cells) {
  ElasticBlock block(type, cells, static_cast<int32_t>(state.range(0)));
  for (auto _ : state) {
    allocateElementMatrixStores();
    ElementProc();
    freeElementMatrixStores();
  }
  state.counters["elements/s"] =
      benchmark::Counter(static_cast<double>(block.elements()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ElementPassHexa8(benchmark::State& state) { run(state, kElementHexa8, 16); }
void BM_ElementPassTetra10(benchmark::State& state) { run(state, kElementTetra10, 8); }

// The 40 000 hexa8, elastic or plastic: elements per second and seconds per element.
void runLarge(benchmark::State& state, bool plastic) {
  ElasticBlock block(kElementHexa8, 40, 40, 25, static_cast<int32_t>(state.range(0)), plastic);
  for (auto _ : state) {
    allocateElementMatrixStores();
    ElementProc();
    freeElementMatrixStores();
  }
  const double elements = static_cast<double>(block.elements());
  state.counters["elements/s"] = benchmark::Counter(elements, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["time/element"] =
      benchmark::Counter(elements, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ElementPassHexa8Elastic40k(benchmark::State& state) { runLarge(state, false); }
void BM_ElementPassHexa8Plastic40k(benchmark::State& state) { runLarge(state, true); }

// The 40 000 elastic hexa8 passes as a run has them, unlike the repeated pass above: the first
// pass of a run writes into stores that hold nothing yet (record arrays and pages made in the
// pass), and the next finds the state records of the last on the scratch file, where they went
// while the solver ran, and the workers' scratch and nodal sums given back. Argument 0 of the
// pair: 1 for the first pass, 0 for the next.
void BM_ElementPassHexa8AsInARun(benchmark::State& state) {
  ::setenv("KIVO_TEMP", "/tmp", 0);
  const bool first = state.range(0) != 0;
  ElasticBlock block(kElementHexa8, 40, 40, 25, static_cast<int32_t>(state.range(1)), false);
  allocateElementMatrixStores();
  ElementProc();
  for (auto _ : state) {
    state.PauseTiming();
    releaseElementPassAccumulators();
    if (first) {
      // Cleared while they hold records: the record arrays go too.
      mdbClearDatabase(kDbStiffnessMatrixIndex, 0);
      fdbClearVersion(0);
      fdbClearVersion(1);
    } else {
      freeElementMatrixStores();
      pageOutBufferFrames();
    }
    allocateElementMatrixStores();
    state.ResumeTiming();
    ElementProc();
  }
  freeElementMatrixStores();
  state.counters["elements/s"] =
      benchmark::Counter(static_cast<double>(block.elements()), benchmark::Counter::kIsIterationInvariantRate);
}

// A digest of everything one pass writes: the packed element matrices (values and index words),
// the element state records, the element summaries and the nodal diagonal and residual sums. A
// change that must leave the numbers bit for bit as they are leaves the digest unchanged, at any
// thread count; the label of BM_ElementPassDigest shows it.
class Digest {
 public:
  void add(const void* bytes, std::size_t size) {
    const auto* b = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < size; ++i) hash_ = (hash_ ^ b[i]) * 1099511628211ull;
  }
  void addInt(int32_t value) { add(&value, sizeof value); }
  uint64_t value() const { return hash_; }

 private:
  uint64_t hash_ = 1469598103934665603ull;
};

// The element records' digest, then the nodal sums' (added in element order whatever the number
// of workers, so that both are the same at every thread count).
std::array<uint64_t, 2> passDigest(int32_t elements) {
  Digest digest, nodal;
  for (int32_t e = 0; e < elements; ++e) {
    int32_t length = 0;
    const double* values = fdbReadRecordWithLength(kStiffnessValueDatabase, e, &length, 0);
    digest.addInt(length);
    if (values) digest.add(values, sizeof(double) * static_cast<std::size_t>(length));
    const std::span<int32_t> words = mdbIntView(kDbStiffnessMatrixIndex, e, 0);
    digest.add(words.data(), words.size_bytes());
    for (const int32_t version : {0, 1}) {
      const double* state = fdbReadRecordWithLength(kElementStateDatabase, e, &length, version);
      digest.addInt(length);
      if (state) digest.add(state, sizeof(double) * static_cast<std::size_t>(length));
    }
    const std::span<double> summary = mdbRealView(kDbElementSummary, e, 0);
    digest.add(summary.data(), summary.size_bytes());
  }
  const int32_t lastNode = mdbLastIndex(kDbNode, nullptr, 0);
  for (int32_t node = 0; node <= lastNode; ++node) {
    for (const int32_t database : {kDbNodeDiagonal, kDbNodeResidual}) {
      const std::span<double> sums = mdbRealView(database, node, 0);
      nodal.add(sums.data(), sums.size_bytes());
    }
  }
  return {digest.value(), nodal.value()};
}

// Two passes (the second reads the state the first wrote) of each block, at the thread count.
void BM_ElementPassDigest(benchmark::State& state) {
  const auto threads = static_cast<int32_t>(state.range(0));
  char label[320] = {};
  for (auto _ : state) {
    std::string text;
    const auto add = [&](uint64_t value) {
      char part[24];
      std::snprintf(part, sizeof part, "%016llx ", static_cast<unsigned long long>(value));
      text += part;
    };
    for (const int32_t kind : {0, 1, 2}) {
      ElasticBlock block = kind == 0   ? ElasticBlock(kElementHexa8, 6, threads)
                           : kind == 1 ? ElasticBlock(kElementTetra10, 4, threads)
                                       : ElasticBlock(kElementHexa8, 6, 5, 4, threads, true);
      for (int32_t pass = 0; pass < 2; ++pass) {
        allocateElementMatrixStores();
        ElementProc();
        if (pass == 1) {
          const std::array<uint64_t, 2> digests = passDigest(block.elements());
          add(digests[0]);
          add(digests[1]);
        }
        freeElementMatrixStores();
      }
    }
    std::snprintf(label, sizeof label, "%s", text.c_str());
  }
  state.SetLabel(label);
}

BENCHMARK(BM_ElementPassHexa8)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ElementPassTetra10)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ElementPassHexa8Elastic40k)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ElementPassHexa8Plastic40k)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ElementPassHexa8AsInARun)->ArgsProduct({{1, 0}, {1, 8}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ElementPassDigest)->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// The contact pass of one Newton iteration over a model of about 100 000 contact faces: two
// blocks of 224 x 224 x 1 hexa8, the upper one pressed 1e-4 into the lower one, the lower block's
// top faces and the upper block's bottom faces contact surfaces with their nodes (the face
// search tree is in use above 512 faces). Each iteration: the face pass, the node pass (search
// and law, one contact element per node in contact), the reduction and the removal of the
// contact elements; at 1 and 8 threads (pool mode).
//
//   cmake -S . -B build-bench -G Ninja -DVORBIX_BUILD_BENCH=ON && cmake --build build-bench
//   build-bench/bench/contact_pass_bench

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "analysis_data/analysis_context.h"
#include "analysis_data/analysis_layout.h"
#include "analysis_data/element_types.h"
#include "analysis_data/equation_layout.h"
#include "constraints/contact/common/contact.h"
#include "constraints/contact/common/contact_removal.h"
#include "constraints/contact/common/contact_surfaces.h"
#include "constraints/contact/pass/contact_pass.h"
#include "core/parallel/thread_pool.h"
#include "core/run_state.h"
#include "core/store/buffer_memory.h"
#include "core/store/mdb.h"
#include "elements/common/element_context.h"
#include "elements/pass/element_pass.h"
#include "model/model_classes.h"

namespace {

using namespace vorbix;

constexpr int32_t kCells = 224;  // per side of each block: 2 x 224^2 = 100 352 contact faces

// The constructor builds the run state, the record store, the layout and the model, then the
// element stores and contact surfaces. The destructor takes all of it down, so each benchmark run
// starts from an empty store.
class PressedBlocks {
 public:
  explicit PressedBlocks(int32_t threads) {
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
    // The layout points at this model. The destructor clears that pointer before the member is
    // destroyed.
    model_ = std::make_unique<cfeamodel>();
    model_->system.reset(std::make_unique<csystem>());
    auto material = std::make_unique<cmaterial>();
    material->resolvedFieldCodes = {kKwContinuumField};
    material->prop_young_modulus.reset(std::make_unique<cprop_young_modulus>());
    material->prop_young_modulus->value = 1000.0;
    material->prop_poisson_ratio.reset(std::make_unique<cprop_poisson_ratio>());
    material->prop_poisson_ratio->value = 0.3;
    model_->material.append(std::move(material));
    a.model = model_.get();
    a.geometryFormulation = kKwLinear;
    a.stiffnessMatrixFlag = 1;
    a.newtonIteration = 1;
    std::vector<int32_t> equation, group;
    // Each value of a group gets an equation number (0..count-1 for solved groups, -kKwOff
    // otherwise) and its group code negated. The group's switch is turned on.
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
    // V = 3 + 3 + 7 + 6 = 19 values per node, one per variable.
    const int32_t V = static_cast<int32_t>(equation.size());
    a.variablesPerNode = a.valuesPerNode = V;
    a.valuesPerVariable = 1;
    mdbSetDerivedWidths(V, V);
    mdbResetDatabase(kDbLayoutEquationIndex, V);
    mdbResetDatabase(kDbLayoutGroupCodes, V);
    int32_t count = V;
    // Record 0 of each layout database holds all V entries.
    mdbAccessRecord(kDbLayoutEquationIndex, 0, equation.data(), nullptr, &count, 0, kAccessWrite);
    mdbAccessRecord(kDbLayoutGroupCodes, 0, group.data(), nullptr, &count, 0, kAccessWrite);
    double dt = 1.0;
    count = 1;
    mdbAccessRecord(kDbTimeIncrement, 0, nullptr, &dt, &count, 1, kAccessWrite);
    int32_t setting = -kKwDefault;
    mdbAccessRecord(kDbSolverOption, 0, &setting, nullptr, &count, 0, kAccessWrite);
    equationDofMap().equationsPerNode = 3;
    mdbResetDatabase(kDbNodeResidual, V + 3 + 1);

    const int32_t n = kCells;
    // Block b starts at b * 2 * 225^2; i runs fastest, then j, then the layer k. Example: block 1,
    // i 0, j 0, k 1 gives 101250 + 225*225 = 151875.
    const auto id = [n](int32_t block, int32_t i, int32_t j, int32_t k) {
      return block * 2 * (n + 1) * (n + 1) + i + (n + 1) * (j + (n + 1) * k);
    };
    std::vector<double> zeros(static_cast<std::size_t>(V), 0.0);
    for (int32_t block = 0; block < 2; ++block) {
      for (int32_t k = 0; k <= 1; ++k) {
        for (int32_t j = 0; j <= n; ++j) {
          for (int32_t i = 0; i <= n; ++i) {
            const int32_t node = id(block, i, j, k);
            // z is block + k, so the lower block spans z 0..1 and the upper one z 1..2, and the
            // two meet on z = 1.
            double x[3] = {1.0 * i / n, 1.0 * j / n, 1.0 * (block + k)};
            int32_t c = 3;
            mdbAccessRecord(kDbNode, node, nullptr, x, &c, 0, kAccessWrite);
            mdbAccessRecord(kDbNode, node, nullptr, x, &c, 1, kAccessWrite);
            // Only the upper block's current positions drop by 1e-4, which presses its bottom
            // faces into the lower block's top.
            double positions[6] = {x[0], x[1], x[2], x[0], x[1], x[2] - (block == 1 ? 1e-4 : 0.0)};
            c = 6;
            mdbAccessRecord(kDbNodePositions, node, nullptr, positions, &c, 0, kAccessWrite);
            c = V;
            mdbAccessRecord(kDbNodeValues, node, nullptr, zeros.data(), &c, 0, kAccessWrite);
            mdbAccessRecord(kDbNodeValues, node, nullptr, zeros.data(), &c, 1, kAccessWrite);
          }
        }
      }
    }
    // One contact boundary condition holds the faces of both blocks.
    auto set = std::make_unique<cboundary_condition>();
    set->resolvedType = kKwBcContact;
    set->type_values = {7.0};
    set->time.reset(std::make_unique<ctime_function>());
    set->time->type = 1;
    set->time->time_values = {0.0, 1.0, 1.0, 1.0};
    int32_t e = 0;
    for (int32_t block = 0; block < 2; ++block) {
      for (int32_t j = 0; j < n; ++j) {
        for (int32_t i = 0; i < n; ++i) {
          std::vector<int32_t> record = {kElementHexa8};
          // Corner c takes its i, j and k offsets from bits 0, 1 and 2: c = 5 gives (1, 0, 1).
          for (int32_t c = 0; c < 8; ++c) record.push_back(id(block, i + (c & 1), j + ((c >> 1) & 1), (c >> 2) & 1));
          int32_t c = static_cast<int32_t>(record.size());
          mdbAccessRecord(kDbElement, e, record.data(), nullptr, &c, 0, kAccessWrite);
          mdbAccessRecord(kDbSolverElement, e, record.data(), nullptr, &c, 0, kAccessWrite);
          int32_t material0 = 0;
          c = 1;
          mdbAccessRecord(kDbElementMaterialtype, e, &material0, nullptr, &c, 0, kAccessWrite);
          // Each element adds a triple with its number and a face: 5 for the lower block's top, 4
          // for the upper block's bottom.
          set->geometry.insert(set->geometry.end(), {1, e, block == 0 ? 5 : 4});
          ++e;
        }
      }
    }
    model_->boundary_condition.append(std::move(set));
    // The element diagonals the contact pass takes its stiffness from.
    allocateElementMatrixStores();
    // ElementProc fills the stores just allocated. The surfaces are built from the contact set
    // after the contact state is cleared.
    ElementProc();
    resetContactState();
    buildContactSurfaces();
  }
  // The teardown runs in reverse order. The layout's model pointer is cleared before the layout
  // reset, and the run state is reset last.
  ~PressedBlocks() {
    freeElementMatrixStores();
    releaseThreadPool();
    analysisLayout().model = nullptr;
    resetAnalysisLayout();
    resetContactState();
    runState().recordStoreClearPending = 1;
    mdbClearPending();
    releaseBufferMemory();
    resetRunState();
  }

 private:
  std::unique_ptr<cfeamodel> model_;
};

void BM_ContactPass(benchmark::State& state) {
  // One model serves all iterations, at the thread count given by the benchmark argument.
  PressedBlocks blocks(static_cast<int32_t>(state.range(0)));
  int64_t elements = 0;
  for (auto _ : state) {
    // The count is read before the removal, and every iteration starts again with no contact
    // elements.
    ContactProc(true);
    elements = contactElementCount();
    removeContactElements();
  }
  state.counters["faces"] = contactState().faceCount;
  state.counters["contact elements"] = static_cast<double>(elements);
  // This counter is a rate: the face count is multiplied by the iterations and divided by the
  // elapsed time, which gives faces per second.
  state.counters["faces/s"] =
      benchmark::Counter(static_cast<double>(contactState().faceCount), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

// Real time is measured because the pass also runs on pool threads, whose work the calling
// thread's CPU time would not include.
BENCHMARK(BM_ContactPass)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

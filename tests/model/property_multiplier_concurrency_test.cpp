/*
 * Checks that eight workers evaluating one property object at once get correct values, and that
 * its multiplier ends up resolved just as after a single resolution. Before each test the fixture
 * clears the thread-pool environment variables, resets run state and asks for eight worker
 * threads. Afterwards it releases the pool and resets again, so the thread setting does not leak
 * into other tests. The first test repeats the race twenty times on fresh objects; in the second,
 * every worker meets an unknown variable name.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "core/fatal.h"
#include "core/parallel/parallel_region.h"
#include "core/parallel/thread_pool.h"
#include "core/run_state.h"
#include "core/store/keyword_code.h"
#include "model/property_multiplier.h"
#include "support/env_guard.h"
#include "support/recording_window.h"

namespace vorbix {
namespace {

constexpr int32_t kThreads = 8;

// Worker threads of one parallel region evaluate the same property objects at once, as the
// element pass does: the first evaluations race to resolve the multipliers' names.
class PropertyMultiplierConcurrency : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.unset("KIVO_MTHREAD_POOL").unset("KIVO_MTHREAD_WAIT").unset("KIVO_MTHREAD_SPIN");
    fillCodeNames();
    resetRunState();
    runState().recordStoreClearPending = 1;
    runState().workerThreadSetting = kThreads;
    // Applies the run-state settings written just above, so it has to come after them.
    threadSettings();
  }
  void TearDown() override {
    releaseThreadPool();
    resetRunState();
  }

  test::EnvGuard env_;
  test::RecordingWindow window_;
};

TEST_F(PropertyMultiplierConcurrency, EightThreadsResolveOneMultiplier) {
  // Each round uses new objects, so the name is unresolved again and the race happens anew.
  for (int round = 0; round < 20; ++round) {
    cprop_thermal_conductivity conductivity;
    conductivity.value = 50.0;
    auto multiplier = std::make_unique<cprop_multiplier>();
    multiplier->svariable = L"temp";
    multiplier->type = 0;
    multiplier->rdata = {0.0, 1.0, 100.0, 0.5};
    conductivity.prop_multiplier.append(std::move(multiplier));

    std::atomic<int32_t> arrived{0};
    std::atomic<int32_t> wrongCodes{0};
    std::atomic<int32_t> wrongValues{0};
    std::atomic<int32_t> evaluations{0};
    std::vector<int32_t> regionThreads(1, 0);
    runParallel(
        [&](void*) -> uint32_t {
          // Start together, so the first evaluations overlap (bounded wait).
          arrived.fetch_add(1);
          // The spin is capped at a million turns: if a worker never arrives, the others go on
          // instead of hanging.
          for (int spin = 0; spin < 1000000 && arrived.load() < kThreads; ++spin) {
          }
          int32_t i = 0;
          // nextParallelIndex hands out the indices 0 to 799 among the workers. The loop ends once
          // an index past 799 comes back, which gives the 800 evaluations checked below.
          while (nextParallelIndex(&i), i <= 799) {
            double values[kMaxPropertyValues];
            int32_t count = 0;
            const double temperature = (i % 5) * 25.0;  // 0, 25, 50, 75, 100
            const int32_t result = evaluatePropertyValues(
                &conductivity,
                [&](KeywordCode code, double* x) {
                  if (code != kKwTemp) wrongCodes.fetch_add(1);
                  *x = temperature;
                  return code == kKwTemp;
                },
                values, &count);
            // The table falls from 1 at 0 to 0.5 at 100, so at 75 the factor is 0.625 and the
            // value 31.25. A result of 2 means a factor was applied.
            const double expected = 50.0 * (1.0 - 0.5 * temperature / 100.0);
            if (result != 2 || count != 1 || values[0] != expected) wrongValues.fetch_add(1);
            evaluations.fetch_add(1);
          }
          return 0;
        },
        kThreads, 0, kLastParallelIndex, 799);

    EXPECT_EQ(arrived.load(), kThreads);
    EXPECT_EQ(evaluations.load(), 800);
    EXPECT_EQ(wrongCodes.load(), 0);
    EXPECT_EQ(wrongValues.load(), 0);
    const cprop_multiplier& resolved = *conductivity.prop_multiplier[0];
    // After the race the name is cleared and the code is stored, as after a single resolution.
    EXPECT_TRUE(resolved.svariable.isNull());
    EXPECT_EQ(resolved.resolvedVariableCode.load(), kKwTemp);
  }
}

TEST_F(PropertyMultiplierConcurrency, EightThreadsMeetAnUnknownName) {
  // Every worker that evaluates the property fails; the region fails after the join, and the
  // name is released once.
  cprop_young_modulus young;
  young.value = 1.0;
  auto multiplier = std::make_unique<cprop_multiplier>();
  multiplier->svariable = L"Temp";
  multiplier->type = 1;
  multiplier->rdata = {1.0};
  young.prop_multiplier.append(std::move(multiplier));
  EXPECT_THROW(runParallel(
                   [&](void*) -> uint32_t {
                     double values[kMaxPropertyValues];
                     int32_t count = 0;
                     // No variable source is given: the capitalised name is no keyword, so
                     // evaluation fails on it.
                     evaluatePropertyValues(&young, nullptr, values, &count);
                     return 0;
                   },
                   kThreads, 0, kLastParallelIndex, 0),
               ProcessError);
  EXPECT_TRUE(young.prop_multiplier[0]->svariable.isNull());
  // The failed resolution still clears the name and leaves the code at -1.
  EXPECT_EQ(young.prop_multiplier[0]->resolvedVariableCode.load(), -1);
  // The multiplier report must have reached the recording window.
  EXPECT_NE(window_.text().find("The database name is  prop_multiplier\n"), std::string::npos);
}

}  // namespace
}  // namespace vorbix

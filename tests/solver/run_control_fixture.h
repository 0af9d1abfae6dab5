#pragma once
// Whole runs of a tiny model written into a fresh folder: a heat-conduction model of two
// hexahedra whose element pass and equation solution are replaced by a scalar problem per node,
// R = f(node) - k T - c T^3, solved by a stand-in solver route with the tangent k + 3 c T^2.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "solver/run_control_hooks.h"
#include "support/env_guard.h"
#include "support/recording_window.h"
#include "support/temp_dir.h"

namespace vorbix::test {

// The scalar problem and the test's hooks into the passes.
struct ScalarProblem {
  double k = 2.0;
  double c = 0.0;
  double loadScale = 1.0;  // f(node) = loadScale x node x (current time)
  // Called at the start of every element pass with the pass count (1, 2, ...); may throw.
  std::function<void(int32_t)> beforeElementPass;
  // Called by the stand-in solver; a non-zero value is returned by the solution as its status.
  std::function<int32_t(int32_t)> solverStatus;
  // Called where the iteration removes the contact elements (after the nodal update); may throw.
  std::function<void()> afterNodalUpdate;
  int32_t elementPasses = 0;
  int32_t solutions = 0;
};
ScalarProblem& scalarProblem();

struct ModelOptions {
  std::string analysisType = "static";
  std::string secondStage;  // "1" or "2" adds a second eigen stage
  double startTime = 0.0;
  double finishTime = 1.0;
  double startIncrement = 1.0;
  std::vector<double> timeIncrements;  // (time, increment) pairs
  std::vector<double> output;          // (time, interval) pairs
  bool tolerance = true;               // write sys_timestep_solver_tolerance
  double errornorm = 1e-6;
  int32_t maxiter = 10;
  int32_t automatic = 0;
  double minstep = 0.001;
  double maxstep = 1.0;
  std::string extraSystem;             // raw XML inside system
};

class RunFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes <name>.xmd and <name>.fe into the folder; returns the model path.
  std::string writeModel(const std::string& name, const ModelOptions& options, bool withMesh = true) const;
  int32_t run(const std::string& modelPath);
  std::string logOf(const std::string& name) const { return readFile(dir_.file(name + ".log")); }

  TempDir dir_;
  EnvGuard env_;
  RecordingWindow window_;
  RunControlHooks builtInHooks_{};  // the run-control table before the stand-ins, put back after
};

// The "Time/Step=" values of a log, in order.
std::vector<double> stepTimes(const std::string& log);
// The number of "Iter " lines.
int32_t iterationLines(const std::string& log);

}  // namespace vorbix::test

#pragma once
// The Newton iterations of one step: boundary conditions, nodal, element and contact passes,
// residual measure, convergence test, equation solution and nodal update, in a fixed order,
// with the divergence test, the iteration log line and the rule that an exception inside the
// iterations is a failed iteration.

#include <cstdint>
#include <exception>

#include "core/store/keyword_code.h"

namespace vorbix {

// A stop asked for inside the iterations (a library hook, a user routine): a value above 10 ends
// the stage driver at once with that value as the run's result; one of 10 or less is a failed
// iteration that names its code.
class IterationStop : public std::exception {
 public:
  explicit IterationStop(int32_t value) : value_(value) {}
  int32_t value() const { return value_; }
  const char* what() const noexcept override { return "the iteration was stopped"; }

 private:
  int32_t value_;
};

// The fields a step's iterations solve: all of them; in a step that solves its fields apart its
// temperatures first, then its motion after them, or its motion alone (the step gives every
// temperature).
enum class StepFields { all, temperaturesFirst, motionAfter, motionAlone };

struct NewtonInputs {
  int32_t iterationLimit = 0;
  int32_t minimumIterations = 2;  // 1 once an arc-length predictor has run in the stage
  double tolerance = 0.05;
  int32_t automaticStepping = 0;
  int32_t eigenMode = 0;
  KeywordCode stageType = kKwStatic;  // positive code
  double time = 0.0;                  // the step's end time
  double increment = 0.0;             // the step increment dt
  KeywordCode firstSolverWord = -kKwDirect;
  KeywordCode secondSolverWord = -kKwDirect;
  StepFields fields = StepFields::all;
  // The system is linear and solved directly, so that its first solution leaves only round-off:
  // that solution ends the iterations, and no pass checks it (the linear conduction of a step
  // that solves its fields apart; the motion's first pass starts from the same state).
  bool endsInOneSolution = false;
};

struct NewtonOutcome {
  int32_t converged = 0;
  int32_t iterations = 0;    // iteration number at the end (the limit after a cut)
  int32_t status = 0;        // solution status; above 0 a failed solution
  int32_t stopValue = 0;     // an IterationStop above 10: the stage driver returns it
  bool faulted = false;      // a failure (logged where it happened) ended the iterations, not their count
  bool predictorRan = false; // an arc-length predictor ran before the iterations
};

// True when the residual measure counts as converged: error norm at most the tolerance, or the
// square of the tolerance above the product of the two norms, unless a residual group with a
// count above 0 has a value above the tolerance or the free residual of some node is above the
// tolerance of the force scale.
bool iterationConverged(double errorNorm, double lhsNorm, double tolerance);

NewtonOutcome runNewtonIterations(const NewtonInputs& in);

// True when the model has tie constraint records, moving-least-squares ties or local nodal
// frames: the tie equation map and the frame turning then follow every iteration, solved or not.
bool modelHasTiesOrLocalFrames();

}  // namespace vorbix

#pragma once
// Process-wide state of the run control: the phase timers of a run, the stage settings that
// other parts read (start and finish time, follower frame, solver settings), the iteration
// flags and the residual groups of the last residual pass. Everything here starts afresh at
// every run (resetRunControl of the run entry, run_analysis.h), so a second run in one process
// behaves exactly like the first.
//
// Threads: written by the analysis thread only; workers of a parallel pass read it.

#include <array>
#include <cstdint>

namespace vorbix {

// Milliseconds of a run spent in the equation solution, the element pass and the contact pass,
// and the run's total; and the counts of the run's element passes (those that formed the
// stiffness among them) and of its matrix factorisations (a preconditioner's set-up counts as one).
struct PhaseTimers {
  int32_t solver = 0;
  int32_t element = 0;
  int32_t contact = 0;
  int32_t total = 0;
  int32_t elementPasses = 0;
  int32_t stiffnessPasses = 0;
  int32_t factorisations = 0;
};
PhaseTimers& phaseTimers();

// The nine residual groups of the convergence test, in the order of their names in the
// iteration line: contact, thermal, flow, continuum/velocity, pressure, electric, magnetic,
// rigid-body joints, others.
inline constexpr int32_t kResidualGroupCount = 9;
inline constexpr std::array<const char*, kResidualGroupCount> kResidualGroupNames = {"c", "t", "f", "s", "p",
                                                                                     "e", "m", "rb", "u"};
// The positions of the contact and the joint groups among them.
inline constexpr std::size_t kContactResidualGroup = 0;
inline constexpr std::size_t kJointResidualGroup = 7;
struct ResidualGroup {
  int32_t count = 0;
  double value = 0.0;
};

struct RunControl {
  // Start and finish time of the current stage (sys_timestep).
  double startTime = 0.0;
  double finishTime = 0.0;
  // Follower-frame flag: continuum displacements follow the integrated velocities.
  int32_t followerFrame = 0;
  // Eigen mode of the stage: 0 none, 1 eigen solution from the current state, 2 one static
  // solution first.
  int32_t eigenMode = 0;
  int32_t bucklingStiffened = 0;
  // Solver settings published for the solver drivers at every stage start.
  int32_t iterativeMethod = 0;  // negated keyword of iterative_method, 0 when absent
  double iterativeTolerance = 0.0;
  double dropFactor = 0.0;

  // Iteration flags.
  int32_t convergedFlag = 0;
  int32_t solvedFlag = 0;
  int32_t successiveDivergence = 0;
  // Error norm of the previous iteration, carried across steps and stages.
  double previousErrorNorm = 1e30;

  // Residual groups and the contact norm of the last residual pass.
  std::array<ResidualGroup, kResidualGroupCount> groups{};
  double contactNorm = 0.0;
  // The largest free residual at one node (its free values together, a node in contact too)
  // relative to the force scale the error norm is measured against.
  double nodeResidual = 0.0;
  // The free residual is round-off of the forces the iterate is measured against (1e-9 of them or
  // less): an iterate with nothing left to carry, judged by its correction.
  bool roundOffResidual = false;

  // The three-table cycle switched on by KIVO_AFEM: counters of iteration 1 and iteration 2
  // (0 idle, 1 armed; the iteration-1 counter stays at 4 until the next output writes the
  // tables).
  int32_t afemIteration1 = 0;
  int32_t afemIteration2 = 0;
};
RunControl& runControl();

}  // namespace vorbix

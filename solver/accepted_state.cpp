/*
 * Keeps a copy of each node's residual record at every accepted step and puts it back after a
 * failed attempt, so the step results come from the accepted state. One function-local static
 * holds the copy: keepAcceptedState fills it, noteFailedAttempt marks it, acceptedStateToWrite
 * restores it and decides, and resetAcceptedState clears it.
 */
#include "solver/accepted_state.h"

#include <cstdint>
#include <span>
#include <vector>

#include "core/store/mdb.h"
#include "results/step_results.h"

namespace vorbix {

namespace {

struct AcceptedState {
  bool accepted = false;
  bool failedAttempt = false;
  // The residual record of each node (empty where a node has none).
  std::vector<std::vector<double>> residuals;
};

AcceptedState& acceptedState() {
  static AcceptedState state;
  return state;
}

}  // namespace

void resetAcceptedState() { acceptedState() = AcceptedState{}; }

void keepAcceptedState() {
  AcceptedState& s = acceptedState();
  s.accepted = true;
  s.failedAttempt = false;
  int32_t lastNode = -1;
  mdbLastIndex(kDbNodeResidual, &lastNode, 0);
  // lastNode stays -1 when there are no residual records, which gives an empty copy.
  s.residuals.resize(static_cast<std::size_t>(lastNode + 1));
  for (int32_t node = 0; node <= lastNode; ++node) {
    const std::span<const double> record = mdbRealView(kDbNodeResidual, node, 0);
    s.residuals[static_cast<std::size_t>(node)].assign(record.begin(), record.end());
  }
}

void noteFailedAttempt() { acceptedState().failedAttempt = true; }

bool acceptedStateToWrite() {
  AcceptedState& s = acceptedState();
  // With no failed attempt since the last accept, the records already hold the accepted residuals.
  if (!s.failedAttempt) return true;
  if (!s.accepted) return false;
  s.failedAttempt = false;
  for (std::size_t node = 0; node < s.residuals.size(); ++node) {
    std::vector<double>& record = s.residuals[node];
    if (record.empty()) continue;
    int32_t count = static_cast<int32_t>(record.size());
    mdbAccessRecord(kDbNodeResidual, static_cast<int32_t>(node), nullptr, record.data(), &count, 0, kAccessWrite);
  }
  const std::span<const double> time = mdbRealView(kDbCurrentTime, 0, 0);
  double written = 0.0;
  // Writes when there is no current time, when no step was written yet, or when the last written
  // time differs from the accepted one.
  return time.empty() || !lastStepResultsTime(&written) || written != time[0];
}

}  // namespace vorbix

#pragma once
// The state the run accepted last, as the step results show it. The nodal values, the element
// records and the contact records are kept in versions and a step's attempt works on version 1
// alone; the nodal residuals (the reactions of the results) are not: every attempt's passes
// overwrite them, accepted or not. They are kept here at each accepted step, so that results
// written after a failed attempt show the accepted state at its own time, never the failed
// attempt's reactions under it. Runs on the analysis thread.

namespace vorbix {

// Start of a run: no state accepted yet.
void resetAcceptedState();
// A step is accepted (committed): its residuals are the accepted state's.
void keepAcceptedState();
// An attempt ended without being accepted: its residuals are in the records.
void noteFailedAttempt();
// Before the step results are written: after a failed attempt the accepted state's residuals
// are put back. False when no record is to be written: no state was accepted since the run
// started, or the accepted one is in the results file already.
bool acceptedStateToWrite();

}  // namespace vorbix

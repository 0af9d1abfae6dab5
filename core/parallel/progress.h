#pragma once
// Progress and status hooks: they drive the main window's progress bar and status bar while a
// parallel region or a solver phase runs. The run entry hands over the bar and the window
// (setProgressWindow); either may be null, and then its calls are skipped.
//
// Labels are constant texts of the caller; the window receives copies.

#include <cstdint>
#include <string>

#include "core/window.h"

namespace vorbix {

void setProgressWindow(ProgressBar* bar, MainWindow* window);

// Opens a progress range of count items (count > 0) and shows the label in status pane 0.
// With a count of 0 or less only the label is shown and no range is opened.
void beginProgress(const char* label, int32_t count);
// Sets the bar's label and range: one bar step per count / 50 calls when that is above 1,
// else a range of count with a step per call.
void beginProgressLabel(const char* label, int32_t count);
// One progress call: steps the bar once the calls per step are exceeded. The Locked form is
// the one the index hand-out calls under the bar's lock (progressLock); both do the same.
void stepProgress();
// The two halves of stepProgress, for the index hand-out: counting the call (no lock needed;
// true when the bar is to step) and stepping the bar (one thread at a time).
bool countProgressCall();
void stepProgressBar();
// Hides the bar, sets its label back to "Ready" and its position to 0; during a run, puts the
// run's own line back instead and leaves the bar where the run stands.
void endProgress();

// The run's own line in the status bar, between and over its phases. beginRunProgress (the run
// entry, at the start of a run) makes it "Initializing"; showRunStep makes it "Step <step>, t =
// <to> of <finish>" for the step that goes from the time from to the time to of a stage from
// start to finish, and puts the bar at the share of the stage's time done. From the first step
// on, the phases of the run move the bar only within the step's share and keep the run's line;
// endRunProgress (the end of the run) goes back to the bare phases and shows in the thread pane
// the most threads that worked at once in the run, over the largest count posted.
void beginRunProgress();
void showRunStep(int32_t step, double from, double to, double start, double finish);
void endRunProgress();
// "Step <step>, t = <time> of <finish>".
std::string runStepLabel(int32_t step, double time, double finish);
// The stage of the run's step, after its line: "Step 1, t = 1 of 1: factorising". A phase names
// its stage as it begins (the element and contact passes "assembling", the frontal elimination
// "factorising", a back substitution or an iterative solution "solving") with its share done
// ("assembling 40%") while its items come in, the bar moving within the step's share; a stage
// whose progress is not known here (a factorisation inside the solver library, the writing of
// results) is shown by name with the bar at the step's start (empty in a run of one step). The
// stage ends with its phase (endProgress) or here with null; a new step begins without one.
void showRunStage(const char* stage);
// The stage a phase label names ("ElementProc" is "assembling"); null for a label of none.
const char* runStageOfPhase(const char* label);
// The run's line with its stage and share: "Step 1, t = 1 of 1: assembling 40%" (share -1: none).
std::string runStageLine(const std::string& runLine, const std::string& stage, int32_t percent);

// The thread count shown in status pane 1 ("Thread/Max=%d/%d"); posted to the window only when
// it differs from the one it shows (the run entry and setProgressWindow forget that).
void postThreadCount(int32_t first, int32_t second);

// 1 while a range opened by beginProgress runs (the region driver closes it after the join).
bool progressRunning();
void clearProgressRunning();

}  // namespace vorbix

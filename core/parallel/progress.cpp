#include "core/parallel/progress.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/text.h"

namespace vorbix {

namespace {

// Bar steps of a range: a range always shows 50 positions.
constexpr int32_t kProgressPositions = 50;

struct ProgressState {
  ProgressBar* bar = nullptr;
  MainWindow* window = nullptr;
  // Set by beginProgress with a count above 0; read by the index hand-out. Written only by the
  // analysis thread outside regions, so workers see it through the region's start.
  bool running = false;
  // Calls of stepProgress per bar step (the bar steps at every callsPerStep + 1-th call), and
  // the calls since the range began, counted by workers without a lock.
  int32_t callsPerStep = 1;
  std::atomic<int64_t> callCounter{0};

  // A run is going (beginRunProgress): its own line stands between its phases.
  bool inRun = false;
  std::string runLabel;
  // From the run's first step on the bar shows the run's share of the stage's time; a phase
  // moves it from the step's first share to its last as its calls come in, and the line names
  // its stage with its share done.
  bool inSteps = false;
  std::string stage;
  std::atomic<int32_t> stagePercent{-1};
  double stepFrom = 0.0;
  double stepTo = 0.0;
  int32_t phaseCount = 0;
  std::atomic<int32_t> shownPosition{-1};
  // The thread counts the window shows, both packed in one word (kNoThreadCounts: none yet):
  // a region posts them only when they change, as every post wakes the window's thread.
  std::atomic<uint64_t> shownThreadCounts{kNoThreadCounts};
  static constexpr uint64_t kNoThreadCounts = ~uint64_t{0};
  // The most threads that worked at once since the run began, and the largest count they were
  // taken from: what the pane shows when the run ends.
  std::atomic<int32_t> mostThreadsUsed{0};
  std::atomic<int32_t> threadLimit{0};
};

ProgressState& progress() {
  static ProgressState state;
  return state;
}

std::wstring wideLabel(const char* label) {
  std::wstring wide;
  if (label == nullptr) return wide;
  if (!toWideText(wide, label)) {
    // Not UTF-8: take the bytes as they are.
    for (const char* p = label; *p != '\0'; ++p) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
  }
  return wide;
}

void postStatusLabel(const char* label) {
  if (MainWindow* window = progress().window) window->statusText(0, label != nullptr ? label : "");
}

// Puts the bar at a share (0 to 1) of its positions, when that moves it.
void showShare(ProgressState& state, double share) {
  const auto position = static_cast<int32_t>(std::lround(std::clamp(share, 0.0, 1.0) * kProgressPositions));
  if (state.shownPosition.exchange(position) == position) return;
  if (state.bar != nullptr) state.bar->setPos(position);
}

void showRunLabel(ProgressState& state) {
  const std::string line = runStageLine(state.runLabel, state.stage, state.stagePercent.load());
  if (state.bar != nullptr) state.bar->setText(wideLabel(line.c_str()));
  postStatusLabel(line.c_str());
}

}  // namespace

void setProgressWindow(ProgressBar* bar, MainWindow* window) {
  progress().bar = bar;
  progress().window = window;
  progress().shownThreadCounts.store(ProgressState::kNoThreadCounts);
}

void beginProgress(const char* label, int32_t count) {
  if (count > 0) {
    beginProgressLabel(label, count);
    progress().running = true;
  }
  if (!progress().inSteps) postStatusLabel(label);
}

void beginProgressLabel(const char* label, int32_t count) {
  ProgressState& state = progress();
  if (state.inSteps) {
    // The run's line stays, with the phase's stage after it; the phase moves the bar within the
    // step.
    state.phaseCount = std::max<int32_t>(count, 0);
    state.callsPerStep = std::max<int32_t>(1, count / kProgressPositions);
    state.callCounter.store(0);
    const char* stage = runStageOfPhase(label);
    state.stage = stage != nullptr ? stage : "";
    state.stagePercent.store(stage != nullptr && count > 0 ? 0 : -1);
    showRunLabel(state);
    showShare(state, state.stepFrom);
    return;
  }
  if (state.bar != nullptr) state.bar->setText(wideLabel(label));
  postStatusLabel(label);
  state.callsPerStep = count / kProgressPositions;
  if (state.callsPerStep > 1) {
    if (state.bar != nullptr) state.bar->setRange(kProgressPositions);
  } else {
    if (state.bar != nullptr) state.bar->setRange(count);
    state.callsPerStep = 1;
  }
  state.callCounter.store(0);
}

bool countProgressCall() {
  ProgressState& state = progress();
  const int64_t calls = state.callCounter.fetch_add(1, std::memory_order_relaxed) + 1;
  return calls % (static_cast<int64_t>(state.callsPerStep) + 1) == 0;
}

void stepProgressBar() {
  ProgressState& state = progress();
  if (state.inSteps) {
    const double calls = static_cast<double>(state.callCounter.load(std::memory_order_relaxed));
    const double within = state.phaseCount > 0 ? std::min(1.0, calls / state.phaseCount) : 0.0;
    showShare(state, state.stepFrom + within * (state.stepTo - state.stepFrom));
    if (state.stage.empty() || state.stagePercent.load() < 0) return;
    const auto percent = static_cast<int32_t>(within * 100.0);
    if (state.stagePercent.exchange(percent) != percent) showRunLabel(state);
    return;
  }
  if (ProgressBar* bar = state.bar) bar->stepIt();
}

void stepProgress() {
  if (countProgressCall()) stepProgressBar();
}

void endProgress() {
  ProgressState& state = progress();
  if (state.inSteps) {
    // The phase's stage ends with it: the run's line and the step's share again.
    if (!state.stage.empty()) showRunStage(nullptr);
    return;
  }
  if (state.inRun) {
    // Never "Ready" while the run goes on.
    showRunLabel(state);
    if (state.bar != nullptr) state.bar->setPos(0);
    return;
  }
  ProgressBar* bar = state.bar;
  if (bar == nullptr) return;
  bar->clear();
  bar->setText(L"Ready");
  bar->setPos(0);
}

void postThreadCount(int32_t first, int32_t second) {
  ProgressState& state = progress();
  for (int32_t most = state.mostThreadsUsed.load(); first > most;) {
    if (state.mostThreadsUsed.compare_exchange_weak(most, first)) break;
  }
  for (int32_t limit = state.threadLimit.load(); second > limit;) {
    if (state.threadLimit.compare_exchange_weak(limit, second)) break;
  }
  MainWindow* window = state.window;
  if (window == nullptr) return;
  const uint64_t counts = (static_cast<uint64_t>(static_cast<uint32_t>(first)) << 32) | static_cast<uint32_t>(second);
  if (state.shownThreadCounts.exchange(counts) == counts) return;
  window->threadCount(first, second);
}

const char* runStageOfPhase(const char* label) {
  if (label == nullptr) return nullptr;
  const std::string phase = label;
  if (phase == "ElementProc" || phase == "DravoProc") return "assembling";
  if (phase == "ContactProc") return "assembling contact";
  if (phase == "Frontal processing..." || phase == "FrontalForward" || phase == "GPU Direct") return "factorising";
  if (phase == "BackSubstitution" || phase == "AMG Solve" || phase == "AMGX Solve") return "solving";
  if (phase == "SparseSolve") return "reading the matrix";
  return nullptr;
}

std::string runStageLine(const std::string& runLine, const std::string& stage, int32_t percent) {
  if (stage.empty()) return runLine;
  std::string line = runLine + ": " + stage;
  if (percent >= 0) line += " " + std::to_string(percent) + "%";
  return line;
}

void showRunStage(const char* stage) {
  ProgressState& state = progress();
  if (!state.inSteps) return;
  state.stage = stage != nullptr ? stage : "";
  state.stagePercent.store(-1);
  showRunLabel(state);
  // A stage of unknown progress puts the bar back at the step's start (empty in a run of one step).
  if (stage != nullptr) showShare(state, state.stepFrom);
}

std::string runStepLabel(int32_t step, double time, double finish) {
  char text[96];
  std::snprintf(text, sizeof text, "Step %d, t = %g of %g", step, time, finish);
  return text;
}

void beginRunProgress() {
  ProgressState& state = progress();
  state.inRun = true;
  state.inSteps = false;
  state.runLabel = "Initializing";
  state.stage.clear();
  state.stagePercent.store(-1);
  state.shownPosition.store(-1);
  state.shownThreadCounts.store(ProgressState::kNoThreadCounts);
  state.mostThreadsUsed.store(0);
  state.threadLimit.store(0);
}

void showRunStep(int32_t step, double from, double to, double start, double finish) {
  ProgressState& state = progress();
  if (!state.inSteps) {
    state.inSteps = true;
    state.shownPosition.store(-1);
    if (state.bar != nullptr) state.bar->setRange(kProgressPositions);
  }
  const double span = finish - start;
  const auto share = [&](double t) { return span > 0.0 ? std::clamp((t - start) / span, 0.0, 1.0) : 0.0; };
  state.stepFrom = share(from);
  state.stepTo = share(to);
  state.phaseCount = 0;
  std::string label = runStepLabel(step, to, finish);
  if (label != state.runLabel || !state.stage.empty()) {
    state.runLabel = std::move(label);
    state.stage.clear();
    state.stagePercent.store(-1);
    showRunLabel(state);
  }
  showShare(state, state.stepFrom);
}

void endRunProgress() {
  ProgressState& state = progress();
  // After the run the pane says how many threads it used at most, not those of its last region.
  const int32_t most = state.mostThreadsUsed.load();
  if (most > 0) postThreadCount(most, std::max(state.threadLimit.load(), most));
  state.inRun = false;
  state.inSteps = false;
  state.runLabel.clear();
  state.stage.clear();
  state.stagePercent.store(-1);
  state.phaseCount = 0;
}

bool progressRunning() { return progress().running; }

void clearProgressRunning() { progress().running = false; }

}  // namespace vorbix

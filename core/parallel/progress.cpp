#include "core/parallel/progress.h"

#include <atomic>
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

}  // namespace

void setProgressWindow(ProgressBar* bar, MainWindow* window) {
  progress().bar = bar;
  progress().window = window;
}

void beginProgress(const char* label, int32_t count) {
  if (count > 0) {
    beginProgressLabel(label, count);
    progress().running = true;
  }
  postStatusLabel(label);
}

void beginProgressLabel(const char* label, int32_t count) {
  ProgressState& state = progress();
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
  if (ProgressBar* bar = progress().bar) bar->stepIt();
}

void stepProgress() {
  if (countProgressCall()) stepProgressBar();
}

void stepProgressLocked() { stepProgress(); }

void endProgress() {
  ProgressBar* bar = progress().bar;
  if (bar == nullptr) return;
  bar->clear();
  bar->setText(L"Ready");
  bar->setPos(0);
}

void postThreadCount(int32_t first, int32_t second) {
  if (MainWindow* window = progress().window) window->threadCount(first, second);
}

bool progressRunning() { return progress().running; }

void clearProgressRunning() { progress().running = false; }

}  // namespace vorbix

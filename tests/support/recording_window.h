/*
 * RecordingWindow stands in as the main window while it lives, and each override appends what it
 * gets to a list under one mutex, so reports from several threads are collected in arrival order.
 * The getters hand back copies for tests to inspect. RecordingProgressBar does the same for
 * progress-bar calls, storing each one as a short text.
 */
#pragma once
// Fakes of the window side: they record what the analysis side hands over.

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/window.h"

namespace vorbix::test {

class RecordingWindow : public MainWindow {
 public:
  // The constructor makes this the registered main window and the destructor resets that to null,
  // so the object must outlive any code that reports to the window.
  RecordingWindow() { setMainWindow(this); }
  ~RecordingWindow() override { setMainWindow(nullptr); }

  void appendLog(std::string_view text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(text);
  }
  void statusText(int pane, std::string text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    status_.emplace_back(pane, std::move(text));
  }
  void threadCount(int first, int second) override {
    std::lock_guard<std::mutex> lock(mutex_);
    threadCounts_.emplace_back(first, second);
  }

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy taken under the lock, so a test can read while other threads keep appending.
    return lines_;
  }
  // Everything logged so far, joined.
  std::string text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string all;
    // Lines are joined with no separator, so "a" and "b\n" give "ab\n".
    for (const auto& l : lines_) all += l;
    return all;
  }
  std::vector<std::pair<int, std::string>> status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
  }
  std::vector<std::pair<int, int>> threadCounts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return threadCounts_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
    status_.clear();
    threadCounts_.clear();
  }

 private:
  // Mutable so that the const getters can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<std::pair<int, std::string>> status_;
  std::vector<std::pair<int, int>> threadCounts_;
};

// Records the progress-bar calls as text, e.g. "setRange(50)", "stepIt", "setText(Ready)".
class RecordingProgressBar : public ProgressBar {
 public:
  void clear() override { record("clear"); }
  int setPos(int position) override {
    record("setPos(" + std::to_string(position) + ")");
    return 0;
  }
  void setRange(int count) override { record("setRange(" + std::to_string(count) + ")"); }
  // Each wide character is converted to char one by one, so L"Ready" is recorded as
  // "setText(Ready)".
  void setText(const std::wstring& label) override { record("setText(" + std::string(label.begin(), label.end()) + ")"); }
  int stepIt() override {
    record("stepIt");
    return 0;
  }

  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  // Every override goes through here, so a single lock keeps the calls in the order they arrived.
  void record(std::string call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace vorbix::test

#pragma once
// What the analysis side needs of the program's window, without any GUI toolkit: the log
// hand-over, the status texts, the thread count and the progress bar of the status bar.
// The application implements these; tests use fakes. Calls come from the analysis thread
// and from worker threads, so an implementation must hand them over to its GUI thread.

#include <string>
#include <string_view>

namespace vorbix {

class MainWindow {
 public:
  virtual ~MainWindow() = default;
  // One log line, appended at the end of the log view (the 8-bit text without terminator).
  virtual void appendLog(std::string_view text) = 0;
  // Status text: pane 0 or 1 of the status bar; other panes are ignored.
  virtual void statusText(int pane, std::string text) = 0;
  // "Thread/Max=%d/%d" in pane 1: (threads, setting) when a region starts, (1, threads)
  // when a region that drove a progress range ends.
  virtual void threadCount(int first, int second) = 0;
};

class ProgressBar {
 public:
  virtual ~ProgressBar() = default;
  // Hides the bar and puts back its pane's text.
  virtual void clear() = 0;
  // Shows the bar at the position; returns the previous position.
  virtual int setPos(int position) = 0;
  // Range 0..50 with step 50/count (integer division, at least 1; 50 for count <= 0).
  virtual void setRange(int count) = 0;
  virtual void setText(const std::wstring& label) = 0;
  // Advances by the step; returns the previous position.
  virtual int stepIt() = 0;
};

// The process-wide main window that the message sink writes to; null when there is none.
// The window registers itself when it is made and unregisters before it is destroyed.
void setMainWindow(MainWindow* window);
MainWindow* mainWindow();

}  // namespace vorbix

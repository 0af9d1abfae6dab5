#pragma once
// The progress bar in the status bar: a bar that lies in one status pane behind a text label.
// The analysis thread drives it through the ProgressBar interface; each call updates a copy of
// the bar's state here (so that it can answer at once) and hands the change to the GUI thread
// without waiting. create is called on the GUI thread only.

#include <QObject>
#include <QPointer>
#include <QProgressBar>
#include <QRect>
#include <QStatusBar>
#include <QString>
#include <mutex>
#include <string>
#include <vector>

#include "core/window.h"

class QLabel;

namespace vorbix {

class CProgressBar final : public QObject, public ProgressBar {
  Q_OBJECT

 public:
  // The bar's calls are handed to owner's thread; panes are the status bar's pane widgets.
  CProgressBar(QObject* owner, QStatusBar* statusBar, std::vector<QLabel*> panes);
  // A bar whose status bar and panes come later (attachPanes), for a window that is still being
  // built when its run starts.
  explicit CProgressBar(QObject* owner);

  // Creates the control (or reuses the one of an earlier run) over the pane, range 0 to
  // maximum. False when there is no status bar or no such pane. On a bar whose panes are still
  // to come, the bar takes the calls at once and the control is made when the panes come.
  bool create(const QString& label, int size, int maximum, int pane);
  // The status bar and panes of a bar made without them (GUI thread, once).
  void attachPanes(QStatusBar* statusBar, std::vector<QLabel*> panes);

  void clear() override;
  int setPos(int position) override;
  void setRange(int count) override;
  void setText(const std::wstring& label) override;
  int stepIt() override;

  // Places the control after the label; false when there is no status bar.
  bool resize();

  // For the window and tests (GUI thread).
  QProgressBar* control() const { return control_; }
  QString label() const { return label_; }
  int step() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The bar's state as the callers see it; guarded by mutex_.
  struct Model {
    bool exists = false;
    int position = 0;
    int maximum = 0;
    int step = 1;
  };

  template <class Call>
  void onGui(Call&& call);
  QLabel* paneWidget(int pane) const;
  QRect paneRect(int pane) const;
  // The GUI part of create: the control over the pane.
  void showControl(int maximum);

  QObject* owner_;
  QPointer<QStatusBar> statusBar_;
  std::vector<QLabel*> panes_;
  mutable std::mutex mutex_;
  Model model_;

  // GUI-thread members.
  bool panesToCome_ = false;
  // A create made before the panes came: its maximum, or -1.
  int pendingMaximum_ = -1;
  QPointer<QProgressBar> control_;
  int pane_ = 0;
  int size_ = 100;
  QString label_;
  QString savedPaneText_;
  QRect lastRect_;
};

// Step of a range of count items over the bar's 50 positions: 50/count, at least 1; 50 for a
// count of 0 or less.
int progressStep(int count);

}  // namespace vorbix

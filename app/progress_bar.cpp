/*
 * Drives a QProgressBar laid over one status-bar label. The analysis thread's calls (setPos,
 * stepIt, setRange, clear) update the mutex-guarded model at once and post the widget change to
 * the owner's thread. create, attachPanes, resize and the event filter run on the GUI thread. A
 * bar built without panes keeps a create's maximum in pendingMaximum_ and shows the control only
 * when attachPanes brings the status bar. resize places the control after the label's text, and
 * the pane's resize and move events place it again.
 */
#include "app/progress_bar.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>
#include <algorithm>
#include <utility>

#include "app/gui_thread.h"

namespace vorbix {

namespace {

// setRange always sets the maximum to this; the item count only decides the step.
constexpr int kRangePositions = 50;
const QString kIdleText = QStringLiteral("Ready");

}  // namespace

// Example: 7 items give 50/7 = 7, so seven steps reach 49; 80 items give 0, raised to 1.
int progressStep(int count) {
  if (count <= 0) return kRangePositions;
  return std::max(1, kRangePositions / count);
}

CProgressBar::CProgressBar(QObject* owner, QStatusBar* statusBar, std::vector<QLabel*> panes)
    : QObject(owner), owner_(owner), statusBar_(statusBar), panes_(std::move(panes)) {
  // The panes are watched so that a resize or move of the bar's pane places the control again.
  for (QLabel* pane : panes_) pane->installEventFilter(this);
}

CProgressBar::CProgressBar(QObject* owner) : QObject(owner), owner_(owner), panesToCome_(true) {}

void CProgressBar::attachPanes(QStatusBar* statusBar, std::vector<QLabel*> panes) {
  // Only the first call on a bar built without panes does anything.
  if (!panesToCome_) return;
  panesToCome_ = false;
  statusBar_ = statusBar;
  panes_ = std::move(panes);
  for (QLabel* pane : panes_) pane->installEventFilter(this);
  // A create made before the panes came is shown now; a clear made in between has already reset
  // this to -1, so the control stays hidden.
  const int maximum = std::exchange(pendingMaximum_, -1);
  if (maximum >= 0 && !statusBar_.isNull() && paneWidget(pane_) != nullptr) {
    savedPaneText_ = paneWidget(pane_)->text();
    showControl(maximum);
  }
}

template <class Call>
void CProgressBar::onGui(Call&& call) {
  runOnGuiThread(owner_, std::forward<Call>(call));
}

QLabel* CProgressBar::paneWidget(int pane) const {
  // Out-of-range numbers, negative ones included, give nullptr, which create and resize treat as
  // no pane.
  if (pane < 0 || pane >= static_cast<int>(panes_.size())) return nullptr;
  return panes_[static_cast<std::size_t>(pane)];
}

QRect CProgressBar::paneRect(int pane) const {
  QLabel* widget = paneWidget(pane);
  if (widget == nullptr || statusBar_.isNull()) return QRect();
  // The control is a child of the status bar, so the pane is mapped into the status bar's
  // coordinates.
  return QRect(widget->mapTo(statusBar_.data(), QPoint(0, 0)), widget->size());
}

int CProgressBar::step() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return model_.step;
}

bool CProgressBar::create(const QString& label, int size, int maximum, int pane) {
  // On a bar whose panes are still to come, any pane number is taken now and checked only in
  // attachPanes.
  if (!panesToCome_ && (statusBar_.isNull() || paneWidget(pane) == nullptr)) return false;
  label_ = label;
  size_ = size;
  pane_ = pane;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    model_.exists = true;
    model_.position = 0;
    // A negative maximum becomes 0, but the step comes from the raw value: 0 or less gives 50.
    model_.maximum = std::max(0, maximum);
    model_.step = progressStep(maximum);
  }
  if (panesToCome_) {
    pendingMaximum_ = std::max(0, maximum);
    return true;
  }
  // The pane's text is saved before the control covers it, for clear to put back.
  savedPaneText_ = paneWidget(pane)->text();
  showControl(maximum);
  return true;
}

void CProgressBar::showControl(int maximum) {
  if (control_.isNull()) {
    control_ = new QProgressBar(statusBar_.data());
    control_->setTextVisible(false);
  }
  // The control covers the whole pane first. lastRect_ is reset so that resize applies its
  // rectangle even when it equals the rectangle of an earlier run.
  control_->setGeometry(paneRect(pane_));
  lastRect_ = QRect();
  control_->setRange(0, std::max(0, maximum));
  control_->setValue(0);
  control_->show();
  control_->raise();
  resize();
}

void CProgressBar::clear() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // exists stays set after clear, so a later setPos updates the model and shows the control
    // again.
    if (!model_.exists) return;
  }
  onGui([this] {
    if (control_.isNull()) {
      // Cleared before the panes came: no bar is shown when they come.
      pendingMaximum_ = -1;
      return;
    }
    control_->hide();
    // Pane 0 gets the idle text; any other pane gets back its text from before create.
    if (QLabel* pane = paneWidget(pane_)) pane->setText(pane_ == 0 ? kIdleText : savedPaneText_);
  });
}

int CProgressBar::setPos(int position) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!model_.exists) return 0;
  const int previous = model_.position;
  // A position past the range shows a full bar; the previous position is returned.
  model_.position = std::clamp(position, 0, model_.maximum);
  const int now = model_.position;
  onGui([this, now] {
    if (control_.isNull()) return;
    control_->setValue(now);
    control_->show();
    resize();
  });
  return previous;
}

void CProgressBar::setRange(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  // setRange(10) gives a step of 5: ten steps reach 50.
  model_.maximum = kRangePositions;
  model_.step = progressStep(count);
  model_.position = std::clamp(model_.position, 0, model_.maximum);
  const int now = model_.position;
  onGui([this, now] {
    if (control_.isNull()) return;
    control_->setRange(0, kRangePositions);
    control_->setValue(now);
  });
}

void CProgressBar::setText(const std::wstring& label) {
  QString text = QString::fromStdWString(label);
  onGui([this, text = std::move(text)] {
    label_ = text;
    resize();
  });
}

int CProgressBar::stepIt() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!model_.exists) return 0;
  const int previous = model_.position;
  // With step 7 the positions run 7, 14, …, 49, then 50, and stay there.
  model_.position = std::min(model_.position + model_.step, model_.maximum);
  const int now = model_.position;
  onGui([this, now] {
    if (!control_.isNull()) control_->setValue(now);
  });
  return previous;
}

bool CProgressBar::resize() {
  if (statusBar_.isNull()) return false;
  QLabel* pane = paneWidget(pane_);
  if (pane == nullptr) return false;
  QProgressBar* control = control_.data();
  // The label is written into the pane only while the control is shown.
  if (control != nullptr && !control->isHidden()) {
    pane->setText(label_);
    // Painted when the window's event loop next runs: the calls of a busy pass are handed over
    // faster than they can be drawn, and one paint shows the last of them.
    statusBar_->update();
  }
  const QFontMetrics metrics(statusBar_->font());
  const int labelWidth = metrics.horizontalAdvance(label_);
  const int blankWidth = metrics.horizontalAdvance(QLatin1Char(' '));

  const QRect item = paneRect(pane_);
  int left = item.x();
  int right = item.x() + item.width();
  int top = item.y();
  int bottom = item.y() + item.height();
  if (!label_.isEmpty()) left += labelWidth + 4 * blankWidth;
  // size_ is a percentage: left 100, right 300 and size_ 60 give 300 - 40*200/100 = 220.
  right -= (100 - size_) * (right - left) / 100;
  if (right < left) right = left;
  // A 20-pixel pane leaves 2 pixels free above and below.
  const int inset = (bottom - top) / 10;
  top += inset;
  bottom -= inset;

  const QRect placed(left, top, right - left, bottom - top);
  // The geometry is set only on a change, so the frequent resize calls from setPos do not move the
  // widget.
  if (placed != lastRect_ && !control_.isNull()) {
    control_->setGeometry(placed);
    lastRect_ = placed;
  }
  return true;
}

bool CProgressBar::eventFilter(QObject* watched, QEvent* event) {
  // Only the active pane re-places the control; the event always goes on.
  if ((event->type() == QEvent::Resize || event->type() == QEvent::Move) && watched == paneWidget(pane_)) {
    resize();
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace vorbix

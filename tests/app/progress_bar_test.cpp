/*
 * Tests the progress bar shown in a status pane of the main frame: its step size over a fixed 0 to
 * 50 range, its place after the pane's label, and how clear hands the pane text back. It also
 * checks that calls from another thread, or made before the window is built, answer at once and
 * reach the control in order. The fixture shows a 600 x 300 frame on a cleared profile and keeps
 * the frame's bar. control() throws while the bar has no QProgressBar, so a test fails instead of
 * following a null pointer.
 */
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>
#include <QTest>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/log_view.h"
#include "app/main_frame.h"
#include "app/progress_bar.h"
#include "support/qt_test_application.h"
#include "support/recording_dialogs.h"

namespace vorbix::test {
namespace {

constexpr int kWaitMs = 30000;

class StatusProgress : public ::testing::Test {
 protected:
  void SetUp() override {
    clearProfile();
    frame_ = std::make_unique<CMainFrame>(dialogs_);
    frame_->resize(600, 300);
    frame_->show();
    // The pane geometry compared below needs the window laid out and exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
    bar_ = frame_->progressBar();
  }

  // The bar's control window, once created.
  QProgressBar& control() const {
    QProgressBar* created = bar_->control();
    // gtest's ASSERT macros only work in functions returning void, so a throw fails the test
    // instead.
    if (created == nullptr) throw std::runtime_error("the progress bar has no control");
    return *created;
  }

  QRect paneRect(int pane) const {
    QLabel* label = frame_->pane(pane);
    // The pane's rectangle in status-bar coordinates, the frame the control's geometry is compared
    // in.
    return QRect(label->mapTo(frame_->statusBar(), QPoint(0, 0)), label->size());
  }

  RecordingDialogs dialogs_;
  std::unique_ptr<CMainFrame> frame_;
  CProgressBar* bar_ = nullptr;
};

TEST_F(StatusProgress, RangeStepsOverFiftyPositions) {
  ASSERT_TRUE(bar_->create(QStringLiteral("Initializing"), 100, 100, 0));
  const struct {
    int count;
    int step;
  } cases[] = {{0, 50}, {-3, 50}, {1, 50}, {25, 2}, {50, 1}, {51, 1}, {1000, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    bar_->setPos(0);
    bar_->setRange(c.count);
    EXPECT_EQ(bar_->step(), c.step);
    EXPECT_EQ(control().minimum(), 0);
    EXPECT_EQ(control().maximum(), 50);
    int previous = 0;
    // stepIt returns the position before the step and stops at 50: with step 2 it returns 0, 2,
    // ..., 48, then 50 each time.
    for (int i = 0; i < 60; ++i) {
      EXPECT_EQ(bar_->stepIt(), previous);
      previous = std::min(previous + c.step, 50);
    }
    EXPECT_EQ(control().value(), 50);
  }
}

TEST_F(StatusProgress, BarLiesAfterItsLabelInsidePaneZero) {
  ASSERT_TRUE(bar_->create(QStringLiteral("Initializing"), 100, 100, 0));
  const QFontMetrics metrics(frame_->statusBar()->font());
  const QRect pane = paneRect(0);
  // The bar is inset by a tenth of the pane height at top and bottom.
  const int inset = pane.height() / 10;
  // Its left edge lies after the label text plus four space widths.
  const int left = pane.x() + metrics.horizontalAdvance(QStringLiteral("Initializing")) +
                   4 * metrics.horizontalAdvance(QLatin1Char(' '));
  EXPECT_EQ(control().geometry(),
            QRect(left, pane.y() + inset, pane.x() + pane.width() - left, pane.height() - 2 * inset));
  EXPECT_EQ(frame_->paneText(0), QStringLiteral("Initializing"));

  // No label: the bar starts at the pane's edge; half size ends half way.
  bar_->setText(L"");
  EXPECT_EQ(control().geometry().left(), pane.x());
  // The second argument is a size in percent: 50 ends the bar half way, e.g. 200 pixels short of
  // the right of a 400-pixel pane.
  ASSERT_TRUE(bar_->create(QString(), 50, 100, 0));
  EXPECT_EQ(control().geometry().left(), pane.x());
  EXPECT_EQ(control().geometry().right() + 1, pane.x() + pane.width() - 50 * pane.width() / 100);
}

TEST_F(StatusProgress, ClearRestoresThePaneText) {
  // Before any create there is nothing to clear or step.
  bar_->clear();
  EXPECT_EQ(bar_->stepIt(), 0);
  EXPECT_EQ(bar_->setPos(10), 0);
  EXPECT_EQ(bar_->control(), nullptr);
  EXPECT_EQ(frame_->paneText(0), QStringLiteral("Ready"));

  frame_->pane(1)->setText(QStringLiteral("pane one"));
  ASSERT_TRUE(bar_->create(QStringLiteral("Solving"), 100, 10, 1));
  // The label takes over the pane the bar is created in, here pane 1.
  EXPECT_EQ(frame_->paneText(1), QStringLiteral("Solving"));
  bar_->clear();
  EXPECT_TRUE(control().isHidden());
  // clear hides the control and puts back the text the pane had when the bar was created.
  EXPECT_EQ(frame_->paneText(1), QStringLiteral("pane one"));

  ASSERT_TRUE(bar_->create(QStringLiteral("Initializing"), 100, 100, 0));
  bar_->clear();
  EXPECT_TRUE(control().isHidden());
  EXPECT_EQ(frame_->paneText(0), QStringLiteral("Ready"));
  // A label set while hidden stays off the pane until the bar shows again.
  bar_->setText(L"Finished");
  EXPECT_EQ(frame_->paneText(0), QStringLiteral("Ready"));
  // setPos shows the hidden bar again, and with it the pending label.
  EXPECT_EQ(bar_->setPos(0), 0);
  EXPECT_FALSE(control().isHidden());
  EXPECT_EQ(frame_->paneText(0), QStringLiteral("Finished"));
}

TEST_F(StatusProgress, CallsFromTheAnalysisThreadKeepTheirOrderAndAnswerAtOnce) {
  ASSERT_TRUE(bar_->create(QStringLiteral("Initializing"), 100, 100, 0));
  std::vector<int> answers;
  std::thread analysis([&] {
    // Called through the ProgressBar base, as the analysis code calls it.
    ProgressBar& bar = *bar_;
    bar.setText(L"Element pass");
    bar.setRange(10);
    for (int i = 0; i < 3; ++i) answers.push_back(bar.stepIt());
    answers.push_back(bar.setPos(40));
    answers.push_back(bar.stepIt());
    bar.clear();
    bar.setText(L"Ready");
    answers.push_back(bar.setPos(0));
    bar.setText(L"Contact pass");
  });
  analysis.join();
  // Answered without the GUI thread: range 10 gives step 5, so 0, 5, 10; setPos(40) returns the
  // prior 15, stepIt 40, and after clear setPos(0) returns 45.
  EXPECT_EQ(answers, (std::vector<int>{0, 5, 10, 15, 40, 45}));

  // The control catches up in call order: the last label wins and setPos(0) showed the bar again
  // after clear.
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar_->label() == QStringLiteral("Contact pass"); }, kWaitMs));
  EXPECT_EQ(control().value(), 0);
  EXPECT_FALSE(control().isHidden());
  EXPECT_EQ(frame_->paneText(0), QStringLiteral("Contact pass"));
}

TEST(StatusProgressBuiltLater, CallsBeforeTheWindowIsBuiltAnswerAtOnceAndReachItsBarInOrder) {
  clearProfile();
  RecordingDialogs dialogs;
  CMainFrame frame(dialogs, CMainFrame::Build::kLater);
  CProgressBar* bar = frame.progressBar();
  ASSERT_NE(bar, nullptr);
  // No view exists until buildWindow().
  EXPECT_EQ(frame.view(), nullptr);
  // The run starts before the window has its panes: the bar takes its calls at once.
  ASSERT_TRUE(bar->create(QStringLiteral("Initializing"), 100, 100, 0));
  // create succeeds though there is no control yet.
  EXPECT_EQ(bar->control(), nullptr);
  std::vector<int> answers;
  std::thread analysis([&] {
    frame.appendLog("first line\n");
    bar->setText(L"Element pass");
    bar->setRange(10);
    answers.push_back(bar->stepIt());
    answers.push_back(bar->stepIt());
    answers.push_back(bar->setPos(30));
    frame.appendLog("second line\n");
  });
  analysis.join();
  // Same immediate answers as with a built window: step 5, and setPos(30) returns the prior 10.
  EXPECT_EQ(answers, (std::vector<int>{0, 5, 10}));

  frame.buildWindow();
  frame.resize(600, 300);
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  QProgressBar* control = bar->control();
  ASSERT_NE(control, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return frame.view()->blockCount() > 2; }, kWaitMs));
  EXPECT_EQ(frame.view()->toPlainText(), QStringLiteral("first line\nsecond line\n"));
  // The control made at the build takes the kept position 30 on the 0 to 50 range.
  EXPECT_EQ(control->value(), 30);
  EXPECT_EQ(control->maximum(), 50);
  EXPECT_FALSE(control->isHidden());
  EXPECT_EQ(frame.paneText(0), QStringLiteral("Element pass"));
  // Its clear puts back the pane's text of the time the panes came.
  bar->clear();
  ASSERT_TRUE(QTest::qWaitFor([&] { return control->isHidden(); }, kWaitMs));
  EXPECT_EQ(frame.paneText(0), QStringLiteral("Ready"));
  // Building twice changes nothing.
  CKIVOView* view = frame.view();
  frame.buildWindow();
  EXPECT_EQ(frame.view(), view);
}

}  // namespace
}  // namespace vorbix::test

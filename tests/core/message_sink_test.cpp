// The message sink: window first, then the flushed .log; log-only lines; concurrent writers.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/message_sink.h"
#include "core/settings.h"
#include "support/recording_window.h"
#include "support/temp_dir.h"

namespace vorbix {
namespace {

class MessageSink : public ::testing::Test {
 protected:
  void TearDown() override { closeLogFile(); }
  test::TempDir dir;
  std::string logPath = dir.file("job.log");
};

// A run that fails before its log opens hands its lines back (for the terminal); once the log
// is open they are in the log, and nothing is handed back.
TEST_F(MessageSink, LinesBeforeTheLogOpensAreHandedBackOnlyWhenNoLogOpened) {
  logMessage("before any run\n");
  keepLinesUntilLogOpens();
  logMessage("Working directory does not exist or full!\n");
  logIntValue("code", 1);
  EXPECT_EQ(takeLinesWithoutLog(), "Working directory does not exist or full!\ncode 1\n");
  EXPECT_EQ(takeLinesWithoutLog(), "") << "taken once, and no longer kept";

  keepLinesUntilLogOpens();
  logMessage("early\n");
  ASSERT_TRUE(openLogFile(logPath));
  logMessage("in the log\n");
  closeLogFile();
  logMessage("after the log\n");
  EXPECT_EQ(takeLinesWithoutLog(), "");
  EXPECT_EQ(test::readFile(logPath), "in the log\n");
}

TEST_F(MessageSink, LineReachesWindowAndFlushedLogInOrder) {
  test::RecordingWindow window;
  ASSERT_TRUE(openLogFile(logPath));
  logIntValue("Maximum parallel multithread size =", 8);
  logMessage("second\n");
  logRealValue("value", 2.5);
  logTextValue("name", "beam");
  logInt64Value("big", int64_t{1} << 40);
  logIntRealValue("pair", 3, 0.125);

  const std::vector<std::string> expected = {"Maximum parallel multithread size = 8\n", "second\n", "value 2.5\n",
                                             "name beam\n", "big 1099511627776\n", "pair 3 0.125\n"};
  EXPECT_EQ(window.lines(), expected);
  // Read while the file is still open: every message has been flushed.
  std::string all;
  for (const auto& l : expected) all += l;
  EXPECT_EQ(test::readFile(logPath), all);
}

TEST_F(MessageSink, HandsTheTextWithItsTerminatorToTheSink) {
  // The sink takes the length with the terminator: 38 characters and the zero.
  struct SizeWindow : MainWindow {
    std::size_t size = 0;
    void appendLog(std::string_view text) override { size = text.size() + 1; }
    void statusText(int, std::string) override {}
    void threadCount(int, int) override {}
  } window;
  setMainWindow(&window);
  logIntValue("Maximum parallel multithread size =", 8);
  setMainWindow(nullptr);
  EXPECT_EQ(window.size, 39u);
}

TEST_F(MessageSink, RoutesToWhateverIsPresent) {
  {
    test::RecordingWindow window;  // window, no file
    logMessage("only window\n");
    EXPECT_EQ(window.text(), "only window\n");
  }
  ASSERT_TRUE(openLogFile(logPath));  // file, no window
  logMessage("only file\n");
  EXPECT_EQ(test::readFile(logPath), "only file\n");
  closeLogFile();
  logMessage("lost\n");  // neither: dropped without a report
  EXPECT_EQ(test::readFile(logPath), "only file\n");
}

TEST_F(MessageSink, TheBufferItselfCanBeLogged) {
  test::RecordingWindow window;
  std::snprintf(messageBuffer(), kMessageBufferBytes, "formatted %d\n", 42);
  logMessage(messageBuffer());
  EXPECT_EQ(window.text(), "formatted 42\n");
}

TEST_F(MessageSink, TimingLinesAndLogOnlyTextsSkipTheWindow) {
  test::RecordingWindow window;
  ASSERT_TRUE(openLogFile(logPath));
  logMessage("start\n");
  logTiming(1234, "Total solution time");
  writeLogOnly("warning, matrix inversion failed!\n");
  EXPECT_EQ(window.text(), "start\n");
  EXPECT_EQ(test::readFile(logPath),
            "start\n\nTotal solution time =        1.234 sec\nwarning, matrix inversion failed!\n");
}

TEST_F(MessageSink, OverlongMessagesAreCutToTheBuffer) {
  test::RecordingWindow window;
  const std::string longText(5000, 'x');
  logMessage(longText.c_str());
  logTextValue(longText.c_str(), "tail");
  const std::wstring longWide(3000, L'w');
  logWideMessage(longWide.c_str());
  const auto lines = window.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], std::string(kMessageBufferBytes - 1, 'x'));
  EXPECT_EQ(lines[1], std::string(kMessageBufferBytes - 1, 'x'));
  EXPECT_EQ(lines[2], std::string(kMessageBufferWide - 1, 'w'));
}

TEST_F(MessageSink, WideMessagesAreConvertedAndUnencodableCharactersBecomeAHexDigit) {
  test::RecordingWindow window;
  logWideMessage(L"B\u00e9am\n");
  const wchar_t withSurrogate[] = {L'a', static_cast<wchar_t>(0xD80B), L'b', L'\0'};
  logWideMessage(withSurrogate);
  logWideTextValue(L"file", L"/jobs/beam.xmd");
  const auto lines = window.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "B\xc3\xa9" "am\n");
  EXPECT_EQ(lines[1], "aBb");
  EXPECT_EQ(lines[2], "file /jobs/beam.xmd\n");
}

TEST_F(MessageSink, MatrixPrintersWriteTheirLayouts) {
  test::RecordingWindow window;
  ASSERT_TRUE(openLogFile(logPath));
  const double m[] = {1, 2, 3, 4};
  logMatrix("K", m, 2, 2);
  EXPECT_EQ(window.text(), " K\n               0           1\n 0=           1           2\n 1=           3           4\n\n");
  window.clear();

  const double triangle[] = {1, 2, 3};  // packed lower triangle of two rows
  logRealMatrixToFile(triangle, -2, 2, "L", 7);
  const int32_t ints[] = {5, 6};
  logIntMatrixToFile(ints, 1, 2, "I", 1);
  const float floats[] = {0.5f, 1.5f, 2.5f, 3.5f};
  logFloatMatrixToFile(floats, 2, 2, "F", 2);
  EXPECT_EQ(window.text(), "");
  EXPECT_EQ(test::readFile(logPath),
            " K\n               0           1\n 0=           1           2\n 1=           3           4\n\n"
            " L 7\n           0           1\n 0=           1\n 1=           2           3\n"
            " I 1          5         6\n"
            " F 2 \n              0           1\n 0=         0.5         1.5\n 1=         2.5         3.5\n");
}

TEST(MessageSinkConcurrency, EightThreadsLoggingKeepEveryLineWholeAndOnce) {
  test::TempDir dir;
  const std::string logPath = dir.file("threads.log");
  test::RecordingWindow window;
  ASSERT_TRUE(openLogFile(logPath));
  constexpr int kThreads = 8;
  constexpr int kLines = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        if (i % 2 == 0) {
          logIntRealValue("thread line", t * kLines + i, 0.5);
        } else {
          std::snprintf(messageBuffer(), kMessageBufferBytes, "thread line %d 0.5\n", t * kLines + i);
          logMessage(messageBuffer());
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  closeLogFile();

  std::set<std::string> expected;
  for (int k = 0; k < kThreads * kLines; ++k) expected.insert("thread line " + std::to_string(k) + " 0.5\n");

  const auto lines = window.lines();
  ASSERT_EQ(lines.size(), expected.size());
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), expected);

  // The file holds the same lines in the same order as the window.
  std::string windowOrder;
  for (const auto& l : lines) windowOrder += l;
  EXPECT_EQ(test::readFile(logPath), windowOrder);
}

}  // namespace
}  // namespace vorbix

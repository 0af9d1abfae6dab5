// The message sink: window first, then the flushed .log; log-only lines; concurrent writers.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/message_sink.h"
#include "core/run_report.h"
#include "core/settings.h"
#include "support/recording_window.h"
#include "support/temp_dir.h"

namespace vorbix {
namespace {

// Each test gets a fresh temp dir with a log path in it. TearDown closes the log, so a test that
// stops early leaves no log open for the next one.
class MessageSink : public ::testing::Test {
 protected:
  void TearDown() override { closeLogFile(); }
  test::TempDir dir;
  std::string logPath = dir.file("job.log");
};

// A run that fails before its log opens hands its lines back (for the terminal); once the log
// is open they are in the log, and nothing is handed back.
TEST_F(MessageSink, LinesBeforeTheLogOpensAreHandedBackOnlyWhenNoLogOpened) {
  // Logged before keepLinesUntilLogOpens, so it must not be among the lines handed back below.
  logMessage("before any run\n");
  keepLinesUntilLogOpens();
  logMessage("Working directory does not exist or full!\n");
  logIntValue("code", 1);
  // Both kept lines come back, including the one from logIntValue, which joins name and value with
  // a space, as in "code 1".
  EXPECT_EQ(takeLinesWithoutLog(), "Working directory does not exist or full!\ncode 1\n");
  EXPECT_EQ(takeLinesWithoutLog(), "") << "taken once, and no longer kept";

  // Second round: "early" is kept before a log opens, yet once the log has opened it is neither
  // written to the log nor handed back.
  keepLinesUntilLogOpens();
  logMessage("early\n");
  ASSERT_TRUE(openLogFile(logPath));
  logMessage("in the log\n");
  closeLogFile();
  // Logged after the close with no window present, and still not handed back.
  logMessage("after the log\n");
  EXPECT_EQ(takeLinesWithoutLog(), "");
  EXPECT_EQ(test::readFile(logPath), "in the log\n");
}

// What a run's end reports is read from its lines: the first error line, whole however the
// messages cut it, and the last line; the watch forgets an earlier run's lines.
TEST_F(MessageSink, RunLinesAreWatchedForTheFirstErrorLineAndTheLastLine) {
  // Comes before watchRunLines, so it must not count as the run's first error line.
  logMessage("Error! before the run\n");
  watchRunLines();
  EXPECT_EQ(firstErrorLine(), "");
  EXPECT_EQ(lastLine(), "");
  logMessage("Initializing and data checking...\n");
  logMessage("Iter 1 error_norm 1\n");
  // The blank lines around this one are not taken as the last line either.
  logMessage("\nError found... Process error encounterred!\n\n");
  EXPECT_EQ(firstErrorLine(), "") << "says only that the run failed";
  // Has no newline, so the line stays open and " (missing)" on the next call completes it.
  logFormat("Error ! can not open data file %s", "/tmp/job.fe");
  EXPECT_EQ(firstErrorLine(), "Error ! can not open data file /tmp/job.fe") << "a line not yet ended counts";
  // "Error! a second one" comes after the first error line, so firstErrorLine keeps the earlier
  // one.
  logMessage(" (missing)\nError! a second one\n");
  logMessage("Fail to converge at the max iteration step\n\n");
  EXPECT_EQ(firstErrorLine(), "Error ! can not open data file /tmp/job.fe (missing)");
  EXPECT_EQ(lastLine(), "Fail to converge at the max iteration step");
  // The latest failure mark holds: a failure the run got over comes before the one that ends it.
  EXPECT_EQ(failureMarks(), 0);
  // The mark takes the current last line, "Fail to converge...". The stepping line logged after it
  // does not replace it.
  markFailureLine();
  logMessage("Automatic stepping control failed to converge at the minimum step size!\nMultithread pool released\n");
  EXPECT_EQ(failureLine(), "Fail to converge at the max iteration step");
  logMessage("Automatic stepping control failed to converge at the minimum step size!\n");
  // This mark takes the stepping line logged just before it and replaces the first mark's line;
  // the count reaches 2.
  markFailureLine();
  logMessage("Multithread pool released\n");
  EXPECT_EQ(failureLine(), "Automatic stepping control failed to converge at the minimum step size!");
  EXPECT_EQ(failureMarks(), 2);
  // Watching again clears both the failure line and the mark count.
  watchRunLines();
  EXPECT_EQ(failureLine(), "");
  EXPECT_EQ(failureMarks(), 0);

  struct Case {
    const char* line;
    bool error;
  };
  const Case cases[] = {
      {"Error: Only XMD data file accepted!", true},
      {"  ERROR in the mesh", true},
      {"Model file /tmp/a.xmd: Error: Invalid char in tag name at line 9, column 6", true},
      {"\tWarning! Error! both", true},
      {"Error found... Solver error!", false},
      {"Iter 2 error_norm 3e-14", false},
      {"Warning: model read is newer or incompatible: x", false},
      {"Working directory does not exist or full!", false},
  };
  // By this table, leading blanks, other words before "Error", and "ERROR" in capitals still mark
  // an error line. A line opening "Error found..." and a lowercase "error" inside a word do not.
  for (const Case& c : cases) EXPECT_EQ(isErrorLine(c.line), c.error) << c.line;
}

// The texts of a run's end for the window's status and for the terminal.
TEST(RunReportTexts, StatusAndTerminalSayHowTheRunEndedAndWhereItsFilesAre) {
  // The result is left untouched, so the report reads as finished: the status names the results
  // file and the terminal text adds the log path.
  RunReport clean;
  clean.logPath = "/j/bar.log";
  clean.resultsPath = "/j/bar.oub";
  EXPECT_EQ(runEndStatus(clean), "Run finished: results in /j/bar.oub");
  EXPECT_EQ(runEndTerminalText(clean), "Run finished: results in /j/bar.oub, log in /j/bar.log\n");

  RunReport failed;
  // With result 1 and a reason, the status quotes the reason and the terminal text names the log
  // file on a second line.
  failed.result = 1;
  failed.reason = "Error ! can not open data file /j/bar.fe";
  failed.logPath = "/j/bar.log";
  EXPECT_EQ(runEndStatus(failed), "Run failed: Error ! can not open data file /j/bar.fe");
  EXPECT_EQ(runEndTerminalText(failed), "Run failed: Error ! can not open data file /j/bar.fe\nLog file: /j/bar.log\n");

  // Without a log file the run's lines are nowhere else: they all go to the terminal, but for
  // the reason itself and what says only that the run failed.
  RunReport early;
  early.result = 1;
  early.reason = "Error! Cannot create a file in the working directory /w/: No such file or directory";
  early.linesWithoutLog = "Working directory does not exist or full!\n" + early.reason +
                          "\n\nError found... Process error encounterred!\n\n";
  // The blank lines are dropped as well, and "No log file was written." takes the place of a log
  // path.
  EXPECT_EQ(runEndTerminalText(early), "Run failed: " + early.reason +
                                           "\nWorking directory does not exist or full!\nNo log file was written.\n");

  RunReport stopped;
  stopped.result = 1;
  // With aborted set there is no reason; the stop time 32.5 is printed as given.
  stopped.aborted = true;
  stopped.abortedAt = 32.5;
  stopped.logPath = "/j/bar.log";
  EXPECT_EQ(runEndStatus(stopped), "Run aborted by the user at t = 32.5");
  EXPECT_EQ(runEndTerminalText(stopped), "Run aborted by the user at t = 32.5\nLog file: /j/bar.log\n");
}

// Each helper produces one whole line, and the window receives the lines in call order.
TEST_F(MessageSink, LineReachesWindowAndFlushedLogInOrder) {
  test::RecordingWindow window;
  ASSERT_TRUE(openLogFile(logPath));
  logIntValue("Maximum parallel multithread size =", 8);
  logMessage("second\n");
  logRealValue("value", 2.5);
  logTextValue("name", "beam");
  // 1 << 40 = 1099511627776 is printed whole, so the 64-bit value is not cut.
  logInt64Value("big", int64_t{1} << 40);
  logIntRealValue("pair", 3, 0.125);

  const std::vector<std::string> expected = {"Maximum parallel multithread size = 8\n", "second\n", "value 2.5\n",
                                             "name beam\n", "big 1099511627776\n", "pair 3 0.125\n"};
  EXPECT_EQ(window.lines(), expected);
  // Read while the file is still open: every message has been flushed.
  std::string all;
  for (const auto& l : expected) all += l;
  // Read before TearDown closes the file.
  EXPECT_EQ(test::readFile(logPath), all);
}

TEST_F(MessageSink, HandsTheTextWithItsTerminatorToTheSink) {
  // The sink takes the length with the terminator: 38 characters and the zero.
  struct SizeWindow : MainWindow {
    std::size_t size = 0;
    // Records only the size passed in, plus one.
    void appendLog(std::string_view text) override { size = text.size() + 1; }
    void statusText(int, std::string) override {}
    void threadCount(int, int) override {}
  } window;
  // Installed only around the one call and removed before the check, so this stack object is not
  // left as the window.
  setMainWindow(&window);
  logIntValue("Maximum parallel multithread size =", 8);
  setMainWindow(nullptr);
  // The name is 35 characters; a space, "8" and the newline make 38, and the window's +1 gives 39.
  EXPECT_EQ(window.size, 39u);
}

TEST_F(MessageSink, RoutesToWhateverIsPresent) {
  {
    // The window lives only in this block; the lines after it expect no window.
    test::RecordingWindow window;  // window, no file
    logMessage("only window\n");
    EXPECT_EQ(window.text(), "only window\n");
  }
  ASSERT_TRUE(openLogFile(logPath));  // file, no window
  logMessage("only file\n");
  EXPECT_EQ(test::readFile(logPath), "only file\n");
  closeLogFile();
  logMessage("lost\n");  // neither: dropped without a report
  // The unchanged file shows the closed log got nothing.
  EXPECT_EQ(test::readFile(logPath), "only file\n");
}

TEST_F(MessageSink, TheBufferItselfCanBeLogged) {
  test::RecordingWindow window;
  // The shared buffer is both the source and the destination here, and the test expects the text
  // to arrive intact.
  std::snprintf(messageBuffer(), kMessageBufferBytes, "formatted %d\n", 42);
  logMessage(messageBuffer());
  EXPECT_EQ(window.text(), "formatted 42\n");
}

TEST_F(MessageSink, TimingLinesAndLogOnlyTextsSkipTheWindow) {
  test::RecordingWindow window;
  ASSERT_TRUE(openLogFile(logPath));
  logMessage("start\n");
  // 1234 appears as "1.234 sec" after a blank line, so the value is read as milliseconds; this
  // line and writeLogOnly's text reach only the file.
  logTiming(1234, "Total solution time");
  writeLogOnly("warning, matrix inversion failed!\n");
  EXPECT_EQ(window.text(), "start\n");
  EXPECT_EQ(test::readFile(logPath),
            "start\n\nTotal solution time =        1.234 sec\nwarning, matrix inversion failed!\n");
}

TEST_F(MessageSink, OverlongMessagesAreCutToTheBuffer) {
  test::RecordingWindow window;
  const std::string longText(5000, 'x');
  // 5000 characters exceed the buffer, so each message is cut to kMessageBufferBytes - 1, leaving
  // room for the terminator.
  logMessage(longText.c_str());
  // The name alone fills the buffer, so "tail" never appears in the second line.
  logTextValue(longText.c_str(), "tail");
  const std::wstring longWide(3000, L'w');
  // 3000 wide characters are cut to kMessageBufferWide - 1.
  logWideMessage(longWide.c_str());
  const auto lines = window.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], std::string(kMessageBufferBytes - 1, 'x'));
  EXPECT_EQ(lines[1], std::string(kMessageBufferBytes - 1, 'x'));
  EXPECT_EQ(lines[2], std::string(kMessageBufferWide - 1, 'w'));
}

TEST_F(MessageSink, WideMessagesAreConvertedAndUnencodableCharactersBecomeAHexDigit) {
  test::RecordingWindow window;
  // é is expected as its two UTF-8 bytes C3 A9.
  logWideMessage(L"B\u00e9am\n");
  // 0xD80B is a lone surrogate and cannot be encoded; the expected "aBb" shows it replaced by its
  // lowest hex digit.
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
  // logMatrix reaches both window and file: a name line, a header of column numbers, one "i=" row
  // per row, then a blank line.
  logMatrix("K", m, 2, 2);
  EXPECT_EQ(window.text(), " K\n               0           1\n 0=           1           2\n 1=           3           4\n\n");
  window.clear();

  const double triangle[] = {1, 2, 3};  // packed lower triangle of two rows
  // The negative row count selects a packed lower triangle: three values fill rows of one and two
  // entries, and 7 is printed after the name.
  logRealMatrixToFile(triangle, -2, 2, "L", 7);
  const int32_t ints[] = {5, 6};
  // The integer printer puts name, number and values on one line.
  logIntMatrixToFile(ints, 1, 2, "I", 1);
  const float floats[] = {0.5f, 1.5f, 2.5f, 3.5f};
  logFloatMatrixToFile(floats, 2, 2, "F", 2);
  // The window was cleared at the line before, so nothing from the three ...ToFile printers
  // reached it.
  EXPECT_EQ(window.text(), "");
  EXPECT_EQ(test::readFile(logPath),
            " K\n               0           1\n 0=           1           2\n 1=           3           4\n\n"
            " L 7\n           0           1\n 0=           1\n 1=           2           3\n"
            " I 1          5         6\n"
            " F 2 \n              0           1\n 0=         0.5         1.5\n 1=         2.5         3.5\n");
}

// Eight threads write 1000 lines each. Half go through logIntRealValue and half through the shared
// messageBuffer, so both paths run at once; each of the 8000 numbers must arrive once and whole.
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
          // Every thread formats into messageBuffer(), and the test expects no line mixed from two
          // threads.
          std::snprintf(messageBuffer(), kMessageBufferBytes, "thread line %d 0.5\n", t * kLines + i);
          logMessage(messageBuffer());
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  // Closed before reading, since this plain TEST has no TearDown.
  closeLogFile();

  std::set<std::string> expected;
  for (int k = 0; k < kThreads * kLines; ++k) expected.insert("thread line " + std::to_string(k) + " 0.5\n");

  const auto lines = window.lines();
  ASSERT_EQ(lines.size(), expected.size());
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), expected);

  // The file holds the same lines in the same order as the window.
  std::string windowOrder;
  for (const auto& l : lines) windowOrder += l;
  // Window and file must receive each line in the same order.
  EXPECT_EQ(test::readFile(logPath), windowOrder);
}

}  // namespace
}  // namespace vorbix

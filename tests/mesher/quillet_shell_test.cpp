/*
 * Tests the windowed shell that turns a facet file into model, fe and geo files, and tests the
 * executable built from it. A global Google Test environment creates a single QApplication on the
 * offscreen platform and points the settings and runtime folders at a temporary profile. Each
 * QuilletShell test clears the settings and builds a CReportApp with recording dialogs and string
 * streams. It then drives the app through InitInstance and the frame's actions, and calls settle()
 * so the close that a success schedules can run. The later tests start the real program with
 * posix_spawn, with no display variables and with its output redirected, and then test
 * command-line parsing and the usage text directly.
 */
#include "mesher/quillet_shell.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QAction>
#include <QApplication>
#include <QScreen>
#include <QSettings>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/message_sink.h"
#include "mesher_test_util.h"

// The POSIX environment list, which runQuillet copies for the child program.
extern char** environ;

namespace vorbix::test {
namespace {

// One QApplication on the offscreen platform for the whole program, with its profile in a
// folder of its own.
class QuilletApplicationEnvironment : public ::testing::Environment {
 public:
  // The platform variable must be set before QApplication is built. The XDG folders and the native
  // user-scope settings path point at the temporary profile, so the user's own settings and
  // runtime files are never read or written.
  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    profile_ = std::make_unique<TempDir>();
    ::setenv("XDG_CONFIG_HOME", profile_->path().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", profile_->path().c_str(), 1);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(profile_->path()));
    application_ = std::make_unique<QApplication>(argc_, argv_);
    // Building a QApplication sets the C locale from the environment; putting numbers back to "C"
    // keeps '.' as the decimal point in the files written and read.
    std::setlocale(LC_NUMERIC, "C");
    // Tests close the frame, and with the default setting the last window closing would quit the
    // application that every later test still needs.
    QApplication::setQuitOnLastWindowClosed(false);
    // Together with the profile path, these names decide where QSettings() stores values, which
    // the fixture clears and the placement test reads.
    QCoreApplication::setOrganizationName(QStringLiteral("Quillet"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillet"));
  }
  void TearDown() override {
    // The application goes first, so the profile folder still exists while Qt shuts down.
    application_.reset();
    profile_.reset();
  }

 private:
  // QApplication keeps references to argc and argv, so they live as members for its whole
  // lifetime, and the name is a writable array because argv holds char pointers.
  int argc_ = 1;
  char name_[16] = "quillet_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<TempDir> profile_;
  std::unique_ptr<QApplication> application_;
};

::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new QuilletApplicationEnvironment);

// Records the messages and answers the file prompt.
class RecordingQuilletDialogs : public QuilletDialogs {
 public:
  bool interactive() const override { return interactive_; }
  void showMessage(QWidget* /*parent*/, const QString& text, bool topmost) override {
    messages.append(text);
    // Kept in step with messages, one flag per box.
    topmostFlags.push_back(topmost);
  }
  QString askOpenFile(QWidget* /*parent*/, const QString& initialName) override {
    prompts.append(initialName);
    return openAnswer;
  }

  bool interactive_ = true;
  QString openAnswer;
  QStringList messages;
  std::vector<bool> topmostFlags;
  QStringList prompts;
};

// The shell's boxes end with one of these lines: success ends with kSuccess (and the template
// note), failure with kFailure after the reason.
const QString kSuccess = QStringLiteral("xmd/fe/geo created!");
const QString kFailure = QStringLiteral("Error or Warning found! Please review the solution status!");

// The line of the success box that tells that the model file is only a template.
QString templateNote(const std::string& model) {
  return QStringLiteral("The model file %1 is only a template: it needs a material, loads and an analysis before "
                        "vorbix can run it.")
      .arg(QString::fromStdString(model));
}

class QuilletShell : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears the frame placement saved by any earlier test, which would otherwise move the new
    // frame.
    QSettings().clear();
    app_ = std::make_unique<CReportApp>(dialogs_, out_, err_);
  }
  void TearDown() override { app_.reset(); }

  // Copies a fixture into the test folder, so the conversion writes its outputs there and the
  // fixture stays unchanged.
  std::string facetFile(const std::string& name, const std::string& fixture) {
    const std::string path = dir_.file(name);
    writeFile(path, readFile(mesherFixture(fixture)));
    return path;
  }
  bool start(const std::string& path) {
    // The list mirrors argv: the program name first, then the path.
    return app_->InitInstance({QStringLiteral("quillet"), QString::fromStdString(path)});
  }
  // Events posted while earlier ones are handled also get delivered over the rounds, such as the
  // deferred close after a success; the frame is still visible before settle and hidden after it.
  static void settle() {
    for (int k = 0; k < 3; ++k) QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }

  TempDir dir_;
  RecordingQuilletDialogs dialogs_;
  std::ostringstream out_;
  std::ostringstream err_;
  std::unique_ptr<CReportApp> app_;
};

TEST_F(QuilletShell, CommandLineRunConvertsTheFacetFileOfTheSameBaseAndCloses) {
  facetFile("job.facet", "one_body.facet");
  // Given job.xmd, the shell converts job.facet, the file of the same base name; the box is
  // topmost, and the frame closes only once posted events run.
  ASSERT_TRUE(start(dir_.file("job.xmd")));
  EXPECT_EQ(dialogs_.messages, QStringList{kSuccess + "\n" + templateNote(dir_.file("job.xmd"))});
  EXPECT_EQ(dialogs_.topmostFlags, std::vector<bool>{true});
  EXPECT_EQ(readFile(dir_.file("job.fe")), readFile(mesherFixture("one_body.fe")));
  EXPECT_NE(out_.str().find("Wrote "), std::string::npos);
  EXPECT_TRUE(app_->frame()->isVisible());
  settle();
  EXPECT_FALSE(app_->frame()->isVisible()) << "a success closes the program";
  EXPECT_EQ(app_->exitStatus(), 0);
}

TEST_F(QuilletShell, AKeptModelFileIsNamedInTheSuccessBox) {
  facetFile("job.facet", "one_body.facet");
  writeFile(dir_.file("job.xmd"), "the user's model\n");
  // An existing job.xmd that is not a template is left alone, and the box starts with "fe/geo"
  // instead of kSuccess.
  ASSERT_TRUE(start(dir_.file("job.facet")));
  EXPECT_EQ(dialogs_.messages,
            QStringList{QStringLiteral("fe/geo created! The existing model file %1 was kept.")
                            .arg(QString::fromStdString(dir_.file("job.xmd")))});
  EXPECT_EQ(readFile(dir_.file("job.xmd")), "the user's model\n");
  EXPECT_EQ(readFile(dir_.file("job.fe")), readFile(mesherFixture("one_body.fe")));
  settle();
  EXPECT_FALSE(app_->frame()->isVisible()) << "a success closes the program";
  EXPECT_EQ(app_->exitStatus(), 0);
}

// The template an earlier conversion wrote is kept, and the box says it is still a template.
TEST_F(QuilletShell, AKeptTemplateIsCalledATemplate) {
  const std::string facet = facetFile("job.facet", "one_body.facet");
  // convert writes the template model first, so the run that follows keeps it and still notes that
  // it is a template.
  ASSERT_EQ(convert(facet).result, 0);
  ASSERT_TRUE(start(facet));
  EXPECT_EQ(dialogs_.messages, QStringList{QStringLiteral("fe/geo created! The existing model file %1 was kept.\n")
                                                   .arg(QString::fromStdString(dir_.file("job.xmd"))) +
                                               templateNote(dir_.file("job.xmd"))});
  EXPECT_EQ(app_->exitStatus(), 0);
}

TEST_F(QuilletShell, FailureKeepsTheWindowAndAnotherFileCanBeOpened) {
  writeFile(dir_.file("bad.facet"), "BodyID 0\naPoints 2\n0 0 0 0\n1 0 0\n");
  ASSERT_TRUE(start(dir_.file("bad.facet")));
  settle();
  const std::string reason = "Error: Invalid point record: 1 0 0 (" + dir_.file("bad.facet") + ", line 4)\n";
  EXPECT_EQ(dialogs_.messages, QStringList{QString::fromStdString(reason) + kFailure}) << "the box shows the reason";
  EXPECT_EQ(dialogs_.topmostFlags, std::vector<bool>{true});
  EXPECT_EQ(err_.str(), reason);
  EXPECT_TRUE(app_->frame()->isVisible());
  EXPECT_EQ(app_->exitStatus(), 1);

  // The prompt will answer with this path; the converted two-body file then replaces the failure,
  // and the exit status goes back to 0.
  dialogs_.openAnswer = QString::fromStdString(facetFile("good.facet", "two_bodies.facet"));
  QAction* open = app_->frame()->action(QStringLiteral("&Open facet file to create Quillet..."));
  ASSERT_NE(open, nullptr);
  open->trigger();
  // The prompt is offered the filter "*.facet" as its initial name.
  EXPECT_EQ(dialogs_.prompts, QStringList{QStringLiteral("*.facet")});
  EXPECT_EQ(dialogs_.messages.back(), kSuccess + "\n" + templateNote(dir_.file("good.xmd")));
  EXPECT_EQ(readFile(dir_.file("good.geo")), readFile(mesherFixture("two_bodies.geo")));
  settle();
  EXPECT_FALSE(app_->frame()->isVisible());
  EXPECT_EQ(app_->exitStatus(), 0);
}

TEST_F(QuilletShell, CancelledPromptConvertsNothing) {
  ASSERT_TRUE(app_->InitInstance({QStringLiteral("quillet")}));
  app_->frame()->action(QStringLiteral("&Open facet file to create Quillet..."))->trigger();
  EXPECT_EQ(dialogs_.prompts.size(), 1);
  EXPECT_TRUE(dialogs_.messages.isEmpty());
  EXPECT_EQ(app_->exitStatus(), 0);
}

TEST_F(QuilletShell, EmptyPathAndWrongOption) {
  // An empty path gives a box and a non-zero status, yet InitInstance still returns true; an
  // unknown option makes it return false.
  ASSERT_TRUE(start(""));
  EXPECT_EQ(dialogs_.messages, QStringList{QStringLiteral("model file is empty!")});
  EXPECT_NE(app_->exitStatus(), 0);

  CReportApp other(dialogs_, out_, err_);
  EXPECT_FALSE(other.InitInstance({QStringLiteral("quillet"), QStringLiteral("-x")}));
  EXPECT_EQ(dialogs_.messages.back(), QStringLiteral("Unknown option: -x"));
}

// Without a display a failure's reason on the error stream is the last word (no box's general
// line after it); a success's box text only adds the outcome line, and the template note is on
// the standard output already.
TEST_F(QuilletShell, WithoutADisplayTheBoxRepeatsNoDetail) {
  // Without a display, the failure goes only to the error stream and ends the program. The success
  // after it shows just kSuccess, while the template note goes to standard output.
  dialogs_.interactive_ = false;
  writeFile(dir_.file("bad.facet"), "BodyID 0\nFacets 1\n0 0 1 2\n");
  ASSERT_TRUE(start(dir_.file("bad.facet")));
  settle();
  EXPECT_TRUE(dialogs_.messages.isEmpty()) << dialogs_.messages.join(QStringLiteral("|")).toStdString();
  EXPECT_EQ(err_.str(), "Error: Facet 0 of body 0 names point 0, but the body has no points (" +
                            dir_.file("bad.facet") + ", line 3)\n");
  EXPECT_FALSE(app_->frame()->isVisible()) << "a failure ends the program";
  EXPECT_EQ(app_->exitStatus(), 1);

  CReportApp second(dialogs_, out_, err_);
  const QString good = QString::fromStdString(facetFile("job.facet", "one_body.facet"));
  ASSERT_TRUE(second.InitInstance({QStringLiteral("quillet"), good}));
  EXPECT_EQ(dialogs_.messages.back(), kSuccess);
  EXPECT_NE(out_.str().find(templateNote(dir_.file("job.xmd")).toStdString() + "\n"), std::string::npos) << out_.str();
  EXPECT_EQ(second.exitStatus(), 0);
}

TEST_F(QuilletShell, SaveIsDisabledSoTheFacetFileIsNeverOverwritten) {
  const std::string path = facetFile("job.facet", "one_body.facet");
  ASSERT_TRUE(start(path));
  QAction* save = app_->frame()->action(QStringLiteral("&Save"));
  ASSERT_NE(save, nullptr);
  // The frame is shown with the facet file open, so a disabled Save keeps that file byte for byte.
  EXPECT_FALSE(save->isEnabled());
  EXPECT_EQ(readFile(path), readFile(mesherFixture("one_body.facet")));
}

TEST_F(QuilletShell, MessagesOfTheRunTimeCodeGoToAMessageBox) {
  ASSERT_TRUE(app_->InitInstance({QStringLiteral("quillet")}));
  // Once the app has started, logMessage goes to a box that is not topmost.
  logMessage("Data file creation/read/write error!");
  EXPECT_EQ(dialogs_.messages, QStringList{QStringLiteral("Data file creation/read/write error!")});
  EXPECT_EQ(dialogs_.topmostFlags, std::vector<bool>{false});
}

// The first frame is a fifth of the screen in each direction, offset by a twenty-fifth: on a
// 1000×800 screen it is 200×160 at (40,32). Closing saves the edges relative to the available area
// (right = 40 + 300 = 340) with Status 1, and a second app restores the same rectangle.
TEST_F(QuilletShell, PlacementDefaultsAndIsKeptAcrossRuns) {
  ASSERT_TRUE(app_->InitInstance({QStringLiteral("quillet")}));
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const QRect first = app_->frame()->geometry();
  EXPECT_EQ(first.width(), screen.width() / 5);
  EXPECT_EQ(first.height(), screen.height() / 5);
  EXPECT_EQ(first.x(), screen.width() / 25);
  EXPECT_EQ(first.y(), screen.height() / 25);

  app_->frame()->setGeometry(40, 50, 300, 200);
  app_->frame()->close();
  QSettings profile;
  profile.beginGroup(QStringLiteral("MainFrame Placement"));
  const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(profile.value(QStringLiteral("Status")).toInt(), 1);
  EXPECT_EQ(profile.value(QStringLiteral("Left")).toInt(), 40 - work.left());
  EXPECT_EQ(profile.value(QStringLiteral("Top")).toInt(), 50 - work.top());
  EXPECT_EQ(profile.value(QStringLiteral("Right")).toInt(), 340 - work.left());
  EXPECT_EQ(profile.value(QStringLiteral("Bottom")).toInt(), 250 - work.top());
  profile.endGroup();

  CReportApp second(dialogs_, out_, err_);
  ASSERT_TRUE(second.InitInstance({QStringLiteral("quillet")}));
  EXPECT_EQ(second.frame()->geometry(), QRect(40, 50, 300, 200));
}

// --- The program itself, without a display --------------------------------------------------------

struct ProgramRun {
  std::optional<int> status;  // nullopt when it hung or died by a signal
  std::string out;
  std::string err;
};

// DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are dropped; the last one was set to offscreen by
// the test environment, and without this the child would inherit it.
ProgramRun runQuillet(const std::vector<std::string>& arguments, const TempDir& dir) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "QT_QPA_PLATFORM") env.push_back(entry);
  }
  std::vector<std::string> args{QUILLET_PROGRAM};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // argv and envp point into the args and env strings, which must stay alive until posix_spawn
  // returns.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const std::string outPath = dir.file("stdout.txt");
  const std::string errPath = dir.file("stderr.txt");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output and error go to files that are truncated on each run, so every run reads back
  // only its own output.
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  // posix_spawn returns an error number instead of setting errno; on failure the run keeps an
  // empty status.
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ProgramRun run;
  if (spawned != 0) return run;
  // A generous limit: a program waiting for a user would otherwise block the test for good.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  // Polls every 20 ms; on timeout the child is killed and then reaped, so it is not left as a
  // zombie, and the status stays empty.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A child killed by a signal leaves status empty, which compares unequal to every expected exit
  // code.
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  run.out = readFile(outPath);
  run.err = readFile(errPath);
  return run;
}

std::vector<std::string> filesOf(const TempDir& dir) {
  std::vector<std::string> names;
  // Sorted, so the listing compares equal whatever order the directory gives.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(QuilletProgram, RunsWithoutADisplayAndReportsThroughItsExitStatus) {
  TempDir dir;
  const std::string good = dir.file("part.facet");
  writeFile(good, readFile(mesherFixture("comments_crlf.facet")));
  ProgramRun run = runQuillet({good}, dir);
  EXPECT_EQ(run.status, std::optional<int>(0)) << run.err;
  EXPECT_NE(run.out.find("Wrote " + dir.file("part.fe")), std::string::npos);
  EXPECT_NE(run.err.find("xmd/fe/geo created!"), std::string::npos);
  EXPECT_EQ(readFile(dir.file("part.xmd")), readFile(mesherFixture("comments_crlf.xmd")));

  const std::string bad = dir.file("broken.facet");
  writeFile(bad, "BodyID 0\naPoints 3\n0 0 0 0\n1 1 0 0\n2 0 1 0\nFacets 1\n0 0 1 3\n");
  run = runQuillet({bad}, dir);
  EXPECT_EQ(run.status, std::optional<int>(1));
  EXPECT_EQ(run.err, "Error: Facet 0 of body 0 names point 3, but the body has only points 0 to 2 (" + bad +
                         ", line 7)\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("broken.fe")));

  run = runQuillet({dir.file("missing.facet")}, dir);
  EXPECT_EQ(run.status, std::optional<int>(1));
}

TEST(QuilletProgram, ACommandLineItCannotUseGivesTheUsage) {
  TempDir dir;
  // Help wins over a file given with it: usage on standard output, status 0 and nothing on the
  // error stream.
  for (const char* help : {"--help", "-h"}) {
    ProgramRun run = runQuillet({help, dir.file("part.facet")}, dir);
    EXPECT_EQ(run.status, std::optional<int>(0)) << help;
    EXPECT_EQ(run.out, quilletUsageText().toStdString()) << help;
    EXPECT_EQ(run.err, "") << help;
  }
  ProgramRun run = runQuillet({"--version"}, dir);
  EXPECT_EQ(run.status, std::optional<int>(0));
  EXPECT_EQ(run.out, quilletVersionLine().toStdString());
  EXPECT_EQ(run.err, "");
  // Without a display nobody could open a file in the window.
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, std::vector<std::string>{""}}) {
    run = runQuillet(arguments, dir);
    EXPECT_EQ(run.status, std::optional<int>(2));
    EXPECT_EQ(run.err.rfind("No facet file given.\nUsage: quillet [file.facet]\n", 0), 0u) << run.err;
    EXPECT_EQ(run.err.find("model file is empty!"), std::string::npos) << run.err;
  }
  run = runQuillet({"--bogus", dir.file("part.facet")}, dir);
  EXPECT_EQ(run.status, std::optional<int>(2));
  EXPECT_EQ(run.err.rfind("Unknown option: --bogus\nUsage: quillet [file.facet]\n", 0), 0u) << run.err;
  // Only the two redirect files exist, so the refused runs wrote no output.
  EXPECT_EQ(filesOf(dir), (std::vector<std::string>{"stderr.txt", "stdout.txt"})) << "nothing written";
}

TEST(QuilletCommandLine, OneFileOrOneOption) {
  using Action = QuilletCommandLine::Action;
  struct Case {
    QStringList arguments;  // after the program's name
    Action action;
    QString file;
    QString fault;
  };
  // Empty arguments are skipped, and parsing stops at the first option while keeping any file seen
  // before it. So "part.facet --help" keeps the file, "--version part.facet" has none, "--bogus
  // --help" is refused, a lone "-" counts as an unknown option, and a second file is refused with
  // the first one kept.
  const Case cases[] = {
      {{}, Action::Convert, {}, {}},
      {{""}, Action::Convert, {}, {}},
      {{"part.facet"}, Action::Convert, "part.facet", {}},
      {{"", "part.xmd", ""}, Action::Convert, "part.xmd", {}},
      {{"-h"}, Action::Help, {}, {}},
      {{"part.facet", "--help"}, Action::Help, "part.facet", {}},
      {{"--version", "part.facet"}, Action::Version, {}, {}},
      {{"--bogus", "--help"}, Action::Refuse, {}, "Unknown option: --bogus"},
      {{"part.facet", "-o"}, Action::Refuse, "part.facet", "Unknown option: -o"},
      {{"-"}, Action::Refuse, {}, "Unknown option: -"},
      {{"a.facet", "b.facet"}, Action::Refuse, "a.facet", "More than one facet file given: b.facet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    const QuilletCommandLine line = parseQuilletCommandLine(QStringList{QStringLiteral("quillet")} + c.arguments);
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.file, c.file);
    EXPECT_EQ(line.fault, c.fault);
  }
}

// The usage text starts with the two synopsis lines, and the version line is compared in full.
TEST(QuilletCommandLine, UsageNamesTheOptionsAndTheTemplate) {
  const QString usage = quilletUsageText();
  EXPECT_TRUE(
      usage.startsWith(QStringLiteral("Usage: quillet [file.facet]\n       quillet -h | --help | --version\n")));
  for (const char* part : {"-h, --help", "--version", "a material, loads and an analysis", "removed"}) {
    EXPECT_TRUE(usage.contains(QLatin1String(part))) << part;
  }
  EXPECT_EQ(quilletVersionLine(), QStringLiteral("Quillet 11.000 (x64), Build 478.594, March 20, 2026\n"));
}

}  // namespace
}  // namespace vorbix::test

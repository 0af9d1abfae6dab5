// A look at the window during a run on a real X server (Xvfb): the whole screen and the window
// are saved as PNG files in the build tree. Skipped when Xvfb is not installed.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "app/about_dialog.h"
#include "app/application.h"
#include "app/log_view.h"
#include "app/main_frame.h"
#include "scripted_run.h"
#include "support/child_process.h"
#include "support/env_guard.h"
#include "support/recording_dialogs.h"
#include "support/temp_dir.h"

// Under LeakSanitizer: the X11 platform's D-Bus library keeps a buffer to the end of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace vorbix::test {
namespace {

constexpr int kWaitMs = 30000;

std::string findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::string();
}

// An Xvfb server on a display number of this process's. The server writes nothing to the
// test's output: a server left behind by a test that died must not hold the output open (the
// test runner waits for it to close). A server whose display another one already serves ends
// without telling its number; the next number is tried.
class VirtualDisplay {
 public:
  bool start(const std::string& program) {
    const int first = 100 + static_cast<int>(::getpid() % 400) * 2;
    for (int number = first; number < first + 10; ++number) {
      if (startOnce(program, number)) return true;
      stop();
    }
    return false;
  }
  ~VirtualDisplay() { stop(); }
  const std::string& display() const { return display_; }

 private:
  bool startOnce(const std::string& program, int display) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const bool started = server_.start({program, ":" + std::to_string(display), "-displayfd", std::to_string(fds[1]),
                                        "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                                       ChildProcess::environment({}), &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The server writes its display number and a line feed once it accepts clients. The pipe
    // stays open while it runs: it may write the line in pieces.
    readEnd_ = fds[0];
    std::string number;
    pollfd ready{readEnd_, POLLIN, 0};
    char c = 0;
    while (started && ::poll(&ready, 1, kWaitMs) == 1 && ::read(readEnd_, &c, 1) == 1 && c != '\n') number += c;
    if (c == '\n' && number == std::to_string(display)) display_ = ":" + number;
    return !display_.empty();
  }

  void stop() {
    server_.terminate();
    if (readEnd_ >= 0) ::close(readEnd_);
    readEnd_ = -1;
    display_.clear();
  }

  ChildProcess server_;
  std::string display_;
  int readEnd_ = -1;
};

// Enough different colours to be a picture rather than an empty screen.
bool looksDrawn(const QImage& image) {
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); y += 7) {
    for (int x = 0; x < image.width(); x += 7) colours.insert(image.pixel(x, y));
  }
  return colours.size() > 4;
}

TEST(Screenshot, WindowDuringARunOnAnXServer) {
  const std::string xvfb = findProgram("Xvfb");
  if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
  VirtualDisplay display;
  ASSERT_TRUE(display.start(xvfb)) << "Xvfb did not start";

  TempDir dir;
  EnvGuard env;
  env.set("DISPLAY", display.display()).set("QT_QPA_PLATFORM", "xcb").unset("KIVO_AUTOEXIT");
  env.set("XDG_CONFIG_HOME", dir.file("config")).set("XDG_RUNTIME_DIR", dir.path().string());
  const QString model = QString::fromStdString(dir.file("bracket.xmd"));

  int argc = 1;
  char name[] = "vorbix";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  useNumericCLocale();
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));

  RecordingDialogs dialogs;
  ScriptedRun run(0, 40, true, 100);
  {
    CKIVOApp app(dialogs, run.entry());
    struct Release {
      ScriptedRun& run;
      ~Release() { run.release(); }
    } release{run};
    ASSERT_TRUE(app.InitInstance({QStringLiteral("vorbix"), model}));
    CMainFrame* frame = app.frame();
    frame->setGeometry(60, 60, 760, 480);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    ASSERT_TRUE(QTest::qWaitFor([&] { return run.started() && frame->view()->toPlainText().contains("line 39"); }, kWaitMs));
    QTest::qWait(200);

    const std::string artifacts = VORBIX_TEST_ARTIFACT_DIR;
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const QImage window = frame->grab().toImage();
    ASSERT_FALSE(screen.isNull());
    EXPECT_EQ(screen.size(), QSize(1024, 768));
    EXPECT_TRUE(looksDrawn(screen));
    EXPECT_TRUE(looksDrawn(window));
    EXPECT_TRUE(screen.save(QString::fromStdString(artifacts + "/vorbix-screen-during-run.png")));
    EXPECT_TRUE(window.save(QString::fromStdString(artifacts + "/vorbix-window-during-run.png")));

    run.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.document()->state() == 0; }, kWaitMs));
    app.document()->joinFinishedRun();

    CAboutDlg about(frame);
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    const QImage box = about.grab().toImage();
    EXPECT_TRUE(looksDrawn(box));
    EXPECT_TRUE(box.save(QString::fromStdString(artifacts + "/vorbix-about.png")));
  }
}

}  // namespace
}  // namespace vorbix::test

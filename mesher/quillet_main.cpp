// Quillet: converts the facet file named on the command line (or opened with File > Open) into
// mesh, group and model files. Without a display it runs on Qt's offscreen platform, writes its
// messages to the standard error stream and ends by itself; the exit status is 0 after a
// successful conversion, 1 after a failed one and 2 for a command line it does not understand
// (printed with the usage, as is a run without a display and without a file).

#include <QApplication>
#include <clocale>
#include <cstdlib>
#include <iostream>

#include "mesher/quillet_dialogs.h"
#include "mesher/quillet_shell.h"

namespace vorbix {
namespace {

QtMessageHandler toolkitMessageHandler = nullptr;

// The offscreen platform's warnings about window features it lacks say nothing to the user of a
// run without a display; they would stand between Quillet's own lines on standard error.
void dropOffscreenPlatformNoise(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && QGuiApplication::platformName() == QLatin1String("offscreen") &&
      (message == QLatin1String("This plugin does not support propagateSizeHints()") ||
       (message.startsWith(QLatin1String("QStandardPaths: ")) && message.contains(QLatin1String("XDG_RUNTIME_DIR"))))) {
    return;
  }
  toolkitMessageHandler(type, context, message);
}

int quilletMain(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0')) {
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
  }
  toolkitMessageHandler = qInstallMessageHandler(dropOffscreenPlatformNoise);
  QApplication application(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  QCoreApplication::setOrganizationName(QStringLiteral("Quillet"));
  QCoreApplication::setApplicationName(QStringLiteral("Quillet"));

  const QStringList arguments = QCoreApplication::arguments();
  const QString first = arguments.size() > 1 ? arguments[1] : QString();
  if (first == QLatin1String("--help")) {
    std::cout << quilletUsageText().toLocal8Bit().constData() << std::flush;
    return 0;
  }
  if (first.startsWith(QLatin1Char('-'))) {
    std::cerr << "Unknown option: " << first.toLocal8Bit().constData() << '\n'
              << quilletUsageText().toLocal8Bit().constData() << std::flush;
    return 2;
  }
  StandardQuilletDialogs dialogs(std::cerr);
  if (first.isEmpty() && !dialogs.interactive()) {
    // Nobody could open a facet file in the window.
    std::cerr << "No facet file given.\n" << quilletUsageText().toLocal8Bit().constData() << std::flush;
    return 2;
  }

  CReportApp app(dialogs, std::cout, std::cerr);
  if (!app.InitInstance(arguments)) return 1;
  QApplication::exec();
  return app.exitStatus();
}

}  // namespace
}  // namespace vorbix

int main(int argc, char** argv) { return vorbix::quilletMain(argc, argv); }

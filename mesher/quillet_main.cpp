// Quillet: converts the facet file named on the command line (or opened with File > Open) into
// mesh, group and model files. Without a display it runs on Qt's offscreen platform, writes its
// messages to the standard error stream and ends by itself; the exit status is 0 after a
// successful conversion (and after -h, --help and --version), 1 after a failed one and 2 for a
// command line it does not understand (printed with the usage, as is a run without a display
// and without a file).

#include <QApplication>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "mesher/quillet_dialogs.h"
#include "mesher/quillet_shell.h"

namespace vorbix {
namespace {

QtMessageHandler toolkitMessageHandler = nullptr;

// The toolkit's notes about itself say nothing to the user of a mesh generator and would stand
// between Quillet's own lines on the standard error stream: the platform plugins' (a display
// that cannot be reached, a window feature a platform lacks) and those about the runtime folder,
// which Quillet does not use. Errors still pass.
bool isToolkitNoise(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtWarningMsg && type != QtInfoMsg && type != QtDebugMsg) return false;
  if (context.category != nullptr && std::strncmp(context.category, "qt.qpa.", 7) == 0) return true;
  return message.startsWith(QLatin1String("This plugin does not support ")) ||
         message.startsWith(QLatin1String("QStandardPaths: "));
}

void dropToolkitNoise(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (isToolkitNoise(type, context, message)) return;
  toolkitMessageHandler(type, context, message);
}

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// The platform: Qt's own choice when the user made one; without a display the offscreen one;
// with a display the usual window platforms, and the offscreen one after them, so that a display
// that cannot be reached (a stale DISPLAY over a remote shell) gives a run without a window in
// place of an abort. True when a display was named.
bool choosePlatform() {
  if (isSet("QT_QPA_PLATFORM")) return false;
  const bool wayland = isSet("WAYLAND_DISPLAY");
  if (!wayland && !isSet("DISPLAY")) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return false;
  }
  ::setenv("QT_QPA_PLATFORM", wayland ? "wayland;xcb;offscreen" : "xcb;offscreen", 1);
  return true;
}

int quilletMain(int argc, char** argv) {
  const bool displayNamed = choosePlatform();
  toolkitMessageHandler = qInstallMessageHandler(dropToolkitNoise);
  QApplication application(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  QCoreApplication::setOrganizationName(QStringLiteral("Quillet"));
  QCoreApplication::setApplicationName(QStringLiteral("Quillet"));
  if (displayNamed && QGuiApplication::platformName() == QLatin1String("offscreen")) {
    const char* display = isSet("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : std::getenv("DISPLAY");
    std::cerr << "Cannot connect to the display " << display << "; running without a window.\n" << std::flush;
  }

  // The arguments as given: a file name that is not UTF-8 still names its file.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments.append(fileNameText(argv[i]));
  const QuilletCommandLine line = parseQuilletCommandLine(arguments);
  switch (line.action) {
    case QuilletCommandLine::Action::Help:
      std::cout << quilletUsageText().toLocal8Bit().constData() << std::flush;
      return 0;
    case QuilletCommandLine::Action::Version:
      std::cout << quilletVersionLine().toLocal8Bit().constData() << std::flush;
      return 0;
    case QuilletCommandLine::Action::Refuse:
      std::cerr << line.fault.toLocal8Bit().constData() << '\n'
                << quilletUsageText().toLocal8Bit().constData() << std::flush;
      return 2;
    case QuilletCommandLine::Action::Convert: break;
  }
  StandardQuilletDialogs dialogs(std::cerr);
  if (line.file.isEmpty() && !dialogs.interactive()) {
    // Nobody could open a facet file in the window.
    std::cerr << "No facet file given.\n" << quilletUsageText().toLocal8Bit().constData() << std::flush;
    return 2;
  }

  CReportApp app(dialogs, std::cout, std::cerr);
  QStringList start{arguments.value(0)};
  if (!line.file.isEmpty()) start.append(line.file);
  if (!app.InitInstance(start)) return 1;
  QApplication::exec();
  return app.exitStatus();
}

}  // namespace
}  // namespace vorbix

int main(int argc, char** argv) { return vorbix::quilletMain(argc, argv); }

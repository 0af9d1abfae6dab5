// Quillet: converts the facet file named on the command line (or opened with File > Open) into
// mesh, group and model files. Without a display it runs on Qt's offscreen platform, writes its
// messages to the standard error stream and ends by itself; the exit status is 0 after a
// successful conversion and 1 otherwise.

#include <QApplication>
#include <clocale>
#include <cstdlib>
#include <iostream>

#include "mesher/quillet_dialogs.h"
#include "mesher/quillet_shell.h"

namespace vorbix {
namespace {

int quilletMain(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0')) {
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
  }
  QApplication application(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  QCoreApplication::setOrganizationName(QStringLiteral("Quillet"));
  QCoreApplication::setApplicationName(QStringLiteral("Quillet"));

  StandardQuilletDialogs dialogs(std::cerr);
  CReportApp app(dialogs, std::cout, std::cerr);
  if (!app.InitInstance(QCoreApplication::arguments())) return 1;
  QApplication::exec();
  return app.exitStatus();
}

}  // namespace
}  // namespace vorbix

int main(int argc, char** argv) { return vorbix::quilletMain(argc, argv); }

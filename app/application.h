#pragma once
// The application: start-up (profile, recent files, document and frame, command line) and the
// program's main routine.

#include <QString>
#include <QStringList>
#include <memory>

#include "app/document.h"
#include "app/program_start.h"

namespace vorbix {

class CMainFrame;
class ShellDialogs;

// The command line as parseProgramArguments reads it (the toolkit has taken out its own
// options).
struct CommandLine {
  QString modelPath;
  bool autoExit = false;
  bool help = false;
  bool version = false;
  // What is wrong with the command line, naming the argument; empty when nothing is.
  QString fault;
};
CommandLine parseCommandLine(const QStringList& arguments);
// The text that "--help" prints, and the line that "--version" prints.
QString usageText();
QString versionLine();

class CKIVOApp {
 public:
  explicit CKIVOApp(ShellDialogs& dialogs, AnalysisEntry entry = {});
  ~CKIVOApp();
  CKIVOApp(const CKIVOApp&) = delete;
  CKIVOApp& operator=(const CKIVOApp&) = delete;

  // Start-up with the program's arguments (the first one is the program); false when the
  // program cannot start.
  bool InitInstance(const QStringList& arguments);

  // Nobody will see the window (no display): the window of a model's run is built only if it
  // stays after the run (the program otherwise ends with the run), not beside the run, where its
  // fonts, styles and bars take the main thread tens of milliseconds. Before InitInstance.
  void setWindowUnseen(bool unseen) { windowUnseen_ = unseen; }

  bool autoExit() const { return autoExit_; }
  CMainFrame* frame() const { return frame_.get(); }
  CKIVODoc* document() const { return document_.get(); }

 private:
  ShellDialogs& dialogs_;
  AnalysisEntry entry_;
  bool autoExit_ = false;
  bool windowUnseen_ = false;
  std::unique_ptr<CMainFrame> frame_;
  std::unique_ptr<CKIVODoc> document_;
};

// On the offscreen platform the toolkit's warnings about the session's runtime directory and
// about window size hints concern no one: they are dropped. Everything else passes.
void quietOffscreenPlatform();
// True for one of the warnings that quietOffscreenPlatform drops.
bool isOffscreenPlatformNoise(const QString& category, const QString& message);

// The program with the window: returns its exit status, from the result of the last run.
int vorbixMain(int argc, char** argv);

}  // namespace vorbix

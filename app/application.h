#pragma once
// The application: start-up (profile, recent files, document and frame, command line) and the
// program's main routine.

#include <QString>
#include <QStringList>
#include <memory>

#include "app/document.h"

namespace vorbix {

class CMainFrame;
class ShellDialogs;

// The command line after the program name: the model to open (the first argument that does
// not begin with a dash, made absolute) and the "autoexit" option.
struct CommandLine {
  QString modelPath;
  bool autoExit = false;
};
CommandLine parseCommandLine(const QStringList& arguments);
// The option in the command line as one text: after the last dash an "o" or "O", one
// separator character, optional blanks and then exactly the word "autoexit".
bool hasAutoExitOption(const QString& commandLine);

class CKIVOApp {
 public:
  explicit CKIVOApp(ShellDialogs& dialogs, AnalysisEntry entry = {});
  ~CKIVOApp();
  CKIVOApp(const CKIVOApp&) = delete;
  CKIVOApp& operator=(const CKIVOApp&) = delete;

  // Start-up with the program's arguments (the first one is the program); false when the
  // program cannot start.
  bool InitInstance(const QStringList& arguments);

  bool autoExit() const { return autoExit_; }
  CMainFrame* frame() const { return frame_.get(); }
  CKIVODoc* document() const { return document_.get(); }

 private:
  ShellDialogs& dialogs_;
  AnalysisEntry entry_;
  bool autoExit_ = false;
  std::unique_ptr<CMainFrame> frame_;
  std::unique_ptr<CKIVODoc> document_;
};

// Chooses Qt's offscreen platform when there is no display and none was asked for; true when
// there is no display.
bool chooseDisplayPlatform();
// Numbers are written and read in the "C" locale, whatever the toolkit set.
void useNumericCLocale();

// The program: returns its exit status, the result of the last run.
int vorbixMain(int argc, char** argv);

}  // namespace vorbix

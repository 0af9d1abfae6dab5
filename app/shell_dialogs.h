#pragma once
// The questions and messages the shell puts to the user, behind one interface so that tests
// can answer them.

#include <QString>

class QWidget;

namespace vorbix {

class ShellDialogs {
 public:
  virtual ~ShellDialogs() = default;
  // Yes/No question; true for Yes.
  virtual bool askYesNo(QWidget* parent, const QString& text) = 0;
  // Message box with an OK button, kept above other windows when topmost is set.
  virtual void showMessage(QWidget* parent, const QString& text, bool topmost) = 0;
  // File-open prompt for an existing file; empty when cancelled.
  virtual QString askOpenFile(QWidget* parent, const QString& title, const QString& initialName,
                              const QString& filters) = 0;
  // False when nobody can answer (no display): messages are not waited for, questions get No,
  // and a failed run ends the program with its result instead of waiting for the user.
  virtual bool interactive() const { return true; }
};

// The dialogs of the toolkit.
ShellDialogs& standardDialogs();
// Set when the program runs without a display: the toolkit's dialogs then answer by themselves.
void setDialogsWithoutDisplay(bool none);

}  // namespace vorbix

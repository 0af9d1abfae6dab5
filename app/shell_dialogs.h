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
};

// The dialogs of the toolkit.
ShellDialogs& standardDialogs();

}  // namespace vorbix

/*
 * Supplies the toolkit's ShellDialogs as one static instance. A process-wide atomic flag, set by
 * setDialogsWithoutDisplay, makes every dialog answer without a window. Questions print their text
 * and return No, messages print their text, and file prompts return an empty string.
 */
#include "app/shell_dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include <atomic>
#include <cstdio>

namespace vorbix {

namespace {

const QString kTitle = QStringLiteral("Vorbix");

// Without a display no dialog can be seen or answered: the text goes to the standard error
// stream of the terminal or CI job that started the program.
std::atomic<bool> withoutDisplay{false};

bool onScreen() { return !withoutDisplay.load(); }

void tellTerminal(const QString& text) { std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData()); }

class StandardDialogs final : public ShellDialogs {
 public:
  bool interactive() const override { return onScreen(); }

  bool askYesNo(QWidget* parent, const QString& text) override {
    if (!onScreen()) {
      // The printed line ends with the answer taken, so the log shows that No was chosen.
      tellTerminal(text + QStringLiteral(" No"));
      return false;
    }
    // No is the default button, so pressing Enter declines.
    return QMessageBox::question(parent, kTitle, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
  }

  void showMessage(QWidget* parent, const QString& text, bool topmost) override {
    if (!onScreen()) {
      tellTerminal(text);
      return;
    }
    QMessageBox box(QMessageBox::Warning, kTitle, text, QMessageBox::Ok, parent);
    if (topmost) box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box.exec();
  }

  QString askOpenFile(QWidget* parent, const QString& title, const QString& initialName,
                      const QString& filters) override {
    if (!onScreen()) return QString();
    QFileDialog dialog(parent, title, QString(), filters);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.selectFile(initialName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    // A cancelled dialog or an empty selection gives an empty string; otherwise the path is made
    // absolute.
    return QFileInfo(dialog.selectedFiles().front()).absoluteFilePath();
  }
};

}  // namespace

void setDialogsWithoutDisplay(bool none) { withoutDisplay.store(none); }

ShellDialogs& standardDialogs() {
  // Made on first use and kept for the life of the process.
  static StandardDialogs dialogs;
  return dialogs;
}

}  // namespace vorbix

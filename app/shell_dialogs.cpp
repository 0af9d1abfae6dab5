#include "app/shell_dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace vorbix {

namespace {

const QString kTitle = QStringLiteral("Vorbix");

class StandardDialogs final : public ShellDialogs {
 public:
  bool askYesNo(QWidget* parent, const QString& text) override {
    return QMessageBox::question(parent, kTitle, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
  }

  void showMessage(QWidget* parent, const QString& text, bool topmost) override {
    QMessageBox box(QMessageBox::Warning, kTitle, text, QMessageBox::Ok, parent);
    if (topmost) box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box.exec();
  }

  QString askOpenFile(QWidget* parent, const QString& title, const QString& initialName,
                      const QString& filters) override {
    QFileDialog dialog(parent, title, QString(), filters);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.selectFile(initialName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return QFileInfo(dialog.selectedFiles().front()).absoluteFilePath();
  }
};

}  // namespace

ShellDialogs& standardDialogs() {
  static StandardDialogs dialogs;
  return dialogs;
}

}  // namespace vorbix

/*
 * Implements the toolkit-backed dialogs. Each call first asks interactive(), which is false only
 * on Qt's offscreen platform. In that case a message becomes one line on the headless stream and
 * the prompt returns an empty string; otherwise a modal QMessageBox or QFileDialog blocks until it
 * is answered.
 */
#include "mesher/quillet_dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>

namespace vorbix {

bool StandardQuilletDialogs::interactive() const {
  return QGuiApplication::platformName() != QLatin1String("offscreen");
}

void StandardQuilletDialogs::showMessage(QWidget* parent, const QString& text, bool topmost) {
  if (!interactive()) {
    // A modal box on the offscreen platform would wait for an answer that never comes.
    headlessOutput_ << text.toLocal8Bit().constData() << std::endl;
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Sandrowe"), text, QMessageBox::Ok, parent);
  if (topmost) box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  box.exec();
}

QString StandardQuilletDialogs::askOpenFile(QWidget* parent, const QString& initialName) {
  if (!interactive()) return QString();
  QFileDialog dialog(parent);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.selectFile(initialName);
  // A cancel and an accept with no selection both count as cancelled and give the empty string.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  return QFileInfo(dialog.selectedFiles().front()).absoluteFilePath();
}

}  // namespace vorbix

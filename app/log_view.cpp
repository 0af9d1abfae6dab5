/*
 * Builds the log pane as a plain text editor that does not wrap, keeps no undo history and uses an
 * 8-point sans-serif font. It appends text at its end, empties it and prints it with zero margins.
 */
#include "app/log_view.h"

#include <QFont>
#include <QMarginsF>
#include <QPageLayout>
#include <QPrinter>
#include <QTextCursor>

namespace vorbix {

CKIVOView::CKIVOView(QWidget* parent) : QPlainTextEdit(parent) {
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setUndoRedoEnabled(false);
  // Dropped files go to the frame, which opens them.
  setAcceptDrops(false);
  QFont font(QStringLiteral("Sans Serif"), 8);
  font.setStyleHint(QFont::SansSerif);
  setFont(font);
  // readOnly_ starts true, so the pane begins read-only; the override below keeps the flag and the
  // editor's own setting in step.
  setReadOnly(readOnly_);
}

void CKIVOView::appendText(const QString& text) {
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(text);
  setTextCursor(cursor);
  ensureCursorVisible();
}

void CKIVOView::setReadOnly(bool readOnly) {
  readOnly_ = readOnly;
  QPlainTextEdit::setReadOnly(readOnly);
}

void CKIVOView::DeleteContents() { clear(); }

void CKIVOView::printLog(QPrinter* printer) {
  printer->setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
  print(printer);
}

}  // namespace vorbix

#pragma once
// The log view: read-only, unwrapped text into which every log line of a run is appended.

#include <QPlainTextEdit>

class QPrinter;

namespace vorbix {

class CKIVOView : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit CKIVOView(QWidget* parent = nullptr);

  // Adds the text at the end, whatever the user has selected, and scrolls to it.
  void appendText(const QString& text);
  void setReadOnly(bool readOnly);
  // Empties the log (a new document, an open and a start).
  void DeleteContents();
  // Prints the whole log with zero page margins.
  void printLog(QPrinter* printer);

 private:
  bool readOnly_ = true;
};

}  // namespace vorbix

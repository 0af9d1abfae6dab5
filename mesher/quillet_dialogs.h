#pragma once
// The messages and the file prompt Quillet puts to the user, behind one interface so that
// tests can answer them and a run without a display can do without them.

#include <QString>
#include <ostream>

class QWidget;

namespace vorbix {

class QuilletDialogs {
 public:
  virtual ~QuilletDialogs() = default;
  // False when nobody can see or answer the window (Qt's offscreen platform): messages then go
  // to the standard error stream, and a failed conversion ends the program.
  virtual bool interactive() const = 0;
  // Message box with an OK button, kept above other windows when topmost is set.
  virtual void showMessage(QWidget* parent, const QString& text, bool topmost) = 0;
  // File-open prompt for an existing file with the given initial name; empty when cancelled.
  virtual QString askOpenFile(QWidget* parent, const QString& initialName) = 0;
};

// The toolkit's dialogs; without a display, messages are written as lines to the given stream
// (the program's standard error stream) and the prompt is cancelled.
class StandardQuilletDialogs final : public QuilletDialogs {
 public:
  explicit StandardQuilletDialogs(std::ostream& headlessOutput) : headlessOutput_(headlessOutput) {}
  bool interactive() const override;
  void showMessage(QWidget* parent, const QString& text, bool topmost) override;
  QString askOpenFile(QWidget* parent, const QString& initialName) override;

 private:
  std::ostream& headlessOutput_;
};

}  // namespace vorbix

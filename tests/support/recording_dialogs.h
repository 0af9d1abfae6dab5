/*
 * Implements ShellDialogs by appending each question, message and open-file prompt to lists under
 * one mutex. Yes/No questions are answered from a queue filled by answer(), and open-file requests
 * from the path given to setOpenAnswer(). Tests script answers before the code under test asks,
 * then read the recorded texts back by value.
 */
#pragma once
// Fake of the shell's dialogs: records every question and message and gives scripted answers.

#include <QString>
#include <QStringList>
#include <atomic>
#include <deque>
#include <mutex>

#include "app/shell_dialogs.h"

namespace vorbix::test {

class RecordingDialogs : public ShellDialogs {
 public:
  bool askYesNo(QWidget* /*parent*/, const QString& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    questions_.append(text);
    // An empty queue answers No, so a question the test did not script is declined.
    if (answers_.empty()) return false;
    const bool yes = answers_.front();
    answers_.pop_front();
    return yes;
  }
  void showMessage(QWidget* /*parent*/, const QString& text, bool topmost) override {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.append(text);
    lastTopmost_ = topmost;
  }
  bool interactive() const override { return interactive_; }
  QString askOpenFile(QWidget* /*parent*/, const QString& title, const QString& initialName,
                      const QString& filters) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Title, initial name and filters are joined with '|' into one text, so a test compares a
    // whole prompt as a single string.
    openPrompts_.append(title + QLatin1Char('|') + initialName + QLatin1Char('|') + filters);
    return openAnswer_;
  }

  // False plays a program without a display.
  void setInteractive(bool on) { interactive_ = on; }

  // Answers of the coming Yes/No questions, in order; No when none is left.
  void answer(bool yes) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back(yes);
  }
  void setOpenAnswer(const QString& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    openAnswer_ = path;
  }
  QStringList questions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return questions_;
  }
  QStringList messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  bool lastTopmost() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastTopmost_;
  }
  QStringList openPrompts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return openPrompts_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<bool> answers_;
  QString openAnswer_;
  QStringList questions_;
  QStringList messages_;
  QStringList openPrompts_;
  bool lastTopmost_ = false;
  // Atomic instead of guarded by the mutex, since interactive() and setInteractive() take no lock.
  std::atomic<bool> interactive_{true};
};

}  // namespace vorbix::test

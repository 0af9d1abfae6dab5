#pragma once
// One QApplication for a test program that shows widgets, on Qt's offscreen platform, with the
// profile kept in a folder of its own for the whole program. Including this header registers
// it (once per program, however many files include it).

#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "support/temp_dir.h"

namespace vorbix::test {

class QtApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    profileDir_ = std::make_unique<TempDir>();
    ::setenv("XDG_CONFIG_HOME", profileDir_->path().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", profileDir_->path().c_str(), 1);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(profileDir_->path()));
    application_ = std::make_unique<QApplication>(argc_, argv_);
    std::setlocale(LC_NUMERIC, "C");
    // Tests close windows without ending the program; only the shell's own requests end the
    // event loop.
    QApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::setOrganizationName(QStringLiteral("Drelvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Vorbix"));
  }
  void TearDown() override {
    application_.reset();
    profileDir_.reset();
  }

 private:
  int argc_ = 1;
  char name_[16] = "app_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<TempDir> profileDir_;
  std::unique_ptr<QApplication> application_;
};

inline ::testing::Environment* const qtApplicationEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

// Empties the profile (the placement and the recent files).
inline void clearProfile() {
  QSettings profile;
  profile.clear();
  profile.sync();
}

}  // namespace vorbix::test

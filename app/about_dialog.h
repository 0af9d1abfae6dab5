#pragma once
// The about box: the version line and a short description of the machine (memory, free disk
// space, processor, operating system); the icon measures the largest block the program can
// allocate, and a button opens the web address of the profile.

#include <QDialog>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>

class QLabel;

namespace vorbix {

// Version numbers of the program: the product version's four numbers and the file version's
// fourth.
struct VersionNumbers {
  int32_t productMajor = 0;
  int32_t productMinor = 0;
  int32_t productThird = 0;
  int32_t productFourth = 0;
  int32_t fileFourth = 0;
};

// The program's own version numbers (built in; Linux programs carry no version resource).
bool readProgramVersion(VersionNumbers& version);

// The build stamp shown in the version line, formed at start-up; empty until then.
const QString& buildStamp();
void setBuildStamp(const QString& stamp);
// "March 20, 2026:<product fourth>.<file fourth>".
QString formatBuildStamp(const VersionNumbers& version);

// Texts of the box.
QString versionText(const QString& stamp);
// The version as --version prints it, one plain line without its end: "Vorbix 11.000 (x64),
// Build 478.594, March 20, 2026".
QString plainVersionLine();
QString memoryText(uint64_t totalBytes);
// Free space of the file system holding path, "size unknown" when it cannot be queried.
QString diskText(const char* path);
// Processor text from the machine name of uname ("x86_64", "i686", ...).
QString processorTypeText(const QString& machine);
QString operatingSystemText();
uint64_t totalPhysicalMemory();

// Largest block that tryAllocate accepts between lower and upper, found by halving; stops
// within 1024 bytes of the upper end of what succeeds. 0 when nothing succeeds.
std::size_t probeLargestBlock(const std::function<bool(std::size_t)>& tryAllocate, std::size_t lower,
                              std::size_t upper);

class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);

  QString diskSpace() const { return diskText_; }
  QString memory() const { return memoryText_; }
  QString processorType() const { return processorText_; }
  QString operatingSystem() const { return systemText_; }
  QString processorCount() const { return countText_; }
  QString version() const { return versionText_; }

  // Measures the largest block that can be allocated and shows it beside the physical memory.
  void onProbeMemory();
  // Opens the profile's web address ("About" / "WebSite"); only http and https addresses.
  void onVisitWebSite();

 private:
  void updateControls();

  QString diskText_;
  QString memoryText_;
  QString processorText_;
  QString systemText_;
  QString countText_;
  QString versionText_;
  uint64_t totalMemory_ = 0;

  QLabel* diskLabel_ = nullptr;
  QLabel* memoryLabel_ = nullptr;
  QLabel* processorLabel_ = nullptr;
  QLabel* systemLabel_ = nullptr;
  QLabel* countLabel_ = nullptr;
  QLabel* versionLabel_ = nullptr;
};

}  // namespace vorbix

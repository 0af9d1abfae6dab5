/*
 * Gathers the machine facts once, when the dialog is built, into text fields; updateControls then
 * copies every field to its label. The icon's probe is the only later change: it replaces the
 * memory text with the largest block that can be allocated over the total. The build stamp is a
 * process-wide value that setBuildStamp fills at start-up, and the version line reads it when the
 * dialog is built. The web button opens only an http or https address taken from the settings.
 */
#include "app/about_dialog.h"

#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdlib>

#include "core/settings.h"

#ifndef VORBIX_VERSION_MAJOR
// Used when the build defines no version numbers, so every number reads 0.
#define VORBIX_VERSION_MAJOR 0
#define VORBIX_VERSION_MINOR 0
#define VORBIX_VERSION_PATCH 0
#define VORBIX_VERSION_TWEAK 0
#endif

namespace vorbix {

namespace {

constexpr float kDataVersion = 11.0f;
const QString kBuildText = QStringLiteral("Build 478.594");
const QString kReleaseDate = QStringLiteral("March 20, 2026");
// Lower end of the probe; if a block of this size cannot be allocated, the probe reports 0.
constexpr std::size_t kProbeFloor = 65532;
// The address space of a 64-bit process lies far above this, so it is the upper end.
constexpr std::size_t kProbeCeiling = 1024000000;

// A function-local static exists from its first use, whatever the order of start-up; it stays
// empty until setBuildStamp runs.
QString& stampText() {
  static QString stamp;
  return stamp;
}

// The labels get their parent once the grid is installed on the dialog; the value label is
// returned so its text can be set later.
QLabel* addRow(QGridLayout* grid, int row, const QString& caption) {
  grid->addWidget(new QLabel(caption), row, 0);
  auto* value = new QLabel;
  grid->addWidget(value, row, 1);
  return value;
}

}  // namespace

// Always returns true. The file version's fourth number comes from the same tweak number as the
// product's.
bool readProgramVersion(VersionNumbers& version) {
  version.productMajor = VORBIX_VERSION_MAJOR;
  version.productMinor = VORBIX_VERSION_MINOR;
  version.productThird = VORBIX_VERSION_PATCH;
  version.productFourth = VORBIX_VERSION_TWEAK;
  version.fileFourth = VORBIX_VERSION_TWEAK;
  return true;
}

const QString& buildStamp() { return stampText(); }
void setBuildStamp(const QString& stamp) { stampText() = stamp; }

// The release text, then the product's fourth and the file's fourth number; with both at 7 the
// result ends in ":7.7".
QString formatBuildStamp(const VersionNumbers& version) {
  return QStringLiteral("%1:%2.%3").arg(kReleaseDate).arg(version.productFourth).arg(version.fileFourth);
}

// The data version is printed with three decimals and "(x64)" in front, then the build text and
// the stamp; an empty stamp leaves a trailing space.
QString versionText(const QString& stamp) {
  return QString::asprintf("(x64)%.3f ", static_cast<double>(kDataVersion)) + kBuildText + QLatin1Char(' ') + stamp;
}

QString plainVersionLine() {
  return QString::asprintf("Vorbix %.3f (x64), ", static_cast<double>(kDataVersion)) + kBuildText +
         QStringLiteral(", ") + kReleaseDate;
}

// Integer division truncates, so 1536 bytes shows as "1 Kbytes".
QString memoryText(uint64_t totalBytes) {
  return QStringLiteral("%1 Kbytes").arg(static_cast<qulonglong>(totalBytes / 1024));
}

QString diskText(const char* path) {
  struct statvfs info{};
  if (::statvfs(path, &info) != 0) return QStringLiteral("size unknown");
  // f_bavail counts the blocks open to unprivileged users, and f_frsize is their size; both are
  // widened before multiplying so the product cannot wrap.
  const unsigned long long freeBytes =
      static_cast<unsigned long long>(info.f_bavail) * static_cast<unsigned long long>(info.f_frsize);
  return QStringLiteral("%1 Kbytes").arg(freeBytes / 1024);
}

// Only exact matches count; any other name, the empty one included, gives the fallback text.
QString processorTypeText(const QString& machine) {
  if (machine == QLatin1String("x86_64")) return QStringLiteral("X64/AMD64 64-bit CPU");
  if (machine == QLatin1String("ia64")) return QStringLiteral("Intel Itanium 64");
  // 32-bit x86 by processor level.
  if (machine == QLatin1String("i386")) return QStringLiteral("Intel 80386 or Compatible");
  if (machine == QLatin1String("i486")) return QStringLiteral("Intel 80486 or Compatible");
  if (machine == QLatin1String("i586")) return QStringLiteral("Intel Pentium or Compatible");
  if (machine == QLatin1String("i686")) return QStringLiteral("Intel Xeon, i9/i7/i5/i3 or Compatible");
  return QStringLiteral("Unkonwn");
}

QString operatingSystemText() {
  struct utsname names{};
  // On success the result is the kernel name followed by its release.
  if (::uname(&names) != 0) return QStringLiteral("Unknown ");
  return QStringLiteral("%1 %2").arg(QString::fromUtf8(names.sysname), QString::fromUtf8(names.release));
}

uint64_t totalPhysicalMemory() {
  struct sysinfo info{};
  if (::sysinfo(&info) != 0) return 0;
  // totalram is counted in units of mem_unit bytes; a failed query gives 0, which shows as "0
  // Kbytes".
  return static_cast<uint64_t>(info.totalram) * info.mem_unit;
}

std::size_t probeLargestBlock(const std::function<bool(std::size_t)>& tryAllocate, std::size_t lower,
                              std::size_t upper) {
  std::size_t found = 0;
  // Stops also when the interval is used up, so a floor that fails ends the search.
  while (upper > lower) {
    // Midpoint taken without adding the two ends, so it cannot overflow. For example, with lower
    // 0, upper 200000 and success up to 100000, the first try at 100000 succeeds and the search
    // narrows between 100000 and 200000.
    const std::size_t mid = lower + (upper - lower) / 2;
    if (!tryAllocate(mid)) {
      upper = mid;
      continue;
    }
    found = mid;
    lower = mid;
    // Stops once a success lies within 1024 bytes of the smallest size known to fail.
    if (upper - mid < 1024) break;
  }
  return found;
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About KIVO FE Solver"));

  // Read once at construction, so a stamp set later does not appear in an open dialog.
  versionText_ = versionText(buildStamp());
  totalMemory_ = totalPhysicalMemory();
  memoryText_ = memoryText(totalMemory_);
  diskText_ = diskText(".");
  struct utsname names{};
  // If uname fails, the empty machine name falls through to the fallback text.
  processorText_ = processorTypeText(::uname(&names) == 0 ? QString::fromUtf8(names.machine) : QString());
  countText_ = QString::number(availableProcessors());
  systemText_ = operatingSystemText();

  auto* icon = new QToolButton;
  icon->setObjectName(QStringLiteral("probeIcon"));
  icon->setAutoRaise(true);
  icon->setIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
  icon->setIconSize(QSize(32, 32));
  connect(icon, &QToolButton::clicked, this, &CAboutDlg::onProbeMemory);

  auto* titles = new QVBoxLayout;
  titles->addWidget(new QLabel(QStringLiteral("KIVO FE Solver")));
  versionLabel_ = new QLabel;
  titles->addWidget(versionLabel_);
  auto* header = new QHBoxLayout;
  header->addWidget(icon);
  header->addLayout(titles, 1);

  auto* grid = new QGridLayout;
  memoryLabel_ = addRow(grid, 0, QStringLiteral("Physical Memory:"));
  diskLabel_ = addRow(grid, 1, QStringLiteral("Available Disk Size:"));
  processorLabel_ = addRow(grid, 2, QStringLiteral("CPU Type:"));
  countLabel_ = addRow(grid, 3, QStringLiteral("No of CPU:"));
  systemLabel_ = addRow(grid, 4, QStringLiteral("OS Info:"));

  auto* web = new QPushButton(QStringLiteral("Visit KIVO Website"));
  connect(web, &QPushButton::clicked, this, &CAboutDlg::onVisitWebSite);
  auto* ok = new QPushButton(QStringLiteral("OK"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(web);
  buttons->addWidget(ok);
  buttons->addStretch(1);

  // Giving the layout to this dialog reparents every widget in it, so all of them are freed with
  // the dialog.
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(header);
  layout->addWidget(new QLabel(QStringLiteral("Finite-element analysis for structures, heat, flow and fields")));
  layout->addLayout(grid);
  layout->addLayout(buttons);
  // The labels stay empty until this first copy.
  updateControls();
}

void CAboutDlg::updateControls() {
  versionLabel_->setText(versionText_);
  memoryLabel_->setText(memoryText_);
  diskLabel_->setText(diskText_);
  processorLabel_->setText(processorText_);
  countLabel_->setText(countText_);
  systemLabel_->setText(systemText_);
}

void CAboutDlg::onProbeMemory() {
  const std::size_t largest = probeLargestBlock(
      [](std::size_t bytes) {
        // Each trial block is freed at once, so the probe leaves nothing allocated.
        void* block = std::malloc(bytes);
        if (block == nullptr) return false;
        std::free(block);
        return true;
      },
      kProbeFloor, kProbeCeiling);
  // The total comes from the value read at construction, not from a new query.
  memoryText_ = QStringLiteral("%1/%2 Kbytes")
                    .arg(static_cast<qulonglong>(largest / 1024))
                    .arg(static_cast<qulonglong>(totalMemory_ / 1024));
  updateControls();
}

void CAboutDlg::onVisitWebSite() {
  // Strict mode rejects a malformed address; a missing setting gives an empty scheme, so nothing
  // is opened.
  const QUrl address(QSettings().value(QStringLiteral("About/WebSite")).toString(), QUrl::StrictMode);
  const QString scheme = address.scheme().toLower();
  if (!address.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) return;
  QDesktopServices::openUrl(address);
}

}  // namespace vorbix

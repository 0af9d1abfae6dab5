/*
 * Tests the About box: its texts against the host (version, memory, disk, processor count and the
 * system from uname), the free helpers that format those texts, the search for the largest block
 * that can be allocated, and the web button that opens the address kept in settings. The tests
 * share process state: the build stamp set through setBuildStamp, the QSettings "About" group and
 * the desktop URL handlers, and the last test removes the handlers and the group when it ends.
 */
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <QDesktopServices>
#include <QLabel>
#include <QRegularExpression>
#include <QSettings>
#include <QUrl>

#include "app/about_dialog.h"
#include "core/settings.h"
#include "support/qt_test_application.h"

namespace vorbix::test {
namespace {

TEST(AboutBox, ShowsVersionMachineAndSystemTexts) {
  VersionNumbers version;
  ASSERT_TRUE(readProgramVersion(version));
  // The stamp is set before the box is built, and the box's version text is expected to end with
  // it.
  setBuildStamp(formatBuildStamp(version));
  EXPECT_EQ(buildStamp(), QStringLiteral("March 20, 2026:%1.%2").arg(version.productFourth).arg(version.fileFourth));

  CAboutDlg about;
  EXPECT_EQ(about.windowTitle(), QStringLiteral("About KIVO FE Solver"));
  EXPECT_EQ(about.version(), QStringLiteral("(x64)11.000 Build 478.594 ") + buildStamp());
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+ Kbytes$")).match(about.memory()).hasMatch());
  // The text is the total in bytes divided by 1024, so 8 GiB reads "8388608 Kbytes".
  EXPECT_EQ(about.memory(), QStringLiteral("%1 Kbytes").arg(totalPhysicalMemory() / 1024));
  // Only the form is checked, since free disk space can change between two reads.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+ Kbytes$")).match(about.diskSpace()).hasMatch());
  EXPECT_EQ(about.processorCount(), QString::number(availableProcessors()));
  struct utsname names{};
  ASSERT_EQ(::uname(&names), 0);
  EXPECT_EQ(about.operatingSystem(), QStringLiteral("%1 %2").arg(names.sysname, names.release));
  EXPECT_EQ(about.processorType(), processorTypeText(QString::fromUtf8(names.machine)));

  // The texts are on the box's labels.
  QStringList shown;
  // Each expected text below must equal one label's whole text, not a part of it.
  for (const QLabel* label : about.findChildren<QLabel*>()) shown << label->text();
  for (const QString& text : {about.version(), about.memory(), about.diskSpace(), about.operatingSystem(),
                              QStringLiteral("Physical Memory:"), QStringLiteral("Available Disk Size:"),
                              QStringLiteral("CPU Type:"), QStringLiteral("No of CPU:"), QStringLiteral("OS Info:"),
                              QStringLiteral("KIVO FE Solver")}) {
    EXPECT_TRUE(shown.contains(text)) << text.toStdString();
  }
}

// The blank before the stamp stays even when the stamp is empty.
TEST(AboutBox, EmptyBuildStampLeavesTheTrailingBlank) {
  EXPECT_EQ(versionText(QString()), QStringLiteral("(x64)11.000 Build 478.594 "));
}

TEST(AboutBox, ProcessorTexts) {
  const struct {
    const char* machine;
    const char* text;
  } cases[] = {{"x86_64", "X64/AMD64 64-bit CPU"},
               {"ia64", "Intel Itanium 64"},
               {"i386", "Intel 80386 or Compatible"},
               {"i486", "Intel 80486 or Compatible"},
               {"i586", "Intel Pentium or Compatible"},
               {"i686", "Intel Xeon, i9/i7/i5/i3 or Compatible"},
               {"aarch64", "Unkonwn"},
               {"", "Unkonwn"}};
  // Machine names missing from the table, such as aarch64 and the empty name, all get the same
  // fallback text.
  for (const auto& c : cases) EXPECT_EQ(processorTypeText(QString::fromLatin1(c.machine)), QLatin1String(c.text)) << c.machine;
}

// 8 << 40 is 8796093022208 bytes, and dividing by 1024 gives 8589934592, which is above 2^32.
TEST(AboutBox, DiskAndMemoryTexts) {
  EXPECT_EQ(diskText("/nonexistent/vorbix/folder"), QStringLiteral("size unknown"));
  // Large values are not cut to 32 bits.
  EXPECT_EQ(memoryText(8ull << 40), QStringLiteral("8589934592 Kbytes"));
}

TEST(AboutBox, MemoryProbeFindsTheLargestBlock) {
  const std::size_t lower = 65532;
  const std::size_t upper = 1024000000;
  // Everything succeeds: the probe ends within 1024 bytes of the upper end.
  const std::size_t all = probeLargestBlock([](std::size_t) { return true; }, lower, upper);
  EXPECT_LE(all, upper);
  EXPECT_GT(all, upper - 1024);
  // 1024000000 / 1024 is exactly 1000000, so this proves the probe stops short of the upper end
  // itself.
  EXPECT_LT(all / 1024, 1000000u);

  const std::size_t limits[] = {100000, 5000000, 777777777};
  for (std::size_t limit : limits) {
    // Each limit must be found to within 1024 bytes below it, whether it is near the lower end, in
    // the middle or near the upper end.
    const std::size_t found = probeLargestBlock([limit](std::size_t bytes) { return bytes <= limit; }, lower, upper);
    EXPECT_LE(found, limit) << limit;
    EXPECT_GT(found + 1024, limit) << limit;
  }
  // Nothing succeeds: the probe still ends.
  EXPECT_EQ(probeLargestBlock([](std::size_t) { return false; }, lower, upper), 0u);

  CAboutDlg about;
  // After the probe, the memory text becomes "found/total Kbytes", with the total unchanged.
  about.onProbeMemory();
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+/%1 Kbytes$").arg(totalPhysicalMemory() / 1024))
                  .match(about.memory())
                  .hasMatch())
      << about.memory().toStdString();
}

// Receives the URLs that would go to the desktop; the handler is called by the slot name "open",
// so the method must stay a slot.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  void open(const QUrl& url) { opened.append(url); }
};

TEST(AboutBox, WebButtonOpensOnlyWebAddressesOfTheProfile) {
  UrlRecorder recorder;
  for (const char* scheme : {"http", "https", "file", "mailto"}) {
    // All four schemes are caught, so a URL that is wrongly opened is recorded here and never
    // reaches the system.
    QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &recorder, "open");
  }
  CAboutDlg about;
  const struct {
    const char* address;
    bool opened;
  } cases[] = {{"https://example.org/vorbix", true}, {"http://example.org/", true},   {"file:///bin/sh", false},
               {"mailto:someone@example.org", false}, {"not a url at all", false},     {"", false}};
  for (const auto& c : cases) {
    recorder.opened.clear();
    // The address is set anew before each click, so the button must read the setting each time;
    // only http and https lead to exactly one open.
    QSettings().setValue(QStringLiteral("About/WebSite"), QString::fromLatin1(c.address));
    about.onVisitWebSite();
    if (c.opened) {
      EXPECT_EQ(recorder.opened, QList<QUrl>{QUrl(QString::fromLatin1(c.address))}) << c.address;
    } else {
      EXPECT_TRUE(recorder.opened.isEmpty()) << c.address;
    }
  }
  // Cleanup keeps the handlers and the setting from reaching later tests.
  for (const char* scheme : {"http", "https", "file", "mailto"}) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
  QSettings().remove(QStringLiteral("About"));
}

}  // namespace
}  // namespace vorbix::test

#include "about_test.moc"

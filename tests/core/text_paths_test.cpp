// Text routines, the UTF-8 codec, number fields and file-name handling.

#include <gtest/gtest.h>

#include <fstream>

#include "core/paths.h"
#include "core/text.h"
#include "support/temp_dir.h"

namespace vorbix {
namespace {

// Two-, three- and four-byte sequences round-trip. The four-byte one becomes one wchar_t, so a
// 32-bit wchar_t is assumed. The rejected inputs are a cut-off lead byte, a cut-off three-byte
// sequence, an overlong form, an encoded surrogate, 0xFF and a stray continuation byte. On each
// rejection the output is emptied. Empty input succeeds.
TEST(Text, Utf8RoundTripAndRejectsInvalidInput) {
  std::wstring wide;
  ASSERT_TRUE(toWideText(wide, "Balken \xc3\xa4 \xe2\x82\xac \xf0\x9f\x99\x82"));
  EXPECT_EQ(wide, L"Balken \u00e4 \u20ac \U0001F642");
  EXPECT_EQ(toNarrowText(wide), "Balken \xc3\xa4 \xe2\x82\xac \xf0\x9f\x99\x82");
  for (const char* bad : {"\xc3", "\xe2\x82", "\xc0\xaf", "\xed\xa0\x80", "\xff", "a\x80"}) {
    EXPECT_FALSE(toWideText(wide, bad)) << bad;
    EXPECT_TRUE(wide.empty());
  }
  EXPECT_TRUE(toWideText(wide, ""));
}

TEST(Text, NarrowingWritesAHexDigitForUnencodableCharacters) {
  const wchar_t text[] = {L'x', static_cast<wchar_t>(0xDC1F), static_cast<wchar_t>(0x110000), L'y', 0};
  // A lone surrogate and a value past U+10FFFF each narrow to one hex digit of their low four
  // bits: 0xDC1F gives 'F' and 0x110000 gives '0'. hexDigit(0x3A) gives 'A' by the same low
  // nibble.
  EXPECT_EQ(toNarrowText(text), "xF0y");
  EXPECT_EQ(hexDigit(0x3A), 'A');
  EXPECT_EQ(hexDigit(9), '9');
}

// A file name of any bytes goes through wide text and back unchanged; its UTF-8 is decoded.
TEST(Text, FileNamesOfAnyBytesComeBackAsGiven) {
  // Bytes that are not valid UTF-8 become 0xDC00 plus the byte (0xE4 becomes 0xDCE4), and
  // narrowing writes them back as those bytes. Latin-1 names, cut-off or overlong sequences and
  // the empty name therefore come back unchanged, while valid UTF-8 decodes.
  for (const std::string& name : {std::string("b\xe4r.xmd"), std::string("/tmp/p\xe9.facet"), std::string("\xc3\xa4\xff\xc3"),
                                 std::string("\xe2\x82"), std::string("\xc0\xaf"), std::string("plain.xmd"), std::string()}) {
    EXPECT_EQ(toNarrowText(fileNameToWide(name)), name);
  }
  EXPECT_EQ(fileNameToWide("\xc3\xa4r"), L"\u00e4r");
  EXPECT_EQ(fileNameToWide("b\xe4r"), (std::wstring{L'b', static_cast<wchar_t>(0xDCE4), L'r'}));
}

TEST(Text, ScanningRoutines) {
  EXPECT_EQ(countChar("a,b,,c", ','), 3);
  EXPECT_EQ(countWideChar(L"a,b", L','), 1);
  EXPECT_STREQ(skipBlanks("   \tx"), "\tx");  // blanks only, not tabs
  EXPECT_STREQ(skipBlanksWide(L"  y"), L"y");
  EXPECT_STREQ(skipToChar("key=value", '='), "=value");
  // When the sought character is a blank, the result skips the whole run of blanks; for '=' it
  // stops on the character.
  EXPECT_STREQ(skipToChar("node   12", ' '), "12");  // past the run of blanks
  EXPECT_STREQ(skipToChar("none", ':'), "");
  EXPECT_STREQ(skipToCharWide(L"a b", L' '), L"b");
  // The position is one-based: the last '/' at index 4 gives 5, and 0 means not found.
  // findWideText counts the same way, and its list ends at the null entry.
  EXPECT_EQ(lastCharPosition(L"/a/b/c", L'/'), 5u);
  EXPECT_EQ(lastCharPosition(L"abc", L'/'), 0u);
  const wchar_t* list[] = {L"static", L"dynamic", L"", nullptr};
  EXPECT_EQ(findWideText(L"dynamic", list), 2);
  EXPECT_EQ(findWideText(L"modal", list), 0);
}

TEST(Text, EditingRoutines) {
  std::string s = "ABC_Def";
  toLowerText(s);
  EXPECT_EQ(s, "abc_def");
  std::wstring w = L"\u00c4XY";
  toLowerWide(w);
  // Only ASCII A to Z are lowered, so Ä stays. removeBlanks drops spaces, tabs, CR and LF.
  EXPECT_EQ(w, L"\u00c4xy");  // only A to Z
  s = " a\tb\r\nc ";
  removeBlanks(s);
  EXPECT_EQ(s, "abc");
  s = "abcdef";
  // Returns the resulting length; a limit past the end leaves the text as it is.
  EXPECT_EQ(truncateText(s, 3), 3u);
  EXPECT_EQ(s, "abc");
  EXPECT_EQ(truncateText(s, 10), 3u);
  // 301 characters show that reverseText has no 300-character limit. INT_MIN is written as
  // −2147483647 − 1 because 2147483648 is not an int literal.
  s = std::string(300, 'a') + "b";
  reverseText(s);
  EXPECT_EQ(s.front(), 'b');
  EXPECT_EQ(s.size(), 301u);
  EXPECT_EQ(intToText(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(intToText(0), "0");
  EXPECT_EQ(copyTextLimited("abcdef", 4), "abcd");
  EXPECT_EQ(copyWideLimited(L"ab", 4), L"ab");
}

TEST(Text, NumberTexts) {
  for (const char* t : {"-1.5e3", "12", "+.5", "1e-3"}) EXPECT_TRUE(isRealNumberText(t)) << t;
  // Only a lowercase exponent counts, and a comma, an empty text or a trailing blank fails. An
  // integer text may carry an exponent ("1e5") but not a point.
  for (const char* t : {"1.5E3", "1,5", "", "abc", "1.5 "}) EXPECT_FALSE(isRealNumberText(t)) << t;
  for (const char* t : {"+12", "-3", "1e5"}) EXPECT_TRUE(isIntegerText(t)) << t;
  for (const char* t : {"1.0", "", "x"}) EXPECT_FALSE(isIntegerText(t)) << t;
}

TEST(Text, RealFields) {
  EXPECT_EQ(formatReal(1.5, 0), "1.500000  ");              // "%f", left-aligned in 10
  EXPECT_EQ(formatRealField(1.5, 10, 1, true), "       1.5");  // right-aligned, short form
  EXPECT_EQ(formatRealField(2.0, 10, 2, true), "2");
  // Within 10 characters, the mantissa is cut so that the exponent still fits: 1e-4 becomes
  // "1.0000e-04", exactly 10 characters.
  EXPECT_EQ(formatRealField(0.0001, 10, 2, false), "1.0000e-04");  // exponent kept at the end
  EXPECT_EQ(formatRealField(123456789.0, 10, 2, false), "1.2345e+08");
  EXPECT_EQ(formatRealField(1.25, 12, 0, false).size(), 12u);  // wider than 10: "%e"
  EXPECT_EQ(formatRealField(1.25, 12, 0, false), "1.250000e+00");
}

TEST(Paths, SplitPath) {
  struct Case {
    const wchar_t* path;
    bool withExtension;
    const wchar_t* directory;
    const wchar_t* name;
    const wchar_t* extension;
  };
  // The directory keeps its trailing slash. Without the extension flag, the whole file name goes
  // to `name`. A leading dot gives an empty name with extension "TMP".
  const Case cases[] = {
      {L"/jobs/beam.part2.xmd", true, L"/jobs/", L"beam.part2", L"xmd"},
      {L"/jobs/beam.part2.xmd", false, L"/jobs/", L"beam.part2.xmd", L""},
      {L"beam", true, L"", L"beam", L""},
      {L"/my.jobs/beam", true, L"/my.jobs/", L"beam", L""},  // a dot in a folder is no extension
      {L"/tmp/.TMP", true, L"/tmp/", L"", L"TMP"},
      {L"", true, L"", L"", L""},
  };
  for (const Case& c : cases) {
    const SplitPath p = splitPath(c.path, c.withExtension);
    EXPECT_EQ(p.directory, c.directory) << c.path;
    EXPECT_EQ(p.name, c.name) << c.path;
    EXPECT_EQ(p.extension, c.extension) << c.path;
  }
  std::wstring name;
  std::wstring extension;
  splitFileExtension(name, extension, L"model.v2.xmd");
  EXPECT_EQ(name, L"model.v2");
  EXPECT_EQ(extension, L"xmd");
  splitFileExtension(name, extension, L"model");
  EXPECT_EQ(name, L"model");
  EXPECT_EQ(extension, L"");
  // The dot is added even for an empty extension.
  EXPECT_EQ(joinFileName(L"/d/", L"n", L""), L"/d/n.");
}

TEST(Paths, IncrementFileName) {
  struct Case {
    const wchar_t* before;
    const wchar_t* after;
  };
  // The name counts like an odometer: digits wrap 9 to 0 and letters z to a or Z to A, each
  // carrying into the character on its left. Characters that are neither, such as '-', are left
  // alone. An empty name gives "kivo02".
  const Case cases[] = {
      {L"/tmp/KIVO0009.TMP", L"/tmp/KIVO0010.TMP"},
      {L"abz9.TMP", L"aca0.TMP"},
      {L"/d/.TMP", L"/d/kivo02.TMP"},
      {L"AZ.t1", L"BA.t1"},
      {L"999.x", L"000.x"},  // a carry past the first character is dropped
      {L"a-1.x", L"a-2.x"},
  };
  for (const Case& c : cases) {
    std::wstring path = c.before;
    incrementFileName(path);
    EXPECT_EQ(path, c.after) << c.before;
  }
  std::wstring longPath(600, L'a');
  incrementFileName(longPath);  // no fixed limits
  EXPECT_EQ(longPath.size(), 601u);
  // The last 'a' becomes 'b' and a dot is added for the empty extension, so 600 characters become
  // 601.
  EXPECT_EQ(longPath.substr(598), L"ab.");
}

TEST(Paths, MakeUniqueFileNameSkipsExistingFiles) {
  test::TempDir dir;
  for (const char* existing : {"KIVO0000.TMP", "KIVO0001.TMP"}) test::writeFile(dir.file(existing), "x");
  std::wstring path;
  ASSERT_TRUE(toWideText(path, dir.file("KIVO0000.TMP")));
  // KIVO0000 and KIVO0001 exist, so the name is stepped twice, to KIVO0002.
  makeUniqueFileName(path);
  EXPECT_EQ(nativePath(path), dir.file("KIVO0002.TMP"));
}

}  // namespace
}  // namespace vorbix

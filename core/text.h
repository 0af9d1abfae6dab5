#pragma once
// Small text routines shared by the readers, writers and the run entry. Narrow texts are
// UTF-8; wide texts are wchar_t (UTF-32 on Linux). The conversion is an explicit UTF-8 codec,
// independent of the locale.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorbix {

// Whole-text conversion; false (and an empty output) when the input is not valid UTF-8.
bool toWideText(std::wstring& out, std::string_view text);
// A file name as the system gives it (any bytes) in wide text that toNarrowText turns back into
// the same bytes: UTF-8 is decoded, and each byte that is no part of valid UTF-8 becomes the
// character 0xDC00 + the byte, 0xDC80 to 0xDCFF (a lone surrogate, which no decoded text holds).
std::wstring fileNameToWide(std::string_view name);
// A raw byte b (0x80 to 0xFF) of fileNameToWide's text is the character kRawByteBase + b.
inline constexpr uint32_t kRawByteBase = 0xDC00;
// Character by character; a character that cannot be encoded (a surrogate or a value
// above 0x10FFFF) becomes the upper-case hexadecimal digit of its low four bits, except the
// characters of fileNameToWide's raw bytes, which become those bytes again.
std::string toNarrowText(std::wstring_view text);
char hexDigit(uint32_t code);

// Counting and scanning: the wide twins behave the same.
int countChar(std::string_view text, char c);
int countWideChar(std::wstring_view text, wchar_t c);
// Past the leading blanks (the blank only, not tabs).
const char* skipBlanks(const char* text);
const wchar_t* skipBlanksWide(const wchar_t* text);
// To the first occurrence of c, or the terminator; when c is a blank, also past the blanks
// that follow it.
const char* skipToChar(const char* text, char c);
const wchar_t* skipToCharWide(const wchar_t* text, wchar_t c);
// Removes every white-space character in place.
void removeBlanks(std::string& text);
void removeBlanksWide(std::wstring& text);
// Lower-cases A to Z in place.
void toLowerText(std::string& text);
void toLowerWide(std::wstring& text);
// Non-empty and only digits and "+-.e" (real) or "+-e" (integer).
bool isRealNumberText(std::string_view text);
bool isIntegerText(std::string_view text);
// At most n characters of text.
std::string copyTextLimited(std::string_view text, std::size_t n);
std::wstring copyWideLimited(std::wstring_view text, std::size_t n);
// Cuts to n characters when longer; returns the resulting length.
std::size_t truncateText(std::string& text, std::size_t n);
void reverseText(std::string& text);
std::string intToText(int32_t value);
// One-based position of the last c, 0 when absent.
std::size_t lastCharPosition(std::wstring_view text, wchar_t c);
// One-based index of the first entry equal to text in a list ended by an empty entry; 0 if none.
int findWideText(std::wstring_view text, const wchar_t* const* list);

// Number fields: width n (0 means 10, at most 15 used); mode 0 left-aligned and padded, 1
// right-aligned, 2 unchanged; keepShort trims a fixed-point text to 10 characters and its
// trailing zeros.
std::string formatRealField(double value, int width, int mode, bool keepShort);
std::string formatReal(double value, int width);

// The number of single-character edits (insertions, deletions, changes and swaps of two
// neighbours) between two names, letters compared without regard to case.
std::size_t nameEditDistance(std::wstring_view a, std::wstring_view b);
// The name among `known` nearest to `name` when it is close (a slip of a letter or two, or of
// case: at most a quarter of its letters, one to three); else empty.
std::wstring nearestKnownName(std::wstring_view name, const std::vector<std::wstring_view>& known);

}  // namespace vorbix

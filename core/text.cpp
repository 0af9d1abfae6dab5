/*
 * Text helpers built around a hand-written UTF-8 codec: toWideText decodes strictly,
 * fileNameToWide decodes sequence by sequence and keeps undecodable bytes as lone surrogates, and
 * toNarrowText encodes back and restores those bytes. The rest are small scanning and editing
 * routines, shared by narrow and wide text through templates, plus a fixed-width number formatter
 * and a case-insensitive edit distance that nearestKnownName uses to suggest a known name for a
 * misspelt one.
 */
#include "core/text.h"

#include <algorithm>
#include <vector>
#include <cmath>
#include <cstdio>

namespace vorbix {

namespace {

// Excludes the surrogate range, so toWideText rejects decoded surrogates and toNarrowText never
// hands one to appendUtf8.
bool isValidCodePoint(uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Its only caller checks the value with isValidCodePoint first; the byte count follows the value:
// below 0x80 one byte, below 0x800 two, below 0x10000 three, else four.
void appendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

template <class Char>
const Char* skipBlanksT(const Char* text) {
  while (*text == Char(' ')) ++text;
  return text;
}

template <class Char>
const Char* skipToCharT(const Char* text, Char c) {
  while (*text != Char(0) && *text != c) ++text;
  // When searching for a blank, the whole run of blanks is passed, so the result points at the
  // next non-blank.
  if (c == Char(' ') && *text == c) text = skipBlanksT(text);
  return text;
}

template <class String>
void removeBlanksT(String& text) {
  using Char = typename String::value_type;
  text.erase(std::remove_if(text.begin(), text.end(),
                            [](Char c) {
                              return c == Char(' ') || c == Char('\t') || c == Char('\n') || c == Char('\r') ||
                                     c == Char('\v') || c == Char('\f');
                            }),
             text.end());
}

template <class String>
void toLowerT(String& text) {
  for (auto& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<typename String::value_type>(c - 'A' + 'a');
  }
}

// Checks only which characters occur, not their order; digits are always allowed and an empty text
// is rejected.
bool onlyCharsFrom(std::string_view text, std::string_view allowed) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [&](char c) {
    return (c >= '0' && c <= '9') || allowed.find(c) != std::string_view::npos;
  });
}

}  // namespace

bool toWideText(std::wstring& out, std::string_view text) {
  out.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    int extra = 0;
    uint32_t c = 0;
    if (b0 < 0x80) {
      c = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
      extra = 1;
      c = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
      extra = 2;
      c = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
      extra = 3;
      c = b0 & 0x07;
    } else {
      out.clear();
      return false;
    }
    // All extra bytes must lie before the end: a three-byte lead at i = 0 of a two-byte text gives
    // 0 + 2 >= 2 and fails.
    if (i + static_cast<std::size_t>(extra) >= text.size() && extra > 0) {
      out.clear();
      return false;
    }
    for (int k = 1; k <= extra; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) {
        out.clear();
        return false;
      }
      c = (c << 6) | (b & 0x3F);
    }
    // Reject overlong forms and values that are no characters.
    static constexpr uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    // Example: 0xC0 0x80 decodes to 0, below the two-byte minimum 0x80, so it is rejected.
    if (c < kMinimum[extra] || !isValidCodePoint(c)) {
      out.clear();
      return false;
    }
    out += static_cast<wchar_t>(c);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

std::wstring fileNameToWide(std::string_view name) {
  std::wstring out;
  std::wstring one;
  std::size_t i = 0;
  while (i < name.size()) {
    // The longest valid sequence that starts here (1 to 4 bytes), else one raw byte.
    const auto b0 = static_cast<unsigned char>(name[i]);
    const std::size_t length = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
    // Each sequence is decoded through toWideText, so the same overlong and surrogate checks
    // apply; a truncated or invalid one falls back to a raw byte, and the scan resumes at the next
    // byte.
    if (length > 0 && i + length <= name.size() && toWideText(one, name.substr(i, length)) && one.size() == 1) {
      out += one;
      i += length;
    } else {
      // ASCII always decodes, so only bytes 0x80 to 0xFF get here, giving 0xDC80 to 0xDCFF.
      out += static_cast<wchar_t>(kRawByteBase + b0);
      ++i;
    }
  }
  return out;
}

char hexDigit(uint32_t code) {
  const uint32_t v = code & 0xF;
  return static_cast<char>(v < 10 ? '0' + v : 'A' + (v - 10));
}

std::string toNarrowText(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    const auto c = static_cast<uint32_t>(wc);
    // A zero character is written as the digit 0, so the narrow text holds no terminator inside
    // it.
    if (c == 0) {
      out += '0';
    } else if (c >= kRawByteBase + 0x80 && c <= kRawByteBase + 0xFF) {
      out += static_cast<char>(c - kRawByteBase);
    } else if (isValidCodePoint(c)) {
      appendUtf8(out, c);
    } else {
      out += hexDigit(c);
    }
  }
  return out;
}

int countChar(std::string_view text, char c) { return static_cast<int>(std::count(text.begin(), text.end(), c)); }
int countWideChar(std::wstring_view text, wchar_t c) {
  return static_cast<int>(std::count(text.begin(), text.end(), c));
}

const char* skipBlanks(const char* text) { return skipBlanksT(text); }
const wchar_t* skipBlanksWide(const wchar_t* text) { return skipBlanksT(text); }
const char* skipToChar(const char* text, char c) { return skipToCharT(text, c); }
const wchar_t* skipToCharWide(const wchar_t* text, wchar_t c) { return skipToCharT(text, c); }
void removeBlanks(std::string& text) { removeBlanksT(text); }
void removeBlanksWide(std::wstring& text) { removeBlanksT(text); }
void toLowerText(std::string& text) { toLowerT(text); }
void toLowerWide(std::wstring& text) { toLowerT(text); }

bool isRealNumberText(std::string_view text) { return onlyCharsFrom(text, "+-.e"); }
bool isIntegerText(std::string_view text) { return onlyCharsFrom(text, "+-e"); }

std::string copyTextLimited(std::string_view text, std::size_t n) { return std::string(text.substr(0, n)); }
std::wstring copyWideLimited(std::wstring_view text, std::size_t n) { return std::wstring(text.substr(0, n)); }

std::size_t truncateText(std::string& text, std::size_t n) {
  if (text.size() > n) text.resize(n);
  return text.size();
}

void reverseText(std::string& text) { std::reverse(text.begin(), text.end()); }

std::string intToText(int32_t value) { return std::to_string(value); }

std::size_t lastCharPosition(std::wstring_view text, wchar_t c) {
  const std::size_t p = text.rfind(c);
  // The one-based result leaves 0 free to mean absent.
  return p == std::wstring_view::npos ? 0 : p + 1;
}

int findWideText(std::wstring_view text, const wchar_t* const* list) {
  // The list ends at a null or an empty entry, whichever comes first.
  for (int i = 0; list[i] != nullptr && list[i][0] != L'\0'; ++i) {
    if (text == list[i]) return i + 1;
  }
  return 0;
}

std::string formatRealField(double value, int width, int mode, bool keepShort) {
  const int n = std::clamp(width, 1, 15);
  const double magnitude = std::fabs(value);
  // Fields wider than 10 always use %e; otherwise exponent form is chosen for magnitudes below
  // 0.001 or too large for n - 2 integer digits, such as 10^8 and above when n is 10.
  const bool exponential = n > 10 || (magnitude > 0.0 && magnitude < 0.001) ||
                           (magnitude >= 1.0 && magnitude >= std::pow(10.0, n - 2));
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, exponential ? "%e" : "%f", value);
  std::string text = buffer;
  // Example: 2.5 prints as 2.500000 and is trimmed to 2.5; 3.0 loses its zeros and then its point,
  // giving 3.
  if (!exponential && keepShort) {
    if (text.size() > 10) text.resize(10);
    if (text.find('.') != std::string::npos) {
      while (!text.empty() && text.back() == '0') text.pop_back();
      if (!text.empty() && text.back() == '.') text.pop_back();
    }
  }
  if (text.size() > static_cast<std::size_t>(n)) {
    // Keep the exponent at the end of the field, over the tail of the digits.
    const std::size_t e = text.find('e');
    // Example at width 10: 1.5e-5 prints as 1.500000e-05, 12 characters; the exponent e-05 is kept
    // and the mantissa cut to 6, giving 1.5000e-05.
    if (e != std::string::npos) {
      const std::string exponent = text.substr(e);
      const std::size_t keep = exponent.size() < static_cast<std::size_t>(n) ? n - exponent.size() : 0;
      text = text.substr(0, keep) + exponent.substr(0, n - keep);
    }
  }
  switch (mode) {
    case 0:
      text.resize(n, ' ');
      break;
    case 1:
      if (text.size() < static_cast<std::size_t>(n)) {
        text.insert(0, n - text.size(), ' ');
      } else {
        text.resize(n);
      }
      break;
    default:
      break;
  }
  // Mode 2 and any other mode are only cut here to the field width, without padding; 12345.678 at
  // width 10 prints as 12345.678000 and ends as 12345.6780.
  if (text.size() > static_cast<std::size_t>(n)) text.resize(n);
  return text;
}

std::string formatReal(double value, int width) {
  // A zero width means 10; the field routine then clamps the width to 1 to 15.
  const int w = width == 0 ? 10 : std::min(width, 256);
  return formatRealField(value, w, 0, false);
}

std::size_t nameEditDistance(std::wstring_view a, std::wstring_view b) {
  const auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
  // Rows follow a and columns follow b, stored flat; row 0 and column 0 hold the cost of inserting
  // or deleting everything before that point.
  const std::size_t columns = b.size() + 1;
  std::vector<std::size_t> d((a.size() + 1) * columns);
  const auto at = [&](std::size_t i, std::size_t j) -> std::size_t& { return d[i * columns + j]; };
  for (std::size_t i = 0; i <= a.size(); ++i) at(i, 0) = i;
  for (std::size_t j = 0; j <= b.size(); ++j) at(0, j) = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const bool same = lower(a[i - 1]) == lower(b[j - 1]);
      at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + (same ? 0 : 1)});
      // Two neighbouring letters swapped cost one edit: Tmep and temp are 1 apart, not 2.
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1])) {
        at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
      }
    }
  }
  return at(a.size(), b.size());
}

std::wstring nearestKnownName(std::wstring_view name, const std::vector<std::wstring_view>& known) {
  // A quarter of the length, at least 1 and at most 3: a 9-letter name allows 2 edits, a 3-letter
  // one allows 1.
  const std::size_t allowed = std::max<std::size_t>(1, std::min<std::size_t>(3, name.size() / 4));
  std::wstring best;
  // Starts one past the limit, so only candidates within it are taken; on a tie the earlier
  // candidate stays, and with none the result is empty.
  std::size_t bestDistance = allowed + 1;
  for (const std::wstring_view candidate : known) {
    const std::size_t distance = nameEditDistance(name, candidate);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = candidate;
    }
  }
  return best;
}

}  // namespace vorbix

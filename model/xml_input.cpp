/*
 * Turns the raw bytes of a model file into UTF-8 and prepares that text for the XML parser.
 * detectXmlEncoding takes the encoding from a byte-order mark, from the zero-byte pattern of a
 * wide leading ASCII character or from the name in the XML declaration. Without those it falls
 * back to UTF-8 when the bytes are valid UTF-8 and to Windows-1252 otherwise. decodeXmlBytes then
 * converts the bytes with a local decoder or with iconv. prepareXmlText works on ASCII-compatible
 * text such as that UTF-8: it rejects unknown named entities, copies comments, CDATA, processing
 * instructions and declarations unchanged, blanks <PRE> blocks and marks tag names that begin with
 * a character XML does not allow first.
 */
#include "model/xml_input.h"

#include <iconv.h>

#include <array>
#include <cerrno>

namespace vorbix {

namespace {

// Encodes one code point as 1 to 4 bytes, e.g. 0x20AC gives E2 82 AC; every caller passes only
// code points up to 0x10FFFF.
void appendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

uint8_t byteAt(std::string_view bytes, std::size_t i) { return static_cast<uint8_t>(bytes[i]); }

// Strict check: the lead byte fixes the number of continuation bytes and the least code point
// allowed. Overlong forms such as C0 80 (code 0, below 0x80), surrogates and values above 0x10FFFF
// all fail.
bool isValidUtf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const uint8_t b = byteAt(bytes, i);
    std::size_t extra = 0;
    uint32_t code = 0;
    uint32_t minimum = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      extra = 1, code = b & 0x1F, minimum = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      extra = 2, code = b & 0x0F, minimum = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      extra = 3, code = b & 0x07, minimum = 0x10000;
    } else {
      return false;
    }
    // Fewer than extra bytes follow the lead byte, so the sequence is cut off at the end of the
    // input.
    if (n - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const uint8_t c = byteAt(bytes, i + k);
      if ((c & 0xC0) != 0x80) return false;
      code = (code << 6) | (c & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// Windows-1252 from 0x80 to 0x9F; the five unassigned bytes keep their own value.
constexpr std::array<uint16_t, 32> kCodePage1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void decodeCodePage(std::string_view bytes, std::string& out) {
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t b = byteAt(bytes, i);
    // Each byte maps to one code point: 0x80–0x9F through the table and every other byte to its
    // own value, so this decoding never fails.
    appendUtf8(out, (b >= 0x80 && b < 0xA0) ? kCodePage1252High[b - 0x80] : b);
  }
}

bool decodeUtf16(std::string_view bytes, bool bigEndian, std::string& out) {
  std::size_t i = 0;
  if (bytes.size() >= 2) {
    const uint16_t first = bigEndian ? static_cast<uint16_t>((byteAt(bytes, 0) << 8) | byteAt(bytes, 1))
                                     : static_cast<uint16_t>((byteAt(bytes, 1) << 8) | byteAt(bytes, 0));
    // A leading mark in the chosen byte order is skipped; text without a mark is accepted too.
    if (first == 0xFEFF) i = 2;
  }
  // An odd number of bytes after the mark cannot form whole 16-bit units.
  if ((bytes.size() - i) % 2 != 0) return false;
  auto unitAt = [&](std::size_t k) {
    return bigEndian ? static_cast<uint32_t>((byteAt(bytes, k) << 8) | byteAt(bytes, k + 1))
                     : static_cast<uint32_t>((byteAt(bytes, k + 1) << 8) | byteAt(bytes, k));
  };
  out.reserve(bytes.size() / 2);
  while (i < bytes.size()) {
    uint32_t unit = unitAt(i);
    i += 2;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i >= bytes.size()) return false;
      const uint32_t low = unitAt(i);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      i += 2;
      // A high and a low surrogate combine: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600. A high surrogate at the end or without a low one, and a lone low surrogate, fail.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return false;
    }
    appendUtf8(out, unit);
  }
  return true;
}

bool decodeUtf32(std::string_view bytes, bool bigEndian, std::string& out) {
  if (bytes.size() % 4 != 0) return false;
  out.reserve(bytes.size() / 4);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    uint32_t code = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      // Big-endian takes byte i+k and little-endian byte i+3-k, so the most significant byte
      // enters the code first either way.
      const std::size_t at = bigEndian ? i + k : i + 3 - k;
      code = (code << 8) | byteAt(bytes, at);
    }
    // Only a mark in the first unit is dropped; a later 0xFEFF stays in the text.
    if (i == 0 && code == 0xFEFF) continue;
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    appendUtf8(out, code);
  }
  return true;
}

bool decodeWithIconv(std::string_view bytes, const char* fromEncoding, std::string& out) {
  iconv_t cd = iconv_open("UTF-8", fromEncoding);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  bool ok = true;
  // iconv takes a non-const input pointer, so the bytes are copied into a modifiable string.
  std::string input(bytes);
  char* in = input.data();
  std::size_t inLeft = input.size();
  char buffer[4096];
  while (inLeft > 0) {
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    const std::size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer, sizeof buffer - outLeft);
    // E2BIG only means the 4096-byte buffer filled up, so its content is kept and the loop goes
    // on. Any other failure, such as an invalid or cut sequence, stops decoding as failed after
    // appending what was already converted.
    if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
      ok = false;
      break;
    }
  }
  iconv_close(cd);
  return ok;
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsAsciiIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The value of "encoding" in a leading XML declaration; false when there is none.
bool declaredEncoding(std::string_view bytes, std::string& value) {
  std::size_t i = 0;
  while (i < bytes.size() && isSpace(bytes[i])) ++i;
  // Only a declaration at the very start, after optional white space, counts, and "<?xml" is
  // matched case-sensitively.
  if (bytes.substr(i, 5) != "<?xml") return false;
  const std::size_t end = bytes.find("?>", i);
  const std::string_view declaration = bytes.substr(i, end == std::string_view::npos ? bytes.size() - i : end - i);
  // The search covers the text up to "?>", or the rest when that is missing, and uses the first
  // "encoding" found.
  std::size_t at = declaration.find("encoding");
  if (at == std::string_view::npos) return false;
  at += 8;
  while (at < declaration.size() && isSpace(declaration[at])) ++at;
  if (at >= declaration.size() || declaration[at] != '=') return false;
  ++at;
  while (at < declaration.size() && isSpace(declaration[at])) ++at;
  if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\'')) return false;
  const char quote = declaration[at++];
  const std::size_t close = declaration.find(quote, at);
  if (close == std::string_view::npos) return false;
  // encoding = 'Big5' gives Big5: white space around '=' and either quote are allowed.
  value = std::string(declaration.substr(at, close - at));
  return true;
}

}  // namespace

XmlTextEncoding detectXmlEncoding(std::string_view bytes) {
  const std::size_t n = bytes.size();
  // Inputs of 24 bytes or fewer count as Windows-1252 without inspection; this also keeps the four
  // byte reads below in range.
  if (n <= 24) return XmlTextEncoding::CodePage;
  const uint8_t b0 = byteAt(bytes, 0), b1 = byteAt(bytes, 1), b2 = byteAt(bytes, 2), b3 = byteAt(bytes, 3);
  // Byte-order marks of UTF-16 and UTF-32.
  if (b0 == 0xFF && b1 == 0xFE) return (b2 == 0 && b3 == 0) ? XmlTextEncoding::Utf32LE : XmlTextEncoding::Utf16LE;
  if (b0 == 0xFE && b1 == 0xFF) return XmlTextEncoding::Utf16BE;
  if (b0 == 0 && b1 == 0 && b2 == 0xFE && b3 == 0xFF) return XmlTextEncoding::Utf32BE;
  // Without a mark: an XML document starts with ASCII ("<" or white space), whose wide forms
  // show zero bytes in fixed places.
  if (b0 == 0 && b1 == 0 && b2 == 0 && b3 != 0) return XmlTextEncoding::Utf32BE;
  if (b0 != 0 && b1 == 0 && b2 == 0 && b3 == 0) return XmlTextEncoding::Utf32LE;
  // A leading '<' is 00 3C in UTF-16BE and 3C 00 in UTF-16LE, which these two patterns match.
  if (b0 == 0 && b1 != 0 && b2 == 0 && b3 != 0) return XmlTextEncoding::Utf16BE;
  if (b0 != 0 && b1 == 0 && b2 != 0 && b3 == 0) return XmlTextEncoding::Utf16LE;
  // A UTF-8 mark is checked after the wide patterns; its bytes match none of them.
  if (b0 == 0xEF && b1 == 0xBB && b2 == 0xBF) return XmlTextEncoding::Utf8;

  // Without a mark the bytes choose between UTF-8 and Windows-1252, and a declared name can only
  // switch the result to one of the multibyte code pages.
  const XmlTextEncoding guess = isValidUtf8(bytes) ? XmlTextEncoding::Utf8 : XmlTextEncoding::CodePage;
  std::string name;
  if (!declaredEncoding(bytes, name)) return guess;
  auto is = [&](std::string_view candidate) { return equalsAsciiIgnoringCase(name, candidate); };
  // A declared UTF-8, or a wide form that the byte patterns did not find, keeps the guess from the
  // bytes, so ASCII bytes declaring utf-16 are read as UTF-8.
  if (is("utf-8")) return guess;
  if (is("utf-16") || is("utf16") || is("utf-32") || is("utf32")) return guess;
  if (is("shift-jis") || is("shiftjis") || is("sjis")) return XmlTextEncoding::ShiftJis;
  if (is("gb2312")) return XmlTextEncoding::Gb2312;
  if (is("big5")) return XmlTextEncoding::Big5;
  if (is("gbk")) return XmlTextEncoding::Gbk;
  // Any other name, e.g. iso-8859-1, is read as Windows-1252.
  return XmlTextEncoding::CodePage;
}

int32_t decodeXmlBytes(std::string_view bytes, std::string& utf8) {
  utf8.clear();
  bool ok = true;
  switch (detectXmlEncoding(bytes)) {
    case XmlTextEncoding::Utf8:
      // Only this path strips a UTF-8 mark; the UTF-16 and UTF-32 decoders drop their own marks.
      if (bytes.size() >= 3 && byteAt(bytes, 0) == 0xEF && byteAt(bytes, 1) == 0xBB && byteAt(bytes, 2) == 0xBF) {
        bytes.remove_prefix(3);
      }
      utf8.assign(bytes);
      break;
    case XmlTextEncoding::Utf16LE: ok = decodeUtf16(bytes, false, utf8); break;
    case XmlTextEncoding::Utf16BE: ok = decodeUtf16(bytes, true, utf8); break;
    case XmlTextEncoding::Utf32LE: ok = decodeUtf32(bytes, false, utf8); break;
    case XmlTextEncoding::Utf32BE: ok = decodeUtf32(bytes, true, utf8); break;
    case XmlTextEncoding::CodePage: decodeCodePage(bytes, utf8); break;
    case XmlTextEncoding::ShiftJis: ok = decodeWithIconv(bytes, "SHIFT_JIS", utf8); break;
    case XmlTextEncoding::Gb2312: ok = decodeWithIconv(bytes, "GB2312", utf8); break;
    case XmlTextEncoding::Big5: ok = decodeWithIconv(bytes, "BIG5", utf8); break;
    case XmlTextEncoding::Gbk: ok = decodeWithIconv(bytes, "GBK", utf8); break;
  }
  // A decoding failure leaves utf8 empty and returns 17; the Windows-1252 path never fails.
  if (!ok) {
    utf8.clear();
    return 17;
  }
  return 0;
}

namespace {

// Every byte from 0x80 up is accepted, so any multibyte UTF-8 character may appear in a name
// without further checks.
bool isNameStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// After "&" at text[at]: true when a named entity other than the predefined ones follows.
bool isUnknownEntity(std::string_view text, std::size_t at) {
  std::size_t i = at + 1;
  if (i >= text.size() || !isNameStart(text[i])) return false;  // "&#..." or a bare "&"
  const std::size_t start = i;
  while (i < text.size() && isNameChar(text[i])) ++i;
  if (i >= text.size() || text[i] != ';') return false;
  const std::string_view name = text.substr(start, i - start);
  // The five predefined names pass: "&nbsp;" is unknown, while "&amp" without ';' and "&#160;" are
  // left alone.
  return name != "lt" && name != "gt" && name != "amp" && name != "quot" && name != "apos";
}

// Copies text[from, end of closing) to out; returns the position after it (or the end).
std::size_t copyThrough(std::string_view text, std::size_t from, std::string_view closing, std::string& out) {
  // An unterminated construct is copied through to the end of the text.
  const std::size_t found = text.find(closing, from);
  const std::size_t end = found == std::string_view::npos ? text.size() : found + closing.size();
  out.append(text.substr(from, end - from));
  return end;
}

}  // namespace

// The result is built in out and replaces text only on success; an unknown entity returns 9 with
// text unchanged.
int32_t prepareXmlText(std::string& text) {
  const std::string_view in(text);
  std::string out;
  out.reserve(in.size() + 64);
  std::size_t i = 0;
  while (i < in.size()) {
    const char c = in[i];
    if (c == '&') {
      if (isUnknownEntity(in, i)) return 9;
      out.push_back(c);
      ++i;
      continue;
    }
    if (c != '<') {
      out.push_back(c);
      ++i;
      continue;
    }
    const std::string_view rest = in.substr(i);
    // Comments, CDATA sections and processing instructions are copied verbatim, so '&' and '<'
    // inside them are neither checked nor changed.
    if (rest.starts_with("<!--")) {
      i = copyThrough(in, i, "-->", out);
    } else if (rest.starts_with("<![CDATA[")) {
      i = copyThrough(in, i, "]]>", out);
    } else if (rest.starts_with("<?")) {
      i = copyThrough(in, i, "?>", out);
    } else if (rest.starts_with("<!")) {
      // DOCTYPE and other declarations: to the ">" outside brackets and quotes.
      int depth = 0;
      char quote = 0;
      std::size_t k = i + 2;
      // Brackets track the internal subset and quotes hide '>' in literals, so <!DOCTYPE a
      // [<!ENTITY b "c>">]> is copied whole.
      for (; k < in.size(); ++k) {
        const char d = in[k];
        if (quote) {
          if (d == quote) quote = 0;
        } else if (d == '"' || d == '\'') {
          quote = d;
        } else if (d == '[') {
          ++depth;
        } else if (d == ']') {
          --depth;
        } else if (d == '>' && depth <= 0) {
          break;
        }
      }
      const std::size_t end = k < in.size() ? k + 1 : in.size();
      out.append(in.substr(i, end - i));
      i = end;
    } else if (rest.starts_with("<PRE>")) {
      // Only upper-case <PRE> is matched. The block, up to and including </PRE> or the end of the
      // text, becomes a comment.
      const std::size_t found = in.find("</PRE>", i + 5);
      const std::size_t end = found == std::string_view::npos ? in.size() : found + 6;
      out.append("<!--");
      for (std::size_t k = i; k < end; ++k) {
        // Only the newlines of the block are kept, which keeps the line numbers of all later text
        // the same.
        if (in[k] == '\n') out.push_back('\n');
      }
      out.append("-->");
      i = end;
    } else {
      std::size_t nameAt = i + 1;
      // Copying "<" or "</" lets the same check cover start tags and end tags, so marked names
      // still pair.
      if (nameAt < in.size() && in[nameAt] == '/') ++nameAt;
      out.append(in.substr(i, nameAt - i));
      // XML names cannot begin with a digit, '-' or '.', so kDigitNameMark goes before such a
      // name: "<2d>" becomes "<", then kDigitNameMark, then "2d>".
      if (nameAt < in.size() && ((in[nameAt] >= '0' && in[nameAt] <= '9') || in[nameAt] == '-' || in[nameAt] == '.')) {
        out.append(kDigitNameMark);
      }
      // The name and the rest of the tag are then copied by the plain path, where a '&' in an
      // attribute value is still checked.
      i = nameAt;
    }
  }
  text = std::move(out);
  return 0;
}

}  // namespace vorbix

#pragma once
// The input side of the XML kit before the parser: text-encoding detection and decoding to
// UTF-8, and the pass that shapes the text into what the parser takes (element names that
// begin with a digit, <PRE> sections, unknown character entities).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorbix {

enum class XmlTextEncoding {
  Utf8,
  Utf16LE,
  Utf16BE,
  Utf32LE,
  Utf32BE,
  CodePage,  // 8-bit text in the system code page (Windows-1252)
  ShiftJis,
  Gb2312,
  Big5,
  Gbk,
};

// The encoding of a document's bytes: 24 bytes or fewer are 8-bit text; then UTF-16 or UTF-32
// by byte-order mark or by the zero bytes of the first characters; then a UTF-8 byte-order
// mark; then UTF-8 when the bytes are valid UTF-8, else 8-bit text, where an encoding named in
// the declaration overrides the guess (Shift-JIS, GB2312, Big5, GBK select themselves, utf-8
// keeps the guess, any other name gives the code page). A declaration that names UTF-16 or
// UTF-32 in a document whose bytes are 8-bit keeps the guess: such files (the mesh generator
// writes them) are 8-bit text whatever they declare.
XmlTextEncoding detectXmlEncoding(std::string_view bytes);

// Decodes the document into UTF-8 without byte-order mark. Returns 0, or 17 when the bytes
// are not valid in the detected encoding.
int32_t decodeXmlBytes(std::string_view bytes, std::string& utf8);

// Marks a tag name that begins with a digit, "-" or "." (all valid first characters of an element
// name in the model file), so the parser takes it; the node layer strips it.
inline constexpr std::string_view kDigitNameMark = "\xEE\x80\x80";  // U+E000

// Shapes UTF-8 text for the parser in place: a name after "<" or "</" that begins with a digit,
// "-" or "." gets kDigitNameMark in front; a <PRE> section up to its </PRE> becomes a comment holding only
// its line feeds (so line numbers stay right); comments, CDATA, processing instructions and
// DOCTYPE pass unchanged. Returns 0, or 9 for a character entity other than the five
// predefined ones and numeric references.
int32_t prepareXmlText(std::string& text);

}  // namespace vorbix

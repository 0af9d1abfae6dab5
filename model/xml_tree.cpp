/*
 * Parses a document's bytes into an XmlNode tree and writes such a tree back to a file. Reading
 * runs decodeXmlBytes, then prepareXmlText, then pugixml, then convertTree, which copies elements,
 * attributes and texts into XmlNode objects, each element with its line from a LineTable. pugixml
 * statuses become kit result codes, and an error's offset becomes a line and column. parseXmlFile
 * reads the whole file into memory and hands it to parseXmlBytes. Writing copies the tree into a
 * pugixml document with buildPugiTree and saves it as UTF-16 through FileWriter, and a failed
 * write removes the cut file.
 */
#include "model/xml_tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <pugixml.hpp>

#include "core/input_file.h"
#include "core/text.h"
#include "model/xml_input.h"

namespace vorbix {

const wchar_t* xmlErrorText(int32_t code) {
  // The position of each text is its result code, e.g. kXmlUnknownEntity (9) selects "Error:
  // Unknown character entity", so entries must not be reordered or removed.
  static const wchar_t* const kTexts[] = {
      L"No error",
      L"Warning: Unmatched end tag",
      L"Warning: No XML tag found",
      L"Error: No XML data",
      L"Error: Unmatched end tag",
      L"Unknown error",
      L"Error: Unmatched clear tag end",
      L"Error: File not found",
      L"Error: First Tag not found",
      L"Error: Unknown character entity",
      L"Error: Character code above 255 is forbidden in MultiByte char mode.",
      L"Error: Invalid char in tag name",
      L"Error: Invalid char in end tag name",
      L"Error: Invalid char at tag end",
      L"Error: Invalid char at PI end",
      L"Error: Attribute with No Equal Sign",
      L"Error: Quote or DoubleQuote expected",
      L"Error: Unable to convert between WideChar and MultiByte chars",
      L"Error: DOM Max Memory Reached",
      L"Error: Memory Allocation error",
      L"Error: read stream data",
      L"Error: Unable to open file for writing",
      L"Error: Cannot write into file",
      L"Error: colon (:) character expected",
      L"Error: invalid character inside number",
      L"Error: 'true' string expected",
      L"Error: 'false' string expected",
      L"Error: 'null' string expected",
      L"Warning: Base64-string length is not a multiple of 4",
      L"Error: Base64-string contains an illegal character",
      L"Warning: Base64-string is truncated",
      L"Error: Base64 decode output buffer is too small",
  };
  constexpr int32_t count = static_cast<int32_t>(std::size(kTexts));
  // With 32 entries, a negative code or any code from 32 up falls back to "Unknown error".
  return (code >= 0 && code < count) ? kTexts[code] : L"Unknown error";
}

namespace {
// Only A to Z fold; every other character, including non-ASCII letters, is compared exactly.
wchar_t foldAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; }
}  // namespace

bool equalsIgnoringCase(std::wstring_view a, std::wstring_view b) {
  // Views of different length are unequal at once; two empty views are equal.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (foldAscii(a[i]) != foldAscii(b[i])) return false;
  }
  return true;
}

XmlNode::~XmlNode() {
  // Flatten the subtree into a work list so deep documents release without deep recursion.
  std::vector<std::unique_ptr<XmlNode>> pending = std::move(children_);
  while (!pending.empty()) {
    std::unique_ptr<XmlNode> node = std::move(pending.back());
    pending.pop_back();
    // Grandchildren move onto the work list before the popped node is destroyed at the end of this
    // iteration, so every destructor that runs finds an empty children_ and nesting never deepens
    // the call stack.
    for (auto& child : node->children_) pending.push_back(std::move(child));
    node->children_.clear();
  }
}

// Counts every direct child with a matching name, so duplicates each count; 0 when none match.
int XmlNode::countByName(std::wstring_view name) const {
  int count = 0;
  for (const auto& child : children_) {
    if (equalsIgnoringCase(child->name_, name)) ++count;
  }
  return count;
}

const std::wstring* XmlNode::attribute(std::wstring_view name) const {
  // With duplicate names the first attribute in document order wins.
  for (const auto& attribute : attributes_) {
    if (equalsIgnoringCase(attribute.first, name)) return &attribute.second;
  }
  return nullptr;
}

XmlNode& XmlNode::addChild(std::unique_ptr<XmlNode> child) {
  children_.push_back(std::move(child));
  // The reference points at the heap node, not the vector slot, so it stays valid when later
  // children grow the vector.
  return *children_.back();
}

std::unique_ptr<XmlNode> XmlNode::releaseChild(std::size_t index) {
  // at() throws std::out_of_range for an index at or past childCount(); erase shifts later
  // children down by one index.
  std::unique_ptr<XmlNode> child = std::move(children_.at(index));
  children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(index));
  return child;
}

namespace {

std::wstring wideFromUtf8(const char* text) {
  std::wstring wide;
  toWideText(wide, text);  // the parser hands back the UTF-8 it was given, so this succeeds
  return wide;
}

std::wstring nodeName(const char* name) {
  std::string_view view(name);
  if (view.starts_with(kDigitNameMark)) view.remove_prefix(kDigitNameMark.size());
  std::wstring wide;
  toWideText(wide, view);
  return wide;
}

// Line numbers of offsets into the parsed text: the offsets of its line feeds, in order.
class LineTable {
 public:
  explicit LineTable(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      // Scanning in order keeps feeds_ sorted, which lower_bound in lineOf needs.
      if (text[i] == '\n') feeds_.push_back(i);
    }
  }
  // 1-based; 0 for an unknown (negative) offset.
  std::size_t lineOf(std::ptrdiff_t offset) const {
    if (offset < 0) return 0;
    const auto after = std::lower_bound(feeds_.begin(), feeds_.end(), static_cast<std::size_t>(offset));
    return static_cast<std::size_t>(after - feeds_.begin()) + 1;
  }

 private:
  std::vector<std::size_t> feeds_;
};

// Copies the element's attributes, texts and element children into our node, depth first
// with an explicit stack; each element keeps the line where it starts.
void convertTree(const pugi::xml_node& source, XmlNode& target, const LineTable& lines) {
  // pugi::xml_node is a handle into the parsed document, and target points at a heap XmlNode whose
  // address stays fixed while its parent grows.
  struct Pending {
    pugi::xml_node source;
    XmlNode* target;
  };
  std::vector<Pending> stack{{source, &target}};
  while (!stack.empty()) {
    Pending item = stack.back();
    stack.pop_back();
    for (pugi::xml_attribute a = item.source.first_attribute(); a; a = a.next_attribute()) {
      item.target->addAttribute(nodeName(a.name()), wideFromUtf8(a.value()));
    }
    // Children are added in document order inside this loop, so the stack's last-in order changes
    // only the order of processing, never the order of the built tree.
    for (pugi::xml_node child = item.source.first_child(); child; child = child.next_sibling()) {
      // Only text and element children are copied; comments, processing instructions, CDATA and
      // declarations are skipped.
      if (child.type() == pugi::node_pcdata) {
        item.target->addText(wideFromUtf8(child.value()));
      } else if (child.type() == pugi::node_element) {
        XmlNode& added = item.target->addChild(nodeName(child.name()));
        added.setLine(lines.lineOf(child.offset_debug()));
        stack.push_back({child, &added});
      }
    }
  }
}

int32_t codeOfStatus(pugi::xml_parse_status status) {
  // Several pugixml statuses share one kit code, and every status not listed (bad text, comment,
  // CDATA, DOCTYPE and the like) gives kXmlUnknownError.
  switch (status) {
    case pugi::status_ok: return kXmlNoError;
    case pugi::status_file_not_found: return kXmlFileNotFound;
    case pugi::status_io_error: return kXmlReadError;
    case pugi::status_out_of_memory: return kXmlMemoryError;
    case pugi::status_unrecognized_tag:
    case pugi::status_bad_start_element: return kXmlInvalidTagName;
    case pugi::status_bad_end_element: return kXmlInvalidEndTagName;
    case pugi::status_end_element_mismatch: return kXmlUnmatchedEndTag;
    case pugi::status_bad_pi: return kXmlInvalidPiEnd;
    case pugi::status_bad_attribute: return kXmlAttributeNoEqualSign;
    case pugi::status_no_document_element: return kXmlNoTagFound;
    default: return kXmlUnknownError;
  }
}

// A bad attribute whose "=" is followed by no quote, as opposed to a name without "=".
bool attributeLacksQuote(std::string_view text, std::ptrdiff_t offset) {
  // The offset is clamped to the text, then the scan goes back over white space. For `<a b= c>`
  // with the offset at "c" the first other character is "=", so the quote is what is missing.
  std::size_t at = std::min(static_cast<std::size_t>(std::max<std::ptrdiff_t>(offset, 0)), text.size());
  while (at > 0) {
    const char c = text[--at];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    return c == '=';
  }
  return false;
}

// Line and column (1-based, in characters) of a byte offset of the prepared text; the marks
// before digit names do not count.
void placeOfOffset(std::string_view text, std::size_t offset, XmlParseResult& result) {
  if (offset > text.size()) offset = text.size();
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    // The 3-byte mark is skipped whole (2 here plus the loop's step) and adds no column, so
    // columns match the text as written.
    if (text.substr(i).starts_with(kDigitNameMark)) {
      i += kDigitNameMark.size() - 1;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++column;
    }
  }
  result.line = line;
  result.column = column;
}

}  // namespace

XmlParseResult parseXmlBytes(std::string_view bytes) {
  XmlParseResult result;
  try {
    // Empty input gives kXmlNoData before any decoding.
    if (bytes.empty()) {
      result.code = kXmlNoData;
      return result;
    }
    std::string text;
    result.code = decodeXmlBytes(bytes, text);
    // Decoding and preparation failures return with line and column left at 0.
    if (result.code != kXmlNoError) return result;
    result.code = prepareXmlText(text);
    if (result.code != kXmlNoError) return result;

    pugi::xml_document document;
    // These flags leave out comments, processing instructions, CDATA and text that is all white
    // space. parse_fragment also accepts several top-level elements and top-level text, which is
    // why a nameless top node may be kept.
    const unsigned int options =
        pugi::parse_escapes | pugi::parse_eol | pugi::parse_wconv_attribute | pugi::parse_trim_pcdata | pugi::parse_fragment;
    pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
    result.code = codeOfStatus(parsed.status);
    // pugixml reports both kinds of bad attribute with one status; a "=" before the error offset
    // turns kXmlAttributeNoEqualSign into kXmlQuoteExpected.
    if (parsed.status == pugi::status_bad_attribute && attributeLacksQuote(text, parsed.offset)) {
      result.code = kXmlQuoteExpected;
    }
    if (result.code != kXmlNoError) {
      // A document without an element keeps line and column 0.
      if (parsed.status != pugi::status_no_document_element) {
        placeOfOffset(text, static_cast<std::size_t>(parsed.offset), result);
      }
      return result;
    }

    auto top = std::make_unique<XmlNode>();
    // The table is built from the same prepared text that was parsed, so element offsets map onto
    // its line feeds.
    convertTree(document, *top, LineTable(text));
    // Top-level text with no element at all still counts as no tag found.
    if (top->childCount() == 0) {
      result.code = kXmlNoTagFound;
      return result;
    }
    // Unwraps a lone element: "<a/>" yields a root named "a", while "<a/><b/>" or "<a/>x" yield
    // the nameless node holding everything.
    if (top->childCount() == 1 && top->textCount() == 0 && top->attributeCount() == 0) {
      result.root = top->releaseChild(0);
    } else {
      result.root = std::move(top);
    }
  } catch (const std::bad_alloc&) {
    // Any partial tree or position is dropped, so an out-of-memory result carries only the code.
    result = XmlParseResult();
    result.code = kXmlMemoryError;
  }
  return result;
}

XmlParseResult parseXmlFile(const std::string& path) {
  XmlParseResult result;
  // On failure openRegularInputFile fills fileProblem itself, so only the code is set below.
  const int fd = openRegularInputFile(path, &result.fileProblem);
  std::FILE* file = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
  if (!file) {
    if (fd >= 0) {
      // The reason is taken from errno before close() can change it. The descriptor is still open
      // after fdopen fails, so it is closed here.
      result.fileProblem = std::strerror(errno);
      ::close(fd);
    }
    result.code = kXmlFileNotFound;
    return result;
  }
  std::string bytes;
  char buffer[65536];
  bool failed = false;
  try {
    for (;;) {
      const std::size_t got = std::fread(buffer, 1, sizeof buffer, file);
      bytes.append(buffer, got);
      // A short read ends the loop, and ferror tells a read error from end of file. A file of
      // exactly 65536 bytes ends on a second read that returns 0.
      if (got < sizeof buffer) {
        failed = std::ferror(file) != 0;
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    // The bytes can outgrow memory; the file is closed before returning.
    std::fclose(file);
    result.code = kXmlMemoryError;
    return result;
  }
  std::fclose(file);
  if (failed) {  // unreadable (an I/O error) counts as not found
    result.code = kXmlFileNotFound;
    result.fileProblem = "read error";
    return result;
  }
  // The file is already closed, so its handle is not held while parsing.
  return parseXmlBytes(bytes);
}

namespace {

// Writes all attributes, then all texts, then all children, so texts always come out before the
// child elements of the same node. Recursion goes as deep as the tree.
void buildPugiTree(const XmlNode& source, pugi::xml_node target) {
  for (std::size_t i = 0; i < source.attributeCount(); ++i) {
    const auto& [name, value] = source.attributeAt(i);
    target.append_attribute(toNarrowText(name).c_str()).set_value(toNarrowText(value).c_str());
  }
  for (std::size_t i = 0; i < source.textCount(); ++i) {
    target.append_child(pugi::node_pcdata).set_value(toNarrowText(*source.text(i)).c_str());
  }
  for (std::size_t i = 0; i < source.childCount(); ++i) {
    const XmlNode* child = source.child(i);
    buildPugiTree(*child, target.append_child(toNarrowText(child->name()).c_str()));
  }
}

class FileWriter : public pugi::xml_writer {
 public:
  explicit FileWriter(std::FILE* file) : file_(file) {}
  void write(const void* data, size_t size) override {
    // After the first failure later writes are skipped, so error_ keeps the errno of that first
    // failure.
    if (failed_) return;
    if (std::fwrite(data, 1, size, file_) != size) {
      failed_ = true;
      error_ = errno;
    }
  }
  bool failed() const { return failed_; }
  int error() const { return error_; }

 private:
  std::FILE* file_;
  bool failed_ = false;
  int error_ = 0;
};

}  // namespace

int32_t writeXmlFile(const XmlNode& root, const std::string& path) {
  pugi::xml_document document;
  // The declaration node is appended before the element so it is written first. Its "utf-16"
  // matches the encoding passed to save.
  pugi::xml_node declaration = document.append_child(pugi::node_declaration);
  declaration.append_attribute("version").set_value("1.0");
  declaration.append_attribute("encoding").set_value("utf-16");
  buildPugiTree(root, document.append_child(toNarrowText(root.name()).c_str()));

  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return kXmlCannotOpenForWriting;
  FileWriter writer(file);
  // pugixml converts the UTF-8 tree to UTF-16 little-endian on output, indenting with one tab per
  // level and writing a byte-order mark first.
  document.save(writer, "\t", pugi::format_indent | pugi::format_write_bom, pugi::encoding_utf16_le);
  // fclose flushes buffered data and can fail even after every fwrite succeeded, so it is checked
  // too.
  const bool closed = std::fclose(file) == 0;
  // errno is read straight after fclose, before lstat and unlink can overwrite it.
  const int closeError = closed ? 0 : errno;
  if (!writer.failed() && closed) return kXmlNoError;
  // A file cut short (a full disk) would be taken for a whole model: it goes, and errno says why.
  // Only a regular file goes: a device or what a link names is not the model's file.
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) ::unlink(path.c_str());
  // The write's own errno is preferred, then the close's. For example, a short write that set no
  // errno and a clean close leave EIO.
  errno = writer.failed() && writer.error() != 0 ? writer.error() : closeError != 0 ? closeError : EIO;
  return kXmlCannotWrite;
}

}  // namespace vorbix

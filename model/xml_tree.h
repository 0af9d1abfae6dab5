#pragma once
// The XML kit's node tree: what the model reader and writer see of an XML document.
//
// Parsing reads the file's bytes, finds their text encoding (byte-order mark, content,
// declaration), drops processing instructions, comments, CDATA, DOCTYPE and <PRE> sections,
// trims every text of white space (tab, line feed, carriage return, space) and drops texts
// that are all white space. Element names may begin with a digit. Attribute names and the
// counting of same-named children compare without regard to case (A to Z); element names
// themselves are kept exactly as written.
//
// Writing produces UTF-16 little-endian with a byte-order mark, the declaration
// <?xml version="1.0" encoding="utf-16"?>, a line feed, then the tree with one tab of
// indentation per level (an element whose only content is its text stays on one line).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorbix {

// Result codes of the kit.
inline constexpr int32_t kXmlNoError = 0;
inline constexpr int32_t kXmlNoTagFound = 2;
inline constexpr int32_t kXmlNoData = 3;
inline constexpr int32_t kXmlUnmatchedEndTag = 4;
inline constexpr int32_t kXmlUnknownError = 5;
inline constexpr int32_t kXmlFileNotFound = 7;
inline constexpr int32_t kXmlUnknownEntity = 9;
inline constexpr int32_t kXmlInvalidTagName = 11;
inline constexpr int32_t kXmlInvalidEndTagName = 12;
inline constexpr int32_t kXmlInvalidPiEnd = 14;
inline constexpr int32_t kXmlAttributeNoEqualSign = 15;
inline constexpr int32_t kXmlQuoteExpected = 16;
inline constexpr int32_t kXmlConversionFailed = 17;
inline constexpr int32_t kXmlMemoryError = 19;
inline constexpr int32_t kXmlReadError = 20;
inline constexpr int32_t kXmlCannotOpenForWriting = 21;
inline constexpr int32_t kXmlCannotWrite = 22;

// The fixed text of a result code; "Unknown error" for a code outside the table.
const wchar_t* xmlErrorText(int32_t code);

// ASCII case-insensitive equality (A to Z fold to a to z).
bool equalsIgnoringCase(std::wstring_view a, std::wstring_view b);

class XmlNode {
 public:
  XmlNode() = default;
  explicit XmlNode(std::wstring name) : name_(std::move(name)) {}
  XmlNode(const XmlNode&) = delete;
  XmlNode& operator=(const XmlNode&) = delete;
  // Releases the subtree without recursion, so any depth is safe.
  ~XmlNode();

  // Empty for the nameless top node.
  const std::wstring& name() const { return name_; }
  // The line of the document where the element starts (1-based; 0 when not known, as for a
  // node built in memory).
  std::size_t line() const { return line_; }
  void setLine(std::size_t line) { line_ = line; }

  std::size_t childCount() const { return children_.size(); }
  // Null when the index is past the last child.
  const XmlNode* child(std::size_t index) const {
    return index < children_.size() ? children_[index].get() : nullptr;
  }
  // The child at an index below childCount().
  const XmlNode& childAt(std::size_t index) const { return *children_[index]; }
  // Children whose name equals the given one without regard to case.
  int countByName(std::wstring_view name) const;
  // The value of the first attribute with that name (compared without regard to case); null
  // when there is none.
  const std::wstring* attribute(std::wstring_view name) const;
  std::size_t textCount() const { return texts_.size(); }
  // The index-th text part; null when there is none.
  const std::wstring* text(std::size_t index) const { return index < texts_.size() ? &texts_[index] : nullptr; }
  std::size_t attributeCount() const { return attributes_.size(); }
  const std::pair<std::wstring, std::wstring>& attributeAt(std::size_t index) const { return attributes_[index]; }

  // Building.
  XmlNode& addChild(std::unique_ptr<XmlNode> child);
  XmlNode& addChild(std::wstring name) { return addChild(std::make_unique<XmlNode>(std::move(name))); }
  // Takes the child out of this node.
  std::unique_ptr<XmlNode> releaseChild(std::size_t index);
  void addAttribute(std::wstring name, std::wstring value) {
    attributes_.emplace_back(std::move(name), std::move(value));
  }
  void addText(std::wstring text) { texts_.push_back(std::move(text)); }
  // Replaces all text parts with one.
  void setText(std::wstring text) {
    texts_.clear();
    texts_.push_back(std::move(text));
  }

 private:
  std::wstring name_;
  std::size_t line_ = 0;
  std::vector<std::pair<std::wstring, std::wstring>> attributes_;
  std::vector<std::wstring> texts_;
  std::vector<std::unique_ptr<XmlNode>> children_;
};

struct XmlParseResult {
  int32_t code = kXmlNoError;
  // Place of a parse error in the document (1-based; 0 when not known).
  std::size_t line = 0;
  std::size_t column = 0;
  // Why a file could not be read: the system's reason, or "not a regular file" (empty when
  // the file was read).
  std::string fileProblem;
  // On success: the document's only element when it stands alone at the top (nothing else
  // but dropped items beside it), else the nameless top node holding every top-level item.
  std::unique_ptr<XmlNode> root;
};

// Parses a file (path in UTF-8). A file that cannot be opened, or is no regular file (a
// folder, a FIFO, a device: never waited on), gives kXmlFileNotFound.
XmlParseResult parseXmlFile(const std::string& path);
// Parses the bytes of a document as they would stand in a file.
XmlParseResult parseXmlBytes(std::string_view bytes);

// Writes the tree (its root element is the document's element) to a file: 0, or
// kXmlCannotOpenForWriting, or kXmlCannotWrite when writing or closing fails (the cut file is
// then removed). On failure errno holds the system's reason.
int32_t writeXmlFile(const XmlNode& root, const std::string& path);

}  // namespace vorbix

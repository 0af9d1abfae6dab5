/*
 * Turns an object of the model tree into XML nodes and writes them to a file. writeXmlDocument
 * names a root node after the model's element name, lets writeXmlElement fill it and passes it to
 * writeXmlFile. writeXmlElement walks the class's binding lists one kind at a time and recurses
 * into child objects, so the node tree has the same shape as the object tree. Unset numbers,
 * strings that test false and empty object slots produce no element, while every array entry
 * carries its position in an "i" attribute.
 */
#include <cerrno>
#include <charconv>

#include "core/text.h"
#include "model/model_file.h"
#include "model/model_writer.h"

namespace vorbix {

namespace {

// "%.9g" in the "C" locale.
std::wstring doubleText(double value) {
  // The general format drops trailing zeros, so 1.0/3 gives "0.333333333" and 2.5 gives "2.5"; 64
  // chars is well above the longest such text, e.g. "-1.23456789e+308".
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 9);
  return std::wstring(buffer, result.ptr);
}

std::wstring intText(int32_t value) { return std::to_wstring(value); }

XmlNode& addValueElement(XmlNode& node, const wchar_t* name, std::wstring text) {
  XmlNode& element = node.addChild(std::wstring(name));
  element.setText(std::move(text));
  return element;
}

void addIndexedElement(XmlNode& node, const wchar_t* name, std::size_t index, std::wstring text) {
  XmlNode& element = node.addChild(std::wstring(name));
  element.addAttribute(L"i", std::to_wstring(index));
  element.setText(std::move(text));
}

}  // namespace

void writeXmlElement(const cXNorm& object, XmlNode& node) {
  const XClassInfo& info = object.classInfo();
  // The bindings reach members through non-const objects; the object is only read.
  cXNorm& source = const_cast<cXNorm&>(object);
  for (const XBinding& b : info.list(XKind::String).bindings()) {
    const XText& text = *b.stringMember(source);
    // A string that tests false adds no element at all.
    if (text) addValueElement(node, b.name, std::wstring(text.view()));
  }
  for (const XBinding& b : info.list(XKind::StringArray).bindings()) {
    const auto& texts = *b.stringArrayMember(source);
    // Every entry is written with its position, e.g. <name i="0">…</name><name i="1">…</name>.
    for (std::size_t i = 0; i < texts.size(); ++i) addIndexedElement(node, b.name, i, texts[i]);
  }
  for (const XBinding& b : info.list(XKind::Int).bindings()) {
    if (b.secondName) continue;  // written under the member's own name
    const int32_t value = *b.intMember(source);
    // An unset value adds no element, and the same holds for doubles below.
    if (!isUnset(value)) addValueElement(node, b.name, intText(value));
  }
  for (const XBinding& b : info.list(XKind::IntArray).bindings()) {
    const auto& values = *b.intArrayMember(source);
    for (std::size_t i = 0; i < values.size(); ++i) addIndexedElement(node, b.name, i, intText(values[i]));
  }
  for (const XBinding& b : info.list(XKind::Double).bindings()) {
    const double value = *b.doubleMember(source);
    if (!isUnset(value)) addValueElement(node, b.name, doubleText(value));
  }
  for (const XBinding& b : info.list(XKind::DoubleArray).bindings()) {
    const auto& values = *b.doubleArrayMember(source);
    for (std::size_t i = 0; i < values.size(); ++i) addIndexedElement(node, b.name, i, doubleText(values[i]));
  }
  for (const XBinding& b : info.list(XKind::Object).bindings()) {
    if (const cXNorm* child = b.objectMember(source)->getBase()) {
      // A child object becomes a nested element named by the binding, filled recursively; a null
      // child adds nothing.
      writeXmlElement(*child, node.addChild(std::wstring(b.name)));
    }
  }
  for (const XBinding& b : info.list(XKind::ObjectArray).bindings()) {
    const XChildArrayBase& array = *b.objectArrayMember(source);
    for (std::size_t i = 0; i < array.size(); ++i) {
      const cXNorm* element = array.baseAt(i);
      if (!element) continue;  // an empty slot has nothing to write
      // The element is filled before it is attached. Its "i" is the slot index, so skipped empty
      // slots leave gaps: filled slots 0 and 2 give i="0" and i="2".
      auto child = std::make_unique<XmlNode>(std::wstring(b.name));
      writeXmlElement(*element, *child);
      child->addAttribute(L"i", std::to_wstring(i));
      node.addChild(std::move(child));
    }
  }
}

int32_t writeXmlDocument(const cXNorm* model, const std::wstring& path, std::optional<std::wstring>& resultText) {
  // A null model, or one without an element name, gives a root with an empty name; for a null
  // model only that root is written.
  XmlNode root(model && model->elementName() ? std::wstring(model->elementName()) : std::wstring());
  if (model) writeXmlElement(*model, root);
  const int32_t code = writeXmlFile(root, toNarrowText(path));
  // errno is saved right after the file write because building the result text below can change
  // it.
  const int error = errno;
  resultText = std::wstring(xmlErrorText(code));
  // The system's reason of a failure stays for the caller.
  errno = error;
  return code;
}

}  // namespace vorbix

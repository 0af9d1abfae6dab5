#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include <algorithm>
#include <vector>

#include "core/message_sink.h"
#include "core/text.h"
#include "model/factory.h"
#include "model/model_classes.h"
#include "model/model_file.h"
#include "model/model_reader.h"

namespace vorbix {

namespace {

constexpr std::size_t kMisfitMessageLimit = 99;  // characters before the terminator
// Characters of a name kept in a message that would be too long with all of it ("..." follows).
constexpr std::size_t kMisfitNameRoom = 32;
constexpr std::size_t kLoggedNameRoom = 64;

template <class View>
auto shortenedName(View name, std::size_t room) {
  using Text = std::basic_string<typename View::value_type>;
  if (name.size() <= room) return Text(name);
  Text shortened(name.substr(0, room));
  for (int i = 0; i < 3; ++i) shortened.push_back(typename View::value_type('.'));
  return shortened;
}

bool isScanSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r'; }

// What became of a number text.
enum class Scan { Read, NoNumber, OutOfRange, TextAfter };

// A number is the whole field: only white space may follow it.
Scan wholeField(Scan scan, std::wstring_view rest) {
  if (scan != Scan::Read) return scan;
  for (const wchar_t c : rest) {
    if (!isScanSpace(c)) return Scan::TextAfter;
  }
  return scan;
}

// Like "%d": leading white space, an optional sign, decimal digits. A value beyond the 32-bit
// range is clamped and reported. NoNumber when no digit follows, TextAfter (value stored) when
// anything but white space does.
Scan scanInt(std::wstring_view text, int32_t& value) {
  std::size_t i = 0;
  while (i < text.size() && isScanSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  if (i >= text.size() || text[i] < L'0' || text[i] > L'9') return Scan::NoNumber;
  int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    if (magnitude <= int64_t{1} << 32) magnitude = magnitude * 10 + (text[i] - L'0');
  }
  const int64_t signedValue = negative ? -magnitude : magnitude;
  value = static_cast<int32_t>(signedValue < INT32_MIN ? INT32_MIN : signedValue > INT32_MAX ? INT32_MAX : signedValue);
  if (signedValue < INT32_MIN || signedValue > INT32_MAX) return Scan::OutOfRange;
  return wholeField(Scan::Read, text.substr(i));
}

locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

// Like "%lf" in the "C" locale, on the whole field. NoNumber when no number starts it;
// OutOfRange (value stored) for "nan", "inf" and numbers beyond the double range, which no model
// value may be; TextAfter (value stored) when anything but white space follows the number.
Scan scanDouble(std::wstring_view text, double& value) {
  const std::string narrow = toNarrowText(text);
  char* end = nullptr;
  const locale_t locale = cLocale();
  const double parsed = locale ? strtod_l(narrow.c_str(), &end, locale) : std::strtod(narrow.c_str(), &end);
  if (end == narrow.c_str()) return Scan::NoNumber;
  value = parsed;
  if (!std::isfinite(parsed)) return Scan::OutOfRange;
  for (const char* c = end; *c != '\0'; ++c) {
    if (!isScanSpace(static_cast<unsigned char>(*c))) return Scan::TextAfter;
  }
  return Scan::Read;
}

// Why an element of the file gave nothing to its parent.
enum class Unfit {
  None,          // a number text that gave no usable value
  UnknownName,   // no member of its parent has the name (a misspelt name)
  NoIndex,       // an entry of a list written without its index attribute i
  UnwantedIndex, // a member that is no list written with an index attribute i
  Empty,         // a number member without its value
  UnknownAttribute,  // an attribute other than i (its name in the entry's text)
};

// A number text of the file that gave no usable value, or an element that gave its parent
// nothing (why: `unfit`), with the nearest name the parent knows for an unknown one.
struct UnreadNumber {
  std::size_t line = 0;
  std::wstring element;
  std::wstring parent;
  std::wstring text;
  bool integer = false;
  bool textAfter = false;
  Unfit unfit = Unfit::None;
  std::wstring nearest;
};

// The name among the class's members nearest to an unknown one, when it is close (a slip of a
// letter or two, or of case); else empty.
std::wstring nearestMemberName(const XClassInfo& info, std::wstring_view name) {
  std::vector<std::wstring_view> members;
  for (const XBinding& binding : info.rows) {
    if (binding.name != nullptr) members.emplace_back(binding.name);
  }
  return nearestKnownName(name, members);
}

bool isValueArray(XKind kind) { return kind == XKind::IntArray || kind == XKind::DoubleArray || kind == XKind::StringArray; }

cXNorm* readElement(cXNorm* object, const XmlNode& node, std::optional<std::wstring>& resultText,
                    std::vector<UnreadNumber>* unread);

class ElementReader {
 public:
  ElementReader(cXNorm& object, const XmlNode& node, std::optional<std::wstring>& resultText,
                std::vector<UnreadNumber>* unread)
      : object_(object), node_(node), resultText_(resultText), unread_(unread), info_(object.classInfo()) {}

  void read() {
    const std::size_t count = node_.childCount();
    for (std::size_t i = 0; i < count; ++i) {
      const XmlNode& child = node_.childAt(i);
      const std::wstring& name = child.name();
      const std::wstring* text = child.text(0);
      const XBinding* member = findMember(name);
      checkAttributes(child);
      if (child.attribute(L"i")) {
        if (!text) {
          if (info_.list(XKind::ObjectArray).find(name)) {
            const std::size_t last = runEnd(i);
            for (std::size_t k = i; k <= last; ++k) readChildObject(node_.childAt(k));
            i = last;
          } else if (!member) {
            // An unknown list element (a misspelt <boundary_condition>) would lose all it holds.
            reportUnfit(child, Unfit::UnknownName);
          } else if (member->kind == XKind::Object) {
            reportUnfit(child, Unfit::UnwantedIndex);
          }
          continue;  // an empty entry of a list of values holds no value
        }
        if (const XBinding* binding = findValueArray(name)) {
          const std::size_t last = runEnd(i);
          for (std::size_t k = i; k <= last; ++k) appendValue(*binding, node_.childAt(k));
          i = last;
          continue;
        }
        report(name);
        // An indexed element that is a scalar member is still stored.
      } else if (member && isValueArray(member->kind)) {
        // An entry of a list of values needs its index: read without it, it would be lost.
        reportUnfit(child, Unfit::NoIndex);
        continue;
      } else if (!text) {
        if (member && member->kind == XKind::String && child.childCount() == 0) {
          *member->stringMember(object_) = std::wstring_view();
        } else if (member && (member->kind == XKind::Int || member->kind == XKind::Double) && child.childCount() == 0) {
          reportUnfit(child, Unfit::Empty);
        } else {
          readChildObject(child);
        }
        continue;
      }
      readScalar(child, *text);
    }
  }

 private:
  // The last index of the run of consecutive children that bear the same name, exactly, as
  // the child at the index. The run ends at the first other element, which is read on its own.
  std::size_t runEnd(std::size_t first) const {
    const std::wstring& name = node_.childAt(first).name();
    std::size_t last = first;
    while (last + 1 < node_.childCount() && node_.childAt(last + 1).name() == name) ++last;
    return last;
  }

  const XBinding* findMember(std::wstring_view name) const {
    for (const XBinding& binding : info_.rows) {
      if (binding.name != nullptr && name == binding.name) return &binding;
    }
    return nullptr;
  }

  const XBinding* findValueArray(std::wstring_view name) const {
    if (const XBinding* b = info_.list(XKind::IntArray).find(name)) return b;
    if (const XBinding* b = info_.list(XKind::DoubleArray).find(name)) return b;
    return info_.list(XKind::StringArray).find(name);
  }

  void readChildObject(const XmlNode& element) {
    const std::wstring_view parentName = object_.elementName();
    std::unique_ptr<cXNorm> child = createChildElement(parentName, element.name());
    if (!child) {
      reportUnknown(element);
      return;
    }
    readElement(child.get(), element, resultText_, unread_);
    attachChildElement(parentName, element.name(), std::move(child), object_);
  }

  void appendValue(const XBinding& binding, const XmlNode& element) {
    const std::wstring* text = element.text(0);
    if (!text) {  // an empty element inside a run holds no value
      report(element.name());
      return;
    }
    switch (binding.kind) {
      case XKind::IntArray: {
        int32_t value = 0;
        checkNumber(scanInt(*text, value), element, *text, true);
        binding.intArrayMember(object_)->push_back(value);
        break;
      }
      case XKind::DoubleArray: {
        double value = 0.0;
        checkNumber(scanDouble(*text, value), element, *text, false);
        binding.doubleArrayMember(object_)->push_back(value);
        break;
      }
      default:
        binding.stringArrayMember(object_)->push_back(*text);
        break;
    }
  }

  void readScalar(const XmlNode& element, const std::wstring& text) {
    const std::wstring& name = element.name();
    if (const XBinding* intBinding = info_.list(XKind::Int).find(name)) {
      checkNumber(scanInt(text, *intBinding->intMember(object_)), element, text, true);
    } else if (const XBinding* doubleBinding = info_.list(XKind::Double).find(name)) {
      checkNumber(scanDouble(text, *doubleBinding->doubleMember(object_)), element, text, false);
    } else if (const XBinding* stringBinding = info_.list(XKind::String).find(name)) {
      *stringBinding->stringMember(object_) = std::wstring_view(text);
    } else {
      reportUnknown(element);
    }
  }

  void report(std::wstring_view element) { resultText_ = misfitMessage(element, node_.name()); }

  // An element no member takes (a misspelt name): a misfit, and kept so that a run does not
  // analyse the model without the value the user meant to give.
  void reportUnknown(const XmlNode& element) { reportUnfit(element, Unfit::UnknownName); }

  // The only attribute an element takes is i, the index of a list entry: any other (a unit, say)
  // would be passed over and its meaning lost.
  void checkAttributes(const XmlNode& element) {
    for (std::size_t a = 0; a < element.attributeCount(); ++a) {
      const std::wstring& attribute = element.attributeAt(a).first;
      if (attribute == L"i" || attribute == L"I") continue;
      report(element.name());
      if (unread_) {
        unread_->push_back({element.line(), element.name(), node_.name(), attribute, false, false,
                            Unfit::UnknownAttribute, {}});
      }
    }
  }

  void reportUnfit(const XmlNode& element, Unfit unfit) {
    report(element.name());
    if (!unread_) return;
    UnreadNumber entry{element.line(), element.name(), node_.name(), std::wstring(), false, false, unfit, {}};
    if (const XBinding* member = findMember(element.name())) {
      entry.integer = member->kind == XKind::Int;
    } else if (unfit == Unfit::UnknownName) {
      entry.nearest = nearestMemberName(info_, element.name());
    }
    unread_->push_back(std::move(entry));
  }

  // A text with no number is a misfit of its element; it and a number that no member can hold
  // (not finite, beyond the integer range) are also kept as unread numbers.
  void checkNumber(Scan scan, const XmlNode& element, const std::wstring& text, bool integer) {
    if (scan == Scan::Read) return;
    if (scan == Scan::NoNumber) report(element.name());
    if (unread_) {
      unread_->push_back({element.line(), element.name(), node_.name(), text, integer, scan == Scan::TextAfter,
                          Unfit::None, {}});
    }
  }

  cXNorm& object_;
  const XmlNode& node_;
  std::optional<std::wstring>& resultText_;
  std::vector<UnreadNumber>* unread_;
  const XClassInfo& info_;
};

}  // namespace

std::wstring misfitMessage(std::wstring_view element, std::wstring_view parent) {
  const auto build = [](std::wstring_view e, std::wstring_view p) {
    std::wstring message;
    message.reserve(e.size() + p.size() + 32);
    message.append(L"'").append(e).append(L"' does not fit any '").append(p).append(L"' data!");
    return message;
  };
  std::wstring message = build(element, parent);
  // Names too long for the message are shortened, so that it still says what is wrong.
  if (message.size() > kMisfitMessageLimit) {
    message = build(shortenedName(element, kMisfitNameRoom), shortenedName(parent, kMisfitNameRoom));
  }
  if (message.size() > kMisfitMessageLimit) message.resize(kMisfitMessageLimit);
  return message;
}

namespace {

cXNorm* readElement(cXNorm* object, const XmlNode& node, std::optional<std::wstring>& resultText,
                    std::vector<UnreadNumber>* unread) {
  if (object) ElementReader(*object, node, resultText, unread).read();
  return object;
}

}  // namespace

cXNorm* readXmlElement(cXNorm* object, const XmlNode& node, std::optional<std::wstring>& resultText) {
  return readElement(object, node, resultText, nullptr);
}

cXNorm* readXmlDocument(cXNorm* model, const std::wstring& path, std::optional<std::wstring>& resultText) {
  const std::string narrowPath = toNarrowText(path);
  XmlParseResult parsed = parseXmlFile(narrowPath);
  if (parsed.code != kXmlNoError) {
    const std::wstring_view text = xmlErrorText(parsed.code);
    resultText = std::wstring(text);
    if (parsed.line > 0) {
      logFormat("Model file %s: %s at line %zu, column %zu\n", narrowPath.c_str(), toNarrowText(text).c_str(),
                parsed.line, parsed.column);
    } else if (!parsed.fileProblem.empty()) {
      logFormat("Model file %s: %s (%s)\n", narrowPath.c_str(), toNarrowText(text).c_str(),
                parsed.fileProblem.c_str());
    } else {
      logFormat("Model file %s: %s\n", narrowPath.c_str(), toNarrowText(text).c_str());
    }
    return nullptr;
  }
  if (!model) return nullptr;
  std::vector<UnreadNumber> unread;
  readElement(model, *parsed.root, resultText, &unread);
  std::size_t unknown = 0;
  for (const UnreadNumber& u : unread) {
    const std::string element = toNarrowText(shortenedName(std::wstring_view(u.element), kLoggedNameRoom));
    const std::string parent = toNarrowText(shortenedName(std::wstring_view(u.parent), kLoggedNameRoom));
    if (u.unfit != Unfit::None) ++unknown;
    if (u.unfit == Unfit::UnknownName && !u.nearest.empty()) {
      logFormat("Error! Model file %s, line %zu: <%s> in <%s> is no element of <%s>; did you mean <%s>?\n",
                narrowPath.c_str(), u.line, element.c_str(), parent.c_str(), parent.c_str(),
                toNarrowText(u.nearest).c_str());
    } else if (u.unfit == Unfit::UnknownName) {
      logFormat("Error! Model file %s, line %zu: <%s> in <%s> is no element of <%s> (a misspelt name?)\n",
                narrowPath.c_str(), u.line, element.c_str(), parent.c_str(), parent.c_str());
    } else if (u.unfit == Unfit::NoIndex) {
      logFormat("Error! Model file %s, line %zu: <%s> in <%s> is an entry of a list and has no index: write each "
                "entry with its attribute i, counted from 0 (<%s i=\"0\">, <%s i=\"1\">, ...)\n",
                narrowPath.c_str(), u.line, element.c_str(), parent.c_str(), element.c_str(), element.c_str());
    } else if (u.unfit == Unfit::UnwantedIndex) {
      logFormat("Error! Model file %s, line %zu: <%s> in <%s> is no list: write it without the attribute i\n",
                narrowPath.c_str(), u.line, element.c_str(), parent.c_str());
    } else if (u.unfit == Unfit::UnknownAttribute) {
      logFormat("Error! Model file %s, line %zu: <%s> in <%s> has the attribute %s, which the reader does not know; the "
                "only attribute is i, the index of a list entry\n",
                narrowPath.c_str(), u.line, element.c_str(), parent.c_str(),
                toNarrowText(shortenedName(std::wstring_view(u.text), kLoggedNameRoom)).c_str());
    } else if (u.unfit == Unfit::Empty) {
      logFormat("Error! Model file %s, line %zu: <%s> in <%s> is empty: it needs %s\n", narrowPath.c_str(), u.line,
                element.c_str(), parent.c_str(), u.integer ? "a whole number" : "a number");
    } else if (u.textAfter) {
      logFormat("Error! Model file %s, line %zu: the value \"%s\" of <%s> in <%s> is not %s: text follows the "
                "number\n",
                narrowPath.c_str(), u.line, toNarrowText(u.text).c_str(), element.c_str(), parent.c_str(),
                u.integer ? "a 32-bit integer" : "a number");
    } else {
      logFormat("Error! Model file %s, line %zu: the value \"%s\" of <%s> in <%s> is not %s\n", narrowPath.c_str(),
                u.line, toNarrowText(u.text).c_str(), element.c_str(), parent.c_str(),
                u.integer ? "a 32-bit integer" : "a finite number");
    }
  }
  if (auto* root = dynamic_cast<cfeamodel*>(model)) {
    root->unreadNumbers = unread.size() - unknown;
    root->unknownElements = unknown;
  }
  return model;
}

}  // namespace vorbix

#pragma once
// The base of every model class and its member bindings.
//
// A model class is declared once, in the class tables (model/classes/*.def): each bound
// member with its element name, kind and default. From those tables come the C++ members
// (plain public fields under the element names), and one binding table per class with eight
// ordered lists, one per member kind. The reader, the writer, the factory, the deep copy and
// the tree walk work only through these lists; no model class has code of its own for them.
//
// Bindings belong to the class, not to the object: they are made once, by
// registerModelClasses(), and never change. An object keeps only its element name: the file's
// element name when default-constructed, the class name when copy-constructed. So there is no
// per-object unbindObject: unbinding one object's member (which nothing in the system does)
// would need binding lists in every object of the tree, and the reader, the writer, the copy and
// the walk would have to consult them; what it would do to a class table, cXBindingList::remove
// does.
//
// Texts are wide (wchar_t, UTF-32 on Linux). Names are compared exactly, unit by unit.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorbix {

// Markers of a member that the model file did not give. Arrays have no marker: empty means
// not given; strings and children use null.
struct UnsetValue {
  static constexpr int32_t intValue = INT32_MIN;        // 0x80000000
  static constexpr double doubleValue = 0x1p-1022;      // 2.2250738585072014e-308
};
inline constexpr int32_t kUnsetInt = UnsetValue::intValue;
inline constexpr double kUnsetDouble = UnsetValue::doubleValue;
constexpr bool isUnset(int32_t value) { return value == UnsetValue::intValue; }
// Exactly the marker; any other value, a not-a-number included, counts as given.
constexpr bool isUnset(double value) { return value == UnsetValue::doubleValue; }

// The eight member kinds, in the order of the binding lists.
enum class XKind : int {
  String = 0,
  Double,
  Int,
  Object,
  ObjectArray,
  IntArray,
  DoubleArray,
  StringArray,
};
inline constexpr int kXKindCount = 8;
const char* xKindName(XKind kind);

class cXNorm;
struct XClassInfo;

// An owned wide text that may be null.
class XText {
 public:
  XText() = default;
  XText(const wchar_t* text) { assign(text); }  // NOLINT: null or a text to copy
  XText(const XText& other) : text_(other.text_ ? std::make_unique<std::wstring>(*other.text_) : nullptr) {}
  XText(XText&&) noexcept = default;
  XText& operator=(const XText& other) {
    if (this != &other) text_ = other.text_ ? std::make_unique<std::wstring>(*other.text_) : nullptr;
    return *this;
  }
  XText& operator=(XText&&) noexcept = default;
  XText& operator=(const wchar_t* text) {
    assign(text);
    return *this;
  }
  XText& operator=(std::wstring_view text) {
    text_ = std::make_unique<std::wstring>(text);
    return *this;
  }

  bool isNull() const { return !text_; }
  explicit operator bool() const { return static_cast<bool>(text_); }
  // Null when the text is null.
  const wchar_t* c_str() const { return text_ ? text_->c_str() : nullptr; }
  // The text; an empty text when null.
  std::wstring_view view() const { return text_ ? std::wstring_view(*text_) : std::wstring_view(); }
  void reset() { text_.reset(); }

 private:
  void assign(const wchar_t* text) { text_ = text ? std::make_unique<std::wstring>(text) : nullptr; }
  std::unique_ptr<std::wstring> text_;
};

// An owned child object of a fixed class, or null. The storage is the base pointer, so the
// generic code can reach any child member through its binding.
class XChildBase {
 public:
  cXNorm* getBase() const { return child_.get(); }
  void resetBase(std::unique_ptr<cXNorm> child) { child_ = std::move(child); }
  std::unique_ptr<cXNorm> releaseBase() { return std::move(child_); }
  explicit operator bool() const { return static_cast<bool>(child_); }

 protected:
  std::unique_ptr<cXNorm> child_;
};

template <class T>
class XChild : public XChildBase {
 public:
  T* get() const { return static_cast<T*>(child_.get()); }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  void reset(std::unique_ptr<T> child = nullptr) { child_ = std::move(child); }
  std::unique_ptr<T> release() { return std::unique_ptr<T>(static_cast<T*>(child_.release())); }
};

// A growable array of owned child objects of a fixed class, in document order.
class XChildArrayBase {
 public:
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  cXNorm* baseAt(std::size_t index) const { return items_[index].get(); }
  void appendBase(std::unique_ptr<cXNorm> child) { items_.push_back(std::move(child)); }
  void clear() { items_.clear(); }

 protected:
  std::vector<std::unique_ptr<cXNorm>> items_;
};

template <class T>
class XChildArray : public XChildArrayBase {
 public:
  // Null for an empty slot.
  T* operator[](std::size_t index) const { return static_cast<T*>(items_[index].get()); }
  T* at(std::size_t index) const { return static_cast<T*>(items_.at(index).get()); }
  void append(std::unique_ptr<T> child) { items_.push_back(std::move(child)); }
  void insert(std::size_t index, std::unique_ptr<T> child) {
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), std::move(child));
  }
  // Replaces the element at the index; returns the old one.
  std::unique_ptr<T> replace(std::size_t index, std::unique_ptr<T> child) {
    std::unique_ptr<T> old(static_cast<T*>(items_.at(index).release()));
    items_[index] = std::move(child);
    return old;
  }
  void erase(std::size_t index) { items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index)); }
};

// One bound member: its element name (constant text, never owned), its kind, how to reach it
// inside an object of the owning class, and for children the class they are made of. A second
// name is a further element name of a member bound before it under its own: the reader takes
// it, the writer and the copy pass it by.
struct XBinding {
  const wchar_t* name = nullptr;
  XKind kind = XKind::Int;
  void* (*member)(cXNorm& object) = nullptr;
  const XClassInfo& (*childClass)() = nullptr;
  bool secondName = false;

  int32_t* intMember(cXNorm& o) const { return static_cast<int32_t*>(member(o)); }
  double* doubleMember(cXNorm& o) const { return static_cast<double*>(member(o)); }
  XText* stringMember(cXNorm& o) const { return static_cast<XText*>(member(o)); }
  XChildBase* objectMember(cXNorm& o) const { return static_cast<XChildBase*>(member(o)); }
  XChildArrayBase* objectArrayMember(cXNorm& o) const { return static_cast<XChildArrayBase*>(member(o)); }
  std::vector<int32_t>* intArrayMember(cXNorm& o) const { return static_cast<std::vector<int32_t>*>(member(o)); }
  std::vector<double>* doubleArrayMember(cXNorm& o) const { return static_cast<std::vector<double>*>(member(o)); }
  std::vector<std::wstring>* stringArrayMember(cXNorm& o) const {
    return static_cast<std::vector<std::wstring>*>(member(o));
  }
};

// One ordered list of bindings of one kind; list order is registration order.
class cXBindingList {
 public:
  const XBinding& append(const XBinding& binding) { return nodes_.emplace_back(binding); }
  // First binding whose name equals the given one exactly (case counts, no trimming).
  const XBinding* find(std::wstring_view name) const;
  // Removes the first binding with that name (compared as find compares); false when none.
  bool remove(std::wstring_view name);
  void clear() { nodes_.clear(); }
  const std::vector<XBinding>& bindings() const { return nodes_; }

 private:
  std::vector<XBinding> nodes_;
};

// The binding table of one model class.
struct XClassInfo {
  const wchar_t* className = nullptr;    // "csystem"
  const wchar_t* elementName = nullptr;  // "system"
  const wchar_t* unitSignature = nullptr;  // null when the class has none
  std::vector<XBinding> rows;            // every binding in registration order
  cXBindingList lists[kXKindCount];      // the same bindings, one list per kind
  std::unique_ptr<cXNorm> (*create)() = nullptr;  // default-constructs an object
  // The class's deep copy (its operator=): the bound members and what its copy hook adds.
  void (*assign)(cXNorm& target, const cXNorm& source) = nullptr;

  const cXBindingList& list(XKind kind) const { return lists[static_cast<int>(kind)]; }
};

class cXNorm {
 public:
  virtual ~cXNorm() = default;

  const wchar_t* elementName() const { return elementName_; }
  virtual const XClassInfo& classInfo() const = 0;
  // The class's unit signature: comma-separated unit expressions, one per value ("F/L^2",
  // "L,L,L,1,1,1,1"), or null when the class has none. The model keeps only the text; turning
  // it into conversion factors is the business of the core's unit tables.
  virtual const wchar_t* unitSignature() const;

  // Visits this object, then the children of the object members in binding order, then the
  // elements of the object arrays in binding and index order. Returns 0.
  int walk(const std::function<void(cXNorm&)>& visitor);
  cXNorm* self() { return this; }

 protected:
  cXNorm() = default;
  // The generated classes copy their bound members themselves; the base copies nothing.
  cXNorm(const cXNorm&) {}
  cXNorm& operator=(const cXNorm&) { return *this; }
  void setElementName(const wchar_t* name) { elementName_ = name; }

 private:
  const wchar_t* elementName_ = nullptr;
};

// Deep copy of every bound member from a source of the same class into the target, member by
// member in registration order. Texts, arrays and children are the target's own afterwards; an
// object member that the source leaves null keeps the target's child. Derived (unbound)
// members are not touched.
void copyBoundMembers(cXNorm& target, const cXNorm& source);

// The member behind a binding, for the binding tables.
template <class C, auto Member>
void* xMemberOf(cXNorm& object) {
  return &(static_cast<C&>(object).*Member);
}

}  // namespace vorbix

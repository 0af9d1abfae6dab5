/*
 * Reflection-style helpers over cXNorm objects whose members an XClassInfo describes through
 * XBinding rows. They name the kinds, find and remove bindings by name, walk an object and its
 * child objects, and deep-copy every bound member between two objects of the same class. Child
 * objects are reached through each binding's member accessors, and copies of children are created
 * from the binding's child class.
 */
#include "model/xnorm.h"

#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/text.h"

namespace vorbix {

const char* xKindName(XKind kind) {
  switch (kind) {
    case XKind::String: return "string";
    case XKind::Double: return "double";
    case XKind::Int: return "int";
    case XKind::Object: return "object";
    case XKind::ObjectArray: return "object array";
    case XKind::IntArray: return "int array";
    case XKind::DoubleArray: return "double array";
    case XKind::StringArray: return "string array";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

const XBinding* cXBindingList::find(std::wstring_view name) const {
  for (const XBinding& node : nodes_) {
    // Exact, case-sensitive comparison, unlike the XML kit's names; the first match wins.
    if (name == node.name) return &node;
  }
  return nullptr;
}

bool cXBindingList::remove(std::wstring_view name) {
  for (auto it = nodes_.begin(); it != nodes_.end(); ++it) {
    // Only the first binding with the name is erased; false when none matches.
    if (name == it->name) {
      nodes_.erase(it);
      return true;
    }
  }
  return false;
}

const wchar_t* cXNorm::unitSignature() const { return classInfo().unitSignature; }

int cXNorm::walk(const std::function<void(cXNorm&)>& visitor) {
  // Visits in pre-order: the object itself, then single children, then array elements, each
  // subtree in full. Null children are skipped, and the result is 0 in every case.
  visitor(*this);
  const XClassInfo& info = classInfo();
  for (const XBinding& binding : info.list(XKind::Object).bindings()) {
    if (cXNorm* child = binding.objectMember(*this)->getBase()) child->walk(visitor);
  }
  for (const XBinding& binding : info.list(XKind::ObjectArray).bindings()) {
    XChildArrayBase* array = binding.objectArrayMember(*this);
    for (std::size_t i = 0; i < array->size(); ++i) {
      if (cXNorm* child = array->baseAt(i)) child->walk(visitor);
    }
  }
  return 0;
}

namespace {

[[noreturn]] void classMismatch(const char* where, const cXNorm& target, const cXNorm& source) {
  logFormat("%s: class %s cannot take a copy of class %s\n", where,
            toNarrowText(target.classInfo().className).c_str(), toNarrowText(source.classInfo().className).c_str());
  // Logs, then ends the process; callers never see a return.
  fatalExit(1);
}

// A new object of the child class holding a deep copy of the source child.
std::unique_ptr<cXNorm> copyChild(const XBinding& binding, const cXNorm& sourceChild) {
  const XClassInfo& childClass = binding.childClass();
  std::unique_ptr<cXNorm> child = childClass.create();
  // The source must be exactly the binding's child class, since the class infos are compared by
  // address, so a derived class also ends the process. The check comes after create so the message
  // can name the target's class.
  if (&sourceChild.classInfo() != &childClass) classMismatch("copyBoundMembers", *child, sourceChild);
  childClass.assign(*child, sourceChild);
  return child;
}

}  // namespace

void copyBoundMembers(cXNorm& target, const cXNorm& source) {
  const XClassInfo& info = target.classInfo();
  // Both objects must share one class info, so every row below fits both objects.
  if (&info != &source.classInfo()) classMismatch("copyBoundMembers", target, source);
  // The bindings reach members through non-const objects; the source is only read.
  cXNorm& from = const_cast<cXNorm&>(source);
  for (const XBinding& binding : info.rows) {
    if (binding.secondName) continue;  // the member is copied under its own name
    switch (binding.kind) {
      case XKind::Int:
        *binding.intMember(target) = *binding.intMember(from);
        break;
      case XKind::Double:
        *binding.doubleMember(target) = *binding.doubleMember(from);
        break;
      case XKind::String:
        *binding.stringMember(target) = *binding.stringMember(from);
        break;
      case XKind::IntArray:
        *binding.intArrayMember(target) = *binding.intArrayMember(from);
        break;
      case XKind::DoubleArray:
        *binding.doubleArrayMember(target) = *binding.doubleArrayMember(from);
        break;
      case XKind::StringArray:
        *binding.stringArrayMember(target) = *binding.stringArrayMember(from);
        break;
      case XKind::Object: {
        // A source without a child leaves the target's child in place.
        const cXNorm* sourceChild = binding.objectMember(from)->getBase();
        // The new copy replaces, through resetBase, whatever child the target held.
        if (sourceChild) binding.objectMember(target)->resetBase(copyChild(binding, *sourceChild));
        break;
      }
      case XKind::ObjectArray: {
        const XChildArrayBase* sourceArray = binding.objectArrayMember(from);
        XChildArrayBase* targetArray = binding.objectArrayMember(target);
        // Built aside first, so a failure leaves the target as it was.
        std::vector<std::unique_ptr<cXNorm>> copies;
        copies.reserve(sourceArray->size());
        for (std::size_t i = 0; i < sourceArray->size(); ++i) {
          const cXNorm* element = sourceArray->baseAt(i);
          // Null elements stay null in the copy, so positions and size match the source.
          copies.push_back(element ? copyChild(binding, *element) : nullptr);
        }
        // The target's old elements are dropped only once every copy exists.
        targetArray->clear();
        for (auto& copy : copies) targetArray->appendBase(std::move(copy));
        break;
      }
    }
  }
}

}  // namespace vorbix

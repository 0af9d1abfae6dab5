/*
 * Resolves a (parent element name, child element name) pair through the class tables to the
 * parent's class and the binding that holds the child, then uses that binding either to create a
 * child object or to store one in a parent. Each public function looks the pair up afresh, so a
 * create and a later attach with the same names agree on the binding and on the child's class.
 */
#include "model/factory.h"

#include "model/model_classes.h"

namespace vorbix {

namespace {

// Both fields stay null for an unknown pair; callers test only binding, since binding is set only
// together with parentClass.
struct FactoryPair {
  const XClassInfo* parentClass = nullptr;
  const XBinding* binding = nullptr;
};

// The parent's class by its file element name, then the child among its object bindings and
// then its object-array bindings.
FactoryPair findPair(std::wstring_view parentName, std::wstring_view childName) {
  const XClassInfo* parentClass = findClassByElementName(parentName);
  if (!parentClass) return {};
  if (const XBinding* binding = parentClass->list(XKind::Object).find(childName)) return {parentClass, binding};
  if (const XBinding* binding = parentClass->list(XKind::ObjectArray).find(childName)) return {parentClass, binding};
  return {};
}

}  // namespace

std::unique_ptr<cXNorm> createChildElement(std::wstring_view parentName, std::wstring_view childName) {
  FactoryPair pair = findPair(parentName, childName);
  if (!pair.binding) return nullptr;
  return pair.binding->childClass().create();
}

bool attachChildElement(std::wstring_view parentName, std::wstring_view childName, std::unique_ptr<cXNorm> child,
                        cXNorm& parent) {
  FactoryPair pair = findPair(parentName, childName);
  if (!pair.binding || !child) return false;
  // Classes are compared by the address of their info, which works because each class has one info
  // in the registry and classInfo() returns it.
  if (&parent.classInfo() != pair.parentClass || &child->classInfo() != &pair.binding->childClass()) return false;
  if (pair.binding->kind == XKind::Object) {
    pair.binding->objectMember(parent)->resetBase(std::move(child));
  } else {
    pair.binding->objectArrayMember(parent)->appendBase(std::move(child));
  }
  return true;
}

}  // namespace vorbix

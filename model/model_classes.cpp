/*
 * Expands the class table twice: first into each class's constructors, copy constructor, deep-copy
 * assignment and class-info accessor, then into one registration function that fills an XClassInfo
 * per class with its names, unit signature, factory, assigner and member bindings. The registry is
 * built on the first lookup and then answers lookups by id, by exact element name and in table
 * order. Copies run copyBoundMembers and then a copy hook, and overload resolution picks the
 * class's own hook or falls back to the cXNorm no-ops. A repeated element name or member in the
 * table ends the program.
 */
#include "model/model_classes.h"

#include <unordered_map>

#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/text.h"

namespace vorbix {

namespace {

// Copy hooks: what a copy carries over besides the bound members. By default a copy starts
// its derived (unbound) members from their initial values, and a deep copy (operator=) leaves
// the target's as they are; a class whose copies must carry them has an overload here.
// copyDerivedMembers runs in the copy constructor, assignDerivedMembers in the deep copy (and
// so for every child that a deep copy of its owner makes).
void copyDerivedMembers(cXNorm& /*target*/, const cXNorm& /*source*/) {}
// These base overloads take any model class, because every model class converts to cXNorm&, so a
// class needs no hook of its own.
void assignDerivedMembers(cXNorm& /*target*/, const cXNorm& /*source*/) {}

// A copied material keeps what the model check decided (the joint set-up copies checked
// materials); its resolved field codes start empty, the set-up copies them itself. A deep copy
// into an existing material leaves all three as the target has them.
void copyDerivedMembers(cmaterial& target, const cmaterial& source) {
  target.integrationKeyword = source.integrationKeyword;
  target.validatedMark = source.validatedMark;
}

// A multiplier copied after its name was resolved still names the same variable.
void copyDerivedMembers(cprop_multiplier& target, const cprop_multiplier& source) {
  // An atomic member cannot be copy-assigned, so the code is loaded from the source and stored
  // into the target explicitly.
  target.resolvedVariableCode.store(source.resolvedVariableCode.load(std::memory_order_acquire),
                                    std::memory_order_release);
}
void assignDerivedMembers(cprop_multiplier& target, const cprop_multiplier& source) {
  copyDerivedMembers(target, source);
}

void copyDerivedMembers(cprop_mooney_rivlin& target, const cprop_mooney_rivlin& source) {
  target.highestCoefficient = source.highestCoefficient;
}
void assignDerivedMembers(cprop_mooney_rivlin& target, const cprop_mooney_rivlin& source) {
  copyDerivedMembers(target, source);
}

}  // namespace

// Turns a narrow string literal into a wide one by pasting L before it, e.g. VX_WIDE("cmaterial")
// gives L"cmaterial".
#define VX_WIDE(text) L##text

// Constructors, copies and the class-table link of every class.
#define XINT(member, defaultValue)
// The member macros expand to nothing in this pass, so only XCLASS produces code.
#define XINT_AS(member, elementName, defaultValue)
#define XINT_ALSO(member, elementName)
#define XDOUBLE(member, defaultValue)
#define XDOUBLE_AS(member, elementName, defaultValue)
#define XSTRING(member, defaultValue)
#define XOBJECT(member, childClass)
#define XOBJARRAY(member, childClass)
#define XINTARRAY(member)
#define XDBLARRAY(member)
#define XSTRARRAY(member)
#define XDERIVED(...)
// The copy constructor starts from a default cXNorm, takes the class name as its element name,
// copies the bound members and then runs the copy hook; the assignment skips self-assignment and
// keeps the target's element name.
#define XCLASS(cls, elementName, units)                                                  \
  cls::cls() { setElementName(VX_WIDE(elementName)); }                                   \
  cls::cls(const cls& source) : cXNorm() {                                               \
    setElementName(VX_WIDE(#cls));                                                       \
    copyBoundMembers(*this, source);                                                     \
    copyDerivedMembers(*this, source);                                                   \
  }                                                                                      \
  cls& cls::operator=(const cls& source) {                                               \
    if (this != &source) {                                                               \
      copyBoundMembers(*this, source);                                                   \
      assignDerivedMembers(*this, source);                                               \
    }                                                                                    \
    return *this;                                                                        \
  }                                                                                      \
  cls::~cls() = default;                                                                 \
  const XClassInfo& cls::classInfo() const { return modelClassInfo(ModelClassId::cls); }
// XEND adds nothing here, since each class's definitions are complete within its XCLASS expansion.
#define XEND(cls)
#include "model/classes/model_classes.def"
#undef XCLASS
#undef XEND
#undef XINT
#undef XINT_AS
#undef XINT_ALSO
#undef XDOUBLE
#undef XDOUBLE_AS
#undef XSTRING
#undef XOBJECT
#undef XOBJARRAY
#undef XINTARRAY
#undef XDBLARRAY
#undef XSTRARRAY
#undef XDERIVED

namespace {

// Instantiated for each class and stored in its XClassInfo, so generic code can create and
// deep-copy an object knowing only its class info.
template <class C>
std::unique_ptr<cXNorm> createModelObject() {
  return std::make_unique<C>();
}

template <class C>
void assignModelObject(cXNorm& target, const cXNorm& source) {
  // Both objects must be of class C: the static casts do not check this.
  static_cast<C&>(target) = static_cast<const C&>(source);
}

// infos is indexed by ModelClassId; ordered and byElementName point into infos, so the registry
// must stay where it was built.
struct ModelClassRegistry {
  XClassInfo infos[static_cast<int>(ModelClassId::Count)];
  std::vector<const XClassInfo*> ordered;
  // Keys are views of the table's element-name literals, which live for the whole program.
  std::unordered_map<std::wstring_view, const XClassInfo*> byElementName;
};

// Logs the fault with the class and the offending name, then ends the process with status 1; it
// never returns, so callers need no error path.
[[noreturn]] void tableFault(const char* what, const wchar_t* className, const wchar_t* name) {
  logFormat("Model class table: %s: %s %s\n", what, toNarrowText(className).c_str(), toNarrowText(name).c_str());
  fatalExit(1);
}

XClassInfo& beginClass(ModelClassRegistry& registry, ModelClassId id, const wchar_t* className,
                       const wchar_t* elementName, const wchar_t* units, std::unique_ptr<cXNorm> (*create)(),
                       void (*assign)(cXNorm&, const cXNorm&)) {
  XClassInfo& info = registry.infos[static_cast<int>(id)];
  info.className = className;
  info.elementName = elementName;
  // An empty units string is stored as null, so a class without units has no unit signature.
  info.unitSignature = units[0] != L'\0' ? units : nullptr;
  info.create = create;
  info.assign = assign;
  // ordered grows in the order the table lists the classes, which allModelClasses() hands out.
  registry.ordered.push_back(&info);
  // emplace keeps the first entry for a repeated element name and reports the repeat, which is
  // then fatal.
  if (!registry.byElementName.emplace(elementName, &info).second) {
    tableFault("element name used twice", className, elementName);
  }
  return info;
}

// secondName is set only by XINT_ALSO, which binds a further element name to an int member, so two
// rows can reach the same member.
void addBinding(XClassInfo& info, const wchar_t* name, XKind kind, void* (*member)(cXNorm&),
                const XClassInfo& (*childClass)(), bool secondName = false) {
  // Each new name is checked against all earlier rows of the class, whatever their kind.
  for (const XBinding& row : info.rows) {
    if (std::wstring_view(row.name) == name) tableFault("member bound twice", info.className, name);
  }
  XBinding binding{name, kind, member, childClass, secondName};
  info.rows.push_back(binding);
  // Each binding is kept twice: in rows, in table order across all kinds, and in the list of its
  // kind, which the factory and reader search by name.
  info.lists[static_cast<int>(kind)].append(binding);
}

// The one registration function: every class of the table with its bindings, in table order.
void registerModelClasses(ModelClassRegistry& registry) {
// Self names the class for the member macros; sizeof(Self) fails to compile unless the class is a
// complete type.
#define XCLASS(cls, elementName, units)                                                             \
  {                                                                                                 \
    using Self = cls;                                                                               \
    static_cast<void>(sizeof(Self));                                                                \
    XClassInfo& info = beginClass(registry, ModelClassId::cls, VX_WIDE(#cls), VX_WIDE(elementName), \
                                  VX_WIDE(units), &createModelObject<cls>, &assignModelObject<cls>); \
    static_cast<void>(info);
// Closes the block opened by XCLASS, so Self and info are scoped to one class.
#define XEND(cls) }
#define XINT(member, defaultValue) \
  addBinding(info, VX_WIDE(#member), XKind::Int, &xMemberOf<Self, &Self::member>, nullptr);
#define XINT_AS(member, elementName, defaultValue) \
  addBinding(info, VX_WIDE(elementName), XKind::Int, &xMemberOf<Self, &Self::member>, nullptr);
#define XINT_ALSO(member, elementName) \
  addBinding(info, VX_WIDE(elementName), XKind::Int, &xMemberOf<Self, &Self::member>, nullptr, true);
#define XDOUBLE(member, defaultValue) \
  addBinding(info, VX_WIDE(#member), XKind::Double, &xMemberOf<Self, &Self::member>, nullptr);
#define XDOUBLE_AS(member, elementName, defaultValue) \
  addBinding(info, VX_WIDE(elementName), XKind::Double, &xMemberOf<Self, &Self::member>, nullptr);
#define XSTRING(member, defaultValue) \
  addBinding(info, VX_WIDE(#member), XKind::String, &xMemberOf<Self, &Self::member>, nullptr);
// Object and object-array bindings also carry the child's class info, from which the factory
// creates children and against which it checks them.
#define XOBJECT(member, childClass) \
  addBinding(info, VX_WIDE(#member), XKind::Object, &xMemberOf<Self, &Self::member>, &classInfoOf<childClass>);
#define XOBJARRAY(member, childClass)                                                      \
  addBinding(info, VX_WIDE(#member), XKind::ObjectArray, &xMemberOf<Self, &Self::member>, \
             &classInfoOf<childClass>);
#define XINTARRAY(member) \
  addBinding(info, VX_WIDE(#member), XKind::IntArray, &xMemberOf<Self, &Self::member>, nullptr);
#define XDBLARRAY(member) \
  addBinding(info, VX_WIDE(#member), XKind::DoubleArray, &xMemberOf<Self, &Self::member>, nullptr);
#define XSTRARRAY(member) \
  addBinding(info, VX_WIDE(#member), XKind::StringArray, &xMemberOf<Self, &Self::member>, nullptr);
// Derived members get no binding, so no lookup by element name finds them.
#define XDERIVED(...)
#include "model/classes/model_classes.def"
#undef XCLASS
#undef XEND
#undef XINT
#undef XINT_AS
#undef XINT_ALSO
#undef XDOUBLE
#undef XDOUBLE_AS
#undef XSTRING
#undef XOBJECT
#undef XOBJARRAY
#undef XINTARRAY
#undef XDBLARRAY
#undef XSTRARRAY
#undef XDERIVED
}

// A function-local static, so it is built once on the first call (thread-safe since C++11), and
// any table fault shows at the first lookup.
const ModelClassRegistry& registry() {
  // Built in place: the tables point into themselves.
  static const std::unique_ptr<ModelClassRegistry> instance = [] {
    auto built = std::make_unique<ModelClassRegistry>();
    registerModelClasses(*built);
    return built;
  }();
  return *instance;
}

}  // namespace

// No range check: id must be a real class id, not Count.
const XClassInfo& modelClassInfo(ModelClassId id) { return registry().infos[static_cast<int>(id)]; }

// The lookup is exact and case-sensitive.
const XClassInfo* findClassByElementName(std::wstring_view elementName) {
  const auto& map = registry().byElementName;
  auto it = map.find(elementName);
  return it == map.end() ? nullptr : it->second;
}

// Every registered class appears once, in table order.
const std::vector<const XClassInfo*>& allModelClasses() { return registry().ordered; }

}  // namespace vorbix

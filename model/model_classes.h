#pragma once
// The model classes, declared from the class tables in model/classes/*.def.
//
// Each class is a struct with public members under the element names of the model file
// (cfeamodel::system, csystem::field_dimension, ...), default-initialised as the table says.
// Every class has: a default constructor (element name of the file), a copy constructor (deep,
// element name = class name), a deep-copy assignment, and a destructor that releases the
// whole subtree. Derived (unbound) members are not copied by the protocol; the copy hooks in
// model_classes.cpp say which classes carry them. Member types by kind: int32_t, double,
// XText, XChild<C>, XChildArray<C>, std::vector<int32_t>, std::vector<double>,
// std::vector<std::wstring>.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/store/keyword_code.h"
#include "model/xnorm.h"

namespace vorbix {

#define XINT(member, defaultValue)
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

// Pass 1: class ids.
#define XCLASS(cls, elementName, units) cls,
#define XEND(cls)
enum class ModelClassId : int {
#include "model/classes/model_classes.def"
  Count
};
#undef XCLASS
#undef XEND

// Pass 2: forward declarations.
#define XCLASS(cls, elementName, units) struct cls;
#define XEND(cls)
#include "model/classes/model_classes.def"
#undef XCLASS
#undef XEND

// Pass 3: the classes.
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
#define XCLASS(cls, elementName, units)                            \
  struct cls final : cXNorm {                                      \
    static constexpr ModelClassId classId = ModelClassId::cls;     \
    cls();                                                         \
    cls(const cls& source);                                        \
    cls& operator=(const cls& source);                             \
    ~cls() override;                                               \
    const XClassInfo& classInfo() const override;
#define XEND(cls) };
#define XINT(member, defaultValue) int32_t member = defaultValue;
#define XINT_AS(member, elementName, defaultValue) int32_t member = defaultValue;
#define XINT_ALSO(member, elementName)
#define XDOUBLE(member, defaultValue) double member = defaultValue;
#define XDOUBLE_AS(member, elementName, defaultValue) double member = defaultValue;
#define XSTRING(member, defaultValue) XText member{defaultValue};
#define XOBJECT(member, childClass) XChild<childClass> member;
#define XOBJARRAY(member, childClass) XChildArray<childClass> member;
#define XINTARRAY(member) std::vector<int32_t> member;
#define XDBLARRAY(member) std::vector<double> member;
#define XSTRARRAY(member) std::vector<std::wstring> member;
#define XDERIVED(...) __VA_ARGS__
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

// The binding table of a class; built once, on first use, by registerModelClasses().
const XClassInfo& modelClassInfo(ModelClassId id);
template <class C>
const XClassInfo& classInfoOf() {
  return modelClassInfo(C::classId);
}
// The class whose file element name equals the given one exactly; null when none.
const XClassInfo* findClassByElementName(std::wstring_view elementName);
// Every class in table order.
const std::vector<const XClassInfo*>& allModelClasses();

}  // namespace vorbix

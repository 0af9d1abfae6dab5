/*
 * Checks the tables that bind each model class to its XML members: the binding rows and their
 * defaults, exact-name lookup and removal, the unset markers, unit signatures, deep copy,
 * assignment rules and pre-order walking. dumpBindings turns every class's table into text, and
 * that text is compared with a golden data file. sampleModel builds one tree that the copy,
 * assignment and walk tests share as input. Each test builds its own objects, so the order in
 * which tests run does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "model/model_classes.h"
#include "model_test_util.h"

namespace vorbix {
namespace {

// A null pointer becomes "-", so a class without an element name or unit signature still gives a
// readable line instead of reaching the conversion.
std::string narrow(const wchar_t* text) { return text ? toNarrowText(text) : std::string("-"); }

// One line per class and per binding, with the default that a default-constructed object holds.
std::string dumpBindings() {
  std::string out;
  char number[64];
  // Each class gives a header line and then one indented line per binding, in table order, so a
  // reordered table changes the dump as surely as a changed default does.
  for (const XClassInfo* info : allModelClasses()) {
    out += narrow(info->className) + " \"" + narrow(info->elementName) + "\" units " + narrow(info->unitSignature) +
           "\n";
    // The defaults come from a newly created object, so the dump shows exactly what default
    // construction leaves in each member.
    std::unique_ptr<cXNorm> object = info->create();
    for (const XBinding& b : info->rows) {
      out += "  " + std::string(xKindName(b.kind)) + " " + narrow(b.name);
      switch (b.kind) {
        case XKind::Int: {
          const int32_t v = *b.intMember(*object);
          // The unset marker (INT32_MIN, see UnsetMarkers) prints as "unset", so the golden file
          // tells "not given" apart from a real value.
          out += isUnset(v) ? std::string(" = unset") : " = " + std::to_string(v);
          if (b.secondName) out += " (second name)";
          break;
        }
        case XKind::Double: {
          const double v = *b.doubleMember(*object);
          // %.17g prints enough digits to round-trip any double, so a default that changes only in
          // its last bit still changes the dump.
          std::snprintf(number, sizeof number, "%.17g", v);
          out += isUnset(v) ? std::string(" = unset") : std::string(" = ") + number;
          break;
        }
        case XKind::String: {
          const XText& t = *b.stringMember(*object);
          // A null XText tests false and prints as null, while an empty text prints as "", so the
          // two defaults stay distinguishable.
          out += t ? " = \"" + toNarrowText(t.view()) + "\"" : std::string(" = null");
          break;
        }
        case XKind::Object:
          out += " -> " + narrow(b.childClass().className);
          // Object members are expected to start null and arrays empty; the "(not null!)" and
          // "(not empty!)" markers make any exception show up in the golden diff.
          if (b.objectMember(*object)->getBase()) out += " (not null!)";
          break;
        case XKind::ObjectArray:
          out += " -> " + narrow(b.childClass().className);
          if (!b.objectArrayMember(*object)->empty()) out += " (not empty!)";
          break;
        case XKind::IntArray:
          if (!b.intArrayMember(*object)->empty()) out += " (not empty!)";
          break;
        case XKind::DoubleArray:
          if (!b.doubleArrayMember(*object)->empty()) out += " (not empty!)";
          break;
        case XKind::StringArray:
          if (!b.stringArrayMember(*object)->empty()) out += " (not empty!)";
          break;
      }
      out += "\n";
    }
  }
  return out;
}

// The binding order is behaviour (the writer's order, the property evaluation's order of
// doubles), so it is pinned by a reviewed file. To accept a deliberate change, run the test
// with VORBIX_UPDATE_GOLDEN=1 and review the diff of the file.
TEST(ModelClasses, BindingTablesMatchGoldenFile) {
  const std::string path = test::dataPath("bindings.golden");
  const std::string dump = dumpBindings();
  // Only the exact value "1" rewrites the golden file; the rewrite happens before the comparison,
  // so that run passes and the diff of the data file is what gets reviewed.
  if (const char* update = std::getenv("VORBIX_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(dump.data(), 1, dump.size(), file);
    std::fclose(file);
  }
  // The comparison is byte for byte, which is why the update opens the file in binary mode: line
  // endings are part of the golden text.
  EXPECT_EQ(dump, test::readFileBytes(path));
}

// A default-constructed object reports its XML element name, but a copy-constructed one reports
// its class name, as both csystem and cmaterial show here.
TEST(ModelClasses, ElementNameOfDefaultAndCopy) {
  csystem system;
  EXPECT_STREQ(system.elementName(), L"system");
  csystem copy(system);
  EXPECT_STREQ(copy.elementName(), L"csystem");
  ctime_function function;
  EXPECT_STREQ(function.elementName(), L"time_function");
  cmaterial material;
  EXPECT_STREQ(material.elementName(), L"material");
  EXPECT_STREQ(cmaterial(material).elementName(), L"cmaterial");
}

TEST(ModelClasses, FindComparesNamesExactly) {
  // The cases cover three kinds of binding list from three classes, so the exact matching is
  // checked for object, int and double lists alike.
  const cXBindingList& objects = classInfoOf<cmaterial>().list(XKind::Object);
  const cXBindingList& ints = classInfoOf<csys_analysis_eigen>().list(XKind::Int);
  const cXBindingList& doubles = classInfoOf<csys_timestep_solver>().list(XKind::Double);
  struct Case {
    const cXBindingList* list;
    const wchar_t* name;
    bool found;
  } cases[] = {
      {&objects, L"RGBcolor", true},       {&objects, L"rgbcolor", false},   {&objects, L"RGBColor", false},
      {&objects, L"RGBcolor ", false},     {&ints, L"2ndAnalysisType", true}, {&ints, L"2ndanalysistype", false},
      {&doubles, L"IterDropFactor", true}, {&doubles, L"iterDropFactor", false},
  };
  // Matching is case-sensitive and does not trim, so a trailing space or any change of case finds
  // nothing; a hit must carry exactly the name that was asked for.
  for (const Case& c : cases) {
    const XBinding* binding = c.list->find(c.name);
    EXPECT_EQ(binding != nullptr, c.found) << toNarrowText(c.name);
    if (binding) {
      EXPECT_STREQ(binding->name, c.name);
    }
  }
}

// A binding list of its own (a copy of a class's list, which stays as it is): remove takes out
// the first binding of exactly that name and keeps the others in their order.
TEST(ModelClasses, RemoveTakesTheFirstBindingOfExactlyThatName) {
  const cXBindingList& classList = classInfoOf<cmaterial>().list(XKind::Object);
  // The list is a copy, so removing from it must leave classList untouched, as the check on
  // RGBcolor in classList below confirms.
  cXBindingList list = classList;
  const std::size_t count = list.bindings().size();
  ASSERT_GT(count, 2u);
  // A name that differs only in case is not removed: remove returns false and the size stays the
  // same.
  EXPECT_FALSE(list.remove(L"rgbcolor"));
  EXPECT_EQ(list.bindings().size(), count);
  const std::wstring firstName = classList.bindings()[0].name;
  EXPECT_TRUE(list.remove(L"RGBcolor"));
  EXPECT_EQ(list.find(L"RGBcolor"), nullptr);
  EXPECT_EQ(list.bindings().size(), count - 1);
  EXPECT_NE(classList.find(L"RGBcolor"), nullptr);
  std::vector<std::wstring> kept, expected;
  for (const XBinding& b : list.bindings()) kept.emplace_back(b.name);
  for (const XBinding& b : classList.bindings()) {
    if (std::wstring_view(b.name) != L"RGBcolor") expected.emplace_back(b.name);
  }
  // The bindings left keep the class list's order with only RGBcolor taken out, so remove neither
  // sorts nor swaps in the last element.
  EXPECT_EQ(kept, expected);
  // Two bindings of one name: the first goes, find then gives the second.
  cXBindingList twice;
  // Two real bindings with one shared name; their member fields still differ, which is what tells
  // the survivor apart below.
  XBinding a = classList.bindings()[0], b = classList.bindings()[1];
  b.name = a.name;
  twice.append(a);
  twice.append(b);
  EXPECT_TRUE(twice.remove(firstName));
  ASSERT_NE(twice.find(firstName), nullptr);
  // Once the first binding is gone, find yields the one carrying b's member, so the second binding
  // of that name is now the one found.
  EXPECT_EQ(twice.find(firstName)->member, b.member);
  EXPECT_TRUE(twice.remove(firstName));
  // With no binding of that name left, remove returns false and leaves the list empty.
  EXPECT_FALSE(twice.remove(firstName));
  EXPECT_TRUE(twice.bindings().empty());
}

TEST(ModelClasses, UnsetMarkers) {
  // The double marker is exactly the smallest positive normal double; its negation, zero, NaN and
  // the next double above it are all ordinary values.
  EXPECT_TRUE(isUnset(2.2250738585072014e-308));
  EXPECT_TRUE(isUnset(std::numeric_limits<double>::min()));
  EXPECT_FALSE(isUnset(-2.2250738585072014e-308));
  EXPECT_FALSE(isUnset(0.0));
  EXPECT_FALSE(isUnset(std::nan("")));
  EXPECT_FALSE(isUnset(std::nextafter(2.2250738585072014e-308, 1.0)));
  // The int marker is INT32_MIN only; INT32_MIN + 1 already counts as a given value.
  EXPECT_TRUE(isUnset(int32_t{INT32_MIN}));
  EXPECT_FALSE(isUnset(int32_t{INT32_MIN + 1}));
  EXPECT_FALSE(isUnset(int32_t{0}));
}

TEST(ModelClasses, UnitSignatures) {
  // Signatures are compared as whole strings with one comma-separated entry per unit, and a class
  // without units returns nullptr rather than an empty string.
  EXPECT_STREQ(csys_timestep().unitSignature(), L"S,S,S");
  EXPECT_STREQ(cbc_rigidjoint().unitSignature(), L"F,L,F*L,1,1,1,1,1");
  EXPECT_STREQ(cgeom_line().unitSignature(), L"L,L,L,1,1,1,L,1");
  EXPECT_EQ(cfeamodel().unitSignature(), nullptr);
  EXPECT_EQ(ctime_function().unitSignature(), nullptr);
}

// A tree that uses every member kind at several depths.
std::unique_ptr<cfeamodel> sampleModel() {
  // Every member kind is filled at more than one depth: text, string, double and int arrays,
  // nested objects and object arrays whose entries hold objects of their own.
  auto model = std::make_unique<cfeamodel>();
  model->xmd_version = 2.53;
  model->system.reset(std::make_unique<csystem>());
  model->system->data_title = L"Sample";
  model->system->sys_analysis_field = {L"continuum_field", L"thermal_field"};
  model->system->sys_mesh_remesh = {4.0, 0.5};
  model->system->opt_fem = {1, 2, 3};
  model->system->sys_opt_acceleration.reset(std::make_unique<csys_opt_acceleration>());
  model->system->sys_opt_acceleration->timetable.reset(std::make_unique<ctime_function>());
  model->system->sys_opt_acceleration->timetable->time_values = {0.0, 1.0};
  // The two conditions differ through k in type_values and in the second geometry entry, so copies
  // and walks that mix up the index order show it.
  for (int k = 0; k < 2; ++k) {
    auto set = std::make_unique<cboundary_condition>();
    set->type = L"bc_force";
    set->type_variables = {L"dispx"};
    set->type_values = {1.5 * k};
    set->geometry = {3, k};
    set->time.reset(std::make_unique<ctime_function>());
    set->time->type = 1;
    set->time->time_values = {0.0, 0.0, 1.0, 1.0};
    set->ic_geometry.append(std::make_unique<cic_geometry>());
    // resolvedType is a derived member; the copy and assignment tests use the 77 to see whether it
    // travels with the data.
    set->resolvedType = 77;
    model->boundary_condition.append(std::move(set));
  }
  auto material = std::make_unique<cmaterial>();
  material->name = L"Steel";
  material->RGBcolor.reset(std::make_unique<cRGBcolor>());
  material->RGBcolor->red = 255;
  model->material.append(std::move(material));
  return model;
}

TEST(ModelClasses, CopyIsDeepAndIndependent) {
  auto source = sampleModel();
  // The root copy reports its class name, but its children report element names, because the copy
  // creates them by default construction and then copies into them.
  cfeamodel copy(*source);
  EXPECT_EQ(test::firstDifference(copy, *source), "");
  EXPECT_STREQ(copy.elementName(), L"cfeamodel");
  // Children made by the copy are default-constructed objects holding copies.
  EXPECT_STREQ(copy.system->elementName(), L"system");
  EXPECT_NE(copy.system.get(), source->system.get());
  EXPECT_NE(copy.boundary_condition[0]->time.get(), source->boundary_condition[0]->time.get());
  // Different c_str pointers show that the text was duplicated, not shared with the source.
  EXPECT_NE(copy.system->data_title.c_str(), source->system->data_title.c_str());
  // Derived members start fresh in a copy constructor.
  EXPECT_EQ(copy.boundary_condition[0]->resolvedType, 0);

  source->system->data_title = L"Changed";
  source->system->sys_analysis_field.clear();
  source->boundary_condition[1]->time->time_values[2] = 9.0;
  source->material[0]->RGBcolor->red = 1;
  // Freeing the source after changing it would leave any shared pointer dangling, so the checks
  // below read only memory that the copy owns.
  source.reset();  // the copy must not refer to anything of the source (checked by ASan)

  EXPECT_EQ(copy.system->data_title.view(), L"Sample");
  ASSERT_EQ(copy.system->sys_analysis_field.size(), 2u);
  EXPECT_EQ(copy.boundary_condition[1]->time->time_values[2], 1.0);
  EXPECT_EQ(copy.material[0]->RGBcolor->red, 255);
  EXPECT_EQ(copy.system->sys_opt_acceleration->timetable->time_values.size(), 2u);
}

TEST(ModelClasses, AssignmentRules) {
  auto source = sampleModel();
  cfeamodel target;
  // The target gets a child of its own with productID 5, so the test can see whether assignment
  // replaces that child or keeps it.
  target.system.reset(std::make_unique<csystem>());
  csystem* targetSystem = target.system.get();
  target.system->productID = 5;
  target.boundary_condition.append(std::make_unique<cboundary_condition>());

  // A source without a child leaves the target's child; empty arrays empty the target's.
  cfeamodel empty;
  // A source with a null object member leaves the target's child in place, so the same pointer and
  // its productID 5 survive; an empty source array still empties the target's array.
  target = empty;
  EXPECT_EQ(target.system.get(), targetSystem);
  EXPECT_EQ(target.system->productID, 5);
  EXPECT_TRUE(target.boundary_condition.empty());

  // A source child replaces the target's; arrays take the source's elements in order.
  target = *source;
  EXPECT_EQ(test::firstDifference(target, *source), "");
  EXPECT_STREQ(target.elementName(), L"feamodel");

  // Derived members stay as the target has them.
  target.boundary_condition[0]->resolvedType = 12;
  target.boundary_condition[0]->validatedMark = 1;
  *target.boundary_condition[0] = *source->boundary_condition[1];
  EXPECT_EQ(target.boundary_condition[0]->resolvedType, 12);
  EXPECT_EQ(target.boundary_condition[0]->validatedMark, 1);
  EXPECT_EQ(target.boundary_condition[0]->geometry, (std::vector<int32_t>{3, 1}));

  // A null string in the source releases the target's text.
  csystem titled;
  csystem untitled;
  // reset makes the source text null, and assigning it releases the target's text instead of
  // leaving the old title behind.
  untitled.data_title.reset();
  titled = untitled;
  EXPECT_TRUE(titled.data_title.isNull());

  // Assigning an object to itself keeps everything.
  const cfeamodel before(target);
  cfeamodel& alias = target;
  target = alias;
  EXPECT_EQ(test::firstDifference(target, before), "");
  EXPECT_EQ(target.boundary_condition.size(), 2u);
}

TEST(ModelClasses, GeomPlaneAndLineDerivedMembers) {
  // In cgeom_line the derived preparedMark and lineNormal follow the same rule: copy construction
  // zeroes them, while assignment leaves the target's values as they are.
  cgeom_line line;
  line.bx = 2.0;
  line.preparedMark = 1;
  line.lineNormal[1] = 1.0;
  cgeom_line copied(line);
  EXPECT_EQ(copied.bx, 2.0);
  EXPECT_EQ(copied.preparedMark, 0);
  EXPECT_EQ(copied.lineNormal[1], 0.0);
  cgeom_line target;
  target.preparedMark = 1;
  target = line;
  EXPECT_EQ(target.preparedMark, 1);
}

TEST(ModelClasses, WalkVisitsInPreOrder) {
  auto model = sampleModel();
  model->boundary_condition_auxiliary.reset(std::make_unique<cboundary_condition_auxiliary>());
  std::wstring visited;
  // walk returns 0 for a callback that returns nothing; the visit order is pre-order, with object
  // members depth first in binding order and then object arrays by binding and then by index.
  EXPECT_EQ(model->walk([&](cXNorm& object) { visited += std::wstring(object.elementName()) + L" "; }), 0);
  // Object members in binding order, then object arrays in binding and index order.
  EXPECT_EQ(visited,
            L"feamodel system sys_opt_acceleration time_function boundary_condition_auxiliary "
            L"material RGBcolor "
            L"boundary_condition time_function ic_geometry boundary_condition time_function ic_geometry ");

  ctime_function single;
  int visits = 0;
  // A node with no children is visited exactly once, itself.
  single.walk([&](cXNorm&) { ++visits; });
  EXPECT_EQ(visits, 1);
}

}  // namespace
}  // namespace vorbix

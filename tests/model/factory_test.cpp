#include <gtest/gtest.h>

#include "core/text.h"
#include "model/factory.h"
#include "model/model_classes.h"
#include "model_test_util.h"

namespace vorbix {
namespace {

TEST(ChildFactory, PairsNameTheirClass) {
  struct Case {
    const wchar_t* parent;
    const wchar_t* child;
    const wchar_t* className;  // null: no pair
  } cases[] = {
      {L"feamodel", L"system", L"csystem"},
      {L"Feamodel", L"system", nullptr},
      {L"feamodel", L"System", nullptr},
      {L"feamodel", L"geometry", nullptr},
      {L"feamodel", L"material", L"cmaterial"},
      {L"feamodel", L"boundary_condition", L"cboundary_condition"},
      {L"feamodel", L"boundary_condition_auxiliary", L"cboundary_condition_auxiliary"},
      {L"boundary_condition", L"time", L"ctime_function"},
      {L"boundary_condition", L"auxtime", L"ctime_function"},
      {L"boundary_condition", L"activetime", L"ctime_function"},
      {L"boundary_condition", L"bc_arclength", L"cbc_arclength"},
      {L"boundary_condition", L"nodal_local_coordinates", L"cnodal_local_coordinates"},
      {L"boundary_condition", L"kcm_geometry", L"ckcm_geometry"},
      {L"boundary_condition", L"type", nullptr},  // a scalar member is no pair
      {L"time_function", L"time", nullptr},
      {L"ctime_function", L"time", nullptr},
      {L"cboundary_condition", L"time", nullptr},  // a copy's class name is no parent name
      {L"system", L"timetable", nullptr},
      {L"system", L"sys_analysis_eigen", L"csys_analysis_eigen"},
      {L"system", L"sys_units", L"csys_units"},
      {L"sys_opt_acceleration", L"timetable", L"ctime_function"},
      {L"sys_opt_rotationframe", L"timetable", L"ctime_function"},
      {L"boundary_condition_auxiliary", L"geom_plane", L"cgeom_plane"},
      {L"boundary_condition_auxiliary", L"geom_line", L"cgeom_line"},
      {L"material", L"RGBcolor", L"cRGBcolor"},
      {L"material", L"ic_geometry_disabled", L"cic_geometry"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<cXNorm> made = createChildElement(c.parent, c.child);
    const std::string label = toNarrowText(c.parent) + "/" + toNarrowText(c.child);
    if (!c.className) {
      EXPECT_EQ(made, nullptr) << label;
      continue;
    }
    ASSERT_NE(made, nullptr) << label;
    EXPECT_STREQ(made->classInfo().className, c.className) << label;
    // Created objects carry their class's file element name, not the tag.
    EXPECT_STREQ(made->elementName(), made->classInfo().elementName) << label;
  }
  EXPECT_STREQ(createChildElement(L"boundary_condition", L"time")->elementName(), L"time_function");
}

TEST(ChildFactory, AttachStoresInTheNamedMember) {
  cmaterial material;
  EXPECT_TRUE(attachChildElement(L"material", L"ic_geometry_disabled",
                                 createChildElement(L"material", L"ic_geometry_disabled"), material));
  EXPECT_EQ(material.ic_geometry_disabled.size(), 1u);
  EXPECT_TRUE(material.ic_geometry.empty());

  // An object member keeps the later child; the earlier one is released.
  cfeamodel root;
  auto first = std::make_unique<csystem>();
  first->productID = 1;
  auto second = std::make_unique<csystem>();
  second->productID = 2;
  EXPECT_TRUE(attachChildElement(L"feamodel", L"system", std::move(first), root));
  EXPECT_TRUE(attachChildElement(L"feamodel", L"system", std::move(second), root));
  EXPECT_EQ(root.system->productID, 2);

  // Arrays append in call order.
  for (int k = 0; k < 3; ++k) {
    auto m = std::make_unique<cmaterial>();
    m->nonlinear = k;
    EXPECT_TRUE(attachChildElement(L"feamodel", L"material", std::move(m), root));
  }
  ASSERT_EQ(root.material.size(), 3u);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(root.material[static_cast<std::size_t>(k)]->nonlinear, k);
}

TEST(ChildFactory, AttachRefusesMismatches) {
  cfeamodel root;
  // Unknown pair.
  EXPECT_FALSE(attachChildElement(L"feamodel", L"geometry", std::make_unique<csystem>(), root));
  // The parent is not of the class that the parent name names.
  csystem system;
  EXPECT_FALSE(attachChildElement(L"feamodel", L"system", std::make_unique<csystem>(), system));
  // The child is not of the member's class.
  EXPECT_FALSE(attachChildElement(L"feamodel", L"system", std::make_unique<ctime_function>(), root));
  EXPECT_FALSE(root.system);
  EXPECT_FALSE(attachChildElement(L"feamodel", L"system", nullptr, root));
}

TEST(ChildFactory, EveryObjectBindingHasItsPair) {
  for (const XClassInfo* info : allModelClasses()) {
    for (XKind kind : {XKind::Object, XKind::ObjectArray}) {
      for (const XBinding& binding : info->list(kind).bindings()) {
        std::unique_ptr<cXNorm> made = createChildElement(info->elementName, binding.name);
        ASSERT_NE(made, nullptr) << toNarrowText(info->elementName) << "/" << toNarrowText(binding.name);
        EXPECT_EQ(&made->classInfo(), &binding.childClass());
      }
    }
  }
}

}  // namespace
}  // namespace vorbix

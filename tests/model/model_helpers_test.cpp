/*
 * Exercises the model helpers through their edge cases: code and name lookups in keyword tables,
 * fetching or creating boundary conditions and materials on a model root, renewing a material,
 * pruning geometry pairs shared with another material, and the time-function and pair utilities.
 * Each test builds its own cfeamodel, so no state passes between tests. Null roots, negative
 * indices and indices past the end are checked to give null or -1, or to leave the model as it
 * was.
 */
#include <gtest/gtest.h>

#include "core/store/keyword_code.h"
#include "model/model_helpers.h"

namespace vorbix {
namespace {

// The stage driver's table of solver words.
const CodeNameRow kSolverWords[] = {
    {kKwDirect, L"solver_direct"},   {kKwIterative, L"solver_sparse_iterative"}, {kKwFrontal, L"solver_frontal"},
    {kKwEbeIterative, L"solver_iterative"}, {kKwGPU, L"solver_gpu"},              {0, nullptr},
};
// Holds only the terminating row, so every lookup in it misses: a name lookup returns its default
// and a code lookup returns null even when a fallback is asked for.
const CodeNameRow kEmptyTable[] = {{0, nullptr}};

TEST(ModelHelpers, CodeAndNameLookUp) {
  // Names match without regard to case: the upper-case word still finds the frontal row.
  EXPECT_EQ(lookupCodeByName(kSolverWords, L"SOLVER_FRONTAL", kUnsetInt), kKwFrontal);
  EXPECT_EQ(lookupCodeByName(kSolverWords, L"solver_gpu", kUnsetInt), kKwGPU);
  // A miss with kUnsetInt as the default yields the first row's code instead. Any other default is
  // returned as it stands, and a null name counts as a miss.
  EXPECT_EQ(lookupCodeByName(kSolverWords, L"solver_xyz", kUnsetInt), kKwDirect);
  EXPECT_EQ(lookupCodeByName(kSolverWords, L"solver_xyz", 5), 5);
  EXPECT_EQ(lookupCodeByName(kSolverWords, nullptr, 7), 7);
  EXPECT_EQ(lookupCodeByName(kSolverWords, nullptr, kUnsetInt), kKwDirect);
  EXPECT_EQ(lookupCodeByName(kEmptyTable, L"solver_direct", 3), 3);

  EXPECT_STREQ(lookupNameByCode(kSolverWords, kKwEbeIterative, 0), L"solver_iterative");
  // Code 1 is in no row. With a third argument of 0 the miss gives null; with 1 it falls back to
  // the first row's name.
  EXPECT_EQ(lookupNameByCode(kSolverWords, 1, 0), nullptr);
  EXPECT_STREQ(lookupNameByCode(kSolverWords, 1, 1), L"solver_direct");
  EXPECT_EQ(lookupNameByCode(kEmptyTable, 0, 1), nullptr);
}

TEST(ModelHelpers, Conditions) {
  cfeamodel root;
  // On an empty list, index 0 equals the size, so a new condition is appended. Asking again
  // returns the same object, while an index past the size, a negative index or a null root creates
  // nothing.
  cboundary_condition* first = pGetExistingOrNewXMDCondition(&root, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(root.boundary_condition.size(), 1u);
  EXPECT_EQ(pGetExistingOrNewXMDCondition(&root, 0), first);
  EXPECT_EQ(pGetExistingOrNewXMDCondition(&root, 2), nullptr);
  EXPECT_EQ(pGetExistingOrNewXMDCondition(&root, -1), nullptr);
  EXPECT_EQ(pGetExistingOrNewXMDCondition(nullptr, 0), nullptr);
  EXPECT_EQ(root.boundary_condition.size(), 1u);

  // Unlike the function above, this one never appends: index 1, equal to the size, gives null.
  EXPECT_EQ(getExistingCondition(&root, 0), first);
  EXPECT_EQ(getExistingCondition(&root, 1), nullptr);
  EXPECT_EQ(getExistingCondition(&root, -1), nullptr);
  EXPECT_EQ(getExistingCondition(nullptr, 0), nullptr);
}

TEST(ModelHelpers, Materials) {
  cfeamodel root;
  // An empty root has no last index (-1), while a null root reports 0.
  EXPECT_EQ(lastMaterialIndex(&root), -1);
  EXPECT_EQ(lastMaterialIndex(nullptr), 0);
  auto steel = std::make_unique<cmaterial>();
  steel->name = L"Steel";
  steel->nonlinear = 1;
  steel->geometry = {4, 1, 4, 2};
  steel->RGBcolor.reset(std::make_unique<cRGBcolor>());
  steel->RGBcolor->red = 200;
  root.material.append(std::move(steel));
  root.material.append(nullptr);  // an empty slot

  int32_t flag = -1;
  // The flag tells who owns the result: 0 for a material held by the root, 1 for a new one the
  // root does not hold. That is why the test wraps the new ones in unique_ptr.
  EXPECT_EQ(getOrNewMaterial(&root, 0, &flag), root.material[0]);
  EXPECT_EQ(flag, 0);
  // Index 5 lies past the two slots: a fresh material comes back, but nothing is appended, so the
  // size stays 2.
  std::unique_ptr<cmaterial> fresh(getOrNewMaterial(&root, 5, &flag));
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(flag, 1);  // new and owned by the caller
  EXPECT_EQ(root.material.size(), 2u);
  std::unique_ptr<cmaterial> forSlot(getOrNewMaterial(&root, 1, &flag));
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(getOrNewMaterial(nullptr, 0, &flag), nullptr);

  EXPECT_TRUE(hasMaterialAt(&root, 0));
  EXPECT_FALSE(hasMaterialAt(&root, 1));
  EXPECT_FALSE(hasMaterialAt(&root, 2));
  EXPECT_FALSE(hasMaterialAt(&root, -1));
  EXPECT_FALSE(hasMaterialAt(nullptr, 0));
  // The last index counts only filled slots: slot 1 is null, so the answer is 0 rather than 1.
  EXPECT_EQ(lastMaterialIndex(&root), 0);

  // Renewing keeps the colour object and a copy of the geometry, and resets everything else.
  cRGBcolor* colour = root.material[0]->RGBcolor.get();
  cmaterial* renewed = renewMaterial(&root, 0);
  ASSERT_EQ(renewed, root.material[0]);
  EXPECT_EQ(renewed->RGBcolor.get(), colour);
  EXPECT_EQ(renewed->geometry, (std::vector<int32_t>{4, 1, 4, 2}));
  EXPECT_TRUE(renewed->name.isNull());
  EXPECT_EQ(renewed->nonlinear, 0);

  // On an empty slot a new material is appended and the slot stays.
  cmaterial* appended = renewMaterial(&root, 1);
  ASSERT_EQ(root.material.size(), 3u);
  EXPECT_EQ(root.material[1], nullptr);
  EXPECT_EQ(root.material[2], appended);
  EXPECT_FALSE(appended->RGBcolor);
  // The material appended at 2 is now the last filled slot.
  EXPECT_EQ(lastMaterialIndex(&root), 2);
  EXPECT_EQ(renewMaterial(nullptr, 0), nullptr);
}

TEST(ModelHelpers, RemoveGeometryFromOtherMaterials) {
  cfeamodel root;
  // Appends a material that holds only the given geometry list.
  auto add = [&](std::vector<int32_t> geometry) {
    auto m = std::make_unique<cmaterial>();
    m->geometry = std::move(geometry);
    root.material.append(std::move(m));
  };
  add({4, 1, 5, 2});
  add({4, 1, 1, 4, 5, 2, 4, 1});
  add({});
  add({1, 5, 2, 4});
  root.material.append(nullptr);
  // Material 0's pairs (4,1) and (5,2) are removed from every other material; material 0 itself is
  // left as it is.
  removeGeometryFromOtherMaterials(&root, 0);
  EXPECT_EQ(root.material[0]->geometry, (std::vector<int32_t>{4, 1, 5, 2}));
  // Of {4,1, 1,4, 5,2, 4,1}, one (4,1) and the (5,2) go, leaving {1,4, 4,1}.
  EXPECT_EQ(root.material[1]->geometry, (std::vector<int32_t>{1, 4, 4, 1}));  // first occurrences only
  EXPECT_TRUE(root.material[2]->geometry.empty());
  // {1,5,2,4} has 5 then 2 only across a pair boundary, so nothing is removed.
  EXPECT_EQ(root.material[3]->geometry, (std::vector<int32_t>{1, 5, 2, 4}));  // pairs do not straddle
  // A null slot, an index past the end and a null root must each pass without a crash.
  removeGeometryFromOtherMaterials(&root, 4);
  removeGeometryFromOtherMaterials(&root, 9);
  removeGeometryFromOtherMaterials(nullptr, 0);
}

TEST(ModelHelpers, TimeFunctionsAndPairs) {
  std::unique_ptr<ctime_function> function = newDefaultTimeFunction();
  EXPECT_EQ(function->type, 1);
  EXPECT_EQ(function->time_values, (std::vector<double>{0, 0, 1, 1}));
  std::vector<double> list = {9.0};
  // The list is replaced, not appended to: the earlier 9.0 is gone, the type 1 comes first and the
  // four time values follow.
  timeFunctionToList(list, function.get());
  EXPECT_EQ(list, (std::vector<double>{1, 0, 0, 0, 1, 1}));
  timeFunctionToList(list, nullptr);
  EXPECT_TRUE(list.empty());

  const std::vector<int32_t> pairs = {4, 5, 6, 7};
  // Positions are counted in elements and only even ones are tried. So (6,7) is found at 2, while
  // (5,6), which straddles two pairs, is not found.
  EXPECT_EQ(findPairPosition(pairs, 6, 7), 2);
  EXPECT_EQ(findPairPosition(pairs, 4, 5), 0);
  EXPECT_EQ(findPairPosition(pairs, 5, 6), -1);
  EXPECT_EQ(findPairPosition({}, 4, 5), -1);
  // The lone trailing 6 forms no pair and is never matched.
  EXPECT_EQ(findPairPosition({4, 5, 6}, 6, 0), -1);
}

}  // namespace
}  // namespace vorbix

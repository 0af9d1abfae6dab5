#pragma once
// A run prepared for the model checks and the mesh set-ups: a model root with a system, the
// record-store schema of a dimension, and helpers that write hand-built mesh records.

#include <algorithm>
#include <array>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "analysis_data/material_access.h"
#include "analysis_fixture.h"
#include "model/model_classes.h"

// Gives a model object a property child, or skips the test when its class declares none yet.
#define GIVE_OR_SKIP(object, name)                                           \
  if (!::vorbix::test::CheckRun::giveProperty(object, name)) {               \
    GTEST_SKIP() << "the model class declares no member " << #name;        \
  }

namespace vorbix::test {

using Ints = std::vector<int32_t>;
using Reals = std::vector<double>;

class CheckRun : public AnalysisRun {
 protected:
  void SetUp() override {
    AnalysisRun::SetUp();
    window_.clear();
    model_.material.clear();
    model_.boundary_condition.clear();
    model_.opt_optimization.reset();
    model_.xmd_version = kUnsetDouble;
    model_.system.reset(std::make_unique<csystem>());
    analysisLayout().model = &model_;
    analysisLayout().modelFromRecordStore = 0;
  }
  void TearDown() override {
    analysisLayout().model = nullptr;
    AnalysisRun::TearDown();
  }
  // The schema of a dimension and the mesh counts of the layout.
  void useDimension(int32_t d) { prepare(d); }

  static void node(int32_t n, double x, double y, double z = 0.0) {
    const double xyz[3] = {x, y, z};
    mdbWriteRealRecord(kDbNode, n, xyz, runState().dimension == 3 ? 3 : 2);
    analysisLayout().highestNode = std::max(analysisLayout().highestNode, n);
  }
  static void element(int32_t e, int32_t type, const Ints& nodes, int32_t material = 0) {
    Ints record(nodes.size() + 1, type);
    std::copy(nodes.begin(), nodes.end(), record.begin() + 1);
    mdbWriteIntRecord(kDbElement, e, record.data(), static_cast<int32_t>(record.size()));
    mdbWriteIntRecord(kDbElementMaterialtype, e, &material, 1);
    analysisLayout().highestElement = std::max(analysisLayout().highestElement, e);
  }
  // A material with resolved field codes (as the model check leaves them).
  cmaterial& addMaterial(std::initializer_list<KeywordCode> fields) {
    auto material = std::make_unique<cmaterial>();
    for (KeywordCode f : fields) {
      material->material_type.push_back(wide(nameOfCode(f)));
      materialFieldCodes(*material).push_back(f);
    }
    cmaterial& ref = *material;
    model_.material.append(std::move(material));
    return ref;
  }
  void systemFields(std::initializer_list<KeywordCode> fields) {
    model_.system->sys_analysis_field.clear();
    for (KeywordCode f : fields) model_.system->sys_analysis_field.push_back(wide(nameOfCode(f)));
  }
  cboundary_condition& addSet(KeywordCode type, Ints geometry, std::initializer_list<KeywordCode> variables,
                              Reals values, int32_t timeType = 1) {
    auto set = std::make_unique<cboundary_condition>();
    set->type = std::wstring_view(wide(nameOfCode(type)));
    set->resolvedType = type;
    set->geometry = std::move(geometry);
    for (KeywordCode v : variables) {
      set->type_variables.push_back(wide(nameOfCode(v)));
      set->resolvedVariableCodes.push_back(v);
    }
    set->type_values = std::move(values);
    auto time = std::make_unique<ctime_function>();
    time->type = timeType;
    time->time_values = {0.0, 1.0, 1.0, 1.0};
    set->time.reset(std::move(time));
    set->validatedMark = 1;
    cboundary_condition& ref = *set;
    model_.boundary_condition.append(std::move(set));
    return ref;
  }
  // Gives the object a default child under the member name; false when its class has none.
 public:
  static bool giveProperty(cXNorm& object, const wchar_t* name) {
    const XBinding* b = object.classInfo().list(XKind::Object).find(name);
    if (b == nullptr || b->childClass == nullptr) return false;
    const XClassInfo& info = b->childClass();
    if (info.create == nullptr) return false;
    b->objectMember(object)->resetBase(info.create());
    return true;
  }

 protected:
  static void setSwitch(KeywordCode code, int32_t value = 1) {
    if (int32_t* flag = analysisLayout().switchFlag(code)) *flag = value;
  }
  static int32_t switchValue(KeywordCode code) { return analysisLayout().switchOn(code); }

  cfeamodel model_;
};

// Node positions of the reference element of a type in its local order (p + 1 nodes per edge).
inline std::vector<std::array<double, 3>> referenceNodes(int32_t type) {
  std::vector<std::array<double, 3>> x;
  const auto tensor = [&x](int32_t p, int32_t layers) {
    for (int32_t k = 0; k < layers; ++k) {
      for (int32_t j = 0; j <= p; ++j) {
        for (int32_t i = 0; i <= p; ++i) x.push_back({double(i) / p, double(j) / p, layers > 1 ? double(k) / p : 0.0});
      }
    }
  };
  const auto simplex = [&x](int32_t p, bool solid) {
    for (int32_t k = 0; k <= (solid ? p : 0); ++k) {
      for (int32_t j = 0; j <= p - k; ++j) {
        for (int32_t i = 0; i <= p - k - j; ++i) x.push_back({double(i) / p, double(j) / p, double(k) / p});
      }
    }
  };
  switch (type) {
    case kDbRod:
    case kDbBeam: x = {{0, 0, 0}, {1, 0, 0}}; break;
    case kDbQuad4: case kDbShell4: tensor(1, 1); break;
    case kDbQuad9: case kDbShell9: tensor(2, 1); break;
    case kDbQuad16: case kDbShell16: tensor(3, 1); break;
    case kDbTri3: case kDbShell3: simplex(1, false); break;
    case kDbTri6: case kDbShell6: simplex(2, false); break;
    case kDbTetra4: simplex(1, true); break;
    case kDbTetra10: simplex(2, true); break;
    case kDbHexa8: tensor(1, 2); break;
    case kDbHexa27: tensor(2, 3); break;
    case kDbHexa64: tensor(3, 4); break;
    default: break;
  }
  return x;
}

}  // namespace vorbix::test

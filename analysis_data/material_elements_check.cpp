/*
 * Checks each enabled material of the model against the elements its geometry items give it, in
 * two passes. The first walks every material's items in table order, resolving element items and
 * body, surface and line groups through the mesh store, and records in owner the position of the
 * last material that names each element. If any named element cannot be resolved, every material
 * is still walked and reported, and the function then returns 0 without the second pass. The
 * second pass finds each material's lowest-numbered element of each use and judges its thickness
 * and cross-section, with sectionProblem giving the section's reason.
 */
#include "analysis_data/material_elements_check.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/element_types.h"
#include "analysis_data/material_access.h"
#include "core/job_path.h"
#include "core/message_sink.h"
#include "core/paths.h"
#include "core/run_state.h"
#include "core/store/mdb.h"
#include "core/text.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

// The element kinds a material's thickness and section are read for.
enum ElementUse { kShellUse, kBeamUse, kRodUse, kUseCount };

// Indexed by ElementUse for the messages.
const char* const kUseWords[kUseCount] = {"shell", "beam", "rod"};

// -1 for element types that have no thickness or section read here.
int32_t useOf(int32_t type) {
  if (isShellType(type)) return kShellUse;
  if (type == kElementBeam || type == kElementBeam3 || type == kElementBeam4) return kBeamUse;
  if (type == kElementRod) return kRodUse;
  return -1;
}

int32_t elementType(int32_t element) {
  // -1 for a negative number, a number with no element record, or an empty record; the type is the
  // record's first value.
  if (element < 0 || !mdbHasRecord(kDbElement, element, 0)) return -1;
  int32_t length = 0;
  const int32_t* record = mdbIntRecordWithLength(kDbElement, element, &length, 0);
  return record != nullptr && length > 0 ? record[0] : -1;
}

std::string numberText(double value) {
  char text[32];
  // %g gives six significant digits: 0.5 prints as 0.5, 1e-7 as 1e-07.
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

std::string materialName(const cmaterial& m) { return m.name ? toNarrowText(std::wstring(m.name.view())) : std::string(); }

// The group database and its words in messages for a material's geometry item kind, or -1 for
// an element item (kind 0) and -2 for kinds the material assignment passes over.
int32_t groupDatabase(int32_t kind, const char** words) {
  switch (kind) {
    case 0: *words = "element"; return -1;
    case 4: *words = "body (bodyelement)"; return kDbBodyelement;
    case 5: *words = "surface (faceelement)"; return kDbFaceelement;
    case 11: *words = "line (lineelement)"; return kDbLineelement;
    default: *words = nullptr; return -2;
  }
}

// Why a group a material names is not there: the geometry file that holds the groups cannot be
// read, or it holds other groups of that kind (named, up to a few).
std::string missingGroupText(int32_t database) {
  // errno below is read straight after the failed access call, before anything else can change it.
  const std::string geometry = nativePath(makeJobPath(L".geo"));
  if (::access(geometry.c_str(), R_OK) != 0) {
    return "but the geometry file " + geometry + ", which holds the groups, cannot be read (" +
           std::strerror(errno) + ")";
  }
  std::string groups;
  int32_t listed = 0;
  // Lists the existing group numbers up to eight; a ninth adds ", ..." and stops. Groups 0, 2 and
  // 5 give "0, 2, 5".
  const int32_t last = mdbLastIndex(database, nullptr, 0);
  for (int32_t g = 0; g <= last; ++g) {
    if (!mdbHasRecord(database, g, 0)) continue;
    if (listed == 8) {
      groups += ", ...";
      break;
    }
    groups += (listed++ == 0 ? "" : ", ") + std::to_string(g);
  }
  return "which the geometry file " + geometry + " does not hold" +
         (groups.empty() ? std::string(" (it holds no group of that kind)") : " (its groups of that kind: " + groups + ")");
}

// One material's items, walked as the material assignment walks them; visit(element) for every
// element named. The first element that is not in the mesh is reported; false then. The parts of
// a rigid-body material are judged by the rigid-body set-up, with its own message: elements it
// names that are not in the mesh are passed over here.
template <class Visit>
bool walkMaterialElements(const cmaterial& m, int32_t position, Visit visit) {
  const bool rigid = static_cast<bool>(m.prop_rigidbody);
  const std::vector<int32_t>& items = m.geometry;
  // Items are (kind, id) pairs; a trailing single value has no id and is passed over.
  for (std::size_t p = 0; p + 1 < items.size(); p += 2) {
    const char* words = nullptr;
    const int32_t database = groupDatabase(items[p], &words);
    const int32_t id = items[p + 1];
    if (database == -2) continue;
    if (database == -1) {
      // For a rigid-body material an element missing from the mesh is skipped without a message.
      if (elementType(id) < 0 && rigid) continue;
      if (elementType(id) < 0) {
        logFormat("Error! material %d (%s) of the model file: geometry item at position %d names element %d, which "
                  "is not in the mesh\n",
                  position, materialName(m).c_str(), static_cast<int32_t>(p), id);
        return false;
      }
      visit(id);
      continue;
    }
    int32_t length = 0;
    // A negative group id reads no record and is treated as a missing group.
    const int32_t* elements = id >= 0 ? mdbIntRecordWithLength(database, id, &length, 0) : nullptr;
    // For a rigid-body material a missing group is passed over, since the loop below does not run
    // on a null record.
    if (elements == nullptr && !rigid) {
      logFormat("Error! material %d (%s) of the model file: geometry item at position %d names %s group %d, %s\n",
                position, materialName(m).c_str(), static_cast<int32_t>(p), words, id, missingGroupText(database).c_str());
      return false;
    }
    for (int32_t k = 0; elements != nullptr && k < length; ++k) {
      if (elementType(elements[k]) < 0 && rigid) continue;
      if (elementType(elements[k]) < 0) {
        logFormat("Error! material %d (%s) of the model file: geometry item at position %d names %s group %d, which "
                  "lists element %d, which is not in the mesh\n",
                  position, materialName(m).c_str(), static_cast<int32_t>(p), words, id, elements[k]);
        return false;
      }
      visit(elements[k]);
    }
  }
  return true;
}

bool knownSectionType(int32_t type) { return type >= 0 && type <= 3; }

std::string valueProblem(const std::vector<double>& values, std::size_t at, const char* what, bool zeroAllowed) {
  // A missing value is tested as 0 but reported as not given: values {2.0} at position 1, zero not
  // allowed, give "property 1 (...) is not given; it must be a finite number above 0". NaN and
  // infinities fail too.
  const double v = at < values.size() ? values[at] : 0.0;
  if (std::isfinite(v) && (v > 0.0 || (zeroAllowed && v == 0.0))) return {};
  const std::string given = at < values.size() ? "is " + numberText(v) : "is not given";
  return "property " + std::to_string(at) + " (" + what + ") " + given + "; it must be a finite number " +
         (zeroAllowed ? "not below 0" : "above 0");
}

}  // namespace

std::string sectionProblem(int32_t type, const std::vector<double>& values, bool areaOnly, int32_t dimension) {
  std::string problem;
  // Only the first problem is kept; later needs do nothing once one is found.
  const auto need = [&](std::size_t at, const char* what, bool zeroAllowed = false) {
    if (problem.empty()) problem = valueProblem(values, at, what, zeroAllowed);
  };
  switch (type) {
    case 0:
      need(0, "the area");
      if (areaOnly) break;
      // Below three dimensions the torsion constant and I_y may be 0.
      need(1, "the torsion constant", dimension < 3);
      need(2, "the second moment I_y", dimension < 3);
      need(3, "the second moment I_z");
      break;
    case 1:
      need(0, "the depth");
      need(1, "the width");
      break;
    case 2:
      need(0, "the diameter");
      break;
    case 3:
      need(0, "the outer diameter");
      need(1, "the inner diameter", true);  // left out: 0, a solid circle
      // Testing problem.empty() first means values[0] is read only when need(0) has passed, so the
      // value is there. Outer 10 and inner 10 give "the inner diameter 10 is not below the outer
      // diameter 10"; a left-out inner diameter counts as 0 and passes.
      if (const double inner = values.size() > 1 ? values[1] : 0.0; problem.empty() && !(inner < values[0])) {
        problem = "the inner diameter " + numberText(inner) + " is not below the outer diameter " +
                  numberText(values[0]);
      }
      break;
    default:
      // Returns at once, so no value check runs for an unknown type.
      return (isUnset(type) ? std::string("has no type") : "type " + std::to_string(type) + " is no section type") +
             "; the types are 0 (values), 1 (rectangle), 2 (solid circle) and 3 (tube)";
  }
  return problem;
}

int32_t checkMaterialElements(const cfeamodel& model) {
  const int32_t lastElement = mdbLastIndex(kDbElement, nullptr, 0);
  // The material of every element, as the material assignment gives it (the last one wins).
  std::vector<int32_t> owner(lastElement >= 0 ? static_cast<std::size_t>(lastElement) + 1 : 0, -1);
  int32_t result = 1;
  for (std::size_t j = 0; j < model.material.size(); ++j) {
    const cmaterial* m = model.material[j];
    if (m == nullptr || m->disabled > 0) continue;
    const int32_t position = static_cast<int32_t>(j);
    // A failing material does not stop the loop, so each material's first unresolved element is
    // reported; later materials overwrite owner, so the last one wins.
    if (!walkMaterialElements(*m, position, [&](int32_t e) { owner[static_cast<std::size_t>(e)] = position; })) {
      result = 0;
    }
  }
  // Thickness and sections are judged only once every element resolves to a material.
  if (result == 0) return 0;

  // The first element of each use per material.
  std::vector<std::array<int32_t, kUseCount>> first(model.material.size());
  for (auto& f : first) f.fill(-1);
  // Elements are visited in ascending order, so each slot keeps the lowest-numbered element of
  // that use.
  for (std::size_t e = 0; e < owner.size(); ++e) {
    if (owner[e] < 0) continue;
    const int32_t use = useOf(elementType(static_cast<int32_t>(e)));
    if (use < 0) continue;
    int32_t& slot = first[static_cast<std::size_t>(owner[e])][static_cast<std::size_t>(use)];
    if (slot < 0) slot = static_cast<int32_t>(e);
  }

  const int32_t dimension = runState().dimension;
  for (std::size_t j = 0; j < model.material.size(); ++j) {
    const cmaterial* m = model.material[j];
    if (m == nullptr || m->disabled > 0 || m->prop_rigidbody) continue;
    const int32_t position = static_cast<int32_t>(j);
    const std::string name = materialName(*m);
    // Logs and sets the result to 0, but the checks go on so that one run reports every bad
    // material.
    const auto fail = [&](int32_t use, const std::string& what) {
      logFormat("Error! material %d (%s) of the model file: %s (its %s elements, element %d the first)\n", position,
                name.c_str(), what.c_str(), kUseWords[use], first[j][static_cast<std::size_t>(use)]);
      result = 0;
    };

    if (const int32_t shell = first[j][kShellUse]; shell >= 0) {
      const cprop_thickness* t = m->prop_thickness.get();
      // A missing or unset thickness only warns; only a given value that is not finite or not
      // above 0 fails.
      if (t == nullptr || isUnset(t->value)) {
        logFormat("Warning! material %d (%s) of the model file has no prop_thickness value: its shell elements "
                  "(element %d the first) take the thickness 1\n",
                  position, name.c_str(), shell);
      } else if (!std::isfinite(t->value) || !(t->value > 0.0)) {
        fail(kShellUse, "prop_thickness " + numberText(t->value) + "; a shell thickness must be a finite number above 0");
      }
    }

    const cprop_line_section* line = m->prop_line_section.get();
    const cprop_section* section = line != nullptr ? line->prop_section.get() : nullptr;
    // A material counts as structural when its field codes hold kKwContinuumField; non-structural
    // beams are then judged by their area alone.
    const bool structural = [&] {
      for (const int32_t code : materialFieldCodes(*m)) {
        if (code == kKwContinuumField) return true;
      }
      return false;
    }();
    // The element code's own line for a section it cannot use comes first, then the place.
    const auto failSection = [&](int32_t use, const std::string& problem) {
      // The element code's line is written only for an unknown type, with type + 1, or 0 when the
      // type is unset.
      if (!knownSectionType(section->type)) {
        logIntValue("Error ! Invalid beam/rod corss section type", isUnset(section->type) ? 0 : section->type + 1);
      }
      fail(use, "prop_section " + problem);
    };
    if (first[j][kBeamUse] >= 0) {
      if (section == nullptr) {
        logMessage("Error! Beam section property data is not defined!\n");
        fail(kBeamUse, "no prop_line_section with a prop_section; a beam needs its cross-section");
      } else if (const std::string problem = sectionProblem(section->type, section->property, !structural, dimension);
                 !problem.empty()) {
        failSection(kBeamUse, problem);
      } else if (structural) {
        const std::vector<double>& dir = line->prop_section_dir;
        bool finite = true;
        for (const double v : dir) finite = finite && std::isfinite(v);
        if (dir.size() < 3 || !finite) {
          if (dir.empty()) logMessage("Beam section properties missing!\n");
          fail(kBeamUse, "prop_section_dir holds " + std::to_string(dir.size()) + " values" +
                             (finite ? "" : ", not all finite") +
                             "; a beam needs a direction of 3 finite values that orients its cross-section");
        }
      }
    }
    // A rod without a section passes; with one, only its area is judged.
    if (first[j][kRodUse] >= 0 && section != nullptr) {
      if (const std::string problem = sectionProblem(section->type, section->property, true, dimension);
          !problem.empty()) {
        failSection(kRodUse, problem);
      }
    }
  }
  return result;
}

}  // namespace vorbix

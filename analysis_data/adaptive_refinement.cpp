#include "analysis_data/adaptive_refinement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/element_sides.h"
#include "analysis_data/mesh_reader.h"
#include "analysis_data/mesh_setup.h"
#include "analysis_data/refined_mesh.h"
#include "analysis_data/refinement_edges.h"
#include "analysis_data/refinement_geometry.h"
#include "analysis_data/result_hooks.h"
#include "core/datafile/model_database_text.h"
#include "core/fatal.h"
#include "core/job_path.h"
#include "core/message_sink.h"
#include "core/paths.h"
#include "core/run_state.h"
#include "core/settings.h"
#include "core/store/mdb.h"
#include "core/text.h"
#include "model/model_classes.h"

namespace vorbix {

// adaptive_indicator.cpp
int32_t errorIndicatorPosition();

namespace {

// The finest division of an element per direction.
constexpr int32_t kMaxHDivision = 5;
// Memory that an element of a refined mesh takes in a run, at least (a hexa8 of a static run
// takes about 2 kB with its nodes, records and share of the factorised system).
constexpr uint64_t kRefinedElementBytes = 4096;

int32_t codeOf(double item) { return absInt(static_cast<int32_t>(item)); }
bool isPlainNumber(double item) { return isKeywordCode(codeOf(item)) == 0; }

int32_t indicatorPosition() { return errorIndicatorPosition(); }

double nodeIndicator(int32_t node, int32_t position, bool* present) {
  int32_t length = 0;
  const double* v = mdbRealRecordWithLength(kDbNodeValues, node, &length, 0);
  if (present != nullptr) *present = v != nullptr;
  return v != nullptr && position >= 0 && position < length ? v[position] : 0.0;
}

// Integer part of a double, clamped first (a non-finite or huge value would not convert).
int32_t integerPart(double value, int32_t low, int32_t high) {
  if (!(value > low)) return low;
  if (value >= high) return high;
  return static_cast<int32_t>(value);
}

// The .kmd, .fe and .geo files of the refined job (the job base path is its name). A file that
// cannot be written ends the run: a refined job with a file missing or cut short would be taken
// for a whole one, so the files of this refinement written before it are removed.
void writeRefinedModelFiles() {
  std::vector<std::string> written;
  for (const int32_t file : {kModelDatabaseFile, kMeshDatabaseFile, kGeometryDatabaseFile}) {
    std::string failure;
    if (writeModelDatabaseText(file, &failure)) {
      const wchar_t* extension = file == kModelDatabaseFile ? L".kmd" : file == kMeshDatabaseFile ? L".fe" : L".geo";
      written.push_back(nativePath(makeJobPath(extension)));
      continue;
    }
    for (const std::string& path : written) std::remove(path.c_str());
    logFormat("Error! Cannot write the refined model file %s; the refined model %s is not written.\n",
              failure.c_str(), toNarrowText(runState().jobBasePath).c_str());
    endRunForFault();
  }
}

// The elements of the mesh (version 0).
int32_t meshElementCount() {
  int32_t count = 0;
  for (int32_t e = 0, last = mdbLastIndex(kDbElement, nullptr, 0); e <= last; ++e) count += mdbHasRecord(kDbElement, e, 0);
  return count;
}

// What the equation solutions of the meshes so far took: the current mesh's and the one before
// it, each with its element count.
struct SolutionGrowth {
  double previousElements = 0.0, previousBytes = 0.0;
  double currentElements = 0.0, currentBytes = 0.0;
};

// The memory a run of a mesh of the given element count takes at least: its elements, and its
// equation solutions foreseen from those of the two meshes before. A direct solution's factor
// grows faster than the mesh: by the 4/3 power of the element count for a three-dimensional mesh
// refined in every direction (the separators of a nested dissection grow with the cross
// sections). What a solution takes whatever the mesh (the solver's code and buffers) drops out
// of the growth between the two meshes; with one mesh only (the first refinement) nothing is
// foreseen beyond the elements.
double refinedRunBytes(double elements, const SolutionGrowth& g) {
  const double bytes = elements * static_cast<double>(kRefinedElementBytes);
  const auto grown = [](double n) { return std::pow(n, 4.0 / 3.0); };
  if (g.previousElements <= 0.0 || g.currentElements <= g.previousElements || elements <= g.currentElements) {
    return bytes;
  }
  const double perGrown = std::max(0.0, (g.currentBytes - g.previousBytes) /
                                            (grown(g.currentElements) - grown(g.previousElements)));
  return bytes + g.currentBytes + perGrown * (grown(elements) - grown(g.currentElements));
}

// A refined mesh beyond the run's memory stops the refinement before it is built: the element
// count grows by up to 125 per element and refinement (8 for a uniform division of 2 in space),
// and a run that refines again and again would otherwise end in an allocation failure, or in its
// equation solver's memory message. The run's memory is read as for the solver (the process's
// address-space limit, the cgroup's, the physical memory, a budget the user gives).
void refuseRefinementBeyondMemory(const RefinementPlan& plan, int32_t dimension, int32_t number,
                                  const AdaptiveSetting& setting) {
  const int64_t elements = refinedElementCount(plan, dimension);
  MemoryStatus status;
  const uint64_t budget = memoryBudget(&status);
  const int32_t current = meshElementCount();
  const MeshSolutionMemory before = previousMeshSolutionMemory();
  const SolutionGrowth growth{static_cast<double>(before.elements), static_cast<double>(before.bytes),
                              static_cast<double>(current), static_cast<double>(solutionMemoryNoted())};
  const double room = static_cast<double>(budget);
  // The most elements whose run the memory holds (the bytes grow with the count).
  int64_t largest = static_cast<int64_t>(std::min<uint64_t>(budget / kRefinedElementBytes, INT32_MAX));
  if (refinedRunBytes(static_cast<double>(largest), growth) > room) {
    int64_t low = 0;
    for (int64_t high = largest; low < high;) {
      const int64_t middle = low + (high - low + 1) / 2;
      if (refinedRunBytes(static_cast<double>(middle), growth) <= room) {
        low = middle;
      } else {
        high = middle - 1;
      }
    }
    largest = low;
  }
  if (elements <= largest) return;
  const cfeamodel* model = analysisLayout().model;
  const csys_opt_adaptive* o = model != nullptr && model->system ? model->system->sys_opt_adaptive.get() : nullptr;
  const int32_t maximum = o != nullptr && !isUnset(o->maxrefinement) ? o->maxrefinement : 1;
  logFormat("Error! Refinement %d would make %lld elements of the %d of the mesh, more than the %lld that the run's "
            "memory of %.0f MB (%s) holds: the refinement stops. sys_opt_adaptive of the model file asks for more "
            "(maxrefinement %d, target_errornorm %g).\n",
            number, static_cast<long long>(elements), current, static_cast<long long>(largest),
            static_cast<double>(budget) / 1e6, memoryBudgetSourceName(status.source), maximum, setting.target);
  endRunForFault();
}

}  // namespace

AdaptiveSetting parseAdaptiveSetting(std::span<const double> items) {
  AdaptiveSetting s;
  const std::size_t n = items.size();
  const auto never = [](int32_t code, bool h) {
    return code == kKwOptimize || code == kKwTarget || code == kKwMaximum || code == (h ? kKwPAdaptive : kKwHAdaptive);
  };
  for (std::size_t i = 0; i < n; ++i) {
    const int32_t code = codeOf(items[i]);
    if (code == kKwHAdaptive) {
      s.hOn = true;
      for (int taken = 0; taken < 2 && i + 1 < n; ++taken) {
        const double item = items[i + 1];
        const int32_t next = codeOf(item);
        if (never(next, true)) break;
        if (taken == 0 && next == kKwAutomatic) {
          s.hAutomatic = true;
        } else if (next == kKwUniform && (taken == 0 || item > 0)) {
          s.hUniform = true;
        } else if (isPlainNumber(item) && item > 0) {
          s.hCount = static_cast<int32_t>(item);
        } else {
          break;
        }
        ++i;
      }
    } else if (code == kKwPAdaptive) {
      s.pOn = true;
      for (int taken = 0; taken < 2 && i + 1 < n; ++taken) {
        const double item = items[i + 1];
        const int32_t next = codeOf(item);
        if (never(next, false)) break;
        if (taken == 0 && next == kKwAutomatic) {
          s.pAutomatic = true;
        } else if (taken == 0 && next == kKwUniform) {
          s.pUniform = true;
        } else if (isPlainNumber(item) && item > 0) {
          s.pCount = static_cast<int32_t>(item);
        } else {
          break;
        }
        ++i;
      }
    } else if (code == kKwTarget) {
      if (i + 1 < n && static_cast<int32_t>(items[i + 1]) >= 0) s.target = items[++i];
    } else if (code == kKwOptimize) {
      s.optimize = true;
    }
  }
  if (s.hOn && !s.hUniform) s.hAutomatic = true;
  if (s.pOn && s.pUniform && !s.pAutomatic && s.pCount == 0) s.pCount = 2;
  if (s.pCount > 3) s.pCount = 3;
  return s;
}

int32_t elementMeanValue(int32_t element, int32_t version, int32_t offset, double* mean) {
  const std::span<const int32_t> record = mdbIntView(kDbElement, element, version);
  double sum = 0.0;
  int32_t count = 0;
  for (std::size_t k = 1; k < record.size(); ++k) {
    int32_t length = 0;
    const double* v = mdbRealRecordWithLength(kDbNodeValues, record[k], &length, version);
    sum += v != nullptr && offset >= 0 && offset < length ? v[offset] : 0.0;
    ++count;
  }
  *mean = count > 0 ? sum / count : 0.0;
  return 1;
}

void registerRefinementFaces(int32_t highestElement) {
  for (int32_t e = 0; e <= highestElement; ++e) {
    const std::span<const int32_t> r = mdbIntView(kDbElement, e, 0);
    if (r.empty()) continue;
    const int32_t type = r[0];
    const auto node = [&r](int32_t local) {
      const std::size_t at = static_cast<std::size_t>(local) + 1;
      return at < r.size() ? r[at] : 0;
    };
    const ElementSideTable table = getElementSides(type, 0);
    if (isHexahedronType(type) || type == kDbTetra4 || type == kDbTetra10) {
      for (int32_t s = 0; s < table.sideCount; ++s) {
        const std::span<const int32_t> c = table.sideCorners(s);
        if (c.size() >= 4) {
          linkFaceEdges(4, node(c[0]), node(c[1]), node(c[2]), node(c[3]));
        } else if (c.size() == 3) {
          linkFaceEdges(3, node(c[0]), node(c[1]), node(c[2]), node(c[2]));
        }
      }
    } else if (type == kDbQuad4 || type == kDbQuad9 || type == kDbQuad16 || type == kDbShell4 || type == kDbShell9 ||
               type == kDbShell16) {
      // The corners around the quadrilateral (tensor order: 0, 1, 3, 2 of the corner grid).
      const int32_t p = type == kDbQuad4 || type == kDbShell4 ? 2 : (type == kDbQuad9 || type == kDbShell9 ? 3 : 4);
      linkFaceEdges(4, node(0), node(p - 1), node(p * p - 1), node(p * (p - 1)));
    } else if (type == kDbTri3 || type == kDbShell3) {
      linkFaceEdges(3, node(0), node(1), node(2), node(2));
    } else if (type == kDbTri6 || type == kDbShell6) {
      linkFaceEdges(3, node(0), node(2), node(5), node(5));
    }
  }
}

int32_t estimateRefinement(int32_t highestElement, int32_t highestNode, int32_t last, const AdaptiveSetting& setting,
                           RefinementEstimate& estimate) {
  return estimateRefinementAt(indicatorPosition(), highestElement, highestNode, last, setting, estimate);
}

int32_t estimateRefinementAt(int32_t position, int32_t highestElement, int32_t highestNode, int32_t last,
                             const AdaptiveSetting& setting, RefinementEstimate& estimate) {
  const AnalysisLayout& layout = analysisLayout();
  const bool linearSimplex = layout.familyCount[kFamilyTri3] > 0 || layout.familyCount[kFamilyTetra4] > 0 ||
                             layout.familyCount[kFamilyShell3] > 0;
  int32_t a = 0;
  double largest = 0.0;
  for (int32_t e = 0; e <= highestElement; ++e) {
    const std::span<const int32_t> r = mdbIntView(kDbElement, e, 0);
    if (r.empty()) continue;
    const int32_t order = adaptiveElementOrder(r[0], nullptr);
    if (order == 0) {
      logTextValue("Element type is not supported in adaptive meshing ->", mdbDatabaseName(r[0]));
      fatalExit(1);
    }
    a = std::max(a, order);
    if (last < 0) continue;
    double mean = 0.0;
    if (position >= 0) elementMeanValue(e, 0, position, &mean);
    largest = std::max(largest, mean);
  }
  if (a == 0) a = 2;

  int32_t b = a;
  if (setting.pOn) {
    const int32_t count = setting.pCount;
    const bool uniformOnly = setting.pUniform && !setting.pAutomatic;
    if (linearSimplex) {
      b = uniformOnly && (count == 1 || count == 2) ? count + 1 : 3;
    } else if (setting.pAutomatic) {
      b = count <= 0 || count + a >= 5 ? 4 : count + a;
    } else if (uniformOnly) {
      b = count <= 0 ? 3 : std::min(count + 1, 4);
    } else {
      b = 3;
    }
  }
  if (last < 0) {
    estimate = {1, a, false};
    return 0;
  }
  const double target = setting.target;
  const double ratio = target > 0.0 ? largest / target : (largest > 0.0 ? 1e300 : 0.0);
  if (ratio > 1.0) {
    int32_t chainDivision = 1;
    estimate.varying = false;
    if (setting.hOn) {
      estimate.varying = !(setting.hUniform && setting.hCount > 0);
      if (estimate.varying) {
        std::vector<int32_t> levels(static_cast<std::size_t>(std::max(highestNode, 0)) + 1, 0);
        for (int32_t node = 0; node <= highestNode; ++node) {
          bool present = false;
          double d = nodeIndicator(node, position, &present);
          if (!present) continue;
          d = target > 0.0 ? d / target : 0.0;
          if (b - 1 > 1) d = d > 0.0 ? std::log10(d) / std::log10(b - 1.0) + 0.5 : 0.0;
          levels[static_cast<std::size_t>(node)] = integerPart(d, 1, 1000000);
        }
        freeEdgeChains();
        registerRefinementFaces(highestElement);
        assignChainLevels(levels, &chainDivision, 5);
        chainDivision = std::max(chainDivision, 1);
      }
    }
    if (estimate.varying && chainDivision <= 1 && b == a) {
      // Every edge keeps one division: the refined mesh would be the mesh itself.
      freeEdgeChains();
      estimate = {1, a, false};
      logFormat("Maximum element error detected=%g, refinement target error=%g.\nNo element needs a division: no "
                "further refinement is necessary!\n",
                largest, target);
      return 0;
    }
    int32_t h = 1;
    if (setting.hOn) {
      if (linearSimplex) {
        h = setting.hUniform && setting.hCount > 0 ? setting.hCount : 2;
      } else if (setting.hUniform && setting.hCount > 0) {
        h = setting.hCount;
      } else {
        h = b <= 2 ? integerPart(ratio + 0.5, 0, 1000000)
                   : integerPart(std::log10(ratio) / std::log10(b - 1.0) + 0.5, 1, 1000000);
        h = std::max(h, chainDivision);
      }
      h = std::clamp(h, 1, 5);
    }
    estimate.hDivision = h;
    estimate.pOrder = b;
    if (estimate.varying) {
      logFormat("Maximum element error detected=%g, target error=%g\nEstimated refinement is varying h_division=%d "
                "p_order=%d\n",
                largest, target, chainDivision, b - 1);
    } else {
      logFormat("Maximum element error detected=%g, target error=%g\nEstimated refinement is fixed h_division=%d "
                "p_order=%d\n",
                largest, target, h, b - 1);
    }
    return estimate.pOrder == a && estimate.hDivision == 1 && !estimate.varying ? 0 : 1;
  }
  estimate = {1, a, false};
  logFormat("Maximum element error detected=%g, refinement target error=%g.\nNo further refinement is necessary!\n",
            largest, target);
  return 0;
}

std::wstring refinedJobName(const std::wstring& base, bool h, bool p, int32_t number) {
  const std::size_t slash = base.find_last_of(L"/\\");
  const std::size_t start = slash == std::wstring::npos ? 0 : slash + 1;
  const std::wstring file = base.substr(start);
  const std::wstring suffix = h && p ? L"_hp" : (p ? L"_p" : L"_h");
  // Only a refinement's own suffix is cut ("beam_h1" of job "beam"): any other part after an
  // underscore belongs to the job's name ("my_beam"), and cutting it would write over the files
  // of another job ("my_h1").
  std::wstring stem = file;
  for (const wchar_t* kind : {L"_hp", L"_h", L"_p"}) {
    const std::size_t cut = file.rfind(kind);
    if (cut == std::wstring::npos || cut == 0) continue;
    const std::wstring digits = file.substr(cut + std::wcslen(kind));
    if (digits.empty() || digits.size() >= 9 ||
        !std::all_of(digits.begin(), digits.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; })) {
      continue;
    }
    stem = file.substr(0, cut);
    // A job that is itself a refinement of this kind: the next number, never over itself.
    if (suffix == kind) number = std::max(number, static_cast<int32_t>(std::stol(digits)) + 1);
    break;
  }
  return base.substr(0, start) + stem + suffix + std::to_wstring(number);
}

void checkAdaptiveSetting(const csys_opt_adaptive& o) {
  const auto refuse = [](const char* member, const std::string& value, const char* rule) {
    logFormat("Error! sys_opt_adaptive of the model file: %s %s; %s.\n", member, value.c_str(), rule);
    fatalExit(1);
  };
  const bool hOn = !isUnset(o.h_adaptive) && o.h_adaptive > 0;
  const bool pOn = !isUnset(o.p_adaptive) && o.p_adaptive > 0;
  if (!hOn && !pOn) return;
  if (hOn && !isUnset(o.h_division) && (o.h_division < 1 || o.h_division > kMaxHDivision)) {
    refuse("h_division", std::to_string(o.h_division),
           "a refinement divides an element into 1 to 5 parts per direction");
  }
  if (!isUnset(o.target_errornorm) && !(o.target_errornorm > 0.0 && std::isfinite(o.target_errornorm))) {
    char value[32];
    std::snprintf(value, sizeof value, "%g", o.target_errornorm);
    refuse("target_errornorm", value,
           "the target error must be a number above 0 (no refinement ever reaches an error of 0)");
  }
  if (!isUnset(o.maxrefinement) && o.maxrefinement < 1) {
    refuse("maxrefinement", std::to_string(o.maxrefinement), "the number of refinements must be at least 1");
  }
}

void writeAdaptiveStageRecords(const csystem& system, int32_t stage) {
  const csys_opt_adaptive* o = system.sys_opt_adaptive.get();
  if (o != nullptr) checkAdaptiveSetting(*o);
  if (o == nullptr || mdbHasRecord(kDbOptAdaptive, stage, 0)) return;
  const auto on = [](int32_t value) { return !isUnset(value) && value > 0; };
  std::vector<double> setting;
  if (on(o->h_adaptive)) {
    setting.push_back(kKwHAdaptive);
    setting.push_back(!isUnset(o->h_method) && o->h_method == 1 ? kKwUniform : kKwAutomatic);
    if (on(o->h_division)) setting.push_back(o->h_division);
  }
  if (on(o->p_adaptive)) {
    setting.push_back(kKwPAdaptive);
    setting.push_back(!isUnset(o->p_method) && o->p_method == 1 ? kKwUniform : kKwAutomatic);
    if (on(o->p_order)) setting.push_back(o->p_order);
  }
  if (!isUnset(o->target_errornorm) && o->target_errornorm > 0.0) {
    setting.push_back(kKwTarget);
    setting.push_back(o->target_errornorm);
  }
  if (on(o->optimize_mesh_after_refinement)) setting.push_back(kKwOptimize);
  if (setting.empty()) return;
  int32_t count = static_cast<int32_t>(setting.size());
  mdbAccessRecord(kDbOptAdaptive, stage, nullptr, setting.data(), &count, 0, kAccessWrite);
  std::vector<int32_t> timestep;
  if (on(o->maxrefinement)) timestep.insert(timestep.end(), {kKwMaximum, o->maxrefinement});
  if (on(o->restartanalysis_after_refinement)) timestep.push_back(kKwRestart);
  if (timestep.empty()) return;
  count = static_cast<int32_t>(timestep.size());
  mdbAccessRecord(kDbOptAdaptiveTimestep, stage, timestep.data(), nullptr, &count, 0, kAccessWrite);
}

int32_t runAdaptiveRefinement(int32_t stage, int32_t restart, int32_t version, int32_t number, int32_t last) {
  (void)version;
  const std::span<const double> record = mdbRealView(kDbOptAdaptive, stage, 0);
  const AdaptiveSetting setting = parseAdaptiveSetting(record);
  int32_t highestElement = -1, highestNode = -1;
  mdbLastIndex(kDbElement, &highestElement, 0);
  mdbLastIndex(kDbNode, &highestNode, 0);

  RefinementEstimate estimate;
  if (estimateRefinement(highestElement, highestNode, last, setting, estimate) == 0) {
    if (setting.hOn && setting.hAutomatic) return 0;
    if (traceMessageResult(L"Either refinement is not necessary or there is no analysis error result.\nContinue to "
                           L"perform manual adaptive refinement as specified ?") == 1) {
      return 0;
    }
    estimate.varying = false;
    if (setting.hUniform) estimate.hDivision = setting.hCount;
    if (setting.pUniform) {
      const AnalysisLayout& a = analysisLayout();
      const bool linear = a.familyCount[kFamilyTri3] > 0 || a.familyCount[kFamilyTetra4] > 0;
      estimate.pOrder = linear && setting.pCount != 1 && setting.pCount != 2 ? 3 : setting.pCount + 1;
    }
    // A uniform refinement without a count would make no elements at all: the elements stay.
    if (estimate.hDivision < 1) {
      logMessage("Warning! Uniform h refinement without a division count: the elements are not divided.\n");
      estimate.hDivision = 1;
    }
  }

  const int32_t dimension = runState().dimension;
  mdbCopyAllDatabases(0, 1);
  mdbClearAllDatabases(2);
  RefinementPlan plan;
  plan.divisions[0] = estimate.hDivision;
  plan.divisions[1] = dimension >= 2 ? estimate.hDivision : 1;
  plan.divisions[2] = dimension == 3 ? estimate.hDivision : 1;
  plan.order = estimate.pOrder;
  plan.pRefine = setting.pOn;
  plan.varying = estimate.varying;
  refuseRefinementBeyondMemory(plan, dimension, number, setting);
  const int32_t elementsBefore = meshElementCount();
  RefinedMeshCounters counters;
  if (buildRefinedMesh(plan, dimension, counters)) {
    logMessage("Warning! Triangles and tetrahedra are split in two per edge at most.\n");
  }
  if (estimate.varying) freeEdgeChains();
  updateGeometryAfterRefinement(dimension);
  clearCoincidentSearch();
  mdbClearDatabase(kDbElementLoadSets, 0);

  const std::wstring oldBase = runState().jobBasePath;
  const std::wstring newBase = refinedJobName(oldBase, setting.hOn, setting.pOn, number);
  resultHooks().keepResultFileNames();
  runState().jobBasePath = newBase;
  mdbCopyAllDatabases(2, 0);
  mdbClearAllDatabases(2);
  if (setting.optimize) renumberMeshForProfile();
  if (restart != 0) {
    AnalysisLayout& layout = analysisLayout();
    layout.highestElement = mdbLastIndex(kDbElement, nullptr, 0);
    layout.highestNode = mdbLastIndex(kDbNode, nullptr, 0);
    countElementFamilies();
    ++layout.meshChangeCount;
    rebuildAfterMeshChange(0);
  }

  writeRefinedModelFiles();
  resultHooks().deleteResultFiles(true);
  resultHooks().clearJobFileNames();
  logFormat("Refined model generated in file %s\n", toNarrowText(newBase).c_str());

  if (restart != 0) {
    // The run goes on with the refined mesh it has set up: the saved mesh is dropped.
    int32_t lastNode = -1;
    mdbLastIndex(kDbNode, &lastNode, 0);
    for (int32_t node = 0; node <= lastNode; ++node) {
      if (!mdbHasRecord(kDbNode, node, 0)) continue;
      const std::span<double> values = mdbRealView(kDbNodeValues, node, 0);
      std::fill(values.begin(), values.end(), 0.0);
    }
    mdbClearAllDatabases(1);
    // The solutions of the refined mesh are its own; those of the mesh before it show how they
    // grow.
    keepSolutionMemoryOfMesh(elementsBefore);
    logMessage("Restarting Analysis using the refined mesh!\n");
    return 1;
  }
  // Without a restart the run goes on with its own mesh under its own name: the refined model
  // is a new job.
  mdbCopyAllDatabases(1, 0);
  mdbClearAllDatabases(1);
  runState().jobBasePath = oldBase;
  resultHooks().restoreResultFileNames();
  return 1;
}

}  // namespace vorbix

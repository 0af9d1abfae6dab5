/*
 * Turns the job's bolt side files into mesh parts. .SL1 holds bolt definition records and .SL2
 * surface node sets; each file is a header, a slot table and fixed-size records whose fields are
 * read as little-endian. For each definition, the nodes of its two surfaces are gathered and their
 * centroids become two new nodes joined by a pretension beam. Spider beams tie each centroid to
 * its surface's nodes, and equal and opposite nodal loads act along the axis; with a model
 * document, materials and condition sets are appended to it too. generateBoltConnections drives
 * this when KIVO_SW is positive, keeps a .CNT count file, and from kWriteBoltedModel on writes the
 * bolted model and ends the run. File errors are thrown from fail, and every definition is planned
 * before the mesh is touched.
 */
#include "analysis_data/bolt_connections.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/data_file.h"
#include "analysis_data/model_check.h"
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
#include "model/model_file.h"
#include "model/model_writer.h"

namespace vorbix {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Below this length a beam cannot be made (the beam element refuses it too).
constexpr double kShortestBeam = 1e-9;
// KIVO_SW from which the bolted model is written and the run stops.
constexpr int32_t kWriteBoltedModel = 6;
// The bolted model's base name is the job's with this appended.
constexpr wchar_t kBoltedSuffix[] = L"_bolted";

// Field offsets of a bolt definition record of .SL1.
constexpr std::size_t kTypeAt = 0;
constexpr std::size_t kBoltNumberAt = 4;
constexpr std::size_t kLoadKindAt = 8;
constexpr std::size_t kCountAt = 12;
constexpr std::size_t kFirstSurfaceAt = 16;   // set count, then 8 set numbers
constexpr std::size_t kSecondSurfaceAt = 52;  // likewise
// The first surface block takes 4 bytes of set count and 8·4 of set numbers, so 16 + 36 = 52 and
// 52 + 36 = 88. The five doubles then follow at 8-byte steps up to byte 128.
constexpr std::size_t kValueAt = 88;
constexpr std::size_t kDiameterAt = 96;
constexpr std::size_t kYoungAt = 104;
constexpr std::size_t kPoissonAt = 112;
constexpr std::size_t kSpiderDiameterAt = 120;
// Field offsets of a surface set record of .SL2.
constexpr std::size_t kSetNumberAt = 0;
constexpr std::size_t kSetKindAt = 4;
constexpr std::size_t kNodeCountAt = 8;
// The node numbers fill the record from byte 12 to its end, so the record size sets how many fit.
constexpr std::size_t kNodesAt = 12;

// Little-endian whatever the host: bytes 01 02 00 00 at the offset give 513.
int32_t int32At(std::span<const unsigned char> bytes, std::size_t offset) {
  uint32_t value = 0;
  for (std::size_t k = 4; k-- > 0;) value = (value << 8) | bytes[offset + k];
  return static_cast<int32_t>(value);
}

// The same little-endian order over 8 bytes, with the bits taken unchanged as a double.
double doubleAt(std::span<const unsigned char> bytes, std::size_t offset) {
  uint64_t value = 0;
  for (std::size_t k = 8; k-- > 0;) value = (value << 8) | bytes[offset + k];
  return std::bit_cast<double>(value);
}

void putInt32(unsigned char* bytes, int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  for (std::size_t k = 0; k < 4; ++k) bytes[k] = static_cast<unsigned char>(bits >> (8 * k));
}

// Measures the text with a first vsnprintf, then writes it into a string of that length. The
// copied list is needed because the first call uses up args, and size() + 1 lets vsnprintf place
// its terminator in the string's own end byte. A negative length gives an empty string.
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(static_cast<std::size_t>(std::max(length, 0)), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

// Every file error goes through this exception; generateBoltConnections catches it, logs the text
// and ends the run.
[[noreturn]] void fail(const std::string& text) { throw BoltFileError("Error! " + text + "\n"); }

const char* extensionOf(int32_t kind) { return kind == kBoltDefinitionFile ? ".SL1" : ".SL2"; }

// ---- Bolt definitions ----------------------------------------------------------------------

struct BoltDefinition {
  int32_t record = 0;  // position in table order, from 0
  int32_t bolt = 0;
  int32_t loadKind = 0;
  int32_t count = 0;
  std::array<std::vector<int32_t>, 2> sets;
  double value = 0.0;
  double diameter = 0.0;
  double young = 0.0;
  double poisson = 0.0;
  double spiderDiameter = 0.0;
};

// "Error! Bolt file X.SL1, record 2 (byte 172, bolt 7): " without "Error! ".
std::string definitionPlace(const BoltSideFile& file, const BoltDefinition& d) {
  return formatted("Bolt file %s, record %d (byte %lld, bolt %d): ", file.name().c_str(), d.record + 1,
                   static_cast<long long>(file.recordOffset(d.record)), d.bolt);
}

const char* surfaceWord(std::size_t side) { return side == 0 ? "first" : "second"; }

// Reads one definition record and rejects it at the first bad field. The set counts are checked
// before any set number is read, so a count of 0 or above kBoltSurfaceSets never reads past its
// block. The bolt number, load kind and count are taken as they are.
BoltDefinition readDefinition(const BoltSideFile& file, int32_t k) {
  const std::span<const unsigned char> r = file.record(k);
  BoltDefinition d;
  d.record = k;
  d.bolt = int32At(r, kBoltNumberAt);
  d.loadKind = int32At(r, kLoadKindAt);
  d.count = int32At(r, kCountAt);
  for (std::size_t side = 0; side < 2; ++side) {
    const std::size_t at = side == 0 ? kFirstSurfaceAt : kSecondSurfaceAt;
    const int32_t sets = int32At(r, at);
    if (sets < 1 || sets > kBoltSurfaceSets) {
      fail(definitionPlace(file, d) +
           formatted("the %s surface lists %d set numbers, from 1 to %d are allowed.", surfaceWord(side), sets,
                     kBoltSurfaceSets));
    }
    for (int32_t s = 0; s < sets; ++s) d.sets[side].push_back(int32At(r, at + 4 + 4 * static_cast<std::size_t>(s)));
  }
  d.value = doubleAt(r, kValueAt);
  d.diameter = doubleAt(r, kDiameterAt);
  d.young = doubleAt(r, kYoungAt);
  d.poisson = doubleAt(r, kPoissonAt);
  d.spiderDiameter = doubleAt(r, kSpiderDiameterAt);
  // Checked in this order, and only the first failure is reported. A Poisson's ratio of exactly
  // 0.5, or NaN in any of these five fields, fails.
  const struct {
    const char* what;
    double value;
    bool sound;
    const char* rule;
  } checks[] = {
      {"load value", d.value, std::isfinite(d.value), "a finite number"},
      {"bolt diameter", d.diameter, std::isfinite(d.diameter) && d.diameter > 0.0, "above 0"},
      {"Young's modulus", d.young, std::isfinite(d.young) && d.young > 0.0, "above 0"},
      {"Poisson's ratio", d.poisson, std::isfinite(d.poisson) && d.poisson > -1.0 && d.poisson < 0.5,
       "above -1 and below 0.5"},
      {"spider diameter", d.spiderDiameter, std::isfinite(d.spiderDiameter) && d.spiderDiameter > 0.0, "above 0"},
  };
  for (const auto& c : checks) {
    if (!c.sound) fail(definitionPlace(file, d) + formatted("%s %g, it must be %s.", c.what, c.value, c.rule));
  }
  return d;
}

// ---- One bolt's geometry -------------------------------------------------------------------

using Point = std::array<double, 3>;

// Coordinates the node record lacks stay 0, so a 2D node gets z = 0.
Point nodePoint(int32_t node) {
  Point p{};
  const std::span<double> x = mdbRealView(kDbNode, node, 0);
  for (std::size_t i = 0; i < std::min<std::size_t>(3, x.size()); ++i) p[i] = x[i];
  return p;
}

double distance(const Point& a, const Point& b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

struct BoltPlan {
  BoltDefinition definition;
  std::array<std::vector<int32_t>, 2> nodes;  // the two surfaces' nodes, first met first
  std::array<Point, 2> centre{};
  Point axis{};  // unit vector from the first centre to the second
  double length = 0.0;
  double force = 0.0;  // along the axis on the first centre node
};

// Gathers each side's nodes over all its sets, without repeats within a side, and places the
// centre at their arithmetic mean. A surface of one node always fails, since that node lies at its
// own centroid; a set absent from .SL2 fails too.
BoltPlan planBolt(const BoltSideFile& bolts, const BoltSideFile& surfaces, const BoltDefinition& d) {
  BoltPlan plan;
  plan.definition = d;
  for (std::size_t side = 0; side < 2; ++side) {
    std::vector<int32_t>& nodes = plan.nodes[side];
    for (const int32_t set : d.sets[side]) {
      if (collectSurfaceNodes(nodes, set, surfaces) == 0) {
        fail(definitionPlace(bolts, d) + formatted("set %d of its %s surface is no node set (kind %d) of %s.", set,
                                                   surfaceWord(side), kNodeSetKind, surfaces.name().c_str()));
      }
    }
    if (nodes.empty()) {
      fail(definitionPlace(bolts, d) + formatted("its %s surface has no nodes in %s.", surfaceWord(side),
                                                 surfaces.name().c_str()));
    }
    Point& c = plan.centre[side];
    for (const int32_t node : nodes) {
      const Point p = nodePoint(node);
      for (std::size_t i = 0; i < 3; ++i) c[i] += p[i];
    }
    for (double& x : c) x /= static_cast<double>(nodes.size());
    for (const int32_t node : nodes) {
      // Each spider beam runs from the centroid to one of these nodes, so every node must lie at
      // least kShortestBeam from it.
      if (distance(nodePoint(node), c) < kShortestBeam) {
        fail(definitionPlace(bolts, d) + formatted("node %d of its %s surface lies at the surface's centroid, so no "
                                                   "beam can join them.",
                                                   node, surfaceWord(side)));
      }
    }
  }
  plan.length = distance(plan.centre[0], plan.centre[1]);
  if (plan.length < kShortestBeam) {
    fail(definitionPlace(bolts, d) + "its two surfaces have the same centroid, so the bolt has no length.");
  }
  for (std::size_t i = 0; i < 3; ++i) plan.axis[i] = (plan.centre[1][i] - plan.centre[0][i]) / plan.length;
  switch (d.loadKind) {
    case 0:
      plan.force = d.value;
      break;
    case 1:
      // Load kind 1 derives the force from the value: value 2, count 1, diameter 2 and length 4
      // give 2·0.5·1·4·π/4 = π ≈ 3.14. Any kind other than 0 or 1 gives no force.
      plan.force = d.value * 0.5 * d.count * d.diameter * d.diameter * kPi / plan.length;
      break;
    default:
      plan.force = 0.0;
      break;
  }
  return plan;
}

// ---- The model data of a bolt --------------------------------------------------------------

// Two unit vectors at right angles to the axis and to each other.
std::array<Point, 2> crossVectors(const Point& axis) {
  const std::size_t smallest = static_cast<std::size_t>(
      std::distance(axis.begin(), std::min_element(axis.begin(), axis.end(), [](double a, double b) {
                      return std::fabs(a) < std::fabs(b);
                    })));
  Point e{};
  e[smallest] = 1.0;
  Point u{axis[1] * e[2] - axis[2] * e[1], axis[2] * e[0] - axis[0] * e[2], axis[0] * e[1] - axis[1] * e[0]};
  const double n = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  for (double& x : u) x = x / n + 0.0;  // + 0.0: no negative zeros in the model file
  // w = axis × u is already of unit length, because both factors are unit vectors at right angles.
  Point w{axis[1] * u[2] - axis[2] * u[1], axis[2] * u[0] - axis[0] * u[2], axis[0] * u[1] - axis[1] * u[0]};
  for (double& x : w) x += 0.0;
  return {u, w};
}

// Where the new numbers of the record store and the model begin.
struct Numbering {
  int32_t node = 0;
  int32_t element = 0;
  int32_t material = 0;
  int32_t condition = 0;
};

// The run's model document when the run reads its model from one, else null.
cfeamodel* modelDocument() {
  const AnalysisLayout& a = analysisLayout();
  return a.modelFromRecordStore == 0 ? a.model : nullptr;
}

Numbering firstNumbers(const cfeamodel* model) {
  Numbering n;
  n.node = mdbLastIndex(kDbNode, nullptr, 0) + 1;
  n.element = mdbLastIndex(kDbElement, nullptr, 0) + 1;
  n.material = mdbLastIndex(kDbMaterialType, nullptr, 0) + 1;
  // New materials start past both the record store's material types and the document's material
  // list, so neither numbering collides.
  if (model != nullptr) n.material = std::max(n.material, static_cast<int32_t>(model->material.size()));
  int32_t highest = -1;
  // The condition number passes the highest index in any of these databases, since writeLoad
  // writes each of them under one index.
  for (const int32_t d : {kDbBcGeometry, kDbBcType, kDbBcTypeVariables, kDbBcTypeValues, kDbBcCondition}) {
    highest = std::max(highest, mdbLastIndex(d, nullptr, 0));
  }
  n.condition = highest + 1;
  return n;
}

// The load's time table: 0 at the analysis start, 1 at its finish.
std::array<double, 2> analysisTimes(const cfeamodel* model) {
  // Takes the document's time step when both its times are set, else the first two values of the
  // stored time-step record, else 0 and 1.
  if (model != nullptr && model->system && model->system->sys_timestep) {
    const csys_timestep& t = *model->system->sys_timestep;
    if (!isUnset(t.start_time) && !isUnset(t.finish_time)) return {t.start_time, t.finish_time};
  }
  const std::span<double> stored = mdbRealView(kDbSysTimestep, 0, 0);
  if (stored.size() >= 2) return {stored[0], stored[1]};
  return {0.0, 1.0};
}

void writeBeam(int32_t element, int32_t from, int32_t to, int32_t material) {
  const int32_t record[3] = {kDbBeam, from, to};
  mdbWriteIntRecord(kDbElement, element, record, 3);
  mdbWriteIntRecord(kDbElementMaterialtype, element, &material, 1);
  registerCommandUse(kDbBeam, kCommandActivateMode, 0);
  registerCommandUse(kDbPropYoungModulus, kCommandActivateMode, 0);
}

std::unique_ptr<cmaterial> beamMaterial(const std::wstring& name, const BoltDefinition& d, double diameter,
                                        const std::vector<double>& directions, const std::vector<int32_t>& elements) {
  auto m = std::make_unique<cmaterial>();
  m->name = std::wstring_view(name);
  m->material_type.push_back(L"continuum_field");
  // The geometry list gets one pair (0, element) for each beam; the section is circular, of the
  // given diameter.
  for (const int32_t e : elements) {
    m->geometry.push_back(0);
    m->geometry.push_back(e);
  }
  m->prop_young_modulus.reset(std::make_unique<cprop_young_modulus>());
  m->prop_young_modulus->value = d.young;
  m->prop_poisson_ratio.reset(std::make_unique<cprop_poisson_ratio>());
  m->prop_poisson_ratio->value = d.poisson;
  m->prop_line_section.reset(std::make_unique<cprop_line_section>());
  m->prop_line_section->prop_section_dir = directions;
  m->prop_line_section->prop_section.reset(std::make_unique<cprop_section>());
  m->prop_line_section->prop_section->type = 2;  // a solid circle of the diameter
  m->prop_line_section->prop_section->property = {diameter};
  return m;
}

// A nodal load on one node, in the record store's condition databases and, with a model
// document, as a condition set of it.
void writeLoad(int32_t condition, int32_t node, const Point& force, const std::array<double, 2>& times,
               const std::wstring& name, cfeamodel* model) {
  const int32_t d = std::clamp(runState().dimension, 1, 3);
  static constexpr KeywordCode kVariables[3] = {kKwDispx, kKwDispy, kKwDispz};
  static constexpr const wchar_t* kVariableNames[3] = {L"dispx", L"dispy", L"dispz"};
  const int32_t on = 1;
  const int32_t type = kKwBcNodeapplied;
  const int32_t geometry[2] = {3, node};
  // The record-store time record holds this six-value table. The document set gets a type-1 table
  // rising from 0 at times[0] to 1 at times[1], so the full force is reached at the finish time.
  const double table[6] = {1.0, 0.0, times[0], 0.0, times[1], 1.0};
  mdbWriteIntRecord(kDbBcCondition, condition, &on, 1);
  mdbWriteIntRecord(kDbBcType, condition, &type, 1);
  mdbWriteIntRecord(kDbBcGeometry, condition, geometry, 2);
  // Only the first dimension components of the force are written, matching the variables named.
  mdbWriteIntRecord(kDbBcTypeVariables, condition, kVariables, d);
  mdbWriteRealRecord(kDbBcTypeValues, condition, force.data(), d);
  mdbWriteRealRecord(kDbBcTime, condition, table, 6);
  if (model == nullptr) return;
  auto set = std::make_unique<cboundary_condition>();
  set->type = L"bc_nodeapplied";
  set->bc_name = std::wstring_view(name);
  set->geometry = {3, node};
  for (int32_t i = 0; i < d; ++i) {
    set->type_variables.emplace_back(kVariableNames[i]);
    set->type_values.push_back(force[static_cast<std::size_t>(i)]);
  }
  set->time.reset(std::make_unique<ctime_function>());
  set->time->type = 1;
  set->time->time_values = {times[0], 0.0, times[1], 1.0};
  model->boundary_condition.append(std::move(set));
}

// Numbers everything from next. For example, surfaces of 4 and 6 nodes give 2 centre nodes, 1
// pretension beam and 10 spider beams (11 elements), 2 material types and 2 load conditions. The
// spider beams of each side start at that side's centre, in the order its nodes were first met.
void addBolt(const BoltPlan& plan, Numbering& next, const std::array<double, 2>& times, cfeamodel* model) {
  const BoltDefinition& d = plan.definition;
  const int32_t dimension = std::clamp(runState().dimension, 1, 3);
  std::array<int32_t, 2> centre{};
  for (std::size_t side = 0; side < 2; ++side) {
    centre[side] = next.node++;
    // Only the first dimension coordinates of the centroid are stored.
    mdbWriteRealRecord(kDbNode, centre[side], plan.centre[side].data(), dimension);
  }
  const int32_t pretension = next.material++;
  const int32_t spider = next.material++;
  const int32_t field = kKwContinuumField;
  mdbWriteIntRecord(kDbMaterialType, pretension, &field, 1);
  mdbWriteIntRecord(kDbMaterialType, spider, &field, 1);

  const int32_t beam = next.element++;
  writeBeam(beam, centre[0], centre[1], pretension);
  std::vector<int32_t> spiders;
  for (std::size_t side = 0; side < 2; ++side) {
    for (const int32_t node : plan.nodes[side]) {
      spiders.push_back(next.element);
      writeBeam(next.element++, centre[side], node, spider);
    }
  }

  Point load{};
  for (std::size_t i = 0; i < 3; ++i) load[i] = plan.force * plan.axis[i];
  // The second centre gets the opposite load, so the pair sums to zero over the bolt.
  const Point opposite{-load[0], -load[1], -load[2]};
  const std::wstring bolt = L"bolt " + std::to_wstring(d.bolt);
  writeLoad(next.condition++, centre[0], load, times, bolt + L" load on the first centre", model);
  writeLoad(next.condition++, centre[1], opposite, times, bolt + L" load on the second centre", model);

  // Without a document only the record store gets the bolt; the beam materials with their
  // properties exist only as document materials.
  if (model == nullptr) return;
  // Section directions: any vector off the beam's line will do for a circle. The pretension
  // beam runs along the axis; a spider beam mostly across it, but may run along it.
  std::vector<double> across;
  std::vector<double> spiderDirections;
  // In 3D the pretension beam's directions are the two cross vectors, and the spider beams' are
  // the axis followed by both. In 2D both use (0, 0, 1), out of the plane.
  if (dimension == 3) {
    const std::array<Point, 2> cross = crossVectors(plan.axis);
    for (const Point& v : cross) across.insert(across.end(), v.begin(), v.end());
    spiderDirections.assign(plan.axis.begin(), plan.axis.end());
    spiderDirections.insert(spiderDirections.end(), across.begin(), across.end());
  } else {
    across = {0.0, 0.0, 1.0};
    spiderDirections = across;
  }
  model->material.append(beamMaterial(bolt + L" pretension beam", d, d.diameter, across, {beam}));
  model->material.append(beamMaterial(bolt + L" spider beams", d, d.spiderDiameter, spiderDirections, spiders));
}

// The 80-byte header of .CNT.
void writeCountHeader(std::fstream& count, const std::string& name, int32_t definitions, int32_t made) {
  // The file kind, layout version, definition count and count made fill bytes 0 to 15; the rest
  // stays zero. Each call rewrites from byte 0, so buildBolts's second call replaces the first,
  // and a run that stops in between leaves a count of 0.
  std::array<unsigned char, kBoltCountHeaderBytes> bytes{};
  putInt32(bytes.data(), kBoltCountFile);
  putInt32(bytes.data() + 4, kBoltLayoutVersion);
  putInt32(bytes.data() + 8, definitions);
  putInt32(bytes.data() + 12, made);
  // Clears any earlier error state so that the seek and write are attempted; the stream state
  // after the flush decides the failure.
  count.clear();
  count.seekp(0);
  count.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  count.flush();
  if (!count) fail(formatted("Cannot write the bolt count file %s.", name.c_str()));
}

}  // namespace

void clearBoltFileHeader(BoltFileHeader& header) { header = BoltFileHeader{}; }

// Resets the file's state before anything else, so a failed open leaves it empty. It reads the
// whole file into memory and parses nothing, so readLayout must run before record or recordOffset.
bool BoltSideFile::open(const std::wstring& path) {
  name_ = nativePath(path);
  bytes_.clear();
  slots_.clear();
  clearBoltFileHeader(header_);
  std::error_code error;
  if (!std::filesystem::is_regular_file(name_, error)) return false;
  std::ifstream in(name_, std::ios::binary | std::ios::ate);
  if (!in.is_open()) return false;
  const std::streamoff size = in.tellg();
  if (size < 0) return false;
  bytes_.resize(static_cast<std::size_t>(size));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes_.data()), static_cast<std::streamsize>(size));
  return static_cast<bool>(in);
}

// Reads the header fields from bytes 0 to 35 and checks the kind, version, record size and counts.
// The file size must then equal, exactly, the header plus a 4-byte table entry per record plus the
// records. For 3 records of 128 bytes that is kBoltFileHeaderBytes + 12 + 384.
void BoltSideFile::readLayout(int32_t kind) {
  const char* file = name_.c_str();
  const auto size = static_cast<int64_t>(bytes_.size());
  clearBoltFileHeader(header_);
  slots_.clear();
  if (size < kBoltFileHeaderBytes) {
    fail(formatted("Bolt file %s is cut short: it holds %lld bytes, less than its %d-byte header.", file,
                   static_cast<long long>(size), kBoltFileHeaderBytes));
  }
  const std::span<const unsigned char> bytes(bytes_);
  BoltFileHeader h;
  h.fileKind = int32At(bytes, 0);
  h.version = int32At(bytes, 4);
  h.recordSize = int32At(bytes, 8);
  h.recordCount = int32At(bytes, 12);
  h.definitionCount = int32At(bytes, 16);
  for (std::size_t k = 0; k < 4; ++k) h.reserved[k] = int32At(bytes, 20 + 4 * k);

  if (h.fileKind != kind) {
    fail(formatted("Bolt file %s, header (byte 0): file kind %d, a %s file has kind %d.", file, h.fileKind,
                   extensionOf(kind), kind));
  }
  if (h.version != kBoltLayoutVersion) {
    fail(formatted("Bolt file %s, header (byte 4): layout version %d, this build reads version %d.", file, h.version,
                   kBoltLayoutVersion));
  }
  if (kind == kBoltDefinitionFile && h.recordSize != kBoltRecordBytes) {
    fail(formatted("Bolt file %s, header (byte 8): record size %d, a bolt definition record takes %d bytes.", file,
                   h.recordSize, kBoltRecordBytes));
  }
  if (kind == kBoltSurfaceFile && (h.recordSize < kSurfaceRecordMinimumBytes || h.recordSize % 4 != 0)) {
    fail(formatted("Bolt file %s, header (byte 8): record size %d, a surface set record takes %d bytes or more, in "
                   "whole 4-byte words.",
                   file, h.recordSize, kSurfaceRecordMinimumBytes));
  }
  if (h.recordCount < 0) fail(formatted("Bolt file %s, header (byte 12): record count %d.", file, h.recordCount));
  if (h.definitionCount < 0 || h.definitionCount > h.recordCount) {
    fail(formatted("Bolt file %s, header (byte 16): %d definitions in %d records.", file, h.definitionCount,
                   h.recordCount));
  }
  const int64_t n = h.recordCount;
  // Computed in 64 bits, since a record count times a record size can pass the 32-bit range.
  const int64_t expected = kBoltFileHeaderBytes + 4 * n + n * h.recordSize;
  if (size < expected) {
    fail(formatted("Bolt file %s is cut short: its header gives %lld records of %d bytes, %lld bytes with the header "
                   "and the record table, and the file holds %lld.",
                   file, static_cast<long long>(n), h.recordSize, static_cast<long long>(expected),
                   static_cast<long long>(size)));
  }
  if (size > expected) {
    fail(formatted("Bolt file %s holds %lld bytes, but its header gives %lld records of %d bytes, %lld bytes with the "
                   "header and the record table: the record size or the record count is wrong.",
                   file, static_cast<long long>(size), static_cast<long long>(n), h.recordSize,
                   static_cast<long long>(expected)));
  }
  std::vector<int32_t> slots(static_cast<std::size_t>(n));
  std::vector<bool> listed(static_cast<std::size_t>(n), false);
  // Each table entry names a slot from 1 to n and no slot may repeat, so the table is a
  // permutation: record k lies in slot slots[k].
  for (int64_t k = 0; k < n; ++k) {
    const int32_t slot = int32At(bytes, static_cast<std::size_t>(kBoltFileHeaderBytes + 4 * k));
    const long long entryAt = kBoltFileHeaderBytes + 4 * k;
    if (slot < 1 || slot > n) {
      fail(formatted("Bolt file %s, record table entry %lld (byte %lld): slot %d, the slots run from 1 to %lld.", file,
                     static_cast<long long>(k + 1), entryAt, slot, static_cast<long long>(n)));
    }
    if (listed[static_cast<std::size_t>(slot - 1)]) {
      fail(formatted("Bolt file %s, record table entry %lld (byte %lld): slot %d is listed twice.", file,
                     static_cast<long long>(k + 1), entryAt, slot));
    }
    listed[static_cast<std::size_t>(slot - 1)] = true;
    slots[static_cast<std::size_t>(k)] = slot;
  }
  // Stored before counting, since record and recordCount read header_ and slots_; a count mismatch
  // clears them again before failing.
  header_ = h;
  slots_ = std::move(slots);
  // The definition count against the records of the file's own kind.
  const std::size_t field = kind == kBoltDefinitionFile ? kTypeAt : kSetKindAt;
  const int32_t own = kind == kBoltDefinitionFile ? kBoltDefinitionType : kNodeSetKind;
  int32_t found = 0;
  for (int32_t k = 0; k < recordCount(); ++k) {
    // Only records whose own type or kind field matches count toward the header's definition
    // count. Other records stay in the file and are skipped by the readers.
    if (int32At(record(k), field) == own) ++found;
  }
  if (found != h.definitionCount) {
    const int32_t given = h.definitionCount;
    header_ = BoltFileHeader{};
    slots_.clear();
    fail(formatted("Bolt file %s, header (byte 16): %d %s, but the records hold %d.", file, given,
                   kind == kBoltDefinitionFile ? "bolt definitions (type 9)" : "node sets (kind 2)", found));
  }
}

std::span<const unsigned char> BoltSideFile::record(int32_t k) const {
  return std::span<const unsigned char>(bytes_).subspan(static_cast<std::size_t>(recordOffset(k)),
                                                        static_cast<std::size_t>(header_.recordSize));
}

// The slot table, not k, places a record: slot 2 of 3 records of 128 bytes starts at
// kBoltFileHeaderBytes + 12 + 128. at() throws std::out_of_range for a k outside the table.
int64_t BoltSideFile::recordOffset(int32_t k) const {
  return kBoltFileHeaderBytes + 4 * static_cast<int64_t>(header_.recordCount) +
         static_cast<int64_t>(slots_.at(static_cast<std::size_t>(k)) - 1) * header_.recordSize;
}

// A linear search keeps nodes in the order first met; it returns false for a repeat.
bool addUniqueNode(std::vector<int32_t>& nodes, int32_t node) {
  if (std::find(nodes.begin(), nodes.end(), node) != nodes.end()) return false;
  nodes.push_back(node);
  return true;
}

int32_t collectSurfaceNodes(std::vector<int32_t>& nodes, int32_t set, const BoltSideFile& surfaces) {
  // The number of node slots the record has room for: a 48-byte record holds (48 − 12) / 4 = 9.
  const int32_t room = (surfaces.header().recordSize - static_cast<int32_t>(kNodesAt)) / 4;
  int32_t found = 0;
  // Every surface record with this set number adds its nodes, so a set may span several records.
  // The return counts those records, and 0 tells the caller the set is absent.
  for (int32_t k = 0; k < surfaces.recordCount(); ++k) {
    const std::span<const unsigned char> r = surfaces.record(k);
    if (int32At(r, kSetKindAt) != kNodeSetKind || int32At(r, kSetNumberAt) != set) continue;
    ++found;
    const long long at = surfaces.recordOffset(k);
    const int32_t count = int32At(r, kNodeCountAt);
    if (count < 0 || count > room) {
      fail(formatted("Bolt file %s, record %d (byte %lld, set %d): node count %d, the record has room for %d.",
                     surfaces.name().c_str(), k + 1, at, set, count, room));
    }
    for (int32_t i = 0; i < count; ++i) {
      const std::size_t offset = kNodesAt + 4 * static_cast<std::size_t>(i);
      const int32_t node = int32At(r, offset);
      // A negative node number, or one without a node record, stops the run before any bolt is
      // built.
      if (node < 0 || !mdbHasRecord(kDbNode, node, 0)) {
        fail(formatted("Bolt file %s, record %d (byte %lld, set %d): node %d (byte %lld) is not in the mesh.",
                       surfaces.name().c_str(), k + 1, at, set, node, at + static_cast<long long>(offset)));
      }
      addUniqueNode(nodes, node);
    }
  }
  return found;
}

int32_t buildBolts(BoltSideFile& bolts, BoltSideFile& surfaces, std::fstream& count, const std::string& countName) {
  // 1. The layouts of both files; the first count header.
  bolts.readLayout(kBoltDefinitionFile);
  surfaces.readLayout(kBoltSurfaceFile);
  const int32_t definitions = bolts.header().definitionCount;
  writeCountHeader(count, countName, definitions, 0);

  // 2. Every definition and its surfaces, checked before the model is touched.
  std::vector<BoltPlan> plans;
  for (int32_t k = 0; k < bolts.recordCount(); ++k) {
    if (int32At(bolts.record(k), kTypeAt) != kBoltDefinitionType) continue;
    plans.push_back(planBolt(bolts, surfaces, readDefinition(bolts, k)));
  }

  // 3. The bolts, numbered after the model's nodes, elements, materials and conditions.
  cfeamodel* model = modelDocument();
  Numbering next = firstNumbers(model);
  const std::array<double, 2> times = analysisTimes(model);
  for (const BoltPlan& plan : plans) addBolt(plan, next, times, model);
  AnalysisLayout& a = analysisLayout();
  // The layout's highest node and element are updated to take in the new bolt nodes and beams.
  a.highestNode = mdbLastIndex(kDbNode, nullptr, 0);
  a.highestElement = mdbLastIndex(kDbElement, nullptr, 0);

  // 4. The count.
  const auto made = static_cast<int32_t>(plans.size());
  writeCountHeader(count, countName, definitions, made);
  logIntValue("Total number of bolt connection created =", made);
  return made;
}

void generateBoltConnections() {
  // Does nothing unless KIVO_SW is positive and both side files open. If only one of them opens a
  // warning is logged; if neither does, nothing is logged.
  const int32_t mode = getEnvInt("KIVO_SW");
  if (mode <= 0) return;
  const std::wstring boltPath = makeJobPath(L".SL1");
  const std::wstring surfacePath = makeJobPath(L".SL2");
  BoltSideFile bolts;
  BoltSideFile surfaces;
  const bool haveBolts = bolts.open(boltPath);
  const bool haveSurfaces = surfaces.open(surfacePath);
  if (!haveBolts || !haveSurfaces) {
    if (haveBolts != haveSurfaces) {
      logFormat("Warning! Bolt file %s is there but %s cannot be read: no bolts are made.\n",
                (haveBolts ? bolts : surfaces).name().c_str(), nativePath(haveBolts ? surfacePath : boltPath).c_str());
    }
    return;
  }

  const std::string countName = nativePath(makeJobPath(L".CNT"));
  // Only a file of the job is replaced: a folder (or anything else) of that name is the user's.
  std::error_code ignored;
  // symlink_status does not follow links, so a symbolic link with the count file's name is refused
  // too.
  const std::filesystem::file_status there = std::filesystem::symlink_status(countName, ignored);
  if (std::filesystem::exists(there) && !std::filesystem::is_regular_file(there)) {
    logFormat("Error! Cannot create the bolt count file %s: %s\n", countName.c_str(),
              std::filesystem::is_directory(there) ? "it is a folder" : "it is not a regular file");
    fatalExit(0);
  }
  // The old count file is removed, then created anew and empty.
  std::filesystem::remove(countName, ignored);
  std::fstream count(countName, std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
  if (!count.is_open()) {
    logFormat("Error! Cannot create the bolt count file %s: %s\n", countName.c_str(), std::strerror(errno));
    fatalExit(0);
  }
  try {
    buildBolts(bolts, surfaces, count, countName);
  } catch (const BoltFileError& error) {
    logMessage(error.what());
    fatalExit(0);
  }
  count.close();
  // Below kWriteBoltedModel the run goes on with the bolts in its mesh.
  if (mode < kWriteBoltedModel) return;

  // The bolted model beside the job, named after it ("<job>_bolted") so that it never takes the
  // files of another job; the job keeps its own name for the rest of the run.
  RunState& state = runState();
  const std::wstring jobBase = state.jobBasePath;
  const std::wstring boltedBase = jobBase + kBoltedSuffix;
  std::vector<std::wstring> written;
  // What could not be written whole goes with what was written before it.
  const auto failed = [&](const std::string& reason) {
    // Restores the job's base path, unlinks the files already written and ends the run.
    state.jobBasePath = jobBase;
    for (const std::wstring& path : written) ::unlink(nativePath(path).c_str());
    logFormat("Error! Cannot write the bolted model: %s\n", reason.c_str());
    fatalExit(0);
  };
  if (cfeamodel* model = modelDocument()) {
    writeFieldGroups(model);
    std::optional<std::wstring> result;
    if (writeXmlDocument(model, boltedBase + L".xmd", result) != 0) {
      failed(nativePath(boltedBase + L".xmd") + ": " + std::strerror(errno));
    }
    written.push_back(boltedBase + L".xmd");
  }
  // The base path points at the bolted name while the three database texts are written, and is set
  // back afterwards.
  state.jobBasePath = boltedBase;
  for (const auto& [file, extension] : {std::pair{kModelDatabaseFile, L".kmd"}, std::pair{kMeshDatabaseFile, L".fe"},
                                        std::pair{kGeometryDatabaseFile, L".geo"}}) {
    std::string failure;
    if (!writeModelDatabaseText(file, &failure)) failed(failure);
    written.push_back(boltedBase + extension);
  }
  state.jobBasePath = jobBase;
  logFormat("Model with bolts generated...%s.\n",
            std::filesystem::path(nativePath(boltedBase)).filename().string().c_str());
  // The run ends here even when every file was written.
  fatalExit(0);
}

}  // namespace vorbix

#include "results/step_results.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/nodal_layout.h"
#include "core/fatal.h"
#include "core/job_path.h"
#include "core/run_state.h"
#include "core/settings.h"
#include "core/store/fdb.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"
#include "model/model_classes.h"
#include "results/later_result_writers.h"
#include "results/oub_layout.h"
#include "results/result_file.h"
#include "results/result_files.h"
#include "results/result_sources.h"
#include "results/tensor_helpers.h"

#ifndef VORBIX_BUILD_STAMP
#define VORBIX_BUILD_STAMP 0
#endif

namespace vorbix {
namespace {

// Paged database of the element results (one record of doubles per element).
constexpr int32_t kElementResultsFdb = 1;
// A history-variable name buffer, as handed to the user library.
constexpr int32_t kHistoryNameBytes = 60;
// An element result record ends with five doubles: type, the two in-plane point counts, the
// layer count and the total point count.
constexpr int32_t kElementRecordTail = 5;
// Feature switches that add result columns.
constexpr KeywordCode kNodeMassSwitch = 0x4000012F;               // node mass
constexpr KeywordCode kYieldFunctionSwitch = 0x40000132;          // yield function
constexpr KeywordCode kPlasticStrainSwitch = 0x40000134;          // equivalent plastic strain
constexpr KeywordCode kCreepStrainSwitch = 0x40000138;            // creep strains
constexpr KeywordCode kStrainSwitch = 0x4000013A;                 // strains
constexpr KeywordCode kStressSwitch = 0x4000013B;                 // stresses
constexpr KeywordCode kStressSumSwitch = 0x4000013C;              // stress sums
constexpr KeywordCode kThermalSwitch = 0x4000013D;                // temperature
constexpr KeywordCode kPressureSwitch = 0x4000013E;               // pressure
constexpr KeywordCode kHeatFluxSwitch = 0x40000142;               // heat flux
constexpr KeywordCode kAlternateDisplacementSwitch = 0x40000144;  // displacements taken from the group keyed 0x4000006E
constexpr KeywordCode kElectricSwitch = 0x40000147;               // voltage
constexpr KeywordCode kElectricIntensitySwitch = 0x40000148;      // electric intensity
constexpr KeywordCode kCurrentDensitySwitch = 0x40000149;         // current density or electric displacement
constexpr KeywordCode kMagneticDensitySwitch = 0x4000014C;        // magnetic density
constexpr KeywordCode kLorentzForceSwitch = 0x4000014D;           // Lorentz force
constexpr KeywordCode kAccelerationSwitch = 0x4000014E;           // accelerations
constexpr KeywordCode kResidualSwitch = 0x40000154;               // error norm (residual)
// Physics flag of a node of the flow field whose velocities are not results.
constexpr int32_t kFlowNodeVelocityFlag = 0x40;

struct WriterState {
  int32_t nodeColumnCount = 0;
  int32_t stepCounter = 0;
  int32_t meshBlocksWritten = 0;
  DateTextSource dateTextSource = nullptr;
};

WriterState& writerState() {
  static WriterState state;
  return state;
}

int32_t dimension() { return runState().dimension; }

bool isStage(KeywordCode type) { return absInt(analysisLayout().stageAnalysisType) == type; }

// First position of a value group in a node record; -1 when the layout has no such group.
int32_t groupStart(GroupStartSlot slot) { return analysisLayout().groupStart[slot]; }

// An entry of resultSources(); a null one reads as 0.
int32_t sourceValue(int32_t (*entry)()) { return entry != nullptr ? entry() : 0; }
bool arcLengthActive() { return sourceValue(resultSources().arcLengthActive) != 0; }
double arcLengthLoadFactor() {
  const auto entry = resultSources().arcLengthLoadFactor;
  return entry != nullptr ? entry() : 0.0;
}

// The time kind of a header that is not an initial-state write: 1 when the model's time
// stepping is a single step (start time plus first increment equals the finish time within
// 1e-7) or in a frequency-domain stage, else 2.
int32_t headerTimeKind() {
  const cfeamodel* model = analysisLayout().model;
  const csys_timestep* stepping = model != nullptr && model->system ? model->system->sys_timestep.get() : nullptr;
  const bool singleStep =
      stepping != nullptr &&
      std::fabs(stepping->start_time + stepping->start_time_increment - stepping->finish_time) <= 1e-7;
  return singleStep || isStage(kKwFrequencydomain) ? 1 : 2;
}

// A record seen as (values, count); positions outside it read 0.
struct RecordView {
  const double* values = nullptr;
  int32_t count = 0;
  double at(int64_t position) const { return position >= 0 && position < count ? values[position] : 0.0; }
};

RecordView realRecord(int32_t database, int32_t index) {
  RecordView view;
  view.values = mdbRealRecordWithLength(database, index, &view.count, 0);
  if (view.values == nullptr) view.count = 0;
  return view;
}

// The layout's keyword list: one code per value position of a node record.
struct LayoutCodes {
  const int32_t* codes = nullptr;
  int32_t count = 0;
  const char* name(int64_t position) const {
    if (codes == nullptr || position < 0 || position >= count) return "";
    return mdbDatabaseName(codes[position]);
  }
};

LayoutCodes layoutCodes() {
  LayoutCodes layout;
  layout.codes = mdbIntRecordWithLength(kDb223, 0, &layout.count, 0);
  if (layout.codes == nullptr) layout.count = 0;
  return layout;
}

// Collects either the column names or one row of values: the same walk produces both, so the
// names and the values of a row cannot disagree.
class ColumnSink {
 public:
  explicit ColumnSink(bool collectNames) : collectNames_(collectNames) {}
  bool collectingNames() const { return collectNames_; }
  void add(std::string_view name, double value) {
    if (collectNames_) {
      names.emplace_back(name);
    } else {
      values.push_back(static_cast<float>(value));
    }
  }
  std::vector<std::string> names;
  std::vector<float> values;

 private:
  bool collectNames_;
};

// Everything one node row reads. With no value record (the name walk) every value is 0.
struct NodeSource {
  double* values = nullptr;  // the live value record: frequency-domain amplitudes are copied into it
  int32_t valueCount = 0;
  RecordView coordinates;
  RecordView residual;
  RecordView contact;
  const int32_t* physicsFlags = nullptr;
  int32_t physicsFlagCount = 0;
  double time = 0.0;

  double value(int64_t position) const { return position >= 0 && position < valueCount ? values[position] : 0.0; }
  void copyValue(int64_t from, int64_t to) {
    if (from >= 0 && from < valueCount && to >= 0 && to < valueCount) values[to] = values[from];
  }
};

constexpr std::array<const char*, 6> kStressNames = {"sig_xx", "sig_xy", "sig_xz", "sig_yy", "sig_yz", "sig_zz"};
constexpr std::array<const char*, 5> kInvariantNames = {"sig_equiv", "sig_tresca", "sig_max", "sig_int", "sig_min"};
constexpr std::array<const char*, 6> kStrainNames = {"eps_xx", "eps_xy", "eps_xz", "eps_yy", "eps_yz", "eps_zz"};
constexpr std::array<const char*, 6> kCreepNames = {"creps_xx", "creps_xy", "creps_xz",
                                                    "creps_yy", "creps_yz", "creps_zz"};
constexpr std::array<const char*, 6> kSectionNames = {"force_x",  "force_y",  "force_z",
                                                      "moment_x", "moment_y", "moment_z"};
constexpr std::array<const char*, 3> kLocalSumNames = {"sum_1", "sum_2", "sum_3"};
constexpr std::array<const char*, 3> kSumNames = {"sum_x", "sum_y", "sum_z"};
constexpr std::array<const char*, 3> kStressSumNames2D = {"sum_xx", "sum_xy", "sum_yy"};
constexpr std::array<const char*, 6> kStressSumNames3D = {"sum_xx", "sum_xy", "sum_xz", "sum_yy", "sum_yz", "sum_zz"};
constexpr std::array<const char*, 3> kMomentSumNames = {"sum_mx", "sum_my", "sum_mz"};
constexpr std::array<const char*, 6> kBeamNames = {"axial_dir1",   "shear_dir2",  "shear_dir3",
                                                   "torsion_dir1", "moment_dir2", "moment_dir3"};

// count values of a group, named by the layout.
template <class Reader>
void addGroup(ColumnSink& sink, const LayoutCodes& layout, int32_t start, int32_t count, Reader read) {
  for (int32_t i = 0; i < count; ++i) sink.add(layout.name(int64_t{start} + i), read(int64_t{start} + i));
}

RowPackedSymmetricTensor tensorAt(const NodeSource& node, int32_t start) {
  double six[6];
  for (int32_t i = 0; i < 6; ++i) six[i] = node.value(int64_t{start} + i);
  return loadPacked<RowPackedSymmetricTensor>(six);
}

// The stress (with its invariants), strain, plastic-strain, yield-function and creep columns,
// the same for a node row and a shell point.
template <class Source>
void addContinuumColumns(ColumnSink& sink, const AnalysisLayout& layout, const Source& source) {
  if (layout.switchOn(kStressSwitch)) {
    for (int32_t i = 0; i < 6; ++i)
      sink.add(kStressNames[static_cast<std::size_t>(i)], source.value(int64_t{groupStart(kStartStress)} + i));
    const StressInvariants invariants = stressInvariants(tensorAt(source, groupStart(kStartStress)));
    sink.add(kInvariantNames[0], invariants.equivalent);
    sink.add(kInvariantNames[1], invariants.tresca);
    sink.add(kInvariantNames[2], invariants.maximum);
    sink.add(kInvariantNames[3], invariants.intermediate);
    sink.add(kInvariantNames[4], invariants.minimum);
  }
  if (layout.switchOn(kStrainSwitch)) {
    for (int32_t i = 0; i < 6; ++i)
      sink.add(kStrainNames[static_cast<std::size_t>(i)], source.value(int64_t{groupStart(kStartTotalStrain)} + i));
    sink.add("eps_equiv", equivalentStrain(tensorAt(source, groupStart(kStartTotalStrain))));
  }
  if (layout.switchOn(kPlasticStrainSwitch)) {
    sink.add("eps_plastic", source.value(groupStart(kStartEquivalentPlasticStrain)));
  }
  if (layout.switchOn(kYieldFunctionSwitch)) sink.add("yield_func", source.value(groupStart(kStartYield)));
  if (layout.switchOn(kCreepStrainSwitch)) {
    for (int32_t i = 0; i < 6; ++i)
      sink.add(kCreepNames[static_cast<std::size_t>(i)], source.value(int64_t{groupStart(kStartCreepStrain)} + i));
  }
}


std::vector<std::string> historyVariableNames(int32_t count) {
  std::vector<std::string> names(static_cast<std::size_t>(std::max(count, 0)));
  const auto source = resultSources().historyVariableNames;
  if (count <= 0 || source == nullptr) return names;
  std::vector<std::array<char, kHistoryNameBytes>> buffers(names.size());
  std::vector<char*> pointers(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    buffers[i].fill('\0');
    pointers[i] = buffers[i].data();
  }
  source(pointers.data(), count, kHistoryNameBytes);
  for (std::size_t i = 0; i < names.size(); ++i) {
    buffers[i][kHistoryNameBytes - 1] = '\0';  // the library's text is terminated here
    names[i] = buffers[i].data();
  }
  return names;
}

// The node columns, block by block in file order.
void walkNodeColumns(ColumnSink& sink, NodeSource& node, const LayoutCodes& codes) {
  const AnalysisLayout& layout = analysisLayout();
  const int32_t dim = dimension();
  const int32_t rot = layout.rotationComponents;
  const auto valueAt = [&node](int64_t position) { return node.value(position); };
  const auto residualAt = [&node](int64_t position) { return node.residual.at(position); };

  // Frequency-domain phases; the amplitudes replace the node's own values from here on.
  if (isStage(kKwFrequencydomain)) {
    const int32_t* columns = layout.frequencyColumns;
    if (columns[kFrequencyDisplacementAmplitude] >= 0) {
      for (int32_t i = 0; i < dim + rot; ++i) {
        sink.add(mdbDatabaseName(kKwFreqphaseDispx + i), node.value(int64_t{columns[kFrequencyDisplacementPhase]} + i));
        node.copyValue(int64_t{columns[kFrequencyDisplacementAmplitude]} + i,
                       int64_t{groupStart(kStartDisplacement)} + i);
      }
    }
    if (columns[kFrequencyTemperatureAmplitude] >= 0) {
      sink.add("freqphase_temp", node.value(columns[kFrequencyTemperaturePhase]));
      node.copyValue(columns[kFrequencyTemperatureAmplitude], groupStart(kStartTemperature));
    }
    if (columns[kFrequencyVoltageAmplitude] >= 0) {
      sink.add("freqphase_voltage", node.value(columns[kFrequencyVoltagePhase]));
      node.copyValue(columns[kFrequencyVoltageAmplitude], groupStart(kStartVoltage));
    }
  }

  const int32_t displacement = layout.switchOn(kAlternateDisplacementSwitch) ? groupStart(kStartMeshDisplacement)
                                                                             : groupStart(kStartDisplacement);
  double displacementValues[3] = {0.0, 0.0, 0.0};
  for (int32_t i = 0; i < std::min(dim, 3); ++i) displacementValues[i] = node.value(int64_t{displacement} + i);
  const double displacementMagnitude = vectorMagnitude(displacementValues, std::min(dim, 3));
  if (layout.displacementFlag()) sink.add("disp_magnitude", displacementMagnitude);
  if (layout.displacementFlag() && layout.frequencyColumns[kFrequencyDisplacementAmplitude] >= 0) {
    const double t = 4.0 * node.time / 6.283185307179586;
    const double velocity = 2.0 * t * displacementMagnitude;
    sink.add("velocity_magnitude", velocity);
    sink.add("acceleration_magnitude", t * velocity);
  }
  const ResultSources& sources = resultSources();
  if (layout.displacementFlag() && sourceValue(sources.cylindricalOutput) != 0) {
    double radial = 0.0;
    double tangential = 0.0;
    double axial = 0.0;
    if (sources.cylindricalDirections != nullptr && !sink.collectingNames()) {
      double coordinates[3] = {0.0, 0.0, 0.0};
      for (int32_t i = 0; i < 3; ++i) coordinates[i] = node.coordinates.at(i);
      sources.cylindricalDirections(displacementValues, coordinates, &radial, &tangential, &axial);
    }
    sink.add("disp_radial", radial);
    sink.add("disp_tangential", tangential);
    sink.add("disp_axial", axial);
  }
  if (layout.displacementFlag()) {
    for (int32_t i = 0; i < dim; ++i) {
      sink.add(codes.name(int64_t{groupStart(kStartDisplacement)} + i), node.value(int64_t{displacement} + i));
    }
  }
  if (layout.rotationFlag()) addGroup(sink, codes, groupStart(kStartRotation), rot, valueAt);

  const bool dynamicReactions = layout.reactionFlag() && isStage(kKwDynamic);
  if (dynamicReactions || layout.fieldActive[kFieldFlow]) {
    double velocities[3] = {0.0, 0.0, 0.0};
    const bool flowNode = !dynamicReactions && node.physicsFlags != nullptr && node.physicsFlagCount > 0 &&
                          (node.physicsFlags[0] & kFlowNodeVelocityFlag) != 0;
    for (int32_t i = 0; i < std::min(dim, 3); ++i) {
      velocities[i] = flowNode ? 0.0 : node.value(int64_t{groupStart(kStartVelocity)} + i);
    }
    sink.add("velocity_magnitude", vectorMagnitude(velocities, std::min(dim, 3)));
    for (int32_t i = 0; i < dim; ++i) {
      sink.add(codes.name(int64_t{groupStart(kStartVelocity)} + i), i < 3 ? velocities[i] : 0.0);
    }
  }
  if (layout.switchOn(kAccelerationSwitch)) addGroup(sink, codes, groupStart(kStartAcceleration), dim, valueAt);
  if (layout.switchOn(kPressureSwitch)) addGroup(sink, codes, groupStart(kStartPressure), 1, valueAt);
  if (layout.vorticityFlag() && !layout.rotationFlag()) {
    const int32_t count = dim >= 0 && dim <= 3 ? layout.vorticityComponents[static_cast<std::size_t>(dim)] : 0;
    addGroup(sink, codes, groupStart(kStartVorticity), count, valueAt);
  }
  if (layout.switchOn(kThermalSwitch)) addGroup(sink, codes, groupStart(kStartTemperature), 1, valueAt);
  if (layout.switchOn(kNodeMassSwitch)) addGroup(sink, codes, groupStart(kStartGroup12F), 1, valueAt);
  if (layout.switchOn(kHeatFluxSwitch)) addGroup(sink, codes, groupStart(kStartHeatFlux), dim, valueAt);
  if (layout.magneticIntensityFlag()) {
    addGroup(sink, codes, groupStart(kStartMagnetic), layout.magneticComponents, valueAt);
  }
  if (layout.switchOn(kMagneticDensitySwitch)) {
    addGroup(sink, codes, groupStart(kStartMagneticDensity), layout.magneticComponents, valueAt);
  }
  if (layout.switchOn(kElectricSwitch)) addGroup(sink, codes, groupStart(kStartVoltage), 1, valueAt);
  if (layout.switchOn(kElectricIntensitySwitch)) {
    addGroup(sink, codes, groupStart(kStartElectricIntensity), layout.electricComponents, valueAt);
  }
  if (layout.switchOn(kCurrentDensitySwitch)) {
    addGroup(sink, codes, groupStart(kStartCurrent), layout.electricComponents, valueAt);
  }
  if (layout.switchOn(kLorentzForceSwitch)) addGroup(sink, codes, groupStart(kStartLorentz), dim, valueAt);
  addContinuumColumns(sink, layout, node);
  if (layout.switchOn(kResidualSwitch)) sink.add("error_norm", node.value(groupStart(kStartResidual)));

  // Reaction sums, read from the node's residual record (zeros without one).
  if (layout.reactionFlag() && sourceValue(sources.localFrameCount) > 0 && layout.fieldActive[kFieldContinuum]) {
    for (int32_t i = 0; i < std::min(dim, 3); ++i) {
      sink.add(kLocalSumNames[static_cast<std::size_t>(i)], residualAt(int64_t{groupStart(kStartDisplacement)} + i));
    }
  }
  if (layout.reactionFlag()) {
    for (int32_t i = 0; i < std::min(dim, 3); ++i) {
      sink.add(kSumNames[static_cast<std::size_t>(i)], residualAt(int64_t{groupStart(kStartVelocity)} + i));
    }
  }
  if (layout.switchOn(kStressSumSwitch)) {
    const int64_t stressSums = groupStart(kStartLeastSquaresStress);  // the group keyed 0x40000088
    if (dim == 2) {
      for (int32_t i = 0; i < 3; ++i)
        sink.add(kStressSumNames2D[static_cast<std::size_t>(i)], residualAt(stressSums + i));
    } else {
      for (int32_t i = 0; i < 6; ++i)
        sink.add(kStressSumNames3D[static_cast<std::size_t>(i)], residualAt(stressSums + i));
    }
  }
  if (layout.momentSumFlag()) {
    if (rot == 1) {
      sink.add("sum_mz", residualAt(groupStart(kStartRotationalVelocity)));
    } else {
      for (int32_t i = 0; i < std::min(dim, 3); ++i) {
        sink.add(kMomentSumNames[static_cast<std::size_t>(i)],
                 residualAt(int64_t{groupStart(kStartRotationalVelocity)} + i));
      }
    }
  }
  if (layout.switchOn(kThermalSwitch)) sink.add("sum_t", residualAt(groupStart(kStartTemperature)));
  if (layout.switchOn(kElectricSwitch)) sink.add("sum_e", residualAt(groupStart(kStartVoltage)));

  if (layout.userVariableCount > 0) {
    const int32_t count = layout.userVariableCount;
    std::vector<std::string> names;
    if (sink.collectingNames()) names = historyVariableNames(count);
    for (int32_t i = 0; i < count; ++i) {
      sink.add(sink.collectingNames() ? std::string_view(names[static_cast<std::size_t>(i)]) : std::string_view(),
               node.value(int64_t{groupStart(kStartHistory)} + i));
    }
  }
  if (sourceValue(sources.contactSurfaceCount) > 0) {
    sink.add("contact_status", std::trunc(node.contact.at(2)));
    sink.add("contact_pressure", node.contact.at(18));
    if (runState().userRuntimeOption != 0) {
      sink.add("cnormal_x", node.contact.at(13));
      sink.add("cnormal_y", node.contact.at(14));
      sink.add("cnormal_z", node.contact.at(15));
    }
  }
}

// A point of a shell element result record.
struct ShellPoint {
  RecordView record;      // the values before the five-double tail
  int64_t base = 0;       // first value of the point
  int64_t resultant = 0;  // first of the six section resultants of the point
  double value(int64_t offset) const { return offset < 0 ? 0.0 : record.at(base + offset); }
};

RowPackedSymmetricTensor tensorAt(const ShellPoint& point, int32_t start) {
  double six[6];
  for (int32_t i = 0; i < 6; ++i) six[i] = point.value(int64_t{start} + i);
  return loadPacked<RowPackedSymmetricTensor>(six);
}

// The shell columns of one point, in file order.
void walkShellColumns(ColumnSink& sink, const ShellPoint& point, const LayoutCodes& codes) {
  const AnalysisLayout& layout = analysisLayout();
  const int32_t dim = dimension();
  const auto valueAt = [&point](int64_t position) { return point.value(position); };
  if (layout.switchOn(kHeatFluxSwitch)) addGroup(sink, codes, groupStart(kStartHeatFlux), dim, valueAt);
  if (layout.switchOn(kStressSwitch)) {
    for (int32_t i = 0; i < 6; ++i)
      sink.add(kSectionNames[static_cast<std::size_t>(i)], point.record.at(point.resultant + i));
  }
  addContinuumColumns(sink, layout, point);
  if (layout.switchOn(kHeatFluxSwitch)) addGroup(sink, codes, groupStart(kStartHeatFlux), dim, valueAt);
  if (layout.magneticIntensityFlag()) {
    addGroup(sink, codes, groupStart(kStartMagnetic), layout.magneticComponents, valueAt);
  }
  if (layout.switchOn(kMagneticDensitySwitch)) {
    addGroup(sink, codes, groupStart(kStartMagneticDensity), layout.magneticComponents, valueAt);
  }
  if (layout.switchOn(kElectricIntensitySwitch)) {
    addGroup(sink, codes, groupStart(kStartElectricIntensity), layout.electricComponents, valueAt);
  }
  if (layout.switchOn(kCurrentDensitySwitch)) {
    addGroup(sink, codes, groupStart(kStartCurrent), layout.electricComponents, valueAt);
  }
  if (layout.switchOn(kLorentzForceSwitch)) addGroup(sink, codes, groupStart(kStartLorentz), dim, valueAt);
  if (layout.switchOn(kResidualSwitch)) sink.add("error_norm", point.value(groupStart(kStartResidual)));
}

bool meshHasStructuralElements() {
  const AnalysisLayout& layout = analysisLayout();
  return layout.familyCount[kFamilyRod] > 0 || layout.familyCount[kFamilyBeam] > 0 || layout.shellCount > 0;
}

int32_t shellColumnCount(const LayoutCodes& codes) {
  ColumnSink sink(true);
  walkShellColumns(sink, ShellPoint{}, codes);
  return static_cast<int32_t>(sink.names.size());
}

void appendNameBlock(std::string& block, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    block += name;
    block.push_back('\0');
  }
}

std::string defaultDateText() { return currentDateText(); }

bool isShellType(int32_t type) { return type == 18 || type == 19 || type == 21 || type == 22 || type == 23; }

int32_t toInt(double value) {
  if (!(value >= static_cast<double>(std::numeric_limits<int32_t>::min()) &&
        value <= static_cast<double>(std::numeric_limits<int32_t>::max()))) {
    return 0;
  }
  return static_cast<int32_t>(value);
}

}  // namespace

int32_t nodeColumnCount() { return writerState().nodeColumnCount; }
int32_t stepCounter() { return writerState().stepCounter; }
int32_t meshBlocksWritten() { return writerState().meshBlocksWritten; }
int32_t resultBuildStamp() { return VORBIX_BUILD_STAMP; }

void setResultDateTextSource(DateTextSource source) { writerState().dateTextSource = source; }

void resetResultWriterState() {
  WriterState& state = writerState();
  state.nodeColumnCount = 0;
  state.stepCounter = 0;
  state.meshBlocksWritten = 0;
  clearJobFileNames();
}

void setStepResultsPath(const std::wstring& extension) { resultFileNames().oub = makeJobPath(extension); }

std::vector<std::string> nodeColumnNames() {
  ColumnSink sink(true);
  NodeSource none;
  walkNodeColumns(sink, none, layoutCodes());
  return std::move(sink.names);
}

int32_t buildElementColumnNames(std::string& block, int32_t* rodColumns, int32_t* beamColumns, int32_t* shellColumns) {
  const AnalysisLayout& layout = analysisLayout();
  block.clear();
  int32_t rods = 0;
  int32_t beams = 0;
  int32_t shells = 0;
  if (meshHasStructuralElements()) {
    if (layout.familyCount[kFamilyRod] > 0 && layout.reactionFlag()) {
      block += kBeamNames[0];
      block.push_back('\0');
      rods = 1;
    }
    if (layout.familyCount[kFamilyBeam] > 0 && layout.reactionFlag()) {
      appendNameBlock(block, std::vector<std::string>(kBeamNames.begin(), kBeamNames.end()));
      beams = static_cast<int32_t>(kBeamNames.size());
    }
    if (layout.shellCount > 0) {
      ColumnSink sink(true);
      walkShellColumns(sink, ShellPoint{}, layoutCodes());
      appendNameBlock(block, sink.names);
      shells = static_cast<int32_t>(sink.names.size());
    }
    if (block.empty()) block.push_back('\0');
  }
  if (rodColumns) *rodColumns = rods;
  if (beamColumns) *beamColumns = beams;
  if (shellColumns) *shellColumns = shells;
  return static_cast<int32_t>(block.size());
}

ShellCorners shellCornerPoints(int32_t elementType, int32_t firstPointCount) {
  ShellCorners corners;
  switch (elementType) {
    case 18:
      corners.count = 3;
      corners.points = firstPointCount == 1 ? std::array<int32_t, 4>{0, 0, 0, 0} : std::array<int32_t, 4>{0, 1, 2, 0};
      break;
    case 19:
      corners.count = 3;
      corners.points = {0, 1, 2, 0};
      break;
    case 21:
      corners.count = 4;
      corners.points = firstPointCount == 1 ? std::array<int32_t, 4>{0, 0, 0, 0} : std::array<int32_t, 4>{0, 1, 3, 2};
      break;
    case 22:
      corners.count = 4;
      corners.points = {0, 2, 8, 6};
      break;
    case 23:
      corners.count = 4;
      corners.points = {0, 3, 15, 12};
      break;
    default:
      break;
  }
  return corners;
}

void writeResultHeader(bool initial) {
  const AnalysisLayout& layout = analysisLayout();
  ResultFileNames& names = resultFileNames();
  if (names.oub.empty()) names.oub = makeJobPath(L".oub");
  ResultFile file(names.oub);

  OubHeader header;
  const DateTextSource source = writerState().dateTextSource ? writerState().dateTextSource : defaultDateText;
  const std::string date = source();
  std::copy_n(date.begin(), std::min(date.size(), header.dateText.size()), header.dateText.begin());
  header.buildStamp = resultBuildStamp();
  header.analysisOrdinal = absInt(layout.stageAnalysisType) - (kKwStatic - 1);  // static is 1
  const int32_t timeKind = initial ? 0 : headerTimeKind();
  header.flags = timeKind;
  if (mdbLastIndex(kDbNode, nullptr, 0) != layout.highestNode) header.flags |= 8;
  if (arcLengthActive()) header.flags |= 16;

  const std::vector<std::string> columns = nodeColumnNames();
  std::string nodeBlock;
  appendNameBlock(nodeBlock, columns);
  if (nodeBlock.empty()) nodeBlock.push_back('\0');
  std::string elementBlock;
  const int32_t elementBlockLength =
      buildElementColumnNames(elementBlock, &header.rodColumns, &header.beamColumns, &header.shellColumns);

  const int64_t firstStep = int64_t{OubHeader::kSize} + static_cast<int64_t>(nodeBlock.size()) + elementBlockLength;
  if (firstStep > std::numeric_limits<int32_t>::max()) fatalExit(91);
  header.firstStepOffset = static_cast<int32_t>(firstStep);
  header.floatsPerNodeRow = static_cast<int32_t>(columns.size()) + 1;

  file.seek(0);
  file.writeRecord(header);
  file.write(std::as_bytes(std::span(nodeBlock.data(), nodeBlock.size())));
  if (elementBlockLength > 0) file.write(std::as_bytes(std::span(elementBlock.data(), elementBlock.size())));
  file.close();

  writerState().nodeColumnCount = static_cast<int32_t>(columns.size());
  if (std::find(names.stepHeadersWritten.begin(), names.stepHeadersWritten.end(), names.oub) ==
      names.stepHeadersWritten.end()) {
    names.stepHeadersWritten.push_back(names.oub);
  }
}

void writeElementResultBlock(ResultFile& file) {
  const AnalysisLayout& layout = analysisLayout();
  const LayoutCodes codes = layoutCodes();
  const int32_t shellColumns = layout.shellCount > 0 ? shellColumnCount(codes) : 0;
  const int32_t last = fdbLastIndex(kElementResultsFdb, nullptr, 0);
  std::vector<double> record;
  std::vector<float> values;
  for (int32_t element = 0; element <= last; ++element) {
    int32_t length = 0;
    const double* stored = fdbReadRecordWithLength(kElementResultsFdb, element, &length, 0);
    if (stored == nullptr || length < kElementRecordTail) continue;
    record.assign(stored, stored + length);  // the page frame may be replaced by the next read
    const int32_t dataCount = length - kElementRecordTail;
    const int32_t type = toInt(record[static_cast<std::size_t>(dataCount)]);
    const int32_t firstPoints = toInt(record[static_cast<std::size_t>(dataCount) + 1]);
    const int32_t secondPoints = toInt(record[static_cast<std::size_t>(dataCount) + 2]);
    const int32_t layers = toInt(record[static_cast<std::size_t>(dataCount) + 3]);
    const int32_t totalPoints = toInt(record[static_cast<std::size_t>(dataCount) + 4]);
    const RecordView data{record.data(), dataCount};

    OubElementHead head;
    head.element = element;
    values.clear();
    if (type == 2) {
      if (!layout.reactionFlag()) continue;
      head.columnsPerPoint = 1;
      head.pointsPerLayer = 1;
      head.layers = 1;
      values.push_back(static_cast<float>(data.at(0)));
    } else if (type == 3) {
      if (!layout.reactionFlag()) continue;
      head.columnsPerPoint = 6;
      head.pointsPerLayer = 2;
      head.layers = 1;
      for (int32_t i = 0; i < 12; ++i) values.push_back(static_cast<float>(data.at(i)));
    } else if (type == 20) {
      mdbReportMissingDatabase(kDb25, type, 1);
      fatalExit(0);
    } else if (isShellType(type)) {
      if (shellColumns == 0) continue;
      const ShellCorners corners = shellCornerPoints(type, firstPoints);
      head.columnsPerPoint = shellColumns;
      head.pointsPerLayer = static_cast<int16_t>(corners.count);
      head.layers = 2;
      const int64_t perPoint = layout.valuesPerNode;
      for (const int32_t layer : {0, layers - 1}) {
        for (int32_t c = 0; c < corners.count; ++c) {
          const int32_t point = corners.points[static_cast<std::size_t>(c)];
          ShellPoint shellPoint;
          shellPoint.record = data;
          shellPoint.base = perPoint * (int64_t{layer} * firstPoints * secondPoints + point);
          shellPoint.resultant = perPoint * totalPoints + 6 * int64_t{point};
          ColumnSink sink(false);
          walkShellColumns(sink, shellPoint, codes);
          sink.values.resize(static_cast<std::size_t>(shellColumns), 0.0f);
          values.insert(values.end(), sink.values.begin(), sink.values.end());
        }
      }
    } else {
      continue;
    }
    if (values.empty()) continue;
    file.writeRecord(head);
    file.writeFloats(values);
  }
  OubElementHead terminator;
  terminator.element = -1;
  terminator.columnsPerPoint = 0;
  terminator.pointsPerLayer = 0;
  terminator.layers = 0;
  file.writeRecord(terminator);
}

void writeMeshBinary(ResultFile& file) {
  if (analysisLayout().meshOutputFlag == 0) return;
  const bool threeDimensional = dimension() >= 3;
  const int32_t lastNode = mdbLastIndex(kDbNode, nullptr, 0);
  for (int32_t node = 0; node <= lastNode; ++node) {
    const RecordView coordinates = realRecord(kDbNode, node);
    if (coordinates.values == nullptr) continue;
    OubMeshNode record;
    record.node = node;
    record.x = static_cast<float>(coordinates.at(0));
    record.y = static_cast<float>(coordinates.at(1));
    record.z = threeDimensional ? static_cast<float>(coordinates.at(2)) : 0.0f;
    file.writeRecord(record);
  }
  file.writeRecord(OubMeshNode{});

  const int32_t lastElement = mdbLastIndex(kDb25, nullptr, 0);
  std::vector<std::byte> nodes;
  for (int32_t element = 0; element <= lastElement; ++element) {
    int32_t length = 0;
    const int32_t* stored = mdbIntRecordWithLength(kDb25, element, &length, 0);
    if (stored == nullptr || length < 1) continue;
    const int32_t nodeCount = std::min(length - 1, int32_t{std::numeric_limits<int16_t>::max()});
    const int32_t type = stored[0];
    if (type < std::numeric_limits<int16_t>::min() || type > std::numeric_limits<int16_t>::max()) fatalExit(0);
    int32_t materialLength = 0;
    const int32_t* material = mdbIntRecordWithLength(kDbElementMaterialtype, element, &materialLength, 0);
    OubMeshElementHead head;
    head.element = element;
    head.type = static_cast<int16_t>(type);
    head.nodeCount = static_cast<int16_t>(nodeCount);
    head.material = material != nullptr && materialLength > 0 ? material[0] : 0;
    head.reserved = 0;
    file.writeRecord(head);
    nodes.resize(static_cast<std::size_t>(nodeCount) * 4);
    for (int32_t i = 0; i < nodeCount; ++i) putLittleEndian(nodes.data() + 4 * i, stored[1 + i]);
    file.write(nodes);
  }
  OubMeshElementHead terminator;
  terminator.element = -1;
  terminator.type = -1;
  terminator.nodeCount = 0;
  file.writeRecord(terminator);
  ++writerState().meshBlocksWritten;
}

void writeStepResults(bool initial) {
  const AnalysisLayout& layout = analysisLayout();
  ResultFileNames& names = resultFileNames();
  const bool headerWritten =
      !names.oub.empty() && std::find(names.stepHeadersWritten.begin(), names.stepHeadersWritten.end(), names.oub) !=
                                names.stepHeadersWritten.end();
  if (!headerWritten) writeResultHeader(initial);

  const int32_t columns = writerState().nodeColumnCount;
  std::vector<float> absentRow(static_cast<std::size_t>(columns) + 1, 0.0f);
  ResultFile file(names.oub);

  const RecordView timeRecord = realRecord(kDb245, 0);
  const double currentTime = timeRecord.at(0);
  const int32_t lastCoordinate = mdbLastIndex(kDbNode, nullptr, 0);
  const int32_t lastNode = std::min(lastCoordinate, layout.highestNode);

  file.seekToEnd();
  const int64_t recordOffset = file.position();
  OubStepRecord step;
  step.stepIndex = writerState().stepCounter++;
  step.time = arcLengthActive() ? arcLengthLoadFactor() : currentTime;
  step.lastNode = lastNode;
  step.lastElement = mdbLastIndex(kDb25, nullptr, 0);
  step.nodeRowsOffset = recordOffset + static_cast<int64_t>(OubStepRecord::kSize);
  file.writeRecord(step);  // end, element and mesh offsets stay 0 until the step is complete

  const LayoutCodes codes = layoutCodes();
  for (int32_t node = 0; node <= lastNode; ++node) {
    NodeSource source;
    source.values = mdbRealRecordWithLength(kDb254, node, &source.valueCount, 0);
    if (source.values == nullptr) {
      file.writeFloats(absentRow);
      continue;
    }
    source.coordinates = realRecord(kDbNode, node);
    source.residual = realRecord(kDb260, node);
    source.contact = realRecord(kDb249, node);
    source.physicsFlags = mdbIntRecordWithLength(kDb251, node, &source.physicsFlagCount, 0);
    source.time = currentTime;
    ColumnSink sink(false);
    sink.values.reserve(static_cast<std::size_t>(columns) + 1);
    sink.values.push_back(1.0f);
    walkNodeColumns(sink, source, codes);
    // The row length is the one the header declares, whatever the flags of this step say.
    sink.values.resize(static_cast<std::size_t>(columns) + 1, 0.0f);
    file.writeFloats(sink.values);
  }
  if (meshHasStructuralElements()) {
    step.elementBlockOffset = file.position();
    writeElementResultBlock(file);
  }
  if (layout.meshOutputFlag) {
    step.meshBlockOffset = file.position();
    writeMeshBinary(file);
  }
  step.endOffset = file.position();
  file.seek(recordOffset);
  file.writeRecord(step);
  file.close();

  if (getEnvInt("KIVO_V4") > 0) writeNodeResultsText();
  if (getEnvInt("KIVO_SW") > 0 && !initial && layout.displacementFlag()) {
    writeNodeMotionExport();
    writeTetraStressExport();
  }
}

}  // namespace vorbix

/*
 * Builds the node and element result columns from one walk that either collects column names or
 * collects one row of values, so the names and the values of a row always line up. walkNodeColumns
 * reads a node's value, coordinate, residual, contact and physics-flag records through NodeSource.
 * walkShellColumns reads one shell point of an element record through ShellPoint. Both skip groups
 * the analysis layout switches off. binaryNodeRows runs the node walk for many nodes at once,
 * splitting them into blocks on the store pool. ElementResultWalk steps through the paged element
 * records, copying each into its own buffer and turning it into an ElementResultBlock.
 */
#include "results/result_columns.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/nodal_layout.h"
#include "core/fatal.h"
#include "core/numerics/tensor_helpers.h"
#include "core/run_state.h"
#include "core/store/fdb.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"
#include "core/store/shared_work.h"
#include "results/record_views.h"
#include "results/result_sources.h"

namespace vorbix {
namespace {

using result_records::layoutCodes;
using result_records::LayoutCodes;
using result_records::realRecord;
using result_records::RecordView;

// A history-variable name buffer, as handed to the user library.
constexpr int32_t kHistoryNameBytes = 60;
// An element result record ends with five doubles: type, the two in-plane point counts, the
// layer count and the total point count.
constexpr int32_t kElementRecordTail = 5;
// Physics flag of a node of the flow field whose velocities are not results.
constexpr int32_t kFlowNodeVelocityFlag = 0x40;

int32_t dimension() { return runState().dimension; }

// The sign of the stage analysis type is dropped, so a negative stored code matches the same
// keyword as its positive form.
bool isStage(KeywordCode type) { return absInt(analysisLayout().stageAnalysisType) == type; }


// Any nonzero flag from the result sources counts as active.
bool arcLengthActive() { return resultSources().arcLengthActive() != 0; }
double arcLengthLoadFactor() { return resultSources().arcLengthLoadFactor(); }

// Everything one node row reads. With no value record (the name walk) every value is 0.
struct NodeSource {
  // Null in the name walk; then value() returns 0 for every position, so the walk adds the same
  // columns with zero values.
  double* values = nullptr;  // the live value record: frequency-domain amplitudes are copied into it
  int32_t valueCount = 0;
  RecordView coordinates;
  RecordView residual;
  RecordView contact;
  const int32_t* physicsFlags = nullptr;
  int32_t physicsFlagCount = 0;
  // Only the frequency-domain velocity and acceleration magnitudes use this.
  double time = 0.0;

  // Positions outside the record, including a group start of -1, read 0 rather than faulting.
  double value(int64_t position) const { return position >= 0 && position < valueCount ? values[position] : 0.0; }
  // Silently does nothing when either position is outside the record, so a missing group leaves
  // the target value unchanged.
  void copyValue(int64_t from, int64_t to) {
    if (from >= 0 && from < valueCount && to >= 0 && to < valueCount) values[to] = values[from];
  }
};

// Name arrays are indexed by the component offset within a group, so their order must match the
// order of the six values stored from the group start.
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

// count values of a group, named by the layout.
template <class Reader>
void addGroup(ColumnSink& sink, const LayoutCodes& layout, int32_t start, int32_t count, Reader read) {
  // The column name is the layout keyword at the same position as the value, so a group's names
  // follow the layout's keyword list.
  for (int32_t i = 0; i < count; ++i) sink.add(layout.name(int64_t{start} + i), read(int64_t{start} + i));
}

// Gathers the six consecutive values from start (zeros outside the record) into a packed symmetric
// tensor for the invariant and equivalent-strain helpers.
RowPackedSymmetricTensor tensorAt(const NodeSource& node, int32_t start) {
  double six[6];
  for (int32_t i = 0; i < 6; ++i) six[i] = node.value(int64_t{start} + i);
  return loadPacked<RowPackedSymmetricTensor>(six);
}

// The stress (with its invariants), strain, plastic-strain, yield-function and creep columns,
// the same for a node row and a shell point.
template <class Source>
void addContinuumColumns(ColumnSink& sink, const AnalysisLayout& layout, const Source& source) {
  // First position of a value group in a node record; -1 when the layout has no such group.
  const auto groupStart = [&layout](GroupStartSlot slot) { return layout.groupStart[slot]; };
  // The stress invariants are computed from the same six values just written, so they are zero in
  // the name walk.
  if (layout.switchOn(kGroupStress)) {
    for (int32_t i = 0; i < 6; ++i)
      sink.add(kStressNames[static_cast<std::size_t>(i)], source.value(int64_t{groupStart(kStartStress)} + i));
    const StressInvariants invariants = stressInvariants(tensorAt(source, groupStart(kStartStress)));
    sink.add(kInvariantNames[0], invariants.equivalent);
    sink.add(kInvariantNames[1], invariants.tresca);
    sink.add(kInvariantNames[2], invariants.maximum);
    sink.add(kInvariantNames[3], invariants.intermediate);
    sink.add(kInvariantNames[4], invariants.minimum);
  }
  if (layout.switchOn(kGroupTotalStrain)) {
    for (int32_t i = 0; i < 6; ++i)
      sink.add(kStrainNames[static_cast<std::size_t>(i)], source.value(int64_t{groupStart(kStartTotalStrain)} + i));
    // The equivalent strain is a binary-only column; the text set leaves it out.
    if (sink.set() == ColumnSet::kBinary) {
      sink.add("eps_equiv", equivalentStrain(tensorAt(source, groupStart(kStartTotalStrain))));
    }
  }
  if (layout.switchOn(kGroupEquivalentPlasticStrain)) {
    // Unlike the six-component groups, these single values pass the group start straight through,
    // so a start of -1 reads 0.
    sink.add("eps_plastic", source.value(groupStart(kStartEquivalentPlasticStrain)));
  }
  if (layout.switchOn(kGroupYield)) sink.add("yield_func", source.value(groupStart(kStartYield)));
  if (layout.switchOn(kGroupCreepStrain)) {
    for (int32_t i = 0; i < 6; ++i)
      sink.add(kCreepNames[static_cast<std::size_t>(i)], source.value(int64_t{groupStart(kStartCreepStrain)} + i));
  }
}


// Asks the user library for count history-variable names, each written into its own zeroed
// fixed-size buffer; a count of zero or less returns an empty list without calling the library.
std::vector<std::string> historyVariableNames(int32_t count) {
  std::vector<std::string> names(static_cast<std::size_t>(std::max(count, 0)));
  if (count <= 0) return names;
  std::vector<std::array<char, kHistoryNameBytes>> buffers(names.size());
  std::vector<char*> pointers(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Zero-filling means a name the library leaves short or empty still ends in a terminator.
    buffers[i].fill('\0');
    pointers[i] = buffers[i].data();
  }
  resultSources().historyVariableNames(pointers.data(), count, kHistoryNameBytes);
  for (std::size_t i = 0; i < names.size(); ++i) {
    buffers[i][kHistoryNameBytes - 1] = '\0';  // the library's text is terminated here
    names[i] = buffers[i].data();
  }
  return names;
}

// The node columns, block by block in file order.
void walkNodeColumns(ColumnSink& sink, NodeSource& node, const LayoutCodes& codes) {
  const AnalysisLayout& layout = analysisLayout();
  // Read once per row from the layout at hand (the walk runs for every node of every step).
  const auto groupStart = [&layout](GroupStartSlot slot) { return layout.groupStart[slot]; };
  // rot is the number of rotation components per node; it also widens the frequency-domain
  // displacement copy below.
  const int32_t dim = dimension();
  const int32_t rot = layout.rotationComponents;
  const auto valueAt = [&node](int64_t position) { return node.value(position); };
  const auto residualAt = [&node](int64_t position) { return node.residual.at(position); };

  // Frequency-domain phases; the amplitudes replace the node's own values from here on.
  if (isStage(kKwFrequencydomain)) {
    // Indexed by frequency slot; a negative amplitude column means the quantity has no
    // frequency-domain results.
    const int32_t* columns = layout.frequencyColumns;
    if (columns[kFrequencyDisplacementAmplitude] >= 0) {
      for (int32_t i = 0; i < dim + rot; ++i) {
        // Phase keyword codes are taken as consecutive from kKwFreqphaseDispx, one per
        // displacement and rotation component. The amplitude is then copied over the displacement
        // slot. Because this runs before the displacement columns, those columns later read
        // amplitudes.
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

  // With mesh displacement on, the displacement values come from the mesh-displacement group,
  // while the column names below still come from the displacement group positions.
  const int32_t displacement = layout.switchOn(kGroupMeshDisplacement) ? groupStart(kStartMeshDisplacement)
                                                                             : groupStart(kStartDisplacement);
  double displacementValues[3] = {0.0, 0.0, 0.0};
  // At most three components feed the magnitude; in 2D the third stays 0, so the magnitude is the
  // 2D length.
  for (int32_t i = 0; i < std::min(dim, 3); ++i) displacementValues[i] = node.value(int64_t{displacement} + i);
  const double displacementMagnitude = vectorMagnitude(displacementValues, std::min(dim, 3));
  if (layout.displacementFlag()) sink.add("disp_magnitude", displacementMagnitude);
  if (layout.displacementFlag() && layout.frequencyColumns[kFrequencyDisplacementAmplitude] >= 0) {
    // Example: time 3.14159 gives t = 2, velocity_magnitude = 4 |u| and acceleration_magnitude = 8
    // |u|; this velocity column is added again below if the velocity block also runs.
    const double t = 4.0 * node.time / 6.283185307179586;
    const double velocity = 2.0 * t * displacementMagnitude;
    sink.add("velocity_magnitude", velocity);
    sink.add("acceleration_magnitude", t * velocity);
  }
  const ResultSources& sources = resultSources();
  if (layout.displacementFlag() && sources.cylindricalOutput() != 0) {
    double radial = 0.0;
    double tangential = 0.0;
    double axial = 0.0;
    // The directions are only computed for a row of values; the name walk still adds the three
    // columns so the column count matches.
    if (!sink.collectingNames()) {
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

  // Velocity columns appear in a dynamic stage with reactions on, or whenever the flow field is
  // active.
  const bool dynamicReactions = layout.reactionFlag() && isStage(kKwDynamic);
  if (dynamicReactions || layout.fieldActive[kFieldFlow]) {
    double velocities[3] = {0.0, 0.0, 0.0};
    // A flow node whose first physics flag has the velocity bit set writes zero velocities; this
    // test is skipped when dynamic reactions select the block, so those always read the stored
    // velocities.
    const bool flowNode = !dynamicReactions && node.physicsFlags != nullptr && node.physicsFlagCount > 0 &&
                          (node.physicsFlags[0] & kFlowNodeVelocityFlag) != 0;
    for (int32_t i = 0; i < std::min(dim, 3); ++i) {
      velocities[i] = flowNode ? 0.0 : node.value(int64_t{groupStart(kStartVelocity)} + i);
    }
    sink.add("velocity_magnitude", vectorMagnitude(velocities, std::min(dim, 3)));
    for (int32_t i = 0; i < dim; ++i) {
      // For dim above 3 the extra velocity components are written as 0 rather than read.
      sink.add(codes.name(int64_t{groupStart(kStartVelocity)} + i), i < 3 ? velocities[i] : 0.0);
    }
  }
  if (layout.switchOn(kGroupAcceleration)) addGroup(sink, codes, groupStart(kStartAcceleration), dim, valueAt);
  if (layout.switchOn(kGroupPressure)) addGroup(sink, codes, groupStart(kStartPressure), 1, valueAt);
  if (layout.vorticityFlag() && !layout.rotationFlag()) {
    // The vorticity component count is looked up by dimension; a dimension outside 0..3 gives no
    // columns.
    const int32_t count = dim >= 0 && dim <= 3 ? layout.vorticityComponents[static_cast<std::size_t>(dim)] : 0;
    addGroup(sink, codes, groupStart(kStartVorticity), count, valueAt);
  }
  if (layout.switchOn(kGroupTemperature)) addGroup(sink, codes, groupStart(kStartTemperature), 1, valueAt);
  // Node mass is a binary-only column.
  if (layout.switchOn(kGroupNodeMass) && sink.set() == ColumnSet::kBinary) addGroup(sink, codes, groupStart(kStartNodeMass), 1, valueAt);
  if (layout.switchOn(kGroupHeatFlux)) addGroup(sink, codes, groupStart(kStartHeatFlux), dim, valueAt);
  if (layout.magneticIntensityFlag()) {
    addGroup(sink, codes, groupStart(kStartMagnetic), layout.magneticComponents, valueAt);
  }
  if (layout.switchOn(kGroupMagneticFluxDensity)) {
    addGroup(sink, codes, groupStart(kStartMagneticDensity), layout.magneticComponents, valueAt);
  }
  if (layout.switchOn(kGroupVoltage)) addGroup(sink, codes, groupStart(kStartVoltage), 1, valueAt);
  if (layout.switchOn(kGroupElectricIntensity)) {
    addGroup(sink, codes, groupStart(kStartElectricIntensity), layout.electricComponents, valueAt);
  }
  if (layout.switchOn(kGroupCurrentDensity)) {
    addGroup(sink, codes, groupStart(kStartCurrent), layout.electricComponents, valueAt);
  }
  if (layout.switchOn(kGroupLorentzForce)) addGroup(sink, codes, groupStart(kStartLorentz), dim, valueAt);
  addContinuumColumns(sink, layout, node);
  if (layout.switchOn(kGroupResidual)) sink.add("error_norm", node.value(groupStart(kStartResidual)));

  // Reaction sums, read from the node's residual record (zeros without one).
  if (sink.set() == ColumnSet::kBinary && layout.reactionFlag() && sources.localFrameCount() > 0 &&
      layout.fieldActive[kFieldContinuum]) {
    for (int32_t i = 0; i < std::min(dim, 3); ++i) {
      // The local reaction sums read the residual record at the displacement positions and only
      // appear in the binary set when local frames exist and the continuum field is active.
      sink.add(kLocalSumNames[static_cast<std::size_t>(i)], residualAt(int64_t{groupStart(kStartDisplacement)} + i));
    }
  }
  if (layout.reactionFlag()) {
    for (int32_t i = 0; i < std::min(dim, 3); ++i) {
      // The global sums read the residual at the velocity group positions; without a residual
      // record they are 0.
      sink.add(kSumNames[static_cast<std::size_t>(i)], residualAt(int64_t{groupStart(kStartVelocity)} + i));
    }
  }
  if (layout.switchOn(kGroupLeastSquaresStress)) {
    const int64_t stressSums = groupStart(kStartLeastSquaresStress);  // the group keyed kKwLeastSquaresStressXx
    // A 2D mesh has three in-plane stress sums; any other dimension writes all six.
    if (dim == 2) {
      for (int32_t i = 0; i < 3; ++i)
        sink.add(kStressSumNames2D[static_cast<std::size_t>(i)], residualAt(stressSums + i));
    } else {
      for (int32_t i = 0; i < 6; ++i)
        sink.add(kStressSumNames3D[static_cast<std::size_t>(i)], residualAt(stressSums + i));
    }
  }
  if (layout.momentSumFlag()) {
    // With a single rotation component only the out-of-plane moment sum is written; otherwise up
    // to three moment sums.
    if (rot == 1) {
      sink.add("sum_mz", residualAt(groupStart(kStartRotationalVelocity)));
    } else {
      for (int32_t i = 0; i < std::min(dim, 3); ++i) {
        sink.add(kMomentSumNames[static_cast<std::size_t>(i)],
                 residualAt(int64_t{groupStart(kStartRotationalVelocity)} + i));
      }
    }
  }
  if (layout.switchOn(kGroupTemperature)) sink.add("sum_t", residualAt(groupStart(kStartTemperature)));
  if (layout.switchOn(kGroupVoltage)) sink.add("sum_e", residualAt(groupStart(kStartVoltage)));

  if (layout.userVariableCount > 0) {
    const int32_t count = layout.userVariableCount;
    std::vector<std::string> names;
    // Names come from the user library only in the name walk; value rows pass an empty name, since
    // a value sink ignores it.
    if (sink.collectingNames()) names = historyVariableNames(count);
    for (int32_t i = 0; i < count; ++i) {
      sink.add(sink.collectingNames() ? std::string_view(names[static_cast<std::size_t>(i)]) : std::string_view(),
               node.value(int64_t{groupStart(kStartHistory)} + i));
    }
  }
  if (sources.contactSurfaceCount() > 0) {
    // The record's state 1 is a contact node without a partner: free, written 0 like a node that
    // is no contact node; 2 in contact without friction, 3 sliding, 4 sticking.
    const double state = std::trunc(node.contact.at(2));
    // The integer flag marks this column for whole-number printing in the text files.
    sink.add("contact_status", state > 1.0 ? state : 0.0, true);
    // Entry 18 of the record: the normal stress of the node's stresses on the plane of the
    // contact; 22-24 the partner's normal at the contact point (0 when free).
    sink.add("contact_pressure", node.contact.at(18));
    // The contact normal columns exist only when the user runtime option is nonzero, so the column
    // list depends on that option as well as the layout.
    if (runState().userRuntimeOption != 0) {
      sink.add("cnormal_x", node.contact.at(22));
      sink.add("cnormal_y", node.contact.at(23));
      sink.add("cnormal_z", node.contact.at(24));
    }
  }
}

// A point of a shell element result record.
struct ShellPoint {
  RecordView record;      // the values before the five-double tail
  int64_t base = 0;       // first value of the point
  int64_t resultant = 0;  // first of the six section resultants of the point
  // A negative offset, such as a group start of -1, reads 0 instead of reading the value just
  // before base.
  double value(int64_t offset) const { return offset < 0 ? 0.0 : record.at(base + offset); }
};

// The same gather as the node overload, reading relative to the point's base.
RowPackedSymmetricTensor tensorAt(const ShellPoint& point, int32_t start) {
  double six[6];
  for (int32_t i = 0; i < 6; ++i) six[i] = point.value(int64_t{start} + i);
  return loadPacked<RowPackedSymmetricTensor>(six);
}

// The shell columns of one point, in file order.
void walkShellColumns(ColumnSink& sink, const ShellPoint& point, const LayoutCodes& codes) {
  const AnalysisLayout& layout = analysisLayout();
  const auto groupStart = [&layout](GroupStartSlot slot) { return layout.groupStart[slot]; };
  const int32_t dim = dimension();
  const auto valueAt = [&point](int64_t position) { return point.value(position); };
  if (layout.switchOn(kGroupHeatFlux)) addGroup(sink, codes, groupStart(kStartHeatFlux), dim, valueAt);
  if (layout.switchOn(kGroupStress)) {
    // Section resultants are read straight from the record at the point's resultant position, not
    // relative to base.
    for (int32_t i = 0; i < 6; ++i)
      sink.add(kSectionNames[static_cast<std::size_t>(i)], point.record.at(point.resultant + i));
  }
  addContinuumColumns(sink, layout, point);
  if (layout.switchOn(kGroupHeatFlux)) addGroup(sink, codes, groupStart(kStartHeatFlux), dim, valueAt);
  if (layout.magneticIntensityFlag()) {
    addGroup(sink, codes, groupStart(kStartMagnetic), layout.magneticComponents, valueAt);
  }
  if (layout.switchOn(kGroupMagneticFluxDensity)) {
    addGroup(sink, codes, groupStart(kStartMagneticDensity), layout.magneticComponents, valueAt);
  }
  if (layout.switchOn(kGroupElectricIntensity)) {
    addGroup(sink, codes, groupStart(kStartElectricIntensity), layout.electricComponents, valueAt);
  }
  if (layout.switchOn(kGroupCurrentDensity)) {
    addGroup(sink, codes, groupStart(kStartCurrent), layout.electricComponents, valueAt);
  }
  if (layout.switchOn(kGroupLorentzForce)) addGroup(sink, codes, groupStart(kStartLorentz), dim, valueAt);
  if (layout.switchOn(kGroupResidual)) sink.add("error_norm", point.value(groupStart(kStartResidual)));
}

// Counts the shell columns by running the name walk over an empty point; the element walk pads or
// cuts each point's values to this width.
int32_t shellColumnCount(ColumnSet set, const LayoutCodes& codes) {
  ColumnSink sink(set, true);
  walkShellColumns(sink, ShellPoint{}, codes);
  return static_cast<int32_t>(sink.names.size());
}

// The element types treated as shells: their records are read by corner point and layer.
bool isShellType(int32_t type) { return type == 18 || type == 19 || type == 21 || type == 22 || type == 23; }

int32_t toInt(double value) {
  // Out-of-range values and NaN (which fails both comparisons) give 0. In-range values truncate
  // toward zero, for example 3.9 gives 3.
  if (!(value >= static_cast<double>(std::numeric_limits<int32_t>::min()) &&
        value <= static_cast<double>(std::numeric_limits<int32_t>::max()))) {
    return 0;
  }
  return static_cast<int32_t>(value);
}

}  // namespace

// Reads 0 when the current-time record is missing, since an empty view reads 0 everywhere.
double currentAnalysisTime() { return realRecord(kDbCurrentTime, 0).at(0); }
bool arcLengthResultsActive() { return arcLengthActive(); }
// While arc-length control is active, the step time is the load factor rather than the analysis
// time.
double resultStepTime() { return arcLengthActive() ? arcLengthLoadFactor() : currentAnalysisTime(); }

std::vector<std::string> nodeColumnNamesOf(ColumnSet set) {
  ColumnSink sink(set, true);
  NodeSource none;
  // The empty NodeSource makes every value 0, so only the names matter here.
  walkNodeColumns(sink, none, layoutCodes());
  return std::move(sink.names);
}

bool nodeRowColumns(int32_t node, double time, ColumnSink& sink) {
  NodeSource source;
  // Without a value record the node has no row; the sink is left untouched and the caller keeps
  // its zero row.
  source.values = mdbRealRecordWithLength(kDbNodeValues, node, &source.valueCount, 0);
  if (source.values == nullptr) return false;
  // Coordinates, residual and contact records may each be missing; their columns then read 0.
  source.coordinates = realRecord(kDbNode, node);
  source.residual = realRecord(kDbNodeResidual, node);
  source.contact = realRecord(kDbContactNode, node);
  source.physicsFlags = mdbIntRecordWithLength(kDbNodePhysicsFlags, node, &source.physicsFlagCount, 0);
  source.time = time;
  walkNodeColumns(sink, source, layoutCodes());
  return true;
}

void binaryNodeRows(int32_t first, int32_t count, double time, int32_t columns, std::vector<float>& rows) {
  // Each row has columns + 1 floats: the leading 1 and then the node's columns. A negative columns
  // value gives width 0.
  const auto width = static_cast<std::size_t>(std::max(columns + 1, 0));
  // assign zeroes every row first, so a skipped node or a short walk leaves zeros.
  rows.assign(static_cast<std::size_t>(std::max(count, 0)) * width, 0.0f);
  // Nodes per item of the pool's work: a row takes about a microsecond.
  constexpr int32_t kBlockNodes = 1024;
  // Ceiling division: 2500 nodes give 3 blocks of 1024, 1024 and 452.
  const int32_t blocks = count > 0 ? (count + kBlockNodes - 1) / kBlockNodes : 0;
  // Each block uses its own sink and writes only rows begin..end-1, so blocks never touch the same
  // floats.
  const auto formBlock = [&](int32_t block) {
    ColumnSink sink(ColumnSet::kBinary, false);
    sink.values.reserve(width);
    sink.integers.reserve(width);
    const int32_t begin = block * kBlockNodes;
    const int32_t end = std::min(count, begin + kBlockNodes);
    for (int32_t k = begin; k < end; ++k) {
      sink.values.clear();
      sink.integers.clear();
      // The leading 1 column of every binary row, added before the node's own columns.
      sink.add("", 1.0);
      if (!nodeRowColumns(first + k, time, sink)) continue;
      float* row = rows.data() + static_cast<std::size_t>(k) * width;
      // Extra values beyond width are dropped; fewer leave the rest of the row zero.
      const std::size_t n = std::min(width, sink.values.size());
      for (std::size_t i = 0; i < n; ++i) row[i] = static_cast<float>(sink.values[i]);
    }
  };
  // The frequency-domain walk writes amplitudes into the node records, so its blocks run one after
  // another on this thread.
  if (isStage(kKwFrequencydomain)) {
    for (int32_t block = 0; block < blocks; ++block) formBlock(block);
    return;
  }
  forEachStoreItem(blocks, formBlock);
}

std::vector<std::string> shellColumnNamesOf(ColumnSet set) {
  ColumnSink sink(set, true);
  walkShellColumns(sink, ShellPoint{}, layoutCodes());
  return std::move(sink.names);
}

bool meshHasStructuralElements() {
  const AnalysisLayout& layout = analysisLayout();
  // Rods and beams are counted by family, shells by their own count.
  return layout.familyCount[kFamilyRod] > 0 || layout.familyCount[kFamilyBeam] > 0 || layout.shellCount > 0;
}

// Returns the in-layer indices of the corner points for each shell type; any other type gives
// count 0.
ShellCorners shellCornerPoints(int32_t elementType, int32_t firstPointCount) {
  ShellCorners corners;
  switch (elementType) {
    case 18:
      corners.count = 3;
      // For type 18 (and 21 below), a first point count of 1 means a single point per layer, so
      // every corner maps to point 0.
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

ElementResultWalk::ElementResultWalk(ColumnSet set, bool keepEmptyShells)
    : set_(set), keepEmptyShells_(keepEmptyShells) {
  // Counted once per walk; 0 when there are no shells, so shell blocks are then skipped unless
  // keepEmptyShells.
  shellColumns_ = analysisLayout().shellCount > 0 ? shellColumnCount(set, layoutCodes()) : 0;
  // The walk covers indices 0 through last_; a last index below 0 makes the walk empty.
  last_ = fdbLastIndex(kElementStateDatabase, nullptr, 0);
}

// Resumes at element_, skips records it cannot use, fills block with the first usable element and
// stops there; later calls continue from the next index.
bool ElementResultWalk::next(ElementResultBlock& block) {
  const AnalysisLayout& layout = analysisLayout();
  const LayoutCodes codes = layoutCodes();
  for (; element_ <= last_; ++element_) {
    const int32_t element = element_;
    int32_t length = 0;
    const double* stored = fdbReadRecordWithLength(kElementStateDatabase, element, &length, 0);
    // A missing record, or one too short to hold the five-double tail, is skipped.
    if (stored == nullptr || length < kElementRecordTail) continue;
    record_.assign(stored, stored + length);  // the page frame may be replaced by the next read
    const int32_t dataCount = length - kElementRecordTail;
    // The tail sits after the data values: type, two in-plane point counts, layers, total points.
    const int32_t type = toInt(record_[static_cast<std::size_t>(dataCount)]);
    const int32_t firstPoints = toInt(record_[static_cast<std::size_t>(dataCount) + 1]);
    const int32_t secondPoints = toInt(record_[static_cast<std::size_t>(dataCount) + 2]);
    const int32_t layers = toInt(record_[static_cast<std::size_t>(dataCount) + 3]);
    const int32_t totalPoints = toInt(record_[static_cast<std::size_t>(dataCount) + 4]);
    const RecordView data{record_.data(), dataCount};

    block.element = element;
    block.type = type;
    block.values.clear();
    // A type 2 block is one value for one point, given only while the reaction flag is on.
    if (type == 2) {
      if (!layout.reactionFlag()) continue;
      block.columnsPerPoint = 1;
      block.pointsPerLayer = 1;
      block.layers = 1;
      block.values.push_back(data.at(0));
    } else if (type == 3) {
      if (!layout.reactionFlag()) continue;
      block.columnsPerPoint = 6;
      block.pointsPerLayer = 2;
      block.layers = 1;
      // A type 3 block is 12 values read as two points of six columns each.
      for (int32_t i = 0; i < 12; ++i) block.values.push_back(data.at(i));
    } else if (type == 20) {
      // A type 20 record reports a missing element record and ends the run.
      mdbReportMissingDatabase(kDbElement, type, 1);
      fatalExit(0);
    } else if (isShellType(type)) {
      // A shell with no shell columns is skipped unless the caller asked to keep empty shells.
      if (shellColumns_ == 0 && !keepEmptyShells_) continue;
      const ShellCorners corners = shellCornerPoints(type, firstPoints);
      block.columnsPerPoint = shellColumns_;
      block.pointsPerLayer = corners.count;
      block.layers = 2;
      const int64_t perPoint = layout.valuesPerNode;
      // Only the first and the last layer are written; with a single layer both passes read layer
      // 0.
      for (const int32_t layer : {0, layers - 1}) {
        for (int32_t c = 0; c < corners.count; ++c) {
          const int32_t point = corners.points[static_cast<std::size_t>(c)];
          ShellPoint shellPoint;
          shellPoint.record = data;
          // Points are numbered layer by layer. Example: perPoint 10, point counts 2 and 2, layer
          // 1, point 3 gives base 10 * (1 * 4 + 3) = 70.
          shellPoint.base = perPoint * (int64_t{layer} * firstPoints * secondPoints + point);
          // Resultants follow all point values, six per point. Example: perPoint 10, total 8
          // points, point 3 gives 80 + 18 = 98.
          shellPoint.resultant = perPoint * totalPoints + 6 * int64_t{point};
          ColumnSink sink(set_, false);
          walkShellColumns(sink, shellPoint, codes);
          // Each point is cut or padded to exactly shellColumns_ values, so the block is layers x
          // points x columns.
          sink.values.resize(static_cast<std::size_t>(shellColumns_), 0.0);
          block.values.insert(block.values.end(), sink.values.begin(), sink.values.end());
        }
      }
    } else {
      continue;
    }
    // The increment is done here because returning skips the loop's own step, so the next call
    // starts at the following element.
    ++element_;
    return true;
  }
  return false;
}

}  // namespace vorbix

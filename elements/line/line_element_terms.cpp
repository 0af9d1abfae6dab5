/*
 * Supplies the shared pieces of the two-node line elements: the element rows taken from the pass
 * layout, the local frame checked and built from section orientation triples, the section loads
 * added to the residual, and the one-dimensional conduction terms of a scalar field.
 * LineElementRows::of gives the row offsets that addSectionLoads and addLineConductionTerms both
 * index with. addSectionLoads calls checkBeamGeometry first when it must build the frame itself.
 * Bad geometry or an undefined time function logs a message and stops the run through fatalExit.
 */
#include "elements/line/line_element_terms.h"

#include <cmath>
#include <string>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/body_loads.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/run_state.h"
#include "core/store/mdb.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

double norm3(const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

void cross3(const double* a, const double* b, double* out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}


}  // namespace

// Callers treat a negative velocity or rotation variable as "group absent" and skip those rows.
LineElementRows LineElementRows::of(const ElementPassLayout& layout) {
  LineElementRows rows;
  rows.dimension = layout.dimension;
  rows.variablesPerNode = layout.variablesPerNode;
  rows.valuesPerNode = layout.valuesPerNode;
  rows.valuesPerVariable = layout.valuesPerVariable;
  rows.velocityVariable = layout.groupVariable(kGroupVelocity);
  rows.rotationVariable = layout.groupVariable(kGroupRotationalVelocity);
  return rows;
}

void checkBeamGeometry(int32_t element, const double* node1, const double* node2, const double* orientation,
                       int32_t orientationCount, LineFrame frame) {
  // In 2-D the z coordinates of the points are ignored, so the length and e1 lie in the x-y plane.
  const bool threeD = runState().dimension == 3;
  const double d[3] = {node2[0] - node1[0], node2[1] - node1[1], threeD ? node2[2] - node1[2] : 0.0};
  const double length = norm3(d);
  if (length < 1e-9) {
    logFormat("Error: Beam/Rod element %d length is too small or zero!\n", element);
    fatalExit(0);
  }
  double c[3] = {};
  bool taken = false;
  // Only complete triples are read, and the loop stops at the first one not parallel to the
  // element. A zero triple met before that stops the run, even if a later triple would be usable.
  for (int32_t k = 0; k + 3 <= orientationCount && !taken; k += 3) {
    const double* v = orientation + k;
    if (norm3(v) < 1e-9) {
      logFormat("Error: Beam element %d cross section direction vectors is too small or zero!\n", element);
      fatalExit(0);
    }
    // e3 is the normalized d × v and e2 = e3 × e1, which puts v in the e1-e2 plane with a positive
    // e2 part. Example: d=(2,0,0), v=(0,1,0) gives c=(0,0,2), e1=(1,0,0), e3=(0,0,1), e2=(0,1,0).
    cross3(d, v, c);
    taken = norm3(c) > 1e-9;
  }
  if (!taken) {
    logFormat("Error: Beam/Rod element %d cross section direction vectors are along the beam/rod direction!\n",
              element);
    fatalExit(0);
  }
  const double cn = norm3(c);
  for (int32_t i = 0; i < 3; ++i) {
    frame[0][i] = d[i] / length;
    frame[2][i] = c[i] / cn;
  }
  cross3(frame[2], frame[0], frame[1]);
}

void addSectionLoads(int32_t element, bool buildFrame, int32_t material, const cprop_line_section& section,
                     double length, const double* node1, const double* node2, LineFrame frame,
                     const LineElementRows& rows, LineMemberData* member, double* residual) {
  const cprop_section_loads* loads = section.prop_section_loads.get();
  if (loads == nullptr) return;
  const std::vector<double>& value = loads->value;
  const std::size_t count = value.size();
  // Each type-0 triple overwrites the member data, so only the last complete triple counts. A
  // first value that is not finite or has magnitude 1e9 or more gives mode -1.
  if (loads->type == 0) {
    for (std::size_t g = 0; g + 3 <= count; g += 3) {
      if (member == nullptr) continue;
      member->mode = std::isfinite(value[g]) && std::fabs(value[g]) < 1e9 ? static_cast<int32_t>(value[g]) : -1;
      member->value1 = value[g + 1];
      member->value2 = value[g + 2];
    }
    return;
  }
  if (loads->type != 1) return;
  const int32_t d = rows.dimension;
  // Each group of four uses its last three values as the e1, e2, e3 components. Every group shares
  // the one time function of the loads.
  for (std::size_t g = 0; g + 4 <= count; g += 4) {
    const ctime_function* time = loads->time.get();
    if (time == nullptr) continue;
    const int32_t n = static_cast<int32_t>(time->time_values.size());
    double f = 1.0;
    if (!timeFunctionProblem(time->type, n, time->time_values.data()).empty() ||
        evaluateTimeFunction(time->type, n, time->time_values.data(), &f, 1) == 0) {
      logMessage("Error! beam/road element load time function is not defined ?!\n");
      mdbReportMissingDatabase(kDbBcTimetable, material, 1);
      fatalExit(0);
    }
    // When the frame is rebuilt for each group, it comes out the same every time, because the
    // points and triples do not change.
    if (buildFrame) {
      if (section.prop_section_dir.empty()) {
        mdbReportMissingDatabase(kDbPropSectionDir, material, 1);
        fatalExit(0);
      }
      checkBeamGeometry(element, node1, node2, section.prop_section_dir.data(),
                        static_cast<int32_t>(section.prop_section_dir.size()), frame);
    }
    const double g1 = value[g + 1], g2 = value[g + 2], g3 = value[g + 3];
    double q[3];
    for (int32_t i = 0; i < 3; ++i) q[i] = g1 * frame[0][i] + g2 * frame[1][i] + g3 * frame[2][i];
    for (int32_t node = 0; node < 2; ++node) {
      for (int32_t i = 0; i < d && rows.velocityVariable >= 0; ++i) {
        // Only the first d components of the global load are used. Example: q=(0,-10,0), f=1, L=2
        // adds -10 to the y row of each node.
        residual[rows.translationRow(node, i)] += q[i] * f * length / 2.0;
      }
    }
    if (buildFrame || rows.rotationVariable < 0) continue;
    // Fixed-end moments m (g2 e3 - g3 e2) at node 1 and the opposite at node 2.
    const double m = f * length * length / 12.0;
    double moment[3];
    for (int32_t i = 0; i < 3; ++i) moment[i] = m * (g2 * frame[2][i] - g3 * frame[1][i]);
    for (int32_t node = 0; node < 2; ++node) {
      const double sign = node == 0 ? 1.0 : -1.0;
      const int32_t base = node * rows.variablesPerNode + rows.rotationVariable;
      if (d == 3) {
        for (int32_t i = 0; i < 3; ++i) residual[base + i] += sign * moment[i];
      } else {
        residual[base] += sign * moment[2];
      }
    }
  }
}

void addLineConductionTerms(const LineConduction& c, const LineElementRows& rows, double dt, const double* current,
                            const double* committed, double* matrix, double* mass, double* residual, double* diagonal) {
  const AnalysisLayout& a = analysisLayout();
  const int32_t U = rows.variablesPerNode;
  const int32_t V = rows.valuesPerNode;
  const int32_t t = rows.valuesPerVariable;
  const int32_t order = 2 * U;
  const bool dynamic = a.dynamicSwitch == -kKwOn;
  const int32_t field = c.fieldVariable;
  // Node 1's values start V entries after node 0's. The field's first value lies at field times t
  // within each node.
  const double u[2] = {current[field * t], current[V + field * t]};
  const double old[2] = {committed[field * t], committed[V + field * t]};
  const double halfCapacity = c.density * c.volume / 2.0 * c.capacity;
  double joule = 0.0;
  // The Joule heat is volume times factor times G times the square of half the field drop.
  // Example: u=(3,1) gives half=1, so each node's target row receives V·factor·G.
  if (c.jouleTarget >= 0) {
    const double half = (u[0] - u[1]) / 2.0;
    joule = c.volume * c.jouleFactor * c.conductance * half * half;
  }
  for (int32_t i = 0; i < 2; ++i) {
    const double sign = i == 0 ? 1.0 : -1.0;
    const int32_t row = i * U + field;
    // Node 0 receives -G(u0-u1) and node 1 receives +G(u0-u1).
    residual[row] += -sign * c.conductance * (u[0] - u[1]);
    // The capacity rate terms need a dynamic stage and a nonzero dt, so a zero step never divides
    // by zero.
    if (dynamic && dt != 0.0) residual[row] -= halfCapacity * (u[i] - old[i]) / dt;
    // The element's source Q V, one half to each node.
    if (c.source != 0.0) residual[row] += c.source * c.volume / 2.0;
    if (c.jouleTarget >= 0 && c.jouleFactor != 0.0) residual[i * U + c.jouleTarget] += joule;
    for (int32_t o = 0; o < 2; ++o) {
      // Only the field column of each node is filled, which forms G [1 -1; -1 1].
      matrix[row * order + o * U + field] += i == o ? c.conductance : -c.conductance;
    }
    double diagonalTerm = c.conductance;
    if (dynamic && dt != 0.0) {
      matrix[row * order + row] += halfCapacity / dt;
      diagonalTerm += halfCapacity / dt;
    }
    diagonal[row] += diagonalTerm;
    if (mass != nullptr && a.massMatrixFlag != 0 && dt != 0.0) mass[row * order + row] += halfCapacity / dt;
  }
}

}  // namespace vorbix

#include "elements/shell_procedure.h"

#include <algorithm>
#include <cmath>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/element_helpers.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/store/fdb.h"
#include "elements/element_context.h"
#include "elements/element_kinematics.h"
#include "elements/element_pass.h"
#include "elements/element_procedure.h"
#include "elements/shell_directors.h"

namespace vorbix {

ShellElementKind shellElementKind(ElementTypeCode type) {
  const AnalysisLayout& a = analysisLayout();
  ShellElementKind kind;
  kind.shell = isShellType(type);
  kind.rotations = kind.shell && a.switchOn(kSwitchRotation) != 0;
  kind.flat = kind.rotations && (type == kElementShell3 || type == kElementShell4) && a.strainEnrichedFlag == 0;
  kind.fixedDirectors = kind.shell && !kind.rotations;
  return kind;
}

void ShellScratch::prepare(int32_t nodesAtMost) {
  const std::size_t n = static_cast<std::size_t>(std::max(nodesAtMost, 1));
  directors.assign(3 * n, 0.0);
  frames.assign(6 * n, 0.0);
  referenceDirectors.assign(3 * n, 0.0);
  committedDirectors.assign(3 * n, 0.0);
}

void prepareFlatShell(int32_t e, ElementWorker& w, ElementKinematicsInput& in, int32_t n, double thickness, double dt,
                      KeywordCode formulation) {
  // The current coordinates and values also when the element's state is made in this pass:
  // the first iteration of a run may already move the nodes (prescribed motion), and the
  // forces must follow that motion as the stiffness does.
  const double* coordinates = w.coordinatesCurrent.data();
  const double* values = w.nodalCurrent.data();
  ShellScratch& s = w.shell;
  if (n != 3 && n != 4) {
    logFormat("Error! Shell element %d has %d nodes where its type has %d\n", e, n, in.type == kElementShell3 ? 3 : 4);
    fatalExit(99);
  }
  if (!prepareShellGeometry(s.workspace, *w.layout, coordinates, values, thickness, dt, formulation, n,
                            w.nodalOld.data())) {
    logFormat("Error! Shell element %d has no area: its corners lie on one line or two of them coincide\n", e);
    fatalExit(99);
  }
  s.directorForm = false;
  getShellFrames(s.workspace, s.frames.data(), s.normal);
  std::copy(s.workspace.endFrame, s.workspace.endFrame + 9, s.frame);
  for (int32_t k = 0; k < n; ++k) std::copy(s.normal, s.normal + 3, s.directors.begin() + 3 * k);
  // The reference configuration's points lie across the facet of the reference coordinates: a
  // facet that has turned by more than a right angle would otherwise look inverted there.
  double referenceNormal[3];
  std::copy(s.normal, s.normal + 3, referenceNormal);
  {
    double slots[kShellSlots][3], frame[9], beta[4], area = 0.0;
    for (int32_t I = 0; I < kShellSlots; ++I) {
      std::copy_n(w.coordinatesOld.data() + 3 * s.workspace.slotNode[I], 3, slots[I]);
    }
    if (shellFacetGeometry(slots, frame, beta, &area)) std::copy(frame + 6, frame + 9, referenceNormal);
  }
  for (int32_t k = 0; k < n; ++k) std::copy(referenceNormal, referenceNormal + 3, s.referenceDirectors.begin() + 3 * k);
  in.shell.thickness = thickness;
  in.shell.referenceDirectors = s.referenceDirectors.data();
  in.shell.currentDirectors = s.directors.data();
  in.shell.committedDirectors = s.directors.data();
  in.shell.directorFrames = s.frames.data();
}

bool prepareShellWithoutRotations(ElementWorker& w, ElementKinematicsInput& in, int32_t n, double thickness) {
  ShellScratch& s = w.shell;
  if (!shellNormalFromCorners(in.type, w.coordinatesCurrent.data(), s.normal, nullptr)) return false;
  s.directorForm = false;
  for (int32_t k = 0; k < n; ++k) std::copy(s.normal, s.normal + 3, s.directors.begin() + 3 * k);
  in.shell.thickness = thickness;
  in.shell.referenceDirectors = s.directors.data();
  in.shell.currentDirectors = s.directors.data();
  in.shell.committedDirectors = s.directors.data();
  in.shell.directorFrames = nullptr;
  return true;
}

bool prepareDirectorShell(int32_t e, ElementWorker& w, ElementKinematicsInput& in, int32_t n, double thickness,
                          KeywordCode formulation) {
  ShellScratch& s = w.shell;
  const ElementPassLayout& L = *w.layout;
  const int64_t shellLength = 12 * static_cast<int64_t>(n) + 15;
  const int64_t V = L.valuesPerNode;
  // The director blocks of a state record of this element's layout (the point count follows from
  // the length); the new-state buffer serves as scratch, the element's state is read after.
  const auto readDirectors = [&](int32_t version, double* reference, double* current) {
    const int64_t length = fdbRecordLength(kElementStateDatabase, e, version);
    if (length < shellLength || V <= 0 || (length - shellLength) % V != 0 ||
        length > static_cast<int64_t>(w.stateNew.size())) {
      return false;
    }
    int32_t count = 0;
    if (fdbAccessRecord(kElementStateDatabase, e, nullptr, w.stateNew.data(), &count, version, kAccessReadIfPresent) ==
            0 ||
        count != length) {
      return false;
    }
    const double* shellValues = w.stateNew.data() + (length - shellLength);
    // Directors are unit vectors; a record that holds another (a damaged restart) is refused.
    for (int32_t k = 0; k < 2 * n; ++k) {
      const double* v = shellValues + 6 * n + 3 * k;
      const double size = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      if (!(std::fabs(size - 1.0) < 1e-3)) {
        logFormat("Error! Element %d: its state record holds a director of length %g at element node %d\n", e, size, k % n + 1);
        fatalExit(99);
      }
    }
    if (reference) std::copy_n(shellValues + 6 * n, 3 * n, reference);
    std::copy_n(shellValues + 9 * n, 3 * n, current);
    return true;
  };
  double* reference = s.referenceDirectors.data();
  double* committed = s.committedDirectors.data();
  double* directors = s.directors.data();
  if (readDirectors(0, reference, committed)) {
    if (!readDirectors(1, nullptr, directors)) std::copy_n(committed, 3 * n, directors);
  } else {
    if (!shellNormalFromCorners(in.type, w.coordinatesOld.data(), s.normal, nullptr)) return false;
    for (int32_t k = 0; k < n; ++k) {
      std::copy(s.normal, s.normal + 3, reference + 3 * k);
      std::copy(s.normal, s.normal + 3, committed + 3 * k);
      std::copy(s.normal, s.normal + 3, directors + 3 * k);
    }
  }
  // Under the linear formulation the directors follow the total rotation from the reference
  // directors; otherwise the committed directors turn by the rotation increment of the step.
  updateShellDirectors(L, n, formulation, w.nodalOld.data(), w.nodalCurrent.data(),
                       formulation == -kKwLinear ? reference : committed, reference, s.frames.data(), committed,
                       directors);
  // The rotational columns of the strain operator turn the directors of the iteration: under the
  // finite-rotation formulations their frames are those of these directors.
  if (formulation != -kKwLinear) {
    const double none[3] = {};
    for (int32_t k = 0; k < n; ++k) {
      double* vector = directors + 3 * k;
      buildDirectorFrame(s.frames.data() + 6 * k, vector, vector, none, 2);
    }
  }
  double mean[3] = {};
  for (int32_t k = 0; k < n; ++k) {
    for (int32_t i = 0; i < 3; ++i) mean[i] += reference[3 * k + i];
  }
  const double length = std::sqrt(mean[0] * mean[0] + mean[1] * mean[1] + mean[2] * mean[2]);
  for (int32_t i = 0; i < 3; ++i) s.normal[i] = length > 0.0 ? mean[i] / length : 0.0;
  s.directorForm = true;
  in.shell.thickness = thickness;
  in.shell.referenceDirectors = reference;
  in.shell.currentDirectors = directors;
  in.shell.committedDirectors = committed;
  in.shell.directorFrames = s.frames.data();
  return true;
}

void addDirectorGradients(ElementWorker& w, int32_t p, int32_t n, double thickness) {
  const ElementPassLayout& L = *w.layout;
  const int32_t V = L.valuesPerNode;
  const int32_t t = L.valuesPerVariable;
  const double half = 0.5 * thickness;
  StrainOperatorSet& ops = w.kinematics.operators;
  const ShellScratch& s = w.shell;
  // Rows of the block products: the gradient of zeta N_k, the director displacement of the
  // iteration and the committed one.
  double current[9 * 64] = {}, reference[9 * 64] = {};
  const int32_t m = std::min(n, 64);
  for (int32_t k = 0; k < m; ++k) {
    const double* g = ops.shellCurrentGradient(p, k);
    const double* g0 = ops.shellReferenceGradient(p, k);
    for (int32_t i = 0; i < 3; ++i) {
      const double d0 = s.referenceDirectors[static_cast<std::size_t>(3 * k + i)];
      current[9 * k + i] = g[i];
      reference[9 * k + i] = g0[i];
      current[9 * k + 3 + i] = reference[9 * k + 3 + i] = half * (s.directors[static_cast<std::size_t>(3 * k + i)] - d0);
      current[9 * k + 6 + i] = reference[9 * k + 6 + i] =
          half * (s.committedDirectors[static_cast<std::size_t>(3 * k + i)] - d0);
    }
  }
  accumulateShellStiffness(L, current, w.gradientCurrent.data(), 3, m, V);
  accumulateShellStiffness2(L, current, w.gradientOld.data(), 3, m, V);
  accumulateShellStiffness(L, reference, w.gradientReference.data(), 3, m, V);
  // Director velocities t/2 omega x d.
  const int32_t velocity = L.groupStart(kGroupVelocity);
  const int32_t spin = L.groupStart(kGroupRotationalVelocity);
  if (velocity < 0 || spin < 0) return;
  for (int32_t k = 0; k < m; ++k) {
    const auto rate = [&](const std::vector<double>& values, const std::vector<double>& d, double* out) {
      const double* omega = &values[static_cast<std::size_t>(k) * V + spin];
      const double* v = &d[static_cast<std::size_t>(3 * k)];
      out[0] = half * (omega[t] * v[2] - omega[2 * t] * v[1]);
      out[1] = half * (omega[2 * t] * v[0] - omega[0] * v[2]);
      out[2] = half * (omega[0] * v[1] - omega[t] * v[0]);
    };
    double now[3], before[3];
    rate(w.nodalCurrent, s.directors, now);
    rate(w.nodalOld, s.committedDirectors, before);
    for (int32_t j = 0; j < 3; ++j) {
      const double g = current[9 * k + j];
      const double g0 = reference[9 * k + j];
      for (int32_t i = 0; i < 3; ++i) {
        const std::size_t at = static_cast<std::size_t>(j) * V + velocity + i * t;
        w.gradientCurrent[at] += g * now[i];
        w.gradientOld[at] += g * before[i];
        w.gradientReference[at] += g0 * now[i];
      }
    }
  }
}

void pointDirector(const ElementWorker& w, int32_t p, int32_t n, KeywordCode formulation, double* director) {
  const double* N = w.kinematics.shape(p);
  const std::vector<double>& directors =
      formulation == -kKwUpdatedLagrangian ? w.shell.directors : w.shell.referenceDirectors;
  double sum[3] = {};
  for (int32_t k = 0; k < n; ++k) {
    for (int32_t i = 0; i < 3; ++i) sum[i] += N[k] * directors[static_cast<std::size_t>(3 * k + i)];
  }
  const double length = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
  for (int32_t i = 0; i < 3; ++i) director[i] = length > 0.0 ? sum[i] / length : w.shell.normal[i];
}

void storeShellDirectors(const ElementWorker& w, int32_t n, double* shellValues, bool startOfStep) {
  const ShellScratch& s = w.shell;
  const std::vector<double>& first = s.directorForm ? s.referenceDirectors : s.directors;
  const std::vector<double>& second = s.directorForm && startOfStep ? s.committedDirectors : s.directors;
  std::copy_n(first.begin(), 3 * n, shellValues + 6 * n);
  std::copy_n(second.begin(), 3 * n, shellValues + 9 * n);
}

void flatShellPoint(const ElementPointContext& c, ElementWorker& w, const PointKinematics& kin) {
  const double zeta = kin.natural[static_cast<std::size_t>(3 * c.point + 2)];
  // The point's share of the thickness: its weight over the element's (all points lie on the
  // one in-plane point, so the shares sum to 1).
  const double share = kin.volume != 0.0 ? kin.weight[static_cast<std::size_t>(c.point)] / kin.volume : 0.0;
  continuumElement(c, w.shell.workspace, w.shell.frame, zeta, share);
}

void finishShellElement(ElementWorker& w, int32_t n, bool flat, double dt, double* shellValues) {
  const ElementPassLayout& L = *w.layout;
  if (flat) computeShellMatrices(w.shell.workspace, L, w.stiffness.data(), w.diagonal.data(), w.residual.data(), dt);
  const int32_t U = L.variablesPerNode;
  const int32_t velocity = L.groupVariable(kGroupVelocity);
  const int32_t rotational = L.groupVariable(kGroupRotationalVelocity);
  if (velocity < 0) return;
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t c = 0; c < 3; ++c) {
      shellValues[6 * i + c] = w.residual[static_cast<std::size_t>(i) * U + velocity + c];
      shellValues[6 * i + 3 + c] = rotational >= 0 ? w.residual[static_cast<std::size_t>(i) * U + rotational + c] : 0.0;
    }
  }
}

void addShellDrilling(ElementWorker& w, int32_t n, KeywordCode formulation) {
  const AnalysisLayout& a = analysisLayout();
  const bool buckling = a.stageAnalysisType == -kKwBuckling || a.stageAnalysisType == -kKwBucklingStiffened;
  double* second = nullptr;
  if (buckling && a.geometricMatrixMode != 0) {
    second = w.geometric.data();
  } else if (!buckling && a.massMatrixFlag != 0) {
    second = w.mass.data();
  }
  addDrillingStiffness(*w.layout, w.stiffness.data(), second, w.residual.data(), w.diagonal.data(),
                       w.nodalCurrent.data(), w.shell.frames.data(), w.shell.directors.data(), n, formulation,
                       second != nullptr);
}

}  // namespace vorbix

#include "elements/shell_procedure.h"

#include <algorithm>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/element_helpers.h"
#include "core/fatal.h"
#include "core/message_sink.h"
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
  getShellFrames(s.workspace, s.frames.data(), s.normal);
  std::copy(s.workspace.endFrame, s.workspace.endFrame + 9, s.frame);
  for (int32_t k = 0; k < n; ++k) std::copy(s.normal, s.normal + 3, s.directors.begin() + 3 * k);
  in.shell.thickness = thickness;
  in.shell.referenceDirectors = s.directors.data();
  in.shell.currentDirectors = s.directors.data();
  in.shell.committedDirectors = s.directors.data();
  in.shell.directorFrames = s.frames.data();
}

bool prepareShellWithoutRotations(ElementWorker& w, ElementKinematicsInput& in, int32_t n, double thickness) {
  ShellScratch& s = w.shell;
  if (!shellNormalFromCorners(in.type, w.coordinatesCurrent.data(), s.normal, nullptr)) return false;
  for (int32_t k = 0; k < n; ++k) std::copy(s.normal, s.normal + 3, s.directors.begin() + 3 * k);
  in.shell.thickness = thickness;
  in.shell.referenceDirectors = s.directors.data();
  in.shell.currentDirectors = s.directors.data();
  in.shell.committedDirectors = s.directors.data();
  in.shell.directorFrames = nullptr;
  return true;
}

void storeShellDirectors(const ElementWorker& w, int32_t n, double* shellValues) {
  for (int32_t block = 0; block < 2; ++block) {
    std::copy_n(w.shell.directors.begin(), 3 * n, shellValues + 6 * n + 3 * n * block);
  }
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

#include "elements/worker/shell_steps.h"

#include <algorithm>
#include <cmath>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/element_helpers.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/store/fdb.h"
#include "elements/common/element_context.h"
#include "elements/common/pass_shape.h"
#include "elements/kinematics/element_kinematics.h"
#include "elements/kinematics/strain_operators.h"
#include "elements/shell/assumed_strains.h"
#include "elements/shell/flat_shell_facet.h"
#include "elements/shell/shell_directors.h"
#include "elements/worker/element_worker.h"

namespace vorbix {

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
  {
    // The element's total state at the start of the step from its committed record (none before
    // its first step); the new-state buffer serves as scratch, the element's state is read after.
    const int64_t shellLength = shellElementStateLength(0, 0, n);
    const PassShape shape = passShape(*w.layout, n);
    const int64_t length = fdbRecordLength(kElementStateDatabase, e, 0);
    int32_t count = 0;
    const bool present = length >= shellLength && shape.valuesPerNode > 0 &&
                         (length - shellLength) % shape.valuesPerNode == 0 &&
                         length <= static_cast<int64_t>(w.stateNew.size()) &&
                         fdbAccessRecord(kElementStateDatabase, e, nullptr, w.stateNew.data(), &count, 0,
                                         kAccessReadIfPresent) != 0 &&
                         count == length;
    setShellCommittedState(s.workspace,
                           present ? w.stateNew.data() + (length - shellLength) + kShellHourglassOffset * n : nullptr);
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
  const int64_t shellLength = shellElementStateLength(0, 0, n);
  const PassShape shape = passShape(L, n);
  // The director blocks of a state record of this element's layout (the point count follows from
  // the length); the new-state buffer serves as scratch, the element's state is read after.
  const auto readDirectors = [&](int32_t version, double* reference, double* current) {
    const int64_t length = fdbRecordLength(kElementStateDatabase, e, version);
    if (length < shellLength || shape.valuesPerNode <= 0 || (length - shellLength) % shape.valuesPerNode != 0 ||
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
    // Every node's director is the normal of the element's surface at that node (on the side of
    // the corners' normal); the one normal of the corners at every node would give neighbouring
    // elements of a curved shell different directors at their common nodes.
    for (int32_t k = 0; k < n; ++k) {
      double normal[3];
      if (!shellNodeNormal(in.type, n, w.coordinatesOld.data(), k, normal)) std::copy(s.normal, s.normal + 3, normal);
      if (normal[0] * s.normal[0] + normal[1] * s.normal[1] + normal[2] * s.normal[2] < 0.0) {
        for (double& c : normal) c = -c;
      }
      std::copy(normal, normal + 3, reference + 3 * k);
      std::copy(normal, normal + 3, committed + 3 * k);
      std::copy(normal, normal + 3, directors + 3 * k);
    }
  }
  // Under the linear formulation the directors follow the total rotation from the reference
  // directors; otherwise the committed directors turn by the rotation increment of the step.
  updateShellDirectors(L, n, formulation, w.nodalOld.data(), w.nodalCurrent.data(),
                       formulation == -kKwLinear ? reference : committed, reference, s.frames.data(), committed,
                       directors);
  // The rotational columns of the strain operator turn the directors of the iteration: under the
  // finite-rotation formulations their frames are those of these directors, and a change of a
  // node's rotation increment turns its director by the exponential's tangent map
  // (directorRotationMap), so that the operator is the exact derivative of the director update.
  in.shell.rotationMaps = nullptr;
  if (formulation != -kKwLinear) {
    const double none[3] = {};
    const int32_t rotation = L.groupStart(kGroupRotation);
    for (int32_t k = 0; k < n; ++k) {
      double* vector = directors + 3 * k;
      buildDirectorFrame(s.frames.data() + 6 * k, vector, vector, none, 2);
      double increment[3] = {};
      for (int32_t i = 0; i < 3 && rotation >= 0; ++i) {
        const std::size_t at = static_cast<std::size_t>(k) * shape.valuesPerNode + shape.valueIndex(rotation, i);
        increment[i] = w.nodalCurrent[at] - w.nodalOld[at];
      }
      directorRotationMap(committed + 3 * k, increment, s.rotationMaps.data() + 9 * k);
    }
    in.shell.rotationMaps = s.rotationMaps.data();
    // The initial-stress stiffness of the tangent is formed from the gradient operators.
    in.gradientOperators = true;
  }
  double mean[3] = {};
  for (int32_t k = 0; k < n; ++k) {
    for (int32_t i = 0; i < 3; ++i) mean[i] += reference[3 * k + i];
  }
  const double length = std::sqrt(mean[0] * mean[0] + mean[1] * mean[1] + mean[2] * mean[2]);
  for (int32_t i = 0; i < 3; ++i) s.normal[i] = length > 0.0 ? mean[i] / length : 0.0;
  s.directorForm = true;
  s.type = in.type;
  s.formulation = formulation;
  s.thickness = thickness;
  in.shell.thickness = thickness;
  in.shell.referenceDirectors = reference;
  in.shell.currentDirectors = directors;
  in.shell.committedDirectors = committed;
  in.shell.directorFrames = s.frames.data();
  return true;
}

namespace {

constexpr int32_t kMaxShellAssumedNodes = 9;

// Inverse of a 3 x 3 matrix by its cofactors; false when it is singular.
bool invert3x3(const double* m, double* inverse) {
  const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                     m[2] * (m[3] * m[7] - m[4] * m[6]);
  if (!(std::fabs(det) > 0.0)) return false;
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      const int32_t j1 = (j + 1) % 3, j2 = (j + 2) % 3, i1 = (i + 1) % 3, i2 = (i + 2) % 3;
      inverse[3 * i + j] = (m[3 * j1 + i1] * m[3 * j2 + i2] - m[3 * j1 + i2] * m[3 * j2 + i1]) / det;
    }
  }
  return true;
}

// The symmetric Y with 2 Y + Y C^-1 Y = 2 Delta (Ci = C^-1), so that F + F^-T Y stretches as
// F^T F + 2 Delta: Y = Delta - Y C^-1 Y / 2 by fixed-point passes from Delta (a contraction for
// the small Delta of the assumed strains); Delta itself when the passes do not settle.
void assumedStretch(const double* Delta, const double* Ci, double* Y) {
  std::copy(Delta, Delta + 9, Y);
  for (int32_t pass = 0; pass < 50; ++pass) {
    double T[9], next[9];
    for (int32_t i = 0; i < 3; ++i) {
      for (int32_t j = 0; j < 3; ++j) {
        double sum = 0.0;
        for (int32_t q = 0; q < 3; ++q) sum += Ci[3 * i + q] * Y[3 * q + j];
        T[3 * i + j] = sum;
      }
    }
    double change = 0.0, size = 0.0;
    for (int32_t i = 0; i < 3; ++i) {
      for (int32_t j = 0; j < 3; ++j) {
        double sum = 0.0;
        for (int32_t q = 0; q < 3; ++q) sum += Y[3 * i + q] * T[3 * q + j];
        next[3 * i + j] = Delta[3 * i + j] - 0.5 * sum;
        change = std::max(change, std::fabs(next[3 * i + j] - Y[3 * i + j]));
        size = std::max(size, std::fabs(next[3 * i + j]));
      }
    }
    std::copy(next, next + 9, Y);
    if (!(change <= 1e-15 * size)) continue;
    return;
  }
  std::copy(Delta, Delta + 9, Y);
}

// What the terms of a point's assumed strains share: the pass's shape (the element's nodes, the
// values per node and per variable), the layout's places of the displacement, velocity and spin
// groups (-1 when absent), the half thickness, the length of one point's rows (6 strain rows x 6
// values per node) and whether the formulation is linear.
struct AssumedStrainPass {
  PassShape shape;
  double halfThickness = 0.0;
  std::size_t pointRows = 0;
  bool linear = false;
  int32_t displacement = -1;
  int32_t velocity = -1;
  int32_t spin = -1;
};

AssumedStrainPass assumedStrainPass(const ElementWorker& w, int32_t n, double thickness) {
  const ElementPassLayout& L = *w.layout;
  AssumedStrainPass pass;
  pass.shape = passShape(L, n);
  pass.halfThickness = 0.5 * thickness;
  pass.pointRows = static_cast<std::size_t>(6) * n * 6;
  pass.linear = w.shell.formulation == -kKwLinear;
  pass.displacement = L.groupStart(kGroupDisplacement);
  pass.velocity = L.groupStart(kGroupVelocity);
  pass.spin = L.groupStart(kGroupRotationalVelocity);
  return pass;
}

// Under the finite-rotation formulations, from the initial configuration X = x - u: the strain
// changes Delta at the current motion (with their first and second derivatives) and at the
// start of the step's (X + u_old), and the element's two rotations.
void assumedChangesFromInitial(const AssumedStrainPass& pass, ElementWorker& w, double thickness) {
  ShellScratch& s = w.shell;
  const PointKinematics& kin = w.kinematics;
  const int32_t n = pass.shape.nodeCount;
  const std::size_t size = pass.pointRows * static_cast<std::size_t>(kin.pointCount);
  double initial[3 * kMaxShellAssumedNodes], old[3 * kMaxShellAssumedNodes];
  for (int32_t k = 0; k < n; ++k) {
    for (int32_t i = 0; i < 3; ++i) {
      const std::size_t at =
          static_cast<std::size_t>(k) * pass.shape.valuesPerNode + pass.shape.valueIndex(pass.displacement, i);
      initial[3 * k + i] = w.coordinatesCurrent[static_cast<std::size_t>(3 * k + i)] - w.nodalCurrent[at];
      old[3 * k + i] = initial[3 * k + i] + w.nodalOld[at];
    }
  }
  if (s.assumedInitial.size() < size) s.assumedInitial.resize(size);
  if (s.assumedScratch.size() < size) s.assumedScratch.resize(size);
  s.assumedChange.resize(static_cast<std::size_t>(9) * kin.pointCount);
  s.assumedChangeOld.resize(static_cast<std::size_t>(9) * kin.pointCount);
  const double* d0 = s.referenceDirectors.data();
  // The nodal quantities of the motions from the initial configuration: u_k and h/2 (d_k - d0_k).
  const auto motion = [&](const double* x, const double* d, double* q) {
    for (int32_t k = 0; k < n; ++k) {
      for (int32_t i = 0; i < 3; ++i) {
        q[6 * k + i] = x[3 * k + i] - initial[3 * k + i];
        q[6 * k + 3 + i] = pass.halfThickness * (d[3 * k + i] - d0[3 * k + i]);
      }
    }
  };
  double q[6 * kMaxShellAssumedNodes], qOld[6 * kMaxShellAssumedNodes];
  motion(w.coordinatesCurrent.data(), s.directors.data(), q);
  motion(old, s.committedDirectors.data(), qOld);
  s.assumedHessian.resize(static_cast<std::size_t>(6) * (2 * n) * (2 * n) * kin.pointCount);
  shellAssumedStrains(s.type, n, initial, d0, thickness, kin.pointCount, kin.natural.data(), s.assumedInitial.data(),
                      q, s.assumedChange.data(), s.assumedHessian.data());
  shellAssumedStrains(s.type, n, initial, d0, thickness, kin.pointCount, kin.natural.data(), s.assumedScratch.data(),
                      qOld, s.assumedChangeOld.data());
  shellCentreRotation(s.type, n, w.coordinatesCurrent.data(), s.directors.data(), initial, d0, thickness, s.rotation);
  shellCentreRotation(s.type, n, old, s.committedDirectors.data(), initial, d0, thickness, s.rotationOld);
}

// At the element's first point: whether it takes assumed strains, and their rows of the current
// configuration (of the reference directors under the linear formulation) for every point.
void prepareAssumedStrains(const AssumedStrainPass& pass, ElementWorker& w, double thickness) {
  ShellScratch& s = w.shell;
  const PointKinematics& kin = w.kinematics;
  const int32_t n = pass.shape.nodeCount;
  s.assumedHessian.clear();
  s.assumedNodes = n;
  s.assumedStrains = analysisLayout().strainEnrichedFlag == 0 && kin.nodeCount >= n && n <= kMaxShellAssumedNodes &&
                     shellHasAssumedStrains(s.type, n, kin.counts[0], kin.counts[1]);
  if (!s.assumedStrains) return;
  const std::size_t size = pass.pointRows * static_cast<std::size_t>(kin.pointCount);
  if (s.assumedCurrent.size() < size) s.assumedCurrent.resize(size);
  const double* current = pass.linear ? s.referenceDirectors.data() : s.directors.data();
  shellAssumedStrains(s.type, n, w.coordinatesCurrent.data(), current, thickness, kin.pointCount, kin.natural.data(),
                      s.assumedCurrent.data());
  if (!pass.linear && pass.displacement >= 0) assumedChangesFromInitial(pass, w, thickness);
}

// E_ij = E_ji = sum_m c_row(ij),m q_m: the change of the strain (3 x 3) for the nodal quantities q
// (6 per node).
__attribute__((always_inline)) inline void assumedChange(const AssumedStrainPass& pass, const double* rows,
                                                        const double* q, double* E) {
  const int32_t n = pass.shape.nodeCount;
  for (int32_t row = 0; row < 6; ++row) {
    const int32_t i = kStrainRowFirst[row], j = kStrainRowSecond[row];
    const double* c = rows + static_cast<std::size_t>(row) * n * 6;
    double sum = 0.0;
    for (int32_t m = 0; m < 6 * n; ++m) sum += c[m] * q[m];
    E[3 * i + j] = E[3 * j + i] = sum;
  }
}

// gradient (row j, value start + i t for du_i/dx_j) += A E B (A, B null: the identity).
__attribute__((always_inline)) inline void addToGradient(const AssumedStrainPass& pass, double* gradient,
                                                        int32_t start, const double* A, const double* E,
                                                        const double* B) {
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      double sum = 0.0;
      for (int32_t a = 0; a < 3; ++a) {
        for (int32_t b = 0; b < 3; ++b) {
          const double left = A ? A[3 * i + a] : (i == a ? 1.0 : 0.0);
          const double right = B ? B[3 * b + j] : (b == j ? 1.0 : 0.0);
          sum += left * E[3 * a + b] * right;
        }
      }
      gradient[static_cast<std::size_t>(j) * pass.shape.valuesPerNode + pass.shape.valueIndex(start, i)] += sum;
    }
  }
}

// q_k = (v_k, h/2 (d_k - d0_k)), or for rates (v_k, h/2 omega_k x d_k): per node the displacement
// (or velocity) from values at start and the motion of its director end.
void gatherNodalMotion(const AssumedStrainPass& pass, const ShellScratch& s, const std::vector<double>& values,
                       int32_t start, const std::vector<double>& directors, bool rate, double* q) {
  const PassShape& shape = pass.shape;
  const double half = pass.halfThickness;
  for (int32_t k = 0; k < shape.nodeCount; ++k) {
    const double* v = &values[static_cast<std::size_t>(k) * shape.valuesPerNode];
    const double* dk = &directors[static_cast<std::size_t>(3 * k)];
    const double* d0 = &s.referenceDirectors[static_cast<std::size_t>(3 * k)];
    for (int32_t i = 0; i < 3; ++i) q[6 * k + i] = v[shape.valueIndex(start, i)];
    if (!rate) {
      for (int32_t i = 0; i < 3; ++i) q[6 * k + 3 + i] = half * (dk[i] - d0[i]);
    } else if (pass.spin >= 0) {
      const double* omega = v + pass.spin;
      const double omegaX = omega[shape.valueIndex(0, 0)], omegaY = omega[shape.valueIndex(0, 1)];
      const double omegaZ = omega[shape.valueIndex(0, 2)];
      q[6 * k + 3] = half * (omegaY * dk[2] - omegaZ * dk[1]);
      q[6 * k + 4] = half * (omegaZ * dk[0] - omegaX * dk[2]);
      q[6 * k + 5] = half * (omegaX * dk[1] - omegaY * dk[0]);
    } else {
      std::fill_n(q + 6 * k + 3, 3, 0.0);
    }
  }
}

// du/dx += E(q), du/dX += E(q), du_old/dx += E(q_old) for the values of group start: the linear
// change of the point's strain, of displacements or of velocities (rate).
__attribute__((always_inline)) inline void addLinearAssumedGradients(const AssumedStrainPass& pass, ElementWorker& w,
                                                                    const double* rows, int32_t start, bool rate) {
  double q[6 * kMaxShellAssumedNodes], E[9];
  gatherNodalMotion(pass, w.shell, w.nodalCurrent, start, w.shell.directors, rate, q);
  assumedChange(pass, rows, q, E);
  addToGradient(pass, w.gradientCurrent.data(), start, nullptr, E, nullptr);
  addToGradient(pass, w.gradientReference.data(), start, nullptr, E, nullptr);
  gatherNodalMotion(pass, w.shell, w.nodalOld, start, w.shell.committedDirectors, rate, q);
  assumedChange(pass, rows, q, E);
  addToGradient(pass, w.gradientOld.data(), start, nullptr, E, nullptr);
}

// Under total_lagrangian: F gains F^-T Y with 2 Y + Y C^-1 Y = 2 Delta. Finv receives the inverse
// of the point's deformation gradient without the assumed strains, F^-1 = I - du/dx (kept per
// point with whether F is invertible); true when it carries them (an invertible F).
bool addPushedAssumedGradients(const AssumedStrainPass& pass, ElementWorker& w, int32_t p, double* Finv) {
  ShellScratch& s = w.shell;
  const PointKinematics& kin = w.kinematics;
  const int32_t displacement = pass.displacement;
  bool pushed = false;
  double Aold[9];
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      const std::size_t at =
          static_cast<std::size_t>(j) * pass.shape.valuesPerNode + pass.shape.valueIndex(displacement, i);
      Finv[3 * i + j] = (i == j ? 1.0 : 0.0) - w.gradientCurrent[at];
      Aold[3 * i + j] = w.gradientOld[at];
    }
  }
  // F0 = I + (du_old/dx) F, the start of the step's.
  double F[9], F0[9], F0inv[9];
  pushed = invert3x3(Finv, F);
  if (pushed) {
    for (int32_t i = 0; i < 3; ++i) {
      for (int32_t j = 0; j < 3; ++j) {
        double sum = i == j ? 1.0 : 0.0;
        for (int32_t r = 0; r < 3; ++r) sum += Aold[3 * i + r] * F[3 * r + j];
        F0[3 * i + j] = sum;
      }
    }
    if (!invert3x3(F0, F0inv)) std::copy(Finv, Finv + 9, F0inv);
    double FinvT[9], F0invT[9], Cinv[9], C0inv[9];
    for (int32_t i = 0; i < 3; ++i) {
      for (int32_t j = 0; j < 3; ++j) {
        FinvT[3 * i + j] = Finv[3 * j + i];
        F0invT[3 * i + j] = F0inv[3 * j + i];
        double sum = 0.0, sum0 = 0.0;
        for (int32_t r = 0; r < 3; ++r) {
          sum += Finv[3 * i + r] * Finv[3 * j + r];
          sum0 += F0inv[3 * i + r] * F0inv[3 * j + r];
        }
        Cinv[3 * i + j] = sum;
        C0inv[3 * i + j] = sum0;
      }
    }
    double Y[9], Y0[9];
    assumedStretch(s.assumedChange.data() + static_cast<std::size_t>(9) * p, Cinv, Y);
    assumedStretch(s.assumedChangeOld.data() + static_cast<std::size_t>(9) * p, C0inv, Y0);
    // dF = F^-T Y: du/dX gains F^-T Y, du/dx = I - F^-1 gains C^-1 Y F^-1 (to first order in Y,
    // which is small), du_old/dx = (F0 - I) F^-1 gains F0^-T Y0 F^-1.
    addToGradient(pass, w.gradientCurrent.data(), displacement, Cinv, Y, Finv);
    addToGradient(pass, w.gradientReference.data(), displacement, FinvT, Y, nullptr);
    addToGradient(pass, w.gradientOld.data(), displacement, F0invT, Y0, Finv);
  }
  if (s.assumedInverseGradients.size() < static_cast<std::size_t>(9) * kin.pointCount) {
    s.assumedInverseGradients.resize(static_cast<std::size_t>(9) * kin.pointCount);
    s.assumedPushed.resize(static_cast<std::size_t>(kin.pointCount));
  }
  std::copy(Finv, Finv + 9, s.assumedInverseGradients.begin() + static_cast<std::ptrdiff_t>(9) * p);
  s.assumedPushed[static_cast<std::size_t>(p)] = pushed ? 1 : 0;
  return pushed;
}

// du/dx += Delta R^T, du/dX += R Delta, du_old/dx += R_old Delta_old R^T: the change taken with
// the element's rotation R.
void addTurnedAssumedGradients(const AssumedStrainPass& pass, ElementWorker& w, int32_t p) {
  const ShellScratch& s = w.shell;
  double Rt[9];
  for (int32_t i = 0; i < 3; ++i)
    for (int32_t j = 0; j < 3; ++j) Rt[3 * i + j] = s.rotation[3 * j + i];
  const double* strain = s.assumedChange.data() + static_cast<std::size_t>(9) * p;
  addToGradient(pass, w.gradientCurrent.data(), pass.displacement, nullptr, strain, Rt);
  addToGradient(pass, w.gradientReference.data(), pass.displacement, s.rotation, strain, nullptr);
  addToGradient(pass, w.gradientOld.data(), pass.displacement, s.rotationOld,
                s.assumedChangeOld.data() + static_cast<std::size_t>(9) * p, Rt);
}

// F = (I - du/dx)^-1 of the point by its cofactors; false (F unset) where its determinant is not
// positive.
bool pointDeformationGradient(const AssumedStrainPass& pass, const ElementWorker& w, double* F) {
  double A[9];
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      const std::size_t at =
          static_cast<std::size_t>(j) * pass.shape.valuesPerNode + pass.shape.valueIndex(pass.displacement, i);
      A[3 * i + j] = (i == j ? 1.0 : 0.0) - w.gradientCurrent[at];
    }
  }
  const double det = A[0] * (A[4] * A[8] - A[5] * A[7]) - A[1] * (A[3] * A[8] - A[5] * A[6]) +
                     A[2] * (A[3] * A[7] - A[4] * A[6]);
  if (!(det > 0.0)) return false;
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      const int32_t j1 = (j + 1) % 3, j2 = (j + 2) % 3, i1 = (i + 1) % 3, i2 = (i + 2) % 3;
      F[3 * i + j] = (A[3 * j1 + i1] * A[3 * j2 + i2] - A[3 * j1 + i2] * A[3 * j2 + i1]) / det;
    }
  }
  return true;
}

// Under the finite-rotation formulations the rows of the strain operator, the derivative of the
// change that the gradients took: F^-T (d Delta) F^-1 where it entered through the point's F
// (pushed), sym(F (d Delta) R^T) with the point's F under total_lagrangian otherwise, and
// R (d Delta) R^T with the element's rotation R held.
void turnedAssumedRows(const AssumedStrainPass& pass, const ElementWorker& w, int32_t p, bool pushed,
                       const double* Finv, double* turned) {
  const ShellScratch& s = w.shell;
  const int32_t n = pass.shape.nodeCount;
  const double* initial = s.assumedInitial.data() + pass.pointRows * p;
  const double* R = s.rotation;
  double F[9];
  const bool pointGradient = s.formulation == -kKwTotalLagrangian && pass.displacement >= 0 &&
                             pointDeformationGradient(pass, w, F);
  int32_t rowOf[3][3];
  for (int32_t r = 0; r < 6; ++r) {
    rowOf[kStrainRowFirst[r]][kStrainRowSecond[r]] = rowOf[kStrainRowSecond[r]][kStrainRowFirst[r]] = r;
  }
  for (int32_t k = 0; k < n; ++k) {
    for (int32_t m = 0; m < 6; ++m) {
      // Column m: the global component m % 3 of the node's displacement (m < 3) or of its
      // director end's motion.
      double T[9];
      for (int32_t a = 0; a < 3; ++a) {
        for (int32_t b = 0; b < 3; ++b) {
          T[3 * a + b] = initial[(static_cast<std::size_t>(rowOf[a][b]) * n + k) * 6 + m];
        }
      }
      for (int32_t r = 0; r < 6; ++r) {
        const int32_t i = kStrainRowFirst[r], j = kStrainRowSecond[r];
        double sum = 0.0;
        for (int32_t a = 0; a < 3; ++a) {
          for (int32_t b = 0; b < 3; ++b) {
            const double c = T[3 * a + b];
            sum += pushed          ? Finv[3 * a + i] * c * Finv[3 * b + j]
                   : pointGradient ? 0.5 * (F[3 * i + a] * c * R[3 * j + b] + F[3 * j + a] * c * R[3 * i + b])
                                   : R[3 * i + a] * c * R[3 * j + b];
          }
        }
        turned[(static_cast<std::size_t>(r) * n + k) * 6 + m] = sum;
      }
    }
  }
}

// B_row,k += f (c_u, h/2 c_d . (omega x d)): the strain operator (engineering shear rows, f = 2),
// the displacement columns directly, the rotational ones through the director end's motion
// h/2 omega x d = h/2 (-(a.omega) b + (b.omega) a), through the node's rotation map under the
// finite-rotation formulations.
void addAssumedOperatorRows(const AssumedStrainPass& pass, const ShellScratch& s, StrainOperatorSet& ops, int32_t p,
                            const double* rows) {
  const int32_t n = pass.shape.nodeCount;
  for (int32_t row = 0; row < 6; ++row) {
    const double f = kStrainRowFirst[row] == kStrainRowSecond[row] ? 1.0 : 2.0;
    for (int32_t k = 0; k < n; ++k) {
      const double* c = rows + (static_cast<std::size_t>(row) * n + k) * 6;
      const double* a = s.frames.data() + 6 * k;
      const double* b = a + 3;
      const double* M = pass.linear ? nullptr : s.rotationMaps.data() + 9 * k;
      for (int32_t u = 0; u < 3; ++u) ops.b(p, row, k, u) += f * c[u];
      // The director end's motion per unit rotation r.
      double motion[3] = {};
      for (int32_t r = 0; r < 3; ++r) {
        for (int32_t m = 0; m < 3; ++m) {
          const double omega = M ? a[m] * (b[0] * M[r] + b[1] * M[3 + r] + b[2] * M[6 + r]) -
                                       b[m] * (a[0] * M[r] + a[1] * M[3 + r] + a[2] * M[6 + r])
                                 : -b[m] * a[r] + a[m] * b[r];
          motion[r] += c[3 + m] * pass.halfThickness * omega;
        }
        ops.b(p, row, k, 3 + r) += f * motion[r];
      }
    }
  }
}

// The change of point p's strain from its assumed components (ShellScratch::assumedCurrent and
// assumedInitial, formed at the first point) into the gradients and the strain operator. Under
// the linear formulation the change is linear in the nodal displacements and director motions.
// Under the finite-rotation formulations the displacement gradients take the change Delta of the
// Green-Lagrange strain from the initial configuration (which a finite rigid rotation of the
// element or of any of its parts leaves without strain, where the linear strain of a turned part
// would stiffen a bent shell), put back as Delta R^T into du/dx (R the element's rotation, so
// that F = (I - du/dx)^-1 stretches by Delta after its rotation) and as R Delta into du/dX; the
// strain operator takes the derivative R (d Delta) R^T with R held, the velocity gradients the
// change in the current configuration. Under total_lagrangian the change enters through the
// point's own deformation gradient F (without the assumed strains) instead: F gains F^-T Y with
// 2 Y + Y C^-1 Y = 2 Delta (C = F^T F), so that the point's F^T F gains exactly 2 Delta whatever
// the turn of the point against the element's centre, and the strain operator takes the rows
// F^-T (d Delta) F^-1; R only where that F is singular.
void addAssumedStrains(ElementWorker& w, int32_t p, int32_t n, double thickness) {
  ShellScratch& s = w.shell;
  const AssumedStrainPass pass = assumedStrainPass(w, n, thickness);
  if (p == 0) prepareAssumedStrains(pass, w, thickness);
  if (!s.assumedStrains) return;
  const double* now = s.assumedCurrent.data() + pass.pointRows * p;
  if (pass.displacement >= 0 && pass.linear) addLinearAssumedGradients(pass, w, now, pass.displacement, false);
  double Finv[9];
  bool pushed = false;
  if (s.formulation == -kKwTotalLagrangian && pass.displacement >= 0) {
    pushed = addPushedAssumedGradients(pass, w, p, Finv);
  }
  if (pass.displacement >= 0 && !pass.linear && !pushed) addTurnedAssumedGradients(pass, w, p);
  if (pass.velocity >= 0) addLinearAssumedGradients(pass, w, now, pass.velocity, true);
  StrainOperatorSet& ops = w.kinematics.operators;
  if (ops.dofPerNode() < 6) return;
  // Under the finite-rotation formulations the rows are the derivative of the change that the
  // gradients took, R Delta R^T with the element's rotation R held (the rows of the current
  // configuration are that only to first order in the turn of the element's parts against its
  // centre, and Newton's iteration would slow down as a bent shell's elements turn). Under
  // total_lagrangian the point's rate of deformation from a change of Delta is F (d Delta) R^T,
  // F = (I - du/dx)^-1 the point's deformation gradient, and the rows are its symmetric part: the
  // force is then the work of the stress on the strain the point's law takes, where R (d Delta)
  // R^T missed it by the turn of the point against the element's centre (in a flat element bent
  // by a tenth of a radian the element matrix then differed from the slope of its forces by 7e-4
  // of its largest entry, with the point's F by 6e-5). Where the change enters through the
  // point's F as F^-T Y, the rows are the change of F^T F / 2 carried by that F, F^-T (d Delta)
  // F^-1, the force the work of the stress on the strain the point's law takes, and the matrix
  // the slope of the forces along the soft bending mode (of a flat element bent by a tenth of a
  // radian within 3 %, where the rows sym(F (d Delta) R^T) missed it by 9 %).
  double turned[6 * kMaxShellAssumedNodes * 6];
  if (!pass.linear) turnedAssumedRows(pass, w, p, pushed, Finv, turned);
  addAssumedOperatorRows(pass, s, ops, p, pass.linear ? now : turned);
}

}  // namespace

void addDirectorGradients(ElementWorker& w, int32_t p, int32_t n, double thickness) {
  // The assumed strains change the gradients and the strain operator by terms of their own; under
  // total_lagrangian their rows take the point's deformation gradient, so they follow the
  // directors' share of the displacement gradients.
  const bool total = w.shell.formulation == -kKwTotalLagrangian;
  if (!total) addAssumedStrains(w, p, n, thickness);
  const ElementPassLayout& L = *w.layout;
  const PassShape shape = passShape(L, n);
  const double half = 0.5 * thickness;
  StrainOperatorSet& ops = w.kinematics.operators;
  const ShellScratch& s = w.shell;
  // Rows of the block products: the gradient of zeta N_k, the director displacement of the
  // iteration and the committed one (nine values per node; a strain-enriched patch has many).
  thread_local std::vector<double> currentRows, referenceRows;
  currentRows.assign(static_cast<std::size_t>(9) * static_cast<std::size_t>(std::max(n, 0)), 0.0);
  referenceRows.assign(currentRows.size(), 0.0);
  double* current = currentRows.data();
  double* reference = referenceRows.data();
  const int32_t m = n;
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
  accumulateShellStiffness(L, current, w.gradientCurrent.data(), 3, m, shape.valuesPerNode);
  accumulateShellStiffness2(L, current, w.gradientOld.data(), 3, m, shape.valuesPerNode);
  accumulateShellStiffness(L, reference, w.gradientReference.data(), 3, m, shape.valuesPerNode);
  if (total) addAssumedStrains(w, p, n, thickness);
  // Director velocities t/2 omega x d.
  const int32_t velocity = L.groupStart(kGroupVelocity);
  const int32_t spin = L.groupStart(kGroupRotationalVelocity);
  if (velocity < 0 || spin < 0) return;
  for (int32_t k = 0; k < m; ++k) {
    const auto rate = [&](const std::vector<double>& values, const std::vector<double>& d, double* out) {
      const double* omega = &values[static_cast<std::size_t>(k) * shape.valuesPerNode + spin];
      const double* v = &d[static_cast<std::size_t>(3 * k)];
      const double omegaX = omega[shape.valueIndex(0, 0)], omegaY = omega[shape.valueIndex(0, 1)];
      const double omegaZ = omega[shape.valueIndex(0, 2)];
      out[0] = half * (omegaY * v[2] - omegaZ * v[1]);
      out[1] = half * (omegaZ * v[0] - omegaX * v[2]);
      out[2] = half * (omegaX * v[1] - omegaY * v[0]);
    };
    double now[3], before[3];
    rate(w.nodalCurrent, s.directors, now);
    rate(w.nodalOld, s.committedDirectors, before);
    for (int32_t j = 0; j < 3; ++j) {
      const double g = current[9 * k + j];
      const double g0 = reference[9 * k + j];
      for (int32_t i = 0; i < 3; ++i) {
        const std::size_t at = static_cast<std::size_t>(j) * shape.valuesPerNode + shape.valueIndex(velocity, i);
        w.gradientCurrent[at] += g * now[i];
        w.gradientOld[at] += g * before[i];
        w.gradientReference[at] += g0 * now[i];
      }
    }
  }
}

const DirectorShellPoint* directorShellPoint(ElementWorker& w, int32_t p) {
  ShellScratch& s = w.shell;
  if (!s.directorForm || s.formulation == -kKwLinear || analysisLayout().geometricMatrixMode != 0) return nullptr;
  StrainOperatorSet& ops = w.kinematics.operators;
  if (!ops.hasGradients() || ops.dofPerNode() < 6) return nullptr;
  s.point.directors = s.directors.data();
  s.point.gradients = ops.shellCurrentGradient(p, 0);
  s.point.gradientStride = static_cast<int32_t>(ops.shellCurrentGradient(p, 1) - ops.shellCurrentGradient(p, 0));
  s.point.rotationMaps = s.rotationMaps.data();
  s.point.halfThickness = 0.5 * s.thickness;
  s.point.assumedRows = nullptr;
  s.point.assumedHessian = nullptr;
  const int32_t n = s.assumedNodes;
  const std::size_t hessianSize = static_cast<std::size_t>(6) * (2 * n) * (2 * n);
  if (s.assumedStrains && !s.assumedHessian.empty() && s.assumedHessian.size() >= hessianSize * (p + 1)) {
    s.point.assumedRows = s.assumedInitial.data() + static_cast<std::size_t>(6) * n * 6 * p;
    s.point.assumedHessian = s.assumedHessian.data() + hessianSize * p;
    s.point.assumedRotation = s.rotation;
    s.point.assumedInverseGradient = nullptr;
    if (s.formulation == -kKwTotalLagrangian && s.assumedPushed.size() > static_cast<std::size_t>(p) &&
        s.assumedPushed[static_cast<std::size_t>(p)] != 0) {
      s.point.assumedInverseGradient = s.assumedInverseGradients.data() + static_cast<std::size_t>(9) * p;
    }
    s.point.frames = s.frames.data();
    s.point.nodeCount = n;
  }
  return &s.point;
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
  if (flat) {
    // The element's total state at the end of the iteration into the new record (that of the
    // start of the step came from the committed one, prepareFlatShell).
    ShellWorkspace& ws = w.shell.workspace;
    computeShellMatrices(ws, L, w.stiffness.data(), w.diagonal.data(), w.residual.data(), dt);
    getShellTotalState(ws, shellValues + kShellHourglassOffset * n);
  }
  const PassShape shape = passShape(L, n);
  const int32_t velocity = L.groupVariable(kGroupVelocity);
  const int32_t rotational = L.groupVariable(kGroupRotationalVelocity);
  if (velocity < 0) return;
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t c = 0; c < 3; ++c) {
      shellValues[6 * i + c] = w.residual[static_cast<std::size_t>(shape.row(i, velocity + c))];
      shellValues[6 * i + 3 + c] =
          rotational >= 0 ? w.residual[static_cast<std::size_t>(shape.row(i, rotational + c))] : 0.0;
    }
  }
}

void addShellDrilling(ElementWorker& w, int32_t n, KeywordCode formulation) {
  const AnalysisLayout& a = analysisLayout();
  // The stage type is kept with either sign.
  const KeywordCode stage = absInt(a.stageAnalysisType);
  const bool buckling = stage == kKwBuckling || stage == kKwBucklingStiffened;
  double* second = nullptr;
  if (buckling && a.geometricMatrixMode != 0) {
    second = w.geometric.data();
  } else if (!buckling && a.massMatrixFlag != 0) {
    second = w.mass.data();
  }
  // A flat shell's corotational form takes the normal of its start-of-step facet at every node,
  // held within the step as its other terms are, so that the penalty's force has its stiffness
  // as derivative (the current normal turns with the nodes).
  const ShellWorkspace& ws = w.shell.workspace;
  double committedNormals[3 * kShellSlots];
  const bool held = !w.shell.directorForm && ws.corotational && n <= kShellSlots;
  for (int32_t k = 0; held && k < n; ++k) {
    std::copy(ws.committedFrame + 6, ws.committedFrame + 9, committedNormals + 3 * k);
  }
  addDrillingStiffness(*w.layout, w.stiffness.data(), second, w.residual.data(), w.diagonal.data(),
                       w.nodalCurrent.data(), w.shell.frames.data(), held ? committedNormals : w.shell.directors.data(),
                       n, formulation, second != nullptr);
}

}  // namespace vorbix

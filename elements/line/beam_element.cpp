#include <algorithm>
#include <cmath>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/body_loads.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/store/fdb.h"
#include "core/store/mdb.h"
#include "elements/line/beam_element.h"
#include "elements/line/beam_section.h"
#include "elements/line/line_element_common.h"
#include "elements/line/line_elements.h"
#include "elements/materials/continuum_material.h"
#include "elements/solid/initial_strain_loads.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

constexpr int32_t F14 = kBeamIntegrationDofs;

using Matrix14 = double[F14][F14];

// Global components of a 12-vector from local ones (T^T per 3-vector) and back (T).
void toGlobal(const LineFrame T, const double* local, double* global) {
  for (int32_t b = 0; b < 4; ++b) {
    for (int32_t j = 0; j < 3; ++j) {
      global[3 * b + j] = T[0][j] * local[3 * b] + T[1][j] * local[3 * b + 1] + T[2][j] * local[3 * b + 2];
    }
  }
}

void toLocal(const LineFrame T, const double* global, double* local) {
  for (int32_t b = 0; b < 4; ++b) {
    for (int32_t i = 0; i < 3; ++i) {
      local[3 * b + i] = T[i][0] * global[3 * b] + T[i][1] * global[3 * b + 1] + T[i][2] * global[3 * b + 2];
    }
  }
}

// T^T B T for each of the sixteen 3 x 3 blocks of a local 12 x 12 matrix.
void matrixToGlobal(const LineFrame T, const Matrix14 local, Matrix14 global) {
  for (int32_t bi = 0; bi < 4; ++bi) {
    for (int32_t bj = 0; bj < 4; ++bj) {
      double BT[3][3] = {};
      for (int32_t k = 0; k < 3; ++k) {
        for (int32_t j = 0; j < 3; ++j) {
          for (int32_t l = 0; l < 3; ++l) BT[k][j] += local[3 * bi + k][3 * bj + l] * T[l][j];
        }
      }
      for (int32_t i = 0; i < 3; ++i) {
        for (int32_t j = 0; j < 3; ++j) {
          double sum = 0.0;
          for (int32_t k = 0; k < 3; ++k) sum += T[k][i] * BT[k][j];
          global[3 * bi + i][3 * bj + j] = sum;
        }
      }
    }
  }
}

void clear(Matrix14 M) {
  for (int32_t r = 0; r < F14; ++r) std::fill(M[r], M[r] + F14, 0.0);
}

void setSymmetric(Matrix14 M, int32_t i, int32_t j, double value) {
  M[i][j] = value;
  M[j][i] = value;
}

// Consistent mass of a prismatic beam with rotary inertia; m = density dt A L.
void consistentMass(const SectionProperties& p, double m, double L, Matrix14 M) {
  clear(M);
  const double A = p.area;
  if (A == 0.0 || L == 0.0) return;
  setSymmetric(M, 0, 0, m / 3.0);
  setSymmetric(M, 6, 6, m / 3.0);
  setSymmetric(M, 0, 6, m / 6.0);
  setSymmetric(M, 3, 3, m * p.torsion / (3.0 * A));
  setSymmetric(M, 9, 9, m * p.torsion / (3.0 * A));
  setSymmetric(M, 3, 9, m * p.torsion / (6.0 * A));
  // Bending pairs: (v, θz) with I_z, (w, θy) with I_y and the couplings of opposite sign.
  struct Plane {
    int32_t t1, r1, t2, r2;
    double inertia, sign;
  };
  const Plane planes[2] = {{1, 5, 7, 11, p.inertiaZ, 1.0}, {2, 4, 8, 10, p.inertiaY, -1.0}};
  for (const Plane& q : planes) {
    const double ratio = q.inertia / (A * L * L);
    setSymmetric(M, q.t1, q.t1, (13.0 / 35.0 + 6.0 * ratio / 5.0) * m);
    setSymmetric(M, q.t2, q.t2, (13.0 / 35.0 + 6.0 * ratio / 5.0) * m);
    setSymmetric(M, q.t1, q.t2, (9.0 / 70.0 - 6.0 * ratio / 5.0) * m);
    const double near = (11.0 * L / 210.0 + q.inertia / (10.0 * A * L)) * m;
    const double far = -(13.0 * L / 420.0 - q.inertia / (10.0 * A * L)) * m;
    setSymmetric(M, q.t1, q.r1, q.sign * near);
    setSymmetric(M, q.t2, q.r2, -q.sign * near);
    setSymmetric(M, q.t1, q.r2, q.sign * far);
    setSymmetric(M, q.t2, q.r1, -q.sign * far);
    setSymmetric(M, q.r1, q.r1, (L * L / 105.0 + 2.0 * q.inertia / (15.0 * A)) * m);
    setSymmetric(M, q.r2, q.r2, (L * L / 105.0 + 2.0 * q.inertia / (15.0 * A)) * m);
    setSymmetric(M, q.r1, q.r2, -(L * L / 140.0 + q.inertia / (30.0 * A)) * m);
  }
}

// Geometric stiffness of the axial force N (tension positive).
void geometricStiffness(double N, double L, Matrix14 G) {
  clear(G);
  const double a = 6.0 * N / (5.0 * L), b = N / 10.0, c = 2.0 * N * L / 15.0, e = -N * L / 30.0;
  for (const int32_t t : {1, 2, 7, 8}) G[t][t] = a;
  setSymmetric(G, 1, 7, -a);
  setSymmetric(G, 2, 8, -a);
  setSymmetric(G, 1, 5, b);
  setSymmetric(G, 1, 11, b);
  setSymmetric(G, 4, 8, b);
  setSymmetric(G, 8, 10, b);
  setSymmetric(G, 2, 4, -b);
  setSymmetric(G, 2, 10, -b);
  setSymmetric(G, 5, 7, -b);
  setSymmetric(G, 7, 11, -b);
  for (const int32_t r : {4, 5, 10, 11}) G[r][r] = c;
  setSymmetric(G, 4, 10, e);
  setSymmetric(G, 5, 11, e);
}

// Element row of local structural index k (node k / 6: translations 0..2, rotations 3..5), or
// -1 for a component the model does not have (2-D: w, θx, θy).
int32_t structuralRow(const LineElementRows& rows, int32_t k) {
  const int32_t node = k / 6, c = k % 6;
  const int32_t base = node * rows.variablesPerNode;
  if (c < 3) return c < rows.dimension ? base + rows.velocityVariable + c : -1;
  if (rows.rotationVariable < 0) return -1;
  if (rows.dimension == 3) return base + rows.rotationVariable + (c - 3);
  return c == 5 ? base + rows.rotationVariable : -1;
}

// The beam's global 12-vector (translations, rotations per node) of a node value vector:
// the groups at translation start and rotation start (2-D: the one rotation is θz).
void structuralVector(const LineElementCall& call, const double* values, int32_t translation, int32_t rotation,
                      double* out) {
  const int32_t d = call.layout->dimension;
  std::fill(out, out + 12, 0.0);
  for (int32_t n = 0; n < 2; ++n) {
    for (int32_t i = 0; i < d && translation >= 0; ++i) out[6 * n + i] = groupValue(call, values, n, translation, i);
    if (rotation < 0) continue;
    if (d == 3) {
      for (int32_t i = 0; i < 3; ++i) out[6 * n + 3 + i] = groupValue(call, values, n, rotation, i);
    } else {
      out[6 * n + 5] = groupValue(call, values, n, rotation, 0);
    }
  }
}

// The chord-following frame and length of the corotational beam; advances the twist angle.
// A 2-D beam whose e3 is the out-of-plane axis turns its frame in the plane about e3; the
// two-angle form would flip the frame when the chord passes e2.
double updateCorotationalFrame(int32_t element, const LineFrame reference, double L0, const double* Unew,
                               const double* Uold, double* twist, LineFrame frame, int32_t dimension) {
  const bool planar = dimension == 2 && std::fabs(reference[2][2]) > 0.5;
  double a[3] = {};
  double g = 0.0;
  bool found = false;
  for (const double* U : {Unew, Uold}) {
    const double dx[3] = {U[6] - U[0], U[7] - U[1], U[8] - U[2]};
    for (int32_t k = 0; k < 3; ++k) a[k] = dx[0] * reference[k][0] + dx[1] * reference[k][1] + dx[2] * reference[k][2];
    g = planar ? std::hypot(a[0] + L0, a[1]) : std::sqrt(a[2] * a[2] + (a[0] + L0) * (a[0] + L0));
    if (g / L0 >= 1e-8) {
      found = true;
      break;
    }
  }
  if (!found) {
    logRealValue(" error: beam length after deformation =", g / L0);
    logIntValue("Error in element", element);
    fatalExit(0);
  }
  double R[3][3];
  double length = 0.0;
  if (planar) {
    length = g;
    const double c = (a[0] + L0) / g, s = a[1] / g;
    const double rows[3][3] = {{c, s, 0.0}, {-s, c, 0.0}, {0.0, 0.0, 1.0}};
    std::copy(&rows[0][0], &rows[0][0] + 9, &R[0][0]);
  } else {
    const double cb = (a[0] + L0) / g, sb = a[2] / g;
    length = std::sqrt(a[1] * a[1] + g * g);
    const double ca = g / length, sa = a[1] / length;
    const double rows[3][3] = {{ca * cb, sa, ca * sb}, {-sa * cb, ca, -sa * sb}, {-sb, 0.0, cb}};
    std::copy(&rows[0][0], &rows[0][0] + 9, &R[0][0]);
  }
  double T[3][3] = {};
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      for (int32_t k = 0; k < 3; ++k) T[i][j] += R[i][k] * reference[k][j];
    }
  }
  // Mean rotation increment of the two nodes about the reference axis.
  double increment = 0.0;
  for (int32_t n = 0; n < 2; ++n) {
    for (int32_t j = 0; j < 3; ++j) increment += 0.5 * (Unew[6 * n + 3 + j] - Uold[6 * n + 3 + j]) * reference[0][j];
  }
  *twist += increment;
  const double c = std::cos(*twist), s = std::sin(*twist);
  for (int32_t j = 0; j < 3; ++j) {
    frame[0][j] = T[0][j];
    frame[1][j] = c * T[1][j] + s * T[2][j];
    frame[2][j] = c * T[2][j] - s * T[1][j];
  }
  return length;
}

// The node rotation increments less the chord frame's turn over the step, the translations
// zero: what deforms the corotational beam. The chord's rigid turn (the rotation that takes the
// committed frame to the current one, as a rotation vector) moves the section points without
// straining them; left in, its transverse translations and rotations would disagree at second
// order in the turn and strain the section spuriously.
void deformationalIncrement(const LineFrame committedFrame, const LineFrame frame, const double* dU, double* out) {
  // R = frame^T committedFrame takes the committed axes to the current ones.
  double R[3][3] = {};
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      for (int32_t k = 0; k < 3; ++k) R[i][j] += frame[k][i] * committedFrame[k][j];
    }
  }
  const double axis[3] = {R[2][1] - R[1][2], R[0][2] - R[2][0], R[1][0] - R[0][1]};
  const double sine = 0.5 * std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  const double cosine = 0.5 * (R[0][0] + R[1][1] + R[2][2] - 1.0);
  const double angle = std::atan2(sine, cosine);
  const double scale = sine > 1e-12 ? 0.5 * angle / sine : 0.5;
  std::fill(out, out + 12, 0.0);
  for (int32_t n = 0; n < 2; ++n) {
    for (int32_t j = 0; j < 3; ++j) out[6 * n + 3 + j] = dU[6 * n + 3 + j] - scale * axis[j];
  }
}

[[noreturn]] void missingSection(int32_t material) {
  logMessage("Error! Beam section property data is not defined!\n");
  mdbReportMissingDatabase(kDbPropSection, material, 1);
  fatalExit(0);
}

// 9. The formulation mode: 0 the closed form of a linear elastic section, 1 the linear formulation
// integrated over the section, 2 the corotational one (which keeps a user section's stresses).
int32_t beamFormulationMode(KeywordCode formulation, int32_t kind, int32_t& stateMode) {
  int32_t mode = 0;
  if (formulation == -kKwLinear) {
    mode = kind == 1 && stateMode == 1 ? 0 : 1;
  } else if (formulation == -kKwCompressibleFlowFormulation) {
    logIntValue(" Beam geometry formulation mode error, type =", formulation);
    fatalExit(0);
  } else {
    mode = 2;
    if (kind == 1 && stateMode == 1) stateMode = 2;
  }
  return mode;
}

// 10. The committed element record: read (it must have the layout's length), or started with its
// trailer and, for a plastic section, the yield stress of every point.
void readBeamRecord(int32_t e, int32_t length, int32_t stateMode, int32_t nvals, int32_t ring, int32_t points,
                    double yieldStress, double* committed, double* current) {
  if (fdbRecordExists(kElementStateDatabase, e, 0) != 0) {
    int32_t count = 0;
    if (fdbRecordLength(kElementStateDatabase, e, 0) != length ||
        fdbAccessRecord(kElementStateDatabase, e, nullptr, committed, &count, 0, kAccessRead) == 0 || count != length) {
      logIntValue("The element history variable dbase is incompatible, element=", e);
      fatalExit(0);
    }
  } else {
    double* trailer = committed + length - 5;
    trailer[0] = kElementBeam;
    trailer[1] = 3;
    trailer[2] = 3;
    trailer[3] = ring;
    trailer[4] = points;
    if (stateMode == 3) {
      for (int32_t p = 0; p < points; ++p) committed[12 + p * nvals] = -yieldStress;
    }
    int32_t count = length;
    fdbAccessRecord(kElementStateDatabase, e, nullptr, committed, &count, 0, kAccessWrite);
  }
  std::copy(committed, committed + length, current);
}

// 15. The consistent mass matrix in global axes, and the lumped masses per direction from its
// diagonal.
void beamMasses(const SectionProperties& full, double density, double dt, double L0, const LineFrame reference,
                Matrix14 massGlobal, double (&lumped)[2][3]) {
  Matrix14 massLocal;
  consistentMass(full, density * dt * full.area * L0, L0, massLocal);
  matrixToGlobal(reference, massLocal, massGlobal);
  const double total = density * full.area * L0;
  for (int32_t i = 0; i < 3; ++i) {
    const double sum = massGlobal[i][i] + massGlobal[6 + i][6 + i];
    for (int32_t n = 0; n < 2; ++n) lumped[n][i] = sum != 0.0 ? total * massGlobal[6 * n + i][6 * n + i] / sum : 0.0;
  }
}

// 17. Thermal strain: the total one for the closed form, the step's change for the points.
void beamThermalStrains(const LineElementCall& call, const AnalysisLayout& a, const cmaterial* mat, int32_t e,
                        const double* state, double& thermalStrain, double& thermalIncrement) {
  if (a.switchOn(kGroupTemperature) != 0) {
    const double alpha = firstPropertyValue(mat->prop_thermal_expansion.get(), e, state, 0.0);
    const double reference0 = firstPropertyValue(mat->prop_thermal_expansion_ref.get(), e, state, 0.0);
    thermalStrain = alpha * (meanTemperature(call, call.current) - reference0);
    thermalIncrement = alpha * (meanTemperature(call, call.current) - meanTemperature(call, call.committed));
  }
}

// 18. Stiffness and internal forces: the closed form in the reference frame, or the section
// integrated in the corotational frame.
void beamStiffnessAndForces(int32_t mode, const SectionProperties& full, double young, const FibreMaterial& fibre,
                            double L0, double currentLength, const LineFrame reference, const LineFrame frame,
                            const LineFrame committedFrame, const double* Unew, const double* dU,
                            double thermalStrain, double thermalIncrement,
                            const double* values, int32_t valueCount, int32_t kind, int32_t nvals, int32_t stateMode,
                            double* current, int32_t tail, Matrix14 Klocal, Matrix14 Kglobal,
                            double* forces) {
  if (mode == 0) {
    timoshenkoStiffness(full, young, fibre.shear, L0, Klocal);
    matrixToGlobal(reference, Klocal, Kglobal);
    for (int32_t r = 0; r < 12; ++r) {
      for (int32_t c = 0; c < 12; ++c) forces[r] += Kglobal[r][c] * Unew[c];
    }
    if (thermalStrain != 0.0) {
      for (int32_t i = 0; i < 3; ++i) {
        forces[i] += young * full.area * thermalStrain * reference[0][i];
        forces[6 + i] -= young * full.area * thermalStrain * reference[0][i];
      }
    }
  } else {
    double localIncrement[12];
    if (mode == 2) {
      double deformational[12];
      deformationalIncrement(committedFrame, frame, dU, deformational);
      toLocal(frame, deformational, localIncrement);
    } else {
      toLocal(frame, dU, localIncrement);
    }
    BeamIntegrationInput in;
    in.referenceLength = L0;
    in.currentLength = currentLength;
    in.increment = localIncrement;
    in.material = fibre;
    in.material.thermalStrain = thermalIncrement;
    in.section = values;
    in.sectionCount = valueCount;
    in.kind = kind;
    in.valuesPerPoint = nvals;
    in.formulationMode = mode;
    in.stateMode = stateMode;
    in.elasticPass = stateMode == 3 && analysisLayout().newtonIteration == 1;
    double localForces[F14];
    integrateBeamSection(in, current + 12, current + tail, current + tail + 26, localForces, Klocal);
    matrixToGlobal(frame, Klocal, Kglobal);
    toGlobal(frame, localForces, forces);
  }
}

// 20.-22. Local end forces and the geometric stiffness of the axial force; the assembly of forces,
// damping, body load, inertia and matrices into the structural rows, and their diagonal.
void assembleBeam(const LineElementCall& call, const AnalysisLayout& a, const LineElementRows& rows,
                  const LineFrame frame, const double* forces, double* current, double dt, double L0,
                  const double (&geometry)[2][3], double* g, bool& bodyLoad, const double (&lumped)[2][3],
                  const double* rates, double damping, bool dynamic, int32_t velocity, const Matrix14 Kglobal,
                  bool massMatrix, const Matrix14 massGlobal) {
  toLocal(frame, forces, current);
  Matrix14 Gglobal;
  clear(Gglobal);
  const bool geometricMatrix = a.geometricMatrixMode != 0 && call.geometric != nullptr;
  if (geometricMatrix) {
    Matrix14 Glocal;
    geometricStiffness(-dt * current[0], L0, Glocal);
    matrixToGlobal(frame, Glocal, Gglobal);
  }

  // 21. Assembly.
  const int32_t order = 2 * rows.variablesPerNode;
  double* R = call.residual;
  double* K = call.stiffness;
  for (int32_t n = 0; n < 2; ++n) {
    if (n == 1) {
      double gn[3] = {};
      bodyLoad = addAccelerationLoad(gn, geometry[1]) != 0;
      std::copy(gn, gn + 3, g);
    }
    for (int32_t k = 6 * n; k < 6 * n + 6; ++k) {
      const int32_t r = structuralRow(rows, k);
      if (r < 0) continue;
      R[r] -= forces[k];
      const int32_t i = k - 6 * n;
      if (i < 3) {
        const double m = lumped[n][i];
        const double v = rates[k];
        if (damping != 0.0) {
          R[r] -= damping * m * v;
          K[r * order + r] += damping * m;
        }
        if (bodyLoad) R[r] += m * g[i];
        if (dynamic && dt != 0.0) {
          const double vOld = groupValue(call, call.committed, n, velocity, i);
          R[r] -= m * (v - vOld) / dt;
          K[r * order + r] += m / dt;
        }
      }
      for (int32_t kc = 0; kc < 12; ++kc) {
        const int32_t c = structuralRow(rows, kc);
        if (c < 0) continue;
        K[r * order + c] += dt * Kglobal[k][kc];
        if (massMatrix) call.mass[r * order + c] += massGlobal[k][kc];
        if (geometricMatrix) call.geometric[r * order + c] += Gglobal[k][kc];
      }
    }
  }
  // 22. Diagonal of the structural rows.
  for (int32_t k = 0; k < 12; ++k) {
    const int32_t r = structuralRow(rows, k);
    if (r >= 0) call.diagonal[r] += K[r * order + r];
  }
}

// The beam's fibre material: E, nu, lambda + 2G, G and, for a von Mises law (stateMode 3, its
// yield stress into yieldStress), the tangent modulus E H / (E + H) of the plastic modulus H.
FibreMaterial beamFibreMaterial(const LineElementCall& call, int32_t kind, int32_t& stateMode, double& yieldStress) {
  const cmaterial* mat = call.materialData;
  const int32_t e = call.element;
  const double* state = call.current;
  const double young = firstPropertyValue(mat->prop_young_modulus.get(), e, state, 0.0);
  const double poisson = firstPropertyValue(mat->prop_poisson_ratio.get(), e, state, 0.0);
  FibreMaterial fibre;
  fibre.young = young;
  fibre.poisson = poisson;
  if (mat->prop_vonmises_yield.get() != nullptr) {
    if (kind == 1) {
      logMessage("Elasto-plastic beam property can not be used with a user defined cross section property - no history "
                 "storage in such mode!\n");
      fatalExit(0);
    }
    stateMode = 3;
    yieldStress = firstPropertyValue(mat->prop_vonmises_yield.get(), e, state, 0.0);
    // The hardening modulus is the plastic modulus H (stress over plastic strain), as in every
    // element kind; the fibre law takes the tangent modulus E H / (E + H).
    const double hardening = firstPropertyValue(mat->prop_isotropic_hardening.get(), e, state, 0.0);
    fibre.tangent = young + hardening != 0.0 ? young * hardening / (young + hardening) : 0.0;
  }
  fibre.lambda2G = young / ((1.0 + poisson) * (1.0 - 2.0 * poisson));
  fibre.shear = young / (2.0 * (1.0 + poisson));
  return fibre;
}

// A beam takes the linear, total and updated Lagrangian formulations (and the compressible
// flow's, as the linear one); any other stops the run.
void checkBeamFormulation(KeywordCode formulation, int32_t material) {
  if (formulation != -kKwLinear && formulation != -kKwTotalLagrangian && formulation != -kKwUpdatedLagrangian &&
      formulation != -kKwCompressibleFlowFormulation) {
    mdbReportMissingDatabase(kDbOptGeometryFormulation, material, 1);
    fatalExit(0);
  }
}

// The beam's nodal vectors (2-D: z, w, theta_x, theta_y stay 0): the committed displacements and
// rotations Uold, the rates, and U_new = Uold + dt rates with the step's dU = U_new - Uold.
void beamNodalVectors(const LineElementCall& call, double* Uold, double* rates, double* Unew, double* dU) {
  const ElementPassLayout& L = *call.layout;
  const double dt = call.stepIncrement;
  const int32_t displacement = L.groupStart(kGroupDisplacement);
  const int32_t rotation = L.groupStart(kGroupRotation);
  const int32_t velocity = L.groupStart(kGroupVelocity);
  const int32_t rotationalVelocity = L.groupStart(kGroupRotationalVelocity);
  structuralVector(call, call.committed, displacement, rotation, Uold);
  structuralVector(call, call.current, velocity, rotationalVelocity, rates);
  for (int32_t k = 0; k < 12; ++k) {
    Unew[k] = Uold[k] + dt * rates[k];
    dU[k] = Unew[k] - Uold[k];
  }
}

// The beam's current and committed frames (the reference frame outside the corotational mode 2,
// else turned with the motion and the twist, the committed one with the committed twist); gives
// the current length.
double beamFrames(int32_t e, int32_t mode, const LineFrame& reference, double L0, const double* Unew,
                  const double* Uold, double* twist, double committedTwist, int32_t d, LineFrame& frame,
                  LineFrame& committedFrame) {
  std::copy(&reference[0][0], &reference[0][0] + 9, &frame[0][0]);
  std::copy(&reference[0][0], &reference[0][0] + 9, &committedFrame[0][0]);
  double currentLength = L0;
  if (mode == 2) {
    currentLength = updateCorotationalFrame(e, reference, L0, Unew, Uold, twist, frame, d);
    // The frame at the end of the last step: the committed motion with the committed twist.
    updateCorotationalFrame(e, reference, L0, Uold, Uold, &committedTwist, committedFrame, d);
  }
  return currentLength;
}

}  // namespace

double beamElement(const LineElementCall& call) {
  const ElementPassLayout& L = *call.layout;
  const AnalysisLayout& a = analysisLayout();
  const cmaterial* mat = call.materialData;
  const int32_t e = call.element;
  const int32_t dimension = L.dimension;
  const double* state = call.current;
  const LineElementRows rows = LineElementRows::of(L);

  // 1.-3. Step increment, density, formulation and section.
  const double dt = call.stepIncrement;
  const double density = firstPropertyValue(mat->prop_mass_density.get(), e, state, 0.0);
  const KeywordCode formulation = call.formulation;
  checkBeamFormulation(formulation, call.material);
  const cprop_line_section* line = mat->prop_line_section.get();
  if (line == nullptr || line->prop_section.get() == nullptr) missingSection(call.material);
  const cprop_section& section = *line->prop_section;
  const int32_t kind = isUnset(section.type) ? 0 : section.type + 1;
  const double* values = section.property.data();
  const int32_t valueCount = static_cast<int32_t>(section.property.size());

  // 4. Configurations.
  const bool linear = formulation == -kKwLinear || formulation == -kKwCompressibleFlowFormulation;
  LineConfiguration x = lineConfiguration(call, linear);
  const auto& geometry = linear ? x.reference : x.next;

  // 5. Thermal and electric fields.
  const double area = computeSectionProperties(values, valueCount, kind, 0, 0.0).area;
  addLineFieldTerms(call, rows, area, geometry);
  const double L0 = std::sqrt((x.reference[1][0] - x.reference[0][0]) * (x.reference[1][0] - x.reference[0][0]) +
                              (x.reference[1][1] - x.reference[0][1]) * (x.reference[1][1] - x.reference[0][1]) +
                              (x.reference[1][2] - x.reference[0][2]) * (x.reference[1][2] - x.reference[0][2]));
  const double volume = area * L0;

  // 6. Continuum field.
  if (!call.continuum || rows.velocityVariable < 0) return volume;
  // 7.
  if (line->prop_section_dir.empty()) {
    logMessage("Beam section properties missing!\n");
    fatalExit(0);
  }
  // 8. Material.
  const double damping = firstPropertyValue(mat->prop_mass_damping.get(), e, state, 0.0);
  int32_t stateMode = kind == 1 ? 1 : 2;
  double yieldStress = 0.0;
  const FibreMaterial fibre = beamFibreMaterial(call, kind, stateMode, yieldStress);
  const double young = fibre.young;
  const double poisson = fibre.poisson;

  // 9. Formulation mode.
  const int32_t mode = beamFormulationMode(formulation, kind, stateMode);
  const int32_t nvals = stateMode == 2 ? 3 : 4;
  const int32_t ring = sectionPointsPerRing(kind, stateMode);
  const int32_t points = 3 * sectionRows(kind) * ring;
  const int32_t length = nvals * points + 44;
  const int32_t tail = 12 + points * nvals;  // T

  // 10. Element record.
  double committed[kLongestBeamRecord] = {};
  double current[kLongestBeamRecord] = {};
  readBeamRecord(e, length, stateMode, nvals, ring, points, yieldStress, committed, current);

  // 11.-12. Nodal vectors (2-D: z, w, θx, θy stay 0).
  const int32_t velocity = L.groupStart(kGroupVelocity);
  double Uold[12], rates[12], Unew[12], dU[12];
  beamNodalVectors(call, Uold, rates, Unew, dU);

  // 13. Reference length and frame.
  LineFrame reference;
  checkBeamGeometry(e, x.reference[0], x.reference[1], line->prop_section_dir.data(),
                    static_cast<int32_t>(line->prop_section_dir.size()), reference);

  // 14. Body load at node 1.
  double g[3] = {};
  bool bodyLoad = addAccelerationLoad(g, geometry[0]) != 0;

  // 15. Masses: the consistent matrix in global axes, lumped per direction from its diagonal.
  const bool massMatrix = a.massMatrixFlag != 0 && call.mass != nullptr;
  const bool dynamic = a.dynamicSwitch == -kKwOn;
  double lumped[2][3] = {};
  Matrix14 massGlobal;
  clear(massGlobal);
  const SectionProperties full = computeSectionProperties(values, valueCount, kind, 2, poisson);
  if (massMatrix || damping != 0.0 || bodyLoad || dynamic) {
    beamMasses(full, density, dt, L0, reference, massGlobal, lumped);
  }

  // 16. Corotational frame.
  LineFrame frame, committedFrame;
  const double currentLength =
      beamFrames(e, mode, reference, L0, Unew, Uold, current + tail + 25, committed[tail + 25], dimension, frame,
                 committedFrame);

  // 17. Thermal strain: the total one for the closed form, the step's change for the points.
  double thermalStrain = 0.0, thermalIncrement = 0.0;
  beamThermalStrains(call, a, mat, e, state, thermalStrain, thermalIncrement);
  addInitialStrainLoad(2.0 * std::pow(young * full.area * thermalStrain, 2));  // its ends' load before it deforms

  // 18. Stiffness and internal forces.
  Matrix14 Klocal, Kglobal;
  double forces[12] = {};
  beamStiffnessAndForces(mode, full, young, fibre, L0, currentLength, reference, frame, committedFrame, Unew, dU,
                         thermalStrain,
                         thermalIncrement, values, valueCount, kind, nvals, stateMode, current, tail, Klocal,
                         Kglobal, forces);

  // 19. Distributed loads of the section.
  if (line->prop_section_loads.get() != nullptr) {
    addSectionLoads(e, false, call.material, *line, L0, x.next[0], x.next[1], frame, rows, nullptr, call.residual);
  }

  // 20. Local end forces; geometric stiffness of the axial force. 21.-22. Assembly.
  assembleBeam(call, a, rows, frame, forces, current, dt, L0, geometry, g, bodyLoad, lumped, rates, damping, dynamic,
               velocity, Kglobal, massMatrix, massGlobal);

  // 23. The iterate's record.
  int32_t count = length;
  fdbAccessRecord(kElementStateDatabase, e, nullptr, current, &count, 1, kAccessWrite);
  return volume;
}

}  // namespace vorbix

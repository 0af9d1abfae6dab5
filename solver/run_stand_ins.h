#pragma once
// STAND-INS. Routines of other parts of the analysis that the run control calls by their
// names: nodal boundary conditions, the element pass, contact, ties and rigid bodies,
// radiation, refinement and the restart file. Until their owners
// define them, weak definitions in run_stand_ins.cpp stand in and do nothing (or the least
// the run needs). Tests replace them with strong definitions of their own. Remove each
// stand-in when its owner's definition lands: a weak definition inside a static library can
// keep the real one from being linked.

#include <cstdint>

namespace vorbix {

struct cfeamodel;

// Analysis data.
void applyRadiationExchange();
void closeRadiationFiles();
void commitMaterialFlags(cfeamodel* model);
void remeshAle(int32_t mode, int32_t* committed);
int32_t runAdaptiveRefinement(int32_t stage, int32_t restart, int32_t zero, int32_t count, int32_t last);
void refineMesh(int32_t mode);

// Elements. The element pass returns its elapsed milliseconds (the caller adds them to the
// element timer). Its stand-ins (run_stand_ins_elements.cpp) are built only while the element
// pass itself is absent from the tree.
int64_t ElementProc();
void allocateElementMatrixStores();
void freeElementMatrixStores();
void computeNodalErrorIndicator();
void processElementFailure(double time, int32_t* committed);
void mlsEndOfStepHook();
void eigenStepHook();

// Contact, ties and rigid bodies.
void ContactProc(bool active);
void removeContactElements();
void updateActiveTies();
void applyTieConstraints(int32_t iteration);
void buildTieEquationMap(int32_t database, int32_t version, int32_t mode, int32_t flag);
void clearTieDatabases();
void writeRigidBodyRecords();
void freeRigidBodies();
void beginRigidBodyStep(int32_t* committed);
void commitRigidJoints();
// True when the model has tie constraint records, moving-least-squares ties or local frames.
bool modelHasTiesOrLocalFrames();
// The renewal count of the moving-least-squares tying (database 275 is cleared when it rose).
int32_t& mlsRenewalCount();

// Restart file.
int32_t readRestartInitialization(int32_t mode);

}  // namespace vorbix

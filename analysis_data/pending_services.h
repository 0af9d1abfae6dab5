#pragma once
// Routines of the neighbouring parts of the analysis (model check, field set-up, element
// topology and validation, rigid bodies, ties, contact, radiation, boundary-condition lists)
// that the mesh reading and the re-setup call. Until their own parts define them, the
// definitions in pending_services.cpp stand in: they do only what the mesh reading needs
// (the dimension check and switch activation) or nothing.

#include <cstdint>

#include "core/store/keyword_code.h"

namespace vorbix {

// 1 when the dimension is at least minimum and (at most maximum, or value is 0 or unset);
// otherwise 0 in check mode, and in activate mode the dimension message and the fatal exit.
int32_t checkSystemDimension(int32_t minimum, int32_t maximum, KeywordCode mode, KeywordCode code, int32_t value);
// In activate mode turns switch code on (value compared with on); returns 1.
int32_t checkFieldActivation(KeywordCode code, KeywordCode value, KeywordCode mode);
int32_t registerCommandUse(KeywordCode code, KeywordCode mode, int32_t value);

void setupRigidBodies();
void setupTieConstraints();
void setupNodeElementTopology(int32_t meshVersion, int32_t tieVersion);
int32_t validateElementMaterials();
void buildContactSurfaces();
void collectRadiationFacets();
void buildBoundaryNodeLists();

}  // namespace vorbix

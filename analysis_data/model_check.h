#pragma once
// The model check of a run: the version gate, the registration of every command that the
// system, the materials and the boundary-condition sets use (element-family counters,
// dimension checks, feature switches), and the resolution of material, integration and
// boundary-condition names to keyword codes.
//
// Modes (internal codes): kCommandActivateMode turns switches on and stops the run on a
// dimension violation; kCommandCheckMode turns nothing on, returns 0 on a dimension violation
// and tests field keywords against the active fields (with a warning when one is missing).

#include <cstdint>
#include <string>

#include "core/store/keyword_code.h"

namespace vorbix {

struct cfeamodel;
class cXNorm;

// 1 when the model may be analysed; 0 for a missing root, a version below 1.001, a model file
// whose read left values unread (cfeamodel::unreadNumbers), or a material whose elastic
// constants cannot describe a material (checkMaterialElasticConstants).
int32_t checkModelVersion(cfeamodel* model);
// Empties the resolved field codes of validated materials and the resolved variable codes of
// validated boundary-condition sets (the marks stay). A null root does nothing.
void clearResolvedCodes(cfeamodel* model);
// Called by the run's clean-up before the model tree is destroyed. The model check writes the
// resolved codes of materials and condition sets into their model objects itself, so nothing is
// left to copy back; it does nothing.
void commitMaterialFlags(cfeamodel* model);

// Registers one command (a database number or keyword code; the absolute value is used).
// value is the option value of opt_axisymmetric. Result 1 when the command may be used.
int32_t registerCommandUse(KeywordCode code, KeywordCode mode, int32_t value);
// 1 when the dimension is at least minimum and (at most maximum, or value is 0 or unset);
// otherwise 0 in check mode, and in activate mode the dimension message and the fatal exit.
int32_t checkSystemDimension(int32_t minimum, int32_t maximum, KeywordCode mode, KeywordCode code, int32_t value);
// Activate mode: turns the switch on (value compared with on) and returns 1. Other modes:
// 1 when the field is active, 0 otherwise (with the field's warning for a field keyword).
int32_t checkFieldActivation(KeywordCode code, KeywordCode value, KeywordCode mode);
// 1 when the nodal value layout holds values.
int32_t hasNodalValueLayout();

int32_t registerObjectCommands(cXNorm& object);
int32_t registerObjectAndChildren(cXNorm& object);
// Registers a name in activate mode when it is shorter than 60 characters and names a code
// above 0; returns 1 then, else 0.
int32_t registerCommandName(const std::wstring& name);
int32_t registerCommandNameValue(const std::wstring& name, int32_t value);

// 1 plus the largest per-element size of the element families present (at least 1).
int32_t elementFamilySizeCode();
int32_t modelMaterialCount();

// Switch flags written for one switch code when it is turned on with the given value.
void turnSwitchOn(KeywordCode code, KeywordCode value);

}  // namespace vorbix

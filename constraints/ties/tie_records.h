#pragma once
// The tie records: the nodes and faces a set collects and the records of its dependent nodes.

#include <string>

#include "constraints/ties/ties.h"

namespace vorbix {

// The set-up of one set: the set's collected nodes and faces.
void beginTieSet();
void endTieSet();
void addTieFace(int32_t element, int32_t side, int32_t set, int32_t groupA, int32_t groupB, bool facesRole,
                bool nodesRole);
void addTieNode(int32_t node, bool constraintSet);

// The set's time factor: its activetime function at the current time (1 without one).
double tieTimeFactor(const cboundary_condition& set);

// Value position of a tie or constraint variable: displacement and rotation components go to
// the velocity and rotational-velocity unknowns; -1 when the node layout holds no such unknown.
int32_t tieValuePosition(KeywordCode code);

// "boundary_condition <index> (<name>)": a set as messages name it.
std::string tieSetLabel(int32_t index);

// Writes the three tie records of a dependent node in version 0.
void writeTieRecords(int32_t node, std::span<const int32_t> masters, int32_t reference, int32_t mode,
                     std::span<const double> weights, std::span<const int32_t> flags);

}  // namespace vorbix

#pragma once
// The two-node line elements of the element pass: the beam (type 3: three translations and
// three rotations per node; closed-form Timoshenko, section integration with small
// displacements, or corotational section integration) and the rod (type 2: an axial member,
// optionally tension-only or compression-only). Both also carry the thermal and electric
// conduction along their axis.
//
// The structural unknowns are nodal velocities and rotational velocities: the new displacement
// of a node is the committed one plus the step increment dt times its velocity, so every
// structural matrix added here is scaled by dt (the mass matrix by the density times dt).
//
// Element records (paged database 1, index element; version 0 committed, 1 the iterate):
//   rod   6 doubles: axial force N (tension positive), 2, the equivalent plastic strain (the
//         elongation the yield force held back, over the length), 0, 0, 0
//   beam  nvals 9 l + 44 doubles, T = 12 + 9 l nvals:
//         0..11      local end forces: node 1 force (e1, e2, e3), moment, node 2 force, moment
//         12..T-1    section points (beam_section.h)
//         T..T+12    condensation factors of q13, T+13..T+24 those of q12
//         T+25       accumulated twist angle (corotational), T+26 chord strain (corotational)
//         T+27..T+31 3, 3, 3, l, 9 l

#include <atomic>
#include <cstdint>

#include "analysis_data/element_types.h"
#include "core/store/keyword_code.h"
#include "elements/common/element_context.h"
#include "elements/line/line_element_call.h"

namespace vorbix {

inline constexpr int32_t kRodRecordLength = 6;
// The most section points of a beam (the rectangle's 3 x 20 x 20) and its longest record: four
// values at each of them.
inline constexpr int32_t kMostBeamPoints = 1200;
inline constexpr int32_t kLongestBeamRecord = 4 * kMostBeamPoints + 44;

// The rod element; returns its volume A L0 (its summary record).
double rodElement(const LineElementCall& call);

// Set by a tension-only or compression-only rod that carries no force in the iteration; the
// Newton iteration clears it before its passes. Workers store 1 at the same time (relaxed).
std::atomic<int32_t>& slackMemberFlag();

}  // namespace vorbix

#pragma once
// What both eigen routes do with a solution: the mode table in the log, the kept values in
// database 302 (record 0, version 0: Hz for the modal types, load multipliers otherwise) and
// the normalised mode shapes in paged store 5; and the PCGLSS route's reading of the eigen
// files its library leaves under the scratch base.
//
// Mode shapes, paged store 5 version 0: one record per node with a coordinate record, of
// mode count x values-per-node doubles; mode l of the node starts at l x values-per-node and
// has the node-record layout (a mode's value of equation variable k at the variable's value
// position, 0 at positions that are no free equation). Each mode is divided by the Euclidean
// norm of its translational part (the first spatial-dimension equations of every node, free
// ones only), or left as it is when that norm is 0.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/store/fdb.h"

namespace vorbix {

// The 2 pi of the mode tables, as the tables have always printed it.
inline constexpr double kTableTwoPi = 6.283185308;

// The stage's analysis type is modal, modal_stiffened or modal_in_situ (frequencies); every
// other eigen stage (the buckling types and modal_thermal) reports multipliers.
bool isModalFrequencyStage();

// Logs the mode table for the eigenvalues (of K x = l M x) and returns the kept values: for
// the modal types the frequency sqrt(|l|) / 2 pi in Hz ("Mode   Hertz(Cycles/sec) ..."), else
// the multiplier -l, one row each ("%4d  %<width>.6e": the PCGLSS route prints 13 wide, the
// subspace iteration 11).
std::vector<double> reportEigenvalues(std::span<const double> eigenvalues, int32_t multiplierWidth);
// Record 0 of database 302 (version 0) holds the values.
void storeEigenvalues(std::span<const double> values);
// Writes paged store 5 from the vectors by equation slot (value(mode, slot)), normalised, then
// lets the tie equation map complete the tied nodes.
void storeModeShapes(int32_t modeCount, const std::function<double(int32_t mode, int64_t slot)>& value);

// The PCGLSS route: reads ".evl" and ".evc" under the scratch base (both are removed), reports
// and stores the results. Returns 0, or 8 (file error, logged; nothing stored) when a file is
// missing, short or inconsistent.
int32_t readEigenResults();

}  // namespace vorbix

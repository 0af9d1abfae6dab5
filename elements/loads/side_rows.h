#pragma once
// The equation rows of a side point that the least-squares formulation and the electromagnetic
// fields enforce (their normal equations into the element's matrix and load vector): the
// least-squares traction, the material interface between regions, the divergence- and curl-free
// field conditions.

#include <cstdint>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "elements/loads/face_load_call.h"

namespace vorbix::side_loads {

// The magnetic material interface: each side node and its partner among the extra nodes.
struct InterfaceSide {
  bool usable = false;
  std::vector<int32_t> partner;  // element-local index of each side node's partner
  double q1 = 0.0, q2 = 0.0, p1 = 0.0, p2 = 0.0;
};

// A traction of the least-squares formulation at one side point: the rows n . stress = g.
void addLeastSquaresTraction(ElementLoadCall& c, const SetLoad& s, const Side& side, const AnalysisLayout& a,
                             KeywordCode type, const std::vector<double>& values, double first, int32_t d,
                             const double* N, const double* normal, double T, double J, double w);

// The magnetic (or electric) material interface at side point k (the interface found at k = 0).
void addMaterialInterface(ElementLoadCall& c, const Side& side, const AnalysisLayout& a, KeywordCode firstVariable,
                          InterfaceSide& interface, int32_t k, int32_t d, const double* N, const double* normal,
                          double T, double J, double w);

// A divergence-free or curl-free field condition at one side point: the rows n . F = 0 or
// n x F = 0.
void addFieldCondition(ElementLoadCall& c, const Side& side, const AnalysisLayout& a, KeywordCode type,
                       KeywordCode firstVariable, int32_t d, const double* N, const double* normal, double T, double J,
                       double w);

}  // namespace vorbix::side_loads

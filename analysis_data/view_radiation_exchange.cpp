// The radiation exchange of every Newton iteration and the close after the stages.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/nodal_layout.h"
#include "analysis_data/view_radiation.h"
#include "analysis_data/view_radiation_exchange.h"
#include "analysis_data/view_radiation_state.h"
#include "core/fatal.h"
#include "core/job_path.h"
#include "core/message_sink.h"
#include "core/paths.h"
#include "core/store/mdb.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

// Number of doubles in a facet record; a record shorter than this is treated as missing.
constexpr int32_t kFacetWords = 12;

// Builds the value from four bytes, least significant first, so the file reads as little-endian
// whatever the host byte order.
int32_t readInt32(const unsigned char* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}
// Copies the 32-bit pattern into a float, which avoids aliasing rules, then widens the float to
// double.
double readFloat(const unsigned char* p) {
  const uint32_t u = static_cast<uint32_t>(readInt32(p));
  float f = 0.0f;
  static_assert(sizeof f == sizeof u);
  std::memcpy(&f, &u, sizeof f);
  return f;
}

// A type value missing from the set reads as 0, so a short list gives theta, sigma, emissivity or
// offset 0 instead of reading out of range.
double typeValue(const cboundary_condition& set, std::size_t position) {
  return position < set.type_values.size() ? set.type_values[position] : 0.0;
}

// Offset of the temperature group in a node's value record; a negative offset means the layout has
// no temperature, and that turns the exchange off.
int32_t temperaturePosition() { return analysisLayout().groupStart[kStartTemperature]; }

// The facet's version-1 record, made from version 0 when the step has none yet.
double* currentFacet(int32_t facet) {
  // A version 1 shorter than twelve words is written over; the result is null only when version 0
  // is short as well.
  int32_t length = 0;
  double* record = mdbRealRecordWithLength(kDbRadiationFacet, facet, &length, 1);
  if (record != nullptr && length >= kFacetWords) return record;
  const std::span<const double> start = mdbRealView(kDbRadiationFacet, facet, 0);
  if (start.size() < kFacetWords) return nullptr;
  // The copy takes every word of version 0, so set, enclosure, area and relaxed power carry into
  // version 1.
  std::vector<double> copy(start.begin(), start.end());
  int32_t count = static_cast<int32_t>(copy.size());
  mdbAccessRecord(kDbRadiationFacet, facet, nullptr, copy.data(), &count, 1, kAccessWrite);
  // The record is fetched again after the write, because the local copy is freed on return.
  return mdbRealRecord(kDbRadiationFacet, facet, 1);
}

}  // namespace

// Averages the temperature value of the corner nodes named in fields 3 onward. The corner count is
// field 2 clamped to 1..4, and a node whose record is too short adds 0 but still counts. For
// example, corners at 300, 310 and 320 give 310. The result is 0 for a null facet or a layout
// without temperature.
double meanFacetTemperature(const double* facet, int32_t version) {
  const int32_t position = temperaturePosition();
  if (facet == nullptr || position < 0) return 0.0;
  const int32_t corners = std::clamp(static_cast<int32_t>(facet[2]), 1, 4);
  double sum = 0.0;
  for (int32_t k = 0; k < corners; ++k) {
    const std::span<const double> values = mdbRealView(kDbNodeValues, static_cast<int32_t>(facet[3 + k]), version);
    if (static_cast<std::size_t>(position) < values.size()) sum += values[static_cast<std::size_t>(position)];
  }
  return sum / corners;
}

void applyRadiationExchange() {
  const ViewRadiationState& s = viewRadiationState();
  // With no facets collected, the ".rvf" file is never opened.
  if (s.facetCount <= 0) return;
  const AnalysisLayout& a = analysisLayout();
  const int32_t temperature = temperaturePosition();
  if (temperature < 0 || a.model == nullptr) return;
  // Index of the temperature unknown in the residual and diagonal records. For example, position 6
  // with 3 values per variable gives 2. The max keeps a zero count from dividing by zero.
  const int32_t unknown = temperature / std::max(a.valuesPerVariable, 1);
  const std::string path = nativePath(makeJobPath(L".rvf"));
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    logFormat("Error! Cannot read the radiation view factor file %s.\n", path.c_str());
    fatalExit(0);
  }
  // The whole file is read once, and the read position runs through it enclosure after enclosure,
  // so enclosures must be visited in the order they were written.
  const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::size_t at = 0;
  std::vector<int32_t> facets;
  std::vector<double> F;
  std::vector<double> T;
  for (std::size_t e = 0; e < s.enclosureFacets.size(); ++e) {
    const int32_t n = s.enclosureFacets[e];
    facets.clear();
    // Gathers the facets of enclosure e in facet order, matching field 8 of each version-0 record,
    // and stops once n are found.
    for (int32_t f = 0; f < s.facetCount && static_cast<int32_t>(facets.size()) < n; ++f) {
      const std::span<const double> r = mdbRealView(kDbRadiationFacet, f, 0);
      if (r.size() >= kFacetWords && static_cast<std::size_t>(r[8]) == e) facets.push_back(f);
    }
    // An empty enclosure, or one whose facet count disagrees, is skipped without moving the read
    // position.
    if (static_cast<int32_t>(facets.size()) != n || n == 0) continue;
    // The rows of the enclosure, each whole and in order; never read past the end of the file.
    const std::size_t size = static_cast<std::size_t>(n);
    F.assign(size * size, 0.0);
    // Row i begins with its number i+1 and holds the n-i values from the diagonal rightwards. For
    // n=3 the rows take 16, 12 and 8 bytes. Each value is mirrored so that F is symmetric.
    for (int32_t i = 0; i < n; ++i) {
      const std::size_t entries = static_cast<std::size_t>(n - i);
      const std::size_t left = bytes.size() > at ? bytes.size() - at : 0;
      const bool numbered = left >= 4 && readInt32(bytes.data() + at) == i + 1;
      if (!numbered || left < 4 + 4 * entries) {
        // The message reports how many whole values are left in a cut-off row, or 0 when the row
        // number does not match.
        const int32_t read = numbered ? static_cast<int32_t>((left - 4) / 4) : 0;
        logFormat("%s %d\n", "Error!, Radiation matrix is bad or not for this model... row=", read);
        logMessage("Try not to re-use the existing radiation view factor matrix!\n");
        fatalExit(0);
      }
      at += 4;
      for (std::size_t j = static_cast<std::size_t>(i); j < size; ++j, at += 4) {
        const double v = readFloat(bytes.data() + at);
        F[static_cast<std::size_t>(i) * size + j] = v;
        F[j * size + static_cast<std::size_t>(i)] = v;
      }
    }
    // Theta, sigma and the absolute-zero offset of the enclosure come from its last facet's set.
    const cfeamodel& model = *a.model;
    // Field 7 holds the set index into the model's boundary conditions.
    const auto setOf = [&](int32_t facet) -> const cboundary_condition& {
      const double* r = mdbRealRecord(kDbRadiationFacet, facet, 0);
      return *model.boundary_condition[static_cast<std::size_t>(r[7])];
    };
    const cboundary_condition& last = setOf(facets.back());
    // These are type values 1, 2 and 4; the emissivity, value 3, is read for each facet below.
    const double theta = typeValue(last, 1), sigma = typeValue(last, 2), absolute = typeValue(last, 4);
    T.assign(size, 0.0);
    for (std::size_t k = 0; k < size; ++k) {
      double* start = mdbRealRecord(kDbRadiationFacet, facets[k], 0);
      double* current = currentFacet(facets[k]);
      if (start == nullptr || current == nullptr) continue;
      // Both means are taken over the version-0 record's corners; the start mean goes to field 10
      // of version 0 and the current mean to field 10 of version 1.
      const double t0 = meanFacetTemperature(start, 0), t1 = meanFacetTemperature(start, 1);
      start[10] = t0;
      current[10] = t1;
      // Theta blends the start and current temperatures, and the offset moves the result to the
      // absolute scale. For example, theta 0.5 with 300 and 310 and offset -273 gives 578. A facet
      // skipped above keeps 0.
      T[k] = (1.0 - theta) * t0 + theta * t1 - absolute;
    }
    // The matrix holds the grey-body exchange areas (the emissivities are in it): facet k gains
    // q_k = sigma sum_u S_ku (T_u^4 - T_k^4).
    for (std::size_t k = 0; k < size; ++k) {
      const int32_t facet = facets[k];
      double* start = mdbRealRecord(kDbRadiationFacet, facet, 0);
      double* current = currentFacet(facet);
      if (start == nullptr || current == nullptr) continue;
      const double emissivity = std::abs(typeValue(setOf(facet), 3));
      const double tk4 = std::pow(T[k], 4);
      double q = 0.0;
      // The u equal to k term is zero, so a facet never exchanges with itself.
      for (std::size_t u = 0; u < size; ++u) q += F[k * size + u] * (std::pow(T[u], 4) - tk4);
      q *= sigma;
      // The new power is relaxed against the one stored in version 0: theta 1 takes q as it is,
      // while theta 0 keeps the earlier power.
      const double relaxed = (1.0 - theta) * start[11] + theta * q;
      // This overwrites the current mean stored above with the blended temperature, put back on
      // the model's scale.
      current[10] = T[k] + absolute;
      current[11] = relaxed;
      const double area = start[9];
      // Each of the three corners in fields 3 to 5 takes a third of the power; the repeated corner
      // in field 6 is not used here.
      for (int32_t c = 0; c < 3; ++c) {
        const int32_t node = static_cast<int32_t>(start[3 + c]);
        const std::span<double> rhs = mdbRealView(kDbNodeResidual, node, 0);
        const std::span<double> lhs = mdbRealView(kDbNodeDiagonal, node, 0);
        const std::size_t p = static_cast<std::size_t>(unknown);
        if (p < rhs.size()) rhs[p] += relaxed / 3.0;
        // Adds a third of 4 sigma A epsilon T^3, the derivative of sigma A epsilon T^4, using the
        // facet's own set emissivity.
        if (p < lhs.size()) lhs[p] += 4.0 * sigma * area * emissivity * std::pow(T[k], 3) / 3.0;
      }
    }
  }
}

void closeRadiationFiles() {
  ViewRadiationState& s = viewRadiationState();
  // Returns at once when no enclosure was collected or the lists are already freed.
  if (s.enclosureNumbers.empty()) return;
  s.enclosureNumbers.clear();
  s.enclosureNumbers.shrink_to_fit();
  s.enclosureFacets.clear();
  s.enclosureFacets.shrink_to_fit();
  // The option bits and the written flag are left as they are, so a later collection in the same
  // run still sees them.
  s.facetCount = 0;
  s.vertexCount = 0;
  s.largestEnclosure = 0;
}

}  // namespace vorbix

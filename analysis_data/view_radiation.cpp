// The collection of the radiation facets and the computation of their exchange matrices by
// the view-factor library.

#include "analysis_data/view_radiation.h"
#include "analysis_data/view_radiation_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/element_queries.h"
#include "analysis_data/element_sides.h"
#include "analysis_data/geometry_items.h"
#include "core/fatal.h"
#include "core/file_io.h"
#include "core/job_path.h"
#include "core/message_sink.h"
#include "core/paths.h"
#include "core/run_state.h"
#include "core/store/mdb.h"
#include "core/text.h"
#include "libs/kivovf64/kivovf64.h"
#include "libs/kivovf64/view_factor_file.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

// Each facet record holds twelve reals: element, face number, corner count 3, the three corner
// nodes, the third corner again, set index, enclosure position and area; words 10 and 11 stay 0.
constexpr int32_t kFacetWords = 12;

// The faces already recorded, by element and face number, so that a face two sets select is
// recorded once.
std::set<std::pair<int32_t, int32_t>>& recordedFaces() {
  // Keyed by the face number as the set gives it, before any orientation offset;
  // collectRadiationFacets empties it at the start of each collection.
  static std::set<std::pair<int32_t, int32_t>> faces;
  return faces;
}

// The set the collection is walking: its index and values.
struct CurrentSet {
  int32_t index = 0;
  int32_t optionBits = 0;
  double emissivity = 0.0;
  std::array<double, 3> reference{};
  int32_t enclosure = 0;
};
// collectRadiationFacets fills this before walking a set's items, and addRadiationFacet and
// writeFacet read it, so a facet takes the values of whichever set was filled last.
CurrentSet& currentSet() {
  static CurrentSet set;
  return set;
}

// A value the set does not carry reads as 0.0, so a set with no type values fails the option bits
// check in radiationValuesSound.
double typeValue(const cboundary_condition& set, std::size_t position) {
  return position < set.type_values.size() ? set.type_values[position] : 0.0;
}

// The first three reals of the node's version-0 record; components the record lacks stay 0.
std::array<double, 3> coordinates(int32_t node) {
  std::array<double, 3> x{};
  const std::span<const double> record = mdbRealView(kDbNode, node, 0);
  for (std::size_t c = 0; c < 3 && c < record.size(); ++c) x[c] = record[c];
  return x;
}

std::array<double, 3> minus(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
std::array<double, 3> cross(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// A set without a name gives an empty string, so messages still print.
std::string setName(const cboundary_condition& set) {
  return set.bc_name ? toNarrowText(std::wstring(set.bc_name.view())) : std::string();
}

// The values of a view-radiation set that the exchange and the view-factor library can work
// with; false, with the set, the value and its place logged, for one that would radiate nothing,
// the wrong way or a multiple of the heat: option bits without a side mode, a weight theta
// outside 0 to 1, a radiation constant that is not above 0, an emissivity above 1 in magnitude.
bool radiationValuesSound(int32_t index, const cboundary_condition& set) {
  // Logging and returning false in one step lets each check below end the function directly.
  const auto refuse = [&](const char* what, double value, const char* why) {
    logFormat("Error! boundary_condition %d (%s) of the model file: its %s is %g; %s\n", index, setName(set).c_str(),
              what, value, why);
    return false;
  };
  const double bits = typeValue(set, 0);
  // Only the two low bits count here: bits 4 is refused, bits 5 passes with side mode 1.
  if ((static_cast<int32_t>(bits) & 3) == 0) {
    return refuse("option bits value (type_values 0)", bits,
                  "bit 0 or bit 1 must give the faces' side mode, without one the set radiates nothing");
  }
  const double theta = typeValue(set, 1);
  // Written as a negated range test so that a NaN theta is refused as well.
  if (!(theta >= 0.0 && theta <= 1.0)) {
    return refuse("weight theta (type_values 1)", theta,
                  "theta weighs the start and the end of the increment and lies between 0 and 1");
  }
  const double sigma = typeValue(set, 2);
  // Rejects 0, negatives, NaN and both infinities.
  if (!(sigma > 0.0) || !std::isfinite(sigma)) {
    return refuse("radiation constant (type_values 2)", sigma, "the constant must be a number above 0");
  }
  const double emissivity = typeValue(set, 3);
  // The magnitude test also refuses NaN; a negative emissivity down to -1 passes, and its
  // magnitude is what the library input receives.
  if (!(std::abs(emissivity) <= 1.0)) {
    return refuse("emissivity (type_values 3)", emissivity, "an emissivity lies between 0 and 1 in magnitude");
  }
  return true;
}

// A facet whose area vanishes against its longest edge (corners that coincide or lie on one
// line): the view-factor library cannot work with it.
bool facetVanishes(const std::array<double, 3>& a, const std::array<double, 3>& b, const std::array<double, 3>& c) {
  const std::array<double, 3> n = cross(minus(b, a), minus(c, a));
  const double area = 0.5 * std::sqrt(dot(n, n));
  const double longest = std::max({dot(minus(b, a), minus(b, a)), dot(minus(c, b), minus(c, b)),
                                   dot(minus(a, c), minus(a, c))});
  // The area is set against the squared longest edge. Corners (0,0,0), (1,0,0), (2,0,0) give area
  // 0 against 4, so the facet vanishes; a right triangle with legs 1 gives 0.5 against 2 and is
  // kept. longest not above 0 means all corners coincide.
  return !(longest > 0.0) || !(area > 1e-10 * longest);
}

void writeFacet(int32_t element, int32_t face, int32_t setIndex, const std::array<int32_t, 3>& corners) {
  ViewRadiationState& s = viewRadiationState();
  const CurrentSet& set = currentSet();
  const std::array<double, 3> a = coordinates(corners[0]), b = coordinates(corners[1]), c = coordinates(corners[2]);
  const std::array<double, 3> n = cross(minus(b, a), minus(c, a));
  double record[kFacetWords] = {};
  record[0] = element;
  record[1] = face;
  record[2] = 3;
  record[3] = corners[0];
  record[4] = corners[1];
  record[5] = corners[2];
  record[6] = corners[2];
  record[7] = setIndex;
  record[8] = set.enclosure;
  record[9] = 0.5 * std::sqrt(dot(n, n));
  int32_t words = kFacetWords;
  mdbAccessRecord(kDbRadiationFacet, s.facetCount, nullptr, record, &words, 0, kAccessWrite);
  ++s.facetCount;
  // set.enclosure is a position into enclosureFacets, which collectRadiationFacets extends before
  // any facet of a new enclosure is written.
  ++s.enclosureFacets[static_cast<std::size_t>(set.enclosure)];
}

// The private directory of one computation, removed with everything in it when it goes out of
// scope, also when the run ends inside.
class PrivateDirectory {
 public:
  PrivateDirectory() {
    std::string pattern = (std::filesystem::path(runWorkingDirectory()) / "vorbix-radiation-XXXXXX").string();
    // mkdtemp replaces the six X's in place; on failure path_ stays empty, made() returns false
    // and the destructor does nothing.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  PrivateDirectory(const PrivateDirectory&) = delete;
  PrivateDirectory& operator=(const PrivateDirectory&) = delete;
  ~PrivateDirectory() {
    if (path_.empty()) return;
    std::error_code ignored;
    // Errors are swallowed so that a failing removal cannot throw out of the destructor.
    std::filesystem::remove_all(path_, ignored);
  }
  bool made() const { return !path_.empty(); }
  std::string file(const char* name) const { return (std::filesystem::path(path_) / name).string(); }

 private:
  std::string path_;
};

int32_t readInt32(const unsigned char* p) {
  // Little-endian, whatever the host's byte order.
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// ok is false only when the file cannot be opened; an empty file gives an empty vector with ok
// true.
std::vector<unsigned char> readWholeFile(const std::string& path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  *ok = static_cast<bool>(in);
  if (!*ok) return {};
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The rows of an n-facet matrix at bytes[at...]: each carries its number and all its entries.
// Returns the row (from 0) that fails, or -1 when all n are whole; *at moves past them.
// With finite, also an entry that is no finite number fails its row.
int32_t checkRows(const std::vector<unsigned char>& bytes, std::size_t* at, int32_t n, bool finite = false) {
  for (int32_t i = 0; i < n; ++i) {
    const std::size_t entries = static_cast<std::size_t>(n - i);
    // Row i of an n-facet matrix is its 1-based number plus n - i floats, the upper triangle: for
    // n = 3 the rows take 16, 12 and 8 bytes, 36 in all. A row cut short by the end of the bytes
    // fails.
    if (bytes.size() < *at + 4 + 4 * entries) return i;
    // The stored row number counts from 1, so row 0 must read 1.
    if (readInt32(bytes.data() + *at) != i + 1) return i;
    for (std::size_t k = 0; finite && k < entries; ++k) {
      float value = 0.0f;
      std::memcpy(&value, bytes.data() + *at + 4 + 4 * k, sizeof value);
      if (!std::isfinite(value)) return i;
    }
    *at += 4 + 4 * entries;
  }
  return -1;
}

// A kept ".rvf" file that holds exactly the rows of the current enclosures, every entry a finite
// number.
bool keptMatrixFits(const std::string& path) {
  bool ok = false;
  const std::vector<unsigned char> bytes = readWholeFile(path, &ok);
  if (!ok) return false;
  std::size_t at = 0;
  // A kept file has no header: computeViewFactors writes only the rows, enclosure after enclosure
  // in the order of enclosureFacets, so the same order is walked here.
  for (const int32_t n : viewRadiationState().enclosureFacets) {
    if (checkRows(bytes, &at, n, true) >= 0) return false;
  }
  // Bytes left after the last enclosure mean the file belongs to other enclosures.
  return at == bytes.size();
}

[[noreturn]] void badMatrix(const char* what, int32_t value, bool rowMessage) {
  logFormat("%s %d\n", what, value);
  if (rowMessage) logMessage("Try not to re-use the existing radiation view factor matrix!\n");
  // Every call ends the run, after the optional advice to stop reusing a kept matrix.
  fatalExit(0);
}

// Writes the library's input for one enclosure: every vertex, then the enclosure's facets.
bool writeEnclosureInput(const std::string& path, int32_t enclosure) {
  const ViewRadiationState& s = viewRadiationState();
  const cfeamodel* model = analysisLayout().model;
  std::string text = "T View factor calculation data\nC encl=0 emit=0 out=1 list=2\nF 3\n";
  char line[160];
  // The index database is rebuilt for each enclosure; it maps a node to its 1-based vertex number
  // in the input text.
  mdbClearDatabase(kDbNodeFaceIndex, 0);
  int32_t lastNode = -1;
  mdbLastIndex(kDbRadiationVertex, &lastNode, 0);
  int32_t vertex = 0;
  // Every marked vertex of all enclosures is written, numbered 1, 2, … in node order, whichever
  // enclosure the facets below belong to.
  for (int32_t node = 0; node <= lastNode; ++node) {
    if (!mdbHasRecord(kDbRadiationVertex, node, 0)) continue;
    ++vertex;
    mdbWriteIntRecord(kDbNodeFaceIndex, node, &vertex, 1);
    const std::array<double, 3> x = coordinates(node);
    std::snprintf(line, sizeof line, "v %i %.17g %.17g %.17g\n", vertex, x[0], x[1], x[2]);
    text += line;
  }
  int32_t number = 0;
  for (int32_t f = 0; f < s.facetCount; ++f) {
    const std::span<const double> r = mdbRealView(kDbRadiationFacet, f, 0);
    // Records that are too short or belong to another enclosure are skipped.
    if (r.size() < kFacetWords || static_cast<int32_t>(r[8]) != enclosure) continue;
    const int32_t setIndex = static_cast<int32_t>(r[7]);
    const cboundary_condition& set = *model->boundary_condition[static_cast<std::size_t>(setIndex)];
    int32_t v[3];
    for (int k = 0; k < 3; ++k) {
      const std::span<const int32_t> mark = mdbIntView(kDbNodeFaceIndex, static_cast<int32_t>(r[3 + k]), 0);
      // A corner node without a vertex number is written as vertex 0.
      v[k] = mark.empty() ? 0 : mark[0];
    }
    // Each facet line carries its 1-based number, three vertex numbers, the magnitude of the set's
    // emissivity and its side mode, the low two option bits.
    std::snprintf(line, sizeof line, "s %i %i %i %i %i 0 0 %g %i\n", ++number, v[0], v[1], v[2], 0,
                  std::abs(typeValue(set, 3)), static_cast<int32_t>(typeValue(set, 0)) & 3);
    text += line;
  }
  text += "end of ata\n";
  // O_EXCL makes the open fail if the file exists, which is why computeViewFactors unlinks the
  // input after each enclosure; O_NOFOLLOW refuses a symbolic link as the last component.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = writeAll(fd, text.data(), text.size());
  // The close result counts too: a write that only fails at close still returns false.
  return ::close(fd) == 0 && written;
}

}  // namespace

void markRadiationVertex(int32_t node) {
  // A vertex's first mark writes a two-word record of zeros and counts it once in vertexCount;
  // each later mark adds 1 to word 0, which therefore holds the number of marks minus one.
  double* mark = mdbRealRecord(kDbRadiationVertex, node, 0);
  if (mark != nullptr) {
    mark[0] += 1.0;
    return;
  }
  const double start[2] = {0.0, 0.0};
  int32_t count = 2;
  mdbAccessRecord(kDbRadiationVertex, node, nullptr, const_cast<double*>(start), &count, 0, kAccessWrite);
  ++viewRadiationState().vertexCount;
}

void addRadiationFacet(int32_t element, int32_t face, int32_t setIndex, int32_t sideView) {
  if (face < 0) return;
  int32_t type = 0;
  const int32_t* nodes = nullptr;
  const int32_t count = getElementRecord(element, &type, &nodes);
  if (count == 0) return;
  // The face is recorded before the dimension and side checks, so a face these later drop is still
  // treated as done.
  if (!recordedFaces().insert({element, face}).second) return;
  if (runState().dimension != 3) {
    logMessage("Radiation view heat transfer is not available for 2-D problem in this version!");
    fatalExit(0);
  }
  const ElementSideTable sides = getElementSides(type, sideView);
  // A face number beyond the element type's sides is ignored.
  if (face >= sides.sideCount) return;
  const std::span<const int32_t> local = sides.sideCorners(face);
  std::vector<int32_t> corners;
  for (const int32_t l : local) {
    // A local corner index outside the element's node count drops the whole face without a
    // message.
    if (l < 0 || l >= count) return;
    corners.push_back(nodes[l]);
  }
  if (corners.size() < 3) return;
  for (const int32_t node : corners) markRadiationVertex(node);
  int32_t number = face;
  const CurrentSet& set = currentSet();
  // With option bit 4 and a positive emissivity, the face is turned to face the reference point:
  // if that point lies behind the normal, corners 1 and 2 swap and the face number is offset by
  // the side count, so face 2 of a six-sided table is written as 8.
  if ((set.optionBits & 4) != 0 && set.emissivity > 0.0) {
    const std::array<double, 3> a = coordinates(corners[0]);
    const std::array<double, 3> n = cross(minus(coordinates(corners[1]), a), minus(coordinates(corners[2]), a));
    if (dot(minus(set.reference, a), n) < 0.0) {
      std::swap(corners[1], corners[2]);
      number += sides.sideCount;
    }
  }
  std::vector<std::array<int32_t, 3>> facets = {{corners[0], corners[1], corners[2]}};
  // A face with four or more corners gives two triangles, the second from corners 3, 2 and 1;
  // corners past the fourth are not used.
  if (corners.size() >= 4) facets.push_back({corners[3], corners[2], corners[1]});
  for (const std::array<int32_t, 3>& f : facets) {
    // All triangles are checked before any is written, so a face either writes every facet or
    // stops the run.
    if (!facetVanishes(coordinates(f[0]), coordinates(f[1]), coordinates(f[2]))) continue;
    const cfeamodel* model = analysisLayout().model;
    const cboundary_condition* owner =
        model != nullptr && setIndex >= 0 && static_cast<std::size_t>(setIndex) < model->boundary_condition.size()
            ? model->boundary_condition[static_cast<std::size_t>(setIndex)]
            : nullptr;
    logFormat("Error! boundary_condition %d (%s) of the model file: face %d of element %d has no area to radiate from: "
              "its corner nodes %d, %d and %d coincide or lie on one line\n",
              setIndex, owner ? setName(*owner).c_str() : "", face, element, f[0], f[1], f[2]);
    fatalExit(0);
  }
  // Both triangles of a four-corner face carry the same face number.
  for (const std::array<int32_t, 3>& f : facets) writeFacet(element, number, setIndex, f);
}

void addRadiationFaceList(int32_t list, int32_t setIndex) {
  const std::span<const int32_t> pairs = mdbIntView(kDbFaceelface, list, 0);
  // The pairs are read into a vector before addRadiationFacet, which writes to the store, runs for
  // each one.
  const std::vector<int32_t> copy(pairs.begin(), pairs.end());
  // An odd trailing entry without a face number is ignored.
  for (std::size_t p = 0; p + 1 < copy.size(); p += 2) addRadiationFacet(copy[p], copy[p + 1], setIndex, kShellFaceView);
}

void collectRadiationFacets() {
  ViewRadiationState& s = viewRadiationState();
  // Counts, enclosures, recorded faces and the facet and vertex databases are reset so that a
  // repeated collection starts empty.
  s.facetCount = 0;
  s.vertexCount = 0;
  s.enclosureNumbers.clear();
  s.enclosureFacets.clear();
  s.largestEnclosure = 0;
  recordedFaces().clear();
  mdbClearDatabase(kDbRadiationFacet, 0);
  mdbClearDatabase(kDbRadiationFacet, 1);
  mdbClearDatabase(kDbRadiationVertex, 0);
  const cfeamodel* model = analysisLayout().model;
  if (model == nullptr) return;
  const bool threeD = runState().dimension == 3;
  for (std::size_t i = 0; i < model->boundary_condition.size(); ++i) {
    const cboundary_condition* set = model->boundary_condition[i];
    if (set == nullptr || set->disabled > 0 || set->resolvedType != kKwBcViewRadiation) continue;
    // A set whose time reference has type 0 is skipped; a set without one is taken.
    if (set->time && set->time->type == 0) continue;
    const int32_t bits = static_cast<int32_t>(typeValue(*set, 0));
    // Values are checked before the dimension, so a set with bad values is reported on those
    // first.
    if (!radiationValuesSound(static_cast<int32_t>(i), *set)) fatalExit(0);
    // Whatever its items, a set taken in two dimensions would radiate nothing.
    if (!threeD) {
      logMessage("Radiation view heat transfer is not available for 2-D problem in this version!");
      fatalExit(0);
    }
    const int32_t enclosure = static_cast<int32_t>(typeValue(*set, 5));
    std::size_t position = 0;
    while (position < s.enclosureNumbers.size() && s.enclosureNumbers[position] != enclosure) ++position;
    if (position == s.enclosureNumbers.size()) {
      s.enclosureNumbers.push_back(enclosure);
      s.enclosureFacets.push_back(0);
    }
    CurrentSet& current = currentSet();
    current.index = static_cast<int32_t>(i);
    current.optionBits = bits;
    current.emissivity = typeValue(*set, 3);
    current.reference = {typeValue(*set, 6), typeValue(*set, 7), typeValue(*set, 8)};
    current.enclosure = static_cast<int32_t>(position);
    // Only the option bits of the last set taken reach computeViewFactors, which reads bit 8 to
    // decide on a kept matrix.
    s.lastOptionBits = bits;
    // Items are skipped by their own length, whatever their kind.
    walkGeometryItems(set->geometry, [&](int32_t kind, std::size_t, std::span<const int32_t> args) {
      switch (kind) {
        case 0: {
          int32_t type = 0;
          const int32_t* nodes = nullptr;
          // A whole-element item gives a facet only for a shell element, as its face 0.
          if (getElementRecord(args[0], &type, &nodes) > 0 && isShellType(type)) {
            addRadiationFacet(args[0], 0, current.index, kShellFaceView);
          }
          break;
        }
        case 1:
          if (threeD) addRadiationFacet(args[0], args[1], current.index, kShellFaceView);
          break;
        case 5:
          if (threeD) {
            const std::span<const int32_t> elements = mdbIntView(kDbFaceelement, args[0], 0);
            const std::vector<int32_t> copy(elements.begin(), elements.end());
            for (const int32_t e : copy) addRadiationFacet(e, 0, current.index, kShellFaceView);
          }
          break;
        case 7:
          if (threeD) addRadiationFaceList(args[0], current.index);
          break;
        default:
          break;
      }
    });
  }
  // With no facets the view-factor library is not run and any kept file stays untouched.
  if (s.facetCount > 0 && s.vertexCount > 0) computeViewFactors();
}

void computeViewFactors() {
  ViewRadiationState& s = viewRadiationState();
  s.largestEnclosure = 0;
  // largestEnclosure is the facet count of the biggest enclosure.
  for (const int32_t n : s.enclosureFacets) s.largestEnclosure = std::max(s.largestEnclosure, n);
  const std::string rvf = nativePath(makeJobPath(L".rvf"));
  // A kept matrix is used when the model asks for it, this run did not write it (a mesh change
  // collects again) and it holds exactly the rows of these enclosures.
  if ((s.lastOptionBits & 8) != 0 && !s.matrixWrittenThisRun && std::filesystem::exists(rvf)) {
    if (keptMatrixFits(rvf)) {
      logMessage("Using the existing radiation viw factor matrix generated previously!\n");
      return;
    }
    logMessage("Warning! The existing radiation view factor matrix is damaged or not for this model; it is computed again.\n");
  }
  PrivateDirectory directory;
  if (!directory.made()) {
    logFormat("Error! Cannot make a directory for the view factor files in %s.\n", runWorkingDirectory().c_str());
    fatalExit(0);
  }
  ::unlink(rvf.c_str());
  const int out = ::open(rvf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (out < 0) {
    logFormat("Error! Cannot write the radiation view factor file %s.\n", rvf.c_str());
    fatalExit(0);
  }
  // Set once the file is open, so a later call in this run, after a new collection, computes again
  // instead of reusing this file.
  s.matrixWrittenThisRun = true;
  struct CloseOnExit {
    int fd;
    ~CloseOnExit() { ::close(fd); }
  } closeOut{out};
  const std::string input = directory.file("tsvf001.tvf");
  const std::string report = directory.file("tsvf001.to");
  const std::string result = directory.file("tsvf001.tf");
  const std::string extra = directory.file("tsvf001.tro");
  for (std::size_t e = 0; e < s.enclosureNumbers.size(); ++e) {
    const int32_t n = s.enclosureFacets[e];
    if (!writeEnclosureInput(input, static_cast<int32_t>(e))) {
      logFormat("Error! Cannot write the view factor input file %s.\n", input.c_str());
      fatalExit(0);
    }
    logFormat("Computing Radiation View factor group %d ...", s.enclosureNumbers[e]);
    // Four file names in the private directory per enclosure: input, report, result and an extra
    // output; input and report are removed right after each call.
    const int32_t status = viewfactor(input.c_str(), report.c_str(), result.c_str(), extra.c_str());
    ::unlink(input.c_str());
    ::unlink(report.c_str());
    if (status <= 0) {
      logMessage("\nView factor computing failed, please submit this case to KIVO support group!");
      fatalExit(999);
    }
    logMessage("View factor computing done!\n");
    bool ok = false;
    const std::vector<unsigned char> bytes = readWholeFile(result, &ok);
    ::unlink(result.c_str());
    // The header is copied into a buffer one byte longer, so sscanf always finds a terminating
    // NUL; a result shorter than the header leaves it empty, values[3] stays -1 and the size check
    // fails.
    char header[kivovf::kHeaderBytes + 1] = {};
    if (bytes.size() >= static_cast<std::size_t>(kivovf::kHeaderBytes)) {
      std::memcpy(header, bytes.data(), static_cast<std::size_t>(kivovf::kHeaderBytes));
    }
    char word[kivovf::kHeaderBytes + 1] = {};
    int values[4] = {-1, -1, -1, -1};
    std::sscanf(header, "%32s %d %d %d %d", word, &values[0], &values[1], &values[2], &values[3]);
    // The fourth integer of the header must equal the enclosure's facet count.
    if (values[3] != n) badMatrix("Error!, Radiation matrix is bad or not for this model... size=", values[3], false);
    // The rows start after the header and 4 bytes per facet; a result shorter than that reports
    // row 0 as bad.
    std::size_t at = static_cast<std::size_t>(kivovf::kHeaderBytes) + 4 * static_cast<std::size_t>(n);
    const std::size_t first = at;
    const int32_t bad = bytes.size() < at ? 0 : checkRows(bytes, &at, n);
    if (bad >= 0) badMatrix("Error!, Radiation matrix is bad or not for this model... row=", bad, true);
    // Only the rows are appended to the job's file, enclosure after enclosure, which is the layout
    // keptMatrixFits expects.
    if (!writeAll(out, bytes.data() + first, at - first)) {
      logFormat("Error! Cannot write the radiation view factor file %s.\n", rvf.c_str());
      fatalExit(0);
    }
  }
}

}  // namespace vorbix

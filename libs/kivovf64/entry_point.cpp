// The library's one entry point: reads the enclosure, computes its exchange matrix and writes
// the result and the report. Every failure is a return value; nothing escapes the C boundary.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "libs/kivovf64/kivovf64.h"
#include "libs/kivovf64/view_factor_file.h"
#include "libs/kivovf64/view_factors.h"

namespace kivovf {

namespace {

// Parsed input. Each facet holds copies of its corner coordinates, not vertex numbers, so vertices
// is used afterwards only for its count in the result header and the report.
struct Enclosure {
  std::string title;
  std::string control;
  std::vector<Vec3> vertices;
  std::vector<Facet> facets;
};

enum class ReadResult { ok, bad };

bool finite(double v) { return std::isfinite(v); }

// Parses the input file; the first bad line ends the read with result bad.
ReadResult readEnclosure(const char* path, Enclosure& e) {
  // Binary mode keeps the '\r' of CRLF lines, which the loop strips itself.
  std::ifstream in(path, std::ios::binary);
  if (!in) return ReadResult::bad;
  std::string line;
  bool dimension = false;
  bool ended = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::istringstream words(line);
    // The classic locale makes numbers parse with '.' as the decimal point whatever the global
    // locale is.
    words.imbue(std::locale::classic());
    std::string key;
    words >> key;
    if (key == "end") {
      ended = true;
      break;
    }
    if (key == "T") {
      // substr(2) drops the key letter and the one character after it; a bare "T" gives an empty
      // title.
      e.title = line.size() > 2 ? line.substr(2) : std::string();
    } else if (key == "C") {
      e.control = line.size() > 2 ? line.substr(2) : std::string();
    } else if (key == "F") {
      int32_t d = 0;
      // Only dimension 3 is accepted, and the flag set here must precede every vertex and facet
      // line.
      if (!(words >> d) || d != 3) return ReadResult::bad;
      dimension = true;
    } else if (key == "v") {
      long long number = 0;
      Vec3 p{};
      if (!dimension || !(words >> number >> p[0] >> p[1] >> p[2])) return ReadResult::bad;
      // Vertices must be numbered consecutively from 1: the third "v" line must carry 3.
      if (number != static_cast<long long>(e.vertices.size()) + 1 || !finite(p[0]) || !finite(p[1]) || !finite(p[2])) {
        return ReadResult::bad;
      }
      if (e.vertices.size() >= 50'000'000) return ReadResult::bad;
      e.vertices.push_back(p);
    } else if (key == "s") {
      long long number = 0, v[4] = {}, zero[2] = {};
      double eps = 0.0;
      long long mode = 0;
      if (!dimension || !(words >> number >> v[0] >> v[1] >> v[2] >> v[3] >> zero[0] >> zero[1] >> eps >> mode)) {
        return ReadResult::bad;
      }
      // The fourth corner must be 0, the mode 1 to 3 and the emissivity within [0, 1].
      if (number != static_cast<long long>(e.facets.size()) + 1 || v[3] != 0 || mode < 1 || mode > 3 ||
          !finite(eps) || eps < 0.0 || eps > 1.0) {
        return ReadResult::bad;
      }
      // With kMaximumFacets facets already stored, one more facet line fails the read.
      if (e.facets.size() >= static_cast<std::size_t>(kMaximumFacets)) return ReadResult::bad;
      Facet f;
      for (int k = 0; k < 3; ++k) {
        // A corner may name only a vertex already read, so vertices must come before the facets
        // that use them.
        if (v[k] < 1 || v[k] > static_cast<long long>(e.vertices.size())) return ReadResult::bad;
        f.corner[static_cast<std::size_t>(k)] = e.vertices[static_cast<std::size_t>(v[k] - 1)];
      }
      f.emissivity = eps;
      f.sideMode = static_cast<int32_t>(mode);
      e.facets.push_back(f);
    } else {
      // "G 2" (two dimensions) and anything unknown.
      return ReadResult::bad;
    }
  }
  // A missing "end", a missing "F 3" line or no facets all fail the read; lines after "end" are
  // never read.
  if (!ended || !dimension || e.facets.empty()) return ReadResult::bad;
  return ReadResult::ok;
}

// A file created new with mode 0600; -1 when it exists or cannot be made.
int createNew(const char* path) { return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); }

// Loops over partial writes and retries a write interrupted by a signal; any other error returns
// false.
bool writeAllBytes(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t done = ::write(fd, p, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

// Little-endian whatever the host: 0x01020304 becomes the bytes 04 03 02 01.
void putInt32(std::vector<unsigned char>& out, int32_t value) {
  const uint32_t u = static_cast<uint32_t>(value);
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<unsigned char>((u >> (8 * k)) & 0xFF));
}

// Narrows to float32 and writes its bit pattern through putInt32.
void putFloat(std::vector<unsigned char>& out, double value) {
  const float f = static_cast<float>(value);
  uint32_t u = 0;
  std::memcpy(&u, &f, sizeof u);
  putInt32(out, static_cast<int32_t>(u));
}

bool writeResult(const char* path, const Enclosure& e, const std::vector<double>& areas, const Matrix& s) {
  const int32_t n = s.n;
  std::vector<unsigned char> out;
  // The exact size: for n = 2 it is 32 + 2·4 + (4 + 8) + (4 + 4) = 60 bytes.
  out.reserve(static_cast<std::size_t>(resultFileBytes(n)));
  char header[kHeaderBytes + 1] = {};
  // The buffer is zeroed and only its first kHeaderBytes are copied, so unused bytes stay NUL and
  // longer text is cut.
  std::snprintf(header, sizeof header, "%s 1 3 %d %d", kHeaderWord, static_cast<int>(e.vertices.size()),
                static_cast<int>(n));
  out.insert(out.end(), header, header + kHeaderBytes);
  for (double a : areas) putFloat(out, a);
  for (int32_t i = 0; i < n; ++i) {
    putInt32(out, i + 1);
    // Only the diagonal and the entries to its right are written; the reader gets the rest from
    // symmetry.
    for (int32_t j = i; j < n; ++j) putFloat(out, s(i, j));
  }
  // The file is opened only after the whole content is built, and an existing file makes the write
  // fail.
  const int fd = createNew(path);
  if (fd < 0) return false;
  const bool written = writeAllBytes(fd, out.data(), out.size());
  // Both the write and the close must succeed.
  return ::close(fd) == 0 && written;
}

// Reports the geometric matrix. Dividing each row sum by the facet area gives the sum of that
// facet's view factors, which is finite because run refuses facets without area.
bool writeReport(const char* path, const Enclosure& e, const std::vector<double>& areas, const Matrix& m,
                 double seconds) {
  const int32_t n = m.n;
  std::string text = "View factor calculation report\n";
  char line[256];
  text += "title: " + e.title + "\ncontrol: " + e.control + "\n";
  std::snprintf(line, sizeof line, "facets: %d\nvertices: %d\n", static_cast<int>(n),
                static_cast<int>(e.vertices.size()));
  text += line;
  text += "facet area emissivity side view-factor-sum\n";
  for (int32_t i = 0; i < n; ++i) {
    double sum = 0.0;
    for (int32_t j = 0; j < n; ++j) sum += m(i, j);
    const Facet& f = e.facets[static_cast<std::size_t>(i)];
    std::snprintf(line, sizeof line, "%d %.9g %.6g %d %.9g\n", static_cast<int>(i + 1), areas[static_cast<std::size_t>(i)],
                  f.emissivity, static_cast<int>(f.sideMode), sum / areas[static_cast<std::size_t>(i)]);
    text += line;
  }
  std::snprintf(line, sizeof line, "time: %.3f s\n", seconds);
  text += line;
  const int fd = createNew(path);
  if (fd < 0) return false;
  const bool written = writeAllBytes(fd, text.data(), text.size());
  return ::close(fd) == 0 && written;
}

// Runs the read, the area check, both matrices, then the report and the result. The time covers
// only the read and the computation, and a failed report stops before the result file is made.
int32_t run(const char* input, const char* report, const char* result) {
  const auto start = std::chrono::steady_clock::now();
  Enclosure e;
  if (readEnclosure(input, e) != ReadResult::ok) return 0;
  std::vector<double> areas;
  areas.reserve(e.facets.size());
  for (const Facet& f : e.facets) {
    areas.push_back(facetArea(f));
    // A facet whose area vanishes against its longest edge (corners that coincide or lie on
    // one line) cannot radiate.
    double longest = 0.0;
    for (int k = 0; k < 3; ++k) {
      const Vec3& a = f.corner[static_cast<std::size_t>(k)];
      const Vec3& b = f.corner[static_cast<std::size_t>((k + 1) % 3)];
      // Squared edge length, so 1e-10 bounds the ratio of area to squared longest edge. With unit
      // edges the area must exceed 1e-10; the negated comparisons also reject NaN.
      longest = std::max(longest, (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                                      (a[2] - b[2]) * (a[2] - b[2]));
    }
    if (!(areas.back() > 1e-10 * longest) || !(longest > 0.0)) return -1;
  }
  const Matrix geometric = exchangeAreas(e.facets);
  const Matrix grey = greyExchangeAreas(e.facets, geometric);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The report is optional: a null or empty path skips it.
  if (report != nullptr && report[0] != '\0' && !writeReport(report, e, areas, geometric, seconds)) return 0;
  if (!writeResult(result, e, areas, grey)) return 0;
  return 1;
}

}  // namespace

}  // namespace kivovf

extern "C" KIVOVF_API int32_t viewfactor(const char* input, const char* report, const char* result,
                                         const char* /*extra*/) {
  // Input and result paths are required; report may be null, and extra is never read.
  if (input == nullptr || result == nullptr) return 0;
  // Any exception, such as a failed allocation of the dense n × n matrices, becomes the return
  // value 0.
  try {
    return kivovf::run(input, report, result);
  } catch (...) {
    return 0;
  }
}

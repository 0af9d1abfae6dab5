#include "solver/restart_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/equation_layout.h"
#include "constraints/contact/common/contact.h"
#include "core/fatal.h"
#include "core/file_io.h"
#include "core/input_file.h"
#include "core/job_path.h"
#include "core/message_sink.h"
#include "core/paths.h"
#include "core/run_state.h"
#include "core/store/fdb.h"
#include "core/store/mdb.h"
#include "core/text.h"
#include "model/model_classes.h"
#include "results/earlier_results.h"
#include "results/oub_layout.h"
#include "solver/arc_length.h"
#include "solver/nodal_update.h"

namespace vorbix {
namespace {

constexpr std::size_t kArcLengthValues = 5;
constexpr std::size_t kBufferBytes = 1 << 16;

// What a restart file of this run holds besides the three fixed parts.
struct RestartShape {
  bool arcLength = false;
  bool enriched = false;  // strain-enriched element node records
  bool contact = false;
};

struct ModelCounts {
  int32_t lastNode = -1;
  int32_t lastElement = -1;
  int32_t valuesPerNode = 0;
};

ModelCounts modelCounts() {
  ModelCounts c;
  c.lastNode = mdbLastIndex(kDbNode, nullptr, 0);
  c.lastElement = mdbLastIndex(kDbElement, nullptr, 0);
  c.valuesPerNode = analysisLayout().valuesPerNode;
  return c;
}

RestartShape runShape() {
  RestartShape shape;
  shape.arcLength = arcLengthOn() != 0;
  shape.enriched = analysisLayout().strainEnrichedFlag != 0;
  shape.contact = mdbLastIndex(kDbContactNode, nullptr, 0) >= 0 && mdbLastIndex(kDbContactFace, nullptr, 0) >= 0;
  return shape;
}

std::array<double, kArcLengthValues> arcLengthBlock() {
  const ArcLengthState& s = arcLengthState();
  return {arcLengthControl().loadFactor, s.loadIncrement, s.radius, s.minRadius, s.maxRadius};
}

void setArcLengthBlock(const std::array<double, kArcLengthValues>& block) {
  ArcLengthState& s = arcLengthState();
  arcLengthControl().loadFactor = block[0];
  s.loadIncrement = block[1];
  s.radius = block[2];
  s.minRadius = block[3];
  s.maxRadius = block[4];
}

// A record of a database, as a section entry: empty when there is none.
std::span<const double> mdbEntry(int32_t database, int32_t index) {
  int32_t length = 0;
  const double* values = mdbRealRecordWithLength(database, index, &length, 0);
  return values != nullptr && length > 0 ? std::span<const double>(values, static_cast<std::size_t>(length))
                                         : std::span<const double>();
}

std::span<const double> fdbEntry(int32_t index) {
  int32_t length = 0;
  const double* values = fdbReadRecordWithLength(kElementStateDatabase, index, &length, 0);
  return values != nullptr && length > 0 ? std::span<const double>(values, static_cast<std::size_t>(length))
                                         : std::span<const double>();
}

// ---- Writing ---------------------------------------------------------------------------------

// The file under a temporary name beside the job (<job>.rs.part), renamed to its own name when
// complete. Any failure ends the run with the data-file error after removing the temporary file.
class RestartWriter {
 public:
  explicit RestartWriter(const std::string& path) : path_(path), temporary_(path + ".part") {
    // A run that was ended while saving may have left its temporary file; no other run of this
    // job writes one while this run holds the job's lock.
    ::unlink(temporary_.c_str());
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ < 0) fail("create");
    buffer_.reserve(kBufferBytes);
  }
  RestartWriter(const RestartWriter&) = delete;
  RestartWriter& operator=(const RestartWriter&) = delete;
  ~RestartWriter() {
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(temporary_.c_str());
  }

  template <class T>
  void put(T value) {
    std::array<std::byte, sizeof(T)> bytes{};
    putLittleEndian(bytes.data(), value);
    append(bytes);
  }
  void putDoubles(std::span<const double> values) {
    for (const double v : values) put(v);
  }

  void finish() {
    flush();
    if (::fsync(fd_) != 0) fail("write");
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
      ::unlink(temporary_.c_str());
      fail("write");
    }
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
      const int error = errno;
      ::unlink(temporary_.c_str());
      errno = error;
      fail("replace");
    }
  }

 private:
  void append(std::span<const std::byte> bytes) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    if (buffer_.size() >= kBufferBytes) flush();
  }
  void flush() {
    if (!writeAll(fd_, buffer_.data(), buffer_.size())) fail("write");
    buffer_.clear();
  }
  [[noreturn]] void fail(const char* action) {
    const int error = errno;
    logFormat("Error! Cannot %s the restart file %s: %s\n", action, path_.c_str(), std::strerror(error));
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
    ::unlink(temporary_.c_str());
    fatalExit(91);
  }

  std::string path_;
  std::string temporary_;
  int fd_ = -1;
  std::vector<std::byte> buffer_;
};

// count entries; entryAt(i) gives the record of entry i (empty: none).
template <class EntryAt>
void writeSection(RestartWriter& out, int32_t count, int32_t header, EntryAt entryAt) {
  count = std::max(count, 0);
  out.put(count);
  out.put(header);
  for (int32_t i = 0; i < count; ++i) {
    out.put(i);
    const std::span<const double> record = entryAt(i);
    out.put(static_cast<int32_t>(record.size()));
    out.putDoubles(record);
  }
}

void writeRestartFile() {
  const std::string path = nativePath(makeJobPath(L".rs"));
  const ModelCounts m = modelCounts();
  const RestartShape shape = runShape();
  RestartWriter out(path);
  out.put(kRestartFileVersion);
  const std::span<const double> time = mdbEntry(kDbCurrentTime, 0);
  out.put(time.empty() ? 0.0 : time[0]);
  if (shape.arcLength) out.putDoubles(arcLengthBlock());
  writeSection(out, m.lastNode + 1, m.valuesPerNode, [](int32_t node) { return mdbEntry(kDbNodeValues, node); });
  writeSection(out, m.lastElement + 1, 0, [](int32_t element) { return fdbEntry(element); });
  if (shape.enriched) {
    writeSection(out, m.lastNode + 1, 0, [&m](int32_t node) { return fdbEntry(m.lastElement + node); });
  }
  if (shape.contact) {
    out.put(kRestartContactTag);
    writeSection(out, m.lastNode + 1, m.valuesPerNode, [](int32_t node) { return mdbEntry(kDbContactNode, node); });
    writeSection(out, m.lastElement + 1, 0, [](int32_t element) { return mdbEntry(kDbContactFace, element); });
  }
  out.finish();
}

// ---- Reading ---------------------------------------------------------------------------------

std::string textOfNumber(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
  return std::string(text, result.ptr);
}

// The file's bytes through a buffer, with the offset of every read for the messages.
class RestartReader {
 public:
  explicit RestartReader(int fd) : fd_(fd), buffer_(kBufferBytes) {
    struct stat status {};
    if (::fstat(fd_, &status) == 0) size_ = static_cast<int64_t>(status.st_size);
  }
  int64_t offset() const { return offset_; }

  template <class T>
  bool get(T& value) {
    std::array<std::byte, sizeof(T)> bytes{};
    if (!read(bytes)) return false;
    value = getLittleEndian<T>(bytes.data());
    return true;
  }
  bool getDoubles(std::span<double> values) {
    for (double& v : values) {
      if (!get(v)) return false;
    }
    return true;
  }
  // True when no byte follows.
  bool atEnd() {
    if (at_ < filled_) return false;
    fill();
    return at_ >= filled_;
  }
  // Bytes of the file after the read position.
  int64_t restBytes() const { return std::max<int64_t>(size_ - offset_, 0); }

 private:
  bool read(std::span<std::byte> out) {
    std::size_t done = 0;
    while (done < out.size()) {
      if (at_ >= filled_ && !fill()) return false;
      const std::size_t n = std::min(out.size() - done, filled_ - at_);
      std::memcpy(out.data() + done, buffer_.data() + at_, n);
      at_ += n;
      done += n;
      offset_ += static_cast<int64_t>(n);
    }
    return true;
  }
  bool fill() {
    at_ = 0;
    filled_ = 0;
    for (;;) {
      const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      filled_ = static_cast<std::size_t>(n);
      return true;
    }
  }

  int fd_;
  std::vector<std::byte> buffer_;
  std::size_t at_ = 0;      // read position in the buffer
  std::size_t filled_ = 0;  // bytes in the buffer
  int64_t offset_ = 0;      // read position in the file
  int64_t size_ = 0;        // the file's length when it was opened
};

// How a section of the file must look for this model, and where its entries go.
struct SectionRule {
  const char* name;  // for the messages
  int32_t expectedCount = 0;
  int32_t expectedHeader = 0;
  const char* countWarning = nullptr;
  const char* headerWarning = nullptr;
  int32_t exactValues = -1;  // a record must have exactly this many values (-1: any up to maxValues)
  int32_t maxValues = 0;
  // The record lengths the program's builds write; a record of another length is of no layout
  // the reader knows (empty: any length up to maxValues).
  std::vector<int32_t> layouts = {};
  // The section's entries are the mesh's nodes or elements: another count is another mesh, whose
  // values would land on the wrong nodes or elements (the file is refused).
  const char* meshEntity = nullptr;  // "node", "element"
  // Every value is a finite number (nodal values, element states): NaN or infinity is a damaged
  // file, never a state to start from.
  bool finite = true;
};

// A problem that refuses the file: its text and the byte where it was found.
struct Refusal {
  std::string text;
  int64_t offset = 0;
  bool refused() const { return !text.empty(); }
};

Refusal refusal(const RestartReader& in, std::string text) { return Refusal{std::move(text), in.offset()}; }

Refusal endedEarly(const RestartReader& in, const char* where) {
  return refusal(in, std::string("ends inside its ") + where + ": the file is incomplete");
}

// How strictly a file is read: a checked file may differ from the model in its counts (with a
// warning); a probe of the other arc-length layout must match the model exactly.
enum class Strictness { kChecked, kExact };

// Reads one section; store(index, values) receives every record (may be empty to only check).
template <class Store>
Refusal readSection(RestartReader& in, const SectionRule& rule, bool warn, Strictness strictness, Store store) {
  int32_t count = 0;
  int32_t header = 0;
  if (!in.get(count) || !in.get(header)) return endedEarly(in, rule.name);
  if (count < 0) return refusal(in, std::string("is damaged: its ") + rule.name + " counts " + std::to_string(count) + " entries");
  if (strictness == Strictness::kExact && (count != rule.expectedCount || header != rule.expectedHeader)) {
    return refusal(in, std::string("does not match the model in its ") + rule.name);
  }
  if (rule.meshEntity != nullptr && count != rule.expectedCount) {
    return refusal(in, std::string("was written for another mesh: its ") + rule.name + " runs to " + rule.meshEntity +
                           " " + std::to_string(count - 1) + ", the model's mesh to " + rule.meshEntity + " " +
                           std::to_string(rule.expectedCount - 1));
  }
  if (warn && count != rule.expectedCount && rule.countWarning) logMessage(rule.countWarning);
  if (warn && header != rule.expectedHeader && rule.headerWarning) logMessage(rule.headerWarning);
  std::vector<double> values;
  for (int32_t i = 0; i < count; ++i) {
    int32_t index = 0;
    int32_t n = 0;
    if (!in.get(index) || !in.get(n)) return endedEarly(in, rule.name);
    if (index != i) {
      return refusal(in, std::string("is damaged: entry ") + std::to_string(i) + " of its " + rule.name +
                             " is numbered " + std::to_string(index));
    }
    if (n < 0) {
      return refusal(in, std::string("is damaged: entry ") + std::to_string(i) + " of its " + rule.name + " has " +
                             std::to_string(n) + " values");
    }
    if (n == 0) continue;
    if (int64_t{n} * 8 > in.restBytes()) return endedEarly(in, rule.name);
    if (rule.exactValues >= 0 && n != rule.exactValues) {
      return refusal(in, std::string("does not fit this model: entry ") + std::to_string(i) + " of its " + rule.name +
                             " has " + std::to_string(n) + " values, the model has " +
                             std::to_string(rule.exactValues));
    }
    if (!rule.layouts.empty() && std::find(rule.layouts.begin(), rule.layouts.end(), n) == rule.layouts.end()) {
      std::string known;
      for (std::size_t k = 0; k < rule.layouts.size(); ++k) {
        known += (k == 0 ? "" : k + 1 == rule.layouts.size() ? " or " : ", ") + std::to_string(rule.layouts[k]);
      }
      return refusal(in, std::string("does not fit this model: entry ") + std::to_string(i) + " of its " + rule.name +
                             " has " + std::to_string(n) + " values, a layout that no build of the program writes (its " +
                             "records have " + known + " values)");
    }
    if (rule.exactValues < 0 && n > rule.maxValues) {
      return refusal(in, std::string("does not fit this model: entry ") + std::to_string(i) + " of its " + rule.name +
                             " has " + std::to_string(n) + " values, at most " + std::to_string(rule.maxValues) +
                             " fit");
    }
    values.resize(static_cast<std::size_t>(n));
    if (!in.getDoubles(values)) return endedEarly(in, rule.name);
    if (rule.finite) {
      for (std::size_t k = 0; k < values.size(); ++k) {
        if (std::isfinite(values[k])) continue;
        return refusal(in, std::string("is damaged: value ") + std::to_string(k + 1) + " of entry " + std::to_string(i) +
                               " of its " + rule.name + " is " + textOfNumber(values[k]) + ", not a finite number");
      }
    }
    store(i, std::span<const double>(values));
  }
  return {};
}

// The contents a restart file gives the run, when they are applied.
struct Apply {
  bool on = false;
  bool takeTime = true;
};

// A section's store that takes the entries only when the file is applied.
template <class Store>
auto whenApplied(const Apply& apply, Store store) {
  return [&apply, store](int32_t i, std::span<const double> values) {
    if (apply.on) store(i, values);
  };
}

void writeMdbEntry(int32_t database, int32_t index, std::span<const double> values) {
  int32_t count = static_cast<int32_t>(values.size());
  mdbAccessRecord(database, index, nullptr, const_cast<double*>(values.data()), &count, 0, kAccessWrite);
}

void writeFdbEntry(int32_t index, std::span<const double> values) {
  int32_t count = static_cast<int32_t>(values.size());
  fdbAccessRecord(kElementStateDatabase, index, nullptr, const_cast<double*>(values.data()), &count, 0, kAccessWrite);
}

bool isModelNode(const ModelCounts& m, int32_t i) { return i <= m.lastNode && mdbHasRecord(kDbNode, i, 0) != 0; }

bool isModelElement(const ModelCounts& m, int32_t i) {
  return i <= m.lastElement && mdbHasRecord(kDbElement, i, 0) != 0;
}

// The version, the time and the arc-length values; applied at once when the file is applied.
Refusal readRestartHead(RestartReader& in, const RestartShape& shape, const Apply& apply, bool warn) {
  float version = 0.0f;
  if (!in.get(version)) return endedEarly(in, "version");
  // Earlier versions numbered their files from 1.0; any other number is no restart file.
  if (version >= 1.0f && version < kRestartFileVersion) {
    if (warn) logMessage("Error! Incompatible restart file is generated from an older version of KIVO!\n");
    return refusal(in, "was written by an older version of the program (its version field reads " +
                           textOfNumber(version) + ")");
  }
  if (version != kRestartFileVersion) {
    return refusal(in, "is not a restart file of this program (its version field reads " + textOfNumber(version) + ")");
  }
  double time = 0.0;
  if (!in.get(time)) return endedEarly(in, "time");
  if (!std::isfinite(time)) return refusal(in, "is damaged: its time is not a finite number");
  std::array<double, kArcLengthValues> arc{};
  if (shape.arcLength && !in.getDoubles(arc)) return endedEarly(in, "arc-length values");
  if (shape.arcLength && !std::all_of(arc.begin(), arc.end(), [](double v) { return std::isfinite(v); })) {
    return refusal(in, "is damaged: its arc-length values are not all finite numbers");
  }
  if (apply.on) {
    if (apply.takeTime) mdbWriteRealRecord(kDbCurrentTime, 0, &time, 1);
    if (shape.arcLength) setArcLengthBlock(arc);
  }
  return {};
}

// The nodal values, the element states and, in a strain-enriched run, the enriched node states.
Refusal readMeshSections(RestartReader& in, const RestartShape& shape, const ModelCounts& m, const Apply& apply,
                         bool warn, Strictness strictness) {
  const int32_t elementWidth = fdbRecordWidth(kElementStateDatabase);

  SectionRule nodes{"nodal value section"};
  nodes.expectedCount = m.lastNode + 1;
  nodes.expectedHeader = m.valuesPerNode;
  nodes.meshEntity = "node";
  nodes.headerWarning =
      "Warning! The restart initilization file does not match the current model system variable information!\n";
  nodes.exactValues = m.valuesPerNode;
  Refusal r = readSection(in, nodes, warn, strictness, whenApplied(apply, [&m](int32_t i, std::span<const double> v) {
                            if (isModelNode(m, i)) writeMdbEntry(kDbNodeValues, i, v);
                          }));
  if (r.refused()) return r;

  SectionRule elements{"element section"};
  elements.expectedCount = m.lastElement + 1;
  elements.expectedHeader = 0;
  elements.meshEntity = "element";
  elements.headerWarning =
      "Warning! The restart initilization file does not match the current model element variable information!\n";
  elements.maxValues = elementWidth;
  r = readSection(in, elements, warn, strictness, whenApplied(apply, [&m](int32_t i, std::span<const double> v) {
                    if (isModelElement(m, i)) writeFdbEntry(i, v);
                  }));
  if (r.refused() || !shape.enriched) return r;

  SectionRule enriched = elements;
  enriched.name = "strain-enriched node section";
  enriched.meshEntity = "node";
  enriched.expectedCount = m.lastNode + 1;
  return readSection(in, enriched, warn, strictness, whenApplied(apply, [&m](int32_t i, std::span<const double> v) {
                       if (isModelNode(m, i)) writeFdbEntry(m.lastElement + i, v);
                     }));
}

// The contact part: its tag, the contact node records and the contact face records.
Refusal readContactSections(RestartReader& in, const ModelCounts& m, const Apply& apply, bool warn,
                            Strictness strictness) {
  int32_t tag = 0;
  if (!in.get(tag)) return endedEarly(in, "contact part");
  if (strictness == Strictness::kExact && tag != kRestartContactTag) return refusal(in, "has no contact part");
  if (warn && tag != kRestartContactTag) {
    logMessage(
        "Warning! The restart initilization file contact info section does not match the current model "
        "information!\n");
  }
  SectionRule contactNodes{"contact node section"};
  contactNodes.finite = false;
  contactNodes.expectedCount = m.lastNode + 1;
  contactNodes.expectedHeader = m.valuesPerNode;
  contactNodes.countWarning = "Warning! The nodal contact initilization file does not match!\n";
  contactNodes.maxValues = std::max(mdbRecordWidth(kDbContactNode), 1);
  // A contact node record written by an earlier build may be shorter than today's record: the
  // entries it lacks start at zero. The builds wrote 19 values (without friction), 22 (without
  // the contact normal) and today's record; any other length is no record of a contact node.
  contactNodes.layouts = {19, 22, kContactNodeWidth};
  std::vector<double> padded;
  Refusal r = readSection(in, contactNodes, warn, strictness,
                          whenApplied(apply, [&](int32_t i, std::span<const double> v) {
                            if (!isModelNode(m, i)) return;
                            if (v.empty()) return writeMdbEntry(kDbContactNode, i, v);
                            padded.assign(v.begin(), v.end());
                            padded.resize(std::max(padded.size(), static_cast<std::size_t>(contactNodes.maxValues)),
                                          0.0);
                            writeMdbEntry(kDbContactNode, i, padded);
                          }));
  if (r.refused()) return r;
  SectionRule contactFaces{"contact face section"};
  contactFaces.finite = false;
  contactFaces.expectedCount = m.lastElement + 1;
  contactFaces.countWarning = "Warning! The element contact initilization file does not match!\n";
  contactFaces.maxValues = std::max(mdbRecordWidth(kDbContactFace), 1);
  // Every build wrote the contact face record whole.
  contactFaces.layouts = {kContactFaceWidth};
  return readSection(in, contactFaces, warn, strictness, whenApplied(apply, [&m](int32_t i, std::span<const double> v) {
                       if (i <= m.lastElement) writeMdbEntry(kDbContactFace, i, v);
                     }));
}

// Reads the whole file in the shape; with apply.on its contents go into the record store (the
// model's entries only), otherwise it is only checked. warn: log the mismatch warnings.
Refusal readRestartFile(int fd, const std::string& path, const RestartShape& shape, const Apply& apply, bool warn,
                        Strictness strictness = Strictness::kChecked) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return Refusal{std::string("cannot be read: ") + std::strerror(errno), 0};
  RestartReader in(fd);
  const ModelCounts m = modelCounts();
  Refusal r = readRestartHead(in, shape, apply, warn);
  if (r.refused()) return r;
  r = readMeshSections(in, shape, m, apply, warn, strictness);
  if (r.refused()) return r;
  if (shape.contact) {
    r = readContactSections(in, m, apply, warn, strictness);
    if (r.refused()) return r;
  }
  if (!in.atEnd()) {
    const int64_t rest = in.restBytes();
    if (strictness == Strictness::kExact) return refusal(in, "holds more than its sections");
    if (warn) {
      logFormat("Warning! The restart file %s holds %lld bytes after its last section; they are not read\n",
                path.c_str(), static_cast<long long>(rest));
    }
  }
  return {};
}

[[noreturn]] void refuseRestartFile(const std::string& path, const Refusal& r) {
  logFormat("Error! The restart file %s %s (byte %lld).\n", path.c_str(), r.text.c_str(),
            static_cast<long long>(r.offset));
  fatalExit(100);
}

// The name of the file to read: the model's initialization_file, else the name of the data-file
// header; a relative name is taken in the job's folder.
std::wstring restartInputName(const csys_opt_restart* settings) {
  std::wstring name = settings != nullptr ? std::wstring(settings->initialization_file.view()) : std::wstring();
  if (name.empty()) name = analysisLayout().initializationFile;
  if (name.empty() || name.front() == L'/') return name;
  return splitPath(runState().jobBasePath, false).directory + name;
}

bool hasNodeResultsExtension(const std::wstring& name) {
  const std::size_t dot = name.rfind(L'.');
  if (dot == std::wstring::npos || name.find(L'/', dot) != std::wstring::npos) return false;
  std::wstring extension = name.substr(dot + 1);
  toLowerWide(extension);
  return extension == L"nrs";
}

int32_t readRestartFile() {
  AnalysisLayout& layout = analysisLayout();
  const csystem* system = layout.model != nullptr ? layout.model->system.get() : nullptr;
  const csys_opt_restart* settings = system != nullptr ? system->sys_opt_restart.get() : nullptr;
  const std::wstring name = restartInputName(settings);
  const std::string path = nativePath(name);

  if (settings != nullptr && !settings->initialization_file.view().empty() && hasNodeResultsExtension(name)) {
    logWideTextValue(L"Initialization prescribed nodal data from restart file", name.c_str());
    initialNodalValues(0);
    layout.modelPath = name;
    const int32_t result = readNodeResultsText();
    if (result == 0) {
      logFormat("Error! Cannot read prescribed nodal data from the node result file %s\n", path.c_str());
      fatalExit(100);
    }
    return result;
  }

  if (name.empty()) {
    logMessage("Error! The model asks for a restart (sys_opt_restart) but names no initialization_file.\n");
    fatalExit(100);
  }
  std::string reason;
  const int fd = openRegularInputFile(path, &reason);
  if (fd < 0) {
    logTextValue("Cannot read restart initilization data from file", path.c_str());
    logMessage("Please try specifying the file full path and name!\n");
    logFormat("Error! %s: %s\n", path.c_str(), reason.c_str());
    fatalExit(100);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  logTextValue("Initialization data from restart file", path.c_str());

  // The whole file is checked before anything of it is taken. A file that fits the model
  // exactly is taken; one that fits exactly in the other arc-length layout is refused as such;
  // any other is read as it comes, with a warning for each count that differs.
  const RestartShape shape = runShape();
  if (readRestartFile(fd, path, shape, Apply{}, false, Strictness::kExact).refused()) {
    RestartShape other = shape;
    other.arcLength = !shape.arcLength;
    if (!readRestartFile(fd, path, other, Apply{}, false, Strictness::kExact).refused()) {
      logFormat("Error! The restart file %s was written %s arc-length control, which this run has %s.\n",
                path.c_str(), other.arcLength ? "with" : "without", shape.arcLength ? "on" : "off");
      fatalExit(100);
    }
    const Refusal checked = readRestartFile(fd, path, shape, Apply{}, true);
    if (checked.refused()) refuseRestartFile(path, checked);
  }
  Apply apply;
  apply.on = true;
  apply.takeTime = !(settings != nullptr && !isUnset(settings->bool_neglect_RStime) && settings->bool_neglect_RStime > 0);
  const Refusal applied = readRestartFile(fd, path, shape, apply, false);
  if (applied.refused()) refuseRestartFile(path, applied);
  // Nodes the file gave no values start from zero values, as in a run without restart.
  initialNodalValues(0);
  return 1;
}

}  // namespace

int32_t readRestartInitialization(int32_t mode) {
  if (mode == 1) {
    writeRestartFile();
    return 1;
  }
  if (mode == 0) return readRestartFile();
  return 1;
}

}  // namespace vorbix

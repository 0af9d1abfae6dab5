#include "core/message_sink.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>
#include <type_traits>

#include "core/file_io.h"
#include "core/text.h"
#include "core/window.h"

namespace vorbix {

namespace {

thread_local char narrowBuffer[kMessageBufferBytes];
thread_local wchar_t wideBuffer[kMessageBufferWide];

// Serialises delivery: the window and the file see the same lines in the same order, and a
// line is never interleaved with another thread's.
std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}

MainWindow* windowTarget = nullptr;  // guarded by sinkMutex
std::FILE* logFile = nullptr;        // guarded by sinkMutex
// Lines of a run delivered while its log file is not open (see keepLinesUntilLogOpens).
bool keepingLines = false;  // guarded by sinkMutex
std::string keptLines;      // guarded by sinkMutex
// The open log file's path, and the error that stopped writing it (empty while it is written).
std::string logPath;          // guarded by sinkMutex
std::string logWriteError;    // guarded by sinkMutex
// Lines kept after a failed log write are shown on standard error at the end of the run: a
// long run's lines are cut at this size.
constexpr std::size_t kKeptLinesLimit = std::size_t{1} << 20;

// The watch of a run's lines (watchRunLines); guarded by sinkMutex.
struct LineWatch {
  bool on = false;
  std::string partial;  // the line being delivered, up to its line end
  std::string firstError;
  std::string last;
  std::string failure;
  int64_t failureMarks = 0;
};
LineWatch lineWatch;

std::string_view trimmedLine(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

void watchLine(std::string_view raw) {
  const std::string_view line = trimmedLine(raw);
  if (line.empty()) return;
  lineWatch.last.assign(line);
  if (lineWatch.firstError.empty() && isErrorLine(line)) lineWatch.firstError.assign(line);
}

void watchText(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      lineWatch.partial.append(text);
      return;
    }
    lineWatch.partial.append(text.substr(0, end));
    watchLine(lineWatch.partial);
    lineWatch.partial.clear();
    text.remove_prefix(end + 1);
  }
}

// Copies a text into the thread's buffer, cut to what it holds; returns its length.
std::size_t intoBuffer(const char* text) {
  if (text == narrowBuffer) return std::strlen(narrowBuffer);
  const std::size_t n = strnlen(text, kMessageBufferBytes - 1);
  std::memcpy(narrowBuffer, text, n);
  narrowBuffer[n] = '\0';
  return n;
}

void sendBuffer(std::size_t length) { writeMessage(narrowBuffer, length + 1); }

// vsnprintf into the thread's buffer; returns the length kept.
std::size_t formatIntoBuffer(const char* format, std::va_list args) {
  const int written = std::vsnprintf(narrowBuffer, kMessageBufferBytes, format, args);
  if (written < 0) {
    narrowBuffer[0] = '\0';
    return 0;
  }
  return std::min<std::size_t>(static_cast<std::size_t>(written), kMessageBufferBytes - 1);
}

void sendWideBuffer() {
  const std::string narrow = toNarrowText(wideBuffer);
  sendBuffer(intoBuffer(narrow.c_str()));
}

void keepLocked(const char* text, std::size_t n) {
  if (keptLines.size() >= kKeptLinesLimit) return;
  keptLines.append(text, std::min(n, kKeptLinesLimit - keptLines.size()));
  if (keptLines.size() >= kKeptLinesLimit) keptLines += "\n... (further lines left out)\n";
}

// A log write that failed (a full disk): the file is given up, the failure and the lines from
// here on are kept for standard error, and the run learns of it through logWriteFailure.
void logFileFailed(int error, const char* text, std::size_t n) {
  logWriteError = "Error! Cannot write the log file " + logPath + ": " + std::strerror(error != 0 ? error : EIO) + "\n";
  std::fclose(logFile);
  logFile = nullptr;
  keepingLines = true;
  keptLines = logWriteError;
  keepLocked(text, n);
}

// The text into the open log file, flushed; false (errno set) when it could not be written.
bool writeLogLocked(const char* text, std::size_t n) {
  errno = 0;
  return std::fwrite(text, 1, n, logFile) == n && std::fflush(logFile) == 0;
}

void writeFileLocked(const char* text) {
  if (logFile == nullptr) return;
  const std::size_t n = std::strlen(text);
  if (!writeLogLocked(text, n)) logFileFailed(errno, text, n);
}

}  // namespace

char* messageBuffer() { return narrowBuffer; }

void setMainWindow(MainWindow* window) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  windowTarget = window;
}

MainWindow* mainWindow() {
  std::lock_guard<std::mutex> lock(sinkMutex());
  return windowTarget;
}

void writeMessage(const char* text, std::size_t length) {
  if (text == nullptr || length == 0) return;
  const std::size_t n = strnlen(text, length - 1);
  std::lock_guard<std::mutex> lock(sinkMutex());
  if (windowTarget != nullptr) windowTarget->appendLog(std::string_view(text, n));
  if (lineWatch.on) watchText(std::string_view(text, n));
  if (logFile != nullptr) {
    if (!writeLogLocked(text, n)) logFileFailed(errno, text, n);
  } else if (keepingLines) {
    keepLocked(text, n);
  }
}

void logMessage(const char* text) { sendBuffer(intoBuffer(text == nullptr ? "" : text)); }
void logIntValue(const char* text, int32_t value) { logFormat("%s %d\n", text, value); }
void logInt64Value(const char* text, int64_t value) { logFormat("%s %lld\n", text, static_cast<long long>(value)); }
void logRealValue(const char* text, double value) { logFormat("%s %g\n", text, value); }
void logIntRealValue(const char* text, int32_t i, double value) { logFormat("%s %d %g\n", text, i, value); }
void logTextValue(const char* text, const char* value) { logFormat("%s %s\n", text, value); }

void logWideMessage(const wchar_t* text) {
  if (std::swprintf(wideBuffer, kMessageBufferWide, L"%ls", text) < 0) {
    // Cut to the buffer: swprintf reports an overlong text as a failure.
    std::wcsncpy(wideBuffer, text, kMessageBufferWide - 1);
    wideBuffer[kMessageBufferWide - 1] = L'\0';
  }
  sendWideBuffer();
}

void logWideTextValue(const wchar_t* text, const wchar_t* value) {
  if (std::swprintf(wideBuffer, kMessageBufferWide, L"%ls %ls\n", text, value) < 0) {
    std::wstring joined = std::wstring(text) + L" " + value + L"\n";
    joined.resize(std::min(joined.size(), kMessageBufferWide - 1));
    std::wcscpy(wideBuffer, joined.c_str());
  }
  sendWideBuffer();
}

void logFormat(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const std::size_t n = formatIntoBuffer(format, args);
  va_end(args);
  sendBuffer(n);
}

bool openLogFile(const std::string& path) {
  std::FILE* f = openFileAnew(path);
  const int openError = errno;
  std::lock_guard<std::mutex> lock(sinkMutex());
  if (logFile != nullptr) std::fclose(logFile);
  logFile = f;
  logWriteError.clear();
  if (f != nullptr) {
    logPath = path;
    keepingLines = false;
    keptLines.clear();
  }
  errno = openError;
  return f != nullptr;
}

void keepLinesUntilLogOpens() {
  std::lock_guard<std::mutex> lock(sinkMutex());
  keepingLines = true;
  keptLines.clear();
}

std::string takeLinesWithoutLog() {
  std::lock_guard<std::mutex> lock(sinkMutex());
  std::string lines = keepingLines ? std::move(keptLines) : std::string();
  keepingLines = false;
  keptLines.clear();
  return lines;
}

void closeLogFile() {
  std::lock_guard<std::mutex> lock(sinkMutex());
  if (logFile != nullptr && std::fclose(logFile) != 0 && logWriteError.empty()) {
    const int error = errno;
    logFile = nullptr;
    logWriteError = "Error! Cannot write the log file " + logPath + ": " + std::strerror(error) + "\n";
    keepingLines = true;
    keptLines = logWriteError;
  }
  logFile = nullptr;
}

std::string logWriteFailure() {
  std::lock_guard<std::mutex> lock(sinkMutex());
  return logWriteError;
}

bool isErrorLine(std::string_view line) {
  line = trimmedLine(line);
  if (line.rfind("Error found", 0) == 0) return false;
  if (line.rfind("Error", 0) == 0 || line.rfind("ERROR", 0) == 0 || line.rfind("error", 0) == 0) return true;
  for (const char* mark : {"Error!", "Error !", "Error:"}) {
    if (line.find(mark) != std::string_view::npos) return true;
  }
  return false;
}

void watchRunLines() {
  std::lock_guard<std::mutex> lock(sinkMutex());
  lineWatch = LineWatch{};
  lineWatch.on = true;
}

std::string firstErrorLine() {
  std::lock_guard<std::mutex> lock(sinkMutex());
  if (lineWatch.firstError.empty()) {
    const std::string_view partial = trimmedLine(lineWatch.partial);
    if (isErrorLine(partial)) return std::string(partial);
  }
  return lineWatch.firstError;
}

namespace {

std::string lastLineLocked() {
  const std::string_view partial = trimmedLine(lineWatch.partial);
  return partial.empty() ? lineWatch.last : std::string(partial);
}

}  // namespace

std::string lastLine() {
  std::lock_guard<std::mutex> lock(sinkMutex());
  return lastLineLocked();
}

void markFailureLine() {
  std::lock_guard<std::mutex> lock(sinkMutex());
  if (!lineWatch.on) return;
  lineWatch.failure = lastLineLocked();
  ++lineWatch.failureMarks;
}

void markCauseLine() {
  std::lock_guard<std::mutex> lock(sinkMutex());
  if (!lineWatch.on) return;
  const std::string line = lastLineLocked();
  if (!line.empty()) lineWatch.firstError = line;
}

std::string failureLine() {
  std::lock_guard<std::mutex> lock(sinkMutex());
  return lineWatch.failure;
}

int64_t failureMarks() {
  std::lock_guard<std::mutex> lock(sinkMutex());
  return lineWatch.failureMarks;
}

void writeLogOnly(const char* text) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  writeFileLocked(text);
}

namespace {

void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& out, const char* format, ...) {
  char piece[128];
  std::va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(piece, sizeof piece, format, args);
  va_end(args);
  if (n > 0) out.append(piece, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof piece - 1));
}

void appendTitle(std::string& out, const char* title, long number) {
  // Titles may be longer than a formatting piece.
  out += ' ';
  out += title;
  appendf(out, " %ld", number);
}

template <class Value>
void writeMatrixToFile(const Value* values, int32_t rows, int32_t columns, const char* title, long number,
                       int columnWidth, bool real) {
  std::string out;
  appendTitle(out, title, number);
  const bool triangle = real && rows < 0;
  const int32_t rowCount = rows < 0 ? -rows : rows;
  if (real) {
    out += '\n';
  } else {
    out += ' ';
  }
  if (rowCount > 1) {
    if (!real) out += "\n   ";
    for (int32_t j = 0; j < columns; ++j) appendf(out, "%*d", columnWidth, j);
    out += '\n';
  }
  const Value* v = values;
  for (int32_t i = 0; i < rowCount; ++i) {
    if (rowCount > 1) appendf(out, "%2d=", i);
    const int32_t count = triangle ? i + 1 : columns;
    for (int32_t j = 0; j < count; ++j) {
      if constexpr (std::is_integral_v<Value>) {
        appendf(out, "%*d", columnWidth, static_cast<int>(*v++));
      } else {
        appendf(out, "%12.5g", static_cast<double>(*v++));
      }
    }
    out += '\n';
  }
  writeLogOnly(out.c_str());
}

}  // namespace

void logMatrix(const char* title, const double* values, int32_t rows, int32_t columns) {
  logFormat(" %s\n    ", title);
  for (int32_t j = 0; j < columns; ++j) logFormat("%12d", j);
  logMessage("\n");
  for (int32_t i = 0; i < rows; ++i) {
    logFormat("%2d=", i);
    for (int32_t j = 0; j < columns; ++j) logFormat("%12.5g", values[i * columns + j]);
    logMessage("\n");
  }
  logMessage("\n");
}

void logRealMatrixToFile(const double* values, int32_t rows, int32_t columns, const char* title, long number) {
  writeMatrixToFile(values, rows, columns, title, number, 12, true);
}

void logFloatMatrixToFile(const float* values, int32_t rows, int32_t columns, const char* title, long number) {
  writeMatrixToFile(values, rows, columns, title, number, 12, false);
}

void logIntMatrixToFile(const int32_t* values, int32_t rows, int32_t columns, const char* title, long number) {
  writeMatrixToFile(values, rows, columns, title, number, 10, false);
}

void traceMessage(const wchar_t* /*text*/) {}
int traceMessageResult(const wchar_t* /*text*/) { return 0; }

}  // namespace vorbix

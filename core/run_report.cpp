#include "core/run_report.h"

#include <atomic>
#include <cstdio>
#include <string_view>

namespace vorbix {

namespace {

std::atomic<bool> abortRequested{false};

// Lines that say only that the run failed, not why (a caught fatal exit logs them).
bool isGenericLine(std::string_view line) {
  return line.rfind("Error found", 0) == 0 || line == "Process error encounterred!" || line == "Solver error!";
}

std::string_view trimmed(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\r')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

RunReport& lastRunReport() {
  static RunReport report;
  return report;
}

void resetRunReport() { lastRunReport() = RunReport{}; }

std::string abortedLine(double time) {
  char text[96];
  std::snprintf(text, sizeof text, "Run aborted by the user at t = %g", time);
  return text;
}

std::string runEndStatus(const RunReport& report) {
  if (report.aborted) return abortedLine(report.abortedAt);
  if (report.result != 0) return report.reason.empty() ? "Run failed" : "Run failed: " + report.reason;
  if (report.resultsPath.empty()) return "Run finished: no results file was written";
  return "Run finished: results in " + report.resultsPath;
}

std::string logFileLine(const RunReport& report) {
  return report.logPath.empty() ? "No log file was written." : "Log file: " + report.logPath;
}

std::string runEndTerminalText(const RunReport& report) {
  if (!report.aborted && report.result == 0) {
    std::string line = runEndStatus(report);
    if (!report.logPath.empty()) line += (report.resultsPath.empty() ? "; log in " : ", log in ") + report.logPath;
    return line + '\n';
  }
  std::string text = runEndStatus(report) + '\n';
  std::string_view rest = report.linesWithoutLog;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = trimmed(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty() || isGenericLine(line) || line == report.reason) continue;
    text.append(line).push_back('\n');
  }
  return text + logFileLine(report) + '\n';
}

void printRunEnd(const RunReport& report) {
  const bool clean = !report.aborted && report.result == 0;
  std::FILE* stream = clean ? stdout : stderr;
  std::fputs(runEndTerminalText(report).c_str(), stream);
  std::fflush(stream);
}

void requestRunAbort() { abortRequested.store(true); }
bool runAbortRequested() { return abortRequested.load(); }
void clearRunAbort() { abortRequested.store(false); }

void noteRunAborted(double time) {
  RunReport& report = lastRunReport();
  report.aborted = true;
  report.abortedAt = time;
}

}  // namespace vorbix

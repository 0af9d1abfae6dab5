#pragma once
// The error norms a run's log gives for its Newton iterations ("Iter k error_norm e" lines),
// step by step (each "Time/Step=" line opens a step).

#include <cstdlib>
#include <string>
#include <vector>

namespace vorbix::test {

inline std::vector<std::vector<double>> iterationErrorNorms(const std::string& log) {
  std::vector<std::vector<double>> steps;
  std::size_t at = 0;
  while (at < log.size()) {
    std::size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    if (line.rfind("Time/Step=", 0) == 0) steps.emplace_back();
    const std::size_t norm = line.find(" error_norm ");
    if (line.rfind("Iter ", 0) == 0 && norm != std::string::npos && !steps.empty()) {
      steps.back().push_back(std::strtod(line.c_str() + norm + 12, nullptr));
    }
    at = end + 1;
  }
  return steps;
}

}  // namespace vorbix::test

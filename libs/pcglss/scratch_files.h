#pragma once
// The library's files under the scratch base handed over by the caller: ".clg" (log of the calls,
// appended to), ".PCS" (summary of the latest solution), ".PCE" (error text of a failed one),
// ".evl" and ".evc" (eigen results). Files are created mode 0600 and never through a symbolic
// link; a file that is replaced is removed first and created exclusively. The log, the summary
// and the error text stay open from one call to the next while their names lead to them: a run of
// many solutions opens each once.

#include <string>

namespace pcglss {

class ScratchFiles {
 public:
  // Status 14 when the base is missing, empty or too long.
  explicit ScratchFiles(const char* base);

  const std::string& base() const { return base_; }
  // Status 8 when a file cannot be written.
  void appendLog(const std::string& text) const;
  void replace(const char* extension, const std::string& bytes) const;

 private:
  std::string base_;
};

}  // namespace pcglss

#pragma once
// A fresh folder for one test, removed with everything in it afterwards. With VORBIX_KEEP_LOGS
// naming a folder, the run logs (*.log) found in it are copied there first, each under the test's
// name, so that the iterations of every run can be compared between two builds
// (scripts/compare-iterations.sh).

#include <cstdlib>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace vorbix::test {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorbix-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    keepLogs();
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  void keepLogs() const {
    const char* keep = std::getenv("VORBIX_KEEP_LOGS");
    if (keep == nullptr || *keep == '\0') return;
    static std::atomic<int> serial{0};
    std::string name = "test";
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info(); info != nullptr) {
      name = std::string(info->test_suite_name()) + "." + info->name();
    }
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    std::error_code ignored;
    std::filesystem::create_directories(keep, ignored);
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (!it->is_regular_file(ignored) || it->path().extension() != ".log") continue;
      const std::string target = name + "#" + std::to_string(serial++) + "#" + it->path().filename().string();
      std::filesystem::copy_file(it->path(), std::filesystem::path(keep) / target,
                                 std::filesystem::copy_options::overwrite_existing, ignored);
    }
  }

  std::filesystem::path path_;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

}  // namespace vorbix::test

/*
 * Each set or unset first records the variable's value as it stood before the guard first touched
 * it, keyed by name in saved_. The destructor then writes each recorded value back, and unsets
 * names that had no value.
 */
#pragma once
// Sets or unsets environment variables for one test and puts the old values back after it.

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace vorbix::test {

class EnvGuard {
 public:
  EnvGuard() = default;
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  EnvGuard& set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
    return *this;
  }

  EnvGuard& unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
    return *this;
  }

 private:
  void remember(const std::string& name) {
    // Only the first call per name records, so a second set still restores the value from before
    // the first.
    if (saved_.count(name) != 0) return;
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }

  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace vorbix::test

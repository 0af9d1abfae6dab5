#pragma once
// PcglssLibrary: the run-time binding of libpcglss-8.0-x64.so. One handle that closes itself and
// the seven entry points, bound by name in a fixed order; a handle whose entry points are not all
// bound hands none of them out. The optional entry points (pcglssOrderEarly, pcglssMemoryNeeded)
// are bound when the library has them and left null when it does not (an older library).

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <utility>

#include "libs/pcglss/pcglss_abi.h"

namespace vorbix {

struct PcglssEntryPoints {
  pcglss_initFuncPtrs_fn initFuncPtrs = nullptr;
  pcglss_initFuncPtrs1_fn initFuncPtrs1 = nullptr;
  pcglss_initInterfaceFuncPtrs_fn initInterfaceFuncPtrs = nullptr;
  pcglss_pcglssViaFuncs_fn pcglssViaFuncs = nullptr;
  pcglss_initFuncPtrs2_fn initFuncPtrs2 = nullptr;
  pcglss_initInterfaceFuncPtrs2_fn initInterfaceFuncPtrs2 = nullptr;
  pcglss_abortpcg_fn abortpcg = nullptr;
  // Optional: null when the library does not have it.
  pcglss_pcglssOrderEarly_fn pcglssOrderEarly = nullptr;
  pcglss_pcglssMemoryNeeded_fn pcglssMemoryNeeded = nullptr;
};

class PcglssLibrary {
 public:
  PcglssLibrary() = default;
  PcglssLibrary(const PcglssLibrary&) = delete;
  PcglssLibrary& operator=(const PcglssLibrary&) = delete;
  PcglssLibrary(PcglssLibrary&& other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)),
        entries_(std::exchange(other.entries_, {})),
        bound_(std::exchange(other.bound_, false)) {}
  PcglssLibrary& operator=(PcglssLibrary&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = std::exchange(other.handle_, nullptr);
      entries_ = std::exchange(other.entries_, {});
      bound_ = std::exchange(other.bound_, false);
    }
    return *this;
  }
  ~PcglssLibrary() { close(); }

  // Loads the library file at this path (RTLD_LAZY | RTLD_LOCAL). False when it cannot be loaded.
  // Its entry points are looked up by bind(); the functions it calls in its BLAS, LAPACK and
  // sparse libraries (thousands, most never called in a run) are bound at their first call
  // rather than all of them as it loads. Where nothing is put in front of the process's libraries
  // (see bindsWithinItself), the library and what it loads look for their names among their own
  // libraries first.
  bool open(const std::string& path) {
    close();
    handle_ = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL | (bindsWithinItself() ? RTLD_DEEPBIND : 0));
    if (handle_ == nullptr) {
      const char* reason = ::dlerror();
      error_ = reason != nullptr ? reason : "";
    }
    return handle_ != nullptr;
  }

  // Loads the library from the directory of the running program, else by its bare name on the
  // loader's search path (never from the current directory).
  bool openBesideProgram() {
    std::string directory = programDirectory();
    if (!directory.empty() && open(directory + "/" + PCGLSS_LIBRARY_FILE)) return true;
    return open(PCGLSS_LIBRARY_FILE);
  }

  // Binds the entry points in their fixed order. Returns nullptr when all are bound, else the
  // name of the first missing one (nothing is handed out then).
  const char* bind() {
    bound_ = false;
    entries_ = {};
    if (handle_ == nullptr) return "initFuncPtrs";
    PcglssEntryPoints e;
    if (!lookUp("initFuncPtrs", e.initFuncPtrs)) return "initFuncPtrs";
    if (!lookUp("initFuncPtrs1", e.initFuncPtrs1)) return "initFuncPtrs1";
    if (!lookUp("initInterfaceFuncPtrs", e.initInterfaceFuncPtrs)) return "initInterfaceFuncPtrs";
    if (!lookUp("pcglssViaFuncs", e.pcglssViaFuncs)) return "pcglssViaFuncs";
    if (!lookUp("initFuncPtrs2", e.initFuncPtrs2)) return "initFuncPtrs2";
    if (!lookUp("initInterfaceFuncPtrs2", e.initInterfaceFuncPtrs2)) return "initInterfaceFuncPtrs2";
    if (!lookUp("abortpcg", e.abortpcg)) return "abortpcg";
    lookUp("pcglssOrderEarly", e.pcglssOrderEarly);
    lookUp("pcglssMemoryNeeded", e.pcglssMemoryNeeded);
    entries_ = e;
    bound_ = true;
    return nullptr;
  }

  bool loaded() const { return handle_ != nullptr; }
  // Has the loaded library load ahead what the ordering of a node graph of up to graphNodes nodes
  // needs, where it can (its optional pcglssPrepareOrdering); any thread may ask, once the library
  // is loaded.
  void prepareOrdering(int32_t graphNodes) const {
    if (handle_ == nullptr) return;
    if (void* symbol = ::dlsym(handle_, "pcglssPrepareOrdering"))
      reinterpret_cast<pcglss_pcglssPrepareOrdering_fn>(symbol)(&graphNodes);
  }
  // The loader's reason for the last failed open (empty when none was given).
  const std::string& error() const { return error_; }
  bool bound() const { return bound_; }
  // Valid only after a successful bind.
  const PcglssEntryPoints& entries() const { return entries_; }

  // An ordering the library started ahead of a call and still holds is dropped first: its threads
  // run the library's code.
  void close() {
    if (bound_ && entries_.pcglssOrderEarly != nullptr) {
      int32_t zero = 0, one = 1, status = 0;
      entries_.pcglssOrderEarly(&zero, &zero, &one, nullptr, nullptr, nullptr, &zero, &status);
    }
    bound_ = false;
    entries_ = {};
    if (handle_ != nullptr) ::dlclose(std::exchange(handle_, nullptr));
  }

  // Whether the library may be loaded to look for names among its own libraries first. Its BLAS
  // fills its tables of kernels with some 14,000 names of its own as it loads; looked for through
  // the program's libraries first, each name is tried in a dozen libraries before its own, about a
  // millisecond of every run's start. Not where something was put in front of the process's
  // libraries (LD_PRELOAD or /etc/ld.so.preload: a memory allocator or a tracer the library must
  // use as the program does), nor in a build with a sanitizer, whose run-time must see every call.
  static bool bindsWithinItself() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false;
#else
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
    return false;
#endif
#endif
    const char* preload = ::getenv("LD_PRELOAD");
    if (preload != nullptr && *preload != '\0') return false;
    return ::access("/etc/ld.so.preload", F_OK) != 0;
#endif
  }

  // Directory of the running program, without a trailing "/"; empty when it cannot be read.
  static std::string programDirectory() {
    char buffer[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return {};
    std::string path(buffer, static_cast<size_t>(length));
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return path.substr(0, slash == 0 ? 1 : slash);
  }

 private:
  template <typename Fn>
  bool lookUp(const char* name, Fn& target) {
    void* symbol = ::dlsym(handle_, name);
    if (symbol == nullptr) return false;
    target = reinterpret_cast<Fn>(symbol);
    return true;
  }

  void* handle_ = nullptr;
  std::string error_;
  PcglssEntryPoints entries_;
  bool bound_ = false;
};

}  // namespace vorbix

// Writes the example jobs.
//   make_examples [folder]                   every example into <folder>/<name>/ (default: .)
//   make_examples cantilever NX NY NZ FOLDER  one hexa8 cantilever of NX x NY x NZ elements
//   make_examples tetra-cantilever NX NY NZ FOLDER
//                                            one tetra10 cantilever of NX x NY x NZ cells
//   make_examples modal-cantilever ACROSS ALONG MODES lanczos|subspace FOLDER
//                                            the modal cantilever with ACROSS x ACROSS x ALONG
//                                            cube elements, MODES modes, by either eigen solver

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "example_models.h"

namespace {

bool writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "make_examples: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

bool writeJob(const std::string& folder, const vorbix::examples::Job& job) {
  const std::filesystem::path dir = std::filesystem::path(folder) / job.name;
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) {
    std::fprintf(stderr, "make_examples: cannot make %s: %s\n", dir.c_str(), error.message().c_str());
    return false;
  }
  return writeText(dir / (job.name + ".xmd"), job.xmd) && writeText(dir / (job.name + ".fe"), job.fe) &&
         writeText(dir / (job.name + ".geo"), job.geo) && writeText(dir / "README.md", job.readme);
}

// A positive element count, or 0.
int count(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return (end != text && *end == '\0' && value > 0 && value <= 10000) ? static_cast<int>(value) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string first = argc > 1 ? argv[1] : "";
  if (first == "cantilever" || first == "tetra-cantilever") {
    const int nx = argc == 6 ? count(argv[2]) : 0;
    const int ny = argc == 6 ? count(argv[3]) : 0;
    const int nz = argc == 6 ? count(argv[4]) : 0;
    if (nx == 0 || ny == 0 || nz == 0) {
      std::fprintf(stderr, "usage: make_examples %s NX NY NZ FOLDER (counts 1 to 10000)\n", first.c_str());
      return 2;
    }
    const auto job = first == "cantilever" ? vorbix::examples::hexaCantilever(nx, ny, nz)
                                           : vorbix::examples::tetraCantilever(nx, ny, nz);
    if (!writeJob(argv[5], job)) return 1;
    std::printf("%s/%s/%s.xmd\n", argv[5], job.name.c_str(), job.name.c_str());
    return 0;
  }
  if (first == "modal-cantilever") {
    const int across = argc == 7 ? count(argv[2]) : 0;
    const int along = argc == 7 ? count(argv[3]) : 0;
    const int modes = argc == 7 ? count(argv[4]) : 0;
    const std::string solver = argc == 7 ? argv[5] : "";
    if (across == 0 || along == 0 || modes == 0 || (solver != "lanczos" && solver != "subspace")) {
      std::fprintf(stderr, "usage: make_examples modal-cantilever ACROSS ALONG MODES lanczos|subspace FOLDER\n");
      return 2;
    }
    vorbix::examples::ModalCantileverData data;
    data.length = data.side * along / across;
    data.across = across;
    data.along = along;
    data.modes = modes;
    data.subspaceIteration = solver == "subspace";
    const auto job = vorbix::examples::modalCantilever(data);
    if (!writeJob(argv[6], job)) return 1;
    std::printf("%s/%s/%s.xmd\n", argv[6], job.name.c_str(), job.name.c_str());
    return 0;
  }
  if (argc > 2) {
    std::fprintf(stderr, "usage: make_examples [folder] | make_examples [tetra-]cantilever NX NY NZ FOLDER | make_examples "
                         "modal-cantilever ACROSS ALONG MODES lanczos|subspace FOLDER\n");
    return 2;
  }
  const std::string folder = argc == 2 ? first : ".";
  for (const auto& job : vorbix::examples::allExamples()) {
    if (!writeJob(folder, job)) return 1;
  }
  for (const auto& job : vorbix::examples::rigidBodyExamples()) {
    if (!writeJob(folder, job)) return 1;
  }
  return 0;
}

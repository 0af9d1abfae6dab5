#pragma once
// The program under test and the examples folder of the build that made the tests. Declared here
// and defined in one small object of each build tree (e2e_paths.cpp), so that the test sources
// themselves compile to the same objects in every tree and a shared compiler cache serves them.

namespace vorbix::e2e {

const char* programPath();
const char* examplesPath();

}  // namespace vorbix::e2e

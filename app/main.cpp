/*
 * Passes the arguments to launchProgram and returns its exit status.
 */
#include "app/program_start.h"

int main(int argc, char** argv) { return vorbix::launchProgram(argc, argv); }

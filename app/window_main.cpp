/*
 * Passes the arguments to vorbixMain, whose result becomes the exit status.
 */
#include "app/application.h"

int main(int argc, char** argv) { return vorbix::vorbixMain(argc, argv); }

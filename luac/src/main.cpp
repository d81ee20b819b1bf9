/*
 * Hands the command line to LuacMain and returns its exit status.
 */
#include "luac50/luac.h"

int main(int argc, char** argv) { return luac50::LuacMain(argc, argv); }

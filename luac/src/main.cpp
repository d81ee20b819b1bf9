#include "luac50/luac.hpp"

int main(int argc, char** argv) { return luac50::luac_main(argc, argv); }

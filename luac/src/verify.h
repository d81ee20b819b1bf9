// Code checker: whether a function read from a chunk can be listed, written
// and run without reading outside its own tables.
#pragma once

#include "luac50/luac.h"

namespace luac50 {

// Whether every instruction of f (not of its nested functions) is a known
// opcode whose operands fit f's registers, constants, upvalues, nested
// functions and code, and whether its tables agree with each other.
bool CodeIsSound(const Proto& f);

}  // namespace luac50

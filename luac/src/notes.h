// Hints for a failed compile: syntax of later Lua versions, named with its
// Lua 5.0 form, and a byte-order mark.
#pragma once

#include <string>

namespace luac50 {

// The hint for an error about the token at `at` in the text [begin, end);
// "" when the text there is nothing later Lua versions would take.
std::string LaterLuaNote(const char* begin, const char* at, const char* end);

}  // namespace luac50

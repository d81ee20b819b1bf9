/*
 * Wraps the text in a one-line Lua script and compiles that.
 */
#include "stand_in_chunk.h"

#include "luac50/luac.h"

namespace varnel::testing {

std::string StandInChunk(std::string_view text) {
  std::string source = "return \"";
  // No padding needed: a backslash or the closing quote follows each number.
  for (unsigned char c : text) source += "\\" + std::to_string(c);
  source += "\"\n";
  return luac50::CompileChunk(source, "=stand-in", luac50::Layout::kClassic32, false).chunk;
}

}  // namespace varnel::testing

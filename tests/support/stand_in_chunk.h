// A small, valid Lua 5.0 chunk made from any bytes, for tests: what the
// stand-in compilers write, and what a test puts where a chunk belongs.
#pragma once

#include <string>
#include <string_view>

namespace varnel::testing {

/// The chunk of `return "TEXT"` in the classic 32-bit layout, TEXT's bytes
/// kept exactly; the same bytes for the same text wherever it is made.
std::string StandInChunk(std::string_view text);

}  // namespace varnel::testing

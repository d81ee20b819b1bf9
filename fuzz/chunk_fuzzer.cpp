// Fuzz target: read arbitrary bytes as a binary chunk and list it. What the
// reader accepts must list and write, and what it writes it must accept again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "luac50/luac.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<luac50::Proto> f;
  try {
    f = luac50::Undump(bytes, "c.lua", luac50::Layout::kLp64);
  } catch (const luac50::CompileError&) {
    return 0;
  }
  for (luac50::Layout layout : {luac50::Layout::kClassic32, luac50::Layout::kLp64}) {
    luac50::Listing(*f, layout);
    const std::string written = luac50::Dump(*f, layout, false);
    auto again = luac50::Undump(written, "c.lua", layout);  // throws (a finding) if refused
    if (luac50::Dump(*again, layout, false) != written) std::abort();
  }
  return 0;
}

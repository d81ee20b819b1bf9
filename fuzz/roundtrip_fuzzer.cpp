// Fuzz target: compile arbitrary text; the chunk written in either layout,
// stripped or not, reads back (its code passes the reader's checks) and is
// written again byte for byte, in its own layout and in the other one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "luac50/luac.h"

using luac50::Layout;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<luac50::Proto> f;
  try {
    f = luac50::Compile(text, "@f.lua");
  } catch (const luac50::CompileError&) {
    return 0;
  }
  for (bool strip : {false, true}) {
    for (Layout layout : {Layout::kClassic32, Layout::kLp64}) {
      const Layout other = layout == Layout::kLp64 ? Layout::kClassic32 : Layout::kLp64;
      const std::string written = luac50::Dump(*f, layout, strip);
      auto read = luac50::Undump(written, "f.lua", layout);  // throws (a finding) if refused
      if (luac50::Dump(*read, layout, strip) != written) std::abort();
      if (luac50::Dump(*read, other, strip) != luac50::Dump(*f, other, strip)) std::abort();
    }
  }
  return 0;
}

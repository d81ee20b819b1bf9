// Fuzz target: compile arbitrary text (lexer, parser, code generator) and
// write and list the result. A CompileError is an answer; any other
// exception, a sanitizer report or a crash is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "luac50/luac.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<luac50::Proto> f;
  try {
    f = luac50::Compile(text, "@f.lua");
  } catch (const luac50::CompileError&) {
    return 0;
  }
  for (luac50::Layout layout : {luac50::Layout::kClassic32, luac50::Layout::kLp64}) {
    luac50::Dump(*f, layout, false);
    luac50::Dump(*f, layout, true);
    luac50::Listing(*f, layout);
  }
  return 0;
}

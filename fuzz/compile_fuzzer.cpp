// Fuzz target: compile arbitrary text (lexer, parser, code generator) and
// write and list the result. A CompileError is an answer; any other
// exception, a sanitizer report or a crash is a finding. The same text is
// compiled again gathering facts: the outcome must be the same, and every
// fact must name one of the facts' names and point into the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "luac50/diagnostics.h"
#include "luac50/luac.h"

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

// A spot's line starts at line_at, and its column counts the UTF-8
// characters from there.
void CheckSpot(const std::string& text, const luac50::Spot& at) {
  Check(at.line >= 1 && at.column >= 1 && at.length >= 0);
  Check(at.line_at >= 0 && static_cast<std::size_t>(at.line_at) <= text.size());
  Check(at.line_at == 0 || text[static_cast<std::size_t>(at.line_at) - 1] == '\n');
  std::size_t i = static_cast<std::size_t>(at.line_at);
  for (int column = 1; column < at.column; ++i) {
    Check(i < text.size() && text[i] != '\n');
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
  }
}

void CheckFacts(const std::string& text, const luac50::ScriptFacts& facts) {
  const std::size_t names = facts.names.size();
  for (const luac50::Unused& unused : facts.unused) {
    Check(unused.name < names);
    CheckSpot(text, unused.at);
  }
  for (const luac50::GlobalRead& read : facts.reads) {
    Check(read.name < names);
    CheckSpot(text, read.at);
  }
  for (std::size_t i = 0; i < facts.close.size(); ++i) {
    Check(facts.close[i].read < facts.reads.size() && facts.close[i].name < names);
    Check(i == 0 || facts.close[i - 1].read <= facts.close[i].read);
  }
  for (std::uint32_t name : facts.assigned) Check(name < names);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  luac50::ScriptFacts facts;
  const luac50::CompileResult with =
      luac50::CompileChunk(text, "@f.lua", luac50::Layout::kLp64, false, &facts);
  const luac50::CompileResult without =
      luac50::CompileChunk(text, "@f.lua", luac50::Layout::kLp64, false, nullptr);
  Check(with.ok == without.ok && with.chunk == without.chunk && with.text == without.text);
  if (with.ok && !with.input_was_chunk) CheckFacts(text, facts);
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

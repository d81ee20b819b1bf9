// CompileChunk: one input to one chunk, as luac50 -o does, with every failure
// returned instead of thrown.
#include <exception>
#include <new>

#include "luac50/diagnostics.h"
#include "luac50/luac.h"
#include "parser.h"

namespace luac50 {

namespace {

void SetError(CompileResult& result, int line, std::string message, const char* what) {
  result.ok = false;
  result.chunk.clear();
  result.line = line;
  result.message = std::move(message);
  result.text = std::string("luac: ") + what;  // the program's own words
}

}  // namespace

CompileResult CompileChunk(std::string_view text, const std::string& chunk_name, Layout layout,
                           bool strip) noexcept {
  return CompileChunk(text, chunk_name, layout, strip, nullptr);
}

CompileResult CompileChunk(std::string_view text, const std::string& chunk_name, Layout layout,
                           bool strip, ScriptFacts* facts) noexcept {
  CompileResult result;
  try {
    std::unique_ptr<Proto> f;
    if (!text.empty() && text[0] == '\x1b') {
      result.input_was_chunk = true;
      // Drops the name's first character, so "@a.lua" becomes "a.lua"; substr(1) on an empty name
      // would throw std::out_of_range, so that one is passed unchanged.
      f = Undump(std::string(text), chunk_name.empty() ? chunk_name : chunk_name.substr(1),
                 layout);
    } else {
      f = CompileWithFacts(std::string(text), chunk_name, facts);
    }
    result.chunk = Dump(*f, layout, strip);
    // Set only after Dump returns, since a throw from it must not count as success.
    result.ok = true;
  } catch (const CompileError& e) {
    if (facts) *facts = ScriptFacts();
    // Building the error's strings can itself throw, and an exception leaving a noexcept function
    // ends the program; the inner catch keeps just the failure, perhaps without its message.
    try {
      SetError(result, e.line(), e.message(), e.what());
      result.column = e.column();
      result.note = e.note();
    } catch (...) {
      result.ok = false;
      result.chunk.clear();
    }
  } catch (const std::exception& e) {
    try {
      SetError(result, 0, e.what(), e.what());
    } catch (...) {
      result.ok = false;
      result.chunk.clear();
    }
  } catch (...) {
    try {
      SetError(result, 0, "unexpected failure", "unexpected failure");
    } catch (...) {
      result.ok = false;
      result.chunk.clear();
    }
  }
  return result;
}

}  // namespace luac50

// What a compile can tell about a script beyond whether it compiles: its
// unused variables, the globals it reads and assigns, and what Lua 5.0's
// standard library holds. Gathered on the compiler's own parse; the chunk
// is the same with or without it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "luac50/luac.h"

namespace luac50 {

// Where a warning points: a line, the column of its first character and its
// length in characters (both counted in UTF-8 characters, from 1).
struct Spot {
  int line = 0;
  int column = 0;
  int length = 0;
  // Where the line begins in the text, in bytes: what a frame under a
  // warning shows is found from it without counting lines. Not part of
  // what a spot is (== leaves it out).
  int line_at = 0;
  bool operator==(const Spot& other) const {
    return line == other.line && column == other.column && length == other.length;
  }
};

enum class UnusedKind { kLocal, kArgument, kLoopVariable };

// A local that is never read nor assigned after its declaration (a local
// function that only its own body calls included). Names "_" and "_..." and
// the implicit `self` of a method are never reported.
struct Unused {
  Spot at;
  UnusedKind kind = UnusedKind::kLocal;
  std::uint32_t name = 0;  // in ScriptFacts::names; "..." for a vararg whose `arg` is never read
  bool is_function = false;
  bool operator==(const Unused& other) const = default;
};

// A read of a global that Lua 5.0's library lacks, or of a field of a
// library table ("string.fromat") that Lua 5.0 lacks.
struct GlobalRead {
  std::uint32_t name = 0;  // in ScriptFacts::names
  Spot at;                 // the whole name, "string.fromat" from `string` on
  bool operator==(const GlobalRead& other) const = default;
};

// A local in scope at a read that is spelt close to the name read.
struct CloseLocal {
  std::uint32_t read = 0;  // in ScriptFacts::reads
  std::uint32_t name = 0;  // in ScriptFacts::names
  bool operator==(const CloseLocal& other) const = default;
};

// Every name appears once in `names`; the rest refer to it by its number,
// so that the facts of a script stay small.
struct ScriptFacts {
  std::vector<std::string> names;
  std::vector<Unused> unused;       // in the order of the text
  std::vector<GlobalRead> reads;    // in the order of the text
  // By read, then in the order of the locals' declarations; few reads have any.
  std::vector<CloseLocal> close;
  // Globals assigned, and "table.field" of library tables, each once, in
  // the order of their names.
  std::vector<std::uint32_t> assigned;

  const std::string& Name(std::uint32_t i) const { return names[i]; }
  bool operator==(const ScriptFacts& other) const = default;
};

// CompileChunk, also gathering `facts` when the input is source text (left
// empty for a chunk or a failed compile). The chunk is the same as without.
CompileResult CompileChunk(std::string_view text, const std::string& chunk_name, Layout layout,
                           bool strip, ScriptFacts* facts) noexcept;

// Lua 5.0.3's standard library: its globals ("print"), its tables' fields
// ("string.gfind"), and the names Lua 5.1 to 5.4 added.
bool IsLua50Global(std::string_view name);
bool IsLua50Field(std::string_view dotted);
// A global holding a library table in some Lua version ("string", "bit32").
bool IsLibraryTable(std::string_view name);
// Whether a later Lua version has this global or field and Lua 5.0 does not;
// `*form` then gets its Lua 5.0 form ("" when there is none).
bool IsLaterLuaName(std::string_view dotted, std::string* form);
// Every Lua 5.0 global, or every field of one library table ("string").
const std::vector<std::string_view>& Lua50Globals();
std::vector<std::string_view> Lua50Fields(std::string_view table);

// Whether two names are spelt close enough to be taken for each other: both
// of 4 characters or more, one edit apart (a letter added, dropped, changed,
// or two neighbours swapped), and neither only a digit nor only the case of
// letters apart.
bool SpeltClose(std::string_view a, std::string_view b);

}  // namespace luac50

// A script's warnings as the lint last worked them out from its facts
// (luac50::ScriptFacts), each with what it says and where, so that they can
// be told without the facts. The record keeps them beside the facts, so
// that a pack in which neither the script nor anything its warnings depend
// on changed gives them again without working them out.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "luac50/diagnostics.h"

namespace varnel {

struct ScriptWarnings {
  enum class Kind : uint8_t {
    kUnused,      ///< an unused local (or argument, loop variable) `name`
    kLaterLua,    ///< a read of `name`, which later Lua has; `text`: its Lua 5.0 form
    kTypoGlobal,  ///< a read of `name`, spelt close to the global `text`
    kTypoLocal,   ///< a read of `name`, spelt close to the local in scope `text`
  };
  static constexpr uint8_t kLastKind = static_cast<uint8_t>(Kind::kTypoLocal);
  struct Entry {
    Kind kind = Kind::kUnused;
    std::string text;
    luac50::Spot at;   ///< the local's, or the read's
    std::string name;  ///< the local's ("..." for the variable arguments), or the read's
    /// kUnused: which, and whether it holds a function
    luac50::UnusedKind unused = luac50::UnusedKind::kLocal;
    bool is_function = false;
    bool operator==(const Entry&) const = default;
  };
  /// The lines of the script's text that a comment silences (QuietLines).
  std::map<int, std::vector<std::string>> quiet;
  /// In the order of the text.
  std::vector<Entry> entries;
  bool operator==(const ScriptWarnings&) const = default;
};

}  // namespace varnel

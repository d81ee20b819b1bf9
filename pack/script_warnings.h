// A script's warnings as the lint last worked them out, in terms of its
// facts (luac50::ScriptFacts): which unused local or which read each is
// about, and what it suggests. The record keeps them beside the facts, so
// that a pack in which neither the script nor anything its warnings depend
// on changed gives them again without working them out.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace varnel {

struct ScriptWarnings {
  enum class Kind : uint8_t {
    kUnused,      ///< the unused local (or argument, loop variable) `index`
    kLaterLua,    ///< the read `index` names what later Lua has; `text`: its Lua 5.0 form
    kTypoGlobal,  ///< the read `index` is spelt close to the global `text`
    kTypoLocal,   ///< the read `index` is spelt close to the local in scope `text`
  };
  static constexpr uint8_t kLastKind = static_cast<uint8_t>(Kind::kTypoLocal);
  struct Entry {
    Kind kind = Kind::kUnused;
    uint32_t index = 0;  ///< in the facts' `unused` (kUnused) or `reads` (the others)
    std::string text;
    bool operator==(const Entry&) const = default;
  };
  /// The lines of the script's text that a comment silences (QuietLines).
  std::map<int, std::vector<std::string>> quiet;
  /// In the order of the text.
  std::vector<Entry> entries;
  bool operator==(const ScriptWarnings&) const = default;
};

}  // namespace varnel

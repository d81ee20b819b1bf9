// Lua 5.0.3's standard library and what later versions added, with the
// Lua 5.0 form of each; and the spelling distance of names.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "luac50/diagnostics.h"

namespace luac50 {

namespace {

// Answers which names belong to Lua 5.0's library, which came with later versions, and whether two
// names are one slip of the keyboard apart. The lookups only read constant tables: plain globals
// go through a hash set behind a quick filter, while dotted names are searched for in two sorted
// arrays whose order is checked at compile time. SpeltClose uses no table; it combines the edit
// distance with two exceptions, for digits and for letter case. The names handed out are views of
// string literals, so they stay valid for the whole run.
const std::vector<std::string_view> kGlobals = {
    "_LOADED", "_TRACEBACK", "_VERSION", "__pow", "arg", "assert", "collectgarbage", "coroutine",
    "debug", "dofile", "error", "gcinfo", "getfenv", "getmetatable", "io", "ipairs", "loadfile",
    "loadlib", "loadstring", "math", "newproxy", "next", "os", "pairs", "pcall", "print",
    "rawequal", "rawget", "rawset", "require", "setfenv", "setmetatable", "string", "table",
    "tonumber", "tostring", "type", "unpack", "xpcall"};

// In order: looked up by binary search.
constexpr std::string_view kFields[] = {
    "arg.n", "coroutine.create", "coroutine.resume", "coroutine.status", "coroutine.wrap",
    "coroutine.yield", "debug.debug", "debug.gethook", "debug.getinfo", "debug.getlocal",
    "debug.getupvalue", "debug.sethook", "debug.setlocal", "debug.setupvalue", "debug.traceback",
    "io.close", "io.flush", "io.input", "io.lines", "io.open", "io.output", "io.popen", "io.read",
    "io.stderr", "io.stdin", "io.stdout", "io.tmpfile", "io.type", "io.write", "math.abs",
    "math.acos", "math.asin", "math.atan", "math.atan2", "math.ceil", "math.cos", "math.deg",
    "math.exp", "math.floor", "math.frexp", "math.ldexp", "math.log", "math.log10", "math.max",
    "math.min", "math.mod", "math.pi", "math.pow", "math.rad", "math.random", "math.randomseed",
    "math.sin", "math.sqrt", "math.tan", "os.clock", "os.date", "os.difftime", "os.execute",
    "os.exit", "os.getenv", "os.remove", "os.rename", "os.setlocale", "os.time", "os.tmpname",
    "string.byte", "string.char", "string.dump", "string.find", "string.format", "string.gfind",
    "string.gsub", "string.len", "string.lower", "string.rep", "string.sub", "string.upper",
    "table.concat", "table.foreach", "table.foreachi", "table.getn", "table.insert",
    "table.remove", "table.setn", "table.sort"};

// The form is text to show a reader, not always a name to look up: some entries are an expression
// or a phrase, such as "loadstring(s) for a string".
struct LaterName {
  std::string_view name;
  std::string_view form;  // in Lua 5.0; "" when there is none
};

// In order of name: looked up by binary search.
constexpr LaterName kLater[] = {
    {"bit32", ""},
    {"coroutine.close", ""},
    {"coroutine.isyieldable", ""},
    {"coroutine.running", ""},
    {"debug.getfenv", "getfenv"},
    {"debug.getmetatable", "getmetatable"},
    {"debug.getregistry", ""},
    {"debug.getuservalue", ""},
    {"debug.setcstacklimit", ""},
    {"debug.setfenv", "setfenv"},
    {"debug.setmetatable", "setmetatable"},
    {"debug.setuservalue", ""},
    {"debug.upvalueid", ""},
    {"debug.upvaluejoin", ""},
    {"load", "loadstring(s) for a string"},
    {"math.cosh", ""},
    {"math.fmod", "math.mod(a, b)"},
    {"math.huge", "1/0"},
    {"math.maxinteger", ""},
    {"math.mininteger", ""},
    {"math.modf", ""},
    {"math.sinh", ""},
    {"math.tanh", ""},
    {"math.tointeger", ""},
    {"math.type", ""},
    {"math.ult", ""},
    {"module", ""},
    {"package", ""},
    {"package.config", ""},
    {"package.cpath", ""},
    {"package.loaded", "_LOADED"},
    {"package.loaders", ""},
    {"package.loadlib", "loadlib"},
    {"package.path", "LUA_PATH"},
    {"package.preload", ""},
    {"package.searchers", ""},
    {"package.searchpath", ""},
    {"package.seeall", ""},
    {"rawlen", ""},
    {"select", "arg.n for select('#', ...), arg[i] for select(i, ...)"},
    {"string.gmatch", "string.gfind"},
    {"string.match", "string.find, which returns the start and end before the captures"},
    {"string.pack", ""},
    {"string.packsize", ""},
    {"string.reverse", ""},
    {"string.unpack", ""},
    {"table.maxn", ""},
    {"table.move", ""},
    {"table.pack", ""},
    {"table.unpack", "unpack"},
    {"utf8", ""},
    {"utf8.char", ""},
    {"utf8.charpattern", ""},
    {"utf8.codepoint", ""},
    {"utf8.codes", ""},
    {"utf8.len", ""},
    {"utf8.offset", ""},
    {"warn", ""},
};

// An entry added out of order stops the build here; otherwise the binary searches could miss names
// that are in the table.
static_assert(std::is_sorted(std::begin(kFields), std::end(kFields)));
static_assert(std::is_sorted(std::begin(kLater), std::end(kLater),
                             [](const LaterName& a, const LaterName& b) {
                               return a.name < b.name;
                             }));

// Only the first difference decides, so the answer covers the whole pair only when Distance is
// already 1, as in SpeltClose. "arg1" and "arg2" give true.
bool IsDigitOnly(std::string_view a, std::string_view b) {
  // same length, one position differs, both characters digits
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (a[i] != b[i])
      return std::isdigit(static_cast<unsigned char>(a[i])) &&
             std::isdigit(static_cast<unsigned char>(b[i]));
  return false;
}

// Optimal string alignment distance, 0, 1 or 2 (2: two or more).
int Distance(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  // From here a is the shorter one, so a longer b can only have gained a character.
  if (a.size() > b.size()) std::swap(a, b);
  if (b.size() - a.size() > 1) return 2;
  // The strings differ, so with equal lengths i stops inside both, and substr(i + 1) below is at
  // most the empty tail, never out of range.
  size_t i = 0;
  while (i < a.size() && a[i] == b[i]) i++;
  if (a.size() == b.size()) {
    if (a.substr(i + 1) == b.substr(i + 1)) return 1;  // one changed
    // For "pirnt" and "print" i is 1: 'i' and 'r' are crossed and both tails are "nt", so the
    // distance is 1. The bound on i + 1 keeps a[i + 1] and substr(i + 2) in range.
    if (i + 1 < a.size() && a[i] == b[i + 1] && a[i + 1] == b[i] &&
        a.substr(i + 2) == b.substr(i + 2))
      return 1;  // neighbours swapped
    return 2;
  }
  // For "prnt" and "print" i is 2; skipping the extra 'i' of b leaves "nt" on both sides, which
  // gives 1.
  return a.substr(i) == b.substr(i + 1) ? 1 : 2;  // one added
}

}  // namespace

bool IsLua50Global(std::string_view name) {
  // Asked of every global a script reads, most of them not the library's:
  // those are told apart first by their first character and length.
  struct Globals {
    std::unordered_set<std::string_view> names{kGlobals.begin(), kGlobals.end()};
    std::array<std::uint64_t, 256> lengths{};  // by first character, bit n: a name of n
    Globals() {
      // Each entry of kGlobals must be non-empty and at most 63 characters long, for global[0] and
      // the shift to be valid.
      for (std::string_view global : kGlobals)
        lengths[static_cast<unsigned char>(global[0])] |= std::uint64_t{1} << global.size();
    }
  };
  // Built on the first call, from kGlobals, which must be constructed by then.
  static const Globals globals;
  // The length test comes before the shift, which is undefined from 64 up. Under 'p' only bit 5 is
  // set (pairs, pcall, print), so "player" is turned away here, while "point" goes on to the set.
  if (name.empty() || name.size() > 63 ||
      (globals.lengths[static_cast<unsigned char>(name[0])] >> name.size() & 1) == 0)
    return false;
  return globals.names.count(name) != 0;
}

// Takes the full dotted name: "math.mod" is found, a bare "mod" or "math" is not.
bool IsLua50Field(std::string_view dotted) {
  return std::binary_search(std::begin(kFields), std::end(kFields), dotted);
}

bool IsLibraryTable(std::string_view name) {
  return name == "string" || name == "table" || name == "math" || name == "io" || name == "os" ||
         name == "coroutine" || name == "debug" || name == "package" || name == "utf8" ||
         name == "bit32";
}

// On true, a non-null form receives the Lua 5.0 equivalent, or becomes empty when there is none;
// on false it is left as it was.
bool IsLaterLuaName(std::string_view dotted, std::string* form) {
  const LaterName* end = std::end(kLater);
  const LaterName* later = std::lower_bound(
      std::begin(kLater), end, dotted,
      [](const LaterName& entry, std::string_view name) { return entry.name < name; });
  // lower_bound gives the first entry not less than the name, which may be a different one:
  // "math.foo" lands on "math.huge".
  if (later == end || later->name != dotted) return false;
  if (form) form->assign(later->form);
  return true;
}

const std::vector<std::string_view>& Lua50Globals() { return kGlobals; }

std::vector<std::string_view> Lua50Fields(std::string_view table) {
  std::vector<std::string_view> fields;
  // The size test makes field[table.size()] valid, and the dot test keeps a mere prefix such as
  // "str" from matching "string.byte". An unknown table gives an empty list.
  for (std::string_view field : kFields)
    if (field.size() > table.size() && field.substr(0, table.size()) == table &&
        field[table.size()] == '.')
      fields.push_back(field.substr(table.size() + 1));
  return fields;
}

// Whether a and b differ only in the case of their letters (a local
// `unitHealth` beside the game's `UnitHealth` is a habit, not a slip).
bool CaseOnly(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The casts matter because tolower is undefined for a negative char, which bytes above 127 can
  // be.
  for (size_t i = 0; i < a.size(); i++)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool SpeltClose(std::string_view a, std::string_view b) {
  // In names under four characters a single edit is too large a share: "min" and "sin" would count
  // as close.
  if (a.size() < 4 || b.size() < 4) return false;
  // Equal names have distance 0 and so are not close. The exceptions drop pairs that look
  // deliberate, such as "item1" and "item2".
  return Distance(a, b) == 1 && !IsDigitOnly(a, b) && !CaseOnly(a, b);
}

}  // namespace luac50

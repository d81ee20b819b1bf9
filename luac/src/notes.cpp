// Later-Lua habits that Lua 5.0 rejects, recognised where the compile failed.
#include "notes.h"

#include <cctype>
#include <cstring>
#include <string_view>

namespace luac50 {

namespace {

// The length is compared first, so memcmp stays inside the text. Needs at <= end, since the
// difference is cast to an unsigned type.
bool StartsWith(const char* at, const char* end, std::string_view prefix) {
  return static_cast<size_t>(end - at) >= prefix.size() &&
         std::memcmp(at, prefix.data(), prefix.size()) == 0;
}

// The name that ends just before `at` (blanks between skipped), or "".
std::string_view NameBefore(const char* begin, const char* at) {
  const char* p = at;
  while (p > begin && (p[-1] == ' ' || p[-1] == '\t')) --p;
  const char* name_end = p;
  while (p > begin && (std::isalnum(static_cast<unsigned char>(p[-1])) || p[-1] == '_')) --p;
  return std::string_view(p, static_cast<size_t>(name_end - p));
}

}  // namespace

std::string LaterLuaNote(const char* begin, const char* at, const char* end) {
  // Only the very start of the text counts; the same bytes further on get no such hint.
  if (at == begin && StartsWith(at, end, "\xEF\xBB\xBF"))
    return "the file begins with a UTF-8 byte-order mark, which Lua 5.0 does not read; save it "
           "as UTF-8 without a byte-order mark (in most editors: Encoding > UTF-8, not "
           "\"UTF-8 with BOM\")";
  if (at >= end) return {};
  // NUL stands for a neighbour outside the text and matches none of the tests below.
  const char prev = at > begin ? at[-1] : '\0';
  const char next = at + 1 < end ? at[1] : '\0';
  switch (*at) {
    case '#':
      return "Lua 5.0 has no length operator '#': use table.getn(t) for a table, string.len(s) "
             "or s:len() for a string";
    case '%':
      return "Lua 5.0 has no '%' operator: use math.mod(a, b) (it truncates toward zero, so it "
             "differs from '%' for negative operands)";
    case '&':
    case '|':
      return "Lua 5.0 has no bitwise operators ('&', '|', '~', '<<', '>>')";
    case '~':
      // `~=` is valid Lua 5.0, so a '~' that begins it gets no hint.
      if (next != '=') return "Lua 5.0 has no bitwise operators ('&', '|', '~', '<<', '>>')";
      break;
    case '<':
    case '>':
      // Looks both ways: in `a << b` the first '<' is taken as less-than, so the error falls on
      // the second, where only prev shows the pair.
      if (next == *at || prev == *at)
        return "Lua 5.0 has no shift operators ('<<', '>>') nor any bitwise operator";
      break;
    case '/':
      if (next == '/' || prev == '/')
        return "Lua 5.0 has no floor division '//': use math.floor(a / b)";
      break;
    case ':':
      if (next == ':') return "Lua 5.0 has no goto nor '::label::'";
      break;
    case '.':
      if (StartsWith(at, end, "..."))
        return "'...' is not a value in Lua 5.0: inside a function declared with '...', the "
               "extra arguments are the table 'arg' (arg.n is their count); use unpack(arg) to "
               "pass them on";
      break;
    case '[': {
      const char* p = at + 1;
      while (p < end && *p == '=') ++p;
      // At least one '=' is required, because a plain `[[` is valid Lua 5.0. For `[==[` p stops
      // three characters on, at the second bracket.
      if (p > at + 1 && p < end && *p == '[')
        return "Lua 5.0 has no long strings with levels ('[==[ ... ]==]'): use '[[ ... ]]', "
               "which nests in Lua 5.0";
      break;
    }
    default:
      break;
  }
  // Lua 5.0 reads `goto` as an ordinary name, so in `goto done` the error falls on `done` and the
  // word before it tells. NameBefore returns whole names, so `mygoto done` does not match. Cases
  // above that end in break also arrive here.
  if (NameBefore(begin, at) == "goto") return "Lua 5.0 has no goto nor '::label::'";
  return {};
}

}  // namespace luac50

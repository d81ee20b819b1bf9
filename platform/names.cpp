/*
 * Splits paths into folder, name and extension and builds new names from them, working on bytes
 * alone. NameOf, FolderOf and TemporaryNameBeside share one backward search for the last
 * separator, and the path style decides which bytes count as one.
 */
#include "names.h"

namespace varnel {
namespace {

bool EndsFolderPart(char c, PathStyle style) {
  if (style == PathStyle::kWindows) return c == '\\' || c == ':';
  return c == '/';
}

// Index of the last folder separator, or npos.
size_t LastSeparator(std::string_view path, PathStyle style) {
  // `i` stays one above the index it tests, so the unsigned count stops at 0 without wrapping.
  for (size_t i = path.size(); i > 0; --i)
    if (EndsFolderPart(path[i - 1], style)) return i - 1;
  return std::string_view::npos;
}

}  // namespace

std::string ExtensionOf(std::string_view name, PathStyle style) {
  // Whichever comes first from the end decides: "a.b/c" meets '/' before '.' and has no extension.
  for (size_t i = name.size(); i > 0; --i) {
    char c = name[i - 1];
    if (c == '.') return std::string(name.substr(i - 1));
    if (EndsFolderPart(c, style)) break;
  }
  return {};
}

std::string NameOf(std::string_view path, PathStyle style) {
  size_t sep = LastSeparator(path, style);
  return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

std::string FolderOf(std::string_view path, PathStyle style) {
  size_t sep = LastSeparator(path, style);
  if (sep == std::string_view::npos) return {};
  const char plain_separator = style == PathStyle::kWindows ? '\\' : '/';
  // Drop the final separator unless it is the first byte (a root) or follows
  // another separator or a drive colon, where it belongs to the folder.
  if (sep > 0 && path[sep] == plain_separator && !EndsFolderPart(path[sep - 1], style))
    return std::string(path.substr(0, sep));
  // A drive colon stays too: "C:town.lua" in Windows style gives "C:".
  return std::string(path.substr(0, sep + 1));
}

bool IsWindowsDeviceName(std::string_view name) {
  std::string base = LowerAscii(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  if (base == "con" || base == "prn" || base == "aux" || base == "nul") return true;
  // The length test comes first, so base[3] exists; it also turns away "com10".
  return base.size() == 4 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string NormalizeDir(std::string_view folder, PathStyle style) {
  std::string out(folder);
  // A separator added to an empty name would turn a relative path into one from the root.
  if (out.empty()) return out;
  const char separator = style == PathStyle::kWindows ? '\\' : '/';
  if (style == PathStyle::kWindows && out.back() == '/')
    out.back() = '\\';
  else if (out.back() != separator)
    out.push_back(separator);
  return out;
}

std::string TemporaryNameBeside(std::string_view path, unsigned long process_id,
                                unsigned counter, PathStyle style) {
  constexpr size_t kKeptNameBytes = 200;
  size_t sep = LastSeparator(path, style);
  size_t name_at = sep == std::string_view::npos ? 0 : sep + 1;
  std::string_view name = path.substr(name_at);
  if (name.size() > kKeptNameBytes) {
    // name[cut] is the first byte dropped. If a three-byte character fills bytes 199 to 201,
    // name[200] is a continuation byte, so the cut moves back to 199 and drops the character
    // whole.
    size_t cut = kKeptNameBytes;
    // Back off to the start of a UTF-8 sequence: Windows could not turn half
    // of one into a wide name.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name = name.substr(0, cut);
  }
  // The folder part keeps its separator: "/d/a.lua" with process 7 and counter 0 gives
  // "/d/.a.lua.varnel-tmp-7-0".
  std::string out(path.substr(0, name_at));
  out += '.';
  out += name;
  out += ".varnel-tmp-" + std::to_string(process_id) + "-" + std::to_string(counter);
  return out;
}

}  // namespace varnel

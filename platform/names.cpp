#include "names.h"

namespace varnel {
namespace {

bool EndsFolderPart(char c, PathStyle style) {
  if (style == PathStyle::kWindows) return c == '\\' || c == ':';
  return c == '/';
}

// Index of the last folder separator, or npos.
size_t LastSeparator(std::string_view path, PathStyle style) {
  for (size_t i = path.size(); i > 0; --i)
    if (EndsFolderPart(path[i - 1], style)) return i - 1;
  return std::string_view::npos;
}

}  // namespace

std::string ExtensionOf(std::string_view name, PathStyle style) {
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
  return std::string(path.substr(0, sep + 1));
}

bool IsWindowsDeviceName(std::string_view name) {
  std::string base = LowerAscii(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  if (base == "con" || base == "prn" || base == "aux" || base == "nul") return true;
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
  if (out.empty()) return out;
  const char separator = style == PathStyle::kWindows ? '\\' : '/';
  if (style == PathStyle::kWindows && out.back() == '/')
    out.back() = '\\';
  else if (out.back() != separator)
    out.push_back(separator);
  return out;
}

}  // namespace varnel

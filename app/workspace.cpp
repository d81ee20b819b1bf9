/*
 * Settles the workspace by falling through: a named folder is taken unprobed, then the current
 * folder and each chosen one must pass the same source-folder probe.
 */
#include "workspace.h"

#include "names.h"
#include "pack.h"

namespace varnel::app {
namespace {

// A folder that cannot be read still holds one: the pack reports it.
bool HoldsSource(Platform& platform, const std::string& folder) {
  FolderListing listing;
  std::string err;
  return platform.ListFolder(NormalizeDir(folder) + kSourceFolder, &listing, &err) !=
         Status::kMissing;
}

}  // namespace

std::optional<std::string> FindWorkspace(std::string_view named, Platform& platform,
                                         const FolderChooser& choose) {
  if (!named.empty()) return std::string(named);
  // An empty string here is an answer, the current folder; only nullopt means cancelled, so test
  // the optional and not the string.
  if (HoldsSource(platform, "")) return std::string();
  const std::string source = std::string(kSourceFolder);
  std::string caption = "Varnel: choose the folder that holds " + source;
  std::string start;
  for (;;) {
    std::string chosen = choose(caption, start);
    if (chosen.empty()) return std::nullopt;
    if (HoldsSource(platform, chosen)) return chosen;
    caption = "Varnel: " + WorkspaceName(chosen) + " has no " + source +
              " folder; choose the folder that holds " + source;
    start = chosen;
  }
}

// Trimming stops at one character: with '/' as separator, "/srv/game//" becomes "/srv/game", while
// "/" stays whole for the fallback when NameOf finds no name.
std::string WorkspaceName(std::string_view path) {
  while (path.size() > 1 && path.back() == kNativeSeparator) path.remove_suffix(1);
  std::string name = NameOf(path);
  return name.empty() ? std::string(path) : name;
}

}  // namespace varnel::app

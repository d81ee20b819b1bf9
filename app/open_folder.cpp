/*
 * Settles on a folder that holds the source folder, trying the command line's, then the current
 * one, then asking in a loop until a choice fits or the user cancels.
 */
#include "open_folder.h"

#include "names.h"
#include "workspace.h"

namespace varnel::app {
namespace {

// A folder that cannot be read still holds one: the pack reports it.
bool HoldsSource(Platform& platform, const std::string& folder) {
  return !platform.ListFolder(NormalizeDir(folder) + kSourceFolder).missing();
}

}  // namespace

std::optional<std::string> FindFolderToOpen(std::string_view named, Platform& platform,
                                            const FolderChooser& choose, const Notice& tell) {
  const std::string source = kSourceFolder;
  auto no_source = [&](const std::string& folder) {
    tell(folder + " has no " + source + " folder: there is nothing to pack in it.\n\n" +
         "Choose the folder that holds " + source + ".");
  };
  std::string start;
  if (!named.empty()) {
    if (HoldsSource(platform, std::string(named))) return std::string(named);
    no_source(std::string(named));
    start = named;
  } else if (HoldsSource(platform, "")) {
    // An empty string inside the optional means the current folder; only nullopt means cancelled.
    return std::string();
  }
  const std::string caption = "Varnel: choose the folder that holds " + source;
  for (;;) {
    std::string chosen = choose(caption, start);
    if (chosen.empty()) return std::nullopt;
    if (HoldsSource(platform, chosen)) return chosen;
    no_source(chosen);
    // The next chooser opens at the folder just refused, so the user goes on from there.
    start = chosen;
  }
}

// Trailing separators go first, so "/mods/demo//" is named like "/mods/demo"; the size check keeps
// a lone separator.
std::string FolderName(std::string_view path) {
  while (path.size() > 1 && path.back() == kNativeSeparator) path.remove_suffix(1);
  std::string name = NameOf(path);
  return name.empty() ? std::string(path) : name;
}

}  // namespace varnel::app

// Which folder the Linux window program opens: the folder named on its
// command line, else the current folder when it holds the source folder, else
// one the user chooses. The Windows program always opens the current folder.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform.h"

namespace varnel::app {

/// The window program's command line on Linux.
inline constexpr char kWindowUsage[] = "usage: varnel [FOLDER]\n";

/// Shows a folder chooser captioned `caption`, opened at `start` (empty: the
/// current folder). Returns the chosen folder, empty when the user cancelled.
using FolderChooser =
    std::function<std::string(const std::string& caption, const std::string& start)>;

/// The workspace to open. `named` is the command line's FOLDER: when given it
/// is the answer, whatever it holds. Without it, the current folder (given as
/// "") when it holds the source folder; else the user chooses, and is asked
/// again while the chosen folder has no source folder. Nothing when the user
/// cancelled. Makes nothing anywhere.
std::optional<std::string> FindWorkspace(std::string_view named, Platform& platform,
                                         const FolderChooser& choose);

/// The name a title shows for the folder at `path`: its last part, without
/// the separators that end it; the root is "/".
std::string WorkspaceName(std::string_view path);

}  // namespace varnel::app

// Which folder the Linux window program opens: the folder named on its
// command line, else the current folder when it holds the source folder, else
// one the user chooses. (The folder opened becomes the pack's workspace; see
// Workspace in pack.h.) The Windows program always opens the current folder.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform.h"

namespace varnel::app {

/// The window program's command line on Linux.
inline constexpr char kWindowUsage[] =
    "usage: varnel [FOLDER]\n"
    "       varnel --help | --version\n";
/// What `varnel --help` prints after the usage.
inline constexpr char kWindowHelp[] =
    "\n"
    "Opens the window that packs the Lua scripts of FOLDER's source/ into its\n"
    "data/. Without FOLDER: the current folder when it holds source/, else a\n"
    "folder the user chooses.\n";

/// Shows a folder chooser captioned `caption`, opened at `start` (empty: the
/// current folder). Returns the chosen folder, empty when the user cancelled.
using FolderChooser =
    std::function<std::string(const std::string& caption, const std::string& start)>;

/// Tells the user `message` and returns when they have read it.
using Notice = std::function<void(const std::string& message)>;

/// The folder to open. `named` is the command line's FOLDER: the answer when
/// it holds the source folder. Without it, the current folder (given as "")
/// when it holds the source folder. Else (and for a FOLDER without one, after
/// telling the user so through `tell`) the user chooses, and while the chosen
/// folder has no source folder, is told so and asked again. Nothing when the
/// user cancelled. Makes nothing anywhere.
std::optional<std::string> FindFolderToOpen(std::string_view named, Platform& platform,
                                            const FolderChooser& choose, const Notice& tell);

/// The name a title shows for the folder at `path`: its last part, without
/// the separators that end it; the root is "/".
std::string FolderName(std::string_view path);

}  // namespace varnel::app

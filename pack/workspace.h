// The workspace: the folder that holds the source tree and the data tree.
#pragma once

#include <memory>
#include <string>

#include "file_ops.h"  // platform/: Files
#include "problem.h"

namespace varnel {

/// The folder that holds the source and data trees.
struct Workspace {
  std::string name;        ///< what a window's title calls it: "Local"
  std::string data_dir;    ///< ends in a separator
  std::string source_dir;  ///< ends in a separator
  /// The workspace folder as a user names it (absolute), for messages about
  /// the workspace as a whole; may be empty.
  std::string folder;
};

/// The folder names and workspace name the programs use.
#ifdef _WIN32
inline constexpr const char* kDataFolder = "data\\";
inline constexpr const char* kSourceFolder = "source\\";
#else
inline constexpr const char* kDataFolder = "data/";
inline constexpr const char* kSourceFolder = "source/";
#endif
inline constexpr const char* kWorkspaceName = "Local";

/// The workspace the programs pack: "Local", data/ and source/ of the
/// current folder (`folder` is the current folder).
Workspace LocalWorkspace();

/// Opens `workspace` for a pack or a watch that writes: makes data/ and
/// takes its lock, held for as long as the returned lock lives. The error
/// (kBusy when another pack holds it) goes through WorkspaceProblem.
Result<std::unique_ptr<FolderLock>> OpenWorkspace(Files& files, const Workspace& workspace);

/// The one problem OpenWorkspace's `error` makes: "another pack of this
/// workspace is running; nothing was changed", or why data/ cannot be made
/// or locked.
Problem WorkspaceProblem(const Workspace& workspace, const Error& error);

/// "FOLDER: no source/ folder here, nothing to pack", naming the workspace.
Problem NoSourceProblem(const Workspace& workspace);

/// Makes the data folder of `workspace`; the error when it cannot be made.
Result<> MakeDataFolder(Files& files, const Workspace& workspace);

/// The folder that holds the data folder: "" for LocalWorkspace(), else a
/// path ending in a separator.
std::string WorkspaceFolder(const Workspace& workspace);

/// The scratch tree where compiler programs work: ".varnel-scratch" in the
/// workspace folder, beside data/ and so on the same file system, never
/// inside it (data/ ships). Only a pack that holds the workspace's lock uses
/// it; it is removed when the pack ends.
std::string ScratchFolder(const Workspace& workspace);

}  // namespace varnel

// The workspace: the folder that holds the source tree and the data tree.
#pragma once

#include <string>

#include "file_ops.h"  // platform/: Files

namespace varnel {

/// The folder that holds the source and data trees.
struct Workspace {
  std::string name;        ///< what a window's title calls it: "Local"
  std::string data_dir;    ///< ends in a separator
  std::string source_dir;  ///< ends in a separator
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
/// current folder.
Workspace LocalWorkspace();

/// Makes the data folder of `workspace`; the error when it cannot be made.
Result<> MakeDataFolder(Files& files, const Workspace& workspace);

}  // namespace varnel

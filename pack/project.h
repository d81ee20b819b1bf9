// The pack command: mirror every .lua file of the source tree into the data
// tree, list the data tree's .lua files that are not yet Lua 5.0 chunks, and
// compile each of them in place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform.h"
#include "progress.h"

namespace varnel {

struct TProject {
  std::string Name;
  std::string DataDir;    ///< ends in a separator
  std::string SourceDir;  ///< ends in a separator
  std::vector<std::string> CompileList;
};

/// The first bytes of every precompiled Lua 5.0 chunk.
inline constexpr char kChunkSignature[] = "\x1bLuaP";
inline constexpr size_t kChunkSignatureSize = 5;

/// One thing that went wrong, named by the file it concerns.
struct Problem {
  std::string path;
  std::string message;  ///< "operation(path): reason", then any compiler output
};

struct PackOptions {
  std::string compiler = kDefaultCompiler;  ///< a bare name is searched for
  int jobs = 0;                             ///< parallel compilers; 0: one per processor
#ifdef _WIN32
  static constexpr const char* kDefaultCompiler = "luac50.exe";
#else
  static constexpr const char* kDefaultCompiler = "luac50";
#endif
};

/// What the routines work with: the world, the display, and the problems
/// found so far.
struct PackContext {
  Platform& platform;
  ProgressDisplay& display;
  PackOptions options;
  std::vector<Problem> problems;
};

/// The folder names and project name the programs use.
#ifdef _WIN32
inline constexpr const char* kDataFolder = "data\\";
inline constexpr const char* kSourceFolder = "source\\";
#else
inline constexpr const char* kDataFolder = "data/";
inline constexpr const char* kSourceFolder = "source/";
#endif
inline constexpr const char* kProjectName = "Local";
inline constexpr const char* kAppTitle = "Varnel";

/// Name "Unknown", no data folder, empty list; SourceDir is kept.
void ClearProject(TProject& project);

/// Resets `project`, sets its names and makes the data folder (a failure to
/// make it is not reported here; every copy tries again).
void InitProject(Platform& platform, TProject& project, const std::string& name,
                 const std::string& data_dir, const std::string& source_dir);

/// Number of files named *.lua (exact case) in `folder` and below.
int32_t CountScripts(PackContext& ctx, const std::string& folder);

/// Mirrors source_dir + relative into data_dir + relative, depth first, one
/// report per copy; returns `count` plus the number of copies attempted.
int32_t CopyScripts(PackContext& ctx, const std::string& source_dir, const std::string& relative,
                    const std::string& data_dir, int32_t count);

/// Appends every .lua file of `folder` and below that is not a chunk.
void CollectScripts(PackContext& ctx, TProject& project, const std::string& folder);

/// Appends `path` unless the file begins with the chunk signature. A file
/// that cannot be read is reported and not listed.
void AddIfUncompiled(PackContext& ctx, TProject& project, const std::string& path);

/// Compiles every listed script in place, at most options.jobs at once, and
/// waits for all of them. Shows "Finished" only when nothing went wrong.
void CompileScripts(PackContext& ctx, TProject project);

/// The whole pack command on a private copy of `project`. Returns with
/// ctx.problems holding everything that went wrong.
void PackProject(PackContext& ctx, TProject project);

/// One line per problem, for an error box or a terminal.
std::string DescribeProblems(const std::vector<Problem>& problems);

}  // namespace varnel

// The pack command, as the programs call it: mirror every .lua file of the
// source tree into the data tree, list the data tree's .lua files that are not
// yet Lua 5.0 chunks, and compile each of them in place.
#pragma once

#include <string>
#include <vector>

#include "platform.h"
#include "progress.h"

namespace varnel {

struct Project {
  std::string name;
  std::string data_dir;    ///< ends in a separator
  std::string source_dir;  ///< ends in a separator
  std::vector<std::string> compile_list;
};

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

/// Resets `project`, sets its names and makes the data folder (a failure to
/// make it is not reported here; every copy tries again).
void InitProject(Platform& platform, Project& project, const std::string& name,
                 const std::string& data_dir, const std::string& source_dir);

/// The whole pack command on a private copy of `project`: names the project
/// to the display, then mirrors, lists and compiles. Returns with
/// ctx.problems holding everything that went wrong.
void PackProject(PackContext& ctx, Project project);

/// One line per problem, for an error box or a terminal.
std::string DescribeProblems(const std::vector<Problem>& problems);

}  // namespace varnel

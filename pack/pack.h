// pack/: the pack command, on top of platform/.
//
// The pack command, as the programs call it: mirror every .lua file of the
// source tree into the data tree, list the data tree's .lua files that are not
// yet Lua 5.0 chunks, and compile each of them in place.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform.h"
#include "progress.h"

namespace varnel {

struct Project {
  std::string name;
  std::string data_dir;    ///< ends in a separator
  std::string source_dir;  ///< ends in a separator
  std::vector<std::string> compile_list;
  /// Data path -> the source path it was copied from, for every script this
  /// pack mirrored, so that a problem can name the file the user edits.
  std::map<std::string, std::string> mirrored;
};

/// One thing that went wrong, named by the file it concerns.
struct Problem {
  std::string path;
  /// "operation(path): reason", or what the compiler said about the script,
  /// exactly as it said it ("luac: data/a.lua:3: `=' expected near `x'").
  std::string message;
  /// For a script mirrored this pack: the source file it came from.
  std::string source;
};

/// One script a pack compiles.
struct Script {
  std::string path;    ///< in the data tree: what the compiler is given, and the chunk's name
  std::string source;  ///< the source file it is mirrored from; empty for a data-only script
};

/// What a pack would do, found without changing a byte of either tree.
struct PackPlan {
  std::vector<std::pair<std::string, std::string>> copies;  ///< source path, data path
  std::vector<std::string> skipped;  ///< source scripts that are never mirrored
  /// Mirrored scripts that are not chunks (in mirroring order), then the
  /// data-only scripts that are not (in listing order).
  std::vector<Script> compiles;
};

struct PackOptions {
  /// The compiler program, run as `PROGRAM -o FILE FILE`; empty: the built-in
  /// compiler, in this process. See ChooseCompiler().
  std::string compiler;
  int jobs = 0;  ///< compiles at once; 0: one per processor
  /// When set, the pack starts no new work once it holds a non-zero value
  /// (a signal handler stores there), finishes what runs and returns.
  const std::atomic<int>* interrupt = nullptr;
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
/// make it is not reported here; each pack tries again).
void InitProject(Platform& platform, Project& project, const std::string& name,
                 const std::string& data_dir, const std::string& source_dir);

/// The whole pack command on a private copy of `project`: names the project
/// to the display, makes the data folder and locks it for the length of the
/// pack (when another pack holds it, nothing is touched and one problem says
/// so), then mirrors, lists and compiles. Returns with ctx.problems holding
/// everything that went wrong.
void PackProject(PackContext& ctx, Project project);

/// What PackProject would copy, skip and compile, found by walking both
/// trees and reading the first bytes of each script. ctx.problems gets what
/// could not be walked or read.
PackPlan PlanPack(PackContext& ctx, const Project& project);

/// Compiles every script of PlanPack's compile list as the pack would (the
/// mirrored ones from their source files, named by their data paths) and
/// writes nothing in either tree: the built-in compiler works in memory, a
/// compiler program writes into a temporary folder. ctx.problems gets every
/// script that does not compile.
void CheckProject(PackContext& ctx, const Project& project);

/// The compiler program a pack runs, the first there is of: `named` (the
/// command line's --luac), the environment variable VARNEL_LUAC, and on
/// Windows a luac.exe beside the running program or in the current folder.
/// Empty when there is none: the built-in compiler then runs. The name is
/// returned as given; a relative one is a path from the current folder (a
/// bare name too: PATH is not searched).
std::string ChooseCompiler(Platform& platform, const std::string& named);

/// Whether the pack was interrupted (see PackOptions::interrupt).
bool Interrupted(const PackContext& ctx);

/// The problem as an editor or a CI annotator reads it. What a compiler said
/// about a script becomes "FILE:LINE: message", FILE being the file the user
/// edits (the source file of a script mirrored this pack, else the script),
/// followed for a mirrored script by a line "  (compiled as DATA-PATH)". Any
/// other problem is its message. Further lines of a message (more compiler
/// output) follow, indented by two blanks.
std::string DescribeProblem(const Problem& problem);

/// DescribeProblem of each, one after the other, each ending in a newline.
std::string DescribeProblems(const std::vector<Problem>& problems);

}  // namespace varnel

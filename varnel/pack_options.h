// varnel-pack's command line: what the user asked for, read with getopt_long.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pack_run.h"

namespace varnel {

enum class OutputFormat { kText, kJson, kGithub };

/// What the command line asks for.
struct CommandLine {
  std::string directory;  ///< -C: the workspace; empty: the current folder
  PackMode mode = PackMode::kPack;
  bool watch = false;       ///< --watch: pack, then again on every change
  int jobs = 0;             ///< -j; 0: one per processor
  std::string luac;         ///< --luac, as given
  bool strip = false;       ///< -s
  bool prune = false;       ///< --prune: with a pack, -n or --watch
  bool quiet = false;       ///< -q
  bool sync = false;        ///< --sync: each written file on the disk before the next step
  size_t shown = SIZE_MAX;  ///< --summary: problems printed at most
  OutputFormat format = OutputFormat::kText;
  bool warnings = true;                 ///< -w turns them off
  std::vector<std::string> checks_off;  ///< -Wno-CHECK, each
  bool warnings_fail = false;           ///< -Werror: a warning makes the exit status 1
};

struct ParsedCommandLine {
  enum class Action { kRun, kHelp, kVersion, kUsageError } action = Action::kRun;
  CommandLine line;
  std::string error;  ///< kUsageError: one line naming the fault, without the program's name
};

/// Reads argv as getopt_long does (grouped short flags, "-j2" and "-j 2",
/// "--jobs=2" and "--jobs 2", unique prefixes of long names, "--" ending the
/// options). Call it once per process: getopt_long keeps its place in globals.
ParsedCommandLine ParseCommandLine(int argc, char** argv);

/// The text of --help.
extern const char kHelpText[];

/// The line that follows a usage error.
inline constexpr const char* kTryHelp = "Try 'varnel-pack --help' for more information.";

/// The number of problems --summary prints without a number.
inline constexpr size_t kSummaryDefault = 10;

}  // namespace varnel

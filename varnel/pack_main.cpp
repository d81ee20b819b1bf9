// varnel-pack: the pack command for build scripts and terminals.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "names.h"
#include "pack.h"

namespace {

using namespace varnel;

const char kUsage[] =
    "usage: varnel-pack [-C DIR] [-j N] [--luac PROGRAM] [--check] [-n] [--summary]\n"
    "                   [-q] [--help] [--version]\n"
    "\n"
    "Mirrors every .lua file of DIR/source into DIR/data, then compiles each\n"
    ".lua file of DIR/data that is not yet a Lua 5.0 chunk, in place.\n"
    "\n"
    "  -C DIR          pack the workspace DIR (default: the current folder)\n"
    "  -j N            run at most N compiles at once (default: one per processor)\n"
    "  --luac PROGRAM  compile with the Lua 5.0 compiler program PROGRAM, run as\n"
    "                  PROGRAM -o FILE FILE (a relative path, a bare name too, is\n"
    "                  taken from the current folder; PATH is not searched)\n"
    "  --check         change nothing: compile every script the pack would compile\n"
    "                  (mirrored ones from source/) and report the problems\n"
    "  -n, --dry-run   change nothing: print what the pack would copy, skip and\n"
    "                  compile, one path per line\n"
    "  --summary, --summary=N\n"
    "                  print the number of problems and only the first N of them\n"
    "                  (default 10)\n"
    "  -q              no progress output\n"
    "  -h, --help      show this text\n"
    "  --version       show the version\n"
    "\n"
    "The compiler: the program --luac names, else the one the environment\n"
    "variable VARNEL_LUAC names (a relative path there is taken from DIR), else,\n"
    "on Windows only, a luac.exe beside varnel-pack.exe or in DIR, else the\n"
    "built-in Lua 5.0 compiler, which writes the same chunks as luac50 without\n"
    "starting a program per script.\n"
    "\n"
    "Problems go to standard error, one per line; a compiler's message about a\n"
    "mirrored script names the source file (source/a.lua:3: message) and adds\n"
    "the line \"  (compiled as data/a.lua)\".\n"
    "\n"
    "Exit status: 0 when everything was packed (or checked, or listed) without a\n"
    "problem, 1 when any problem occurred or DIR has no source folder, 2 for a\n"
    "usage error, 130 when interrupted by Ctrl-C (SIGINT), 143 by SIGTERM.\n";

// Progress on standard error: a smart terminal gets one status line that is
// rewritten in place; anything else gets no per-file lines at all.
class TerminalDisplay final : public ProgressDisplay {
 public:
  explicit TerminalDisplay(bool quiet) {
    const char* term = std::getenv("TERM");
    smart_ = !quiet && isatty(fileno(stderr)) && term && std::strcmp(term, "dumb") != 0;
  }
  void SetProjectName(const std::string&) override {}
  void SetProgressMax(int32_t maximum) override { maximum_ = maximum; }
  void SetProgressPosition(int32_t position) override { position_ = position; }
  void SetStatusText(const std::string& text) override { status_ = text; }
  void RepaintNow() override {
    if (!smart_) return;
    std::string line = "[" + std::to_string(position_) + "/" + std::to_string(maximum_) + "] " +
                       status_;
    size_t width = Width();
    if (line.size() > width) line.resize(width);
    std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
    std::fflush(stderr);
    shown_ = true;
  }
  // Ends the status line so that what follows starts on a line of its own.
  void Finish() {
    if (shown_) std::fputs("\n", stderr);
    shown_ = false;
  }
  const std::string& LastStatus() const { return status_; }

 private:
  static size_t Width() {
#ifndef _WIN32
    winsize size;
    if (ioctl(fileno(stderr), TIOCGWINSZ, &size) == 0 && size.ws_col > 1) return size.ws_col - 1;
#endif
    return 79;
  }
  bool smart_ = false;
  bool shown_ = false;
  int32_t maximum_ = 0;
  int32_t position_ = 0;
  std::string status_;
};

int UsageError(const std::string& message) {
  std::fprintf(stderr, "varnel-pack: %s\n%s", message.c_str(), kUsage);
  return 2;
}

// A whole number from 1 to `maximum`.
bool ParseNumber(const char* text, int maximum, int* number) {
  char* end;
  long value = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || value < 1 || value > maximum) return false;
  *number = static_cast<int>(value);
  return true;
}

std::string CurrentFolder() {
  char buffer[4096];
#ifdef _WIN32
  return _getcwd(buffer, sizeof buffer) ? buffer : "";
#else
  return getcwd(buffer, sizeof buffer) ? buffer : "";
#endif
}

bool ChangeFolder(const std::string& folder) {
#ifdef _WIN32
  return _chdir(folder.c_str()) == 0;
#else
  return chdir(folder.c_str()) == 0;
#endif
}

bool IsAbsolute(const std::string& path) {
#ifdef _WIN32
  return path.size() > 1 && (path[1] == ':' || path[0] == '\\' || path[0] == '/');
#else
  return !path.empty() && path[0] == '/';
#endif
}

// Prints the problems, all of them or the first `shown`, each as editors read
// them, after a line with their number.
void PrintProblems(const std::vector<Problem>& problems, size_t shown) {
  if (problems.empty()) return;
  const size_t count = problems.size();
  if (shown < count)
    std::fprintf(stderr, "varnel-pack: %zu problems, the first %zu:\n", count, shown);
  else
    std::fprintf(stderr, "varnel-pack: %zu %s:\n", count, count == 1 ? "problem" : "problems");
  for (size_t i = 0; i < count && i < shown; ++i)
    std::fprintf(stderr, "%s\n", DescribeProblem(problems[i]).c_str());
}

// One line per thing a pack would do, on standard output.
void PrintPlan(const PackPlan& plan) {
  for (const auto& [from, to] : plan.copies) std::printf("copy %s -> %s\n", from.c_str(), to.c_str());
  for (const std::string& path : plan.skipped) std::printf("skip %s\n", path.c_str());
  for (const Script& script : plan.compiles) std::printf("compile %s\n", script.path.c_str());
}

constexpr size_t kSummaryDefault = 10;

}  // namespace

int main(int argc, char** argv) {
  std::string workspace;
  PackOptions options;
  bool quiet = false, check = false, dry_run = false;
  size_t shown = SIZE_MAX;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // The option's value, or null when the command line ends first.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--version") {
      std::printf("varnel-pack %s\n", VARNEL_VERSION);
      return 0;
    } else if (arg == "-q") {
      quiet = true;
    } else if (arg == "-C") {
      const char* dir = value();
      if (!dir) return UsageError("-C needs a folder");
      workspace = dir;
    } else if (arg == "-j") {
      const char* jobs = value();
      if (!jobs || !ParseNumber(jobs, 1024, &options.jobs))
        return UsageError("-j needs a whole number from 1 to 1024");
    } else if (arg == "--luac") {
      const char* luac = value();
      if (!luac || !*luac) return UsageError("--luac needs a program");
      options.compiler = luac;
    } else if (arg == "--check") {
      check = true;
    } else if (arg == "-n" || arg == "--dry-run") {
      dry_run = true;
    } else if (arg == "--summary") {
      shown = kSummaryDefault;
    } else if (arg.rfind("--summary=", 0) == 0) {
      int number = 0;
      if (!ParseNumber(arg.c_str() + 10, 1000000, &number))
        return UsageError("--summary=N needs a whole number from 1 to 1000000");
      shown = static_cast<size_t>(number);
    } else {
      return UsageError("unknown argument '" + arg + "'");
    }
  }
  if (check && dry_run) return UsageError("--check and --dry-run do not go together");

  // A compiler named by a relative path means the one seen from here, not
  // from the workspace.
  if (!options.compiler.empty() && !IsAbsolute(options.compiler))
    options.compiler = CurrentFolder() + kNativeSeparator + options.compiler;
  if (!workspace.empty() && !ChangeFolder(workspace)) {
    std::fprintf(stderr, "varnel-pack: cannot enter the workspace '%s': %s\n", workspace.c_str(),
                 std::strerror(errno));
    return 1;
  }

  Platform& platform = RealPlatform();
  options.compiler = ChooseCompiler(platform, options.compiler);
  FolderListing listing;
  std::string err;
  if (platform.ListFolder(kSourceFolder, &listing, &err) == Status::kMissing) {
    std::fprintf(stderr, "varnel-pack: no source folder '%s' in '%s'\n", kSourceFolder,
                 workspace.empty() ? CurrentFolder().c_str() : workspace.c_str());
    return 1;
  }

  static std::atomic<int> interrupt{0};
  CatchInterrupts(&interrupt);
  options.interrupt = &interrupt;
  TerminalDisplay display(quiet || dry_run);
  Project project;
  PackContext ctx{platform, display, options, {}};
  if (dry_run) {
    // The data folder is not made either: a plan of a workspace without one
    // lists every copy.
    project.name = kProjectName;
    project.data_dir = kDataFolder;
    project.source_dir = kSourceFolder;
    PrintPlan(PlanPack(ctx, project));
  } else if (check) {
    project.name = kProjectName;
    project.data_dir = kDataFolder;
    project.source_dir = kSourceFolder;
    CheckProject(ctx, project);
  } else {
    InitProject(platform, project, kProjectName, kDataFolder, kSourceFolder);
    PackProject(ctx, project);
  }
  display.Finish();

  PrintProblems(ctx.problems, shown);
  if (const int signal = interrupt.load()) {
    std::fprintf(stderr, "varnel-pack: interrupted\n");
    return 128 + signal;
  }
  if (!ctx.problems.empty()) return 1;
  if (!quiet && !dry_run)
    std::fprintf(stderr, "varnel-pack: %s\n",
                 display.LastStatus().empty() ? "nothing to compile" : display.LastStatus().c_str());
  return 0;
}

/*
 * Turns the argument vector into a ParsedCommandLine: settings for a run, a request for help or
 * the version, or a usage error with its text ready to print. ParseCommandLine drives getopt_long
 * over kShortOptions and kLongOptions, whose shared values bring both spellings of an option to
 * one case. Nothing is printed and no file is touched here; Run() in varnel/pack_main.cpp acts on
 * the outcome. The first mistake ends the parse. Conflicts between modes are found as the options
 * come in, while --prune and stray arguments are judged after the loop, when the final mode is
 * known.
 */
#include "pack_options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "checks.h"

namespace varnel {

// The limits and names in this text are written by hand and must follow the parser: 1 to 1024 is
// the limit in the 'j' case, 10 stands for kSummaryDefault, and the formats and check names appear
// again in the error messages below.
const char kHelpText[] =
    "usage: varnel-pack [-C DIR] [-j N] [--luac=PROGRAM] [-s] [--prune]\n"
    "                   [--check | -n | --verify | --watch] [--summary[=N]]\n"
    "                   [--format=FORMAT] [-w | -Wno-CHECK... | -Werror] [-q]\n"
    "                   [--sync] [--help] [--version]\n"
    "\n"
    "Mirrors every .lua file of DIR/source into DIR/data, then compiles each\n"
    ".lua file of DIR/data that is not yet a Lua 5.0 chunk, in place.\n"
    "\n"
    "  -C, --directory=DIR  pack the workspace DIR (default: the current folder)\n"
    "  -j, --jobs=N         work on at most N scripts at once, from 1 to 1024\n"
    "                       (default: one per processor)\n"
    "      --luac=PROGRAM   compile with the Lua 5.0 compiler program PROGRAM, run\n"
    "                       as PROGRAM -o FILE FILE (a relative path, a bare name\n"
    "                       too, is taken from the folder varnel-pack starts in;\n"
    "                       PATH is not searched)\n"
    "  -s, --strip          write chunks without debug information\n"
    "      --check          change nothing: compile every script a pack would\n"
    "                       compile (mirrored ones from source/) and report the\n"
    "                       problems\n"
    "  -n, --dry-run        change nothing: print what a pack would copy, skip and\n"
    "                       compile, one path per line\n"
    "      --verify         change nothing: print each file of data/ a pack would\n"
    "                       change, and why; exit with 1 when there is one\n"
    "      --watch          pack, then pack again each time something under\n"
    "                       source/ changes, until interrupted\n"
    "      --prune          with a pack, -n or --watch: delete each file of data/\n"
    "                       that a pack mirrored from a source that is gone, unless\n"
    "                       it was changed since, and the folders of data/ a pack\n"
    "                       made that this empties; a line for each\n"
    "      --summary, --summary=N\n"
    "                       print the number of problems and only the first N of\n"
    "                       them (default 10)\n"
    "      --format=FORMAT  text (the default), json (one document on standard\n"
    "                       output) or github (workflow annotations)\n"
    "  -w, --no-warnings    no warnings at all\n"
    "  -Wno-CHECK           no warnings of CHECK (one of lua51-library,\n"
    "                       global-typo, unused-local, unused-argument,\n"
    "                       unused-loop-variable); may be repeated\n"
    "  -Werror              warnings make the exit status 1\n"
    "  -q, --quiet          no progress and no closing line\n"
    "      --sync           put each written file, and its folder, on the disk\n"
    "                       before going on, so that a power cut cannot leave it\n"
    "                       half-written (slower; without it, files are whole\n"
    "                       after a crash of the program)\n"
    "  -h, --help           show this text\n"
    "      --version        show the version\n"
    "\n"
    "The compiler: the program --luac names, else the one the environment\n"
    "variable VARNEL_LUAC names (a relative path there is taken from DIR), else,\n"
    "on Windows only, a luac.exe beside varnel-pack.exe or in DIR, else the\n"
    "built-in Lua 5.0 compiler, which writes the same chunks as luac50 without\n"
    "starting a program per script.\n"
    "\n"
    "Each pack keeps a record of what it mirrored in .varnel-record beside data/:\n"
    "an unchanged script is not compiled again, and --verify and --prune tell\n"
    "the files Varnel mirrored from those put in data/ by hand. Deleting the\n"
    "record is always safe: the next pack does all the work again.\n"
    "\n"
    "Problems go to standard error, one per line; a compiler's message about a\n"
    "mirrored script names the source file (source/a.lua:3: message) and adds\n"
    "the line \"  (compiled as data/a.lua)\".\n"
    "\n"
    "Warnings (the built-in compiler's pack, --check and --watch) come with the\n"
    "line and column, the source line and a caret under the token, and the\n"
    "check's name in brackets:\n"
    "  source/hud.lua:12:9: warning: 'string.gmatch' is not in Lua 5.0; use\n"
    "  string.gfind [lua51-library]\n"
    "They never change what is written, nor the exit status without -Werror.\n"
    "A comment \"-- varnel: ignore\" silences every warning of its line;\n"
    "\"-- varnel: ignore CHECK...\" only those checks.\n"
    "\n"
    "Exit status: 0 when all went well, 1 when any problem occurred (with\n"
    "--verify: also when data/ is not up to date), 2 for a usage error, 130 when\n"
    "interrupted by Ctrl-C (SIGINT), 143 by SIGTERM.\n";

namespace {

// Values for the options that have no short form.
enum : int {
  // Starts above the range of a character, so no value here can equal a short option's letter.
  // AsWritten() and the '?' case rely on 256 as that border.
  kLuac = 256,
  kCheck,
  kVerify,
  kWatch,
  kSummary,
  kFormat,
  kVersion,
  kSync,
  kPrune,
};

// An option with a short form carries its letter as the value, so --jobs and -j reach the same
// case. The entry with a null name must stay last: getopt_long and the loops below stop there.
const option kLongOptions[] = {
    {"directory", required_argument, nullptr, 'C'},
    {"jobs", required_argument, nullptr, 'j'},
    {"luac", required_argument, nullptr, kLuac},
    {"strip", no_argument, nullptr, 's'},
    {"check", no_argument, nullptr, kCheck},
    {"dry-run", no_argument, nullptr, 'n'},
    {"verify", no_argument, nullptr, kVerify},
    {"watch", no_argument, nullptr, kWatch},
    {"summary", optional_argument, nullptr, kSummary},
    {"format", required_argument, nullptr, kFormat},
    {"quiet", no_argument, nullptr, 'q'},
    {"no-warnings", no_argument, nullptr, 'w'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {"sync", no_argument, nullptr, kSync},
    {"prune", no_argument, nullptr, kPrune},
    {nullptr, 0, nullptr, 0},
};

// The leading ':' makes getopt_long return ':' for a missing value and keeps
// it from printing messages of its own.
const char kShortOptions[] = ":C:j:snqhwW:";

// "--name" of the long option whose value is `val`.
std::string LongName(int val) {
  for (const option* o = kLongOptions; o->name; ++o)
    if (o->val == val) return std::string("--") + o->name;
  return "";
}

// The option as the user wrote it: "--jobs" for "--jobs=x", "-j" for "-nj".
std::string AsWritten(const char* arg, int val) {
  // For "--jobs=x" the cut at '=' leaves "--jobs"; without an '=', find() gives npos and the whole
  // word is kept. The word wins over `val`, so an unknown long option can be passed with 0.
  if (arg && std::strncmp(arg, "--", 2) == 0) {
    std::string name = arg;
    return name.substr(0, name.find('='));
  }
  // In a group such as "-nj" the word itself does not tell which letter is meant, so the name is
  // built from the value.
  if (val < 256) return std::string("-") + static_cast<char>(val);
  return LongName(val);
}

// Whether the option whose value is `val` takes no value.
bool TakesNoValue(int val) {
  for (const option* o = kLongOptions; o->name; ++o)
    if (o->val == val) return o->has_arg == no_argument;
  // Reached for 'W', which has no long form and is not in the table; it does need a value, so
  // false is the right answer for it.
  return false;
}

// A whole number from 1 to `maximum`.
bool ParseNumber(const char* text, long maximum, long* number) {
  // strtol would skip leading blanks and accept a sign, so " 5" and "+5" are turned away here, as
  // are null and empty text.
  if (!text || *text < '0' || *text > '9') return false;
  char* end;
  // strtol sets errno when the number is out of range but does not clear it on success, so an
  // older error would otherwise make a good number fail.
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  // strtol stops at the first character it cannot use: for "12x" `end` points at the 'x', not at
  // the closing null. `*number` is written only once all tests pass, so a caller's default
  // survives a failure.
  if (*end != '\0' || errno != 0 || value < 1 || value > maximum) return false;
  *number = value;
  return true;
}

// Why a long name matched no option: unknown, or the start of more than one.
std::string UnknownLongOption(const std::string& written) {
  const std::string name = written.substr(2);
  std::vector<std::string> candidates;
  // getopt_long accepts a shortened name when it fits one option, so only the starts are compared.
  // "--ver" fits --verify and --version, and the message lists both.
  for (const option* o = kLongOptions; o->name; ++o)
    if (std::strncmp(o->name, name.c_str(), name.size()) == 0)
      candidates.push_back(std::string("--") + o->name);
  // An empty name, from "--=x", is the start of all the names in the table; listing them would not
  // help, so it is called unknown.
  if (candidates.size() > 1 && !name.empty()) {
    std::string list;
    for (const std::string& c : candidates) list += (list.empty() ? "" : ", ") + c;
    return "ambiguous option '" + written + "' (could be " + list + ")";
  }
  return "unknown option '" + written + "'";
}

// Watching is stored as kPack with the watch flag set, so the flag has to be looked at before the
// mode. A plain pack has no option of its own and gives an empty string.
const char* ModeOption(PackMode mode, bool watch) {
  if (watch) return "--watch";
  switch (mode) {
    case PackMode::kCheck:
      return "--check";
    case PackMode::kDryRun:
      return "--dry-run";
    case PackMode::kVerify:
      return "--verify";
    case PackMode::kPack:
      break;
  }
  return "";
}

}  // namespace

// argv[0] is taken as the program name, and argv may be reordered, since getopt_long can move
// plain arguments behind the options. It keeps its place in the global optind, so a caller that
// parses twice in one process must reset that first.
ParsedCommandLine ParseCommandLine(int argc, char** argv) {
  ParsedCommandLine parsed;
  CommandLine& line = parsed.line;
  // Returns a copy of `parsed`, so a case can leave with "return fail(...)". Settings read before
  // the mistake are still in the line, such as the format; the action tells the caller not to run.
  auto fail = [&](std::string error) {
    parsed.action = ParsedCommandLine::Action::kUsageError;
    parsed.error = std::move(error);
    return parsed;
  };
  // Records a mode; a second, different one is a usage error.
  bool mode_given = false;
  // Returns the error text, or an empty string when the mode is accepted. "--check --check" passes
  // because nothing differs, while "--check -n" gives "--check and --dry-run do not go together".
  auto set_mode = [&](PackMode mode, bool watch) {
    if (mode_given && (line.mode != mode || line.watch != watch))
      return std::string(ModeOption(line.mode, line.watch)) + " and " + ModeOption(mode, watch) +
             " do not go together";
    mode_given = true;
    line.mode = mode;
    line.watch = watch;
    return std::string();
  };

  opterr = 0;
  int c;
  // Each round handles one option, and -1 means that none are left. By then optind is the index of
  // the first plain argument, which the test after the loop uses.
  while ((c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr)) != -1) {
    std::string conflict;
    switch (c) {
      case 'C':
        // An empty folder, as in "--directory=", would look the same as no -C at all, because
        // Run() changes folder only when the name is not empty.
        if (!*optarg) return fail("option '" + AsWritten(argv[optind - 1], c) + "' needs a folder");
        line.directory = optarg;
        break;
      case 'j': {
        long jobs = 0;
        if (!ParseNumber(optarg, 1024, &jobs))
          return fail("invalid number of jobs '" + std::string(optarg) +
                      "': give a whole number from 1 to 1024");
        // The limit of 1024 just checked makes the narrowing to int lossless.
        line.jobs = static_cast<int>(jobs);
        break;
      }
      case kLuac:
        if (!*optarg) return fail("option '--luac' needs a program");
        line.luac = optarg;
        break;
      case 's':
        line.strip = true;
        break;
      case kCheck:
        conflict = set_mode(PackMode::kCheck, false);
        break;
      case 'n':
        conflict = set_mode(PackMode::kDryRun, false);
        break;
      case kVerify:
        conflict = set_mode(PackMode::kVerify, false);
        break;
      case kWatch:
        conflict = set_mode(PackMode::kPack, true);
        break;
      case kSummary: {
        // optarg is null for a bare "--summary", so the default stays. "--summary=25" gives 25,
        // and "--summary=0" is an error because ParseNumber starts at 1.
        long shown = kSummaryDefault;
        if (optarg && !ParseNumber(optarg, 1000000, &shown))
          return fail("invalid number of problems '" + std::string(optarg) +
                      "' for --summary: give a whole number from 1 to 1000000");
        line.shown = static_cast<size_t>(shown);
        break;
      }
      case kFormat:
        if (std::strcmp(optarg, "text") == 0)
          line.format = OutputFormat::kText;
        else if (std::strcmp(optarg, "json") == 0)
          line.format = OutputFormat::kJson;
        else if (std::strcmp(optarg, "github") == 0)
          line.format = OutputFormat::kGithub;
        else
          return fail("unknown format '" + std::string(optarg) + "': give text, json or github");
        break;
      case 'q':
        line.quiet = true;
        break;
      case kSync:
        line.sync = true;
        break;
      case 'w':
        line.warnings = false;
        break;
      case 'W': {
        // gcc's spellings: -Werror, -Wno-CHECK
        const std::string value = optarg;
        // The value is what follows the 'W': "-Wno-unused-local" arrives as "no-unused-local", and
        // substr(3) leaves the check's name "unused-local" for IsCheckName.
        if (value == "error") {
          line.warnings_fail = true;
        } else if (value.rfind("no-", 0) == 0 && IsCheckName(value.substr(3))) {
          line.checks_off.push_back(value.substr(3));
        } else {
          // The names are spelled out here and in kHelpText, so a new check has to be added to
          // both by hand.
          return fail("unknown warning option '-W" + value +
                      "': give -Werror or -Wno-CHECK, CHECK one of lua51-library, global-typo, "
                      "unused-local, unused-argument, unused-loop-variable");
        }
        break;
      }
      case kPrune:
        line.prune = true;
        break;
      case 'h':
        // Help and version return at once, so what stands after them is not examined: "-h --bogus"
        // shows the help, but "--bogus -h" is a usage error. The checks below the loop are skipped
        // too.
        parsed.action = ParsedCommandLine::Action::kHelp;
        return parsed;
      case kVersion:
        parsed.action = ParsedCommandLine::Action::kVersion;
        return parsed;
      case ':': {
        const std::string name = AsWritten(argv[optind - 1], optopt);
        // Some getopt_long (MinGW-w64's, from BSD) also return ':' for a
        // value given to an option that takes none.
        if (TakesNoValue(optopt)) return fail("option '" + name + "' takes no value");
        // The last choice is meant for --format, the one remaining option that requires a value. A
        // new option of that kind needs a branch of its own, or its message would ask for a
        // format.
        const char* what = optopt == 'C'     ? "a folder"
                           : optopt == 'j'   ? "a number"
                           : optopt == kLuac ? "a program"
                           : optopt == 'W'   ? "error or no-CHECK"
                                             : "text, json or github";
        return fail("option '" + name + "' needs " + what);
      }
      default: {  // '?'
        // optopt is 0 when a long name matched nothing or more than one option. getopt_long has
        // already stepped past the word, so it is found at optind - 1.
        if (optopt == 0) return fail(UnknownLongOption(AsWritten(argv[optind - 1], 0)));
        // A known option given a value it does not take ("--check=yes").
        if (optopt >= 256 || std::strchr(kShortOptions + 1, optopt))
          return fail("option '" + AsWritten(argv[optind - 1], optopt) + "' takes no value");
        // Only printable ASCII is put into the message. A letter outside ASCII arrives one byte at
        // a time, and a lone byte of it would not be valid text, so it gets the plain message
        // below.
        if (optopt > ' ' && optopt < 127)
          return fail(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
        return fail("unknown option");
      }
    }
    // Tested once here for all the mode cases; `conflict` is created anew in each round, so it is
    // empty for the other options.
    if (!conflict.empty()) return fail(conflict);
  }
  // Waits until the options are all read, so that "--prune --check" and "--check --prune" are both
  // refused. A dry run, a plain pack and --watch may be combined with --prune.
  if (line.prune && (line.mode == PackMode::kCheck || line.mode == PackMode::kVerify))
    return fail(std::string("--prune and ") + ModeOption(line.mode, false) +
                " do not go together: --prune deletes, " + ModeOption(line.mode, false) +
                " changes nothing");
  // The command takes no plain arguments, so the first one left over is an error, and only that
  // one is named. The hint differs for digits: "--summary 5" leaves "5" behind and is answered
  // with --summary=5.
  if (optind < argc) {
    const std::string arg = argv[optind];
    // "--summary 5": an optional value must be joined to its option.
    if (!arg.empty() && arg.find_first_not_of("0123456789") == std::string::npos)
      return fail("unexpected argument '" + arg +
                  "' (the number of problems is given as --summary=" + arg + ")");
    return fail("unexpected argument '" + arg + "' (the workspace is given with -C DIR)");
  }
  return parsed;
}

}  // namespace varnel

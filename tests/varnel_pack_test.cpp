// varnel-pack end to end: the built program on temporary workspaces, with the
// built-in compiler, luac50 or the stand-in compiler.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <thread>

#ifndef _WIN32
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "stand_in_chunk.h"
#include "files.h"
#include "json_reader.h"
#include "platform.h"
#include "run_program.h"

namespace varnel {
namespace {

using namespace varnel::testing;

// How the program ended and what it printed, standard output and standard
// error together in the order written.
struct Ran {
  // Stays -1 when the program could not be started, so that no comparison with an expected status
  // of 0 can pass.
  int exit_code = -1;
  std::string output;
};

// Lets EXPECT_EQ compare whole runs, status and output at once; PrintTo below makes a mismatch
// readable.
bool operator==(const Ran& a, const Ran& b) {
  return a.exit_code == b.exit_code && a.output == b.output;
}

void PrintTo(const Ran& ran, std::ostream* out) {
  *out << "exit " << ran.exit_code << ", output:\n" << ran.output;
}

// Runs a program through the real platform and waits for its end. A program that cannot start is
// reported as a test failure and gives a default Ran, so callers need no check of their own.
Ran RunProgram(std::vector<std::string> argv) {
  Result<ProcessResult> result = RealPlatform().RunProcess(argv);
  if (!result) {
    ADD_FAILURE() << argv[0] << ": " << result.error().Text();
    return {};
  }
  // A program ended by a signal has no exit status of its own, so this fails the test instead of
  // letting a number stand for one.
  EXPECT_TRUE(result->exited) << argv[0];
  // Windows' C library writes each line end as CR LF.
  std::erase(result->output, '\r');
  return {result->exit_code, result->output};
}

Ran VarnelPack(std::vector<std::string> args) {
  // `args` is a copy, so putting the program in front leaves the caller's list as it was, and a
  // table of cases can be reused.
  args.insert(args.begin(), VARNEL_PACK);
  return RunProgram(args);
}

// The output with each time taken made "T": "in 0.01 s" → "in T s".
std::string WithoutTimes(const std::string& output) {
  // Static, so each pattern is compiled once for all calls. The JSON with "T" in it is no longer
  // valid, so a document is parsed before, not after, this replacement.
  static const std::regex seconds("[0-9]+\\.[0-9][0-9] s"), ms("\"elapsed_ms\":[0-9]+");
  return std::regex_replace(std::regex_replace(output, seconds, "T s"), ms, "\"elapsed_ms\":T");
}

std::string Unhex(const std::string& hex) {
  // Two digits make one byte: "6d79" gives "my". A single digit left at the end is ignored, and
  // anything that is not hexadecimal makes std::stoi throw.
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string SortedLines(const std::string& text) {
  // Each line keeps its line end, and text after the last line end is dropped: "b\na\nc" gives
  // "a\nb\n". Callers use it where lines come in the file system's order.
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start + 1));
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& line : lines) out += line;
  return out;
}

// The workspace as it stands: every folder and file by relative path, files
// with their bytes.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  // A map, so two snapshots compare equal whatever order the file system lists entries in. The "/"
  // after a folder's name tells an empty folder from an empty file. The record is kept by name
  // alone, so its appearing or vanishing shows but its contents do not.
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(e.path(), folder).generic_string();
    if (e.is_directory())
      out[name + "/"] = "";
    else if (name == ".varnel-record")
      out[name] = "(the record: file identities, different on every run)";
    else
      out[name] = ReadFile(e.path().string());
  }
  return out;
}

class VarnelPackTest : public ::testing::Test {
 protected:
  // The workspace without a final separator, as a user would type it; At() starts from Dir(),
  // which ends in one. The fixture is built anew for each test, so no test sees another's files.
  std::string Ws() const { return temp.Path().string(); }
  std::string At(const std::string& relative) const { return temp.Dir() + Native(relative); }
  TempDir temp;
};

// Every spelling getopt_long allows means the same: the same output and the
// same files, from a fresh data folder each time.
TEST_F(VarnelPackTest, EachFormOfAnOptionHasTheSameEffect) {
  // Two good scripts here and two bad ones under data/ give the "4 scripts (2 compiled" that the
  // groups look for.
  WriteFile(At("source/a.lua"), "a = 1\n");
  WriteFile(At("source/maps/b.lua"), "b = 2\n");
  // Scripts that fail with the built-in compiler and with the stand-in.
  auto fresh_data = [&] {
    // Each form must start from the same state. With the chunks of the form before still in place,
    // a pack would write fewer files and its closing line would differ for a reason unrelated to
    // the options.
    fs::remove_all(At("data"));
    fs::remove(At(".varnel-record"));  // it holds the identity of the data folder it describes
    WriteFile(At("data/bad1.lua"), "x = = FAIL\n");
    WriteFile(At("data/bad2.lua"), "y = = FAIL\n");
  };
  const std::string ws = Ws();
  const std::string luac = STAND_IN_LUAC;
  // Long names may be cut to any prefix that fits one option, such as --jo or --dry, a value may
  // be attached or stand apart, and short flags may be joined with the one taking a value last.
  // "--" at the end has nothing after it and changes nothing.
  const struct {
    const char* what;
    std::string shows;  // a part of the output that tells the group's effect
    std::vector<std::vector<std::string>> forms;
  } groups[] = {
      {"workspace and jobs",
       "packed 4 scripts (2 compiled",
       {{"-C", ws, "-j2"},
        {"-C", ws, "-j", "2"},
        {"-C", ws, "--jobs=2"},
        {"-C", ws, "--jobs", "2"},
        {"-C" + ws, "--jo=2"},
        {"--directory=" + ws, "-j2"},
        {"--directory", ws, "-j2"},
        {"--dir", ws, "-j", "2", "--"}}},
      {"dry run, quiet",
       "copy " + Native("source/a.lua"),
       {{"-C", ws, "-n", "-q"},
        {"-C", ws, "-nq"},
        {"-qnC", ws},
        {"--dry-run", "--quiet", "-C", ws},
        {"-C", ws, "--dry"}}},
      {"a compiler program",
       "near `FAIL'",
       {{"-C", ws, "--luac=" + luac}, {"-C", ws, "--luac", luac}, {"-C", ws, "--lu", luac}}},
      {"check, summary",
       "2 problems, the first 1:",
       {{"-C", ws, "--check", "--summary=1"}, {"--summary=1", "--check", "-C", ws}}},
      {"synced",
       "packed 4 scripts (2 compiled",
       {{"-C", ws, "--sync"}, {"-C", ws, "--sy"}, {"--syn", "-C", ws}}},
      {"summary without a number",
       "2 problems:",
       {{"-C", ws, "--check", "--summary"}, {"-C", ws, "--check", "--sum"}}},
      {"json",
       "\"mode\":\"check\"",
       {{"-C", ws, "--check", "--format=json"},
        {"-C", ws, "--check", "--format", "json"},
        {"-C", ws, "--check", "--form=json"}}},
  };
  for (const auto& group : groups) {
    SCOPED_TRACE(group.what);
    Ran first;
    std::map<std::string, std::string> first_files;
    for (size_t i = 0; i < group.forms.size(); ++i) {
      const std::vector<std::string>& args = group.forms[i];
      // The leading colons matter: inside namespace varnel, plain `testing` is varnel::testing,
      // not GoogleTest's namespace.
      SCOPED_TRACE(::testing::PrintToString(args));
      fresh_data();
      Ran ran = VarnelPack(args);
      ran.output = WithoutTimes(ran.output);
      const auto files = Snapshot(temp.Path());
      // The first form is checked for the effect its group is about and then serves as the model
      // for the others. Without that check, forms that all did nothing would agree with each
      // other.
      if (i == 0) {
        first = ran;
        first_files = files;
        EXPECT_NE(ran.output.find(group.shows), std::string::npos) << ran.output;
      } else {
        EXPECT_EQ(ran, first);
        // Compared outside EXPECT_EQ, so a mismatch does not print the bytes of every file.
        EXPECT_TRUE(files == first_files);
      }
    }
  }
  // A group of short flags also takes one with a value at its end.
  fs::remove_all(At("data"));
  // Reads as -q, -s and -j with the value 2. Removing data/ took the two bad scripts with it, so
  // this run succeeds and prints nothing.
  EXPECT_EQ(VarnelPack({"-qsj2", "-C", ws}), (Ran{0, ""}));
}

TEST_F(VarnelPackTest, AUsageErrorIsOneLineAndAHint) {
  // A group of short flags names just the letter at fault. --summary takes its number only after
  // "=", so in "--summary 5" the 5 is a separate argument, and after "--" even -q is one. Pairs of
  // modes are refused in either order.
  const struct {
    std::vector<std::string> args;
    std::string fault;
  } cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"-x"}, "unknown option '-x'"},
      {{"-nqx"}, "unknown option '-x'"},
      {{"--s"}, "ambiguous option '--s' (could be --strip, --summary, --sync)"},
      {{"--check=yes"}, "option '--check' takes no value"},
      {{"-j"}, "option '-j' needs a number"},
      {{"--jobs"}, "option '--jobs' needs a number"},
      {{"-j", "0"}, "invalid number of jobs '0': give a whole number from 1 to 1024"},
      {{"-j", "many"}, "invalid number of jobs 'many': give a whole number from 1 to 1024"},
      {{"--jobs=1025"}, "invalid number of jobs '1025': give a whole number from 1 to 1024"},
      {{"-C"}, "option '-C' needs a folder"},
      {{"--directory="}, "option '--directory' needs a folder"},
      {{"--luac"}, "option '--luac' needs a program"},
      {{"--luac="}, "option '--luac' needs a program"},
      {{"--format=xml"}, "unknown format 'xml': give text, json or github"},
      {{"--summary=0"},
       "invalid number of problems '0' for --summary: give a whole number from 1 to 1000000"},
      {{"--summary", "5"},
       "unexpected argument '5' (the number of problems is given as --summary=5)"},
      {{"extra"}, "unexpected argument 'extra' (the workspace is given with -C DIR)"},
      {{"--", "-q"}, "unexpected argument '-q' (the workspace is given with -C DIR)"},
      {{"--check", "-n"}, "--check and --dry-run do not go together"},
      {{"-n", "--verify"}, "--dry-run and --verify do not go together"},
      {{"--verify", "--watch"}, "--verify and --watch do not go together"},
      {{"--watch", "--check"}, "--watch and --check do not go together"},
      {{"--prune", "--verify"},
       "--prune and --verify do not go together: --prune deletes, --verify changes nothing"},
      {{"--check", "--prune"},
       "--prune and --check do not go together: --prune deletes, --check changes nothing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    // A valid workspace comes first, so the sole fault is the one in the table. It is a real
    // workspace folder, which lets the check after the loop see that nothing was made there.
    args.insert(args.begin(), {"-C", Ws()});
    EXPECT_EQ(VarnelPack(args), (Ran{2, "varnel-pack: " + c.fault +
                                            "\nTry 'varnel-pack --help' for more information.\n"}));
  }
  EXPECT_FALSE(Exists(At("data")));  // nothing was done

  const Ran help = VarnelPack({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  // rfind with position 0 tests the beginning alone, so the text must start with these words, not
  // merely contain them.
  EXPECT_EQ(help.output.rfind("usage: varnel-pack ", 0), 0u) << help.output;
  EXPECT_EQ(VarnelPack({"-h"}), help);
  const Ran version = VarnelPack({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.output.rfind("varnel-pack ", 0), 0u) << version.output;
}

TEST_F(VarnelPackTest, AWorkspaceThatCannotBeEnteredOrHasNoSourceFails) {
  const std::string nowhere = At("nowhere");
  Ran ran = VarnelPack({"-C", nowhere, "--luac", STAND_IN_LUAC});
  EXPECT_EQ(ran.exit_code, 1);
  EXPECT_EQ(ran.output.rfind("varnel-pack: cannot enter the workspace " + nowhere + ": ", 0), 0u)
      << ran.output;
  // One line and no more, without the name of the system call that failed: the message is for the
  // user, who gave a folder.
  EXPECT_EQ(std::count(ran.output.begin(), ran.output.end(), '\n'), 1) << ran.output;
  EXPECT_EQ(ran.output.find("chdir"), std::string::npos) << ran.output;

  Json json;
  std::string error;
  // A reader of JSON gets a whole document even when the workspace cannot be entered, with the
  // failure as a problem of kind "workspace".
  ran = VarnelPack({"-C", nowhere, "--format=json"});
  EXPECT_EQ(ran.exit_code, 1);
  ASSERT_TRUE(ReadJson(ran.output, &json, &error)) << error << "\n" << ran.output;
  ASSERT_EQ(json["problems"].items.size(), 1u);
  EXPECT_EQ(json["problems"].items[0]["kind"].string, "workspace");

  // No source folder: the pack says so as a problem of the workspace.
  ran = VarnelPack({"-C", Ws(), "--format=json"});
  EXPECT_EQ(ran.exit_code, 1);
  ASSERT_TRUE(ReadJson(ran.output, &json, &error)) << error << "\n" << ran.output;
  ASSERT_EQ(json["problems"].items.size(), 1u) << ran.output;
  EXPECT_EQ(json["problems"].items[0]["kind"].string, "workspace");
  // -q silences the closing line, not problems: the heading and the problem are still printed.
  ran = VarnelPack({"-C", Ws(), "-q"});
  EXPECT_EQ(ran.exit_code, 1);
  EXPECT_EQ(ran.output.rfind("varnel-pack: 1 problem:\n", 0), 0u) << ran.output;
  EXPECT_NE(ran.output.find("source"), std::string::npos) << ran.output;
}

TEST_F(VarnelPackTest, TheClosingLineCountsWhatWasDone) {
  WriteFile(At("source/a.lua"), "a = 1\n");
  WriteFile(At("source/maps/b.lua"), "b = 2\n");
  // Already compiled, so it is copied as it stands and counted apart from the two scripts that are
  // compiled.
  WriteFile(At("source/shipped.lua"), StandInChunk("already a chunk"));
  // The cases share one workspace and their order matters: the second is about what the first left
  // behind, and the verify finds data/ up to date because of both. An unchanged script still
  // counts as compiled; only the written count falls to 0.
  const struct {
    const char* what;
    std::vector<std::string> args;
    Ran expected;
  } cases[] = {
      {"first pack",
       {},
       {0, "varnel-pack: packed 3 scripts (2 compiled, 1 copied, 3 written, 0 problems) in T s\n"}},
      {"nothing new",
       {},
       {0, "varnel-pack: packed 3 scripts (2 compiled, 1 copied, 0 written, 0 problems) in T s\n"}},
      {"check", {"--check"}, {0, "varnel-pack: checked 3 scripts, 0 problems in T s\n"}},
      {"verify",
       {"--verify"},
       {0, "varnel-pack: " + Native("data/") +
               " is up to date (verified 3 scripts, 0 problems in T s)\n"}},
      {"quiet", {"-q"}, {0, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"-C", Ws()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Ran ran = VarnelPack(args);
    ran.output = WithoutTimes(ran.output);
    EXPECT_EQ(ran, c.expected);
  }
}

// Files whose extension is .lua in another case are left out, counted on one
// line before the closing line and listed one by one by a dry run.
TEST_F(VarnelPackTest, FilesEndingInLuaInAnotherCaseAreCountedOnOneLine) {
  WriteFile(At("source/a.lua"), "a = 1\n");
  // Left out on purpose and not for its case, so it is in neither the script count nor the
  // left-out count; the dry run lists it as skipped.
  WriteFile(At("source/ui/default_ini.lua"), "settings = 1\n");
  const struct {
    const char* what;
    std::vector<std::string> left_out;
    std::vector<std::string> args;
    Ran expected;
  } cases[] = {
      {"none",
       {},
       {},
       {0, "varnel-pack: packed 1 script (1 compiled, 0 copied, 1 written, 0 problems) in T s\n"}},
      {"one",
       {"source/B.LUA"},
       {},
       {0,
        "varnel-pack: 1 file ending in .LUA or .Lua was left out: the extension must be exactly "
        ".lua (-n lists it)\n"
        "varnel-pack: packed 1 script (1 compiled, 0 copied, 1 written, 0 problems) in T s\n"}},
      {"two, checked",
       {"source/B.LUA", "source/maps/c.Lua"},
       {"--check"},
       {0,
        "varnel-pack: 2 files ending in .LUA or .Lua were left out: the extension must be "
        "exactly .lua (-n lists them)\n"
        "varnel-pack: checked 1 script, 0 problems in T s\n"}},
      {"quiet", {"source/B.LUA"}, {"-q"}, {0, ""}},
      // Sorted with the settings file, which is left out too.
      {"dry run",
       {"source/B.LUA", "source/maps/c.Lua"},
       {"-n"},
       {0, "compile " + Native("data/a.lua") + "\n" + "copy " + Native("source/a.lua") +
               " -> " + Native("data/a.lua") + "\n" + "skip " + Native("source/B.LUA") + "\n" +
               "skip " + Native("source/maps/c.Lua") + "\n" + "skip " +
               Native("source/ui/default_ini.lua") + "\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Undoes what the case before left: the packed data, and the files written for it. fs::remove
    // and fs::remove_all accept a path that is not there, as in the first round.
    fs::remove_all(At("data"));
    fs::remove_all(At("source/maps"));
    fs::remove(At("source/B.LUA"));
    for (const std::string& name : c.left_out) WriteFile(At(name), "x = 1\n");
    std::vector<std::string> args = {"-C", Ws()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Ran ran = VarnelPack(args);
    ran.output = WithoutTimes(ran.output);
    // Sorted for the dry run alone, as its lines follow the file system's order. Elsewhere the
    // order is part of the test: the left-out line comes before the closing line.
    if (c.args == std::vector<std::string>{"-n"}) ran.output = SortedLines(ran.output);
    EXPECT_EQ(ran, c.expected);
    EXPECT_FALSE(Exists(At("data/B.LUA")));
  }
}

// A file where a folder belongs reads the same whether a pack or a check
// meets it.
TEST_F(VarnelPackTest, AFileWhereAFolderBelongsReadsTheSameOnEveryRoute) {
  WriteFile(At("source/a.lua"), "a = 1\n");
  // A plain file takes the name data/, so listing, comparing or writing below it cannot work in
  // any mode.
  WriteFile(At("data"), "a file where the data folder belongs");
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{}, {"--check"}, {"--verify"}, {"-n"}}) {
    SCOPED_TRACE(mode.empty() ? "pack" : mode[0]);
    std::vector<std::string> args = {"-C", Ws(), "-q"};
    args.insert(args.end(), mode.begin(), mode.end());
    const Ran ran = VarnelPack(args);
    // -n and --verify fail too, although they would write nothing, so a user learns of the
    // obstacle before the pack that would meet it.
    EXPECT_EQ(ran.exit_code, 1);
    EXPECT_NE(ran.output.find(Native("data/") + ": not a folder"), std::string::npos)
        << ran.output;
  }
}

TEST_F(VarnelPackTest, PacksWithTheStandInCompiler) {
  WriteFile(At("source/a.lua"), "a");
  WriteFile(At("source/maps/b.lua"), "b");
  const Ran ran = VarnelPack({"-C", Ws(), "--luac", STAND_IN_LUAC, "-j", "2"});
  EXPECT_EQ(ran.exit_code, 0) << ran.output;
  EXPECT_EQ(ReadFile(At("data/a.lua")), StandInChunk("a"));
  EXPECT_EQ(ReadFile(At("data/maps/b.lua")), StandInChunk("b"));
  // Not a terminal: no status line, only the closing line.
  EXPECT_EQ(ran.output.find("Packing File"), std::string::npos) << ran.output;
  EXPECT_EQ(std::count(ran.output.begin(), ran.output.end(), '\n'), 1) << ran.output;

  // Nothing to compile is success too.
  fs::remove_all(At("source"));
  fs::create_directory(At("source"));
  // data/ still holds the two chunks of the run before, but no script is left to compile, and an
  // empty source folder, unlike a missing one, is not a problem.
  EXPECT_EQ(VarnelPack({"-C", Ws(), "--luac", STAND_IN_LUAC, "-q"}), (Ran{0, ""}));
}

// A relative --luac is a path from the folder varnel-pack started in, not
// from the workspace -C enters; one that is not there is said plainly.
TEST_F(VarnelPackTest, ACompilerProgramIsFoundFromWhereTheProgramStarted) {
  WriteFile(At("game/source/a.lua"), "a");
  // Taken from the built program's path, so an extension such as .exe is kept.
  const std::string program = fs::path(STAND_IN_LUAC).filename().string();
  fs::create_directories(At("tools"));
  fs::copy_file(STAND_IN_LUAC, At("tools/" + program));
  // The program inherits the current folder of the test, so the test itself has to move. The old
  // folder is set again before the checks, as the other tests share this process and the temporary
  // folder is about to be deleted.
  const fs::path previous = fs::current_path();
  fs::current_path(temp.Path());
  const Ran found = VarnelPack({"-C", "game", "--luac", Native("tools/" + program), "-q"});
  // Read between the two runs, so it is what the first run wrote; the last check then shows that
  // the second left it alone.
  const std::string chunk = ReadFile(At("game/data/a.lua"));
  const Ran missing = VarnelPack({"-C", "game", "--luac", Native("tools/no-luac-here"), "-q"});
  fs::current_path(previous);

  EXPECT_EQ(found, (Ran{0, ""}));
  EXPECT_EQ(chunk, StandInChunk("a"));
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.output.rfind("varnel-pack: 1 problem:\n", 0), 0u) << missing.output;
  // The message gives the path from the folder the program started in, which is where the user has
  // to look, not from game/.
  EXPECT_NE(missing.output.find(At("tools/no-luac-here")), std::string::npos) << missing.output;
  // Names of functions inside the program would mean nothing to a user, so none may leak into the
  // message.
  for (const char* routine : {"FindProgram", "RunProcess", "Compile(", "CopyFile", "chdir"})
    EXPECT_EQ(missing.output.find(routine), std::string::npos) << missing.output;
  // A compiler that is not there changes nothing in data/.
  EXPECT_EQ(ReadFile(At("game/data/a.lua")), StandInChunk("a"));
}

TEST_F(VarnelPackTest, OddNamesEachReachTheCompilerAsOneArgument) {
  // Each name would come apart or be misread if a command line were built as text: a space, a
  // leading dash, and characters a shell acts on.
  std::vector<std::string> names = {"my maps/old town.lua", "-dash.lua", "semi;$(rm -rf x)`y`.lua"};
#ifndef _WIN32
  names.push_back("quote\"d.lua");  // Windows names cannot hold a double quote
  names.push_back("new\nline.lua");
  names.push_back("bytes \xff\xfe.lua");
#endif
  for (const std::string& name : names) WriteFile(At("source/" + name), "s");
  const std::string log = At("args.log");
  Ran ran;
  {
    // The compiler is started by varnel-pack, not by the test, so the log's path reaches it
    // through the inherited environment.
    ScopedEnv log_env("STAND_IN_LOG", log);
    ran = VarnelPack({"-C", Ws(), "--luac", STAND_IN_LUAC, "-q"});
  }
  EXPECT_EQ(ran.exit_code, 0) << ran.output;

  std::vector<std::vector<std::string>> calls;
  std::string text = ReadFile(log);
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    std::vector<std::string> args;
    std::string line = text.substr(start, end - start);
    // A line is one run, its arguments in hexadecimal with single spaces between, so spaces and
    // line ends inside a name cannot split it. `a <= line.size()` also takes an empty last
    // argument, and makes sure that args has at least one entry when args.back() is read.
    for (size_t a = 0, b; a <= line.size(); a = b + 1) {
      b = std::min(line.find(' ', a), line.size());
      args.push_back(Unhex(line.substr(a, b - a)));
    }
    // Not the run that tries the program on an empty script first.
    if (args.back() != "varnel-probe.lua") calls.push_back(args);
  }
  std::vector<std::vector<std::string>> expected;
  for (const std::string& name : names) {
    // The path starts with data/, so "-dash.lua" reaches the compiler as a path and cannot be
    // taken for an option.
    const std::string path = Native("data/" + name);
    expected.push_back({"-o", path, path});
  }
  // Scripts may be compiled in any order, so both lists are sorted. Comparing them whole also
  // shows that each script was compiled once.
  std::sort(calls.begin(), calls.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(calls, expected);
  for (const std::string& name : names) EXPECT_EQ(ReadFile(At("data/" + name)), StandInChunk("s"));
}

// A problem names the file the user edits by its whole path, however deep,
// the same by the built-in route and with luac50, which cuts long chunk names;
// the built-in compiler adds the column and the source line.
TEST_F(VarnelPackTest, ProblemsNameTheFileTheUserEditsByItsWholePath) {
  // Deep enough that a compiler which shortens chunk names would not print the whole path, so the
  // path in the message has to come from varnel-pack itself.
  const std::string deep = "levels/aaaa/bbbb/cccc/dddd/eeee/broken_script.lua";
  WriteFile(At("source/" + deep), "x = = 1\n");
  WriteFile(At("source/maps/town.lua"), "local x = 1\n\nx = = 2\n");
  WriteFile(At("source/fine.lua"), "f = 1\n");
  WriteFile(At("data/only.lua"), "y = (\n");
  // clang-format off
  const std::string problems =
      "varnel-pack: 3 problems:\n" +
      Native("data/only.lua") + ":2: unexpected symbol near `<eof>'\n" +
      Native("source/" + deep) + ":1: unexpected symbol near `='\n" +
      "  (compiled as " + Native("data/" + deep) + ")\n" +
      Native("source/maps/town.lua") + ":3: unexpected symbol near `='\n" +
      "  (compiled as " + Native("data/maps/town.lua") + ")\n";
  // The same problems in the same order, with a column after the line and the source line under
  // it. In "x = = 1" the second "=" is the fifth character, so the mark stands under column 5.
  const std::string framed =
      "varnel-pack: 3 problems:\n" +
      Native("data/only.lua") + ":2:1: unexpected symbol near `<eof>'\n" +
      "    2 | \n"
      "      | ^\n" +
      Native("source/" + deep) + ":1:5: unexpected symbol near `='\n" +
      "    1 | x = = 1\n"
      "      |     ^\n"
      "  (compiled as " + Native("data/" + deep) + ")\n" +
      Native("source/maps/town.lua") + ":3:5: unexpected symbol near `='\n" +
      "    3 | x = = 2\n"
      "      |     ^\n"
      "  (compiled as " + Native("data/maps/town.lua") + ")\n";
  // clang-format on
  const struct {
    const char* what;
    std::vector<std::string> args;
    // A reference to one of the two strings above, which outlive the table.
    const std::string& problems;
  } routes[] = {
      {"built-in", {}, framed},
      {"luac50", {"--luac", OWN_LUAC}, problems},
      {"check, built-in", {"--check"}, framed},
      {"check, luac50", {"--check", "--luac", OWN_LUAC}, problems},
  };
  for (const auto& route : routes) {
    SCOPED_TRACE(route.what);
    // Each route starts without the broken scripts' copies in data/. data/only.lua has no source
    // to come back from, so just these two folders are removed.
    fs::remove_all(At("data/levels"));
    fs::remove_all(At("data/maps"));
    std::vector<std::string> args = {"-C", Ws(), "-q"};
    args.insert(args.end(), route.args.begin(), route.args.end());
    EXPECT_EQ(VarnelPack(args), (Ran{1, route.problems}));
  }
  // The chunk keeps the name it is loaded by.
  EXPECT_NE(ReadFile(At("data/fine.lua")).find("@" + Native("data/fine.lua")), std::string::npos);
}

TEST_F(VarnelPackTest, MachineFormatsCarryEachProblem) {
  // These characters have a meaning in one of the formats: the comma and colon separate properties
  // of an annotation, and quotes, tabs and bytes that are not UTF-8 need care in JSON.
  std::vector<std::string> odd = {"comma,name.lua"};
#ifndef _WIN32
  odd.push_back("colon:tab\tquote\".lua");
  odd.push_back("bytes \xff.lua");
#endif
  for (const std::string& name : odd) WriteFile(At("data/" + name), "x = = 1\n");
  WriteFile(At("source/deep/a.lua"), "a = (\n");
  // The problems in the order every route gives them.
  std::vector<std::string> files = {Native("data/comma,name.lua"), Native("source/deep/a.lua")};
#ifndef _WIN32
  // In byte order: "colon" comes before "comma" because "l" comes before "m", and data/ before
  // source/. The loop below matches the problems to this list by position.
  files = {"data/bytes \xff.lua", "data/colon:tab\tquote\".lua", "data/comma,name.lua",
           "source/deep/a.lua"};
#endif

  Ran ran = VarnelPack({"-C", Ws(), "--format=json"});
  EXPECT_EQ(ran.exit_code, 1);
  Json json;
  std::string error;
  ASSERT_TRUE(ReadJson(ran.output, &json, &error)) << error << "\n" << ran.output;
  EXPECT_EQ(json["mode"].string, "pack");
  // Each script in the workspace is broken, so the number of scripts, of problems and of `files`
  // is the same, and `compiled` is 0.
  EXPECT_EQ(json["scripts"].number, static_cast<double>(files.size()));
  EXPECT_EQ(json["compiled"].number, 0);
  EXPECT_EQ(json["interrupted"].type, Json::Type::kBool);
  EXPECT_EQ(json["elapsed_ms"].type, Json::Type::kNumber);
  ASSERT_EQ(json["problems"].items.size(), files.size()) << ran.output;
  for (size_t i = 0; i < files.size(); ++i) {
    const Json& problem = json["problems"].items[i];
    // A byte that is not UTF-8 arrives as U+FFFD.
    std::string file = files[i];
    // The three bytes are U+FFFD in UTF-8. Each name here holds at most one such byte, so one
    // replacement is enough.
    if (file.find('\xff') != std::string::npos) file.replace(file.find('\xff'), 1, "\xEF\xBF\xBD");
    EXPECT_EQ(problem["file"].string, file);
    EXPECT_EQ(problem["kind"].string, "compile");
    // The positions differ, 1:5 for "x = = 1" and 2:1 for the open bracket, so the loop checks
    // that there is one and the exact values are checked below.
    EXPECT_GE(problem["line"].number, 1);
    EXPECT_GE(problem["column"].number, 1);
    EXPECT_EQ(problem["severity"].string, "error");
    EXPECT_EQ(problem["check"].type, Json::Type::kNull);
  }
  // The last in the order above: the one script with a source, hence the one with a "compiled_as"
  // path.
  const Json& deep = json["problems"].items.back();
  EXPECT_EQ(deep["line"].number, 2);
  EXPECT_EQ(deep["message"].string, "unexpected symbol near `<eof>'");
  EXPECT_EQ(deep["compiled_as"].string, Native("data/deep/a.lua"));

  ran = VarnelPack({"-C", Ws(), "--format=github", "--check"});
  EXPECT_EQ(ran.exit_code, 1);
  const std::string deep_line = "::error file=" + Native("source/deep/a.lua") +
                                ",line=2,col=1::unexpected symbol near `<eof>'%0A(compiled as " +
                                Native("data/deep/a.lua") + ")\n";
  EXPECT_NE(ran.output.find(deep_line), std::string::npos) << ran.output;
  EXPECT_NE(ran.output.find("::error file=" + Native("data/comma%2Cname.lua") + ",line=1,col=5::"),
            std::string::npos)
      << ran.output;
#ifndef _WIN32
  // A colon in a property becomes %3A, while the tab and the quote pass unchanged, as neither ends
  // a property.
  EXPECT_NE(ran.output.find("::error file=data/colon%3Atab\tquote\".lua,line=1,col=5::"),
            std::string::npos)
      << ran.output;
#endif
  // The closing notice is the last line, so the text from its start to the end is compared whole.
  EXPECT_EQ(WithoutTimes(ran.output.substr(ran.output.rfind("::notice::"))),
            "::notice::varnel-pack: checked " + std::to_string(files.size()) + " scripts, " +
                std::to_string(files.size()) + " problems in T s\n");
}

// Warnings come with their frame and check, in every format; they change
// neither the data nor the exit status unless asked to.
TEST_F(VarnelPackTest, WarningsInEveryFormatAndTheirFlags) {
  // Two warnings in one script: string.gmatch belongs to Lua 5.1, and `pirnt` is assigned nowhere.
  // Both still compile, since Lua looks up globals and fields when the script runs.
  WriteFile(At("source/ui/hud.lua"),
            "function Hud(line)\n  for w in string.gmatch(line, \"%a+\") do\n    pirnt(w)\n"
            "  end\nend\n");
  WriteFile(At("source/b.lua"), "local unused = 1\n");
  const std::string hud = Native("source/ui/hud.lua");
  // clang-format off
  const std::string warnings =
      "varnel-pack: 3 warnings:\n" +
      Native("source/b.lua") + ":1:7: warning: unused variable 'unused' [unused-local]\n"
      "    1 | local unused = 1\n"
      "      |       ^~~~~~\n" +
      hud + ":2:12: warning: 'string.gmatch' is not in Lua 5.0; use string.gfind [lua51-library]\n"
      "    2 |   for w in string.gmatch(line, \"%a+\") do\n"
      "      |            ^~~~~~~~~~~~~\n" +
      hud + ":3:5: warning: global 'pirnt' is assigned in no script; did you mean 'print'? "
      "[global-typo]\n"
      "    3 |     pirnt(w)\n"
      "      |     ^~~~~\n";
  // clang-format on
  Ran ran = VarnelPack({"-C", Ws()});
  EXPECT_EQ(ran.exit_code, 0);
  EXPECT_EQ(WithoutTimes(ran.output),
            warnings + "varnel-pack: packed 2 scripts (2 compiled, 0 copied, 2 written, "
                       "0 problems, 3 warnings) in T s\n");
  // A warning does not hold a script back: the file in data/ begins with the signature of a
  // compiled chunk.
  EXPECT_EQ(ReadFile(At("data/b.lua")).rfind("\x1bLua", 0), 0u);

  const struct {
    const char* what;
    std::vector<std::string> args;
    int exit_code;
    // -Werror changes the status and not the number of warnings, and -w leaves it nothing to act
    // on. With two of the three checks switched off, just the one for string.gmatch remains.
    size_t warnings;
  } cases[] = {
      {"check", {"--check"}, 0, 3},
      {"-Werror", {"--check", "-Werror"}, 1, 3},
      {"-w", {"--check", "-w", "-Werror"}, 0, 0},
      {"--no-warnings", {"--check", "--no-warnings"}, 0, 0},
      {"-Wno-CHECK", {"--check", "-Wno-unused-local", "-Wno-global-typo"}, 0, 1},
      {"a compiler program gives none", {"--check", "--luac", OWN_LUAC}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // -q does not silence the JSON document, which is the run's result and not a message.
    std::vector<std::string> args = {"-C", Ws(), "-q", "--format=json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ran = VarnelPack(args);
    EXPECT_EQ(ran.exit_code, c.exit_code);
    Json json;
    std::string error;
    ASSERT_TRUE(ReadJson(ran.output, &json, &error)) << error << ran.output;
    EXPECT_EQ(json["warnings"].number, static_cast<double>(c.warnings));
    // Warnings stand in the "problems" array beside errors and are told apart by "severity",
    // though the closing line counts them separately.
    EXPECT_EQ(json["problems"].items.size(), c.warnings);
  }
  ran = VarnelPack({"-C", Ws(), "-q", "--format=json", "--check"});
  Json json;
  std::string error;
  ASSERT_TRUE(ReadJson(ran.output, &json, &error)) << error;
  ASSERT_EQ(json["problems"].items.size(), 3u);
  const Json& typo = json["problems"].items[2];
  EXPECT_EQ(typo["file"].string, hud);
  EXPECT_EQ(typo["line"].number, 3);
  EXPECT_EQ(typo["column"].number, 5);
  EXPECT_EQ(typo["severity"].string, "warning");
  EXPECT_EQ(typo["check"].string, "global-typo");

  // The limit leaves one annotation, and the notice still counts all three warnings.
  ran = VarnelPack({"-C", Ws(), "--format=github", "--check", "--summary=1"});
  EXPECT_EQ(WithoutTimes(ran.output),
            "::warning file=" + Native("source/b.lua") +
                ",line=1,col=7::unused variable 'unused' [unused-local]\n"
                "::notice::varnel-pack: checked 2 scripts, 0 problems, 3 warnings in T s\n");
  EXPECT_EQ(ran.exit_code, 0);
  // A check that does not exist is a usage error, with status 2, so a misspelt flag does not
  // quietly leave a warning on.
  EXPECT_EQ(VarnelPack({"-C", Ws(), "-Wbogus"}).exit_code, 2);
}

TEST_F(VarnelPackTest, CheckDryRunAndVerifyChangeNothing) {
  // One file for each way a pack can treat data/: an older copy to replace, a script without a
  // source to compile in place, a chunk to leave alone and a file that is no script. The shipped
  // chunk has a source and no copy yet.
  WriteFile(At("source/a.lua"), "a = 1\n");
  WriteFile(At("source/ui/default_ini.lua"), "settings = 1\n");
  WriteFile(At("source/shipped.lua"), StandInChunk("already a chunk"));
  WriteFile(At("data/a.lua"), "a = 0 -- older\n");
  WriteFile(At("data/only.lua"), "o = 1\n");
  WriteFile(At("data/done.lua"), StandInChunk("compiled"));
  WriteFile(At("data/luac.out"), "stale");
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string bad;  // a script with an error added first, or none
    int exit_code;
    std::string output;
  } cases[] = {
      {"check", {"--check", "-q"}, "", 0, ""},
      {"check with a program", {"--check", "-q", "--luac", OWN_LUAC}, "", 0, ""},
      {"check, an error",
       {"--check", "-q"},
       "source/b.lua",
       1,
       "varnel-pack: 1 problem:\n" + Native("source/b.lua") +
           ":1:5: unexpected symbol near `='\n    1 | x = = 1\n      |     ^\n  (compiled as " +
           Native("data/b.lua") + ")\n"},
      {"check, an error in data",
       {"--check", "-q"},
       "data/c.lua",
       1,
       "varnel-pack: 1 problem:\n" + Native("data/c.lua") +
           ":1:5: unexpected symbol near `='\n    1 | x = = 1\n      |     ^\n"},
      {"check with a program, an error",
       {"--check", "-q", "--luac", OWN_LUAC},
       "source/b.lua",
       1,
       "varnel-pack: 1 problem:\n" + Native("source/b.lua") +
           ":1: unexpected symbol near `='\n  (compiled as " + Native("data/b.lua") + ")\n"},
      // Lines sorted, as the listing order is the file system's.
      {"dry run",
       {"--dry-run"},
       "",
       0,
       "compile " + Native("data/a.lua") + "\n" + "compile " + Native("data/only.lua") + "\n" +
           "copy " + Native("source/a.lua") + " -> " + Native("data/a.lua") + "\n" + "copy " +
           Native("source/shipped.lua") + " -> " + Native("data/shipped.lua") + "\n" + "skip " +
           Native("source/ui/default_ini.lua") + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.bad.empty()) WriteFile(At(c.bad), "x = = 1\n");
    // Taken after the broken script is written, so the comparison covers just what the run did.
    // The script is removed at the end of the round, and the next case starts from the same files.
    const auto before = Snapshot(temp.Path());
    std::vector<std::string> args = {"-C", Ws()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Ran ran = VarnelPack(args);
    EXPECT_EQ(ran.exit_code, c.exit_code);
    // Safe to read the first argument, as no case in the table has an empty list.
    if (c.args[0] == "--dry-run") ran.output = SortedLines(ran.output);
    EXPECT_EQ(ran.output, c.output);
    EXPECT_TRUE(Snapshot(temp.Path()) == before);
    if (!c.bad.empty()) fs::remove(At(c.bad));
  }

  // Verify: each file a pack would change, on standard output, and why.
  auto before = Snapshot(temp.Path());
  // Without -q, so the closing line comes with the list and the loop below has to part the two.
  Ran ran = VarnelPack({"-C", Ws(), "--verify"});
  EXPECT_EQ(ran.exit_code, 1);
  EXPECT_TRUE(Snapshot(temp.Path()) == before);
  const std::regex stale_line("^(.*): (.+)$");
  std::vector<std::string> stale;
  std::string closing;
  for (size_t start = 0, end; (end = ran.output.find('\n', start)) != std::string::npos;
       start = end + 1) {
    const std::string line = ran.output.substr(start, end - start);
    std::smatch match;
    // Tested before the pattern, because the closing line holds ": " too and would be taken for a
    // stale file. A line that is neither fails the test.
    if (line.rfind("varnel-pack: ", 0) == 0)
      closing = line;
    else if (std::regex_match(line, match, stale_line))
      stale.push_back(match[1]);
    else
      ADD_FAILURE() << line;
  }
  // done.lua is a chunk already and luac.out is no script, so neither is listed. only.lua is, as a
  // pack would replace its text with a chunk.
  EXPECT_EQ(stale, (std::vector<std::string>{Native("data/a.lua"), Native("data/only.lua"),
                                             Native("data/shipped.lua")}));
  // The four scripts are a, shipped, only and done; default_ini.lua is left out of the count.
  EXPECT_EQ(WithoutTimes(closing),
            "varnel-pack: 3 files would change (verified 4 scripts, 0 problems in T s)");
  // After a pack, nothing would change.
  EXPECT_EQ(VarnelPack({"-C", Ws(), "-q"}).exit_code, 0);
  EXPECT_EQ(VarnelPack({"-C", Ws(), "--verify", "-q"}), (Ran{0, ""}));
  // Without a data folder, neither a dry run nor a verify makes one.
  fs::remove_all(At("data"));
  EXPECT_EQ(VarnelPack({"-C", Ws(), "-n"}).exit_code, 0);
  // With no data/ at all, each file a pack would make there is missing, so the verify fails, and
  // it does so without making the folder.
  EXPECT_EQ(VarnelPack({"-C", Ws(), "--verify", "-q"}).exit_code, 1);
  EXPECT_FALSE(Exists(At("data")));
}

TEST_F(VarnelPackTest, VerifyNamesOrphansAndPruneDeletesThem) {
  WriteFile(At("source/s1.lua"), "s = 1\n");
  WriteFile(At("source/keep.lua"), "k = 1\n");
  WriteFile(At("source/sub/s3.lua"), "s = 3\n");
  // It never had a source, while s1.lua is about to lose its own. In data/ the two look alike; the
  // record of the pack below is what tells them apart, and a prune must not touch this one.
  WriteFile(At("data/mine.lua"), "m = 1\n");
  ASSERT_EQ(VarnelPack({"-q", "-C", Ws()}).exit_code, 0);
  EXPECT_TRUE(Exists(At(".varnel-record")));
  fs::remove(At("source/s1.lua"));
  // Moving a folder does two things at once: the old data/sub/s3.lua loses its source, and
  // data/moved/s3.lua is not there yet.
  fs::rename(At("source/sub"), At("source/moved"));
  const std::string s1 = Native("data/s1.lua"), s3 = Native("data/sub/s3.lua");

  EXPECT_EQ(VarnelPack({"-q", "-C", Ws(), "--verify"}),
            (Ran{1, Native("data/moved/s3.lua") + ": missing\n" + s1 + ": its source " +
                        Native("source/s1.lua") + " is gone\n" + s3 + ": its source " +
                        Native("source/sub/s3.lua") + " is gone\n"}));
  // After the dry run's listing, what --prune would delete.
  const std::string listed = VarnelPack({"-C", Ws(), "-n", "--prune"}).output;
  const std::string would = s1 + ": would be deleted: its source is gone\n" +
                            Native("data/sub/") + ": would be deleted: emptied\n" + s3 +
                            ": would be deleted: its source is gone\n";
  // Keeps the subtraction below from wrapping round when the output is shorter than expected; both
  // sizes are unsigned.
  ASSERT_GE(listed.size(), would.size()) << listed;
  // Just the end is compared, because the dry run's own listing stands before it in the file
  // system's order.
  EXPECT_EQ(listed.substr(listed.size() - would.size()), would) << listed;
  EXPECT_TRUE(Exists(At("data/s1.lua")));
  const Ran pruned = VarnelPack({"-q", "-C", Ws(), "--prune"});
  // The lines are in the order of the paths, so data/sub/ stands before the file whose deletion
  // emptied it. They are the dry run's lines with "would be" taken out.
  EXPECT_EQ(pruned, (Ran{0, s1 + ": deleted: its source is gone\n" + Native("data/sub/") +
                                ": deleted: emptied\n" + s3 +
                                ": deleted: its source is gone\n"}));
  EXPECT_FALSE(Exists(At("data/s1.lua")));
  EXPECT_FALSE(Exists(At("data/sub")));
  EXPECT_TRUE(Exists(At("data/moved/s3.lua")));
  // The prune is also a pack, so the moved script has its new chunk, and the script without a
  // source is still there.
  EXPECT_TRUE(Exists(At("data/mine.lua")));
  EXPECT_EQ(VarnelPack({"-q", "-C", Ws(), "--verify"}), (Ran{0, ""}));
  // The record is only ever a saving: without it a pack does all the work again.
  fs::remove(At(".varnel-record"));
  EXPECT_EQ(VarnelPack({"-q", "-C", Ws(), "--verify"}), (Ran{0, ""}));
}

TEST_F(VarnelPackTest, SummaryShowsTheCountAndTheFirstProblems) {
  for (int i = 0; i < 15; ++i) WriteFile(At("data/bad" + std::to_string(i) + ".lua"), "x = = 1\n");
  // An empty source folder, since a missing one would be a problem of its own and spoil the count
  // of 15.
  fs::create_directory(At("source"));
  const struct {
    std::string option;
    size_t lines;  // problems printed, each with its source frame (3 lines)
    std::string header;
  } cases[] = {
      {"--summary", 10, "varnel-pack: 15 problems, the first 10:"},
      {"--summary=3", 3, "varnel-pack: 15 problems, the first 3:"},
      {"--summary=20", 15, "varnel-pack: 15 problems:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    const Ran ran = VarnelPack({"-C", Ws(), "-q", "--check", c.option});
    EXPECT_EQ(ran.exit_code, 1);
    EXPECT_EQ(ran.output.substr(0, ran.output.find('\n')), c.header);
    // Three lines for each problem shown and one for the heading: 10 problems give 31 lines. The
    // scripts lie in data/ itself, so no "compiled as" line adds a fourth.
    EXPECT_EQ(static_cast<size_t>(std::count(ran.output.begin(), ran.output.end(), '\n')),
              3 * c.lines + 1);
  }
}

// --strip writes what luac50 -s writes for the same file.
TEST_F(VarnelPackTest, StripWritesTheChunksOfLuac50WithS) {
  // Has a local shared with a function, a parameter and several lines, so there are names and line
  // numbers for stripping to remove.
  const std::string script =
      "local greeting = \"hi\"\nfunction Greet(name)\n  return greeting .. name\nend\n";
  WriteFile(At("source/maps/town.lua"), script);

  // luac50 -s -o F F, run in a workspace of its own with the same relative path.
  TempDir reference;
  WriteFile(reference.Dir() + Native("data/maps/town.lua"), script);
  const fs::path previous = fs::current_path();
  // luac50 is given the same relative path that varnel-pack uses inside its workspace, so the two
  // compile the script under one name and their bytes can be compared.
  fs::current_path(reference.Path());
  const std::string path = Native("data/maps/town.lua");
  const Ran luac = RunProgram({OWN_LUAC, "-s", "-o", path, path});
  // Before the ASSERT, which returns from the test on failure and would leave the process in a
  // folder that is then deleted.
  fs::current_path(previous);
  ASSERT_EQ(luac.exit_code, 0) << luac.output;
  const std::string stripped = ReadFile(reference.Dir() + path);
  // Makes sure the reference is a compiled chunk; otherwise two wrong files might agree.
  ASSERT_EQ(stripped.substr(0, 5), kChunk);

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-s"}, std::vector<std::string>{"--strip"}}) {
    SCOPED_TRACE(args[0]);
    // Otherwise the second spelling would find the first one's chunk, and the comparison would
    // hold even if the flag did nothing.
    fs::remove_all(At("data"));
    std::vector<std::string> all = {"-C", Ws(), "-q"};
    all.insert(all.end(), args.begin(), args.end());
    EXPECT_EQ(VarnelPack(all), (Ran{0, ""}));
    EXPECT_EQ(ReadFile(At("data/maps/town.lua")), stripped);
  }
  // Without it, the chunk keeps its debug information.
  fs::remove_all(At("data"));
  EXPECT_EQ(VarnelPack({"-C", Ws(), "-q"}).exit_code, 0);
  EXPECT_GT(ReadFile(At("data/maps/town.lua")).size(), stripped.size());
}

#ifndef _WIN32

// A child varnel-pack in a process group of its own, as a terminal's
// foreground job is, with its standard error in a file.
pid_t StartInGroup(const std::vector<std::string>& args, const std::string& errors) {
  // The parent returns at once, with the child's id or -1 when fork failed; callers must check for
  // a positive id before they signal it, as kill gives negative ids another meaning.
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // The child becomes the leader of a group whose number is its own id, so kill(-pid) reaches it
  // and the compilers it starts, but not the test.
  setpgid(0, 0);
  // _exit and not exit, here and below: the child is a copy of the test program and must not run
  // its exit handlers or write out its buffered output a second time.
  if (!freopen(errors.c_str(), "w", stderr)) _exit(126);
  // The pointers lead into `args`, which stays alive until execv replaces the process. execv needs
  // the null pointer at the end, and it returns only when it fails.
  std::vector<char*> argv = {const_cast<char*>(VARNEL_PACK)};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execv(VARNEL_PACK, argv.data());
  _exit(127);
}

// The exit status of the child `pid`, or -1 when it did not exit.
int ExitStatusOf(pid_t pid) {
  // Waits for the child and reaps it. A child killed by a signal gives -1, so the tests that
  // expect 130 or 143 require varnel-pack to catch the signal and exit by itself.
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// An interrupt ends the compiler programs that run (what they write is
// scratch), whether they are slow or hang: the pack ends long before the
// program would, every file of data/ is its old chunk or a whole new one,
// and the counts it reports are the new chunks found there.
TEST_F(VarnelPackTest, AnInterruptEndsRunningCompilersAndLeavesEveryScriptWhole) {
  constexpr int kScripts = 30;
  const struct {
    const char* what;
    int signal;
    int exit_code;
    bool hangs;  // each compile waits a minute for a go that never comes
  } cases[] = {{"slow, SIGINT", SIGINT, 130, false},
               {"slow, SIGTERM", SIGTERM, 143, false},
               {"hanging, SIGINT", SIGINT, 130, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(At("data"));
    // The old and the new chunk of a script differ, so the test can tell for each file which it
    // holds; anything else is a file cut short.
    auto old_chunk = [](int i) { return StandInChunk("old s" + std::to_string(i)); };
    for (int i = 0; i < kScripts; ++i) {
      WriteFile(At("source/s" + std::to_string(i) + ".lua"), "s" + std::to_string(i));
      WriteFile(At("data/s" + std::to_string(i) + ".lua"), old_chunk(i));
    }
    const std::string started = At("started.log"), errors = At("stderr.txt");
    // The log is counted by lines below, and those of the case before would make the wait end too
    // early.
    fs::remove(started);
    ScopedEnv log_env("STAND_IN_LOG", started);
    // At 100 ms each, 30 scripts on two jobs take at least a second and a half, so an interrupt
    // after a handful finds work still to do.
    ScopedEnv slow_env("STAND_IN_SLEEP_MS", c.hangs ? "" : "100");
    ScopedEnv wait_env("STAND_IN_WAIT_FOR", c.hangs ? At("never") : "");
    const pid_t pid = StartInGroup({"-C", Ws(), "-j", "2", "--luac", STAND_IN_LUAC}, errors);
    ASSERT_GT(pid, 0);
    // Once a few scripts' compilers have started, interrupt the whole group,
    // as a terminal's Ctrl-C does.
    const size_t runs = c.hangs ? 3 : 6;  // the first run tries the program
    const bool began = WaitUntil([&] {
      const std::string log = ReadFile(started);
      return static_cast<size_t>(std::count(log.begin(), log.end(), '\n')) >= runs;
    });
    const auto signalled = std::chrono::steady_clock::now();
    // Sent before `began` is checked, so an early return from the test does not leave the pack and
    // its compilers running.
    kill(-pid, c.signal);
    ASSERT_TRUE(began) << "no compiler started within a minute";
    // 128 plus the number of the signal: 130 for SIGINT, 143 for SIGTERM.
    EXPECT_EQ(ExitStatusOf(pid), c.exit_code);
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(10))
        << "the hanging compilers wait a minute";

    const std::string output = ReadFile(errors);
    std::smatch match;
    // regex_match must match the whole text, so the one line is all that varnel-pack and its
    // compilers wrote to standard error. The 30 in the pattern has to follow kScripts.
    ASSERT_TRUE(std::regex_match(
        output, match,
        std::regex("varnel-pack: interrupted after ([0-9]+) of 30 scripts \\(([0-9]+) left\\)\n")))
        << output;
    EXPECT_EQ(std::stoi(match[1]) + std::stoi(match[2]), kScripts);
    int fresh = 0;
    for (int i = 0; i < kScripts; ++i) {
      const std::string text = ReadFile(At("data/s" + std::to_string(i) + ".lua"));
      EXPECT_TRUE(text == old_chunk(i) || text == StandInChunk("s" + std::to_string(i)))
          << i << ": " << text;
      // Adds 1 for a script whose new chunk arrived; the sum is compared with the reported count
      // below.
      fresh += text == StandInChunk("s" + std::to_string(i));
    }
    for (const auto& e : fs::directory_iterator(At("data")))
      EXPECT_EQ(e.path().filename().string().find("varnel-tmp"), std::string::npos) << e.path();
    EXPECT_FALSE(Exists(At(".varnel-scratch"))) << "the scratch tree is removed";
    EXPECT_EQ(std::stoi(match[1]), fresh) << "done is what reached data/";
    if (c.hangs) {
      // No compiler ended by itself, so nothing may have reached data/.
      EXPECT_EQ(fresh, 0);
    }
  }
}

// What cannot be written is a failure: output to a full disk or to a closed
// stream ends the run with 1 and says why on standard error, as GNU's
// programs do; a stream nothing is written to may be closed.
TEST_F(VarnelPackTest, OutputThatCannotBeWrittenIsAFailure) {
  WriteFile(At("source/a.lua"), "a = 1\n");
  // The system's texts for a full device and for a descriptor that is not open. Which of them
  // appears shows that the cause was kept from the write that failed until the message was made.
  const std::string full = "varnel-pack: write error: No space left on device\n";
  const std::string closed = "varnel-pack: write error: Bad file descriptor\n";
  const struct {
    std::vector<std::string> args;
    // The closing line of a check goes to standard error, so a closed standard output does no harm
    // there, while --help, -n and JSON need standard output. A stream that gets no text cannot
    // fail.
    Stream out, err;
    int exit_code;
    std::string err_text;
  } cases[] = {
      {{"-n"}, Stream::kFull, Stream::kCaptured, 1, full},
      {{"-n"}, Stream::kClosed, Stream::kCaptured, 1, closed},
      {{"--help"}, Stream::kFull, Stream::kCaptured, 1, full},
      {{"--version"}, Stream::kClosed, Stream::kCaptured, 1, closed},
      {{"--check", "--format=json"}, Stream::kFull, Stream::kCaptured, 1, full},
      // The closing line goes to standard error: nowhere to say it failed.
      {{"--check"}, Stream::kCaptured, Stream::kFull, 1, ""},
      {{"--check"}, Stream::kCaptured, Stream::kClosed, 1, ""},
      // A usage error keeps its own status.
      {{"--bogus"}, Stream::kCaptured, Stream::kFull, 2, ""},
      // Nothing written, nothing lost.
      {{"--check", "-q"}, Stream::kClosed, Stream::kCaptured, 0, ""},
      {{"--check", "-q"}, Stream::kFull, Stream::kClosed, 0, ""},
      {{"--check"}, Stream::kClosed, Stream::kCaptured, 0,
       "varnel-pack: checked 1 script, 0 problems in T s\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " out " +
                 std::to_string(static_cast<int>(c.out)) + " err " +
                 std::to_string(static_cast<int>(c.err)));
    std::vector<std::string> argv = {VARNEL_PACK, "-C", Ws()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Written with its namespace because platform.h has a RunOptions too, for RunProcess.
    testing::RunOptions options;
    options.out = c.out;
    options.err = c.err;
    // The helper of the test library and not the one above, which joins the two streams; here each
    // stream needs a state of its own.
    const ProgramResult ran = testing::RunProgram(argv, options);
    // Parts a program that could not be run from one that ran and failed, which the exit status by
    // itself might not.
    ASSERT_EQ(ran.failure, "");
    EXPECT_EQ(ran.exit_code, c.exit_code);
    EXPECT_EQ(WithoutTimes(ran.err), c.err_text);
  }
  EXPECT_FALSE(Exists(At("data")));
}

// --watch packs, then packs again when a script changes, until interrupted.
TEST_F(VarnelPackTest, WatchPacksEachChangeUntilInterrupted) {
  WriteFile(At("source/a.lua"), "a");
  const std::string errors = At("stderr.txt");
  const pid_t pid = StartInGroup({"-C", Ws(), "--luac", STAND_IN_LUAC, "--watch"}, errors);
  ASSERT_GT(pid, 0);
  // Gives a condition for WaitUntil that holds once the program has said "; watching " the given
  // number of times. `times` is captured by value because the parameter is gone when the inner
  // function runs.
  auto watching = [&](int times) {
    return [&, times] {
      const std::string text = ReadFile(errors);
      int count = 0;
      for (size_t at = 0; (at = text.find("; watching ", at)) != std::string::npos; ++at)
        ++count;
      return count >= times;
    };
  };
  const bool first = WaitUntil(watching(1));
  // Read once the program says it is watching, so the first pack is over and the file is complete.
  EXPECT_EQ(ReadFile(At("data/a.lua")), StandInChunk("a"));
  WriteFile(At("source/maps/b.lua"), "b");
  // When the first wait failed, the second is skipped rather than run to its own time limit.
  const bool second = first && WaitUntil(watching(2));
  kill(pid, SIGINT);
  // The child is stopped and reaped before the ASSERT, so a failed wait does not leave it watching
  // a deleted folder.
  EXPECT_EQ(ExitStatusOf(pid), 130);
  ASSERT_TRUE(first && second) << ReadFile(errors);
  EXPECT_EQ(ReadFile(At("data/maps/b.lua")), StandInChunk("b"));
  // The first pack, then one of the script that changed.
  static const std::regex written("[0-9]+ written");
  // The number of files written is masked like the times, so the test holds each pack to one
  // script without fixing how many files it wrote.
  const std::string output =
      std::regex_replace(WithoutTimes(ReadFile(errors)), written, "N written");
  const std::string packed =
      "varnel-pack: packed 1 script (1 compiled, 0 copied, N written, 0 problems) in T s\n"
      "varnel-pack: no problems in the workspace; watching " +
      Native("source/") + " for changes (Ctrl-C to stop)\n";
  // The whole text, so a pack too many, such as one set off by the pack's own writing, would fail
  // here.
  EXPECT_EQ(output, packed + packed + "varnel-pack: stopped watching\n");
}

// On a terminal: one status line rewritten in place, with paths from the
// workspace, cut to the terminal's width and ended before the closing line.
TEST_F(VarnelPackTest, OnATerminalOneStatusLineFollowsThePack) {
  // The same path serves both widths, one with ample room and one where not even the file name
  // fits.
  const std::string deep = "source/levels/aaaa/bbbb/cccc/dddd/eeee/broken_script.lua";
  WriteFile(At(deep), "b = 1\n");
  const struct {
    int columns;
    // At 30 columns 29 characters are usable and the words take 19. The ten left cannot hold three
    // dots and the 17 of the file name, so the path is cut at its end, not in its middle.
    std::string last;  // the status line's last drawing
  } cases[] = {
      {200, "[1/1] Packing File " + deep},
      {30, std::string("[1/1] Packing File " + deep).substr(0, 29)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns);
    fs::remove_all(At("data"));
    winsize size{};
    // The size is set before the program starts, so it finds the right width at its first look at
    // the terminal.
    size.ws_col = static_cast<unsigned short>(c.columns);
    size.ws_row = 24;
    int terminal = -1;
    // The child gets the new terminal as its standard input, output and error, so varnel-pack
    // takes itself to be on a terminal; the parent reads what it shows from the other end.
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setenv("TERM", "xterm", 1);
      // execl takes a variable number of arguments, so the closing null pointer needs its type
      // spelled out.
      execl(VARNEL_PACK, VARNEL_PACK, "-C", Ws().c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Everything the terminal shows, until the program closes it.
    std::string shown;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
      pollfd ready = {terminal, POLLIN, 0};
      if (std::chrono::steady_clock::now() > deadline) break;
      // Waits a second at most, so the deadline above is looked at again even when the program
      // prints nothing.
      const int polled = poll(&ready, 1, 1000);
      if (polled < 0) break;
      if (polled == 0) continue;
      char buffer[4096];
      const ssize_t count = read(terminal, buffer, sizeof buffer);
      if (count <= 0) break;  // closed: EIO on Linux
      if (count > 0) shown.append(buffer, static_cast<size_t>(count));
    }
    // Closed before the wait: should the loop have ended at the deadline, this hangs up the
    // terminal and the child is sent SIGHUP.
    close(terminal);
    EXPECT_EQ(ExitStatusOf(pid), 0);
    // The terminal turns each "\n" into "\r\n".
    const size_t closing = shown.find("\r\nvarnel-pack: packed 1 script");
    ASSERT_NE(closing, std::string::npos) << shown;
    const std::string status = shown.substr(0, closing);
    // What follows the last "\r" is the last drawing. It is compared whole, so blanks after it
    // would show; no drawing before it was longer.
    EXPECT_EQ(status.substr(status.rfind('\r') + 1), c.last) << status;
    for (size_t start = 0, end; start < status.size(); start = end + 1) {
      end = std::min(status.find('\r', start), status.size());
      // Strictly less than the width: text in the last column could make the terminal wrap, and
      // "\r" would then return to the start of the wrong row.
      EXPECT_LT(end - start, static_cast<size_t>(c.columns)) << status;
    }
    // One line end closes the status line and one the closing line; a third would mean that the
    // status had moved down the screen.
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 2) << shown;
  }
}
#endif

}  // namespace
}  // namespace varnel

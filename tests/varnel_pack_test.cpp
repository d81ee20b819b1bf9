// varnel-pack end to end: the built program on temporary workspaces, with the
// stand-in compiler.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <thread>

#include "files.h"
#include "platform.h"

namespace varnel {
namespace {

using namespace varnel::testing;

struct PackRun {
  int exit_code = -1;
  std::string output;
};

bool operator==(const PackRun& a, const PackRun& b) {
  return a.exit_code == b.exit_code && a.output == b.output;
}

PackRun VarnelPack(std::vector<std::string> args) {
  args.insert(args.begin(), VARNEL_PACK);
  Platform& platform = RealPlatform();
  ProcessId id;
  std::string err;
  EXPECT_TRUE(platform.StartProcess(args, &id, &err)) << err;
  ProcessResult result;
  EXPECT_EQ(platform.WaitForAny(-1, &result, &err), WaitStatus::kEnded) << err;
  // Windows' C library writes each line end as CR LF.
  std::erase(result.output, '\r');
  return {result.exit_code, result.output};
}

std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

class VarnelPackTest : public ::testing::Test {
 protected:
  std::string Ws() const { return temp.Path().string(); }
  std::string At(const std::string& relative) const { return temp.Dir() + Native(relative); }
  TempDir temp;
};

TEST_F(VarnelPackTest, UsageErrorsExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"}, {"-j", "0"}, {"-j", "many"}, {"-j"}, {"-C"}, {"--luac"}, {"extra"}};
  for (const auto& args : cases) {
    PackRun run = VarnelPack(args);
    EXPECT_EQ(run.exit_code, 2) << args[0];
    EXPECT_NE(run.output.find("usage: varnel-pack"), std::string::npos) << run.output;
  }
  EXPECT_EQ(VarnelPack({"--help"}).exit_code, 0);
  PackRun version = VarnelPack({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.output.rfind("varnel-pack ", 0), 0u) << version.output;
}

TEST_F(VarnelPackTest, AMissingSourceFolderFails) {
  PackRun run = VarnelPack({"-C", Ws(), "--luac", STAND_IN_LUAC});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.output.find("no source folder"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(Ws()), std::string::npos) << run.output;
  EXPECT_EQ(VarnelPack({"-C", At("nowhere"), "--luac", STAND_IN_LUAC}).exit_code, 1);
}

TEST_F(VarnelPackTest, PacksAWorkspaceQuietlyWhenNotOnATerminal) {
  WriteFile(At("source/a.lua"), "a");
  WriteFile(At("source/maps/b.lua"), "b");
  PackRun run = VarnelPack({"-C", Ws(), "--luac", STAND_IN_LUAC, "-j", "2"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(ReadFile(At("data/a.lua")), kChunk + "a");
  EXPECT_EQ(ReadFile(At("data/maps/b.lua")), kChunk + "b");
  EXPECT_EQ(run.output.find("Copying File"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Packing File"), std::string::npos) << run.output;

  // Nothing left to compile is success too.
  std::filesystem::remove_all(At("source"));
  std::filesystem::create_directory(At("source"));
  EXPECT_EQ(VarnelPack({"-C", Ws(), "--luac", STAND_IN_LUAC, "-q"}), (PackRun{0, ""}));
}

TEST_F(VarnelPackTest, ProblemsAreListedByFileAndExitWithOne) {
  WriteFile(At("source/good.lua"), "fine");
  WriteFile(At("source/broken.lua"), "x = FAIL");
  PackRun run = VarnelPack({"-C", Ws(), "--luac", STAND_IN_LUAC, "-q"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.output.find("1 problem"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(Native("data/broken.lua")), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("near `FAIL'"), std::string::npos) << run.output;
  EXPECT_EQ(ReadFile(At("data/good.lua")), kChunk + "fine");
}

TEST_F(VarnelPackTest, AMissingCompilerIsSaidPlainlyAfterMirroring) {
  WriteFile(At("source/a.lua"), "a");
  PackRun run = VarnelPack({"-C", Ws(), "--luac", At("no-luac-here")});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.output.find("no compiler program there"), std::string::npos) << run.output;
  EXPECT_EQ(ReadFile(At("data/a.lua")), "a");
}

TEST_F(VarnelPackTest, OddNamesEachReachTheCompilerAsOneArgument) {
  std::vector<std::string> names = {"my maps/old town.lua", "-dash.lua",
                                    "semi;$(rm -rf x)`y`.lua"};
#ifndef _WIN32
  names.push_back("quote\"d.lua");  // Windows names cannot hold a double quote
  names.push_back("new\nline.lua");
  names.push_back("bytes \xff\xfe.lua");
#endif
  for (const std::string& name : names) WriteFile(At("source/" + name), "s");
  const std::string log = At("args.log");
  PackRun run;
  {
    ScopedEnv log_env("STAND_IN_LOG", log);
    run = VarnelPack({"-C", Ws(), "--luac", STAND_IN_LUAC, "-q"});
  }
  EXPECT_EQ(run.exit_code, 0) << run.output;

  std::vector<std::vector<std::string>> calls;
  std::string text = ReadFile(log);
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::vector<std::string> args;
    std::string line = text.substr(start, end - start);
    for (size_t a = 0, b; a <= line.size(); a = b + 1) {
      b = std::min(line.find(' ', a), line.size());
      args.push_back(Unhex(line.substr(a, b - a)));
    }
    calls.push_back(args);
  }
  std::vector<std::vector<std::string>> expected;
  for (const std::string& name : names) {
    const std::string path = Native("data/" + name);
    expected.push_back({"-o", path, path});
  }
  std::sort(calls.begin(), calls.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(calls, expected);
  for (const std::string& name : names) EXPECT_EQ(ReadFile(At("data/" + name)), kChunk + "s");
}

TEST_F(VarnelPackTest, PacksWithOurOwnCompiler) {
  WriteFile(At("source/maps/town.lua"), "local x = 1\nfunction Greet(name) print(\"hi \" .. name) end\n");
  WriteFile(At("source/broken.lua"), "x = = 1\n");
  PackRun run = VarnelPack({"-C", Ws(), "--luac", OWN_LUAC, "-q"});
  EXPECT_EQ(run.exit_code, 1);
  // The classic 32-bit layout: size_t and Instruction of 4 bytes.
  const std::string chunk = ReadFile(At("data/maps/town.lua"));
  EXPECT_EQ(chunk.substr(0, 9), std::string("\x1bLuaP\x01\x04\x04\x04", 9));
  EXPECT_EQ(ReadFile(At("data/broken.lua")), "x = = 1\n");
  EXPECT_NE(run.output.find(Native("source/broken.lua") + ":1: unexpected symbol near `='"),
            std::string::npos)
      << run.output;
}

std::string SortedLines(const std::string& text) {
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
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(e.path(), folder).generic_string();
    if (e.is_directory())
      out[name + "/"] = "";
    else
      out[name] = ReadFile(e.path().string());
  }
  return out;
}

TEST_F(VarnelPackTest, ProblemsNameTheFileTheUserEdits) {
  WriteFile(At("source/maps/town.lua"), "local x = 1\n\nx = = 2\n");
  WriteFile(At("data/only.lua"), "y = (\n");
  WriteFile(At("data/fine.lua"), "z = 3\n");
  PackRun run = VarnelPack({"-C", Ws(), "-q"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.output, "varnel-pack: 2 problems:\n" + Native("source/maps/town.lua") +
                            ":3: unexpected symbol near `='\n  (compiled as " +
                            Native("data/maps/town.lua") + ")\n" + Native("data/only.lua") +
                            ":2: unexpected symbol near `<eof>'\n");
  // The chunk keeps the name it is loaded by.
  EXPECT_NE(ReadFile(At("data/fine.lua")).find("@" + Native("data/fine.lua")), std::string::npos);
}

TEST_F(VarnelPackTest, CheckAndDryRunChangeNothing) {
  WriteFile(At("source/a.lua"), "a = 1\n");
  WriteFile(At("source/ui/default_ini.lua"), "settings = 1\n");
  WriteFile(At("source/shipped.lua"), kChunk + "already a chunk");
  WriteFile(At("data/a.lua"), "a = 0 -- older\n");
  WriteFile(At("data/only.lua"), "o = 1\n");
  WriteFile(At("data/done.lua"), kChunk + "compiled");
  WriteFile(At("data/luac.out"), "stale");
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string bad;  // a script with an error added first, or none
    int exit_code;
    std::string output;
  } cases[] = {
      {"check", {"--check"}, "", 0, "varnel-pack: Finished\n"},
      {"check with a program", {"--check", "--luac", OWN_LUAC}, "", 0, "varnel-pack: Finished\n"},
      {"check, an error", {"--check", "-q"}, "source/b.lua", 1,
       "varnel-pack: 1 problem:\n" + Native("source/b.lua") +
           ":1: unexpected symbol near `='\n  (compiled as " + Native("data/b.lua") + ")\n"},
      {"check, an error in data", {"--check", "-q"}, "data/c.lua", 1,
       "varnel-pack: 1 problem:\n" + Native("data/c.lua") + ":1: unexpected symbol near `='\n"},
      {"check with a program, an error", {"--check", "-q", "--luac", OWN_LUAC}, "source/b.lua", 1,
       "varnel-pack: 1 problem:\n" + Native("source/b.lua") +
           ":1: unexpected symbol near `='\n  (compiled as " + Native("data/b.lua") + ")\n"},
      // Lines sorted, as the listing order is the file system's.
      {"dry run", {"--dry-run"}, "", 0,
       "compile " + Native("data/a.lua") + "\n" +
           "compile " + Native("data/only.lua") + "\n" +
           "copy " + Native("source/a.lua") + " -> " + Native("data/a.lua") + "\n" +
           "copy " + Native("source/shipped.lua") + " -> " + Native("data/shipped.lua") + "\n" +
           "skip " + Native("source/ui/default_ini.lua") + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.bad.empty()) WriteFile(At(c.bad), "x = = 1\n");
    const auto before = Snapshot(temp.Path());
    std::vector<std::string> args = {"-C", Ws()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    PackRun run = VarnelPack(args);
    EXPECT_EQ(run.exit_code, c.exit_code);
    if (c.args[0] == "--dry-run") run.output = SortedLines(run.output);
    EXPECT_EQ(run.output, c.output);
    EXPECT_TRUE(Snapshot(temp.Path()) == before);
    if (!c.bad.empty()) fs::remove(At(c.bad));
  }
  // Without a data folder, a dry run does not make one.
  fs::remove_all(At("data"));
  EXPECT_EQ(VarnelPack({"-C", Ws(), "-n"}).exit_code, 0);
  EXPECT_FALSE(fs::exists(At("data")));
}

TEST_F(VarnelPackTest, SummaryShowsTheCountAndTheFirstProblems) {
  for (int i = 0; i < 15; ++i) WriteFile(At("data/bad" + std::to_string(i) + ".lua"), "x = = 1\n");
  fs::create_directory(At("source"));
  const struct {
    std::string option;
    size_t lines;  // problem lines printed
    std::string header;
  } cases[] = {
      {"--summary", 10, "varnel-pack: 15 problems, the first 10:"},
      {"--summary=3", 3, "varnel-pack: 15 problems, the first 3:"},
      {"--summary=20", 15, "varnel-pack: 15 problems:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    PackRun run = VarnelPack({"-C", Ws(), "-q", "--check", c.option});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.output.substr(0, run.output.find('\n')), c.header);
    EXPECT_EQ(static_cast<size_t>(std::count(run.output.begin(), run.output.end(), '\n')),
              c.lines + 1);
  }
  EXPECT_EQ(VarnelPack({"-C", Ws(), "--summary=0"}).exit_code, 2);
  EXPECT_EQ(VarnelPack({"-C", Ws(), "--check", "-n"}).exit_code, 2);
}

#ifndef _WIN32
// Ctrl-C or a request to end, while slow compilers run: the pack starts no
// more, waits for those running, and leaves every script whole.
TEST_F(VarnelPackTest, AnInterruptLeavesEveryScriptWhole) {
  constexpr int kScripts = 30;
  const struct {
    int signal;
    int exit_code;
  } cases[] = {{SIGINT, 130}, {SIGTERM, 143}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal);
    fs::remove_all(At("data"));
    for (int i = 0; i < kScripts; ++i)
      WriteFile(At("source/s" + std::to_string(i) + ".lua"), "s" + std::to_string(i));
    const std::string log = At("args.log"), errors = At("stderr.txt");
    fs::remove(log);
    ScopedEnv log_env("STAND_IN_LOG", log);
    ScopedEnv sleep_env("STAND_IN_SLEEP_MS", "200");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setpgid(0, 0);  // its own group, as a terminal's foreground job has
      if (!freopen(errors.c_str(), "w", stderr)) _exit(126);
      execl(VARNEL_PACK, VARNEL_PACK, "-C", Ws().c_str(), "-j", "2", "--luac", STAND_IN_LUAC,
            "-q", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Once the first compiler has started, interrupt the whole group, as a
    // terminal's Ctrl-C does: the compilers must not be hit.
    while (!fs::exists(log)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kill(-pid, c.signal);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.exit_code);

    const std::string output = ReadFile(errors);
    EXPECT_EQ(output, "varnel-pack: interrupted\n");
    int compiled = 0;
    for (const auto& e : fs::directory_iterator(At("data"))) {
      const std::string name = e.path().filename().string();
      ASSERT_EQ(name.find("varnel-tmp"), std::string::npos) << name;
      const std::string text = ReadFile(e.path().string());
      const std::string plain = name.substr(0, name.size() - 4);  // "sN"
      EXPECT_TRUE(text == plain || text == kChunk + plain) << name << ": " << text;
      compiled += text == kChunk + plain;
    }
    EXPECT_GE(compiled, 1);  // the compiles running were waited for
    EXPECT_LT(compiled, kScripts);
  }
}
#endif

}  // namespace
}  // namespace varnel

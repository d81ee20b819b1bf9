// varnel-pack end to end: the built program on temporary workspaces, with the
// stand-in compiler.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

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
  std::string Ws() const { return temp.path().string(); }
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
  EXPECT_NE(run.output.find(Native("data/broken.lua") + ":1: unexpected symbol near `='"),
            std::string::npos)
      << run.output;
}

}  // namespace
}  // namespace varnel

// The Windows platform layer on a real temporary folder: wide names, share
// modes, read-only targets, device names, and processes started through the
// quoting rules.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "files.h"
#include "names.h"
#include "pack_internal.h"
#include "platform.h"
#include "recording_display.h"
#include "win32_command_line.h"
#include "win32_strings.h"

namespace varnel {
namespace {

using namespace varnel::testing;

// Names no Western or Cyrillic ANSI code page holds all of; the last one
// needs a surrogate pair in UTF-16.
const std::vector<std::string> kWideNames = {
    "old town.lua", "\xC3\x9C" "ber.lua", "\xD0\xB3\xD0\xBE\xD1\x80\xD0\xBE\xD0\xB4.lua",
    "\xE6\x9D\xB1\xE4\xBA\xAC map.lua", "\xF0\x9F\x98\x80.lua"};

class Win32PlatformTest : public ::testing::Test {
 protected:
  // `relative` is UTF-8 with backslashes; returns the full UTF-8 path.
  std::string Write(const std::string& relative, const std::string& content) {
    std::string path = base_ + relative;
    WriteFile(path, content);
    return path;
  }

  std::string Read(const std::string& path) {
    std::string head, err;
    EXPECT_EQ(platform_.ReadFileHead(path, 100, &head, &err), Status::kOk) << err;
    return head;
  }

  Platform& platform_ = RealPlatform();
  TempDir temp_;
  std::string base_ = temp_.Dir();  // in UTF-8, ending in a backslash
};

TEST_F(Win32PlatformTest, WideNamesSurviveEveryFileOperation) {
  std::string target_dir = base_ + "\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5\\my maps\\";
  std::string err;
  ASSERT_TRUE(platform_.ForceFolders(target_dir, &err)) << err;
  for (const std::string& name : kWideNames) Write("src\\" + name, "-- " + name);

  FolderListing listing;
  ASSERT_EQ(platform_.ListFolder(base_ + "src\\", &listing, &err), Status::kOk) << err;
  std::map<std::string, bool> listed;
  for (const DirEntry& entry : listing.entries) listed[entry.name] = entry.is_folder;
  EXPECT_EQ(listed.size(), kWideNames.size() + 2);
  EXPECT_TRUE(listed["."]);
  EXPECT_TRUE(listed[".."]);

  for (const std::string& name : kWideNames) {
    SCOPED_TRACE(name);
    ASSERT_EQ(listed.count(name), 1u);
    EXPECT_FALSE(listed[name]);
    ASSERT_TRUE(platform_.CopyFileOver(base_ + "src\\" + name, target_dir + name, &err)) << err;
    EXPECT_EQ(Read(target_dir + name), "-- " + name);
    EXPECT_EQ(platform_.RemoveFile(target_dir + name, &err), Status::kOk) << err;
    EXPECT_EQ(platform_.RemoveFile(target_dir + name, &err), Status::kMissing);
  }
}

TEST_F(Win32PlatformTest, IdentityNamesTheFolderNotTheSpelling) {
  Write("a\\x.lua", "");
  Write("b\\x.lua", "");
  std::string err;
  FolderListing a, a_again, b;
  ASSERT_EQ(platform_.ListFolder(base_ + "a\\", &a, &err), Status::kOk) << err;
  ASSERT_EQ(platform_.ListFolder(base_ + "b\\..\\A\\", &a_again, &err), Status::kOk) << err;
  ASSERT_EQ(platform_.ListFolder(base_ + "b\\", &b, &err), Status::kOk) << err;
  EXPECT_FALSE(a.identity.empty());
  EXPECT_EQ(a.identity, a_again.identity);
  EXPECT_NE(a.identity, b.identity);
}

TEST_F(Win32PlatformTest, MissingThingsAreToldFromFailures) {
  Write("file.lua", "x");
  std::string err, head;
  FolderListing listing;
  EXPECT_EQ(platform_.ListFolder(base_ + "none\\", &listing, &err), Status::kMissing);
  EXPECT_EQ(platform_.ReadFileHead(base_ + "none.lua", 5, &head, &err), Status::kMissing);
  EXPECT_EQ(platform_.RemoveFile(base_ + "none\\luac.out", &err), Status::kMissing);

  EXPECT_FALSE(platform_.ForceFolders(base_ + "file.lua\\sub\\", &err));
  EXPECT_EQ(err.rfind("ForceFolders(" + base_ + "file.lua", 0), 0u) << err;
}

TEST_F(Win32PlatformTest, CopyOverReadOnlyTargetKeepsItAndFails) {
  std::string from = Write("new.lua", "new");
  std::string to = Write("old.lua", "old");
  ASSERT_TRUE(SetFileAttributesW(Wide(to).c_str(), FILE_ATTRIBUTE_READONLY));

  std::string err;
  EXPECT_FALSE(platform_.CopyFileOver(from, to, &err));
  EXPECT_EQ(err, "CopyFile(" + to + "): the file is read-only");
  EXPECT_EQ(Read(to), "old");
}

// A script another program holds open cannot be replaced: the chunk is not
// written, the script stays whole, and no temporary file is left.
TEST_F(Win32PlatformTest, WriteOverAFileHeldOpenKeepsItAndLeavesNothing) {
  std::string path = Write(kWideNames[2], "print(1)");
  HANDLE held = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::string err;
  EXPECT_FALSE(platform_.WriteFileAtomic(path, "\x1bLuaP chunk", &err));
  EXPECT_EQ(err.rfind("WriteFile(" + path + "): ", 0), 0u) << err;
  CloseHandle(held);

  EXPECT_EQ(Read(path), "print(1)");
  std::set<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(temp_.Path()))
    names.insert(Utf8(e.path().filename().wstring()));
  EXPECT_EQ(names, std::set<std::string>{kWideNames[2]});

  ASSERT_TRUE(platform_.WriteFileAtomic(path, "\x1bLuaP chunk", &err)) << err;
  EXPECT_EQ(Read(path), "\x1bLuaP chunk");
}

// A copy whose last step fails (the target is open elsewhere without leave to
// be replaced) keeps the old target and leaves no temporary file.
TEST_F(Win32PlatformTest, CopyThatCannotReplaceTheTargetKeepsIt) {
  std::string from = Write("src\\new.lua", "new");
  std::string to = Write("old.lua", "old");
  HANDLE held = CreateFileW(Wide(to).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::string err;
  const bool copied = platform_.CopyFileOver(from, to, &err);
  CloseHandle(held);

  EXPECT_FALSE(copied);
  EXPECT_EQ(err.rfind("CopyFile(" + to + "): ", 0), 0u) << err;
  EXPECT_EQ(Read(to), "old");
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(temp_.Path()))
    names.insert(Utf8(entry.path().filename().wstring()));
  EXPECT_EQ(names, (std::set<std::string>{"src", "old.lua"}));
}

// Makes a real file with a name Windows would otherwise open as a device.
std::string WriteDeviceNamed(const std::string& path) {
  HANDLE file = CreateFileW((L"\\\\?\\" + Wide(path)).c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE) << path;
  DWORD written = 0;
  ::WriteFile(file, "x = 1", 5, &written, nullptr);
  CloseHandle(file);
  return path;
}

TEST_F(Win32PlatformTest, DeviceNamesAreNeverOpened) {
  fs::create_directories(temp_.Path() / L"source");
  const std::string con = WriteDeviceNamed(base_ + "source\\con.lua");
  const std::string nul = WriteDeviceNamed(base_ + "source\\NUL.lua");
  Write("source\\good.lua", "x = 1");
  std::string err, head;
  for (const std::string& path : {con, nul}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(platform_.ReadFileHead(path, 5, &head, &err), Status::kFailed);
    EXPECT_EQ(err, "ReadFileHead(" + path + "): not a regular file");
    EXPECT_FALSE(platform_.CopyFileOver(base_ + "source\\good.lua", path, &err));
    EXPECT_EQ(err, "CopyFile(" + path + "): not a regular file");
  }

  RecordingDisplay display;
  PackContext ctx{platform_, display, {}, {}};
  ctx.options.compiler = STAND_IN_LUAC;
  Project project;
  InitProject(platform_, project, kProjectName, base_ + "data\\", base_ + "source\\");
  PackProject(ctx, project);
  std::set<std::string> messages;
  for (const Problem& problem : ctx.problems) messages.insert(problem.message);
  EXPECT_EQ(messages, (std::set<std::string>{"CopyFile(" + con + "): not a regular file",
                                             "CopyFile(" + nul + "): not a regular file"}));
  EXPECT_EQ(Read(base_ + "data\\good.lua"), std::string("\x1bLuaPx = 1"));

  for (const std::string& path : {con, nul}) DeleteFileW((L"\\\\?\\" + Wide(path)).c_str());
}

TEST_F(Win32PlatformTest, FileHeldOpenElsewhereIsReportedNotListed) {
  std::string path = Write("busy.lua", "print(1)");
  HANDLE held = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  std::string head = "stale", err;
  EXPECT_EQ(platform_.ReadFileHead(path, 5, &head, &err), Status::kFailed);
  EXPECT_EQ(head, "");
  EXPECT_EQ(err.rfind("ReadFileHead(" + path + "): ", 0), 0u) << err;

  RecordingDisplay display;
  PackContext ctx{platform_, display, {}, {}};
  Project project;
  AddIfUncompiled(ctx, project, path);
  EXPECT_TRUE(project.compile_list.empty());
  ASSERT_EQ(ctx.problems.size(), 1u);
  EXPECT_EQ(ctx.problems[0].path, path);

  CloseHandle(held);
  EXPECT_EQ(Read(path), "print(1)");
}

TEST_F(Win32PlatformTest, PackWalksFoldersWithWideNames) {
  const std::string folder = "\xD0\xBA\xD0\xB0\xD1\x80\xD1\x82\xD1\x8B old\\";  // "карты old\"
  for (const std::string& name : kWideNames) Write("source\\" + folder + name, "x = 1");
  RecordingDisplay display;
  PackContext ctx{platform_, display, {}, {}};
  EXPECT_EQ(CountScripts(ctx, base_ + "source\\"), static_cast<int32_t>(kWideNames.size()));
  CopyScripts(ctx, base_ + "source\\", "", base_ + "data\\", 0);
  Project project;
  CollectScripts(ctx, project, base_ + "data\\");
  EXPECT_TRUE(ctx.problems.empty()) << DescribeProblems(ctx.problems);

  std::set<std::string> expected;
  for (const std::string& name : kWideNames) expected.insert(base_ + "data\\" + folder + name);
  EXPECT_EQ(std::set<std::string>(project.compile_list.begin(), project.compile_list.end()),
            expected);
}

struct QuoteCase {
  std::string argument;
  std::string quoted;
};

const std::vector<QuoteCase> kQuoteCases = {
    {"-o", "-o"},
    {"data\\maps\\town.lua", "data\\maps\\town.lua"},
    {"", "\"\""},
    {"data\\my maps\\old town.lua", "\"data\\my maps\\old town.lua\""},
    {"C:\\dir with blank\\", "\"C:\\dir with blank\\\\\""},
    {"trailing\\\\ two", "\"trailing\\\\ two\""},
    {"a\"b", "\"a\\\"b\""},
    {"a\\\"b", "\"a\\\\\\\"b\""},
    {"tab\there", "\"tab\there\""},
    {"\xD0\xB3\xD0\xBE\xD1\x80\xD0\xBE\xD0\xB4 \xC3\xBC\\", "\"\xD0\xB3\xD0\xBE\xD1\x80\xD0\xBE\xD0\xB4 \xC3\xBC\\\\\""},
};

TEST(Win32CommandLine, QuotesSoTheSystemParserGivesEachArgumentBack) {
  for (const QuoteCase& c : kQuoteCases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(QuoteArgument(c.argument), c.quoted);
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(Wide("prog " + c.quoted).c_str(), &argc);
    ASSERT_EQ(argc, 2);
    EXPECT_EQ(Utf8(argv[1]), c.argument);
    LocalFree(argv);
  }
  EXPECT_EQ(CommandLineOf({"luac.exe", "-o", "my town.lua", "my town.lua"}),
            "luac.exe -o \"my town.lua\" \"my town.lua\"");
}

// Runs echo_args with `arguments` and returns what came back.
ProcessResult RunEcho(Platform& platform, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"echo_args"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ProcessId id = 0;
  std::string err;
  ProcessResult result;
  EXPECT_TRUE(platform.StartProcess(argv, &id, &err)) << err;
  EXPECT_EQ(platform.WaitForAny(-1, &result, &err), WaitStatus::kEnded) << err;
  EXPECT_EQ(result.id, id);
  return result;
}

TEST(Win32Process, EachArgumentReachesTheChildWhole) {
  std::vector<std::string> arguments;
  std::string expected;
  for (const QuoteCase& c : kQuoteCases) {
    arguments.push_back(c.argument);
    expected += c.argument + "\n";
  }
  ProcessResult result = RunEcho(RealPlatform(), arguments);
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exit_code, static_cast<int>(arguments.size()));
  EXPECT_EQ(result.output, expected);
}

TEST(Win32Process, ProcessesRunSideBySideAndEachIsCollectedOnce) {
  Platform& platform = RealPlatform();
  std::map<ProcessId, std::string> started;
  std::string err;
  for (std::string word : {"one", "two", "three"}) {
    ProcessId id = 0;
    ASSERT_TRUE(platform.StartProcess({"echo_args", word}, &id, &err)) << err;
    started[id] = word + "\n";
  }
  std::map<ProcessId, std::string> collected;
  ProcessResult result;
  while (platform.WaitForAny(-1, &result, &err) == WaitStatus::kEnded)
    collected[result.id] = result.output;
  EXPECT_EQ(collected, started);
  EXPECT_EQ(platform.WaitForAny(0, &result, &err), WaitStatus::kNoneRunning);
}

TEST(Win32Process, OutputIsCapped) {
  Platform& platform = RealPlatform();
  ProcessId id = 0;
  std::string err;
  ASSERT_TRUE(platform.StartProcess({"child_helper", "noise", "300000"}, &id, &err)) << err;
  ProcessResult result;
  ASSERT_EQ(platform.WaitForAny(-1, &result, &err), WaitStatus::kEnded) << err;
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, std::string(kMaxProcessOutput, 'x'));
}

// The child has ended but the process it started still holds the pipe.
TEST(Win32Process, AChildIsCollectedWhileItsGrandchildHoldsTheOutput) {
  const std::string event_name = "varnel-test-release-" + std::to_string(GetCurrentProcessId());
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, event_name.c_str());
  ASSERT_NE(release, nullptr);
  Platform& platform = RealPlatform();
  ProcessId id = 0;
  std::string err;
  ASSERT_TRUE(platform.StartProcess({"child_helper", "grandchild", event_name}, &id, &err)) << err;
  ProcessResult result;
  ASSERT_EQ(platform.WaitForAny(-1, &result, &err), WaitStatus::kEnded) << err;
  EXPECT_EQ(result.exit_code, 0);
  const DWORD grandchild = static_cast<DWORD>(std::atol(result.output.c_str()));
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, grandchild);
  EXPECT_NE(process, nullptr) << result.output;
  if (process) {
    EXPECT_EQ(WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the wait lasted until the grandchild ended";
    SetEvent(release);
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
  }
  CloseHandle(release);
}

TEST(Win32Process, FindProgramTakesAPathStartProcessSearchesABareName) {
  wchar_t module[MAX_PATH];
  GetModuleFileNameW(nullptr, module, MAX_PATH);
  std::string here = FolderOf(Utf8(module), PathStyle::kWindows);

  // FindProgram: the path as it is, ".exe" added; no search path.
  std::string found, err;
  ASSERT_TRUE(RealPlatform().FindProgram(here + "\\echo_args", &found));
  EXPECT_EQ(found, here + "\\echo_args.exe");
  EXPECT_FALSE(RealPlatform().FindProgram("cmd.exe", &found));
  EXPECT_FALSE(RealPlatform().FindProgram(here + "\\no_such_luac.exe", &found));

  // StartProcess: a bare name beside the running program, then as Windows
  // searches for programs.
  ProcessId id = 0;
  ASSERT_TRUE(RealPlatform().StartProcess({"echo_args", "beside"}, &id, &err)) << err;
  ProcessResult result;
  ASSERT_EQ(RealPlatform().WaitForAny(-1, &result, &err), WaitStatus::kEnded) << err;
  EXPECT_EQ(result.output, "beside\n");
  EXPECT_FALSE(RealPlatform().StartProcess({"no_such_luac.exe", "-o", "a", "a"}, &id, &err));
  EXPECT_EQ(err, "StartProcess(no_such_luac.exe): program not found");
}

}  // namespace
}  // namespace varnel

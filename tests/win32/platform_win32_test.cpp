// The Windows platform layer on a real temporary folder: wide names, share
// modes, read-only targets, device names, and processes started through the
// quoting rules.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "console.h"
#include "files.h"
#include "names.h"
#include "platform.h"
#include "win32_strings.h"
#include "win32_util.h"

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
    Result<std::string> bytes = platform_.ReadFile(path, 100);
    EXPECT_TRUE(bytes) << bytes.error().Text();
    return bytes ? *bytes : std::string();
  }

  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp_.Path()))
      names.insert(Utf8(entry.path().filename().wstring()));
    return names;
  }

  Platform& platform_ = RealPlatform();
  TempDir temp_;
  std::string base_ = temp_.Dir();  // in UTF-8, ending in a backslash
};

TEST_F(Win32PlatformTest, WideNamesSurviveEveryFileOperation) {
  std::string target_dir = base_ + "\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5\\my maps\\";
  Result<> made = platform_.MakeFolders(target_dir);
  ASSERT_TRUE(made) << made.error().Text();
  for (const std::string& name : kWideNames) Write("src\\" + name, "-- " + name);

  Result<FolderListing> listing = platform_.ListFolder(base_ + "src\\");
  ASSERT_TRUE(listing) << listing.error().Text();
  std::map<std::string, bool> listed;
  for (const DirEntry& entry : listing->entries) listed[entry.name] = entry.is_folder;
  EXPECT_EQ(listed.size(), kWideNames.size() + 2);
  EXPECT_TRUE(listed["."]);
  EXPECT_TRUE(listed[".."]);

  for (const std::string& name : kWideNames) {
    SCOPED_TRACE(name);
    ASSERT_EQ(listed.count(name), 1u);
    EXPECT_FALSE(listed[name]);
    // A copy: one read, one replacing write.
    Result<std::string> bytes = platform_.ReadFile(base_ + "src\\" + name);
    ASSERT_TRUE(bytes) << bytes.error().Text();
    Result<> written = platform_.WriteFileAtomic(target_dir + name, *bytes);
    ASSERT_TRUE(written) << written.error().Text();
    EXPECT_EQ(Read(target_dir + name), "-- " + name);
    EXPECT_TRUE(platform_.RemoveFile(target_dir + name));
    EXPECT_TRUE(platform_.RemoveFile(target_dir + name).missing());
  }
}

TEST_F(Win32PlatformTest, IdentityNamesTheFolderNotTheSpelling) {
  Write("a\\x.lua", "");
  Write("b\\x.lua", "");
  Result<FolderListing> a = platform_.ListFolder(base_ + "a\\");
  Result<FolderListing> a_again = platform_.ListFolder(base_ + "b\\..\\A\\");
  Result<FolderListing> b = platform_.ListFolder(base_ + "b\\");
  ASSERT_TRUE(a && a_again && b);
  EXPECT_FALSE(a->identity.empty());
  EXPECT_EQ(a->identity, a_again->identity);
  EXPECT_NE(a->identity, b->identity);
}

TEST_F(Win32PlatformTest, MissingThingsAreToldFromFailures) {
  Write("file.lua", "x");
  EXPECT_TRUE(platform_.ListFolder(base_ + "none\\").missing());
  EXPECT_TRUE(platform_.ReadFile(base_ + "none.lua", 5).missing());
  EXPECT_TRUE(platform_.RemoveFile(base_ + "none\\luac.out").missing());

  Result<> made = platform_.MakeFolders(base_ + "file.lua\\sub\\");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().path.rfind(base_ + "file.lua", 0), 0u) << made.error().Text();
  EXPECT_EQ(made.error().Text().find("MakeFolders"), std::string::npos) << made.error().Text();
}

TEST_F(Win32PlatformTest, WriteOverAReadOnlyFileKeepsItAndFails) {
  std::string to = Write("old.lua", "old");
  ASSERT_TRUE(SetFileAttributesW(Wide(to).c_str(), FILE_ATTRIBUTE_READONLY));
  Result<> written = platform_.WriteFileAtomic(to, "new");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().Text(), to + ": the file is read-only");
  EXPECT_EQ(Read(to), "old");
  SetFileAttributesW(Wide(to).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A script another program holds open cannot be replaced: the chunk is not
// written, the script stays whole, and no temporary file is left. Held
// without leave to write it fails at once; held with leave to write but not
// to delete, the last step (the rename) fails.
TEST_F(Win32PlatformTest, WriteOverAFileHeldOpenKeepsItAndLeavesNothing) {
  for (DWORD share : {DWORD{FILE_SHARE_READ}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE}}) {
    SCOPED_TRACE(share);
    std::string path = Write(kWideNames[2], "print(1)");
    HANDLE held = CreateFileW(Wide(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    Result<> written = platform_.WriteFileAtomic(path, "\x1bLuaP chunk");
    CloseHandle(held);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().path, path);
    EXPECT_EQ(written.error().kind, ErrorKind::kFailed);

    EXPECT_EQ(Read(path), "print(1)");
    EXPECT_EQ(Names(), std::set<std::string>{kWideNames[2]});
  }
  std::string path = base_ + kWideNames[2];
  Result<> written = platform_.WriteFileAtomic(path, "\x1bLuaP chunk");
  ASSERT_TRUE(written) << written.error().Text();
  EXPECT_EQ(Read(path), "\x1bLuaP chunk");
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
  for (const std::string& path : {con, nul}) {
    SCOPED_TRACE(path);
    Result<std::string> read = platform_.ReadFile(path, 5);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().Text(), path + ": not a regular file");
    Result<> written = platform_.WriteFileAtomic(path, "chunk");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().Text(), path + ": not a regular file");
  }
  for (const std::string& path : {con, nul}) DeleteFileW((L"\\\\?\\" + Wide(path)).c_str());
}

// Read shared with no other opener: a file held open elsewhere is reported,
// not read.
TEST_F(Win32PlatformTest, AFileHeldOpenElsewhereIsNotRead) {
  std::string path = Write("busy.lua", "print(1)");
  HANDLE held = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  Result<std::string> read = platform_.ReadFile(path, 5);
  CloseHandle(held);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, ErrorKind::kFailed);
  EXPECT_EQ(read.error().path, path);
  EXPECT_EQ(Read(path), "print(1)");
}

// The folder of the running test program, with a final backslash.
std::string Here() {
  wchar_t module[MAX_PATH];
  GetModuleFileNameW(nullptr, module, MAX_PATH);
  return FolderOf(Utf8(module), PathStyle::kWindows) + "\\";
}

// Runs echo_args with `arguments` and returns what came back.
ProcessResult RunEcho(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {Here() + "echo_args.exe"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  Result<ProcessResult> result = RealPlatform().RunProcess(argv);
  EXPECT_TRUE(result) << result.error().Text();
  return result ? *result : ProcessResult{};
}

// Arguments that need each of the quoting rules (windows_command_line_test.cpp).
TEST(Win32Process, EachArgumentReachesTheChildWhole) {
  const std::vector<std::string> arguments = {
      "-o",
      "data\\maps\\town.lua",
      "",
      "data\\my maps\\old town.lua",
      "C:\\dir with blank\\",
      "trailing\\\\ two",
      "a\"b",
      "a\\\"b",
      "tab\there",
      "\xD0\xB3\xD0\xBE\xD1\x80\xD0\xBE\xD0\xB4 \xC3\xBC\\",
  };
  std::string expected;
  for (const std::string& argument : arguments) expected += argument + "\n";
  ProcessResult result = RunEcho(arguments);
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exit_code, static_cast<int>(arguments.size()));
  EXPECT_EQ(result.output, expected);
}

// Several threads at once, each with its own process and its own output.
TEST(Win32Process, ProcessesRunFromSeveralThreadsAtOnceKeepTheirOwnOutput) {
  const std::vector<std::string> words = {"one", "two", "three", "four", "five", "six"};
  std::vector<std::future<ProcessResult>> runs;
  for (const std::string& word : words)
    runs.push_back(std::async(std::launch::async, [word] { return RunEcho({word, word}); }));
  for (size_t i = 0; i < words.size(); ++i) {
    ProcessResult result = runs[i].get();
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.output, words[i] + "\n" + words[i] + "\n");
  }
}

// A child gets its input and output and no other handle of this program,
// not even an inheritable one such as this program's own output can be: a
// child left running would otherwise keep it open for whoever reads it.
TEST(Win32Process, AChildInheritsOnlyItsOwnInputAndOutput) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE event = CreateEventW(&inherit, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  const std::string number = std::to_string(reinterpret_cast<uintptr_t>(event));
  Result<ProcessResult> result =
      RealPlatform().RunProcess({Here() + "child_helper.exe", "holds", number});
  CloseHandle(event);
  ASSERT_TRUE(result) << result.error().Text();
  EXPECT_EQ(result->output, "no");
}

// Wine fails a start whose child died in its loader with ERROR_INTERNAL_ERROR;
// only that failure is tried again, and not forever.
TEST(Win32Process, OnlyAStartLostInTheLoaderIsTriedAgain) {
  constexpr DWORD kLost = ERROR_INTERNAL_ERROR;
  const struct {
    const char* what;
    std::vector<DWORD> failures;  // what the start gives before it succeeds
    bool started;
    int calls;
    DWORD code;
  } cases[] = {
      {"starts at once", {}, true, 1, 0},
      {"lost twice, then starts", {kLost, kLost}, true, 3, 0},
      {"lost every time: three tries", {kLost, kLost, kLost, kLost}, false, 3, kLost},
      {"another failure is final", {ERROR_FILE_NOT_FOUND}, false, 1, ERROR_FILE_NOT_FOUND},
      {"lost, then another failure", {kLost, ERROR_ACCESS_DENIED}, false, 2, ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int calls = 0;
    Result<> started = win32::StartProcess(
        [&]() -> DWORD {
          const size_t at = static_cast<size_t>(calls++);
          return at < c.failures.size() ? c.failures[at] : 0;
        },
        "p.exe");
    EXPECT_EQ(started.ok(), c.started);
    EXPECT_EQ(calls, c.calls);
    const std::string why = started ? "" : started.error().Text();
    EXPECT_EQ(why, c.started ? "" : win32::ErrorOf("p.exe", c.code).Text());
  }
}

TEST(Win32Process, OutputIsCapped) {
  Result<ProcessResult> result =
      RealPlatform().RunProcess({Here() + "child_helper.exe", "noise", "300000"});
  ASSERT_TRUE(result) << result.error().Text();
  EXPECT_EQ(result->exit_code, 0);
  EXPECT_EQ(result->output, std::string(kMaxProcessOutput, 'x'));
}

// The child has ended but the process it started still holds the pipe.
TEST(Win32Process, AChildIsReportedWhileItsGrandchildHoldsTheOutput) {
  const std::string event_name = "varnel-test-release-" + std::to_string(GetCurrentProcessId());
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, event_name.c_str());
  ASSERT_NE(release, nullptr);
  Result<ProcessResult> result =
      RealPlatform().RunProcess({Here() + "child_helper.exe", "grandchild", event_name});
  ASSERT_TRUE(result) << result.error().Text();
  EXPECT_EQ(result->exit_code, 0);
  const DWORD grandchild = static_cast<DWORD>(std::atol(result->output.c_str()));
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, grandchild);
  EXPECT_NE(process, nullptr) << result->output;
  if (process) {
    EXPECT_EQ(WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the wait lasted until the grandchild ended";
    SetEvent(release);
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
  }
  CloseHandle(release);
}

// FindProgram gives an absolute path, ".exe" added, relative names from the
// current folder; RunProcess runs exactly the path it is given.
TEST(Win32Process, FindProgramGivesAnAbsolutePathAndNothingIsSearched) {
  const std::string here = Here();
  Result<std::string> found = RealPlatform().FindProgram(here + "echo_args");
  ASSERT_TRUE(found) << found.error().Text();
  EXPECT_EQ(*found, here + "echo_args.exe");
  EXPECT_TRUE(RealPlatform().FindProgram("cmd.exe").missing());
  EXPECT_TRUE(RealPlatform().FindProgram(here + "no_such_luac.exe").missing());
  EXPECT_TRUE(RealPlatform().FindProgram(here + "con").missing());

  const std::string previous = CurrentFolder();
  ASSERT_TRUE(ChangeFolder(here));
  Result<std::string> bare = RealPlatform().FindProgram("echo_args");
  Result<ProcessResult> not_beside = RealPlatform().RunProcess({"no_such_luac.exe", "-o", "a", "a"});
  ASSERT_TRUE(ChangeFolder(previous));
  ASSERT_TRUE(bare) << bare.error().Text();
  EXPECT_EQ(*bare, here + "echo_args.exe");
  EXPECT_TRUE(IsAbsolutePath(*bare));
  ASSERT_FALSE(not_beside);
  EXPECT_EQ(not_beside.error().path, "no_such_luac.exe");
  EXPECT_EQ(not_beside.error().reason.find("Process"), std::string::npos)
      << not_beside.error().Text();

  // Not even a program beside this one is found for a bare name elsewhere.
  TempDir elsewhere;
  ASSERT_TRUE(ChangeFolder(elsewhere.Dir()));
  Result<ProcessResult> bare_run = RealPlatform().RunProcess({"echo_args.exe", "x"});
  ASSERT_TRUE(ChangeFolder(previous));
  EXPECT_FALSE(bare_run);
}

}  // namespace
}  // namespace varnel

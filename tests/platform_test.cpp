// The real platform layer on real files.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "files.h"
#include "platform.h"

namespace varnel {
namespace {

using namespace varnel::testing;

class PlatformTest : public ::testing::Test {
 protected:
  Platform& platform = RealPlatform();
  TempDir temp;
  std::string err;
};

TEST_F(PlatformTest, ListFolderYieldsEveryEntryAndWhetherItIsAFolder) {
  WriteFile(temp.Dir() + "a.lua", "x");
  WriteFile(temp.Dir() + ".hidden.lua", "x");
  fs::create_directory(temp.Path() / "sub");
  fs::create_directory(temp.Path() / "old.lua");
#ifndef _WIN32
  fs::create_directory_symlink(temp.Path() / "sub", temp.Path() / "link");
#endif
  FolderListing listing;
  ASSERT_EQ(platform.ListFolder(temp.Dir(), &listing, &err), Status::kOk) << err;
  std::set<std::string> folders, files;
  for (const DirEntry& e : listing.entries)
    (e.is_folder ? folders : files).insert(e.name);
  std::set<std::string> expected_folders{".", "..", "sub", "old.lua"};
#ifndef _WIN32
  expected_folders.insert("link");
#endif
  EXPECT_EQ(folders, expected_folders);
  EXPECT_EQ(files, (std::set<std::string>{"a.lua", ".hidden.lua"}));
  EXPECT_FALSE(listing.identity.empty());

  FolderListing sub;
  ASSERT_EQ(platform.ListFolder(temp.Dir() + "sub" + kNativeSeparator, &sub, &err), Status::kOk);
  EXPECT_NE(sub.identity, listing.identity);
}

TEST_F(PlatformTest, ListFolderTellsMissingFromFailed) {
  FolderListing listing;
  EXPECT_EQ(platform.ListFolder(temp.Dir() + "none" + kNativeSeparator, &listing, &err),
            Status::kMissing);
  WriteFile(temp.Dir() + "file", "x");
  EXPECT_EQ(platform.ListFolder(temp.Dir() + "file" + kNativeSeparator, &listing, &err),
            Status::kFailed);
  EXPECT_NE(err.find("file"), std::string::npos) << err;
}

TEST_F(PlatformTest, ForceFoldersMakesEveryMissingParent) {
  const std::string deep = temp.Dir() + Native("a/b/c/");
  EXPECT_TRUE(platform.ForceFolders(deep, &err)) << err;
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(platform.ForceFolders(deep, &err)) << "an existing folder is no error";

  WriteFile(temp.Dir() + "blocker", "x");
  EXPECT_FALSE(platform.ForceFolders(temp.Dir() + Native("blocker/inner/"), &err));
  EXPECT_NE(err.find("blocker"), std::string::npos) << err;
  const std::string file_as_folder = temp.Dir() + Native("blocker/");
  EXPECT_FALSE(platform.ForceFolders(file_as_folder, &err));
  EXPECT_EQ(err, "ForceFolders(" + file_as_folder + "): not a folder");
}

TEST_F(PlatformTest, ReadFileHeadReadsUpToCount) {
  const struct {
    std::string contents;
    std::string expected;
  } cases[] = {{"\x1bLuaP rest", "\x1bLuaP"}, {"ab", "ab"}, {"", ""}};
  for (const auto& c : cases) {
    WriteFile(temp.Dir() + "f.lua", c.contents);
    std::string head;
    EXPECT_EQ(platform.ReadFileHead(temp.Dir() + "f.lua", 5, &head, &err), Status::kOk);
    EXPECT_EQ(head, c.expected);
  }
  std::string head;
  EXPECT_EQ(platform.ReadFileHead(temp.Dir() + "none.lua", 5, &head, &err), Status::kMissing);
}

TEST_F(PlatformTest, CopyFileOverReplacesTheWholeTarget) {
  WriteFile(temp.Dir() + "from", "short");
  WriteFile(temp.Dir() + "to", "a much longer old content");
  EXPECT_TRUE(platform.CopyFileOver(temp.Dir() + "from", temp.Dir() + "to", &err)) << err;
  EXPECT_EQ(ReadFile(temp.Dir() + "to"), "short");

  EXPECT_FALSE(platform.CopyFileOver(temp.Dir() + "gone", temp.Dir() + "to", &err));
  EXPECT_EQ(ReadFile(temp.Dir() + "to"), "short");
}

TEST_F(PlatformTest, CopyFileOverLeavesAReadOnlyTargetAlone) {
  WriteFile(temp.Dir() + "from", "new");
  WriteFile(temp.Dir() + "to", "protected");
  fs::permissions(temp.Path() / "to", fs::perms::owner_write | fs::perms::group_write |
                                          fs::perms::others_write, fs::perm_options::remove);
  EXPECT_FALSE(platform.CopyFileOver(temp.Dir() + "from", temp.Dir() + "to", &err));
  EXPECT_EQ(ReadFile(temp.Dir() + "to"), "protected");
  EXPECT_NE(err.find("to"), std::string::npos) << err;
}

// The names in `folder`, sorted.
std::set<std::string> NamesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

#ifndef _WIN32
TEST_F(PlatformTest, CopyFileOverGivesNewTargetsTheDefaultModeAndKeepsOldOnes) {
  const mode_t old_mask = umask(022);
  const struct {
    const char* what;
    mode_t source_mode;
    mode_t target_mode;  // 0: no target
    mode_t expected;
  } cases[] = {
      {"new target", 0700, 0, 0644},
      {"private target", 0644, 0600, 0600},
      {"executable target", 0600, 0755, 0755},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(temp.Path() / "to");
    WriteFile(temp.Dir() + "from", "new");
    chmod((temp.Dir() + "from").c_str(), c.source_mode);
    if (c.target_mode != 0) {
      WriteFile(temp.Dir() + "to", "old");
      chmod((temp.Dir() + "to").c_str(), c.target_mode);
    }
    ASSERT_TRUE(platform.CopyFileOver(temp.Dir() + "from", temp.Dir() + "to", &err)) << err;
    struct stat st;
    ASSERT_EQ(stat((temp.Dir() + "to").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expected);
    EXPECT_EQ(ReadFile(temp.Dir() + "to"), "new");
    EXPECT_EQ(NamesIn(temp.Path()), (std::set<std::string>{"from", "to"}));
  }
  umask(old_mask);
}

// Runs `write` with files limited to `bytes`: a write past it fails with
// EFBIG, as one on a full disk fails with ENOSPC.
template <typename Write>
bool WithFileSizeLimit(rlim_t bytes, Write write) {
  rlimit old_limit;
  if (getrlimit(RLIMIT_FSIZE, &old_limit) != 0) return false;
  rlimit limit = old_limit;
  limit.rlim_cur = bytes;
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  const bool result = write();
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  return result;
}

// A copy that fails part-way through leaves the old target whole and no
// temporary file behind. The file-size limit makes writes fail, as a full
// disk would.
TEST_F(PlatformTest, CopyFileOverThatFailsMidwayKeepsTheOldTarget) {
  WriteFile(temp.Dir() + "from", std::string(256 * 1024, 'n'));
  WriteFile(temp.Dir() + "to.lua", "old target");
  const bool copied = WithFileSizeLimit(64 * 1024, [&] {
    return platform.CopyFileOver(temp.Dir() + "from", temp.Dir() + "to.lua", &err);
  });

  EXPECT_FALSE(copied);
  EXPECT_EQ(err, "CopyFile(" + temp.Dir() + "to.lua): " + std::strerror(EFBIG));
  EXPECT_EQ(ReadFile(temp.Dir() + "to.lua"), "old target");
  EXPECT_EQ(NamesIn(temp.Path()), (std::set<std::string>{"from", "to.lua"}));
}

// The same on a real full disk: a small tmpfs, where the system allows
// mounting one (as root, outside most containers).
TEST_F(PlatformTest, CopyFileOverOntoAFullDiskKeepsTheOldTarget) {
  const std::string disk = temp.Dir() + "disk";
  fs::create_directory(disk);
  if (mount("varnel-test", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{disk};
  WriteFile(temp.Dir() + "from", std::string(256 * 1024, 'n'));
  WriteFile(disk + "/to.lua", "old target");

  EXPECT_FALSE(platform.CopyFileOver(temp.Dir() + "from", disk + "/to.lua", &err));
  EXPECT_EQ(err, "CopyFile(" + disk + "/to.lua): " + std::strerror(ENOSPC));
  EXPECT_EQ(ReadFile(disk + "/to.lua"), "old target");
  EXPECT_EQ(NamesIn(disk), std::set<std::string>{"to.lua"});
}

// A fifo would block the open, a socket cannot be opened, a device may act
// when opened: none is read, written or replaced.
TEST_F(PlatformTest, SpecialFilesAreNeverOpened) {
  WriteFile(temp.Dir() + "plain.lua", "x");
  ASSERT_EQ(MakeSpecialFile(temp.Dir() + "fifo.lua", false), "");
  ASSERT_EQ(MakeSpecialFile(temp.Dir() + "socket.lua", true), "");
  fs::create_symlink("/dev/null", temp.Path() / "device.lua");
  fs::create_symlink(temp.Path() / "fifo.lua", temp.Path() / "link-to-fifo.lua");
  for (const char* name : {"fifo.lua", "socket.lua", "device.lua", "link-to-fifo.lua"}) {
    SCOPED_TRACE(name);
    const std::string path = temp.Dir() + name;
    std::string head;
    EXPECT_EQ(platform.ReadFileHead(path, 5, &head, &err), Status::kFailed);
    EXPECT_EQ(err, "ReadFileHead(" + path + "): not a regular file");

    EXPECT_FALSE(platform.CopyFileOver(path, temp.Dir() + "copy.lua", &err));
    EXPECT_EQ(err, "CopyFile(" + path + "): not a regular file");
    EXPECT_FALSE(Exists(temp.Dir() + "copy.lua"));

    const fs::file_type type = fs::status(path).type();
    EXPECT_FALSE(platform.CopyFileOver(temp.Dir() + "plain.lua", path, &err));
    EXPECT_EQ(err, "CopyFile(" + path + "): not a regular file");
    EXPECT_EQ(fs::status(path).type(), type);
  }
  EXPECT_EQ(NamesIn(temp.Path()), (std::set<std::string>{"plain.lua", "fifo.lua", "socket.lua",
                                                         "device.lua", "link-to-fifo.lua"}));
}
#endif

TEST_F(PlatformTest, LockFolderIsExclusiveUntilReleased) {
  const std::string folder = temp.Dir() + Native("data/");
  ASSERT_TRUE(platform.ForceFolders(folder, &err)) << err;
  std::unique_ptr<FolderLock> first, second;
  bool busy = true;
  ASSERT_TRUE(platform.LockFolder(folder, &first, &busy, &err)) << err;
  EXPECT_FALSE(busy);
  // Another name for the same folder finds it taken.
  for (const std::string& name : {folder, temp.Dir() + Native("data/./")}) {
    EXPECT_FALSE(platform.LockFolder(name, &second, &busy, &err)) << name;
    EXPECT_TRUE(busy) << name;
    EXPECT_NE(err.find(temp.Path().filename().string()), std::string::npos) << err;
  }
#ifndef _WIN32
  // As does another process.
  const std::vector<std::string> try_lock = {"flock", "--nonblock", folder, "true"};
  ProcessId id;
  ProcessResult result;
  ASSERT_TRUE(platform.StartProcess(try_lock, &id, &err)) << err;
  ASSERT_EQ(platform.WaitForAny(-1, &result, &err), WaitStatus::kEnded);
  EXPECT_EQ(result.exit_code, 1) << result.output;
#endif
  first.reset();
  ASSERT_TRUE(platform.LockFolder(folder, &second, &busy, &err)) << err;
  second.reset();
#ifndef _WIN32
  ASSERT_TRUE(platform.StartProcess(try_lock, &id, &err)) << err;
  ASSERT_EQ(platform.WaitForAny(-1, &result, &err), WaitStatus::kEnded);
  EXPECT_EQ(result.exit_code, 0) << result.output;
#endif

  EXPECT_FALSE(platform.LockFolder(temp.Dir() + Native("none/"), &first, &busy, &err));
  EXPECT_FALSE(busy);
  EXPECT_EQ(err.rfind("LockFolder(" + temp.Dir() + Native("none/") + "): ", 0), 0u) << err;
}

TEST_F(PlatformTest, RemoveFileTellsMissing) {
  WriteFile(temp.Dir() + "luac.out", "x");
  EXPECT_EQ(platform.RemoveFile(temp.Dir() + "luac.out", &err), Status::kOk);
  EXPECT_FALSE(Exists(temp.Dir() + "luac.out"));
  EXPECT_EQ(platform.RemoveFile(temp.Dir() + "luac.out", &err), Status::kMissing);
}

TEST_F(PlatformTest, ReadWholeFileReadsEveryByte) {
  std::string big;
  for (int i = 0; i < 100000; ++i) big.push_back(static_cast<char>(i * 7));
  const struct {
    std::string contents;
  } cases[] = {{""}, {"x = 1\r\n"}, {big}};
  for (const auto& c : cases) {
    WriteFile(temp.Dir() + "f.lua", c.contents);
    std::string bytes;
    EXPECT_EQ(platform.ReadWholeFile(temp.Dir() + "f.lua", &bytes, &err), Status::kOk) << err;
    EXPECT_TRUE(bytes == c.contents) << c.contents.size() << " bytes";
  }
  std::string bytes;
  EXPECT_EQ(platform.ReadWholeFile(temp.Dir() + "none.lua", &bytes, &err), Status::kMissing);
  EXPECT_EQ(platform.ReadWholeFile(temp.Dir(), &bytes, &err), Status::kFailed);
}

TEST_F(PlatformTest, WriteFileAtomicMakesOrReplacesAFile) {
  const std::string path = temp.Dir() + "a.lua";
  EXPECT_TRUE(platform.WriteFileAtomic(path, "first", &err)) << err;
  EXPECT_EQ(ReadFile(path), "first");
  EXPECT_TRUE(platform.WriteFileAtomic(path, std::string("\x1bLuaP\0second", 12), &err)) << err;
  EXPECT_EQ(ReadFile(path), std::string("\x1bLuaP\0second", 12));
  EXPECT_EQ(NamesIn(temp.Path()), std::set<std::string>{"a.lua"});
#ifndef _WIN32
  chmod(path.c_str(), 0640);
  EXPECT_TRUE(platform.WriteFileAtomic(path, "third", &err)) << err;
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
#endif
}

TEST_F(PlatformTest, WriteFileAtomicLeavesAReadOnlyFileOrAFolderAlone) {
  const std::string path = temp.Dir() + "kept.lua";
  WriteFile(path, "protected");
  fs::permissions(PathOf(path), fs::perms::owner_write | fs::perms::group_write |
                                    fs::perms::others_write, fs::perm_options::remove);
  EXPECT_FALSE(platform.WriteFileAtomic(path, "chunk", &err));
  EXPECT_EQ(err, "WriteFile(" + path + "): the file is read-only");
  EXPECT_EQ(ReadFile(path), "protected");

  fs::create_directory(temp.Path() / "folder.lua");
  EXPECT_FALSE(platform.WriteFileAtomic(temp.Dir() + "folder.lua", "chunk", &err));
  EXPECT_EQ(err, "WriteFile(" + temp.Dir() + "folder.lua): not a regular file");
  EXPECT_EQ(NamesIn(temp.Path()), (std::set<std::string>{"kept.lua", "folder.lua"}));
}

#ifndef _WIN32
// A write that fails part-way leaves the old file whole and no temporary
// file behind. The file-size limit makes writes fail, as a full disk would.
TEST_F(PlatformTest, WriteFileAtomicThatFailsMidwayKeepsTheOldFile) {
  const std::string path = temp.Dir() + "big.lua";
  WriteFile(path, "old script");
  const bool written = WithFileSizeLimit(64 * 1024, [&] {
    return platform.WriteFileAtomic(path, std::string(256 * 1024, 'c'), &err);
  });

  EXPECT_FALSE(written);
  EXPECT_EQ(err, "WriteFile(" + path + "): " + std::strerror(EFBIG));
  EXPECT_EQ(ReadFile(path), "old script");
  EXPECT_EQ(NamesIn(temp.Path()), std::set<std::string>{"big.lua"});
}
#endif

TEST_F(PlatformTest, FindProgramTakesThePathAsItIs) {
  std::string found;
  EXPECT_TRUE(platform.FindProgram(STAND_IN_LUAC, &found));
  EXPECT_EQ(found, STAND_IN_LUAC);
  EXPECT_FALSE(platform.FindProgram(temp.Dir() + "no-such-program", &found));
  WriteFile(temp.Dir() + "not-a-program", "text");
#ifndef _WIN32
  EXPECT_FALSE(platform.FindProgram(temp.Dir() + "not-a-program", &found));
  // A bare name is a file of the current folder, never one on PATH.
  EXPECT_FALSE(platform.FindProgram("sh", &found));
  Workspace workspace;
  fs::copy_file(STAND_IN_LUAC, "luac");
  ASSERT_TRUE(platform.FindProgram("luac", &found));
  EXPECT_EQ(found, "./luac");
#else
  EXPECT_FALSE(platform.FindProgram("cmd.exe", &found));
#endif
}

// Runs the stand-in compiler with `args` and returns what it logged.
class ProcessTest : public PlatformTest {
 protected:
  ProcessResult RunToEnd(const std::vector<std::string>& argv) {
    ProcessId id;
    EXPECT_TRUE(platform.StartProcess(argv, &id, &err)) << err;
    ProcessResult result;
    EXPECT_EQ(platform.WaitForAny(-1, &result, &err), WaitStatus::kEnded) << err;
    EXPECT_EQ(result.id, id);
    return result;
  }
  std::string log_ = temp.Dir() + "args.log";
  ScopedEnv log_env_{"STAND_IN_LOG", log_};
};

std::string Hex(const std::string& text) {
  std::string out;
  char buffer[3];
  for (unsigned char c : text) {
    std::snprintf(buffer, sizeof buffer, "%02x", c);
    out += buffer;
  }
  return out;
}

TEST_F(ProcessTest, EachArgumentArrivesWhole) {
  const std::vector<std::string> args = {
      "-o", "with blank", "quote\"in", "ends in backslash\\", "-leading-dash", "semi;$(x)`y`",
#ifndef _WIN32
      "new\nline", "not \xff utf-8",
#endif
  };
  std::vector<std::string> argv{STAND_IN_LUAC};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessResult result = RunToEnd(argv);
  std::string expected;
  for (const std::string& a : args) expected += (expected.empty() ? "" : " ") + Hex(a);
  EXPECT_EQ(ReadFile(log_), expected + "\n");
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exit_code, 2);  // not the stand-in's usage
  EXPECT_NE(result.output.find("usage"), std::string::npos) << result.output;
}

TEST_F(ProcessTest, ExitCodeAndOutputAreCaptured) {
  WriteFile(temp.Dir() + "bad.lua", "x = FAIL");
  WriteFile(temp.Dir() + "good.lua", "x = 1");
  ProcessResult bad = RunToEnd({STAND_IN_LUAC, "-o", temp.Dir() + "bad.lua", temp.Dir() + "bad.lua"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.output.find("near `FAIL'"), std::string::npos) << bad.output;
  ProcessResult good =
      RunToEnd({STAND_IN_LUAC, "-o", temp.Dir() + "good.lua", temp.Dir() + "good.lua"});
  EXPECT_EQ(good.exit_code, 0);
  EXPECT_EQ(ReadFile(temp.Dir() + "good.lua"), kChunk + "x = 1");
}

TEST_F(ProcessTest, StartFailsForAMissingProgram) {
  ProcessId id;
  EXPECT_FALSE(platform.StartProcess({temp.Dir() + "no-such-luac", "-o", "a", "a"}, &id, &err));
  EXPECT_NE(err.find("no-such-luac"), std::string::npos) << err;
  ProcessResult result;
  EXPECT_EQ(platform.WaitForAny(0, &result, &err), WaitStatus::kNoneRunning);
}

TEST_F(ProcessTest, WaitForAnyReturnsEachProcessOnce) {
  std::set<ProcessId> started, ended;
  for (int i = 0; i < 3; ++i) {
    ProcessId id;
    ASSERT_TRUE(platform.StartProcess({STAND_IN_LUAC}, &id, &err)) << err;
    started.insert(id);
  }
  ProcessResult result;
  while (platform.WaitForAny(-1, &result, &err) == WaitStatus::kEnded) ended.insert(result.id);
  EXPECT_EQ(ended, started);
}

#ifndef _WIN32
TEST_F(ProcessTest, OutputIsCappedAndTheRestDrained) {
  // Were the rest not read, the child would block on a full pipe for good.
  ProcessResult result = RunToEnd({"sh", "-c", "head -c 1000000 /dev/zero; echo done >&2"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, std::string(kMaxProcessOutput, '\0'));
}

// A child that closes its output early gives no sign when it ends; the wait
// still keeps to its timeout, and still sees the end.
TEST_F(ProcessTest, WaitForAnyTimesOutForAChildWithoutOutput) {
  const std::string go = temp.Dir() + "go";
  ProcessId id;
  ASSERT_TRUE(platform.StartProcess(
      {"sh", "-c", "exec >&- 2>&-; for i in $(seq 200); do [ -e \"$0\" ] && exit 0; sleep 0.05; done; exit 3",
       go},
      &id, &err))
      << err;
  ProcessResult result;
  EXPECT_EQ(platform.WaitForAny(10, &result, &err), WaitStatus::kTimedOut);
  WriteFile(go, "");
  ASSERT_EQ(platform.WaitForAny(-1, &result, &err), WaitStatus::kEnded) << err;
  EXPECT_EQ(result.id, id);
  EXPECT_EQ(result.exit_code, 0);
}

// The child has ended but the process it started still holds the pipe.
TEST_F(ProcessTest, WaitForAnyReportsAChildWhoseGrandchildHoldsItsOutput) {
  ProcessId id;
  ASSERT_TRUE(platform.StartProcess({"sh", "-c", "sleep 60 & echo $!"}, &id, &err)) << err;
  ProcessResult result;
  ASSERT_EQ(platform.WaitForAny(-1, &result, &err), WaitStatus::kEnded) << err;
  EXPECT_EQ(result.exit_code, 0);
  const pid_t grandchild = static_cast<pid_t>(std::atoi(result.output.c_str()));
  ASSERT_GT(grandchild, 0) << result.output;
  EXPECT_EQ(kill(grandchild, 0), 0) << "the wait lasted until the grandchild ended";
  kill(grandchild, SIGKILL);
}

TEST_F(ProcessTest, WaitForAnyTimesOut) {
  ProcessId id;
  ASSERT_TRUE(platform.StartProcess({"sleep", "0.3"}, &id, &err)) << err;
  ProcessResult result;
  EXPECT_EQ(platform.WaitForAny(10, &result, &err), WaitStatus::kTimedOut);
  EXPECT_EQ(platform.WaitForAny(-1, &result, &err), WaitStatus::kEnded);
  EXPECT_EQ(result.exit_code, 0);
}
#endif

}  // namespace
}  // namespace varnel

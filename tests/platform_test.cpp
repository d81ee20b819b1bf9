// The host's platform layer on real files, processes and notifications. Each
// test gets a fresh temporary folder.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <thread>

#include "stand_in_chunk.h"
#include "console.h"
#include "files.h"
#include "platform.h"
#include "watch.h"

namespace varnel {
namespace {

using namespace varnel::testing;

// Runs the platform object from RealPlatform() against the operating system and checks what a
// caller may rely on: contents, error kinds, error texts and what is left in the folder. Tests set
// the scene with the unqualified helpers and std::filesystem, call one method through `platform`,
// then look at the disk again by those other means, so a method is not judged by its own word.
// ProcessTest adds a log path and an environment setting for the child programs. Some tests change
// state of the whole process, such as the umask, a file-size limit or signal handlers, and put it
// back before they end.
class PlatformTest : public ::testing::Test {
 protected:
  Platform& platform = RealPlatform();
  TempDir temp;
};

// The names in `folder`, sorted.
std::set<std::string> NamesIn(const fs::path& folder) {
  std::set<std::string> names;
  // directory_iterator leaves out "." and "..", so tests can compare the whole set. A temporary
  // file left behind by a write would show up as one name too many.
  for (auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

TEST_F(PlatformTest, ListFolderYieldsEveryEntryAndWhetherItIsAFolder) {
  WriteFile(temp.Dir() + "a.lua", "x");
  WriteFile(temp.Dir() + ".hidden.lua", "x");
  fs::create_directory(temp.Path() / "sub");
  fs::create_directory(temp.Path() / "old.lua");
#ifndef _WIN32
  fs::create_directory_symlink(temp.Path() / "sub", temp.Path() / "link");
#endif
  Result<FolderListing> listing = platform.ListFolder(temp.Dir());
  ASSERT_TRUE(listing) << listing.error().Text();
  std::set<std::string> folders, files;
  // The conditional picks the set by reference, so each name lands in exactly one of them and a
  // wrong is_folder flag breaks both comparisons below.
  for (const DirEntry& e : listing->entries) (e.is_folder ? folders : files).insert(e.name);
  // Unlike directory_iterator, ListFolder passes "." and ".." on, so a caller that descends into
  // folders has to skip them itself. "old.lua" is here because the name says nothing about the
  // type.
  std::set<std::string> expected_folders{".", "..", "sub", "old.lua"};
#ifndef _WIN32
  // A link to a folder counts as a folder, which is how a walk can come back to where it has been.
  // The identity check further down is what lets it notice.
  expected_folders.insert("link");
#endif
  EXPECT_EQ(folders, expected_folders);
  EXPECT_EQ(files, (std::set<std::string>{"a.lua", ".hidden.lua"}));
  EXPECT_FALSE(listing->identity.empty());

  Result<FolderListing> sub = platform.ListFolder(temp.Dir() + "sub" + kNativeSeparator);
  ASSERT_TRUE(sub) << sub.error().Text();
  EXPECT_NE(sub->identity, listing->identity);
#ifndef _WIN32
  // A link leads to the same folder: the walk sees the loop by its identity.
  Result<FolderListing> link = platform.ListFolder(temp.Dir() + "link/");
  ASSERT_TRUE(link) << link.error().Text();
  EXPECT_EQ(link->identity, sub->identity);
#endif
}

TEST_F(PlatformTest, ListFolderTellsMissingFromFailed) {
  const std::string none = temp.Dir() + "none" + kNativeSeparator;
  Result<FolderListing> missing = platform.ListFolder(none);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.missing());
  // The error carries the path just as the caller gave it, trailing separator included.
  EXPECT_EQ(missing.error().path, none);

  WriteFile(temp.Dir() + "file", "x");
  const std::string file_as_folder = temp.Dir() + "file" + kNativeSeparator;
  Result<FolderListing> failed = platform.ListFolder(file_as_folder);
  ASSERT_FALSE(failed);
  // The name exists but is a file, so this must not come out as missing: a caller that treats a
  // missing folder as an empty one would otherwise pass over a real error.
  EXPECT_EQ(failed.error().kind, ErrorKind::kFailed);
#ifndef _WIN32
  EXPECT_EQ(failed.error().Text(), file_as_folder + ": not a folder");
#endif
}

TEST_F(PlatformTest, MakeFoldersMakesEveryMissingParent) {
  const std::string deep = temp.Dir() + Native("a/b/c/");
  Result<> made = platform.MakeFolders(deep);
  EXPECT_TRUE(made) << made.error().Text();
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(platform.MakeFolders(deep)) << "an existing folder is no error";

  WriteFile(temp.Dir() + "blocker", "x");
  Result<> inner = platform.MakeFolders(temp.Dir() + Native("blocker/inner/"));
  ASSERT_FALSE(inner);
  // The check asks only that the path mentions the blocking file, which leaves open whether the
  // error names the blocker itself or the folder wanted below it.
  EXPECT_NE(inner.error().path.find("blocker"), std::string::npos) << inner.error().Text();
  const std::string file_as_folder = temp.Dir() + Native("blocker/");
  // Here the last component itself is the file. That something of this name exists is not enough
  // for success; it has to be a folder.
  Result<> taken = platform.MakeFolders(file_as_folder);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().Text(), file_as_folder + ": not a folder");
}

TEST_F(PlatformTest, ReadFileReadsUpToTheLimit) {
  std::string big;
  // As 7 is odd, any 256 bytes in a row hold every byte value once, for example i = 37 gives 259,
  // stored as 3. NUL, CR and LF are therefore all present, and a read that stops at a NUL or
  // translates line ends would show.
  for (int i = 0; i < 100000; ++i) big.push_back(static_cast<char>(i * 7));
  // The limit is a maximum, not a demand: "ab" with limit 5 gives both bytes, and limit 0 gives an
  // empty result without an error. The 70000 and big.size() cases cut a large file in the middle
  // and exactly at its end.
  const struct {
    std::string contents;
    size_t limit;
    std::string expected;
  } cases[] = {
      {"\x1bLuaP rest", 5, "\x1bLuaP"},
      {"ab", 5, "ab"},
      {"", 5, ""},
      {"abc", 0, ""},
      {"x = 1\r\n", kWholeFile, "x = 1\r\n"},
      {"", kWholeFile, ""},
      {big, kWholeFile, big},
      {big, 70000, big.substr(0, 70000)},
      {big, big.size(), big},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.contents.size()) + " bytes, limit " + std::to_string(c.limit));
    WriteFile(temp.Dir() + "f.lua", c.contents);
    Result<std::string> bytes = platform.ReadFile(temp.Dir() + "f.lua", c.limit);
    ASSERT_TRUE(bytes) << bytes.error().Text();
    // Compared inside EXPECT_TRUE so that a mismatch prints a byte count rather than up to 100000
    // binary bytes twice.
    EXPECT_TRUE(*bytes == c.expected) << bytes->size() << " bytes";
  }
  Result<std::string> none = platform.ReadFile(temp.Dir() + "none.lua");
  EXPECT_TRUE(none.missing());
  Result<std::string> folder = platform.ReadFile(temp.Dir());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind, ErrorKind::kFailed);
#ifndef _WIN32
  EXPECT_EQ(folder.error().Text(), temp.Dir() + ": not a regular file");
#endif
}

TEST_F(PlatformTest, RemoveFileTellsMissing) {
  WriteFile(temp.Dir() + "luac.out", "x");
  EXPECT_TRUE(platform.RemoveFile(temp.Dir() + "luac.out"));
  EXPECT_FALSE(Exists(temp.Dir() + "luac.out"));
  // Removing a file that is gone is an error of its own kind, so a caller that only wants the file
  // away can let missing() pass.
  Result<> again = platform.RemoveFile(temp.Dir() + "luac.out");
  EXPECT_TRUE(again.missing());
  EXPECT_EQ(again.error().path, temp.Dir() + "luac.out");
}

TEST_F(PlatformTest, IdentifyFileTellsVersionsOfAFileApartWithoutReadingIt) {
  const std::string path = temp.Dir() + "a.lua";
  WriteFile(path, "12345");
  Result<FileIdentity> first = platform.IdentifyFile(path);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(first->size, 5u);
  // Two looks at an untouched file must compare equal, or everything would seem changed each time
  // it is looked at.
  EXPECT_EQ(*platform.IdentifyFile(path), *first);
  // The time in nanoseconds, the bytes kept. Two times are set, as the C++
  // library sets them: MinGW's sets whole seconds only, so there the step is
  // whole seconds; elsewhere it has nanoseconds in it.
#ifdef _WIN32
  const auto step = std::chrono::seconds(3);
#else
  const auto step = std::chrono::seconds(3) + std::chrono::nanoseconds(1500);
#endif
  const fs::file_time_type when = fs::last_write_time(PathOf(path));
  // Setting the time to its own value brings it to the precision the library can set. Without
  // this, a file time ending in .7 s could lose that fraction in the second call only, and the
  // difference would come out as 2.3 s instead of 3 s.
  fs::last_write_time(PathOf(path), when);
  Result<FileIdentity> before = platform.IdentifyFile(path);
  fs::last_write_time(PathOf(path), when + step);
  Result<FileIdentity> touched = platform.IdentifyFile(path);
  ASSERT_TRUE(before && touched);
  // Off Windows the difference must be exactly 3000001500 ns. A platform that kept only seconds,
  // or microseconds, would lose some of the last 1500.
  EXPECT_EQ(touched->modified_ns - before->modified_ns,
            std::chrono::duration_cast<std::chrono::nanoseconds>(step).count());
  // Changing the time leaves the file the same one, so only modified_ns may move.
  EXPECT_EQ(touched->index, first->index);
  // Replaced through a rename: another file, though size and time match.
  ASSERT_TRUE(platform.WriteFileAtomic(path, "54321"));
  // The new content is also five bytes long, and this gives it the time of the old file too. That
  // leaves the index as the one field that can tell the two apart.
  fs::last_write_time(PathOf(path), when + step);
  Result<FileIdentity> replaced = platform.IdentifyFile(path);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->size, touched->size);
  EXPECT_EQ(replaced->modified_ns, touched->modified_ns);
  EXPECT_NE(replaced->index, touched->index);
  // A folder has one too; a missing path is told apart.
  EXPECT_TRUE(platform.IdentifyFile(temp.Dir()));
  Result<FileIdentity> missing = platform.IdentifyFile(temp.Dir() + "none.lua");
  EXPECT_TRUE(missing.missing());
  EXPECT_EQ(missing.error().path, temp.Dir() + "none.lua");
}

// Only an empty folder is removed; a missing one is told apart.
TEST_F(PlatformTest, RemoveFolderTakesOnlyAnEmptyFolder) {
  const std::string empty = temp.Dir() + "empty" + kNativeSeparator;
  const std::string full = temp.Dir() + "full" + kNativeSeparator;
  fs::create_directories(PathOf(empty));
  fs::create_directories(PathOf(full));
  WriteFile(full + "a.lua", "x = 1");
  EXPECT_TRUE(platform.RemoveFolder(empty));
  EXPECT_FALSE(Exists(empty));
  // The refusal must come before anything inside is touched, which the check for a.lua confirms.
  EXPECT_FALSE(platform.RemoveFolder(full));
  EXPECT_TRUE(Exists(full + "a.lua"));
  Result<> missing = platform.RemoveFolder(empty);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.missing());
}

// Synced or not, asked for by the caller or by the platform, a write makes
// the same file and leaves nothing else.
TEST_F(PlatformTest, WriteFileAtomicMakesOrReplacesAFile) {
  // Syncing can be asked for per call or through the platform object, so the third case passes kNo
  // to a platform made with kYes. All three must leave the same result on disk.
  const struct {
    const char* what;
    Platform& platform;
    Sync sync;
  } cases[] = {
      {"plain", platform, Sync::kNo},
      {"synced", platform, Sync::kYes},
      {"every write synced", RealPlatform(Sync::kYes), Sync::kNo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = temp.Dir() + "a.lua";
    // With the file gone, the first write of each round has to create it and the second has to
    // replace it, so both ways are taken under each sync setting.
    fs::remove(PathOf(path));
    EXPECT_TRUE(c.platform.WriteFileAtomic(path, "a much longer first content", c.sync));
    EXPECT_EQ(ReadFile(path), "a much longer first content");
    // A copy: one read and one write at once.
    WriteFile(temp.Dir() + "from", std::string("\x1bLuaP\0second", 12));
    Result<std::string> copied = c.platform.ReadFile(temp.Dir() + "from");
    ASSERT_TRUE(copied);
    // The new content has 12 bytes and the old one 27, so a write into the old file without
    // cutting it would leave a tail.
    EXPECT_TRUE(c.platform.WriteFileAtomic(path, *copied, c.sync));
    // The explicit length keeps the NUL and what follows it; built from the literal alone, the
    // string would end after five bytes.
    EXPECT_EQ(ReadFile(path), std::string("\x1bLuaP\0second", 12));
    EXPECT_EQ(NamesIn(temp.Path()), (std::set<std::string>{"a.lua", "from"}));
  }
}

TEST_F(PlatformTest, WriteFileAtomicLeavesAReadOnlyFileOrAFolderAlone) {
  const std::string path = temp.Dir() + "kept.lua";
  WriteFile(path, "protected");
  // On POSIX, renaming over a file needs write permission on the folder, not on the file. A
  // replacing write would therefore succeed here unless the platform looks at the file's own mode
  // first.
  fs::permissions(PathOf(path), fs::perms::owner_write | fs::perms::group_write |
                                    fs::perms::others_write, fs::perm_options::remove);
  Result<> read_only = platform.WriteFileAtomic(path, "chunk");
  ASSERT_FALSE(read_only);
  EXPECT_EQ(read_only.error().Text(), path + ": the file is read-only");
  EXPECT_EQ(ReadFile(path), "protected");

  fs::create_directory(temp.Path() / "folder.lua");
  Result<> folder = platform.WriteFileAtomic(temp.Dir() + "folder.lua", "chunk");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().Text(), temp.Dir() + "folder.lua: not a regular file");
  // Both refusals must leave no temporary file next to the targets.
  EXPECT_EQ(NamesIn(temp.Path()), (std::set<std::string>{"kept.lua", "folder.lua"}));
}

TEST_F(PlatformTest, LockFolderIsExclusiveUntilReleased) {
  const std::string folder = temp.Dir() + Native("data/");
  ASSERT_TRUE(platform.MakeFolders(folder));
  Result<std::unique_ptr<FolderLock>> first = platform.LockFolder(folder);
  ASSERT_TRUE(first) << first.error().Text();
  // Another name for the same folder finds it taken.
  for (const std::string& name : {folder, temp.Dir() + Native("data/./")}) {
    Result<std::unique_ptr<FolderLock>> second = platform.LockFolder(name);
    ASSERT_FALSE(second) << name;
    EXPECT_EQ(second.error().kind, ErrorKind::kBusy) << name;
    EXPECT_EQ(second.error().reason, "held by another process");
    // Only the temporary folder's name is looked for, as the path in the error may be spelled
    // differently from the one passed in.
    EXPECT_NE(second.error().path.find(temp.Path().filename().string()), std::string::npos)
        << second.error().Text();
  }
#ifndef _WIN32
  // As does another process.
  if (!Exists("/usr/bin/flock")) GTEST_SKIP() << "no /usr/bin/flock";
  // With --nonblock, flock gives up at once with exit code 1 if the folder is locked; otherwise it
  // runs /bin/true and passes on its 0. The same command thus serves for both the held and the
  // free check.
  const std::vector<std::string> try_lock = {"/usr/bin/flock", "--nonblock", folder, "/bin/true"};
  Result<ProcessResult> held = platform.RunProcess(try_lock);
  ASSERT_TRUE(held) << held.error().Text();
  EXPECT_EQ(held->exit_code, 1) << held->output;
#endif
  // This resets the unique_ptr inside the Result: the lock lives exactly as long as its FolderLock
  // object, and there is no separate unlock call.
  first->reset();
  Result<std::unique_ptr<FolderLock>> again = platform.LockFolder(folder);
  ASSERT_TRUE(again) << again.error().Text();
  // Released once more, as flock would otherwise find the folder taken by this test.
  again->reset();
#ifndef _WIN32
  Result<ProcessResult> free = platform.RunProcess(try_lock);
  ASSERT_TRUE(free) << free.error().Text();
  EXPECT_EQ(free->exit_code, 0) << free->output;
#endif

  Result<std::unique_ptr<FolderLock>> none = platform.LockFolder(temp.Dir() + Native("none/"));
  ASSERT_FALSE(none);
  // A folder that does not exist must not look busy, since waiting for a holder to let go would
  // not help.
  EXPECT_NE(none.error().kind, ErrorKind::kBusy);
  EXPECT_EQ(none.error().path, temp.Dir() + Native("none/"));
}

#ifndef _WIN32
TEST_F(PlatformTest, WriteFileAtomicGivesNewFilesTheDefaultModeAndKeepsOldOnes) {
  // A fixed mask makes the expected modes independent of the user's settings: a new file gets 0666
  // without 022, which is 0644.
  const mode_t old_mask = umask(022);
  // The 0664 case matters most: a file made under this mask loses group write and becomes 0644, so
  // the old mode has to be put on the replacement explicitly.
  const struct {
    const char* what;
    mode_t old_mode;  // 0: no file yet
    mode_t expected;
  } cases[] = {
      {"new file", 0, 0644},
      {"private file", 0600, 0600},
      {"executable file", 0755, 0755},
      {"group-writable file", 0664, 0664},
  };
  const std::string path = temp.Dir() + "to.lua";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(PathOf(path));
    if (c.old_mode != 0) {
      WriteFile(path, "old");
      // chmod is not subject to the umask, so the old file has exactly the mode named in the
      // table.
      chmod(path.c_str(), c.old_mode);
    }
    Result<> written = platform.WriteFileAtomic(path, "new");
    ASSERT_TRUE(written) << written.error().Text();
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits but keeps setuid, setgid and sticky, so one of those set
    // by mistake would show as well.
    EXPECT_EQ(st.st_mode & 07777, c.expected);
    EXPECT_EQ(ReadFile(path), "new");
    EXPECT_EQ(NamesIn(temp.Path()), std::set<std::string>{"to.lua"});
  }
  umask(old_mask);
}

// A link is replaced by the new file; what it led to stays as it was.
TEST_F(PlatformTest, WriteFileAtomicReplacesALinkNotItsTarget) {
  WriteFile(temp.Dir() + "elsewhere.lua", "not mine");
  fs::create_symlink(temp.Path() / "elsewhere.lua", temp.Path() / "a.lua");
  ASSERT_TRUE(platform.WriteFileAtomic(temp.Dir() + "a.lua", "chunk"));
  // Reading a.lua would give "chunk" even if the write had gone through the link, so the link
  // itself and its old target are checked too.
  EXPECT_FALSE(fs::is_symlink(temp.Path() / "a.lua"));
  EXPECT_EQ(ReadFile(temp.Dir() + "a.lua"), "chunk");
  EXPECT_EQ(ReadFile(temp.Dir() + "elsewhere.lua"), "not mine");
}

// Runs `write` with files limited to `bytes`: a write past it fails with
// EFBIG, as one on a full disk fails with ENOSPC.
template <typename Write>
Result<> WithFileSizeLimit(rlim_t bytes, Write write) {
  rlimit old_limit;
  if (getrlimit(RLIMIT_FSIZE, &old_limit) != 0) return Error{ErrorKind::kFailed, "", "getrlimit"};
  rlimit limit = old_limit;
  // Only the soft limit is lowered. Lowering the hard one could not be undone by an unprivileged
  // process.
  limit.rlim_cur = bytes;
  // The default action of SIGXFSZ ends the process. Ignored, it lets the write return EFBIG, which
  // is the error wanted here.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return Error{ErrorKind::kFailed, "", "setrlimit"};
  // The limit holds for the whole process, so a file written by any other thread during this call
  // would be cut short as well.
  Result<> result = write();
  // The limit goes back up before the signal handler is restored; the other way round, there would
  // be a moment in which a large write kills the test program.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  return result;
}

// A write that fails part-way leaves the old file whole and no temporary
// file behind: under a file-size limit, and on a real full disk.
TEST_F(PlatformTest, WriteFileAtomicThatFailsMidwayKeepsTheOldFile) {
  const std::string path = temp.Dir() + "big.lua";
  WriteFile(path, "old script");
  // 256 KiB against a limit of 64 KiB: the write gets under way and breaks off after a quarter,
  // rather than failing on its first byte.
  Result<> written = WithFileSizeLimit(64 * 1024, [&] {
    return platform.WriteFileAtomic(path, std::string(256 * 1024, 'c'));
  });
  ASSERT_FALSE(written);
  // The error names the file the caller asked for, not the temporary one that was being written
  // when the limit struck.
  EXPECT_EQ(written.error().Text(), path + ": " + std::strerror(EFBIG));
  EXPECT_EQ(ReadFile(path), "old script");
  EXPECT_EQ(NamesIn(temp.Path()), std::set<std::string>{"big.lua"});
}

TEST_F(PlatformTest, WriteFileAtomicOntoAFullDiskKeepsTheOldFile) {
  const std::string disk = temp.Dir() + "disk";
  fs::create_directory(disk);
  // Mounting needs privileges that an ordinary user lacks, so the test is skipped there rather
  // than failed.
  if (mount("varnel-test", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  struct Unmount {
    std::string path;
    // The guard runs when the test body is left, by a failed ASSERT too, and so before the
    // fixture's `temp` is destroyed. MNT_DETACH takes the mount out of the tree even if something
    // in it is still in use.
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{disk};
  WriteFile(disk + "/to.lua", "old target");
  Result<> written = platform.WriteFileAtomic(disk + "/to.lua", std::string(256 * 1024, 'n'));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().Text(), disk + "/to.lua: " + std::strerror(ENOSPC));
  EXPECT_EQ(ReadFile(disk + "/to.lua"), "old target");
  EXPECT_EQ(NamesIn(disk), std::set<std::string>{"to.lua"});
}

// A fifo would block the open, a socket cannot be opened, a device may act
// when opened: none is read, written or replaced.
TEST_F(PlatformTest, SpecialFilesAreNeverOpened) {
  ASSERT_EQ(MakeSpecialFile(temp.Dir() + "fifo.lua", false), "");
  ASSERT_EQ(MakeSpecialFile(temp.Dir() + "socket.lua", true), "");
  fs::create_symlink("/dev/null", temp.Path() / "device.lua");
  fs::create_symlink(temp.Path() / "fifo.lua", temp.Path() / "link-to-fifo.lua");
  // Two of the names are links. A link to a regular file is replaced by a write, as tested above,
  // but one that leads to a device or fifo is refused, so the type check has to follow the link
  // even though the replacement does not.
  for (const char* name : {"fifo.lua", "socket.lua", "device.lua", "link-to-fifo.lua"}) {
    SCOPED_TRACE(name);
    const std::string path = temp.Dir() + name;
    // Both the short read of a file's start and the whole read must refuse, and do so without
    // hanging: opening a fifo for reading waits for a writer, and there is none.
    for (size_t limit : {size_t{5}, kWholeFile}) {
      Result<std::string> read = platform.ReadFile(path, limit);
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().kind, ErrorKind::kFailed);
      EXPECT_EQ(read.error().Text(), path + ": not a regular file");
    }
    // symlink_status looks at the link and not at its target, so a link that had been swapped for
    // a regular file would be noticed below.
    const fs::file_type type = fs::symlink_status(path).type();
    Result<> written = platform.WriteFileAtomic(path, "x = 1");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().Text(), path + ": not a regular file");
    EXPECT_EQ(fs::symlink_status(path).type(), type);
  }
  EXPECT_EQ(NamesIn(temp.Path()),
            (std::set<std::string>{"fifo.lua", "socket.lua", "device.lua", "link-to-fifo.lua"}));
}
#endif

TEST_F(PlatformTest, FindProgramGivesAnAbsolutePathAndSearchesNothing) {
  Result<std::string> found = platform.FindProgram(STAND_IN_LUAC);
  ASSERT_TRUE(found) << found.error().Text();
#ifndef _WIN32
  EXPECT_EQ(*found, STAND_IN_LUAC);
#else
  // Under Wine the path built in is the host's; the program's is a drive's.
  EXPECT_TRUE(IsAbsolutePath(*found)) << *found;
  EXPECT_EQ(NameOf(*found), "stand_in_luac.exe");
#endif
  EXPECT_TRUE(platform.FindProgram(temp.Dir() + "no-such-program").missing());
  WriteFile(temp.Dir() + "not-a-program", "text");
#ifndef _WIN32
  // A file without execute permission counts as missing, not as a failure, so a caller need handle
  // only one kind of "no such program".
  EXPECT_TRUE(platform.FindProgram(temp.Dir() + "not-a-program").missing());
  EXPECT_TRUE(platform.FindProgram(temp.Dir()).missing()) << "a folder is no program";
  // A bare name is a file of the current folder, never one on PATH.
  Result<std::string> sh = platform.FindProgram("sh");
  EXPECT_TRUE(sh.missing());
  Workspace workspace;
  // Read once the Workspace is in place, since the relative names below are resolved against the
  // current folder of that moment.
  const std::string here = CurrentFolder();
  EXPECT_EQ(sh.error().path.rfind("/sh"), sh.error().path.size() - 3);
  fs::copy_file(STAND_IN_LUAC, "luac");
  fs::create_directory("bin");
  fs::copy_file(STAND_IN_LUAC, "bin/luac");
  // The result is made absolute and a leading "./" is dropped, so "luac" and "./luac" give the
  // same path.
  const struct {
    const char* given;
    std::string expected;
  } cases[] = {{"luac", here + "/luac"}, {"./luac", here + "/luac"}, {"bin/luac", here + "/bin/luac"}};
  for (const auto& c : cases) {
    Result<std::string> local = platform.FindProgram(c.given);
    ASSERT_TRUE(local) << c.given << ": " << local.error().Text();
    EXPECT_EQ(*local, c.expected);
    EXPECT_TRUE(IsAbsolutePath(*local));
  }
#else
  EXPECT_TRUE(platform.FindProgram("cmd.exe").missing());
#endif
}

std::string Hex(const std::string& text) {
  std::string out;
  char buffer[3];
  // The bytes are taken as unsigned: 0x80 as a negative char would print as ffffff80, which the
  // three-byte buffer would cut to "ff".
  for (unsigned char c : text) {
    std::snprintf(buffer, sizeof buffer, "%02x", c);
    out += buffer;
  }
  return out;
}

class ProcessTest : public PlatformTest {
 protected:
  // A run that cannot start is recorded as a failure and yields a default result, so the test goes
  // on. ASSERT_TRUE would not compile here, as it returns without a value.
  ProcessResult Run(const std::vector<std::string>& argv) {
    Result<ProcessResult> result = platform.RunProcess(argv);
    EXPECT_TRUE(result) << result.error().Text();
    return result ? *result : ProcessResult{};
  }
  // Declared before log_env_, which is initialised from it; members are set up in this order,
  // after the base class has made `temp`.
  std::string log_ = temp.Dir() + "args.log";
  ScopedEnv log_env_{"STAND_IN_LOG", log_};
};

TEST_F(ProcessTest, EachArgumentArrivesWhole) {
  const std::vector<std::string> args = {
      "-o", "with blank", "quote\"in", "ends in backslash\\", "-leading-dash", "semi;$(x)`y`", "",
#ifndef _WIN32
      "new\nline", "not \xff utf-8",
#endif
  };
  std::vector<std::string> argv{STAND_IN_LUAC};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessResult result = Run(argv);
  std::string expected;
  // Hex keeps the blanks and newlines inside arguments apart from the separators: "-o" becomes
  // 2d6f, and the empty argument shows as nothing between two blanks or at the end of the line. An
  // argument split, merged or dropped would change the line.
  for (size_t i = 0; i < args.size(); ++i) expected += (i == 0 ? "" : " ") + Hex(args[i]);
  EXPECT_EQ(ReadFile(log_), expected + "\n");
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exit_code, 2);  // not the stand-in's usage
  EXPECT_NE(result.output.find("usage"), std::string::npos) << result.output;
}

TEST_F(ProcessTest, ExitCodeAndOutputAreCaptured) {
  WriteFile(temp.Dir() + "bad.lua", "x = FAIL");
  WriteFile(temp.Dir() + "good.lua", "x = 1");
  // Each run names one file as both output and input, which is why good.lua holds the chunk
  // afterwards instead of its source.
  ProcessResult bad = Run({STAND_IN_LUAC, "-o", temp.Dir() + "bad.lua", temp.Dir() + "bad.lua"});
  EXPECT_TRUE(bad.exited);
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.output.find("near `FAIL'"), std::string::npos) << bad.output;
  ProcessResult good = Run({STAND_IN_LUAC, "-o", temp.Dir() + "good.lua", temp.Dir() + "good.lua"});
  EXPECT_EQ(good.exit_code, 0);
  EXPECT_EQ(ReadFile(temp.Dir() + "good.lua"), StandInChunk("x = 1"));
}

TEST_F(ProcessTest, RunFailsForAMissingProgramAndSearchesNoPath) {
  const std::string missing = temp.Dir() + "no-such-luac";
  Result<ProcessResult> result = platform.RunProcess({missing, "-o", "a", "a"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().path, missing);
  EXPECT_EQ(result.error().reason.find('('), std::string::npos) << result.error().Text();
#ifndef _WIN32
  // The failure to start comes back as an error of the call, with the system's reason, and not as
  // an exit code that a program could also have returned.
  EXPECT_EQ(result.error().Text(), missing + ": " + std::strerror(ENOENT));
  // Exactly argv[0] runs: a bare name is a file of the current folder.
  Workspace workspace;
  EXPECT_FALSE(platform.RunProcess({"sh", "-c", "exit 0"}));
#endif
  // With no argv[0] there is nothing to run, and this must be an error rather than a read past the
  // end of the list.
  EXPECT_FALSE(platform.RunProcess({}));
}

// Several threads at once, each with its own process: each gets its own
// output and exit code, and no child holds another's pipe (a held pipe keeps
// that child's output open after it ended).
TEST_F(ProcessTest, ProcessesRunFromSeveralThreadsAtOnceKeepTheirOwnOutput) {
  constexpr int kThreads = 8;
  std::vector<std::future<Result<ProcessResult>>> runs;
  const std::string go = temp.Dir() + "go";
  for (int i = 0; i < kThreads; ++i) {
#ifndef _WIN32
    // Each says it started, waits until every one has, then lists the
    // descriptors it holds.
    std::vector<std::string> argv = {
        "/bin/sh", "-c",
        "touch \"$0.started\"; i=0; while [ ! -e \"$1\" ] && [ $i -lt 6000 ]; do sleep 0.01; "
        "i=$((i+1)); done; echo \"$2\"; ls /proc/$$/fd; exit $2",
        temp.Dir() + std::to_string(i), go, std::to_string(i)};
#else
    std::vector<std::string> argv = {STAND_IN_LUAC, std::to_string(i)};
#endif
    // launch::async is needed: a deferred call would start only at get(), and the processes would
    // not run side by side. argv is captured by value because it ends with this turn of the loop.
    runs.push_back(std::async(std::launch::async, [this, argv] { return platform.RunProcess(argv); }));
  }
#ifndef _WIN32
  // Once all the marker files exist, all the children are alive together, the state in which one
  // could have inherited another's pipe. Each child gives up after 6000 sleeps of 10 ms, about a
  // minute, so a failure here does not leave them waiting for good.
  ASSERT_TRUE(WaitUntil([&] {
    for (int i = 0; i < kThreads; ++i)
      if (!Exists(temp.Dir() + std::to_string(i) + ".started")) return false;
    return true;
  })) << "not every process started";
  WriteFile(go, "");
  // What a child run alone holds: its standard descriptors and what this
  // test program hands down to every child.
  ProcessResult alone = Run({"/bin/sh", "-c", "ls /proc/$$/fd"});
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    Result<ProcessResult> result = runs[i].get();
    ASSERT_TRUE(result) << result.error().Text();
    EXPECT_TRUE(result->exited);
    EXPECT_EQ(result->exit_code, i);
    // Child 3 must print "3", then the same descriptor list as the child run alone. A pipe
    // inherited from another run would add a number to that list.
    EXPECT_EQ(result->output, std::to_string(i) + "\n" + alone.output);
  }
#else
  for (int i = 0; i < kThreads; ++i) {
    Result<ProcessResult> result = runs[i].get();
    ASSERT_TRUE(result) << result.error().Text();
    EXPECT_EQ(result->exit_code, 2);
  }
#endif
}

#ifndef _WIN32
TEST_F(ProcessTest, OutputIsCappedAndTheRestDrained) {
  // Were the rest not read, the child would block on a full pipe for good.
  ProcessResult result = Run({"/bin/sh", "-c", "head -c 1000000 /dev/zero; echo done >&2"});
  // This is the status of the echo that comes after the flood, so the child did get through all of
  // its output.
  EXPECT_EQ(result.exit_code, 0);
  // The start of the output is kept and the rest dropped, so the late "done" on stderr does not
  // appear.
  EXPECT_EQ(result.output, std::string(kMaxProcessOutput, '\0'));
}

// A child that closes its output early is still waited for to its end.
TEST_F(ProcessTest, AChildThatClosesItsOutputIsWaitedFor) {
  const std::string go = temp.Dir() + "go";
  // RunProcess blocks until the child ends, and the child waits for a file that this thread makes,
  // so the call needs a thread of its own.
  auto run = std::async(std::launch::async, [&] {
    return platform.RunProcess({"/bin/sh", "-c",
                                "exec >&- 2>&-; touch \"$0.closed\"; i=0; "
                                "while [ ! -e \"$0\" ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i+1)); "
                                "done; [ -e \"$0\" ] && exit 3; exit 4",
                                go});
  });
  ASSERT_TRUE(WaitUntil([&] { return Exists(go + ".closed"); }));
  WriteFile(go, "");
  Result<ProcessResult> result = run.get();
  ASSERT_TRUE(result) << result.error().Text();
  EXPECT_TRUE(result->exited);
  // The child exits with 3 if it saw the file and 4 if it gave up. Getting 3 shows that the end of
  // the output was not taken for the end of the child.
  EXPECT_EQ(result->exit_code, 3);
}

// The child has ended but the process it started still holds the pipe.
TEST_F(ProcessTest, AChildIsReportedWhileItsGrandchildHoldsItsOutput) {
  ProcessResult result = Run({"/bin/sh", "-c", "sleep 60 & echo $!"});
  EXPECT_EQ(result.exit_code, 0);
  const pid_t grandchild = static_cast<pid_t>(std::atoi(result.output.c_str()));
  // This must hold before the calls below: atoi gives 0 for text without a number, and kill with
  // process id 0 would signal the test's own process group.
  ASSERT_GT(grandchild, 0) << result.output;
  // Signal 0 is not delivered; it only asks whether the process exists.
  EXPECT_EQ(kill(grandchild, 0), 0) << "the wait lasted until the grandchild ended";
  kill(grandchild, SIGKILL);
}

TEST_F(ProcessTest, AChildEndedByASignalIsToldApart) {
  ProcessResult result = Run({"/bin/sh", "-c", "kill -TERM $$"});
  EXPECT_FALSE(result.exited);
  // For a child that did not exit by itself, exit_code holds the signal's number, so it means
  // something only together with `exited`.
  EXPECT_EQ(result.exit_code, SIGTERM);
}

// The child has a process group of its own, so the terminal's Ctrl-C does
// not reach it; one that reaches the caller does not end the wait either.
TEST_F(ProcessTest, AnInterruptOfTheCallerLeavesTheChildToEnd) {
  // Static, so that the address handed over stays valid however long a handler may use it.
  static std::atomic<int> interrupted{0};
  CatchInterrupts(&interrupted);
  const std::string go = temp.Dir() + "go";
  auto run = std::async(std::launch::async, [&] {
    return platform.RunProcess({"/bin/sh", "-c",
                                "cut -d' ' -f5 /proc/$$/stat; echo $$; touch \"$0.started\"; i=0; "
                                "while [ ! -e \"$0\" ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i+1)); "
                                "done; exit 7",
                                go});
  });
  ASSERT_TRUE(WaitUntil([&] { return Exists(go + ".started"); }));
  // Sent once the child has reported its start, and to this process alone, so the child gets
  // nothing from it.
  ASSERT_EQ(kill(getpid(), SIGINT), 0);
  // The child is released only after the signal has been noted, which makes sure that the
  // interrupt fell within the wait.
  ASSERT_TRUE(WaitUntil([&] { return interrupted.load() == SIGINT; }));
  WriteFile(go, "");
  Result<ProcessResult> result = run.get();
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  interrupted = 0;
  ASSERT_TRUE(result) << result.error().Text();
  EXPECT_TRUE(result->exited);
  EXPECT_EQ(result->exit_code, 7);
  const size_t line = result->output.find('\n');
  ASSERT_NE(line, std::string::npos) << result->output;
  // The child prints the fifth field of its stat entry, the process group, and then its own
  // process id. The leader of a group has the same number for both, so "123\n123\n" splits into
  // "123" and "123\n" and passes.
  const std::string group = result->output.substr(0, line);
  EXPECT_EQ(group + "\n", result->output.substr(line + 1)) << "a group of its own";
  EXPECT_NE(group, std::to_string(getpgrp()));
}
#endif

}  // namespace
}  // namespace varnel

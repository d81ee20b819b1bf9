// The file operations on POSIX systems. Linux's own calls are used where
// they exist; other systems get the plain POSIX way of doing the same.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "names.h"
#include "posix_platform.h"
#include "posix_util.h"

namespace varnel::posix {
namespace {

constexpr const char* kNotRegular = "not a regular file";

// Opens an existing regular file for reading. Anything else is refused before
// it is opened, as opening a fifo blocks and opening a device may act; the
// open does not block and is checked again in case the file was swapped.
// `st` is left holding what the open file is.
Result<int> OpenRegularFile(const std::string& path, struct stat& st) {
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return Failure(path, kNotRegular);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return ErrorOf(path, errno);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return Failure(path, kNotRegular);
  }
  return fd;
}

class PosixFolderLock final : public FolderLock {
 public:
  explicit PosixFolderLock(int fd) : fd_(fd) {}
  ~PosixFolderLock() override { close(fd_); }

 private:
  int fd_;
};

std::string FullPath(const std::string& path) {
  char* full = realpath(path.c_str(), nullptr);
  if (!full) return path;
  std::string out = full;
  free(full);
  return out;
}

}  // namespace

Result<FolderListing> PosixPlatform::ListFolder(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return ErrorOf(folder, errno);
  FolderListing listing;
  struct stat st;
  if (fstat(dirfd(dir), &st) == 0)
    listing.identity = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  for (;;) {
    errno = 0;
    dirent* entry = readdir(dir);
    if (!entry) {
      int error = errno;
      closedir(dir);
      if (error != 0) return ErrorOf(folder, error);
      return listing;
    }
    DirEntry item{entry->d_name, entry->d_type == DT_DIR};
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      // Only here does the entry's type need a look at the inode: a link to a
      // folder is walked like the folder.
      item.is_folder = fstatat(dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    listing.entries.push_back(std::move(item));
  }
}

Result<> PosixPlatform::MakeFolders(const std::string& folder) {
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty() || mkdir(path.c_str(), 0777) == 0) return Ok{};
  int error = errno;
  if (error == ENOENT) {
    // Some parent is missing: make them outermost first.
    for (size_t i = 1; i < path.size(); ++i) {
      if (path[i] != '/' || path[i - 1] == '/') continue;
      std::string part = path.substr(0, i);
      if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return ErrorOf(part, errno);
    }
    error = mkdir(path.c_str(), 0777) == 0 ? 0 : errno;
  }
  if (error != 0 && error != EEXIST) return ErrorOf(folder, error);
  struct stat st;
  if (error == EEXIST && (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
    return Failure(folder, "not a folder");
  return Ok{};
}

Result<std::string> PosixPlatform::ReadFile(const std::string& path, size_t limit) {
  struct stat st;
  Result<int> opened = OpenRegularFile(path, st);
  if (!opened) return opened.error();
  const int fd = *opened;
  // The size as it is now (the open's own fstat), and one byte more to see
  // the end at once; a file that grows meanwhile is read on in larger steps.
  size_t expected = static_cast<size_t>(st.st_size);
  std::string bytes(std::min(limit, std::max<size_t>(expected + 1, 4096)), '\0');
  size_t got = 0;
  while (got < limit) {
    if (got == bytes.size()) bytes.resize(std::min(limit, 2 * bytes.size()));
    ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      close(fd);
      return ErrorOf(path, error);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  bytes.resize(got);
  return bytes;
}

Result<> PosixPlatform::CheckWritable(const std::string& path) {
  struct stat st;
  // A link at `path` is judged by what it leads to, and then replaced by the
  // rename, not written through; a dangling one counts as no file.
  const bool exists = stat(path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return ErrorOf(path, errno);
  if (exists && !S_ISREG(st.st_mode)) return Failure(path, kNotRegular);
  if (exists && (st.st_mode & 0222) == 0) {
    // Also as root, whom the system would let write: a read-only file is one
    // the user protected, and is left as it was.
    return Failure(path, "the file is read-only");
  }
  return Ok{};
}

Result<> PosixPlatform::WriteFileAtomic(const std::string& path, std::string_view bytes,
                                        Sync sync) {
  if (every_write_ == Sync::kYes) sync = Sync::kYes;
  if (Result<> writable = CheckWritable(path); !writable) return writable;
  struct stat st;
  const bool exists = stat(path.c_str(), &st) == 0;  // an old file keeps its mode
  static std::atomic<unsigned> counter{0};
  std::string temporary;
  int out = -1;
  for (int attempt = 0; out < 0; ++attempt) {
    temporary = TemporaryNameBeside(path, static_cast<unsigned long>(getpid()), ++counter);
    out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0 && (errno != EEXIST || attempt == 100)) return ErrorOf(path, errno);
  }
  std::optional<Error> failure;
  if (exists && fchmod(out, st.st_mode & 07777) != 0) failure = ErrorOf(path, errno);
  if (!failure) {
    Result<> written = WriteAll(out, bytes, path);
    if (!written) failure = written.error();
  }
  if (!failure && sync == Sync::kYes && fsync(out) != 0) failure = ErrorOf(path, errno);
  if (close(out) != 0 && !failure) failure = ErrorOf(path, errno);
  if (!failure && rename(temporary.c_str(), path.c_str()) != 0) failure = ErrorOf(path, errno);
  if (failure) {
    unlink(temporary.c_str());
    return *failure;
  }
  if (sync == Sync::kYes) return SyncFolder(FolderOf(path));
  return Ok{};
}

Result<> PosixPlatform::SyncFolder(const std::string& folder) {
  // The folder holds the rename: a power cut before it reaches the disk
  // could bring the old file back.
  const std::string name = folder.empty() ? "." : folder;
  const int fd = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int error = fd < 0 ? errno : 0;
  if (fd >= 0 && fsync(fd) != 0) error = errno;
  if (fd >= 0) close(fd);
  if (error == 0) return Ok{};
  return ErrorOf(name, error);
}

Result<FileIdentity> PosixPlatform::IdentifyFile(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return ErrorOf(path, errno);
#ifdef __APPLE__
  const struct timespec& modified = st.st_mtimespec;
#else
  const struct timespec& modified = st.st_mtim;
#endif
  FileIdentity identity;
  identity.size = static_cast<uint64_t>(st.st_size);
  identity.modified_ns = int64_t{modified.tv_sec} * 1000000000 + modified.tv_nsec;
  identity.device = static_cast<uint64_t>(st.st_dev);
  identity.index = static_cast<uint64_t>(st.st_ino);
  return identity;
}

Result<> PosixPlatform::RemoveFile(const std::string& path) {
  if (unlink(path.c_str()) == 0) return Ok{};
  return ErrorOf(path, errno);
}

Result<> PosixPlatform::RemoveFolder(const std::string& folder) {
  if (rmdir(folder.c_str()) == 0) return Ok{};
  return ErrorOf(folder, errno);
}

Result<std::unique_ptr<FolderLock>> PosixPlatform::LockFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    if (error == ENOTDIR) return Failure(folder, "not a folder");
    return ErrorOf(folder, error);
  }
  // flock, not fcntl's locks: those belong to the process, so a second
  // holder in this process would not see the first.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    close(fd);
    if (error == EWOULDBLOCK)
      return Error{ErrorKind::kBusy, FullPath(folder), "held by another process"};
    return ErrorOf(folder, error);
  }
  return std::unique_ptr<FolderLock>(std::make_unique<PosixFolderLock>(fd));
}

}  // namespace varnel::posix

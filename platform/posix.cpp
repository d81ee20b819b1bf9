// The platform operations on POSIX systems. Linux's own calls (pipe2,
// copy_file_range, /proc/self/exe) are used there; other systems get the
// plain POSIX way of doing the same.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform.h"

extern char** environ;

namespace varnel {
namespace {

std::string Fail(const char* operation, const std::string& path, int error) {
  return std::string(operation) + "(" + path + "): " + std::strerror(error);
}

std::string NotRegular(const char* operation, const std::string& path) {
  return std::string(operation) + "(" + path + "): not a regular file";
}

// Where the system gives no descriptor that tells when a child ends, how long
// WaitForAny sleeps before it looks again: when the child's output has ended
// (it is about to end, or closed its output early), and when it has not (it
// may have ended while a process it started holds its output open).
constexpr int kOutputEndedLookMs = 1;
constexpr int kLookAgainMs = 50;

// A descriptor that becomes readable when the process ends, or -1.
int ExitDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// Opens an existing regular file for reading. Anything else is refused before
// it is opened, as opening a fifo blocks and opening a device may act; the
// open does not block and is checked again in case the file was swapped.
int OpenRegularFile(const char* operation, const std::string& path, Status* status,
                    std::string* err) {
  *status = Status::kFailed;
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    *err = NotRegular(operation, path);
    return -1;
  }
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    int error = errno;
    *err = Fail(operation, path, error);
    if (error == ENOENT) *status = Status::kMissing;
    return -1;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *err = NotRegular(operation, path);
    return -1;
  }
  *status = Status::kOk;
  return fd;
}

// Makes a new file beside `path` whose name does not end as `path` does, with
// the default mode for new files. Returns its descriptor, or -1 with errno set.
int CreateTemporaryBeside(const std::string& path, std::string* temporary) {
  static std::atomic<unsigned> counter{0};
  size_t slash = path.rfind('/');
  size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  // Room for the suffix within the usual limit of 255 bytes per name.
  std::string prefix = path.substr(0, name_at) + "." + path.substr(name_at, 200) + ".varnel-tmp-" +
                       std::to_string(getpid()) + "-";
  for (int attempt = 0;; ++attempt) {
    *temporary = prefix + std::to_string(++counter);
    int fd = open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST || attempt == 100) return fd;
  }
}

class PosixFolderLock final : public FolderLock {
 public:
  explicit PosixFolderLock(int fd) : fd_(fd) {}
  ~PosixFolderLock() override { close(fd_); }

 private:
  int fd_;
};

// Writes all of `bytes` to `fd`; false with errno set when a write fails.
bool WriteAll(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

struct Child {
  pid_t pid = -1;
  int out_fd = -1;   // read end of the child's stdout and stderr; -1 once closed
  int exit_fd = -1;  // readable once the child has ended; -1 where there is none
  std::string output;
};

class PosixPlatform final : public Platform {
 public:
  Status ListFolder(const std::string& folder, FolderListing* listing, std::string* err) override {
    listing->identity.clear();
    listing->entries.clear();
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
      int error = errno;
      *err = Fail("ListFolder", folder, error);
      return error == ENOENT ? Status::kMissing : Status::kFailed;
    }
    struct stat st;
    if (fstat(dirfd(dir), &st) == 0)
      listing->identity = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    Status status = Status::kOk;
    for (;;) {
      errno = 0;
      dirent* entry = readdir(dir);
      if (!entry) {
        int error = errno;
        if (error != 0) {
          *err = Fail("ListFolder", folder, error);
          status = Status::kFailed;
        }
        break;
      }
      DirEntry item{entry->d_name, entry->d_type == DT_DIR};
      if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
        // Only here does the entry's type need a look at the inode: a link
        // to a folder is walked like the folder.
        item.is_folder = fstatat(dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
      }
      listing->entries.push_back(std::move(item));
    }
    closedir(dir);
    return status;
  }

  bool ForceFolders(const std::string& folder, std::string* err) override {
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty() || mkdir(path.c_str(), 0777) == 0) return true;
    int error = errno;
    if (error == ENOENT) {
      // Some parent is missing: make them outermost first.
      for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] != '/') continue;
        std::string part = path.substr(0, i);
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
          error = errno;
          *err = Fail("ForceFolders", part, error);
          return false;
        }
      }
      error = mkdir(path.c_str(), 0777) == 0 ? 0 : errno;
    }
    if (error != 0 && error != EEXIST) {
      *err = Fail("ForceFolders", folder, error);
      return false;
    }
    struct stat st;
    if (error == EEXIST && (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
      *err = "ForceFolders(" + folder + "): not a folder";
      return false;
    }
    return true;
  }

  Status ReadFileHead(const std::string& path, size_t count, std::string* head,
                      std::string* err) override {
    head->clear();
    Status status;
    int fd = OpenRegularFile("ReadFileHead", path, &status, err);
    if (fd < 0) return status;
    head->resize(count);
    size_t got = 0;
    while (got < count) {
      ssize_t n = read(fd, head->data() + got, count - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int error = errno;
        *err = Fail("ReadFileHead", path, error);
        close(fd);
        head->clear();
        return Status::kFailed;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    head->resize(got);
    close(fd);
    return Status::kOk;
  }

  bool CopyFileOver(const std::string& from, const std::string& to, std::string* err) override {
    Status status;
    int in = OpenRegularFile("CopyFile", from, &status, err);
    if (in < 0) return false;
    bool ok = ReplaceFile("CopyFile", to, err, [&](int out, std::string* failure) {
      return CopyContents(in, out, from, to, failure);
    });
    close(in);
    return ok;
  }

  Status RemoveFile(const std::string& path, std::string* err) override {
    if (unlink(path.c_str()) == 0) return Status::kOk;
    int error = errno;
    *err = Fail("DeleteFile", path, error);
    return error == ENOENT ? Status::kMissing : Status::kFailed;
  }

  Status ReadWholeFile(const std::string& path, std::string* bytes, std::string* err) override {
    bytes->clear();
    Status status;
    int fd = OpenRegularFile("ReadFile", path, &status, err);
    if (fd < 0) return status;
    bytes->resize(16 * 1024);  // most scripts fit; larger ones double it
    size_t got = 0;
    for (;;) {
      if (got == bytes->size()) bytes->resize(2 * got);
      ssize_t n = read(fd, bytes->data() + got, bytes->size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int error = errno;
        *err = Fail("ReadFile", path, error);
        close(fd);
        bytes->clear();
        return Status::kFailed;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    bytes->resize(got);
    close(fd);
    return Status::kOk;
  }

  bool WriteFileAtomic(const std::string& path, const std::string& bytes,
                       std::string* err) override {
    return ReplaceFile("WriteFile", path, err, [&](int out, std::string* failure) {
      if (WriteAll(out, bytes)) return true;
      int error = errno;
      *failure = Fail("WriteFile", path, error);
      return false;
    });
  }

  bool MakeTemporaryFolder(std::string* folder, std::string* err) override {
    const char* base = getenv("TMPDIR");
    std::string name = std::string(base && *base ? base : "/tmp") + "/varnel-XXXXXX";
    if (!mkdtemp(name.data())) {
      int error = errno;
      *err = Fail("MakeTemporaryFolder", name, error);
      return false;
    }
    *folder = name + "/";
    return true;
  }

  bool RemoveFolder(const std::string& folder, std::string* err) override {
    if (rmdir(folder.c_str()) == 0) return true;
    int error = errno;
    *err = Fail("RemoveFolder", folder, error);
    return false;
  }

  bool FindProgram(const std::string& program, std::string* found) override {
    if (!IsProgram(program)) return false;
    // A bare name, given to StartProcess as it is, would be searched for.
    *found = program.find('/') == std::string::npos ? "./" + program : program;
    return true;
  }

  bool StartProcess(const std::vector<std::string>& argv, ProcessId* id,
                    std::string* err) override {
    if (argv.empty()) {
      *err = "StartProcess(): no program";
      return false;
    }
    int fds[2];
    if (!OpenPipe(fds)) {
      int error = errno;
      *err = Fail("StartProcess", argv[0], error);
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    // A process group of its own, so that the terminal's Ctrl-C reaches only
    // the caller, which then waits for the child to finish its write.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int rc = argv[0].find('/') != std::string::npos
                 ? posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ)
                 : posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      *err = Fail("StartProcess", argv[0], rc);
      return false;
    }
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    *id = next_id_++;
    children_[*id] = Child{pid, fds[0], ExitDescriptor(pid), {}};
    return true;
  }

  WaitStatus WaitForAny(int timeout_ms, ProcessResult* result, std::string* err) override {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    for (bool timed_out = false;;) {
      if (children_.empty()) return WaitStatus::kNoneRunning;
      std::vector<pollfd> fds;
      int look_ms = -1;
      for (auto& [id, child] : children_) {
        if (Ended(id, result, err)) return WaitStatus::kEnded;
        if (child.out_fd >= 0) fds.push_back({child.out_fd, POLLIN, 0});
        if (child.exit_fd >= 0) {
          fds.push_back({child.exit_fd, POLLIN, 0});
          continue;
        }
        int again_ms = child.out_fd < 0 ? kOutputEndedLookMs : kLookAgainMs;
        look_ms = look_ms < 0 ? again_ms : std::min(look_ms, again_ms);
      }
      if (timed_out) return WaitStatus::kTimedOut;
      if (timeout_ms >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        int left_ms = static_cast<int>(std::max<int64_t>(left.count(), 0));
        look_ms = look_ms < 0 ? left_ms : std::min(look_ms, left_ms);
      }
      if (poll(fds.data(), fds.size(), look_ms) < 0 && errno != EINTR) {
        int error = errno;
        *err = Fail("WaitForAny", "", error);
        return WaitStatus::kFailed;
      }
      for (auto& [id, child] : children_)
        if (child.out_fd >= 0) Drain(child);
      timed_out = timeout_ms >= 0 && Clock::now() >= deadline;
    }
  }

  bool LockFolder(const std::string& folder, std::unique_ptr<FolderLock>* lock, bool* busy,
                  std::string* err) override {
    *busy = false;
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      int error = errno;
      *err = Fail("LockFolder", folder, error);
      return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int error = errno;
      close(fd);
      *busy = error == EWOULDBLOCK;
      *err = *busy ? "LockFolder(" + FullPath(folder) + "): held by another process"
                   : Fail("LockFolder", folder, error);
      return false;
    }
    *lock = std::make_unique<PosixFolderLock>(fd);
    return true;
  }

 private:
  // A pipe whose ends are not inherited by other programs started meanwhile.
  static bool OpenPipe(int fds[2]) {
#ifdef __linux__
    return pipe2(fds, O_CLOEXEC) == 0;
#else
    if (pipe(fds) != 0) return false;
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return true;
#endif
  }

  static std::string FullPath(const std::string& path) {
    char* full = realpath(path.c_str(), nullptr);
    if (!full) return path;
    std::string out = full;
    free(full);
    return out;
  }

  static bool IsProgram(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
  }

  // Replaces `path` at once with what `fill(descriptor, err)` writes into a
  // new file beside it, which keeps the mode of the old one; on any failure
  // the new file is removed and `path` left as it was.
  template <typename Fill>
  static bool ReplaceFile(const char* operation, const std::string& path, std::string* err,
                          const Fill& fill) {
    struct stat st;
    const bool exists = stat(path.c_str(), &st) == 0;
    int error = exists ? 0 : errno;
    if (!exists && error != ENOENT) {
      *err = Fail(operation, path, error);
      return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
      *err = NotRegular(operation, path);
      return false;
    }
    if (exists && (st.st_mode & 0222) == 0) {
      // Also as root, whom the system would let write: a read-only file is
      // one the user protected, and is left as it was.
      *err = std::string(operation) + "(" + path + "): the file is read-only";
      return false;
    }
    std::string temporary;
    int out = CreateTemporaryBeside(path, &temporary);
    if (out < 0) {
      error = errno;
      *err = Fail(operation, path, error);
      return false;
    }
    bool ok = true;
    if (exists && fchmod(out, st.st_mode & 07777) != 0) {
      error = errno;
      *err = Fail(operation, path, error);
      ok = false;
    }
    ok = ok && fill(out, err);
    if (close(out) != 0 && ok) {
      error = errno;
      *err = Fail(operation, path, error);
      ok = false;
    }
    if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
      error = errno;
      *err = Fail(operation, path, error);
      ok = false;
    }
    if (!ok) unlink(temporary.c_str());
    return ok;
  }

  static bool CopyContents(int in, int out, const std::string& from, const std::string& to,
                           std::string* err) {
#ifdef __linux__
    for (;;) {
      ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (n == 0) return true;
      if (n > 0) continue;
      int error = errno;
      if (error == EINTR) continue;
      if (error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP) break;
      *err = Fail("CopyFile", to, error);
      return false;
    }
    // The kernel could not copy between these files: do it by hand from
    // wherever copy_file_range stopped.
#endif
    char buffer[64 * 1024];
    for (;;) {
      ssize_t n = read(in, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int error = errno;
        *err = Fail("CopyFile", from, error);
        return false;
      }
      if (n == 0) return true;
      for (ssize_t done = 0; done < n;) {
        ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) {
          int error = errno;
          *err = Fail("CopyFile", to, error);
          return false;
        }
        done += w;
      }
    }
  }

  static void Drain(Child& child) {
    char buffer[4096];
    for (;;) {
      ssize_t n = read(child.out_fd, buffer, sizeof buffer);
      if (n > 0) {
        size_t room = kMaxProcessOutput - std::min(kMaxProcessOutput, child.output.size());
        child.output.append(buffer, std::min(room, static_cast<size_t>(n)));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      close(child.out_fd);  // end of output, or an error that ends it
      child.out_fd = -1;
      return;
    }
  }

  // Whether the child has ended; if so fills `result` with what it left and
  // forgets it. A child that cannot be waited for counts as ended abnormally.
  bool Ended(ProcessId id, ProcessResult* result, std::string* err) {
    Child& child = children_[id];
    int status = 0;
    pid_t got = waitpid(child.pid, &status, WNOHANG);
    if (got == 0) return false;
    if (got < 0) {
      int error = errno;
      if (error == EINTR) return false;
      *err = Fail("WaitForAny", std::to_string(child.pid), error);
    }
    if (child.out_fd >= 0) {
      // What it wrote before it ended is in the pipe; a process it started
      // may hold the pipe open, so the rest is not waited for.
      Drain(child);
      if (child.out_fd >= 0) close(child.out_fd);
    }
    if (child.exit_fd >= 0) close(child.exit_fd);
    result->id = id;
    result->exited = got > 0 && WIFEXITED(status);
    result->exit_code = got < 0 ? -1
                        : WIFEXITED(status) ? WEXITSTATUS(status)
                        : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                              : -1;
    result->output = std::move(child.output);
    children_.erase(id);
    return true;
  }

  ProcessId next_id_ = 1;
  std::map<ProcessId, Child> children_;
};

}  // namespace

Platform& RealPlatform() {
  static PosixPlatform platform;
  return platform;
}

int ProcessorCount() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

namespace {
std::atomic<int>* interrupt_flag = nullptr;
static_assert(std::atomic<int>::is_always_lock_free, "stored from a signal handler");

extern "C" void StoreInterrupt(int signal) {
  if (interrupt_flag) interrupt_flag->store(signal);
}
}  // namespace

void CatchInterrupts(std::atomic<int>* flag) {
  interrupt_flag = flag;
  struct sigaction action {};
  action.sa_handler = StoreInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

std::string ProgramFolder() {
#ifdef __linux__
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  std::string self(buffer, static_cast<size_t>(n));
  return self.substr(0, self.rfind('/') + 1);
#else
  return {};
#endif
}

}  // namespace varnel

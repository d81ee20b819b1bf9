// The platform operations on POSIX systems. Linux's own calls (pipe2,
// copy_file_range, /proc/self/exe) are used there; other systems get the
// plain POSIX way of doing the same.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <dirent.h>

#include <atomic>
#include <cerrno>
#include <chrono>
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

// Captured output is kept up to this size per process; the rest is dropped.
constexpr size_t kMaxOutput = 64 * 1024;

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
  int out_fd = -1;  // read end of the child's stdout and stderr; -1 once closed
  std::string output;
};

class PosixPlatform final : public Platform {
 public:
  Status ListFolder(const std::string& folder, FolderListing* listing, std::string* err) override {
    listing->identity.clear();
    listing->entries.clear();
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
      *err = Fail("ListFolder", folder, errno);
      return errno == ENOENT ? Status::kMissing : Status::kFailed;
    }
    struct stat st;
    if (fstat(dirfd(dir), &st) == 0)
      listing->identity = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    Status status = Status::kOk;
    for (;;) {
      errno = 0;
      dirent* entry = readdir(dir);
      if (!entry) {
        if (errno != 0) {
          *err = Fail("ListFolder", folder, errno);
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
    if (path.empty() || mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) return true;
    if (errno != ENOENT) {
      *err = Fail("ForceFolders", folder, errno);
      return false;
    }
    // Some parent is missing: make them outermost first.
    for (size_t i = 1; i <= path.size(); ++i) {
      if (i < path.size() && path[i] != '/') continue;
      std::string part = path.substr(0, i);
      if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
        *err = Fail("ForceFolders", part, errno);
        return false;
      }
    }
    return true;
  }

  Status ReadFileHead(const std::string& path, size_t count, std::string* head,
                      std::string* err) override {
    head->clear();
    // O_NONBLOCK keeps a FIFO that happens to be named *.lua from hanging the walk.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      *err = Fail("ReadFileHead", path, errno);
      return errno == ENOENT ? Status::kMissing : Status::kFailed;
    }
    head->resize(count);
    size_t got = 0;
    while (got < count) {
      ssize_t n = read(fd, head->data() + got, count - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *err = Fail("ReadFileHead", path, errno);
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
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
      *err = Fail("CopyFile", from, errno);
      return false;
    }
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (out < 0) {
      *err = Fail("CopyFile", to, errno);
      close(in);
      return false;
    }
    struct stat st;
    bool ok = true;
    if (fstat(out, &st) == 0 && (st.st_mode & 0222) == 0) {
      // Also as root, whom the system would let write: a read-only target
      // is one the user protected, and is left as it was.
      *err = "CopyFile(" + to + "): the file is read-only";
      ok = false;
    } else if (ftruncate(out, 0) != 0) {
      *err = Fail("CopyFile", to, errno);
      ok = false;
    } else {
      ok = CopyContents(in, out, from, to, err);
    }
    close(in);
    if (close(out) != 0 && ok) {
      *err = Fail("CopyFile", to, errno);
      ok = false;
    }
    return ok;
  }

  Status RemoveFile(const std::string& path, std::string* err) override {
    if (unlink(path.c_str()) == 0) return Status::kOk;
    *err = Fail("DeleteFile", path, errno);
    return errno == ENOENT ? Status::kMissing : Status::kFailed;
  }

  Status ReadWholeFile(const std::string& path, std::string* bytes, std::string* err) override {
    bytes->clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      int error = errno;
      *err = Fail("ReadFile", path, error);
      return error == ENOENT ? Status::kMissing : Status::kFailed;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      *err = NotRegular("ReadFile", path);
      return Status::kFailed;
    }
    bytes->resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    for (;;) {
      // The file may grow while it is read: read on until it ends.
      if (got == bytes->size()) bytes->resize(got + 4096);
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
    struct stat st;
    const bool exists = stat(path.c_str(), &st) == 0;
    int error = exists ? 0 : errno;
    if (!exists && error != ENOENT) {
      *err = Fail("WriteFile", path, error);
      return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
      *err = NotRegular("WriteFile", path);
      return false;
    }
    if (exists && (st.st_mode & 0222) == 0) {
      // Also as root, whom the system would let write: a read-only file is
      // one the user protected, and is left as it was.
      *err = "WriteFile(" + path + "): the file is read-only";
      return false;
    }
    std::string temporary;
    int out = CreateTemporaryBeside(path, &temporary);
    if (out < 0) {
      error = errno;
      *err = Fail("WriteFile", path, error);
      return false;
    }
    bool ok = (!exists || fchmod(out, st.st_mode & 07777) == 0) && WriteAll(out, bytes);
    if (!ok) error = errno;
    if (close(out) != 0 && ok) {
      error = errno;
      ok = false;
    }
    if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
      error = errno;
      ok = false;
    }
    if (!ok) {
      unlink(temporary.c_str());
      *err = Fail("WriteFile", path, error);
    }
    return ok;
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
      *err = Fail("StartProcess", argv[0], errno);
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
    children_[*id] = Child{pid, fds[0], {}};
    return true;
  }

  WaitStatus WaitForAny(int timeout_ms, ProcessResult* result, std::string* err) override {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
      if (children_.empty()) return WaitStatus::kNoneRunning;
      // A child whose output has ended has ended or is about to.
      for (auto& [id, child] : children_)
        if (child.out_fd < 0) return Reap(id, result, err);

      std::vector<pollfd> fds;
      std::vector<ProcessId> ids;
      for (auto& [id, child] : children_) {
        fds.push_back({child.out_fd, POLLIN, 0});
        ids.push_back(id);
      }
      int wait_ms = -1;
      if (timeout_ms >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        wait_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
      }
      int ready = poll(fds.data(), fds.size(), wait_ms);
      if (ready < 0 && errno != EINTR) {
        *err = Fail("WaitForAny", "", errno);
        return WaitStatus::kFailed;
      }
      for (size_t i = 0; i < fds.size(); ++i)
        if (fds[i].revents != 0) Drain(children_[ids[i]]);
      if (ready == 0) {
        // Output still open but the child may be gone (a grandchild holds
        // the pipe): look before reporting the timeout.
        for (auto& [id, child] : children_)
          if (ProcessEnded(id, result)) return WaitStatus::kEnded;
        return WaitStatus::kTimedOut;
      }
    }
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

  static bool IsProgram(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
  }

  static bool CopyContents(int in, int out, const std::string& from, const std::string& to,
                           std::string* err) {
#ifdef __linux__
    for (;;) {
      ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (n == 0) return true;
      if (n > 0) continue;
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) break;
      *err = Fail("CopyFile", to, errno);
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
        *err = Fail("CopyFile", from, errno);
        return false;
      }
      if (n == 0) return true;
      for (ssize_t done = 0; done < n;) {
        ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) {
          *err = Fail("CopyFile", to, errno);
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
        size_t room = kMaxOutput - std::min(kMaxOutput, child.output.size());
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

  bool ProcessEnded(ProcessId id, ProcessResult* result) {
    Child& child = children_[id];
    int status;
    if (waitpid(child.pid, &status, WNOHANG) != child.pid) return false;
    if (child.out_fd >= 0) {
      Drain(child);
      if (child.out_fd >= 0) close(child.out_fd);
    }
    Fill(id, status, result);
    return true;
  }

  WaitStatus Reap(ProcessId id, ProcessResult* result, std::string* err) {
    Child& child = children_[id];
    int status;
    pid_t got;
    do got = waitpid(child.pid, &status, 0);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
      *err = Fail("WaitForAny", std::to_string(child.pid), errno);
      result->id = id;
      result->exited = false;
      result->output = std::move(child.output);
      children_.erase(id);
      return WaitStatus::kEnded;
    }
    Fill(id, status, result);
    return WaitStatus::kEnded;
  }

  void Fill(ProcessId id, int status, ProcessResult* result) {
    Child& child = children_[id];
    result->id = id;
    result->exited = WIFEXITED(status);
    result->exit_code = WIFEXITED(status) ? WEXITSTATUS(status)
                                          : (WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1);
    result->output = std::move(child.output);
    children_.erase(id);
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

// Finding and running programs on POSIX systems. Each RunProcess call owns
// its child from start to end, so calls on several threads need no lock.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "console.h"
#include "posix_platform.h"
#include "posix_util.h"

extern char** environ;

namespace varnel::posix {
namespace {

// Where the system gives no descriptor that tells when a child ends, how
// often the wait looks while the child's output is still open (it may have
// ended while a process it started holds the output); and how often it looks
// at the caller's stop flag, which a signal handler sets.
constexpr int kLookAgainMs = 50;

// A descriptor that becomes readable when the process ends, or -1.
int ExitDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));  // close-on-exec by itself
#else
  (void)pid;
  return -1;
#endif
}

// Reads what the pipe holds now into `output`, keeping at most
// kMaxProcessOutput bytes and dropping the rest. False once the output has
// ended (every writer closed it) or failed.
bool Drain(int fd, std::string& output) {
  char buffer[16 * 1024];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      size_t room = kMaxProcessOutput - std::min(kMaxProcessOutput, output.size());
      output.append(buffer, std::min(room, static_cast<size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// Waits for `pid` to end, without giving up on an interrupted call: a Ctrl-C
// reaches the caller, and the child it did not reach is still waited for.
ProcessResult WaitForChild(pid_t pid, int out_fd, const std::atomic<int>* stop) {
  ProcessResult result;
  int exit_fd = ExitDescriptor(pid);
  bool output_open = true;
  int status = 0;
  pid_t got = 0;
  while (got == 0) {
    pollfd fds[2];
    nfds_t count = 0;
    if (output_open) fds[count++] = {out_fd, POLLIN, 0};
    if (exit_fd >= 0) fds[count++] = {exit_fd, POLLIN, 0};
    if (stop && !result.stopped && stop->load() != 0) {
      // The child leads its own process group: whatever it started ends too.
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      result.stopped = true;
    }
    if (count > 0) {
      int timeout = exit_fd >= 0 && !stop ? -1 : kLookAgainMs;
      // An interrupted poll (EINTR) is looked past like one that woke.
      poll(fds, count, timeout);
      if (output_open) output_open = Drain(out_fd, result.output);
    }
    // Without an exit descriptor and with the output ended, nothing but the
    // end is left to wait for: a blocking wait.
    const int flags = exit_fd < 0 && !output_open && !stop ? 0 : WNOHANG;
    got = waitpid(pid, &status, flags);
    if (got < 0 && errno == EINTR) got = 0;
    if (got == 0 && count == 0 && flags == WNOHANG) {
      pollfd none;
      poll(&none, 0, kLookAgainMs);
    }
  }
  if (exit_fd >= 0) close(exit_fd);
  // What it wrote before it ended is in the pipe; a process it started may
  // hold the pipe open, so the rest is not waited for.
  if (output_open) Drain(out_fd, result.output);
  if (got > 0 && WIFEXITED(status)) {
    result.exited = true;
    result.exit_code = WEXITSTATUS(status);
  } else if (got > 0 && WIFSIGNALED(status)) {
    result.exit_code = WTERMSIG(status);
  }
  return result;
}

}  // namespace

Result<std::string> PosixPlatform::FindProgram(const std::string& program) {
  if (program.empty()) return Error{ErrorKind::kMissing, program, "no program named"};
  std::string path = program;
  if (!IsAbsolutePath(path)) {
    std::string here = CurrentFolder();
    if (here.empty()) return Failure(program, "the current folder cannot be told");
    while (path.compare(0, 2, "./") == 0) path.erase(0, 2);
    path = (here == "/" ? "" : here) + "/" + path;
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    int error = errno;
    return Error{error == ENOENT || error == ENOTDIR ? ErrorKind::kMissing : ErrorKind::kFailed,
                 path, std::strerror(error)};
  }
  if (!S_ISREG(st.st_mode) || access(path.c_str(), X_OK) != 0)
    return Error{ErrorKind::kMissing, path, "not a program"};
  return path;
}

Result<ProcessResult> PosixPlatform::RunProcess(const std::vector<std::string>& argv,
                                               const RunOptions& how) {
  if (argv.empty() || argv[0].empty()) return Failure("", "no program named");
  std::string program = argv[0];
  if (!how.folder.empty() && !IsAbsolutePath(program)) {
    const std::string here = CurrentFolder();
    if (here.empty()) return Failure(program, "the current folder cannot be told");
    program = (here == "/" ? "" : here) + "/" + program;
  }
  int fds[2];
  if (Result<> piped = OpenPipe(fds, argv[0]); !piped) return piped.error();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // dup2 clears close-on-exec on the copies the child keeps; the pipe's own
  // ends stay close-on-exec, so no other child, started now on another
  // thread, holds this one's output open.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  if (!how.folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, how.folder.c_str());
  // A process group of its own, so that the terminal's Ctrl-C reaches only
  // the caller, which then waits for the child to finish its write. The
  // child starts with no signal blocked and the usual actions for those the
  // caller catches or ignores.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal : {SIGINT, SIGTERM, SIGPIPE, SIGXFSZ}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args[0] = program.data();
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn, not posix_spawnp: exactly the path given runs, a bare name
  // from the current folder.
  int rc = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return ErrorOf(argv[0], rc);
  }
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  ProcessResult result = WaitForChild(pid, fds[0], how.stop);
  close(fds[0]);
  return result;
}

}  // namespace varnel::posix

namespace varnel {

Platform& RealPlatform(Sync every_write) {
  static posix::PosixPlatform platform(Sync::kNo), synced(Sync::kYes);
  return every_write == Sync::kYes ? synced : platform;
}

}  // namespace varnel

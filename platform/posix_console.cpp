// The program's surroundings on POSIX systems: signals, the current folder,
// the environment, the terminal and the machine.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "console.h"
#include "posix_util.h"

namespace varnel {
namespace {

std::atomic<std::atomic<int>*> interrupt_flag{nullptr};
// The interrupt handler writes a byte to [1]; watchers poll [0], so a Ctrl-C
// wakes a wait that nothing else would end.
int interrupt_pipe[2] = {-1, -1};
static_assert(std::atomic<int>::is_always_lock_free, "stored from a signal handler");
static_assert(std::atomic<std::atomic<int>*>::is_always_lock_free, "read in a signal handler");

extern "C" void StoreInterrupt(int signal) {
  int saved = errno;
  if (std::atomic<int>* flag = interrupt_flag.load()) flag->store(signal);
  if (interrupt_pipe[1] >= 0) {
    char byte = 1;
    // A full pipe already wakes every watcher; the byte is not needed then.
    ssize_t ignored = write(interrupt_pipe[1], &byte, 1);
    (void)ignored;
  }
  errno = saved;
}

}  // namespace

namespace posix {

int InterruptDescriptor() { return interrupt_pipe[0]; }

bool InterruptPending() {
  std::atomic<int>* flag = interrupt_flag.load();
  return flag && flag->load() != 0;
}

}  // namespace posix

void CatchInterrupts(std::atomic<int>* flag) {
  static std::once_flag pipe_made;
  std::call_once(pipe_made, [] {
    int fds[2];
    if (!posix::OpenPipe(fds, "")) return;
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    interrupt_pipe[0] = fds[0];
    interrupt_pipe[1] = fds[1];
  });
  interrupt_flag.store(flag);
  struct sigaction action {};
  action.sa_handler = StoreInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

std::string CurrentFolder() {
  std::string buffer(4096, '\0');
  for (;;) {
    if (getcwd(buffer.data(), buffer.size())) return buffer.c_str();
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
}

Result<> ChangeFolder(const std::string& folder) {
  if (chdir(folder.c_str()) == 0) return Ok{};
  return posix::ErrorOf(folder, errno);
}

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::optional<std::string> Environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

bool StderrIsSmartTerminal() {
  const char* term = std::getenv("TERM");
  return isatty(STDERR_FILENO) && term && *term && std::strcmp(term, "dumb") != 0;
}

int TerminalColumns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

int ProcessorCount() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

void LowerThreadPriority() {
#ifdef __linux__
  // On Linux a nice value belongs to the thread named by its id.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
#endif
}

std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::string ProgramFolder() {
#ifdef __linux__
  std::string buffer(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return {};
  buffer.resize(static_cast<size_t>(n));
  return buffer.substr(0, buffer.rfind('/') + 1);
#else
  return {};
#endif
}

}  // namespace varnel

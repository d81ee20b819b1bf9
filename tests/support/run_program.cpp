#include "run_program.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>

#include <functional>
#include <thread>
#else
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;
#endif

namespace varnel::testing {

#ifdef _WIN32

namespace {

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

// One argument as the C runtime's command-line parser reads it back: in
// double quotes when it is empty or holds a blank or a quote, each quote
// escaped, and each run of backslashes doubled where a quote follows it.
std::wstring Quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
    return argument;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

std::string LastError(const std::string& what) {
  return what + " failed with error " + std::to_string(GetLastError());
}

void Drain(HANDLE pipe, std::string& into) {
  char buffer[65536];
  DWORD n = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) into.append(buffer, n);
}

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options) {
  ProgramResult result;
  if (options.out != Stream::kCaptured || options.err != Stream::kCaptured) {
    result.failure = "only captured output streams on Windows";
    return result;
  }
  std::wstring command_line;
  for (const std::string& argument : argv)
    command_line += (command_line.empty() ? L"" : L" ") + Quoted(Wide(argument));

  // The child inherits only the handles made inheritable here; the test
  // programs run one child at a time, so none is leaked into another child.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  if (!CreatePipe(&out_read, &out_write, &inherit, 0)) {
    result.failure = LastError("CreatePipe");
    return result;
  }
  if (!CreatePipe(&err_read, &err_write, &inherit, 0)) {
    result.failure = LastError("CreatePipe");
    CloseHandle(out_read);
    CloseHandle(out_write);
    return result;
  }
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  const std::wstring input = options.stdin_file.empty() ? L"NUL" : Wide(options.stdin_file);
  HANDLE in = CreateFileW(input.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION process{};
  const std::wstring program = Wide(argv.at(0));
  const std::wstring dir = Wide(options.dir);
  BOOL started = FALSE;
  if (in == INVALID_HANDLE_VALUE) {
    result.failure = LastError("CreateFileW(" + options.stdin_file + ")");
  } else {
    // Wine, on a loaded machine, now and then fails a start with
    // ERROR_INTERNAL_ERROR; a second try starts it.
    for (int attempt = 0; attempt < 2 && !started; ++attempt) {
      std::wstring line = command_line;  // CreateProcessW may write into it
      started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                               CREATE_NO_WINDOW, nullptr, dir.empty() ? nullptr : dir.c_str(),
                               &startup, &process);
      if (!started && GetLastError() != ERROR_INTERNAL_ERROR) break;
    }
    if (!started) result.failure = LastError("CreateProcessW(" + argv[0] + ")");
    CloseHandle(in);
  }
  // Only the child holds the writing ends now: reading meets the end of
  // each pipe when the child (and anything it passed them to) is gone.
  CloseHandle(out_write);
  CloseHandle(err_write);
  if (started) {
    // Both pipes at once, or a child filling one while the other is read
    // would wait forever.
    std::thread err_reader(Drain, err_read, std::ref(result.err));
    Drain(out_read, result.out);
    err_reader.join();
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(process.hProcess, &code))
      result.exit_code = static_cast<int>(code);
    else
      result.failure = LastError("GetExitCodeProcess");
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(out_read);
  CloseHandle(err_read);
  return result;
}

#else

namespace {

std::string Failure(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options) {
  ProgramResult result;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    result.failure = Failure("pipe", errno);
    return result;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    result.failure = Failure("pipe", errno);
    close(out[0]);
    close(out[1]);
    return result;
  }

  // In this order: the input is opened relative to the caller's folder,
  // before the child changes into its own.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(
      &actions, 0, options.stdin_file.empty() ? "/dev/null" : options.stdin_file.c_str(),
      O_RDONLY, 0);
  // The pipe's end of a stream that is not captured is closed at once: the
  // reader below then sees its end.
  const int ends[2] = {out[1], err[1]};
  const Stream streams[2] = {options.out, options.err};
  for (int fd = 1; fd <= 2; ++fd) {
    switch (streams[fd - 1]) {
      case Stream::kCaptured:
        posix_spawn_file_actions_adddup2(&actions, ends[fd - 1], fd);
        break;
      case Stream::kFull:
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/full", O_WRONLY, 0);
        break;
      case Stream::kClosed:
        posix_spawn_file_actions_addclose(&actions, fd);
        break;
    }
  }
  if (!options.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.dir.c_str());

  std::vector<char*> args;
  for (const std::string& argument : argv) args.push_back(const_cast<char*>(argument.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // glibc's posix_spawn reports a failed file action or exec as its result.
  int spawn_error = posix_spawn(&pid, argv.at(0).c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  if (spawn_error != 0) {
    result.failure = Failure("posix_spawn(" + argv[0] + ")", spawn_error);
    close(out[0]);
    close(err[0]);
    return result;
  }

  // Both pipes at once, or a child filling one while the other is read
  // would wait forever.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&result.out, &result.err};
  int open_pipes = 2;
  char buffer[65536];
  while (open_pipes > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      result.failure = Failure("poll", errno);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        into[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  for (const pollfd& fd : fds)
    if (fd.fd >= 0) close(fd.fd);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      result.failure = Failure("waitpid", errno);
      return result;
    }
  }
  if (WIFEXITED(status))
    result.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.failure = argv[0] + " was killed by signal " + std::to_string(WTERMSIG(status));
  return result;
}

#endif

}  // namespace varnel::testing

// Finding and running programs on Windows. Each RunProcess call owns its
// child from start to end; only the start itself is one at a time.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "names.h"
#include "windows_command_line.h"
#include "win32_platform.h"
#include "win32_strings.h"
#include "win32_util.h"

namespace varnel::win32 {
namespace {

// Held while a child is started: the write end of its pipe is inheritable
// only then, and is closed before another child can start, so no child
// inherits another's output and keeps it open.
std::mutex start_mutex;

// How often a wait looks at the caller's stop flag, which a console handler sets.
constexpr DWORD kLookAgainMs = 50;

// A pipe whose read end allows overlapped reads, so the wait can look at the
// child's end and its output at once; the write end is for the child. An
// error about `program` when it cannot be made.
Result<> MakeOutputPipe(Handle* read_end, Handle* write_end, const std::string& program) {
  static std::atomic<unsigned> counter{0};
  std::wstring name = L"\\\\.\\pipe\\varnel-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                      std::to_wstring(++counter);
  read_end->reset(CreateNamedPipeW(name.c_str(),
                                   PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED |
                                       FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 64 * 1024, 0, nullptr));
  if (read_end->get() == INVALID_HANDLE_VALUE) read_end->release();
  if (!*read_end) return ErrorOf(program, GetLastError());
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  *write_end = OwnFile(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!*write_end) return ErrorOf(program, GetLastError());
  return Ok{};
}

// Collects the child's output until it has ended, then what it left in the
// pipe; a process it started may hold the pipe open, so the rest is not
// waited for.
// Once `*stop` holds a non-zero value the job, and so the child and all it
// started, is ended.
std::string CollectOutput(HANDLE pipe, HANDLE process, HANDLE job,
                          const std::atomic<int>* stop, bool* stopped) {
  std::string output;
  char buffer[16 * 1024];
  auto keep = [&](DWORD got) {
    size_t room = kMaxProcessOutput - std::min(kMaxProcessOutput, output.size());
    output.append(buffer, std::min<size_t>(room, got));
  };
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  bool open = static_cast<bool>(event);
  while (open) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    DWORD got = 0;
    if (!::ReadFile(pipe, buffer, sizeof buffer, &got, &overlapped) &&
        GetLastError() != ERROR_IO_PENDING) {
      open = false;  // ended (broken pipe) or failed
      break;
    }
    HANDLE both[2] = {event.get(), process};
    DWORD woke;
    for (;;) {
      woke = WaitForMultipleObjects(2, both, FALSE, stop ? kLookAgainMs : INFINITE);
      if (woke != WAIT_TIMEOUT) break;
      if (!*stopped && stop->load() != 0) {
        if (job) TerminateJobObject(job, 1);
        else TerminateProcess(process, 1);
        *stopped = true;
      }
    }
    if (woke != WAIT_OBJECT_0) CancelIoEx(pipe, &overlapped);
    // Whether it completed, was cancelled or failed, the read has ended now.
    if (GetOverlappedResult(pipe, &overlapped, &got, TRUE))
      keep(got);
    else if (GetLastError() != ERROR_OPERATION_ABORTED)
      open = false;
    if (woke != WAIT_OBJECT_0) break;  // the child has ended
  }
  // What the child wrote before it ended; never a read that would wait.
  DWORD available = 0;
  while (open && PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    DWORD got = 0;
    DWORD want = std::min<DWORD>(available, sizeof buffer);
    if (!::ReadFile(pipe, buffer, want, &got, &overlapped) && GetLastError() != ERROR_IO_PENDING)
      break;
    if (!GetOverlappedResult(pipe, &overlapped, &got, TRUE)) break;
    keep(got);
  }
  WaitForSingleObject(process, INFINITE);
  return output;
}

}  // namespace

Result<std::string> Win32Platform::FindProgram(const std::string& program) {
  std::wstring name = Wide(program);
  if (ExtensionOf(program, PathStyle::kWindows).empty()) name += L".exe";
  if (program.empty() || IsWindowsDeviceName(NameOf(Utf8(name), PathStyle::kWindows)))
    return Error{ErrorKind::kMissing, program, "no program named"};
  // Relative names, bare ones too, from the current folder; nothing searched.
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    DWORD size = GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(),
                                  nullptr);
    if (size == 0) return ErrorOf(program, GetLastError());
    if (size < full.size()) {
      full.resize(size);
      break;
    }
    full.resize(size);
  }
  const std::string path = Utf8(full);
  DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    Error error = ErrorOf(path, GetLastError());
    error.kind = ErrorKind::kMissing;
    return error;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Error{ErrorKind::kMissing, path, "not a program"};
  return path;
}

Result<ProcessResult> Win32Platform::RunProcess(const std::vector<std::string>& argv,
                                               const RunOptions& how) {
  if (argv.empty() || argv[0].empty()) return Failure("", "no program named");
  const std::string& program = argv[0];
  Handle read_end, write_end;
  if (Result<> piped = MakeOutputPipe(&read_end, &write_end, program); !piped)
    return piped.error();
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Handle input = OwnFile(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherit, OPEN_EXISTING, 0, nullptr));
  if (!input) return ErrorOf(program, GetLastError());
  // The child inherits its input and the pipe's write end, and nothing else:
  // not this program's own output (a console, or a pipe its caller reads to
  // the end), which a child left running would otherwise hold open.
  HANDLE inherited[2] = {input.get(), write_end.get()};
  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<char> list_storage(list_size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size))
    return ErrorOf(program, GetLastError());
  struct ListEnd {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListEnd() { DeleteProcThreadAttributeList(list); }
  } list_end{list};
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                 sizeof inherited, nullptr, nullptr))
    return ErrorOf(program, GetLastError());
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = write_end.get();
  startup.StartupInfo.hStdError = write_end.get();
  startup.lpAttributeList = list;
  std::wstring application = Wide(program);
  std::wstring command_line = Wide(CommandLineOf(argv));
  // CreateProcessW wants the child's folder as a full path.
  std::wstring folder = Wide(how.folder);
  if (!folder.empty()) {
    std::wstring full(32768, L'\0');
    const DWORD size = GetFullPathNameW(folder.c_str(), static_cast<DWORD>(full.size()),
                                        full.data(), nullptr);
    if (size > 0 && size < full.size()) folder.assign(full.data(), size);
  }
  // A job of its own: a stop ends the child and everything it started.
  Handle job(how.stop ? CreateJobObjectW(nullptr, nullptr) : nullptr);
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  PROCESS_INFORMATION info;
  Result<> started = Ok{};
  {
    std::lock_guard<std::mutex> hold(start_mutex);
    // Exactly the program named (lpApplicationName): no search beside this
    // program, in the system folders or on PATH. Without a console of its
    // own and in a group of its own the child gets no Ctrl-C: the caller
    // alone decides when it stops.
    started = StartProcess(
        [&]() -> DWORD {
          std::wstring line = command_line;  // CreateProcessW may write into it
          BOOL made = CreateProcessW(
              application.c_str(), line.data(), nullptr, nullptr, TRUE,
              CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | EXTENDED_STARTUPINFO_PRESENT |
                  (job ? CREATE_SUSPENDED : 0),
              nullptr, folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &info);
          return made ? 0 : GetLastError();
        },
        program);
    write_end.reset();
    input.reset();
  }
  if (!started) return started.error();
  // Started suspended, so that it is in the job before it can start another.
  if (job && !AssignProcessToJobObject(job.get(), info.hProcess)) job.reset();
  if (how.stop) ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  Handle process(info.hProcess);
  ProcessResult result;
  result.output =
      CollectOutput(read_end.get(), process.get(), job.get(), how.stop, &result.stopped);
  DWORD exit_code = 0;
  result.exited = GetExitCodeProcess(process.get(), &exit_code) != 0;
  result.exit_code = result.exited ? static_cast<int>(exit_code) : -1;
  return result;
}

}  // namespace varnel::win32

namespace varnel {

Platform& RealPlatform(Sync every_write) {
  static win32::Win32Platform platform(Sync::kNo), synced(Sync::kYes);
  return every_write == Sync::kYes ? synced : platform;
}

}  // namespace varnel

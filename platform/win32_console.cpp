// The program's surroundings on Windows: Ctrl-C, the current folder, the
// environment, the console and the machine.
#include <algorithm>
#include <mutex>

#include "console.h"
#include "win32_strings.h"
#include "win32_util.h"

#include <shellapi.h>  // after windows.h

namespace varnel {
namespace {

// Null until CatchInterrupts stores the caller's flag. The handler is never removed, so that flag
// must stay alive as long as an interrupt can arrive.
std::atomic<std::atomic<int>*> interrupt_flag{nullptr};

// Windows calls this on a thread of its own, hence the atomics. FALSE hands other events, such as
// closing the console, to the next handler.
BOOL WINAPI StoreInterrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (std::atomic<int>* flag = interrupt_flag.load()) flag->store(2);  // as SIGINT
  // Set after the flag, so a thread woken by the event already finds InterruptPending() true.
  SetEvent(win32::InterruptEvent());
  return TRUE;
}

}  // namespace

namespace win32 {

HANDLE InterruptEvent() {
  // Manual reset and unsignalled at first: once set, it stays signalled and releases every waiter.
  static HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

bool InterruptPending() {
  std::atomic<int>* flag = interrupt_flag.load();
  return flag && flag->load() != 0;
}

}  // namespace win32

void CatchInterrupts(std::atomic<int>* flag) {
  win32::InterruptEvent();  // made before the handler can need it
  // Stored before the handler is installed, so the first interrupt finds it. A later call only
  // swaps the flag.
  interrupt_flag.store(flag);
  static std::once_flag installed;
  std::call_once(installed, [] { SetConsoleCtrlHandler(StoreInterrupt, TRUE); });
}

std::string CurrentFolder() {
  // Without a buffer the size counts the terminator; the second call's result doesn't. A result
  // that fills the buffer means the folder changed to a longer one in between.
  DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return {};
  std::wstring folder(size, L'\0');
  size = GetCurrentDirectoryW(size, folder.data());
  if (size == 0 || size >= folder.size()) return {};
  folder.resize(size);
  // The root of a drive keeps its separator ("C:\"); any other folder has none.
  if (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  return Utf8(folder);
}

Result<> ChangeFolder(const std::string& folder) {
  if (SetCurrentDirectoryW(Wide(folder).c_str())) return Ok{};
  return win32::ErrorOf(folder, GetLastError());
}

bool IsAbsolutePath(const std::string& path) {
  // "C:\..." or "C:/..."; "\\server\share\..." and "\\?\..."; not "C:x" or "\x".
  if (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) return true;
  return path.size() >= 2 && (path[0] == '\\' || path[0] == '/') &&
         (path[1] == '\\' || path[1] == '/');
}

std::optional<std::string> Environment(const char* name) {
  std::wstring wide_name = Wide(name);
  DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  // A size of 1 is the terminator alone, so an empty variable counts as unset.
  if (size <= 1) return std::nullopt;
  std::wstring value(size, L'\0');
  size = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  if (size == 0 || size >= value.size()) return std::nullopt;
  value.resize(size);
  return Utf8(value);
}

bool StderrIsSmartTerminal() {
  DWORD mode = 0;
  // This succeeds only on a console handle, so output redirected to a file or pipe gives false.
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 80;
  // Both edges are inclusive: Left 0 and Right 119 make 120 columns.
  int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? columns : 80;
}

int ProcessorCount() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

void LowerThreadPriority() {
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

std::vector<std::string> Arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  // The narrow argv serves only when the UTF-16 command line can't be split.
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(Utf8(wide[i]));
  LocalFree(wide);
  return arguments;
}

std::string ProgramFolder() {
  std::wstring module(MAX_PATH, L'\0');
  for (;;) {
    DWORD size = GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
    if (size == 0) return {};
    // A truncated path returns the full buffer size, so only a smaller result is complete;
    // otherwise the buffer doubles, 260 to 520.
    if (size < module.size()) {
      module.resize(size);
      break;
    }
    module.resize(module.size() * 2);
  }
  // Keeps the final separator: "C:\bin\x.exe" gives "C:\bin\". With no separator, npos + 1 wraps
  // to 0 and the result is empty.
  return Utf8(module.substr(0, module.find_last_of(L"\\/") + 1));
}

}  // namespace varnel

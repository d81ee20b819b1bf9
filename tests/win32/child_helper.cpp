// Test helper for process handling: `child_helper noise N` writes N bytes to
// standard output; `child_helper grandchild EVENT` starts `child_helper wait
// EVENT` with its own standard output, writes the new process's id and exits
// at once, leaving it holding the output; `child_helper wait EVENT` waits up
// to a minute for the named event to be set; `child_helper holds HANDLE`
// writes "yes" when the handle of that number is open in it, else "no".
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Write(const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
            &written, nullptr);
}

int StartWaiter(const char* event) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  SetHandleInformation(out, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out;
  startup.hStdError = out;
  std::string line = std::string("child_helper wait ") + event;
  std::wstring command_line(line.begin(), line.end());
  PROCESS_INFORMATION info;
  // Without a console of its own, so that none outlives the test.
  if (!CreateProcessW(self, command_line.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS,
                      nullptr, nullptr, &startup, &info))
    return 1;
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  Write(std::to_string(info.dwProcessId) + "\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "noise") == 0) {
    Write(std::string(static_cast<size_t>(std::atol(argv[2])), 'x'));
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "grandchild") == 0) return StartWaiter(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "holds") == 0) {
    DWORD flags = 0;
    HANDLE handle = reinterpret_cast<HANDLE>(std::strtoull(argv[2], nullptr, 10));
    Write(GetHandleInformation(handle, &flags) ? "yes" : "no");
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "wait") == 0) {
    HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, argv[2]);
    WaitForSingleObject(event, 60 * 1000);
    return 0;
  }
  return 2;
}

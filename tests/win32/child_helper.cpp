// Test helper for process handling: `child_helper noise N` writes N bytes to
// standard output; `child_helper grandchild` starts `child_helper sleep`
// with its own standard output, writes the new process's id and exits at
// once, leaving it holding the output; `child_helper sleep` sleeps a minute.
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

int StartSleeper() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  SetHandleInformation(out, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out;
  startup.hStdError = out;
  std::wstring command_line = L"child_helper sleep";
  PROCESS_INFORMATION info;
  if (!CreateProcessW(self, command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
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
  if (argc == 2 && std::strcmp(argv[1], "grandchild") == 0) return StartSleeper();
  if (argc == 2 && std::strcmp(argv[1], "sleep") == 0) {
    Sleep(60 * 1000);
    return 0;
  }
  return 2;
}

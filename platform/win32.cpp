// The platform operations on Windows. Strings are UTF-8 inside the program and
// UTF-16 at every system call, so no name is squeezed through the ANSI code
// page.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "names.h"
#include "platform.h"
#include "win32_command_line.h"
#include "win32_strings.h"

namespace varnel {

std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                 nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
  return out;
}

std::string Utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                 nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

namespace {

std::string SystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  DWORD size = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message(text ? text : L"", size);
  LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' ' || message.back() == L'.'))
    message.pop_back();
  if (message.empty()) return "error " + std::to_string(code);
  return Utf8(message);
}

// Fills *err with "operation(path): reason" for the thread's last error and
// returns that error's code.
DWORD Fail(const char* operation, const std::string& path, std::string* err) {
  DWORD code = GetLastError();
  if (err) *err = std::string(operation) + "(" + path + "): " + SystemMessage(code);
  return code;
}

std::string NotRegular(const char* operation, const std::string& path) {
  return std::string(operation) + "(" + path + "): not a regular file";
}

// A name Windows opens as a device, wherever the file lies.
bool IsDevicePath(const std::string& path) {
  return IsWindowsDeviceName(NameOf(path, PathStyle::kWindows));
}

bool IsMissing(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Attributes of a file or folder; a final separator is allowed, as folder
// names carry one but the call refuses it after anything but a root.
DWORD AttributesOf(std::wstring path) {
  if (path.size() > 1 && IsSeparator(path.back()) && path[path.size() - 2] != L':')
    path.pop_back();
  return GetFileAttributesW(path.c_str());
}

// Closes a handle when it goes out of scope.
struct HandleCloser {
  void operator()(HANDLE h) const { CloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// CreateFileW's failure value is not null; keep it out of a Handle.
Handle OwnFile(HANDLE h) { return Handle(h == INVALID_HANDLE_VALUE ? nullptr : h); }

// Volume serial number and file index: the same for every name of one folder.
std::string FolderIdentity(const std::wstring& folder) {
  Handle dir = OwnFile(CreateFileW(folder.c_str(), 0,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!dir || !GetFileInformationByHandle(dir.get(), &info))
    return {};
  return std::to_string(info.dwVolumeSerialNumber) + ":" +
         std::to_string((uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow);
}

// Where CreateProcess would find `program`: a path with a folder as it is, a
// bare name beside the running program, then as the system searches (the
// current folder, the system folders, PATH). ".exe" is added to a name
// without an extension. Empty when there is no such file.
std::wstring ProgramPath(const std::string& program) {
  std::wstring name = Wide(program);
  if (ExtensionOf(program, PathStyle::kWindows).empty()) name += L".exe";
  auto is_file = [](const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  };
  if (program.find_first_of("\\/:") != std::string::npos) return is_file(name) ? name : L"";
  std::wstring beside = Wide(ProgramFolder()) + name;
  if (is_file(beside)) return beside;
  wchar_t path[MAX_PATH];
  DWORD length = SearchPathW(nullptr, name.c_str(), nullptr, MAX_PATH, path, nullptr);
  if (length == 0 || length >= MAX_PATH || !is_file(path)) return L"";
  return path;
}

// How long the output of an ended child may take to end; a process it
// started can hold the pipe open for as long as it runs.
constexpr DWORD kOutputGraceMs = 200;

// A child's output as its reader thread collects it. The thread holds a
// reference of its own, so a reader that is given up on can go on safely.
struct Output {
  Handle pipe;  // read end
  std::mutex mutex;
  std::string text;  // at most kMaxProcessOutput bytes
};

// Collects a child's output until every writer of the pipe has closed it or
// the read is cancelled. Takes ownership of `param`, a new shared_ptr.
DWORD WINAPI ReadAll(void* param) {
  std::shared_ptr<Output> output = *static_cast<std::shared_ptr<Output>*>(param);
  delete static_cast<std::shared_ptr<Output>*>(param);
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(output->pipe.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
    std::lock_guard<std::mutex> hold(output->mutex);
    size_t room = kMaxProcessOutput - std::min(kMaxProcessOutput, output->text.size());
    output->text.append(buffer, std::min<size_t>(room, got));
  }
  return 0;
}

struct Child {
  Handle process;
  Handle reader;  // thread running ReadAll
  std::shared_ptr<Output> output = std::make_shared<Output>();
};

// The output an ended child left. When the pipe stays open after the grace
// time, the pending read is cancelled; a reader that still does not end is
// left to end by itself.
std::string TakeOutput(Child& child) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (WaitForSingleObject(child.reader.get(), kOutputGraceMs) != WAIT_TIMEOUT) break;
    CancelSynchronousIo(child.reader.get());
  }
  std::lock_guard<std::mutex> hold(child.output->mutex);
  return std::move(child.output->text);
}

class Win32FolderLock final : public FolderLock {
 public:
  explicit Win32FolderLock(Handle mutex) : mutex_(std::move(mutex)) {}

 private:
  Handle mutex_;
};

std::string FullPathOf(const std::string& path) {
  wchar_t full[MAX_PATH];
  DWORD size = GetFullPathNameW(Wide(path).c_str(), MAX_PATH, full, nullptr);
  return size > 0 && size < MAX_PATH ? Utf8(std::wstring(full, size)) : path;
}

// Makes a new file beside `path` whose name does not end as `path` does.
Handle CreateTemporaryBeside(const std::wstring& path, std::wstring* temporary) {
  static std::atomic<unsigned> counter{0};
  size_t name_at = path.find_last_of(L"\\/:");
  name_at = name_at == std::wstring::npos ? 0 : name_at + 1;
  std::wstring prefix = path.substr(0, name_at) + L"." + path.substr(name_at, 200) +
                        L".varnel-tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-";
  for (int attempt = 0;; ++attempt) {
    *temporary = prefix + std::to_wstring(++counter);
    Handle file = OwnFile(CreateFileW(temporary->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file || GetLastError() != ERROR_FILE_EXISTS || attempt == 100) return file;
  }
}

// Ends a replacement through `temporary`: when the writing went well it is
// renamed over `target`; whenever that did not happen it is removed.
bool MoveOver(const std::wstring& temporary, const std::wstring& target, bool ok,
              const char* operation, const std::string& path, std::string* err) {
  if (ok && !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    Fail(operation, path, err);
    ok = false;
  }
  if (!ok) DeleteFileW(temporary.c_str());
  return ok;
}

// Copies the rest of `in` to `out`.
bool CopyContents(HANDLE in, HANDLE out, const std::string& from, const std::string& to,
                  std::string* err) {
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      Fail("CopyFile", from, err);
      return false;
    }
    if (got == 0) return true;
    DWORD written = 0;
    if (!WriteFile(out, buffer.data(), got, &written, nullptr) || written != got) {
      Fail("CopyFile", to, err);
      return false;
    }
  }
}

class Win32Platform final : public Platform {
 public:
  Status ListFolder(const std::string& folder, FolderListing* listing,
                    std::string* err) override {
    listing->identity.clear();
    listing->entries.clear();
    std::wstring wide = Wide(folder);
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((wide + L"*.*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
      DWORD code = GetLastError();
      DWORD attributes = AttributesOf(wide);
      bool missing = attributes == INVALID_FILE_ATTRIBUTES && IsMissing(GetLastError());
      // A folder without a single entry (a drive's empty root) is no failure.
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
          code == ERROR_FILE_NOT_FOUND) {
        listing->identity = FolderIdentity(wide);
        return Status::kOk;
      }
      SetLastError(code);
      Fail("ListFolder", folder, err);
      return missing ? Status::kMissing : Status::kFailed;
    }
    do {
      listing->entries.push_back(
          {Utf8(data.cFileName), (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    } while (FindNextFileW(find, &data));
    DWORD code = GetLastError();
    FindClose(find);
    if (code != ERROR_NO_MORE_FILES) {
      SetLastError(code);
      Fail("ListFolder", folder, err);
      return Status::kFailed;
    }
    listing->identity = FolderIdentity(wide);
    return Status::kOk;
  }

  bool ForceFolders(const std::string& folder, std::string* err) override {
    std::wstring wide = Wide(folder);
    std::string failure;
    // Every prefix that ends before a separator, outermost first. A drive
    // ("C:") or the root fails to be made and is then found to exist.
    for (size_t i = 1; i <= wide.size(); ++i) {
      if (i < wide.size() && !IsSeparator(wide[i])) continue;
      if (IsSeparator(wide[i - 1])) continue;
      std::wstring prefix = wide.substr(0, i);
      if (!CreateDirectoryW(prefix.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        Fail("ForceFolders", Utf8(prefix), &failure);
    }
    DWORD attributes = AttributesOf(wide);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      return true;
    if (err) {
      if (failure.empty()) failure = "ForceFolders(" + folder + "): not a folder";
      *err = failure;
    }
    return false;
  }

  Status ReadFileHead(const std::string& path, size_t count, std::string* head,
                      std::string* err) override {
    head->clear();
    if (IsDevicePath(path)) {
      if (err) *err = NotRegular("ReadFileHead", path);
      return Status::kFailed;
    }
    Handle file = OwnFile(CreateFileW(Wide(path).c_str(), GENERIC_READ, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
      return IsMissing(Fail("ReadFileHead", path, err)) ? Status::kMissing : Status::kFailed;
    if (GetFileType(file.get()) != FILE_TYPE_DISK) {
      if (err) *err = NotRegular("ReadFileHead", path);
      return Status::kFailed;
    }
    head->resize(count);
    size_t total = 0;
    while (total < count) {
      DWORD got = 0;
      if (!ReadFile(file.get(), head->data() + total, static_cast<DWORD>(count - total), &got,
                    nullptr)) {
        Fail("ReadFileHead", path, err);
        head->clear();
        return Status::kFailed;
      }
      if (got == 0) break;
      total += got;
    }
    head->resize(total);
    return Status::kOk;
  }

  bool CopyFileOver(const std::string& from, const std::string& to, std::string* err) override {
    for (const std::string& path : {from, to}) {
      if (IsDevicePath(path)) {
        if (err) *err = NotRegular("CopyFile", path);
        return false;
      }
    }
    std::wstring target = Wide(to);
    // Windows refuses to replace a read-only file; say so before trying, as
    // a file system that lets a privileged user write anyway (Wine run as
    // root) would not.
    DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
      if (err) *err = "CopyFile(" + to + "): the file is read-only";
      return false;
    }
    Handle in = OwnFile(CreateFileW(Wide(from).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!in) {
      Fail("CopyFile", from, err);
      return false;
    }
    if (GetFileType(in.get()) != FILE_TYPE_DISK) {
      if (err) *err = NotRegular("CopyFile", from);
      return false;
    }
    std::wstring temporary;
    Handle out = CreateTemporaryBeside(target, &temporary);
    if (!out) {
      Fail("CopyFile", to, err);
      return false;
    }
    bool ok = CopyContents(in.get(), out.get(), from, to, err);
    out.reset();
    return MoveOver(temporary, target, ok, "CopyFile", to, err);
  }

  Status RemoveFile(const std::string& path, std::string* err) override {
    if (DeleteFileW(Wide(path).c_str())) return Status::kOk;
    return IsMissing(Fail("DeleteFile", path, err)) ? Status::kMissing : Status::kFailed;
  }

  Status ReadWholeFile(const std::string& path, std::string* bytes, std::string* err) override {
    bytes->clear();
    if (IsDevicePath(path)) {
      if (err) *err = NotRegular("ReadFile", path);
      return Status::kFailed;
    }
    Handle file = OwnFile(CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file)
      return IsMissing(Fail("ReadFile", path, err)) ? Status::kMissing : Status::kFailed;
    if (GetFileType(file.get()) != FILE_TYPE_DISK) {
      if (err) *err = NotRegular("ReadFile", path);
      return Status::kFailed;
    }
    bytes->resize(16 * 1024);  // most scripts fit; larger ones double it
    size_t total = 0;
    for (;;) {
      if (total == bytes->size()) bytes->resize(2 * total);
      DWORD got = 0;
      DWORD want = static_cast<DWORD>(std::min<size_t>(bytes->size() - total, 1 << 30));
      if (!ReadFile(file.get(), bytes->data() + total, want, &got, nullptr)) {
        Fail("ReadFile", path, err);
        bytes->clear();
        return Status::kFailed;
      }
      if (got == 0) break;
      total += got;
    }
    bytes->resize(total);
    return Status::kOk;
  }

  bool WriteFileAtomic(const std::string& path, const std::string& bytes,
                       std::string* err) override {
    std::wstring target = Wide(path);
    DWORD attributes = GetFileAttributesW(target.c_str());
    if (IsDevicePath(path) ||
        (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))) {
      if (err) *err = NotRegular("WriteFile", path);
      return false;
    }
    // Windows would let a rename replace it; the user protected it.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
      if (err) *err = "WriteFile(" + path + "): the file is read-only";
      return false;
    }
    std::wstring temporary;
    Handle out = CreateTemporaryBeside(target, &temporary);
    if (!out) {
      Fail("WriteFile", path, err);
      return false;
    }
    bool ok = true;
    for (size_t done = 0; ok && done < bytes.size();) {
      DWORD wrote = 0;
      DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 30));
      ok = WriteFile(out.get(), bytes.data() + done, want, &wrote, nullptr) != 0;
      done += wrote;
    }
    if (!ok) Fail("WriteFile", path, err);
    out.reset();
    return MoveOver(temporary, target, ok, "WriteFile", path, err);
  }

  bool MakeTemporaryFolder(std::string* folder, std::string* err) override {
    static std::atomic<unsigned> counter{0};
    wchar_t base[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, base);
    if (length == 0 || length > MAX_PATH) {
      Fail("MakeTemporaryFolder", "", err);
      return false;
    }
    for (int attempt = 0;; ++attempt) {
      std::wstring name = std::wstring(base, length) + L"varnel-" +
                          std::to_wstring(GetCurrentProcessId()) + L"-" +
                          std::to_wstring(++counter);
      if (CreateDirectoryW(name.c_str(), nullptr)) {
        *folder = Utf8(name) + "\\";
        return true;
      }
      if (GetLastError() != ERROR_ALREADY_EXISTS || attempt == 100) {
        Fail("MakeTemporaryFolder", Utf8(name), err);
        return false;
      }
    }
  }

  bool RemoveFolder(const std::string& folder, std::string* err) override {
    if (RemoveDirectoryW(Wide(folder).c_str())) return true;
    Fail("RemoveFolder", folder, err);
    return false;
  }

  bool FindProgram(const std::string& program, std::string* found) override {
    std::wstring name = Wide(program);
    if (ExtensionOf(program, PathStyle::kWindows).empty()) name += L".exe";
    DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
      return false;
    *found = Utf8(name);
    return true;
  }

  bool StartProcess(const std::vector<std::string>& argv, ProcessId* id,
                    std::string* err) override {
    if (argv.empty()) {
      if (err) *err = "StartProcess(): no program";
      return false;
    }
    const std::string& program = argv[0];
    std::wstring path = ProgramPath(program);
    if (path.empty()) {
      if (err) *err = "StartProcess(" + program + "): program not found";
      return false;
    }
    auto child = std::make_unique<Child>();
    HANDLE read_end = nullptr, write_end = nullptr;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
      Fail("StartProcess", program, err);
      return false;
    }
    child->output->pipe.reset(read_end);
    Handle writer(write_end);
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    Handle input = OwnFile(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inherit, OPEN_EXISTING, 0, nullptr));

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    std::wstring command_line = Wide(CommandLineOf(argv));
    PROCESS_INFORMATION info;
    // Only this thread starts processes and it closes its end of each pipe
    // right after the start, so no child inherits another child's pipe and
    // every pipe ends when its own child does.
    // Without a console of its own the child gets no Ctrl-C: the caller
    // alone decides when it stops.
    if (!CreateProcessW(path.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup,
                        &info)) {
      Fail("StartProcess", program, err);
      return false;
    }
    writer.reset();
    CloseHandle(info.hThread);
    child->process.reset(info.hProcess);
    auto* reference = new std::shared_ptr<Output>(child->output);
    HANDLE reader = CreateThread(nullptr, 0, ReadAll, reference, 0, nullptr);
    if (!reader) {
      delete reference;
      // Without a reader the child would block on a full pipe; stop it.
      Fail("StartProcess", program, err);
      TerminateProcess(info.hProcess, 1);
      WaitForSingleObject(info.hProcess, INFINITE);
      return false;
    }
    child->reader.reset(reader);
    *id = info.dwProcessId;
    children_[info.dwProcessId] = std::move(child);
    return true;
  }

  WaitStatus WaitForAny(int timeout_ms, ProcessResult* result, std::string* err) override {
    if (children_.empty()) return WaitStatus::kNoneRunning;
    std::vector<HANDLE> handles;
    std::vector<ProcessId> ids;
    // One call waits for at most 64; any further processes are waited for
    // once earlier ones have ended.
    for (const auto& [id, child] : children_) {
      if (handles.size() == MAXIMUM_WAIT_OBJECTS) break;
      handles.push_back(child->process.get());
      ids.push_back(id);
    }
    DWORD timeout = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
    DWORD woke = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                        timeout);
    if (woke == WAIT_TIMEOUT) return WaitStatus::kTimedOut;
    if (woke >= WAIT_OBJECT_0 + handles.size()) {
      Fail("WaitForAny", "", err);
      return WaitStatus::kFailed;
    }
    auto found = children_.find(ids[woke - WAIT_OBJECT_0]);
    Child& child = *found->second;
    DWORD code = 0;
    *result = ProcessResult{};
    result->id = found->first;
    result->exited = GetExitCodeProcess(child.process.get(), &code) != 0;
    result->exit_code = result->exited ? static_cast<int>(code) : -1;
    result->output = TakeOutput(child);
    children_.erase(found);
    return WaitStatus::kEnded;
  }

  bool LockFolder(const std::string& folder, std::unique_ptr<FolderLock>* lock, bool* busy,
                  std::string* err) override {
    *busy = false;
    std::wstring wide = Wide(folder);
    DWORD attributes = AttributesOf(wide);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      Fail("LockFolder", folder, err);
      return false;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      if (err) *err = "LockFolder(" + folder + "): not a folder";
      return false;
    }
    std::string identity = FolderIdentity(wide);
    if (identity.empty()) {
      Fail("LockFolder", folder, err);
      return false;
    }
    // A named object, not the folder opened without sharing: opened so with
    // read access it would keep this very pack from listing the folder, and
    // without it, it locks nothing. Named by the folder's identity so that
    // every spelling of it meets the same one; it goes with the last process
    // that holds it, however that ends.
    std::wstring name = L"Local\\varnel-pack-" + Wide(identity);
    Handle mutex(CreateMutexW(nullptr, FALSE, name.c_str()));
    if (!mutex) {
      Fail("LockFolder", folder, err);
      return false;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
      *busy = true;
      if (err) *err = "LockFolder(" + FullPathOf(folder) + "): held by another process";
      return false;
    }
    *lock = std::make_unique<Win32FolderLock>(std::move(mutex));
    return true;
  }

 private:
  std::map<ProcessId, std::unique_ptr<Child>> children_;
};

}  // namespace

std::string QuoteArgument(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos)
    return std::string(argument);
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them; then each one
    // needs an escape, and so does the quote.
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(2 * backslashes, '\\');
  out.push_back('"');
  return out;
}

std::string CommandLineOf(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& argument : argv) {
    if (!line.empty()) line.push_back(' ');
    line += QuoteArgument(argument);
  }
  return line;
}

Platform& RealPlatform() {
  static Win32Platform platform;
  return platform;
}

int ProcessorCount() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

namespace {
std::atomic<int>* interrupt_flag = nullptr;

BOOL WINAPI StoreInterrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (interrupt_flag) interrupt_flag->store(2);  // as SIGINT
  return TRUE;
}
}  // namespace

void CatchInterrupts(std::atomic<int>* flag) {
  interrupt_flag = flag;
  SetConsoleCtrlHandler(StoreInterrupt, TRUE);
}

std::string ProgramFolder() {
  std::wstring module(MAX_PATH, L'\0');
  for (;;) {
    DWORD size = GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
    if (size == 0) return {};
    if (size < module.size()) {
      module.resize(size);
      break;
    }
    module.resize(module.size() * 2);
  }
  return Utf8(module.substr(0, module.find_last_of(L"\\/") + 1));
}

}  // namespace varnel

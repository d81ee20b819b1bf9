// The file operations on Windows. Strings are UTF-8 inside the program and
// UTF-16 at every system call, so no name is squeezed through the ANSI code
// page.
#include <algorithm>
#include <atomic>
#include <optional>

#include "names.h"
#include "win32_platform.h"
#include "win32_strings.h"
#include "win32_util.h"

namespace varnel::win32 {
namespace {

constexpr const char* kNotRegular = "not a regular file";

// A name Windows opens as a device, wherever the file lies.
bool IsDevicePath(const std::string& path) {
  return IsWindowsDeviceName(NameOf(path, PathStyle::kWindows));
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Attributes of a file or folder; a final separator is allowed, as folder
// names carry one but the call refuses it after anything but a root.
DWORD AttributesOf(std::wstring path) {
  if (path.size() > 1 && IsSeparator(path.back()) && path[path.size() - 2] != L':')
    path.pop_back();
  return GetFileAttributesW(path.c_str());
}

// Volume serial number and file index: the same for every name of one folder.
std::string FolderIdentity(const std::wstring& folder) {
  Handle dir = OwnFile(CreateFileW(folder.c_str(), 0,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!dir || !GetFileInformationByHandle(dir.get(), &info)) return {};
  return std::to_string(info.dwVolumeSerialNumber) + ":" +
         std::to_string((uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow);
}

std::string FullPathOf(const std::string& path) {
  wchar_t full[MAX_PATH];
  DWORD size = GetFullPathNameW(Wide(path).c_str(), MAX_PATH, full, nullptr);
  return size > 0 && size < MAX_PATH ? Utf8(std::wstring(full, size)) : path;
}

class Win32FolderLock final : public FolderLock {
 public:
  explicit Win32FolderLock(Handle mutex) : mutex_(std::move(mutex)) {}

 private:
  Handle mutex_;
};

}  // namespace

Result<FolderListing> Win32Platform::ListFolder(const std::string& folder) {
  std::wstring wide = Wide(folder);
  FolderListing listing;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((wide + L"*.*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    DWORD attributes = AttributesOf(wide);
    const bool missing = attributes == INVALID_FILE_ATTRIBUTES && IsMissing(GetLastError());
    // A folder without a single entry (a drive's empty root) is no failure.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        code == ERROR_FILE_NOT_FOUND) {
      listing.identity = FolderIdentity(wide);
      return listing;
    }
    // A file where the folder should be: said as on every other route.
    std::wstring bare = wide;
    while (bare.size() > 1 && IsSeparator(bare.back())) bare.pop_back();
    const DWORD bare_attributes = AttributesOf(bare);
    if (bare_attributes != INVALID_FILE_ATTRIBUTES && !(bare_attributes & FILE_ATTRIBUTE_DIRECTORY))
      return Failure(folder, "not a folder");
    Error error = ErrorOf(folder, code);
    error.kind = missing ? ErrorKind::kMissing : ErrorKind::kFailed;
    return error;
  }
  do {
    listing.entries.push_back(
        {Utf8(data.cFileName), (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (FindNextFileW(find, &data));
  DWORD code = GetLastError();
  FindClose(find);
  if (code != ERROR_NO_MORE_FILES) return Failure(folder, SystemMessage(code));
  listing.identity = FolderIdentity(wide);
  return listing;
}

Result<> Win32Platform::MakeFolders(const std::string& folder) {
  std::wstring wide = Wide(folder);
  std::optional<Error> failure;
  // Every prefix that ends before a separator, outermost first. A drive
  // ("C:") or the root fails to be made and is then found to exist.
  for (size_t i = 1; i <= wide.size(); ++i) {
    if (i < wide.size() && !IsSeparator(wide[i])) continue;
    if (IsSeparator(wide[i - 1])) continue;
    std::wstring prefix = wide.substr(0, i);
    if (!CreateDirectoryW(prefix.c_str(), nullptr)) {
      DWORD code = GetLastError();
      if (code != ERROR_ALREADY_EXISTS && !failure)
        failure = ErrorOf(Utf8(prefix), code);
    }
  }
  DWORD attributes = AttributesOf(wide);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return Ok{};
  if (failure) return *failure;
  return Failure(folder, "not a folder");
}

Result<std::string> Win32Platform::ReadFile(const std::string& path, size_t limit) {
  if (IsDevicePath(path)) return Failure(path, kNotRegular);
  // Shared with no other opener: a file another program holds open is
  // reported, not read half-written.
  Handle file = OwnFile(CreateFileW(Wide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return ErrorOf(path, GetLastError());
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return Failure(path, kNotRegular);
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(file.get(), &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return Failure(path, kNotRegular);
  LARGE_INTEGER size{};
  GetFileSizeEx(file.get(), &size);
  size_t expected = size.QuadPart > 0 ? static_cast<size_t>(size.QuadPart) : 0;
  std::string bytes(std::min(limit, std::max<size_t>(expected + 1, 4096)), '\0');
  size_t total = 0;
  while (total < limit) {
    if (total == bytes.size()) bytes.resize(std::min(limit, 2 * bytes.size()));
    DWORD got = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - total, 1 << 30));
    if (!::ReadFile(file.get(), bytes.data() + total, want, &got, nullptr))
      return ErrorOf(path, GetLastError());
    if (got == 0) break;
    total += got;
  }
  bytes.resize(total);
  return bytes;
}

Result<> Win32Platform::CheckWritable(const std::string& path) {
  std::wstring target = Wide(path);
  DWORD attributes = GetFileAttributesW(target.c_str());
  if (IsDevicePath(path) ||
      (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)))
    return Failure(path, kNotRegular);
  // Windows would let a rename replace it; the user protected it.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    return Failure(path, "the file is read-only");
  return Ok{};
}

Result<> Win32Platform::WriteFileAtomic(const std::string& path, std::string_view bytes,
                                        Sync sync) {
  if (every_write_ == Sync::kYes) sync = Sync::kYes;
  if (Result<> writable = CheckWritable(path); !writable) return writable;
  std::wstring target = Wide(path);
  static std::atomic<unsigned> counter{0};
  std::wstring temporary;
  Handle out;
  for (int attempt = 0; !out; ++attempt) {
    temporary = Wide(TemporaryNameBeside(path, GetCurrentProcessId(), ++counter,
                                         PathStyle::kWindows));
    out = OwnFile(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD code = GetLastError();
    if (!out && (code != ERROR_FILE_EXISTS || attempt == 100)) return ErrorOf(path, code);
  }
  DWORD code = 0;
  for (size_t done = 0; code == 0 && done < bytes.size();) {
    DWORD wrote = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 30));
    if (!WriteFile(out.get(), bytes.data() + done, want, &wrote, nullptr)) code = GetLastError();
    done += wrote;
  }
  if (code == 0 && sync == Sync::kYes && !FlushFileBuffers(out.get())) code = GetLastError();
  if (!CloseHandle(out.release()) && code == 0) code = GetLastError();
  // The rename replaces a link at `path` rather than writing through it.
  // Written through, it is on the disk when MoveFileExW returns.
  const DWORD move = MOVEFILE_REPLACE_EXISTING | (sync == Sync::kYes ? MOVEFILE_WRITE_THROUGH : 0);
  if (code == 0 && !MoveFileExW(temporary.c_str(), target.c_str(), move)) code = GetLastError();
  if (code == 0) return Ok{};
  DeleteFileW(temporary.c_str());
  Error error = ErrorOf(path, code);
  error.kind = ErrorKind::kFailed;
  return error;
}

Result<FileIdentity> Win32Platform::IdentifyFile(const std::string& path) {
  if (IsDevicePath(path)) return Failure(path, kNotRegular);
  // No access asked for: the file is not opened for reading, and one that
  // another program holds open without sharing is still identified.
  Handle file = OwnFile(CreateFileW(Wide(path).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!file || !GetFileInformationByHandle(file.get(), &info)) return ErrorOf(path, GetLastError());
  // FILETIME counts 100 ns from 1601; 11644473600 s lie between it and 1970.
  const uint64_t ticks = (uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                         info.ftLastWriteTime.dwLowDateTime;
  FileIdentity identity;
  identity.size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  identity.modified_ns = (static_cast<int64_t>(ticks) - 116444736000000000) * 100;
  identity.device = info.dwVolumeSerialNumber;
  identity.index = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return identity;
}

Result<> Win32Platform::RemoveFile(const std::string& path) {
  if (DeleteFileW(Wide(path).c_str())) return Ok{};
  return ErrorOf(path, GetLastError());
}

Result<> Win32Platform::RemoveFolder(const std::string& folder) {
  const std::wstring wide = Wide(folder);
  // A process that has just ended (a compiler program run in this folder)
  // may hold it as its current folder for a moment longer; so may a virus
  // scanner or an indexer. The removal is tried again for up to 2 s.
  for (int attempt = 0;; ++attempt) {
    if (RemoveDirectoryW(wide.c_str())) return Ok{};
    const DWORD error = GetLastError();
    if (error != ERROR_SHARING_VIOLATION || attempt == 100) return ErrorOf(folder, error);
    Sleep(20);
  }
}

Result<std::unique_ptr<FolderLock>> Win32Platform::LockFolder(const std::string& folder) {
  std::wstring wide = Wide(folder);
  DWORD attributes = AttributesOf(wide);
  if (attributes == INVALID_FILE_ATTRIBUTES) return ErrorOf(folder, GetLastError());
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return Failure(folder, "not a folder");
  std::string identity = FolderIdentity(wide);
  if (identity.empty()) return ErrorOf(folder, GetLastError());
  // A named object, not the folder opened without sharing: opened so with
  // read access it would keep this very pack from listing the folder, and
  // without it, it locks nothing. Named by the folder's identity so that
  // every spelling of it meets the same one; it goes with the last process
  // that holds it, however that ends.
  std::wstring name = L"Local\\varnel-pack-" + Wide(identity);
  Handle mutex(CreateMutexW(nullptr, FALSE, name.c_str()));
  if (!mutex) return ErrorOf(folder, GetLastError());
  if (GetLastError() == ERROR_ALREADY_EXISTS)
    return Error{ErrorKind::kBusy, FullPathOf(folder), "held by another process"};
  return std::unique_ptr<FolderLock>(std::make_unique<Win32FolderLock>(std::move(mutex)));
}

}  // namespace varnel::win32

// Change notifications on Windows: one ReadDirectoryChangesW over the whole
// tree, read with overlapped I/O so a wait also ends for Wake or Ctrl-C.
#include <tuple>
#include <vector>

#include "watch.h"
#include "win32_strings.h"
#include "win32_util.h"

namespace varnel {
namespace {

using Kind = WatchEvent::Kind;

constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                          FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE;
// The most a local folder's changes may fill at once; past it the system
// says only that changes were lost.
constexpr DWORD kBufferBytes = 64 * 1024;

bool IsFolder(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Whether the folder open as `folder` is still there under `path`: removed
// while the watch holds it open, it only waits to be deleted.
bool StillThere(HANDLE folder, const std::wstring& path) {
  FILE_STANDARD_INFO info{};
  if (GetFileInformationByHandleEx(folder, FileStandardInfo, &info, sizeof info) &&
      info.DeletePending)
    return false;
  return IsFolder(path);
}

class Win32Watcher final : public Watcher {
 public:
  Win32Watcher(win32::Handle folder, win32::Handle read_done, win32::Handle wake, std::string root)
      : folder_(std::move(folder)),
        read_done_(std::move(read_done)),
        wake_(std::move(wake)),
        root_(std::move(root)),
        buffer_(kBufferBytes / sizeof(DWORD)) {}

  ~Win32Watcher() override {
    for (auto [handle, overlapped, reading] :
         {std::tuple{folder_.get(), &overlapped_, reading_},
          std::tuple{parent_.get(), &parent_overlapped_, parent_reading_}}) {
      if (!reading) continue;
      CancelIoEx(handle, overlapped);
      DWORD got;
      GetOverlappedResult(handle, overlapped, &got, TRUE);
    }
  }

  // Watches the root's parent for the root's own name going away: a change
  // under the root does not tell that the root was removed or renamed.
  void WatchParent() {
    std::string folder = root_.substr(0, root_.size() - 1);
    size_t sep = folder.find_last_of("\\/:");
    if (sep == std::string::npos) return;
    root_name_ = Wide(folder.substr(sep + 1));
    std::wstring parent = Wide(folder.substr(0, sep + 1));
    parent_ = win32::OwnFile(CreateFileW(
        parent.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
    parent_done_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!parent_ || !parent_done_ || root_name_.empty()) {
      parent_.reset();
      return;
    }
    parent_buffer_.resize(4096 / sizeof(DWORD));
    ReadParent();
  }

  // Asks for the next changes; false with the error when that cannot be done.
  Result<> Read() {
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = read_done_.get();
    if (!ReadDirectoryChangesW(folder_.get(), buffer_.data(), kBufferBytes, TRUE, kFilter, nullptr,
                               &overlapped_, nullptr))
      return win32::ErrorOf(root_, GetLastError());
    reading_ = true;
    return Ok{};
  }

  Result<std::vector<WatchEvent>> Wait(int timeout_ms) override {
    std::vector<WatchEvent> events;
    const ULONGLONG deadline = GetTickCount64() + (timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
      if (win32::InterruptPending() || root_gone_) return events;
      DWORD timeout = INFINITE;
      if (timeout_ms >= 0) {
        ULONGLONG now = GetTickCount64();
        timeout = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
      }
      HANDLE handles[4] = {read_done_.get(), wake_.get(), win32::InterruptEvent(),
                           parent_done_.get()};
      DWORD woke = WaitForMultipleObjects(parent_reading_ ? 4 : 3, handles, FALSE, timeout);
      if (woke == WAIT_TIMEOUT) return events;
      if (woke == WAIT_OBJECT_0 + 1) return events;  // Wake(), an auto-reset event
      if (woke == WAIT_OBJECT_0 + 2) {
        if (win32::InterruptPending()) return events;
        // An interrupt the program has since taken back: forget it.
        ResetEvent(win32::InterruptEvent());
        continue;
      }
      if (woke == WAIT_OBJECT_0 + 3) {
        if (ParentLostTheRoot()) return GoneWith(events);
        continue;
      }
      if (woke != WAIT_OBJECT_0) return win32::ErrorOf(root_, GetLastError());
      reading_ = false;
      DWORD got = 0;
      if (!GetOverlappedResult(folder_.get(), &overlapped_, &got, FALSE)) {
        DWORD code = GetLastError();
        if (code == ERROR_NOTIFY_ENUM_DIR) {
          events.push_back({Kind::kLost, root_, {}});
        } else if (!IsFolder(Wide(root_))) {
          return GoneWith(events);
        } else {
          return win32::ErrorOf(root_, code);
        }
      } else if (got == 0) {
        // The buffer overflowed: the system kept no list of what changed.
        events.push_back({Kind::kLost, root_, {}});
      } else {
        Translate(got, events);
      }
      // A root removed or renamed goes on reporting under its old name.
      if (!StillThere(folder_.get(), Wide(root_))) return GoneWith(events);
      if (auto read = Read(); !read) {
        if (!IsFolder(Wide(root_))) return GoneWith(events);
        return read.error();
      }
      if (!events.empty()) return events;
    }
  }

  void Wake() override { SetEvent(wake_.get()); }

 private:
  void ReadParent() {
    parent_overlapped_ = OVERLAPPED{};
    parent_overlapped_.hEvent = parent_done_.get();
    parent_reading_ = ReadDirectoryChangesW(
        parent_.get(), parent_buffer_.data(), static_cast<DWORD>(parent_buffer_.size() * sizeof(DWORD)),
        FALSE, FILE_NOTIFY_CHANGE_DIR_NAME, nullptr, &parent_overlapped_, nullptr);
  }

  // Whether the parent's changes name the root as removed or renamed away.
  bool ParentLostTheRoot() {
    parent_reading_ = false;
    DWORD got = 0;
    bool gone = !GetOverlappedResult(parent_.get(), &parent_overlapped_, &got, FALSE) || got == 0
                    ? !IsFolder(Wide(root_))
                    : false;
    const char* bytes = reinterpret_cast<const char*>(parent_buffer_.data());
    for (DWORD at = 0; !gone && got > 0 && at < got;) {
      const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(bytes + at);
      std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
      gone = (info->Action == FILE_ACTION_REMOVED || info->Action == FILE_ACTION_RENAMED_OLD_NAME) &&
             CompareStringOrdinal(name.c_str(), -1, root_name_.c_str(), -1, TRUE) == CSTR_EQUAL;
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
    if (!gone) ReadParent();
    return gone;
  }

  std::vector<WatchEvent> GoneWith(std::vector<WatchEvent>& events) {
    root_gone_ = true;
    events.push_back({Kind::kRootGone, root_, {}});
    return std::move(events);
  }

  void Translate(DWORD got, std::vector<WatchEvent>& events) {
    const char* bytes = reinterpret_cast<const char*>(buffer_.data());
    for (DWORD at = 0; at < got;) {
      const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(bytes + at);
      std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
      std::string path = root_ + Utf8(name);
      for (char& c : path)
        if (c == '/') c = '\\';
      switch (info->Action) {
        case FILE_ACTION_ADDED:
        case FILE_ACTION_RENAMED_NEW_NAME:
          events.push_back({IsFolder(Wide(path)) ? Kind::kFolderAdded : Kind::kFileChanged, path, {}});
          break;
        case FILE_ACTION_MODIFIED:
          // A folder is "modified" when its entries change; those come on their own.
          if (!IsFolder(Wide(path))) events.push_back({Kind::kFileChanged, path, {}});
          break;
        case FILE_ACTION_REMOVED:
        case FILE_ACTION_RENAMED_OLD_NAME:
          events.push_back({Kind::kRemoved, path, {}});
          break;
        default:
          break;
      }
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
  }

  win32::Handle folder_;
  win32::Handle read_done_;  // manual-reset, set when a read of changes ends
  win32::Handle wake_;       // auto-reset, set by Wake()
  std::string root_;
  std::vector<DWORD> buffer_;  // DWORD-aligned, as the call requires
  OVERLAPPED overlapped_{};
  bool reading_ = false;
  win32::Handle parent_;       // the root's parent, for the root's own name
  win32::Handle parent_done_;  // manual-reset, set when a read of the parent ends
  std::wstring root_name_;
  std::vector<DWORD> parent_buffer_;
  OVERLAPPED parent_overlapped_{};
  bool parent_reading_ = false;
  bool root_gone_ = false;
};

}  // namespace

Result<std::unique_ptr<Watcher>> WatchTree(const std::string& root) {
  std::string folder = root;
  if (!folder.empty() && folder.back() == '/') folder.back() = '\\';
  if (!folder.empty() && folder.back() != '\\') folder += '\\';
  win32::Handle handle = win32::OwnFile(CreateFileW(
      Wide(folder).c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
  if (!handle) return win32::ErrorOf(root, GetLastError());
  if (!IsFolder(Wide(folder))) return win32::Failure(root, "not a folder");
  win32::Handle read_done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  win32::Handle wake(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!read_done || !wake) return win32::ErrorOf(root, GetLastError());
  win32::InterruptEvent();  // made now, so a wait can always include it
  auto watcher = std::make_unique<Win32Watcher>(std::move(handle), std::move(read_done),
                                                std::move(wake), folder);
  if (auto read = watcher->Read(); !read) return read.error();
  watcher->WatchParent();
  return std::unique_ptr<Watcher>(std::move(watcher));
}

}  // namespace varnel

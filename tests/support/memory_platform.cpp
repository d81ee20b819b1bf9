/*
 * Keeps files and folders in maps and sets, so that code written against Platform can be tested
 * without a disk. MemoryStore answers the Platform calls and TestPlatform is built over it, while
 * MemoryPlatform's own methods let a test fill and inspect the same store directly. Whoever reads
 * or changes the files and folders holds the store's mutex_. Folder paths end with the native
 * separator and file paths do not; parent look-ups and prefix tests depend on it.
 */
#include "memory_platform.h"

#include <mutex>

#include "file_ops.h"
#include "names.h"

namespace varnel::testing {
namespace {

Error Missing(const std::string& path) {
  return {ErrorKind::kMissing, path, "No such file or directory"};
}
Error NotRegular(const std::string& path) {
  return {ErrorKind::kFailed, path, "not a regular file"};
}

// The folder `path` is in, with its separator; "" for a bare name.
std::string Parent(const std::string& path) {
  // The final separator goes first, so a folder's parent is the one above it: "/a/b/" gives "/a/",
  // "/a/" gives "/", and "/" gives "", which ends the loop in AddFolders.
  std::string trimmed = path;
  if (!trimmed.empty() && trimmed.back() == kNativeSeparator) trimmed.pop_back();
  const size_t at = trimmed.rfind(kNativeSeparator);
  return at == std::string::npos ? "" : trimmed.substr(0, at + 1);
}

}  // namespace

// The files and folders themselves: the platform TestPlatform decorates.
// Programs are found (under "/bin/") but never run here: TestPlatform stands
// in for them.
class MemoryStore : public Platform {
 public:
  // A new index and time at every Put and write (as a rename over the file
  // gives), a new time at every Touch.
  void Stamp(const std::string& path, bool new_file) {
    // The caller must hold mutex_ and have stored the bytes already, since the size is taken from
    // files_. clock_ is a counter, not real time: a first Put gives time 1 and index 1, and a
    // Touch after it gives time 2 with the index still 1.
    FileIdentity& identity = identities_[path];
    identity.size = files_[path].size();
    identity.modified_ns = ++clock_;
    if (new_file) identity.index = static_cast<uint64_t>(clock_);
  }

  // Adds the folders above `path`, not `path` itself: "/a/b/c" adds "/a/b/", "/a/" and "/".
  void AddFolders(const std::string& path) {
    for (std::string folder = Parent(path); !folder.empty(); folder = Parent(folder))
      folders_.insert(folder);
  }
  // Follows one link, and only when `folder` is exactly the linked path; a path below a link comes
  // back unchanged.
  std::string Resolve(const std::string& folder) const {
    auto it = links_.find(folder);
    return it == links_.end() ? folder : it->second;
  }

  Result<FolderListing> ListFolder(const std::string& folder) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const std::string real = Resolve(folder);
    if (!folders_.count(real)) return Missing(folder);
    FolderListing listing;
    listing.identity = real;
    listing.entries = {{".", true}, {"..", true}};
    // Only direct children pass. For "/a/", the folder "/a/b/" is listed as "b", while "/a/b/c"
    // has the parent "/a/b/" and is skipped.
    auto add = [&](const std::string& path, bool is_folder) {
      if (Parent(path) != real) return;
      std::string name = path.substr(real.size());
      if (is_folder) name.pop_back();
      listing.entries.push_back({name, is_folder});
    };
    for (const std::string& path : folders_) add(path, true);
    for (const auto& [path, bytes] : files_) add(path, false);
    for (const std::string& path : special_) add(path, false);
    return listing;
  }

  Result<> MakeFolders(const std::string& folder) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::string trimmed = folder.substr(0, folder.size() - 1);
    if (files_.count(trimmed) || special_.count(trimmed))
      return Error{ErrorKind::kFailed, folder, "not a folder"};
    // The added "x" is a made-up file name, so that AddFolders takes `folder` itself as the first
    // parent.
    AddFolders(folder + "x");
    return Ok{};
  }

  Result<std::string> ReadFile(const std::string& path, size_t limit) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (special_.count(path)) return NotRegular(path);
    auto it = files_.find(path);
    if (it == files_.end()) return Missing(path);
    // A longer file is cut at `limit` without an error.
    return it->second.substr(0, limit);
  }

  Result<> WriteFileAtomic(const std::string& path, std::string_view bytes, Sync) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (special_.count(path)) return NotRegular(path);
    // A bare name is in the current folder, which is always there.
    if (!Parent(path).empty() && !folders_.count(Parent(path))) return Missing(path);
    files_[path] = std::string(bytes);
    Stamp(path, true);
    return Ok{};
  }

  Result<> CheckWritable(const std::string& path) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (special_.count(path)) return NotRegular(path);
    return Ok{};
  }

  Result<FileIdentity> IdentifyFile(const std::string& path) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = identities_.find(path);
    if (it != identities_.end()) return it->second;
    // Folders have no stamp. Their identity is a hash of the resolved name with zeros beside it,
    // so a link and its target compare equal.
    if (folders_.count(Resolve(path)))
      return FileIdentity{0, 0, 0, std::hash<std::string>{}(Resolve(path))};
    return Missing(path);
  }

  Result<> RemoveFile(const std::string& path) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!files_.erase(path)) return Missing(path);
    identities_.erase(path);
    return Ok{};
  }


  // `folder` must end with its separator, or "/a" would also match "/ab/". rfind with position 0
  // can match at the start only, which makes it a prefix test.
  Result<> RemoveFolder(const std::string& folder) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (const auto& [path, bytes] : files_)
      if (path.rfind(folder, 0) == 0)
        return Error{ErrorKind::kFailed, folder, "Directory not empty"};
    for (const std::string& path : folders_)
      if (path != folder && path.rfind(folder, 0) == 0)
        return Error{ErrorKind::kFailed, folder, "Directory not empty"};
    if (!folders_.erase(folder)) return Missing(folder);
    return Ok{};
  }

  // The lock handed out is not recorded: `locked` alone decides, so repeated calls succeed while
  // it is false.
  Result<std::unique_ptr<FolderLock>> LockFolder(const std::string& folder) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (locked) return Error{ErrorKind::kBusy, folder, "held by another process"};
    return std::make_unique<FolderLock>();
  }

  Result<std::string> FindProgram(const std::string& program) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (missing_programs.count(program)) return Missing(program);
    return std::string(1, kNativeSeparator) + "bin" + kNativeSeparator + NameOf(program);
  }

  Result<ProcessResult> RunProcess(const std::vector<std::string>& argv,
                                   const varnel::RunOptions&) override {
    return Error{ErrorKind::kFailed, argv.at(0), "no program runs in memory"};
  }

  mutable std::recursive_mutex mutex_;
  std::map<std::string, std::string> files_;
  std::set<std::string> folders_, special_;
  std::map<std::string, FileIdentity> identities_;
  int64_t clock_ = 0;
  std::map<std::string, std::string> links_;  // folder -> the folder it shows
  std::set<std::string> missing_programs;
  bool locked = false;
};

MemoryStoreHolder::MemoryStoreHolder() : store(std::make_unique<MemoryStore>()) {}
// Defined here because destroying the store through its unique_ptr needs the complete MemoryStore
// type.
MemoryStoreHolder::~MemoryStoreHolder() = default;

MemoryPlatform::MemoryPlatform()
    : TestPlatform(*store), missing_programs(store->missing_programs), locked(store->locked) {
  // The qualified call matters: MemoryPlatform::FakeCompile calls `compiler`, so going through it
  // from here would recurse without end.
  compiler = [](MemoryPlatform& self, const std::vector<std::string>& argv,
                const std::string& folder) { return self.TestPlatform::FakeCompile(argv, folder); };
}

void MemoryPlatform::Put(const std::string& path, const std::string& bytes) {
  std::lock_guard<std::recursive_mutex> lock(store->mutex_);
  store->AddFolders(path);
  store->files_[path] = bytes;
  store->Stamp(path, true);
}

void MemoryPlatform::Touch(const std::string& path) {
  std::lock_guard<std::recursive_mutex> lock(store->mutex_);
  // Without this check, Stamp would create an empty file through files_[path].
  if (store->files_.count(path)) store->Stamp(path, false);
}

// A missing file and an empty one both give ""; Has tells them apart.
std::string MemoryPlatform::Get(const std::string& path) const {
  std::lock_guard<std::recursive_mutex> lock(store->mutex_);
  auto it = store->files_.find(path);
  return it == store->files_.end() ? "" : it->second;
}

bool MemoryPlatform::Has(const std::string& path) const {
  std::lock_guard<std::recursive_mutex> lock(store->mutex_);
  return store->files_.count(path) != 0;
}

// AddFolders stops at the parents, so the link itself is inserted to appear in listings. `target`
// is neither created nor checked, and needs its final separator to be found in folders_.
void MemoryPlatform::Link(const std::string& folder, const std::string& target) {
  std::lock_guard<std::recursive_mutex> lock(store->mutex_);
  store->AddFolders(folder);
  store->folders_.insert(folder);
  store->links_[folder] = target;
}

void MemoryPlatform::PutSpecial(const std::string& path) {
  std::lock_guard<std::recursive_mutex> lock(store->mutex_);
  store->AddFolders(path);
  store->special_.insert(path);
}

// Returns a copy, so the caller can walk it without the lock while other threads go on writing.
std::map<std::string, std::string> MemoryPlatform::Files() const {
  std::lock_guard<std::recursive_mutex> lock(store->mutex_);
  return store->files_;
}

std::set<std::string> MemoryPlatform::Folders() const {
  std::lock_guard<std::recursive_mutex> lock(store->mutex_);
  return store->folders_;
}

Result<std::string> MemoryPlatform::FindProgram(const std::string& program) {
  return store->FindProgram(program);
}

ProcessResult MemoryPlatform::FakeCompile(const std::vector<std::string>& argv,
                                          const std::string& folder) {
  return compiler ? compiler(*this, argv, folder) : TestPlatform::FakeCompile(argv, folder);
}

}  // namespace varnel::testing

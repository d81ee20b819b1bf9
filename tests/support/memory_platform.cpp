#include "memory_platform.h"

#include "file_ops.h"
#include "names.h"
#include "stand_in_chunk.h"

namespace varnel::testing {
namespace {

Error Injected(const std::string& path) { return {ErrorKind::kFailed, path, "injected failure"}; }
Error Missing(const std::string& path) {
  return {ErrorKind::kMissing, path, "No such file or directory"};
}

// The folder `path` is in, with its separator; "" for a bare name.
std::string Parent(const std::string& path) {
  std::string trimmed = path;
  if (!trimmed.empty() && trimmed.back() == kNativeSeparator) trimmed.pop_back();
  const size_t at = trimmed.rfind(kNativeSeparator);
  return at == std::string::npos ? "" : trimmed.substr(0, at + 1);
}

}  // namespace

MemoryPlatform::MemoryPlatform() {
  compiler = [](MemoryPlatform& self, const std::vector<std::string>& argv,
                const std::string& folder) {
    ProcessResult result;
    result.exited = true;
    Result<std::string> text = self.ReadFile(folder + argv[3], kWholeFile);
    if (!text) {
      result.exit_code = 1;
      result.output = argv[0] + ": cannot open " + argv[3] + "\n";
    } else if (text->find("FAIL") != std::string::npos) {
      result.exit_code = 1;
      result.output = argv[0] + ": " + argv[3] + ":1: stand-in failure\n";
    } else {
      result.exit_code = 0;
      (void)self.WriteFileAtomic(folder + argv[2], StandInChunk(*text));
    }
    return result;
  };
}

void MemoryPlatform::AddFolders(const std::string& path) {
  for (std::string folder = Parent(path); !folder.empty(); folder = Parent(folder))
    folders_.insert(folder);
}

void MemoryPlatform::Put(const std::string& path, const std::string& bytes) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  AddFolders(path);
  files_[path] = bytes;
}

std::string MemoryPlatform::Get(const std::string& path) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = files_.find(path);
  return it == files_.end() ? "" : it->second;
}

bool MemoryPlatform::Has(const std::string& path) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return files_.count(path) != 0;
}

void MemoryPlatform::Link(const std::string& folder, const std::string& target) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  AddFolders(folder);
  folders_.insert(folder);
  links_[folder] = target;
}

void MemoryPlatform::PutSpecial(const std::string& path) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  AddFolders(path);
  special_.insert(path);
}

std::map<std::string, std::string> MemoryPlatform::Files() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return files_;
}

std::string MemoryPlatform::Resolve(const std::string& folder) const {
  auto it = links_.find(folder);
  return it == links_.end() ? folder : it->second;
}

Result<FolderListing> MemoryPlatform::ListFolder(const std::string& folder) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (fail_lists.count(folder)) return Injected(folder);
  const std::string real = Resolve(folder);
  if (!folders_.count(real)) return Missing(folder);
  FolderListing listing;
  listing.identity = real;
  listing.entries = {{".", true}, {"..", true}};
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

Result<> MemoryPlatform::MakeFolders(const std::string& folder) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (fail_folders.count(folder)) return Injected(folder);
  std::string trimmed = folder.substr(0, folder.size() - 1);
  if (files_.count(trimmed) || special_.count(trimmed))
    return Error{ErrorKind::kFailed, folder, "not a folder"};
  made_folders.push_back(folder);
  AddFolders(folder + "x");
  return Ok{};
}

Result<std::string> MemoryPlatform::ReadFile(const std::string& path, size_t limit) {
  if (on_read) on_read(path);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ++reads;
  if (fail_reads.count(path)) return Injected(path);
  if (special_.count(path)) return Error{ErrorKind::kFailed, path, "not a regular file"};
  auto it = files_.find(path);
  if (it == files_.end()) return Missing(path);
  return it->second.substr(0, limit);
}

Result<> MemoryPlatform::WriteFileAtomic(const std::string& path, std::string_view bytes) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (fail_writes.count(path)) return Injected(path);
  if (special_.count(path)) return Error{ErrorKind::kFailed, path, "not a regular file"};
  if (!folders_.count(Parent(path))) return Missing(path);
  writes.push_back(path);
  files_[path] = std::string(bytes);
  return Ok{};
}

Result<> MemoryPlatform::CheckWritable(const std::string& path) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (special_.count(path)) return Error{ErrorKind::kFailed, path, "not a regular file"};
  return Ok{};
}

Result<> MemoryPlatform::RemoveFile(const std::string& path) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (fail_removes.count(path)) return Injected(path);
  if (!files_.erase(path)) return Missing(path);
  removes.push_back(path);
  return Ok{};
}

Result<std::string> MemoryPlatform::MakeTemporaryFolder() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::string folder = std::string(1, kNativeSeparator) + "tmp" + kNativeSeparator + "varnel-" +
                       std::to_string(++temporary_folders_) + kNativeSeparator;
  AddFolders(folder + "x");
  return folder;
}

Result<> MemoryPlatform::RemoveFolder(const std::string& folder) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (const auto& [path, bytes] : files_)
    if (path.rfind(folder, 0) == 0) return Error{ErrorKind::kFailed, folder, "Directory not empty"};
  folders_.erase(folder);
  return Ok{};
}

Result<std::unique_ptr<FolderLock>> MemoryPlatform::LockFolder(const std::string& folder) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (locked) return Error{ErrorKind::kBusy, folder, "held by another process"};
  return std::make_unique<FolderLock>();
}

Result<std::string> MemoryPlatform::FindProgram(const std::string& program) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (missing_programs.count(program)) return Missing(program);
  return std::string(1, kNativeSeparator) + "bin" + kNativeSeparator + NameOf(program);
}

Result<ProcessResult> MemoryPlatform::RunProcess(const std::vector<std::string>& argv,
                                                const RunOptions& how) {
  if (on_run) on_run(argv);
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    runs.push_back(argv);
    run_options.push_back(how);
    if (argv.size() == 4 && fail_runs.count(argv[3]))
      return Error{ErrorKind::kFailed, argv[0], "injected failure"};
  }
  return compiler(*this, argv, how.folder);
}

}  // namespace varnel::testing

// Files and folders: list, read, write at once, make folders, lock, delete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace varnel {

struct DirEntry {
  std::string name;        ///< the stored name, bytes as the file system gives them
  bool is_folder = false;  ///< a folder, or a link to one
};

struct FolderListing {
  /// Identifies the listed folder itself (device and inode, or volume and file
  /// index), so a walk can tell when a link leads back into a folder it is in.
  std::string identity;
  /// Every entry in the file system's order, "." and ".." included.
  std::vector<DirEntry> entries;
};

/// What tells one version of a file from another without reading it: its
/// size, its last modification in nanoseconds since 1970 (as fine as the
/// file system keeps it), and which file it is (device and inode, or volume
/// and file index). A file replaced by a rename is another file.
struct FileIdentity {
  uint64_t size = 0;
  int64_t modified_ns = 0;
  uint64_t device = 0;
  uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

/// Holds a folder's lock until it is destroyed or the process ends.
class FolderLock {
 public:
  virtual ~FolderLock() = default;
};

/// Whether an atomic write waits until it is on the disk.
enum class Sync {
  kNo,   ///< whole after a crash of the program; a power cut may lose it
  kYes,  ///< whole after a power cut too: the file, then its folder, are flushed
};

/// ReadFile's limit that reads all of a file.
inline constexpr size_t kWholeFile = SIZE_MAX;

/// The file operations. Every one is safe to call from several threads at
/// once. Errors name the path and say why in plain words; kMissing when the
/// path does not exist.
class Files {
 public:
  virtual ~Files() = default;

  /// Lists `folder` (ending in a separator). kMissing when it does not
  /// exist; kFailed when it exists but cannot be read.
  virtual Result<FolderListing> ListFolder(const std::string& folder) = 0;

  /// Makes `folder` and every missing parent, outermost first. Ok when the
  /// folder exists afterwards; an error when the path is taken by something
  /// else ("not a folder").
  virtual Result<> MakeFolders(const std::string& folder) = 0;

  /// Reads at most `limit` bytes from the start of the file (kWholeFile: all
  /// of it). The file is opened for reading only, shared with no other opener
  /// where the system allows that, and closed before returning. Anything but
  /// a regular file (a fifo, socket or device, a Windows device name) is never
  /// opened: kFailed, "not a regular file".
  virtual Result<std::string> ReadFile(const std::string& path, size_t limit = kWholeFile) = 0;

  /// Replaces the file at `path` with `bytes` at once: they go to a new
  /// temporary file beside it (TemporaryNameBeside in names.h), which is then
  /// renamed over it; on any failure `path` is as it was and no temporary file
  /// is left. A read-only file, or anything but a regular file, is left alone
  /// and the write fails. A new file gets the default mode for new files; an
  /// old one keeps its mode. A link at `path` is replaced, not written through.
  /// With Sync::kYes the bytes reach the disk before the rename, and the
  /// rename before it returns (on POSIX the folder is flushed; on Windows the
  /// rename is written through); a failed flush of the folder is an error,
  /// though the new file is then in place.
  virtual Result<> WriteFileAtomic(const std::string& path, std::string_view bytes,
                                   Sync sync = Sync::kNo) = 0;

  /// Ok when WriteFileAtomic would not refuse `path` for what it is: no file
  /// there, or a regular file that is not read-only. Otherwise the error
  /// WriteFileAtomic would give. Writes nothing.
  virtual Result<> CheckWritable(const std::string& path) = 0;

  /// The identity of the file or folder at `path`, a link followed; the file
  /// is not read. kMissing when there is none.
  virtual Result<FileIdentity> IdentifyFile(const std::string& path) = 0;

  /// Deletes a file. kMissing when there was none.
  virtual Result<> RemoveFile(const std::string& path) = 0;

  /// Removes an empty folder.
  virtual Result<> RemoveFolder(const std::string& folder) = 0;

  /// Takes the exclusive lock of the existing `folder` for as long as the
  /// returned lock lives. kBusy when another holder has it (in this process or
  /// another). No file is made: the lock ends with the process, however that
  /// ends.
  virtual Result<std::unique_ptr<FolderLock>> LockFolder(const std::string& folder) = 0;
};

}  // namespace varnel

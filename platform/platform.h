// platform/: the only code that calls the operating system.
//
// Files, folders and processes behind one interface: RealPlatform() is the
// host's (posix.cpp or win32.cpp); tests wrap it to record calls and inject
// failures. Nothing here throws; failures come back as a status plus a
// message "operation(path): reason".
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

enum class Status {
  kOk,
  kMissing,  ///< the path does not exist (not an error for most callers)
  kFailed,   ///< it exists, or may, but the operation failed; see the message
};

enum class WaitStatus { kEnded, kTimedOut, kNoneRunning, kFailed };

/// One started process.
using ProcessId = int64_t;

/// Captured output is kept up to this size per process; the rest is dropped.
inline constexpr size_t kMaxProcessOutput = 64 * 1024;

struct ProcessResult {
  ProcessId id = 0;
  bool exited = false;  ///< false when it ended by a signal or could not be waited for
  int exit_code = -1;
  std::string output;   ///< standard output and standard error, interleaved; capped
};

/// Holds a folder's lock until it is destroyed or the process ends.
class FolderLock {
 public:
  virtual ~FolderLock() = default;
};

class Platform {
 public:
  virtual ~Platform() = default;

  /// Lists `folder` (ending in a separator). kMissing when it does not exist,
  /// kFailed when it exists but cannot be read.
  virtual Status ListFolder(const std::string& folder, FolderListing* listing,
                            std::string* err) = 0;

  /// Makes `folder` and every missing parent, outermost first. True when the
  /// folder exists afterwards; false when the path is taken by something else.
  virtual bool ForceFolders(const std::string& folder, std::string* err) = 0;

  /// Reads up to `count` bytes from the start of the file into `head`. The file
  /// is opened for reading only, shared with no other opener where the
  /// system allows that, and closed before returning. Anything but a regular
  /// file (a fifo, socket or device, a Windows device name) is never opened:
  /// kFailed, "not a regular file".
  virtual Status ReadFileHead(const std::string& path, size_t count, std::string* head,
                              std::string* err) = 0;

  /// Copies `from` over `to`, replacing an existing file at once: the bytes go
  /// to a temporary file beside `to` (its name does not end in ".lua"), which
  /// is then renamed over it, so on any failure `to` is as it was and no
  /// temporary file is left. A read-only target, and a source or target that
  /// is not a regular file, is left as it was and the copy fails. A new
  /// target gets the default mode for new files, not the source's; an old one
  /// keeps its mode. A link at `to` is replaced, not written through.
  virtual bool CopyFileOver(const std::string& from, const std::string& to,
                            std::string* err) = 0;

  /// Deletes a file. kMissing when there was none.
  virtual Status RemoveFile(const std::string& path, std::string* err) = 0;

  /// Reads the whole file into `bytes`. Like ReadFileHead, anything but a
  /// regular file is refused. Safe to call from several threads at once.
  virtual Status ReadWholeFile(const std::string& path, std::string* bytes,
                               std::string* err) = 0;

  /// Replaces the file at `path` with `bytes` at once: they go to a new
  /// temporary file beside it (its name does not end in ".lua"), which is
  /// then renamed over it; on any failure `path` is as it was and no
  /// temporary file is left. A read-only file, or anything but a regular
  /// file, is left alone and the write fails; an old file keeps its mode.
  /// Safe to call from several threads at once.
  virtual bool WriteFileAtomic(const std::string& path, const std::string& bytes,
                               std::string* err) = 0;

  /// Makes a new, empty folder in the system's folder for temporary files;
  /// `folder` gets its name, ending in a separator.
  virtual bool MakeTemporaryFolder(std::string* folder, std::string* err) = 0;

  /// Removes an empty folder.
  virtual bool RemoveFolder(const std::string& folder, std::string* err) = 0;

  /// The program at `program`, taken as a path like any other (a bare name is
  /// a file of the current folder; no search path is looked in). On Windows
  /// ".exe" is added to a name without an extension. False when there is no
  /// program there.
  virtual bool FindProgram(const std::string& program, std::string* found) = 0;

  /// Starts argv[0] with the arguments argv[1..], never through a shell, with
  /// no window and its output captured. The child inherits the current folder
  /// but not the terminal's interrupt keys: a Ctrl-C reaches the caller alone,
  /// which decides whether to wait for the child. A bare argv[0] is looked
  /// for as the system looks for programs to start.
  virtual bool StartProcess(const std::vector<std::string>& argv, ProcessId* id,
                            std::string* err) = 0;

  /// Waits up to `timeout_ms` (negative: without limit) for any started
  /// process to end; kEnded fills `result`. A process that has ended is
  /// reported even when a process it started still holds its output open.
  virtual WaitStatus WaitForAny(int timeout_ms, ProcessResult* result, std::string* err) = 0;

  /// Takes the exclusive lock of the existing `folder` for as long as `*lock`
  /// lives. False with `busy` set when another holder has it (in this process
  /// or another); false with `busy` clear when it cannot be taken. No file is
  /// made: the lock ends with the process, however that ends.
  virtual bool LockFolder(const std::string& folder, std::unique_ptr<FolderLock>* lock,
                          bool* busy, std::string* err) = 0;
};

/// The host's implementation; one per program, made in main().
Platform& RealPlatform();

/// Number of processors, at least 1.
int ProcessorCount();

/// The running program's folder, ending in a separator; empty where the
/// system does not tell it.
std::string ProgramFolder();

/// From now on an interrupt does not end the program but stores its signal
/// number in `*flag`: SIGINT (2) for Ctrl-C, SIGTERM (15) for a request to
/// end; on Windows 2 for Ctrl-C and Ctrl-Break at the console. The program
/// looks at the flag and ends when it sees fit.
void CatchInterrupts(std::atomic<int>* flag);

}  // namespace varnel

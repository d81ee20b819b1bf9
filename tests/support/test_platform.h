// Platforms for tests: the host's passed through, and a wrapper of it that
// records what was done, injects failures and, unless told otherwise, stands
// in for compiler processes.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform.h"

namespace varnel::testing {

/// The host's platform (or another), passed through; a test overrides what
/// it watches.
class ForwardingPlatform : public Platform {
 public:
  explicit ForwardingPlatform(Platform& real = RealPlatform()) : real_(real) {}

  Result<FolderListing> ListFolder(const std::string& folder) override;
  Result<> MakeFolders(const std::string& folder) override;
  Result<std::string> ReadFile(const std::string& path, size_t limit = kWholeFile) override;
  Result<> WriteFileAtomic(const std::string& path, std::string_view bytes) override;
  Result<> CheckWritable(const std::string& path) override;
  Result<> RemoveFile(const std::string& path) override;
  Result<std::string> MakeTemporaryFolder() override;
  Result<> RemoveFolder(const std::string& folder) override;
  Result<std::unique_ptr<FolderLock>> LockFolder(const std::string& folder) override;
  Result<std::string> FindProgram(const std::string& program) override;
  Result<ProcessResult> RunProcess(const std::vector<std::string>& argv,
                                   const RunOptions& how = {}) override;

 protected:
  Platform& real_;
};

/// The host's platform with failures injected by path: the operation returns
/// Error{kFailed, path, "injected failure"}, or throws std::runtime_error
/// with that error's text when `throw_failures` is set, as an unexpected
/// failure would. Every operation may be called from several threads at
/// once; what is recorded is kept under `mutex`.
///
/// With `fake_processes` (the default), RunProcess stands in for a compiler
/// run as {PROGRAM, "-o", OUT, IN} (both from RunOptions::folder): an IN holding "FAIL" exits 1 with the
/// stand-in compiler's message, one holding "NOCHUNK" exits 0 and writes
/// nothing, any other makes OUT kChunk + its text and exits 0. FindProgram
/// then knows every program but one named "missing-luac" (kMissing), and
/// gives it as an absolute path (relative ones against the current folder).
class TestPlatform : public ForwardingPlatform {
 public:
  using ForwardingPlatform::ForwardingPlatform;

  Result<FolderListing> ListFolder(const std::string& folder) override;
  Result<> MakeFolders(const std::string& folder) override;
  Result<std::string> ReadFile(const std::string& path, size_t limit = kWholeFile) override;
  Result<> WriteFileAtomic(const std::string& path, std::string_view bytes) override;
  Result<> RemoveFile(const std::string& path) override;
  Result<std::string> FindProgram(const std::string& program) override;
  Result<ProcessResult> RunProcess(const std::vector<std::string>& argv,
                                   const RunOptions& how = {}) override;

  /// Forgets every injected failure, hook and everything recorded.
  void Reset();

  // What to do; set before the operations run.
  bool fake_processes = true;
  bool throw_failures = false;
  int listing_order = 0;  ///< 0: the file system's; 1: by name; -1: by name, reversed
  /// Paths whose operation fails: folders listed (fail_lists) or made
  /// (fail_folders, the folder as MakeFolders is given it), files read,
  /// written at once or removed; fail_runs: RunProcess cannot start a
  /// program when any of its arguments after the program is listed.
  std::set<std::string> fail_lists, fail_folders, fail_reads, fail_writes, fail_runs,
      fail_removes;
  /// Called at the start of each RunProcess, on the caller's (worker) thread,
  /// with the argument vector; a test blocks here to hold processes running.
  std::function<void(const std::vector<std::string>& argv)> on_run;
  /// Called before each WriteFileAtomic, on the caller's thread.
  std::function<void(const std::string& path)> on_write;

  // What was done, in order, guarded by `mutex` (read it without the lock
  // once the operations are over).
  mutable std::mutex mutex;
  std::vector<std::string> writes;             ///< paths given to WriteFileAtomic
  std::vector<std::vector<std::string>> runs;  ///< argument vectors given to RunProcess
  std::vector<std::string> removes;            ///< paths given to RemoveFile
  /// "delete PATH" (RemoveFile), "run SCRIPT" and "end SCRIPT" (RunProcess,
  /// SCRIPT its last argument).
  std::vector<std::string> events;
  std::atomic<size_t> reads{0};  ///< calls of ReadFile
  size_t most_running = 0;       ///< the most RunProcess calls under way at once

 private:
  // The injected error when `path` is in `failing` (or throws it).
  std::unique_ptr<Error> Inject(const std::set<std::string>& failing,
                                const std::string& path) const;
  void Record(std::vector<std::string>& list, const std::string& entry);
  Result<ProcessResult> FakeCompile(const std::vector<std::string>& argv,
                                    const std::string& folder);

  size_t running_ = 0;
};

}  // namespace varnel::testing

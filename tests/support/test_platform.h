// The platform for tests: one decorator over a platform (the host's by
// default, or the one held in memory in memory_platform.h) that records what
// was done, injects failures by path, holds compiler programs at a gate and,
// unless told otherwise, stands in for them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform.h"

namespace varnel::testing {

/// How long a test waits for something another thread does before it fails.
inline constexpr std::chrono::seconds kDeadline{60};

/// `base` with failures injected by path: the operation returns
/// Error{kFailed, path, failure_reason}, or throws std::runtime_error with
/// that error's text when `throw_failures` is set, as an unexpected failure
/// would. Every operation may be called from several threads at once; what
/// is recorded is kept under `mutex`.
///
/// With `fake_processes` (the default), RunProcess stands in for a compiler
/// run as {PROGRAM, "-o", OUT, IN}, OUT and IN taken from RunOptions::folder,
/// reading and writing through `base`: an IN holding "FAIL" exits 1 with
/// "luac: IN:1: '=' expected near `FAIL'", one holding "NOCHUNK" exits 0 and
/// writes nothing, any other makes OUT StandInChunk(its text) and exits 0. FindProgram then knows every program but one named
/// "missing-luac" (kMissing), and gives it as an absolute path (relative ones
/// against the current folder).
class TestPlatform : public Platform {
 public:
  explicit TestPlatform(Platform& base = RealPlatform()) : base_(base) {}

  // Watched: recorded, failures injected, processes gated or stood in for.
  Result<FolderListing> ListFolder(const std::string& folder) override;
  Result<> MakeFolders(const std::string& folder) override;
  Result<std::string> ReadFile(const std::string& path, size_t limit = kWholeFile) override;
  Result<> WriteFileAtomic(const std::string& path, std::string_view bytes,
                           Sync sync = Sync::kNo) override;
  Result<> RemoveFile(const std::string& path) override;
  Result<std::string> FindProgram(const std::string& program) override;
  /// Waits at the gate while it is held, then runs the program (or stands in).
  Result<ProcessResult> RunProcess(const std::vector<std::string>& argv,
                                   const varnel::RunOptions& how = {}) override;

  // Passed straight to the base.
  Result<> CheckWritable(const std::string& path) override { return base_.CheckWritable(path); }
  Result<FileIdentity> IdentifyFile(const std::string& path) override {
    return base_.IdentifyFile(path);
  }
  Result<> RemoveFolder(const std::string& folder) override { return base_.RemoveFolder(folder); }
  Result<std::unique_ptr<FolderLock>> LockFolder(const std::string& folder) override {
    return base_.LockFolder(folder);
  }

  /// Forgets every injected failure, hook and everything recorded.
  void Reset();

  /// From now on compiler programs wait at the gate.
  void Hold();
  /// While the gate is held, the first `count` compiler programs in all
  /// still pass it.
  void LetThrough(int count);
  /// Lets every waiting and later compiler program run.
  void Release();
  /// Whether `count` compiler programs in all have come to the gate within
  /// kDeadline.
  bool WaitForArrivals(int count);
  /// How many compiler programs have come to the gate.
  int Arrivals();

  // What to do; set before the operations run.
  bool fake_processes = true;
  bool throw_failures = false;
  int listing_order = 0;  ///< 0: the base's; 1: by name; -1: by name, reversed
  /// Paths whose operation fails: folders listed (fail_lists) or made
  /// (fail_folders, the folder as MakeFolders is given it), files read,
  /// written at once or removed; fail_runs: RunProcess cannot start a
  /// program when any of its arguments after the program is listed.
  std::set<std::string> fail_lists, fail_folders, fail_reads, fail_writes, fail_runs,
      fail_removes;
  /// The reason every injected failure gives.
  std::string failure_reason = "injected failure";
  /// Called at the start of each ReadFile, WriteFileAtomic and RunProcess, on
  /// the caller's (worker) thread; a test blocks here to hold a pack.
  std::function<void(const std::string& path)> on_read;
  std::function<void(const std::string& path)> on_write;
  std::function<void(const std::vector<std::string>& argv)> on_run;

  // What was done, in order, guarded by `mutex` (read it without the lock
  // once the operations are over).
  mutable std::mutex mutex;
  std::vector<std::string> writes;             ///< paths written at once
  std::vector<std::string> made_folders;       ///< folders MakeFolders made
  std::vector<std::vector<std::string>> runs;  ///< argument vectors run
  std::vector<varnel::RunOptions> run_options; ///< with each of `runs`
  std::vector<std::string> removes;            ///< paths given to RemoveFile
  /// "delete PATH" (RemoveFile), "run SCRIPT" and "end SCRIPT" (RunProcess,
  /// SCRIPT its last argument).
  std::vector<std::string> events;
  std::atomic<size_t> reads{0};  ///< calls of ReadFile
  size_t most_running = 0;       ///< the most RunProcess calls under way at once

 protected:
  /// The stand-in compiler of `fake_processes`, run in `folder`.
  virtual ProcessResult FakeCompile(const std::vector<std::string>& argv,
                                    const std::string& folder);

  Platform& base_;

 private:
  // The injected error when `path` is in `failing` (or throws it).
  std::optional<Error> Inject(const std::set<std::string>& failing,
                              const std::string& path) const;
  void Record(std::vector<std::string>& list, const std::string& entry);

  size_t running_ = 0;
  std::condition_variable gate_changed_;
  bool held_ = false;
  int arrived_ = 0;
  int let_through_ = 0;
};

}  // namespace varnel::testing

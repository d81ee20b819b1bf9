// A platform held in memory, for tests of the pack engine: files and folders
// in maps, a compiler program that is a function, failures injected by path,
// and a record of every write, delete and run. Paths use the native
// separator; a folder's path ends in it. Safe to use from several threads.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform.h"

namespace varnel::testing {

class MemoryPlatform : public Platform {
 public:
  MemoryPlatform();

  /// Adds a file, and the folders on its way.
  void Put(const std::string& path, const std::string& bytes);
  /// The file's bytes; empty when there is none.
  std::string Get(const std::string& path) const;
  bool Has(const std::string& path) const;
  /// Adds a folder that shows the entries of `target` (a link to it).
  void Link(const std::string& folder, const std::string& target);
  /// A file that is not a regular one (a fifo, say): listed, never read or written.
  void PutSpecial(const std::string& path);
  /// Every file, by path.
  std::map<std::string, std::string> Files() const;

  Result<FolderListing> ListFolder(const std::string& folder) override;
  Result<> MakeFolders(const std::string& folder) override;
  Result<std::string> ReadFile(const std::string& path, size_t limit) override;
  Result<> WriteFileAtomic(const std::string& path, std::string_view bytes) override;
  Result<> CheckWritable(const std::string& path) override;
  Result<> RemoveFile(const std::string& path) override;
  Result<std::string> MakeTemporaryFolder() override;
  Result<> RemoveFolder(const std::string& folder) override;
  Result<std::unique_ptr<FolderLock>> LockFolder(const std::string& folder) override;
  /// Knows every program but those in `missing_programs`; "/bin/" + name.
  Result<std::string> FindProgram(const std::string& program) override;
  /// Runs `compiler` for `PROGRAM -o OUT IN`, OUT and IN taken from
  /// RunOptions::folder: by default a script holding "FAIL" fails with
  /// "PROGRAM: IN:1: stand-in failure" and exit code 1, any other becomes the
  /// chunk signature followed by its text. `how` is kept in `run_options`.
  Result<ProcessResult> RunProcess(const std::vector<std::string>& argv,
                                   const RunOptions& how = {}) override;

  /// Paths whose operation fails with "injected failure".
  std::set<std::string> fail_lists, fail_folders, fail_reads, fail_writes, fail_removes, fail_runs;
  std::set<std::string> missing_programs;
  bool locked = false;  ///< another holder has every lock
  /// The compiler program: given the platform, the argument vector and the
  /// folder it runs in.
  std::function<ProcessResult(MemoryPlatform&, const std::vector<std::string>& argv,
                              const std::string& folder)>
      compiler;
  /// Called at the start of every ReadFile and RunProcess, outside the lock.
  std::function<void(const std::string& path)> on_read;
  std::function<void(const std::vector<std::string>& argv)> on_run;

  /// What was done, in order.
  std::vector<std::string> writes, removes, made_folders;
  std::vector<std::vector<std::string>> runs;
  std::vector<RunOptions> run_options;  ///< with each of `runs`
  size_t reads = 0;

 private:
  void AddFolders(const std::string& path);
  std::string Resolve(const std::string& folder) const;
  mutable std::recursive_mutex mutex_;
  std::map<std::string, std::string> files_;
  std::set<std::string> folders_, special_;
  std::map<std::string, std::string> links_;  // folder -> the folder it shows
  int temporary_folders_ = 0;
};

}  // namespace varnel::testing

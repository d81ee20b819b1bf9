// Platforms for tests: the host's passed through, and a wrapper of it that
// records what was done, injects failures and, unless told otherwise, stands
// in for compiler processes.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform.h"

namespace varnel::testing {

/// The host's platform, passed through; a test overrides what it watches.
class ForwardingPlatform : public Platform {
 public:
  Status ListFolder(const std::string& folder, FolderListing* listing, std::string* err) override;
  bool ForceFolders(const std::string& folder, std::string* err) override;
  Status ReadFileHead(const std::string& path, size_t count, std::string* head,
                      std::string* err) override;
  bool CopyFileOver(const std::string& from, const std::string& to, std::string* err) override;
  Status RemoveFile(const std::string& path, std::string* err) override;
  Status ReadWholeFile(const std::string& path, std::string* bytes, std::string* err) override;
  bool WriteFileAtomic(const std::string& path, const std::string& bytes,
                       std::string* err) override;
  bool MakeTemporaryFolder(std::string* folder, std::string* err) override;
  bool RemoveFolder(const std::string& folder, std::string* err) override;
  bool FindProgram(const std::string& program, std::string* found) override;
  bool StartProcess(const std::vector<std::string>& argv, ProcessId* id,
                    std::string* err) override;
  WaitStatus WaitForAny(int timeout_ms, ProcessResult* result, std::string* err) override;
  bool LockFolder(const std::string& folder, std::unique_ptr<FolderLock>* lock, bool* busy,
                  std::string* err) override;

 protected:
  Platform& real_ = RealPlatform();
};

/// The host's platform with failures injected by path: "op(path): injected
/// failure", returned, or thrown when `throw_failures` is set, as an
/// unexpected failure would be. A faked compile (fake_processes) of a script
/// holding "FAIL" fails as the stand-in compiler does, one holding "NOCHUNK"
/// exits 0 and writes nothing, any other becomes kChunk + its text.
class TestPlatform : public ForwardingPlatform {
 public:
  Status ListFolder(const std::string& folder, FolderListing* listing, std::string* err) override;
  bool ForceFolders(const std::string& folder, std::string* err) override;
  Status ReadFileHead(const std::string& path, size_t count, std::string* head,
                      std::string* err) override;
  bool CopyFileOver(const std::string& from, const std::string& to, std::string* err) override;
  Status RemoveFile(const std::string& path, std::string* err) override;
  /// Called from the pack's worker threads.
  Status ReadWholeFile(const std::string& path, std::string* bytes, std::string* err) override;
  /// Called from the pack's worker threads.
  bool WriteFileAtomic(const std::string& path, const std::string& bytes,
                       std::string* err) override;
  bool FindProgram(const std::string& program, std::string* found) override;
  bool StartProcess(const std::vector<std::string>& argv, ProcessId* id,
                    std::string* err) override;
  /// Faked: ends the oldest running process.
  WaitStatus WaitForAny(int timeout_ms, ProcessResult* result, std::string* err) override;

  /// Forgets every injected failure and everything recorded.
  void Reset();

  bool fake_processes = true;  ///< a faked FindProgram knows every name but "missing-luac"
  bool throw_failures = false;
  int listing_order = 0;  ///< 0: the file system's; 1: by name; -1: by name, reversed
  /// Paths whose operation fails: folders listed or made, files read, copy
  /// targets, scripts whose compiler is started, files written at once.
  std::set<std::string> fail_lists, fail_folders, fail_reads, fail_copies, fail_starts,
      fail_writes;

  std::vector<std::string> copies;               ///< copy targets, in order
  std::vector<std::vector<std::string>> started;  ///< argument vectors, in order
  std::vector<std::string> events;  ///< "delete PATH", "start SCRIPT", "end SCRIPT"
  std::atomic<size_t> whole_reads{0};  ///< calls of ReadWholeFile, from any thread
  std::deque<std::pair<ProcessId, std::vector<std::string>>> running;
  size_t most_running = 0;

 private:
  // True, after filling *err or throwing, when `path` is in `failing`.
  bool Inject(const std::set<std::string>& failing, const char* operation,
              const std::string& path, std::string* err) const;
};

}  // namespace varnel::testing

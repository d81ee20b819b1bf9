// The host's platform for the window's tests, with a gate in front of every
// compiler program: a test holds the gate to keep a pack running for as long
// as it looks at the window, and waits (with a deadline) for the pack to
// reach it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform.h"

namespace varnel::testing {

/// How long a test waits for something another thread does before it fails.
inline constexpr std::chrono::seconds kDeadline{60};

class GatedPlatform : public Platform {
 public:
  Result<FolderListing> ListFolder(const std::string& folder) override {
    return real_.ListFolder(folder);
  }
  Result<> MakeFolders(const std::string& folder) override {
    if (!fail_make.empty() && folder == fail_make)
      return Error{ErrorKind::kFailed, folder, "Permission denied"};
    return real_.MakeFolders(folder);
  }
  Result<std::string> ReadFile(const std::string& path, size_t limit) override {
    return real_.ReadFile(path, limit);
  }
  Result<> WriteFileAtomic(const std::string& path, std::string_view bytes) override {
    return real_.WriteFileAtomic(path, bytes);
  }
  Result<> RemoveFile(const std::string& path) override { return real_.RemoveFile(path); }
  Result<std::string> MakeTemporaryFolder() override { return real_.MakeTemporaryFolder(); }
  Result<> RemoveFolder(const std::string& folder) override { return real_.RemoveFolder(folder); }
  Result<std::unique_ptr<FolderLock>> LockFolder(const std::string& folder) override {
    return real_.LockFolder(folder);
  }
  Result<std::string> FindProgram(const std::string& program) override {
    return real_.FindProgram(program);
  }
  /// Waits at the gate while it is held, then runs the program.
  Result<ProcessResult> RunProcess(const std::vector<std::string>& argv) override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ++arrived_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return !held_; });
    }
    return real_.RunProcess(argv);
  }

  /// From now on compiler programs wait at the gate.
  void Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
  }
  /// Lets every waiting and later compiler program run.
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  /// Whether `count` compiler programs in all have come to the gate within
  /// the deadline.
  bool WaitForArrivals(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return arrived_ >= count; });
  }
  int Arrivals() {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrived_;
  }

  /// MakeFolders fails for exactly this folder.
  std::string fail_make;

 private:
  Platform& real_ = RealPlatform();
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  int arrived_ = 0;
};

}  // namespace varnel::testing

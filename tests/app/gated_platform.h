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

#include "test_platform.h"

namespace varnel::testing {

/// How long a test waits for something another thread does before it fails.
inline constexpr std::chrono::seconds kDeadline{60};

class GatedPlatform : public ForwardingPlatform {
 public:
  Result<> MakeFolders(const std::string& folder) override {
    if (!fail_make.empty() && folder == fail_make)
      return Error{ErrorKind::kFailed, folder, "Permission denied"};
    return ForwardingPlatform::MakeFolders(folder);
  }
  /// Waits at the gate while it is held, then runs the program.
  Result<ProcessResult> RunProcess(const std::vector<std::string>& argv,
                                   const RunOptions& how = {}) override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      const int number = ++arrived_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !held_ || number <= let_through_; });
    }
    return ForwardingPlatform::RunProcess(argv, how);
  }

  /// From now on compiler programs wait at the gate.
  void Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
  }
  /// While the gate is held, the first `count` compiler programs in all
  /// still pass it.
  void LetThrough(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    let_through_ = count;
    changed_.notify_all();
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
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  int arrived_ = 0;
  int let_through_ = 0;
};

}  // namespace varnel::testing

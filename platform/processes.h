// Processes: find a program, run it with an argument vector, capture its output.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "result.h"

namespace varnel {

/// Captured output is kept up to this size per process; the rest is dropped.
inline constexpr size_t kMaxProcessOutput = 64 * 1024;

struct ProcessResult {
  bool exited = false;  ///< false when it ended by a signal (or was killed)
  int exit_code = -1;   ///< when exited; else the signal number where the system has them
  std::string output;   ///< standard output and standard error, interleaved; capped
  bool stopped = false; ///< ended by RunOptions::stop: it and what it started were killed
};

/// How RunProcess runs a program.
struct RunOptions {
  /// The child's current folder; empty: the caller's.
  std::string folder;
  /// Once this holds a non-zero value, the child and every process it started
  /// (its process group; on Windows its job object) are ended at once, within
  /// a fraction of a second, and RunProcess returns with `stopped` set.
  const std::atomic<int>* stop = nullptr;
};

class Processes {
 public:
  virtual ~Processes() = default;

  /// The program at `program`, taken as a path like any other (a bare name is
  /// a file of the current folder; no search path is looked in), as an
  /// absolute path. On Windows ".exe" is added to a name without an
  /// extension. kMissing when there is no program there.
  virtual Result<std::string> FindProgram(const std::string& program) = 0;

  /// Runs exactly the program argv[0] (a path; nothing is searched) with the
  /// arguments argv[1..], never through a shell, with no window, standard
  /// input empty and its output captured, and waits for it to end. The child
  /// starts in `how.folder` (a relative argv[0] is taken from the caller's
  /// current folder, not from there) and does not get the terminal's
  /// interrupt keys: a Ctrl-C reaches the caller alone, which ends the child
  /// through `how.stop`. Returns when the process has ended, even when a
  /// process it started still holds its output open. Safe to call from
  /// several threads at once, one process each.
  virtual Result<ProcessResult> RunProcess(const std::vector<std::string>& argv,
                                           const RunOptions& how = {}) = 0;
};

}  // namespace varnel

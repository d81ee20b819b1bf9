// Processes: find a program, run it with an argument vector, capture its output.
#pragma once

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
  /// inherits the current folder but not the terminal's interrupt keys: a
  /// Ctrl-C reaches the caller alone. Returns when the process has ended,
  /// even when a process it started still holds its output open. Safe to
  /// call from several threads at once, one process each.
  virtual Result<ProcessResult> RunProcess(const std::vector<std::string>& argv) = 0;
};

}  // namespace varnel

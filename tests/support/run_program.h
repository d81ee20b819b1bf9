// tests/support/run_program.h: runs a program for a test, no shell between.
//
// Depends on nothing but the C++ library and the operating system, so that
// suites of programs outside the pack (the compiler's) can use it alone.
#pragma once

#include <string>
#include <vector>

namespace varnel::testing {

/// What a finished program left.
struct ProgramResult {
  /// The exit status; -1 when the program could not be started or did not
  /// exit by itself (killed by a signal).
  int exit_code = -1;
  std::string out;  ///< all it wrote to standard output
  std::string err;  ///< all it wrote to standard error
  /// Why it could not be run or did not exit, or empty.
  std::string failure;
};

/// Where one of the program's output streams goes.
enum class Stream {
  kCaptured,  ///< into ProgramResult
  kFull,      ///< a device that is always full (/dev/full; POSIX only)
  kClosed,    ///< nowhere: the program starts with it closed (POSIX only)
};

struct RunOptions {
  /// The folder it starts in, UTF-8; empty: the current folder.
  std::string dir;
  /// A file read as its standard input, UTF-8; empty: no input at all.
  std::string stdin_file;
  Stream out = Stream::kCaptured;  ///< standard output
  Stream err = Stream::kCaptured;  ///< standard error
};

/// Runs `argv[0]` (a path, not looked up in PATH) with the arguments
/// `argv[1..]` exactly as given, and waits for it.
ProgramResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options = {});

}  // namespace varnel::testing

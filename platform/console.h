// The program's surroundings: signals and Ctrl-C, the current folder, the
// environment, the terminal and the machine.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "result.h"

namespace varnel {

/// From now on an interrupt does not end the program but stores its signal
/// number in `*flag`: SIGINT (2) for Ctrl-C, SIGTERM (15) for a request to
/// end; on Windows 2 for Ctrl-C and Ctrl-Break at the console. The program
/// looks at the flag and ends when it sees fit.
void CatchInterrupts(std::atomic<int>* flag);

/// The current folder, without a final separator; empty when it cannot be told.
std::string CurrentFolder();

/// Makes `folder` the current folder.
Result<> ChangeFolder(const std::string& folder);

/// Whether `path` is absolute on this system.
bool IsAbsolutePath(const std::string& path);

/// The value of the environment variable `name`; nothing when it is unset or empty.
std::optional<std::string> Environment(const char* name);

/// Whether standard error is a terminal that can rewrite its line (a tty
/// whose TERM is not "dumb"; on Windows, a console).
bool StderrIsSmartTerminal();

/// The width of the terminal on standard error, in columns; 80 when unknown.
int TerminalColumns();

/// The program's arguments in UTF-8, argv[0] first. On Windows they are read
/// again from the wide command line, since `argv` holds them in the ANSI
/// code page, which cannot spell every name.
std::vector<std::string> Arguments(int argc, char** argv);

/// Lowers the calling thread's scheduling priority a step, so that a
/// window's own thread, and the display server, come first on a busy machine.
void LowerThreadPriority();

/// Number of processors, at least 1.
int ProcessorCount();

/// The running program's folder, ending in a separator; empty where the
/// system does not tell it.
std::string ProgramFolder();

}  // namespace varnel

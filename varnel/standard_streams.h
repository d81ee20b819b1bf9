// varnel-pack's standard output and standard error. Every write is checked:
// output that did not reach its file (a full disk, a closed stream) is a
// failure of the run, as with GNU's close_stdout, never an exit status of 0.
#pragma once

#include <string_view>

namespace varnel {

/// Writes `text` to standard output now; a failure is remembered.
void WriteStdout(std::string_view text);
/// Writes `text` to standard error now; a failure is remembered.
void WriteStderr(std::string_view text);

/// Ends both streams. Gives `code` when every write reached its file;
/// otherwise says "varnel-pack: write error: REASON" on standard error (for
/// standard output) and gives `code`, or 1 in place of 0. A stream closed
/// before the program started fails only when something was written to it.
int CloseStandardStreams(int code);

}  // namespace varnel

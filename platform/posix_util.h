// What the POSIX files share: errors in plain words, whole writes, and the
// pipe the interrupt handler writes to. Private to platform/.
#pragma once

#include <string>
#include <string_view>

#include "result.h"

namespace varnel::posix {

/// The error `error` (an errno value) about `path`: kMissing for ENOENT,
/// kFailed otherwise, with the system's words for it.
Error ErrorOf(const std::string& path, int error);

/// A kFailed error about `path` with `reason`.
inline Error Failure(const std::string& path, std::string reason) {
  return Error{ErrorKind::kFailed, path, std::move(reason)};
}

/// Writes all of `bytes` to `fd`, the file at `path` (named in the error).
Result<> WriteAll(int fd, std::string_view bytes, const std::string& path);

/// A pipe whose ends no program started meanwhile, from any thread, inherits;
/// an error about `user` (the program it is for) when it cannot be made.
Result<> OpenPipe(int fds[2], const std::string& user);

/// The read end of the pipe the interrupt handler (CatchInterrupts) writes a
/// byte to, non-blocking; -1 before CatchInterrupts was called.
int InterruptDescriptor();

/// Whether CatchInterrupts' handler has stored a signal that is still set.
bool InterruptPending();

}  // namespace varnel::posix

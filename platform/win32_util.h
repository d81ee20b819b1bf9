// What the Win32 files share: handles that close themselves, errors in the
// system's words, and the event the Ctrl-C handler sets. Private to platform/.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "result.h"

namespace varnel::win32 {

struct HandleCloser {
  void operator()(HANDLE h) const { CloseHandle(h); }
};
/// Closes its handle when it goes out of scope.
using Handle = std::unique_ptr<void, HandleCloser>;

/// CreateFileW's failure value is not null; keeps it out of a Handle.
inline Handle OwnFile(HANDLE h) { return Handle(h == INVALID_HANDLE_VALUE ? nullptr : h); }

/// The system's words for the error `code`, without the final period.
std::string SystemMessage(DWORD code);

/// Whether `code` says the file or a folder on its way is not there.
bool IsMissing(DWORD code);

/// The error `code` (GetLastError's) about `path`: kMissing when the file or
/// a folder on its way is not there, kFailed otherwise.
Error ErrorOf(const std::string& path, DWORD code);

/// A kFailed error about `path` with `reason`.
inline Error Failure(const std::string& path, std::string reason) {
  return Error{ErrorKind::kFailed, path, std::move(reason)};
}

/// Calls `start`, a CreateProcessW call that gives 0 when the process started
/// and GetLastError's code when it did not, until it starts or fails for
/// another reason than ERROR_INTERNAL_ERROR, at most three times. That is how
/// Wine reports a child that died in its loader, before the program's first
/// instruction (seen on a busy machine): nothing of the program ran, so it is
/// started again. An error about `program` with the last failure's code when
/// it never started.
template <class Start>
Result<> StartProcess(Start start, const std::string& program) {
  constexpr int kAttempts = 3;
  for (int attempt = 1;; ++attempt) {
    const DWORD code = start();
    if (code == 0) return Ok{};
    if (code != ERROR_INTERNAL_ERROR || attempt == kAttempts) return ErrorOf(program, code);
  }
}

/// A manual-reset event that the Ctrl-C handler (CatchInterrupts) sets, so
/// a watcher's wait ends; made on first use.
HANDLE InterruptEvent();

/// Whether CatchInterrupts' handler has stored an interrupt that is still set.
bool InterruptPending();

}  // namespace varnel::win32

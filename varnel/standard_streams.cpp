#include "standard_streams.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace varnel {
namespace {

// The first errno each stream failed with; 0 while all is well.
int stdout_error = 0;
int stderr_error = 0;

void Write(std::FILE* stream, std::string_view text, int& error) {
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  if ((!written || std::fflush(stream) != 0) && error == 0) error = errno != 0 ? errno : EIO;
}

}  // namespace

void WriteStdout(std::string_view text) { Write(stdout, text, stdout_error); }

void WriteStderr(std::string_view text) { Write(stderr, text, stderr_error); }

int CloseStandardStreams(int code) {
  // Every write was flushed as it was made: a stream that was never written
  // to has nothing pending, and closing one that was closed from the start
  // (EBADF) loses nothing.
  errno = 0;
  if (std::fclose(stdout) != 0 && errno != EBADF && stdout_error == 0)
    stdout_error = errno != 0 ? errno : EIO;
  if (stdout_error != 0)
    WriteStderr(std::string("varnel-pack: write error: ") + std::strerror(stdout_error) + "\n");
  errno = 0;
  if (std::fclose(stderr) != 0 && errno != EBADF && stderr_error == 0)
    stderr_error = errno != 0 ? errno : EIO;
  if ((stdout_error != 0 || stderr_error != 0) && code == 0) return 1;
  return code;
}

}  // namespace varnel

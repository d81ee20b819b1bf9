#include "posix_util.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace varnel::posix {

Error ErrorOf(const std::string& path, int error) {
  // Said as the checks that find a file where a folder belongs say it.
  return Error{error == ENOENT ? ErrorKind::kMissing : ErrorKind::kFailed, path,
               error == ENOTDIR ? "not a folder" : std::strerror(error)};
}

Result<> WriteAll(int fd, std::string_view bytes, const std::string& path) {
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrorOf(path, errno);
    done += static_cast<size_t>(n);
  }
  return Ok{};
}

Result<> OpenPipe(int fds[2], const std::string& user) {
#ifdef __linux__
  if (pipe2(fds, O_CLOEXEC) != 0) return ErrorOf(user, errno);
#else
  // Without pipe2 another thread's spawn may come between pipe() and the
  // flags; a window of a few instructions that such systems leave open.
  if (pipe(fds) != 0) return ErrorOf(user, errno);
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
  return Ok{};
}

}  // namespace varnel::posix

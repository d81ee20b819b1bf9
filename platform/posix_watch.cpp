// Change notifications on Linux with inotify: one watch per folder of the
// tree, and only a map from watch to folder kept, so a tree of thousands of
// folders costs little. Other POSIX systems cannot watch.
#include "watch.h"

#ifdef __linux__

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <unordered_map>
#include <unordered_set>

#include "posix_util.h"

namespace varnel {
namespace {

// What is watched in each folder: files written and closed, names made,
// moved in or out, or deleted, and the folder itself going away. Writes are
// seen once, when the writer closes the file, not at every write.
constexpr uint32_t kMask = IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                           IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

std::string WatchLimitMessage() {
  std::ifstream in("/proc/sys/fs/inotify/max_user_watches");
  long limit = 0;
  in >> limit;
  std::string now = limit > 0 ? " (now " + std::to_string(limit) + ")" : "";
  std::string suggested = std::to_string(limit > 0 ? 2 * limit : 524288);
  return "the system's limit of watched folders is reached" + now +
         ": changes below here are not seen; raise it with "
         "\"sysctl fs.inotify.max_user_watches=" + suggested + "\"";
}

class InotifyWatcher final : public Watcher {
 public:
  InotifyWatcher(int fd, int wake_fd, std::string root)
      : fd_(fd), wake_fd_(wake_fd), root_(std::move(root)) {}
  ~InotifyWatcher() override {
    close(fd_);
    close(wake_fd_);
  }

  // Watches the folder `relative` (below the root, ending in '/', empty for
  // the root) and every folder below it; what cannot be watched becomes a
  // warning. False when the folder itself cannot be watched.
  bool WatchFolders(const std::string& relative, std::vector<WatchEvent>& events) {
    const std::string folder = root_ + relative;
    int wd = inotify_add_watch(fd_, folder.c_str(), kMask);
    if (wd < 0) {
      int error = errno;
      if (error == ENOENT || error == ENOTDIR) return false;  // gone again already
      if (error != ENOSPC) {
        Warn(folder, std::string("cannot watch this folder: ") + std::strerror(error), events);
      } else if (!limit_warned_) {
        limit_warned_ = true;
        Warn(folder, WatchLimitMessage(), events);
      }
      return false;
    }
    folders_[wd] = relative;
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
      if (errno != ENOENT)
        Warn(folder, std::string("cannot list this folder: ") + std::strerror(errno), events);
      return true;
    }
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      bool is_folder = entry->d_type == DT_DIR;
      struct stat st;
      if (entry->d_type == DT_UNKNOWN)
        is_folder = fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISDIR(st.st_mode);
      // Links are not followed: a link back up the tree would never end.
      if (is_folder) WatchFolders(relative + name + "/", events);
    }
    closedir(dir);
    return true;
  }

  Result<std::vector<WatchEvent>> Wait(int timeout_ms) override {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    std::vector<WatchEvent> events = std::move(pending_);
    pending_.clear();
    for (;;) {
      if (!events.empty() || posix::InterruptPending()) return events;
      int timeout = -1;
      if (timeout_ms >= 0) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        timeout = left > 0 ? static_cast<int>(left) : 0;
      }
      pollfd fds[3] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}, {-1, POLLIN, 0}};
      const int interrupt_fd = posix::InterruptDescriptor();
      nfds_t count = interrupt_fd >= 0 ? 3 : 2;
      if (interrupt_fd >= 0) fds[2].fd = interrupt_fd;
      int ready = poll(fds, count, timeout);
      if (ready < 0 && errno != EINTR) return posix::ErrorOf(root_, errno);
      if (ready > 0 && (fds[0].revents & POLLIN)) {
        if (auto read = ReadEvents(events); !read) return read.error();
      }
      if (ready > 0 && (fds[1].revents & POLLIN)) {
        uint64_t count_woken;
        ssize_t ignored = read(wake_fd_, &count_woken, sizeof count_woken);
        (void)ignored;
        return events;
      }
      if (ready > 0 && count == 3 && (fds[2].revents & POLLIN) && !posix::InterruptPending()) {
        // A signal of an interrupt the program has since taken back: forget it.
        char bytes[64];
        while (::read(interrupt_fd, bytes, sizeof bytes) > 0) {
        }
      }
      if (ready == 0) return events;
    }
  }

  void Wake() override {
    uint64_t one = 1;
    ssize_t ignored = write(wake_fd_, &one, sizeof one);
    (void)ignored;
  }

  // Tells of `folder` once, however often the tree is walked again.
  void Warn(const std::string& folder, std::string message, std::vector<WatchEvent>& events) {
    if (!warned_.insert(folder).second) return;
    std::string path = folder;
    if (path.size() > root_.size() && path.back() == '/') path.pop_back();
    events.push_back({WatchEvent::Kind::kWarning, std::move(path), std::move(message)});
  }

  std::vector<WatchEvent> pending_;

 private:
  Result<> ReadEvents(std::vector<WatchEvent>& events) {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Ok{};
      if (n < 0) return posix::ErrorOf(root_, errno);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        Translate(*event, events);
      }
    }
  }

  void Translate(const inotify_event& event, std::vector<WatchEvent>& events) {
    using Kind = WatchEvent::Kind;
    if (event.mask & IN_Q_OVERFLOW) {
      // Folders made meanwhile may be unwatched: look at the whole tree.
      events.push_back({Kind::kLost, root_, {}});
      WatchFolders("", events);
      return;
    }
    auto found = folders_.find(event.wd);
    if (found == folders_.end()) return;
    const std::string relative = found->second;
    if (event.mask & IN_IGNORED) {
      folders_.erase(found);
      return;
    }
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
      // A folder below the root is reported by its parent, as a name removed.
      if (relative.empty() && !root_gone_) {
        root_gone_ = true;
        events.push_back({Kind::kRootGone, root_, {}});
      }
      return;
    }
    if (event.len == 0) return;
    const std::string name = event.name;
    const std::string path = root_ + relative + name;
    const bool is_folder = event.mask & IN_ISDIR;
    if (event.mask & (IN_DELETE | IN_MOVED_FROM)) {
      if (is_folder) Forget(relative + name + "/");
      events.push_back({Kind::kRemoved, path, {}});
    } else if (is_folder && (event.mask & (IN_CREATE | IN_MOVED_TO))) {
      // Watched before it is reported, so nothing made in it from now on is
      // missed; what came before is in it when the caller looks.
      WatchFolders(relative + name + "/", events);
      events.push_back({Kind::kFolderAdded, path, {}});
    } else if (!is_folder) {
      events.push_back({Kind::kFileChanged, path, {}});
    }
  }

  // Stops watching the folder `relative` and everything below it, as it has
  // left its place in the tree.
  void Forget(const std::string& relative) {
    for (auto it = folders_.begin(); it != folders_.end();) {
      if (it->second.compare(0, relative.size(), relative) == 0) {
        inotify_rm_watch(fd_, it->first);
        it = folders_.erase(it);
      } else {
        ++it;
      }
    }
  }

  int fd_;
  int wake_fd_;
  std::string root_;
  std::unordered_map<int, std::string> folders_;  // watch -> folder below the root, "a/b/"
  std::unordered_set<std::string> warned_;
  bool limit_warned_ = false;
  bool root_gone_ = false;
};

}  // namespace

Result<std::unique_ptr<Watcher>> WatchTree(const std::string& root) {
  std::string folder = root.empty() || root.back() == '/' ? root : root + "/";
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) return posix::ErrorOf(root, errno);
  if (!S_ISDIR(st.st_mode)) return posix::Failure(root, "not a folder");
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return posix::ErrorOf(root, errno);
  int wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd < 0) {
    int error = errno;
    close(fd);
    return posix::ErrorOf(root, error);
  }
  auto watcher = std::make_unique<InotifyWatcher>(fd, wake_fd, folder);
  std::vector<WatchEvent> warnings;
  if (!watcher->WatchFolders("", warnings)) {
    // The root alone failing is no warning: nothing could be watched.
    Error error = posix::Failure(root, "cannot watch this folder");
    if (!warnings.empty()) error.reason = warnings.front().message;
    return error;
  }
  watcher->pending_ = std::move(warnings);
  return std::unique_ptr<Watcher>(std::move(watcher));
}

}  // namespace varnel

#else  // no inotify

namespace varnel {

Result<std::unique_ptr<Watcher>> WatchTree(const std::string& root) {
  return Error{ErrorKind::kFailed, root, "watching is not supported on this system"};
}

}  // namespace varnel

#endif

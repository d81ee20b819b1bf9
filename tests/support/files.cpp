/*
 * Gives tests real files, environment variables and waits, with the clean-up tied to object
 * lifetimes. Files are read, written and looked up through PathOf, which takes a UTF-8 string on
 * every platform. Workspace builds on TempDir: it owns a temporary folder and makes it the current
 * folder of the whole process, so nested workspaces must end in reverse order.
 */
#include "files.h"

#include <chrono>
#include <thread>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace varnel::testing {

fs::path PathOf(const std::string& path) {
#ifdef _WIN32
  return fs::path(std::u8string(path.begin(), path.end()));  // not the ANSI code page
#else
  return fs::path(path);
#endif
}

std::string Native(std::string path) {
  for (char& c : path)
    if (c == '/') c = kNativeSeparator;
  return path;
}

TempDir::TempDir() {
  std::random_device random;
  path_ = fs::temp_directory_path() / ("varnel-test-" + std::to_string(random()));
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Read-only files made by a test must not stop the clean-up.
  for (auto& entry : fs::recursive_directory_iterator(path_, ec))
    fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string TempDir::Dir() const {
  std::u8string utf8 = path_.u8string();
  return std::string(utf8.begin(), utf8.end()) + kNativeSeparator;
}

Workspace::Workspace() : previous_(fs::current_path()) { fs::current_path(dir_.Path()); }

// This body runs before dir_ is destroyed, so the process has already left the folder when TempDir
// removes it. Windows refuses to remove a folder that is current.
Workspace::~Workspace() {
  std::error_code ec;
  fs::current_path(previous_, ec);
}

void Workspace::Write(const std::string& relative, const std::string& contents) const {
  WriteFile(dir_.Dir() + Native(relative), contents);
}

void WriteFile(const std::string& path, const std::string& contents) {
  fs::create_directories(PathOf(path).parent_path());
  std::ofstream out(PathOf(path), std::ios::binary | std::ios::trunc);
  out << contents;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(PathOf(path), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(PathOf(path), ec);
}

// Only the pointer is kept, so `name` must outlive the object; a string literal does.
ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

ScopedEnv::~ScopedEnv() {
#ifdef _WIN32
  _putenv_s(name_, "");
#else
  unsetenv(name_);
#endif
}

#ifndef _WIN32
std::string MakeSpecialFile(const std::string& path, bool socket) {
  std::error_code ignored;
  fs::create_directories(fs::path(path).parent_path(), ignored);
  if (!socket)
    return mkfifo(path.c_str(), 0666) == 0 ? "" : "mkfifo(" + path + "): " + std::strerror(errno);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for the final zero, which comes from the zeroed address, as memcpy
  // copies none. Where sun_path has 108 bytes, as on Linux, 107 pass and 108 are refused.
  if (path.size() >= sizeof address.sun_path) return "socket(" + path + "): name too long";
  std::memcpy(address.sun_path, path.c_str(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  std::string err;
  // bind makes the socket file. errno is read before close, which may change it.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    err = "socket(" + path + "): " + std::strerror(errno);
  if (fd >= 0) close(fd);  // the socket file stays
  return err;
}
#endif

bool WaitUntil(const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  // The condition is tested before the deadline, so it is looked at least once and a late success
  // still counts.
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace varnel::testing

// tests/support/: what every suite shares (files.h, run_program.h, test_platform.h).
//
// Real files for tests: a fresh temporary folder, a workspace made the
// current folder, and small readers and writers. Paths are UTF-8 strings, as
// the platform layer takes them.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "names.h"

namespace varnel::testing {

namespace fs = std::filesystem;

/// The first bytes of every Lua 5.0 chunk, as the stand-in compiler writes them.
inline const std::string kChunk = std::string("\x1bLuaP", 5);

/// The path named by the UTF-8 string `path`.
fs::path PathOf(const std::string& path);

/// Native path from a relative path written with '/'.
std::string Native(std::string path);

/// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  /// The folder in UTF-8 with a final separator, ready for concatenation.
  std::string Dir() const;
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

/// A temporary folder made the current folder for the object's lifetime, as
/// the window packs "source/" and "data/" of the current folder.
class Workspace {
 public:
  Workspace();
  ~Workspace();
  /// Writes a file given by a path relative to the workspace, '/'-separated.
  void Write(const std::string& relative, const std::string& contents) const;

 private:
  TempDir dir_;
  fs::path previous_;
};

#ifndef _WIN32
/// Makes a fifo, or with `socket` a UNIX socket, named `path` (its folders
/// first). Returns why it could not, or an empty string.
std::string MakeSpecialFile(const std::string& path, bool socket);
#endif

/// Looks at `ready` again and again until it holds or a minute has passed:
/// a handshake with something that runs beside the test, never a measure of
/// time. False when the minute passed.
bool WaitUntil(const std::function<bool()>& ready);

/// Writes `contents` to `path`, making its folders first.
void WriteFile(const std::string& path, const std::string& contents);
/// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);

/// Sets an environment variable for the object's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();

 private:
  const char* name_;
};

}  // namespace varnel::testing

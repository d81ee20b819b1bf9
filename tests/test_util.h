// Helpers for tests that work on real files in a fresh temporary folder.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "names.h"

namespace varnel::testing {

namespace fs = std::filesystem;

/// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::random_device random;
    path_ = fs::temp_directory_path() / ("varnel-test-" + std::to_string(random()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // Read-only files made by a test must not stop the clean-up.
    for (auto& entry : fs::recursive_directory_iterator(path_, ec))
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  /// The folder with a final separator, ready for concatenation.
  std::string Dir() const { return path_.string() + kNativeSeparator; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline void WriteFile(const std::string& path, const std::string& contents) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::path(path), ec);
}

/// Native path from a relative path written with '/'.
inline std::string Native(std::string path) {
  for (char& c : path)
    if (c == '/') c = kNativeSeparator;
  return path;
}

inline const std::string kChunk = std::string("\x1bLuaP", 5);

}  // namespace varnel::testing

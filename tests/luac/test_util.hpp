// Helpers shared by the luac tests.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace luactest {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk, with no line-end conversion on Windows. A file
// that cannot be opened gives an empty string, not an error.
inline std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeFile(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary);
  out << s;
}

inline fs::path goldenDir() { return fs::path(LUAC_GOLDEN_DIR); }

// Creates the folder on demand, so callers may write into it at once; an existing one is left as
// it is.
inline fs::path tmpDir() {
  fs::path p(LUAC_TEST_TMP);
  fs::create_directories(p);
  return p;
}

// Names (without .lua) of the golden scripts; errors selects ERR_ cases.
inline std::vector<std::string> goldenNames(bool errors) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(goldenDir())) {
    if (e.path().extension() != ".lua") continue;
    std::string n = e.path().stem().string();
    bool isErr = n.rfind("ERR_", 0) == 0;
    if (isErr == errors) names.push_back(n);
  }
  // A directory iterator promises no order, so sorting makes runs repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

inline std::string quote(const std::string& s) {
#ifdef _WIN32
  return "\"" + s + "\"";
#else
  // Inside single quotes the shell takes every character literally except the quote itself, so
  // each one closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
  std::string r = "'";
  for (char c : s) {
    if (c == '\'')
      r += "'\\''";
    else
      r += c;
  }
  return r + "'";
#endif
}

// Runs the luac executable with args inside dir; returns the exit status and
// stores stderr in err.
inline int runLuac(const fs::path& dir, const std::string& args, std::string& err,
                   const std::string& stdinFile = "") {
  // Seeded once per process, so test programs running side by side get different stderr files.
  static std::mt19937_64 rng{std::random_device{}()};
  fs::path errFile = tmpDir() / ("stderr_" + std::to_string(rng()) + ".txt");
  // `args` reaches the shell as given: the caller quotes what needs it.
  std::string cmd = quote(LUAC_EXE) + " " + args + " 2>" + quote(errFile.string());
  if (!stdinFile.empty()) cmd += " <" + quote(stdinFile);
  fs::path saved = fs::current_path();
  // The child inherits this folder, so relative names in `args` and `stdinFile` are resolved
  // against `dir`. The setting is process-wide and is put back after the run.
  fs::current_path(dir);
#ifdef _WIN32
  // cmd strips the outermost pair of quotes, so an extra pair keeps those around the program's
  // path.
  int status = std::system(("\"" + cmd + "\"").c_str());
#else
  int raw = std::system(cmd.c_str());
  // A shell ended by a signal has no exit status and gives -1.
  int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
  fs::current_path(saved);
  err = readFile(errFile);
  fs::remove(errFile);
  return status;
}

}  // namespace luactest

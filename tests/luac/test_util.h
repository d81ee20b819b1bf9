// Helpers shared by the luac tests.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace luactest {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFile(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary);
  out << s;
}

// The reference listings have every pointer replaced by ADDR.
inline std::string NormalizeAddresses(const std::string& listing) {
  return std::regex_replace(listing, std::regex("0x[0-9a-fA-F]+"), "ADDR");
}

inline fs::path GoldenDir() { return fs::path(LUAC_GOLDEN_DIR); }
inline fs::path CliCasesDir() { return fs::path(LUAC_CLI_DIR); }

inline fs::path TmpDir() {
  fs::path p(LUAC_TEST_TMP);
  fs::create_directories(p);
  return p;
}

// Names (without .lua) of the golden scripts; errors selects ERR_ cases.
inline std::vector<std::string> GoldenNames(bool errors) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(GoldenDir())) {
    if (e.path().extension() != ".lua") continue;
    std::string n = e.path().stem().string();
    bool is_err = n.rfind("ERR_", 0) == 0;
    if (is_err == errors) names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline std::string Quote(const std::string& s) {
#ifdef _WIN32
  return "\"" + s + "\"";
#else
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
inline int RunLuac(const fs::path& dir, const std::string& args, std::string& err,
                   const std::string& stdin_file = "") {
  static std::mt19937_64 rng{std::random_device{}()};
  fs::path err_file = TmpDir() / ("stderr_" + std::to_string(rng()) + ".txt");
  std::string cmd = Quote(LUAC_EXE) + " " + args + " 2>" + Quote(err_file.string());
  if (!stdin_file.empty()) cmd += " <" + Quote(stdin_file);
  fs::path saved = fs::current_path();
  fs::current_path(dir);
#ifdef _WIN32
  int status = std::system(("\"" + cmd + "\"").c_str());
#else
  int raw = std::system(cmd.c_str());
  int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
  fs::current_path(saved);
  err = ReadFile(err_file);
  fs::remove(err_file);
  return status;
}

}  // namespace luactest

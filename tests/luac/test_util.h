// Helpers shared by the luac tests: the reference corpus, and running the
// luac50 program (files and processes come from tests/support).
#pragma once

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "files.h"
#include "run_program.h"

namespace luactest {

namespace fs = std::filesystem;
using varnel::testing::Exists;
using varnel::testing::PathOf;
using varnel::testing::ProgramResult;
using varnel::testing::ReadFile;
using varnel::testing::TempDir;
using varnel::testing::WriteFile;

// The reference listings have every pointer replaced by ADDR.
inline std::string NormalizeAddresses(const std::string& listing) {
  return std::regex_replace(listing, std::regex("0x[0-9a-fA-F]+"), "ADDR");
}

// The folders of the reference cases, each with a final '/'.
inline std::string GoldenDir() { return LUAC_GOLDEN_DIR "/"; }
inline std::string CliCasesDir() { return LUAC_CLI_DIR "/"; }

// Names (without .lua) of the golden scripts; errors selects ERR_ cases.
inline std::vector<std::string> GoldenNames(bool errors) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(PathOf(GoldenDir()))) {
    if (e.path().extension() != ".lua") continue;
    std::string n = e.path().stem().string();
    bool is_err = n.rfind("ERR_", 0) == 0;
    if (is_err == errors) names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Runs the luac50 program with `args` in the folder `dir`, reading
// `stdin_file` (nothing when empty), and returns its status and output.
inline ProgramResult RunLuac(const std::string& dir, std::vector<std::string> args,
                             const std::string& stdin_file = "") {
  args.insert(args.begin(), LUAC_EXE);
  varnel::testing::RunOptions options;
  options.dir = dir;
  options.stdin_file = stdin_file;
  return varnel::testing::RunProgram(args, options);
}

}  // namespace luactest

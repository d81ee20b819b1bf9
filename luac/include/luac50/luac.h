// Public interface of luac_core: compile Lua 5.0 source, read, write and list binary chunks.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace luac50 {

// Binary chunk layouts.
enum class Layout {
  kClassic32,  // int 4, size_t 4, Instruction 4, number 8 (32-bit Windows)
  kLp64        // int 4, size_t 8, Instruction 8, number 8 (64-bit Linux)
};

struct Constant {
  enum Kind { kNil = 0, kNumber = 3, kString = 4 } kind = kNil;
  double num = 0;
  std::string str;
};

struct LocalVar {
  std::string name;
  int start_pc = 0;
  int end_pc = 0;
};

// One compiled function, as the chunk format stores it.
struct Proto {
  std::string source;
  int line_defined = 0;
  int num_upvalues = 0;
  int num_params = 0;
  int is_vararg = 0;
  int max_stack_size = 2;
  std::vector<std::uint32_t> code;
  std::vector<int> line_info;
  std::vector<Constant> constants;
  std::vector<std::unique_ptr<Proto>> protos;
  std::vector<LocalVar> local_vars;
  std::vector<std::string> upvalues;
};

// A compile error; what() is the full message "NAME:LINE: MSG near `TOK'".
class CompileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Compiles Lua 5.0 source text. chunk_name is the source name stored in the
// chunk ("@file.lua" for files, "=stdin" for standard input). A leading
// "#..." line is skipped (line numbers kept), like the reference loader.
std::unique_ptr<Proto> Compile(const std::string& text, const std::string& chunk_name);

// Combines several compiled chunks the way the reference luac does for
// several inputs (a main function calling each in turn).
std::unique_ptr<Proto> Combine(std::vector<std::unique_ptr<Proto>> parts);

// Writes the binary chunk for f. strip removes debug information.
std::string Dump(const Proto& f, Layout layout, bool strip);

// Reads a binary chunk (either layout, either byte order) back; bytes after
// it are ignored. Throws CompileError with the reference's message (naming
// `name`) on a damaged chunk or code that does not fit its function's tables.
// layout only names the expected size in a size mismatch message.
std::unique_ptr<Proto> Undump(const std::string& bytes, const std::string& name, Layout layout);

// The reference `luac -l` listing of f and its nested functions, with real
// addresses; layout gives the size of an instruction.
std::string Listing(const Proto& f, Layout layout);

// Full command line driver (argv[0] ignored; messages use the name "luac").
// Returns the exit status.
int LuacMain(int argc, char** argv);

}  // namespace luac50

// Varnel Lua 5.0 compiler: public interface of the luac_core library.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace luac50 {

// Binary chunk layouts.
enum class Layout {
  Classic32,  // int 4, size_t 4, Instruction 4, number 8 (32-bit Windows)
  LP64        // int 4, size_t 8, Instruction 8, number 8 (64-bit Linux)
};

struct Constant {
  enum Kind { Nil = 0, Number = 3, String = 4 } kind = Nil;
  double num = 0;
  std::string str;
};

struct LocVar {
  std::string name;
  int startpc = 0;
  int endpc = 0;
};

struct Proto {
  std::string source;
  int lineDefined = 0;
  int nups = 0;
  int numparams = 0;
  int is_vararg = 0;
  int maxstacksize = 2;
  std::vector<std::uint32_t> code;
  std::vector<int> lineinfo;
  std::vector<Constant> k;
  std::vector<std::unique_ptr<Proto>> p;
  std::vector<LocVar> locvars;
  std::vector<std::string> upvalues;
};

// A compile error; what() is the full message "NAME:LINE: MSG near `TOK'".
class CompileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Compiles Lua 5.0 source text. chunkname is the source name stored in the
// chunk ("@file.lua" for files, "=stdin" for standard input). A leading
// "#..." line is skipped (line numbers kept), like the reference loader.
std::unique_ptr<Proto> compile(const std::string& text, const std::string& chunkname);

// Combines several compiled chunks the way the reference luac does for
// several inputs (a main function calling each in turn).
std::unique_ptr<Proto> combine(std::vector<std::unique_ptr<Proto>> parts);

// Writes the binary chunk for f. strip removes debug information.
std::string dump(const Proto& f, Layout layout, bool strip);

// Reads a binary chunk (either layout) back. Throws CompileError on bad input.
std::unique_ptr<Proto> undump(const std::string& bytes, const std::string& chunkname);

// The reference `luac -l` listing of f (and its nested functions), with
// pointers printed as given by addr (default: real addresses).
std::string listing(const Proto& f, bool full, Layout layout);

// Full command line driver (argv[0] ignored; messages use the name "luac").
// Returns the exit status.
int luac_main(int argc, char** argv);

}  // namespace luac50

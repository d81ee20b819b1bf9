// Public interface of luac_core: compile Lua 5.0 source, read, write and list binary chunks.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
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

// A compile error; what() is the full message "NAME:LINE: MSG near `TOK'"
// (NAME shortened to "...tail" past about 60 characters, as the reference
// does). Errors without a line (a damaged chunk, a full constant table) are
// the message alone.
class CompileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  CompileError(const std::string& what, int line, const std::string& message, int column = 0,
               const std::string& note = {})
      : std::runtime_error(what), line_(line), column_(column), message_(message), note_(note) {}
  // The line of the error; 0 when it has none.
  int line() const noexcept { return line_; }
  // The message without "NAME:LINE: " (what() when there is no line).
  const char* message() const noexcept { return line_ ? message_.what() : what(); }
  // The column (from 1, in UTF-8 characters) of the token the error is
  // about; 0 when it has none.
  int column() const noexcept { return column_; }
  // A hint for syntax of later Lua versions (see LaterLuaNote); "" when none.
  const char* note() const noexcept { return note_.what(); }

 private:
  int line_ = 0;
  int column_ = 0;
  std::runtime_error message_{""};  // copied without throwing, like what()
  std::runtime_error note_{""};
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

// What CompileChunk made of its input: the chunk, or the error.
struct CompileResult {
  bool ok = false;
  std::string chunk;       // the binary chunk, when ok
  bool input_was_chunk = false;  // the input was a binary chunk (first byte ESC), read and written again
  // When not ok:
  int line = 0;            // the line of the error in the script; 0 when it has none
  int column = 0;          // its column (from 1); 0 when it has none
  std::string note;        // a hint on later-Lua syntax or a byte-order mark; "" when none
  std::string message;     // the bare message, e.g. "`=' expected near `5'" (no "luac: NAME:LINE: ")
  std::string text;        // the whole message as luac50 prints it, e.g.
                           // "luac: dir/script.lua:3: `=' expected near `5'" (without a newline)
};

// Does what `luac50 -o OUT FILE` does with one input, without throwing:
// text starting with ESC is read as a binary chunk (either layout) and
// written again, anything else is compiled as Lua 5.0 source; the chunk is
// written in layout, without debug information when strip. chunk_name is as
// for Compile ("@" + path for a file); a binary chunk is named in messages
// by chunk_name less its first character, as luac50 names it. Every failure
// (allocation included) comes back as an error, never as an exception.
CompileResult CompileChunk(std::string_view text, const std::string& chunk_name, Layout layout,
                           bool strip) noexcept;

}  // namespace luac50

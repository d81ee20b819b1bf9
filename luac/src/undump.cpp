// Chunk reader: Lua 5.0 binary chunk bytes (either layout, either byte order)
// back to a Proto. The bytes are untrusted: every length is checked against
// the bytes left before anything is allocated, every function's code against
// its tables (verify.h), and the nesting of functions is bounded.
#include <cstring>
#include <utility>

#include "dump.h"
#include "opcodes.h"
#include "verify.h"

namespace luac50 {

namespace {

// Deeper than any compiler makes (source code nests at most 200 levels); the
// bound keeps the recursion of the reader, writer and listing small.
constexpr int kMaxNesting = 1000;

std::string VersionText(int v) { return std::to_string(v >> 4) + "." + std::to_string(v & 0xF); }

class Reader {
 public:
  Reader(const std::string& bytes, const std::string& name, Layout layout)
      : bytes_(bytes), name_(name), layout_(layout) {}

  std::unique_ptr<Proto> Run() {
    Header();
    return Function(nullptr, 0);  // bytes after the main function are ignored
  }

 private:
  const std::string& bytes_;
  std::string name_;
  Layout layout_;
  size_t pos_ = 0;
  bool swap_ = false;  // the chunk is big-endian
  int size_t_size_ = 4;
  int instr_size_ = 4;

  [[noreturn]] void Fail(const std::string& message) { throw CompileError(message); }
  [[noreturn]] void Truncated() { Fail("unexpected end of file in " + name_); }

  size_t Left() const { return bytes_.size() - pos_; }

  std::uint64_t Unsigned(int n) {
    if (static_cast<size_t>(n) > Left()) Truncated();
    std::uint64_t v = 0;
    for (int i = 0; i < n; i++) {
      int at = swap_ ? n - 1 - i : i;
      v |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes_[pos_ + at])) << (8 * i);
    }
    pos_ += n;
    return v;
  }
  int Byte() { return static_cast<int>(Unsigned(1)); }
  int Integer() { return static_cast<int>(static_cast<std::int32_t>(Unsigned(kIntSize))); }
  double Number() {
    std::uint64_t bits = Unsigned(kNumberSize);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }

  // Returns false for a length 0 (no string).
  bool String(std::string& s) {
    std::uint64_t n = Unsigned(size_t_size_);
    if (n == 0) return false;
    if (n > Left()) {
      // lengths at the very top of size_t cannot be a memory block at all
      std::uint64_t top = size_t_size_ == 8 ? ~std::uint64_t{0} : 0xFFFFFFFFu;
      if (n >= top - 2) Fail("memory allocation error: block too big");
      Truncated();
    }
    s.assign(bytes_, pos_, static_cast<size_t>(n - 1));  // without the closing NUL
    pos_ += static_cast<size_t>(n);
    return true;
  }

  // A count of items that take at least item_size bytes each.
  int Count(size_t item_size) {
    int n = Integer();
    if (n < 0) Fail("memory allocation error: block too big");
    if (static_cast<size_t>(n) > Left() / item_size) Truncated();
    return n;
  }

  void CheckSize(const char* what, int expected, int read) {
    if (read != expected)
      Fail("virtual machine mismatch in " + name_ + ": size of " + what + " is " +
           std::to_string(expected) + " but read " + std::to_string(read));
  }

  // Both layouts are read; a size that fits neither is named against the
  // selected one.
  int LayoutSize(const char* what, int expected) {
    int read = Byte();
    if (read != 4 && read != 8) CheckSize(what, expected, read);
    return read;
  }

  void Header() {
    for (int i = 0; i < 4; i++)
      if (Byte() != static_cast<unsigned char>(kSignature[i])) Fail("bad signature in " + name_);
    int version = Byte();
    if (version > kVersion)
      Fail(name_ + " too new: read version " + VersionText(version) + "; expected at most " +
           VersionText(kVersion));
    if (version < kVersion)
      Fail(name_ + " too old: read version " + VersionText(version) + "; expected at least " +
           VersionText(kVersion));
    swap_ = Byte() != kLittleEndian;
    CheckSize("int", kIntSize, Byte());
    size_t_size_ = LayoutSize("size_t", SizeTSize(layout_));
    instr_size_ = LayoutSize("Instruction", InstructionSize(layout_));
    CheckSize("OP", kSizeOp, Byte());
    CheckSize("A", kSizeA, Byte());
    CheckSize("B", kSizeB, Byte());
    CheckSize("C", kSizeC, Byte());
    CheckSize("number", kNumberSize, Byte());
    if (Number() != kTestNumber) Fail("unknown number format in " + name_);
  }

  std::unique_ptr<Proto> Function(const std::string* parent_source, int depth) {
    if (depth > kMaxNesting) Fail("functions nested too deeply in " + name_);
    auto f = std::make_unique<Proto>();
    if (!String(f->source) && parent_source) f->source = *parent_source;
    f->line_defined = Integer();
    f->num_upvalues = Byte();
    f->num_params = Byte();
    f->is_vararg = Byte();
    f->max_stack_size = Byte();
    int n = Count(kIntSize);
    f->line_info.reserve(n);
    for (int i = 0; i < n; i++) f->line_info.push_back(Integer());
    n = Count(size_t_size_ + 2 * kIntSize);
    for (int i = 0; i < n; i++) {
      LocalVar var;
      String(var.name);
      var.start_pc = Integer();
      var.end_pc = Integer();
      f->local_vars.push_back(std::move(var));
    }
    n = Count(size_t_size_);
    for (int i = 0; i < n; i++) {
      std::string name;
      String(name);
      f->upvalues.push_back(std::move(name));
    }
    Constants(*f);
    n = Count(1);
    for (int i = 0; i < n; i++) f->protos.push_back(Function(&f->source, depth + 1));
    n = Count(instr_size_);
    f->code.reserve(n);
    for (int i = 0; i < n; i++) f->code.push_back(static_cast<Instr>(Unsigned(instr_size_)));
    if (!CodeIsSound(*f)) Fail("bad code in " + name_);
    return f;
  }

  void Constants(Proto& f) {
    int n = Count(1);
    for (int i = 0; i < n; i++) {
      Constant c;
      int kind = Byte();
      switch (kind) {
        case Constant::kNumber:
          c.kind = Constant::kNumber;
          c.num = Number();
          break;
        case Constant::kString:
          c.kind = Constant::kString;
          String(c.str);
          break;
        case Constant::kNil:
          break;
        default:
          Fail("bad constant type (" + std::to_string(kind) + ") in " + name_);
      }
      f.constants.push_back(std::move(c));
    }
  }
};

}  // namespace

std::unique_ptr<Proto> Undump(const std::string& bytes, const std::string& name, Layout layout) {
  return Reader(bytes, name, layout).Run();
}

}  // namespace luac50

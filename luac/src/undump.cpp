// Chunk reader: Lua 5.0 binary chunk bytes (either layout) back to a Proto.
#include <cstring>

#include "dump.h"
#include "opcodes.h"

namespace luac50 {

namespace {

class Reader {
 public:
  Reader(const std::string& bytes, const std::string& name) : bytes_(bytes), name_(name) {}

  std::unique_ptr<Proto> Run() {
    if (bytes_.size() < kHeaderSize || bytes_.compare(0, 4, kSignature) != 0) Fail("bad header");
    pos_ = 4;
    if (Byte() != kVersion) Fail("bad version");
    if (Byte() != kLittleEndian) Fail("big-endian chunks are not supported");
    if (Byte() != kIntSize) Fail("bad int size");
    size_t_size_ = Byte();
    instr_size_ = Byte();
    if ((size_t_size_ != 4 && size_t_size_ != 8) || (instr_size_ != 4 && instr_size_ != 8))
      Fail("bad sizes");
    if (Byte() != kSizeOp || Byte() != kSizeA || Byte() != kSizeB || Byte() != kSizeC)
      Fail("bad instruction layout");
    if (Byte() != kNumberSize) Fail("bad number size");
    if (Number() != kTestNumber) Fail("bad number format");
    return Function(nullptr);
  }

 private:
  const std::string& bytes_;
  std::string name_;
  size_t pos_ = 0;
  int size_t_size_ = 4;
  int instr_size_ = 4;

  [[noreturn]] void Fail(const char* why) {
    throw CompileError(name_ + ": " + why + " in precompiled chunk");
  }
  std::uint64_t LittleEndian(int n) {
    if (pos_ + n > bytes_.size()) Fail("unexpected end");
    std::uint64_t v = 0;
    for (int i = 0; i < n; i++)
      v |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes_[pos_ + i])) << (8 * i);
    pos_ += n;
    return v;
  }
  int Byte() { return static_cast<int>(LittleEndian(1)); }
  int Integer() { return static_cast<int>(static_cast<std::int32_t>(LittleEndian(kIntSize))); }
  double Number() {
    std::uint64_t bits = LittleEndian(kNumberSize);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  }
  // Returns false for a length 0 (no string).
  bool String(std::string& s) {
    std::uint64_t n = LittleEndian(size_t_size_);
    if (n == 0) return false;
    if (pos_ + n > bytes_.size()) Fail("unexpected end");
    s.assign(bytes_, pos_, n - 1);
    pos_ += n;
    return true;
  }
  int Count() {
    int n = Integer();
    if (n < 0 || static_cast<size_t>(n) > bytes_.size()) Fail("bad count");
    return n;
  }

  std::unique_ptr<Proto> Function(const std::string* parent_source) {
    auto f = std::make_unique<Proto>();
    if (!String(f->source)) f->source = parent_source ? *parent_source : name_;
    f->line_defined = Integer();
    f->num_upvalues = Byte();
    f->num_params = Byte();
    f->is_vararg = Byte();
    f->max_stack_size = Byte();
    int n = Count();
    for (int i = 0; i < n; i++) f->line_info.push_back(Integer());
    n = Count();
    for (int i = 0; i < n; i++) {
      LocalVar var;
      String(var.name);
      var.start_pc = Integer();
      var.end_pc = Integer();
      f->local_vars.push_back(var);
    }
    n = Count();
    for (int i = 0; i < n; i++) {
      std::string s;
      String(s);
      f->upvalues.push_back(s);
    }
    n = Count();
    for (int i = 0; i < n; i++) {
      Constant c;
      int kind = Byte();
      if (kind == Constant::kNumber) {
        c.kind = Constant::kNumber;
        c.num = Number();
      } else if (kind == Constant::kString) {
        c.kind = Constant::kString;
        String(c.str);
      } else if (kind == Constant::kNil) {
        c.kind = Constant::kNil;
      } else {
        Fail("bad constant");
      }
      f->constants.push_back(c);
    }
    n = Count();
    for (int i = 0; i < n; i++) f->protos.push_back(Function(&f->source));
    n = Count();
    for (int i = 0; i < n; i++) f->code.push_back(static_cast<Instr>(LittleEndian(instr_size_)));
    return f;
  }
};

}  // namespace

std::unique_ptr<Proto> Undump(const std::string& bytes, const std::string& chunk_name) {
  return Reader(bytes, chunk_name).Run();
}

}  // namespace luac50

// Chunk writer: a Proto to Lua 5.0 binary chunk bytes, in either layout.
#include "dump.h"

#include <cstring>
#include <utility>

#include "opcodes.h"

namespace luac50 {

namespace {

class Writer {
 public:
  Writer(Layout layout, bool strip)
      : size_t_size_(SizeTSize(layout)), instr_size_(InstructionSize(layout)), strip_(strip) {}

  std::string TakeOutput() { return std::move(out_); }
  void Reserve(std::size_t n) { out_.reserve(n); }

  void Header() {
    out_.append(kSignature, 4);
    Byte(kVersion);
    Byte(kLittleEndian);
    Byte(kIntSize);
    Byte(size_t_size_);
    Byte(instr_size_);
    Byte(kSizeOp);
    Byte(kSizeA);
    Byte(kSizeB);
    Byte(kSizeC);
    Byte(kNumberSize);
    Number(kTestNumber);
  }

  void Function(const Proto& f, const std::string* parent_source) {
    const std::string& source = strip_ ? kNone : f.source;
    // no source (a chunk read without one) is written as none again
    bool inherited = parent_source && *parent_source == source;
    String(inherited || source.empty() ? nullptr : &source);
    Integer(f.line_defined);
    Byte(f.num_upvalues);
    Byte(f.num_params);
    Byte(f.is_vararg);
    Byte(f.max_stack_size);
    if (strip_) {
      Integer(0);
      Integer(0);
      Integer(0);
    } else {
      Integer(static_cast<int>(f.line_info.size()));
      char* p = Grow(kIntSize * f.line_info.size());
      for (int line : f.line_info) p = Store<kIntSize>(p, static_cast<std::uint32_t>(line));
      Integer(static_cast<int>(f.local_vars.size()));
      for (const LocalVar& var : f.local_vars) {
        String(&var.name);
        Integer(var.start_pc);
        Integer(var.end_pc);
      }
      Integer(static_cast<int>(f.upvalues.size()));
      for (const std::string& name : f.upvalues) String(&name);
    }
    Integer(static_cast<int>(f.constants.size()));
    for (const Constant& c : f.constants) {
      Byte(c.kind);
      if (c.kind == Constant::kNumber)
        Number(c.num);
      else if (c.kind == Constant::kString)
        String(&c.str);
    }
    Integer(static_cast<int>(f.protos.size()));
    for (const auto& child : f.protos) Function(*child, &source);
    Integer(static_cast<int>(f.code.size()));
    char* p = Grow(instr_size_ * f.code.size());
    if (instr_size_ == 4) {
      for (Instr i : f.code) p = Store<4>(p, i);
    } else {
      for (Instr i : f.code) p = Store<8>(p, i);
    }
  }

  // The bytes Function(f, parent_source) writes, field by field alike.
  std::size_t Size(const Proto& f, const std::string* parent_source) const {
    const std::string& source = strip_ ? kNone : f.source;
    std::size_t n = StringSize((parent_source && *parent_source == source) ? nullptr : &source);
    n += kIntSize + 4;  // line defined, then upvalues, parameters, vararg, stack size
    n += 3 * kIntSize;  // the counts of lines, locals and upvalues
    if (!strip_) {
      n += kIntSize * f.line_info.size();
      for (const LocalVar& var : f.local_vars) n += StringSize(&var.name) + 2 * kIntSize;
      for (const std::string& name : f.upvalues) n += StringSize(&name);
    }
    n += kIntSize;
    for (const Constant& c : f.constants) {
      n += 1;
      if (c.kind == Constant::kNumber)
        n += kNumberSize;
      else if (c.kind == Constant::kString)
        n += StringSize(&c.str);
    }
    n += kIntSize;
    for (const auto& child : f.protos) n += Size(*child, &source);
    return n + kIntSize + instr_size_ * f.code.size();
  }

 private:
  static inline const std::string kNone = "=(none)";  // the source of a stripped chunk
  int size_t_size_;
  int instr_size_;
  bool strip_;
  std::string out_;

  // Makes room for n more bytes at the end of the output and returns where they start.
  char* Grow(std::size_t n) {
    std::size_t at = out_.size();
    out_.resize(at + n);
    return out_.data() + at;
  }
  // Stores the n low bytes of v at p, least significant first; returns p + n.
  // (n is a template argument so that the loop becomes one store.)
  template <int n>
  static char* Store(char* p, std::uint64_t v) {
    for (int i = 0; i < n; i++) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return p + n;
  }
  void Byte(int b) { out_.push_back(static_cast<char>(b & 0xFF)); }
  // n is 4 or 8
  void LittleEndian(std::uint64_t v, int n) {
    if (n == 4)
      Store<4>(Grow(4), v);
    else
      Store<8>(Grow(8), v);
  }
  void Integer(int v) { LittleEndian(static_cast<std::uint32_t>(v), kIntSize); }
  void Number(double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    LittleEndian(bits, kNumberSize);
  }
  std::size_t StringSize(const std::string* s) const { return size_t_size_ + (s ? s->size() + 1 : 0); }
  // A null s is written as length 0 (no string).
  void String(const std::string* s) {
    if (!s) {
      LittleEndian(0, size_t_size_);
      return;
    }
    LittleEndian(s->size() + 1, size_t_size_);
    out_.append(s->c_str(), s->size() + 1);  // with its terminating zero
  }
};

}  // namespace

std::string Dump(const Proto& f, Layout layout, bool strip) {
  Writer w(layout, strip);
  w.Reserve(kHeaderSize + w.Size(f, nullptr));  // one allocation for the whole chunk
  w.Header();
  w.Function(f, nullptr);
  return w.TakeOutput();
}

}  // namespace luac50

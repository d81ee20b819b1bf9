// Chunk writer: a Proto to Lua 5.0 binary chunk bytes, in either layout.
#include "dump.h"

#include <cstring>
#include <stdexcept>
#include <utility>

#include "opcodes.h"

namespace luac50 {

namespace {

// Whether this machine stores an int as the chunk does (least significant
// byte first): arrays are then copied whole.
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__)
constexpr bool kLittleEndianHost = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
#elif defined(_MSC_VER)
constexpr bool kLittleEndianHost = true;  // every Windows target
#else
constexpr bool kLittleEndianHost = false;
#endif

// Writes into a buffer sized beforehand by Size(): every field is a plain
// store at a moving pointer.
class Writer {
 public:
  Writer(Layout layout, bool strip)
      : size_t_size_(SizeTSize(layout)), instr_size_(InstructionSize(layout)), strip_(strip) {}

  char* Header(char* p) {
    std::memcpy(p, kSignature, 4);
    p += 4;
    const char fields[] = {kVersion, kLittleEndian, kIntSize, static_cast<char>(size_t_size_),
                           static_cast<char>(instr_size_), kSizeOp, kSizeA, kSizeB, kSizeC,
                           kNumberSize};
    std::memcpy(p, fields, sizeof fields);
    return Number(p + sizeof fields, kTestNumber);
  }

  char* Function(char* p, const Proto& f, const std::string* parent_source) const {
    const std::string& source = strip_ ? kNone : f.source;
    // no source (a chunk read without one) is written as none again
    bool inherited = parent_source && *parent_source == source;
    p = String(p, inherited || source.empty() ? nullptr : &source);
    p = Integer(p, f.line_defined);
    p[0] = static_cast<char>(f.num_upvalues);
    p[1] = static_cast<char>(f.num_params);
    p[2] = static_cast<char>(f.is_vararg);
    p[3] = static_cast<char>(f.max_stack_size);
    p += 4;
    if (strip_) {
      std::memset(p, 0, 3 * kIntSize);
      p += 3 * kIntSize;
    } else {
      p = Integer(p, static_cast<int>(f.line_info.size()));
      if constexpr (kLittleEndianHost && sizeof(int) == kIntSize) {
        if (!f.line_info.empty())  // (an empty vector's data() may be null)
          std::memcpy(p, f.line_info.data(), kIntSize * f.line_info.size());
        p += kIntSize * f.line_info.size();
      } else {
        for (int line : f.line_info) p = Store<kIntSize>(p, static_cast<std::uint32_t>(line));
      }
      p = Integer(p, static_cast<int>(f.local_vars.size()));
      for (const LocalVar& var : f.local_vars) {
        p = String(p, &var.name);
        p = Integer(p, var.start_pc);
        p = Integer(p, var.end_pc);
      }
      p = Integer(p, static_cast<int>(f.upvalues.size()));
      for (const std::string& name : f.upvalues) p = String(p, &name);
    }
    p = Integer(p, static_cast<int>(f.constants.size()));
    for (const Constant& c : f.constants) {
      *p++ = static_cast<char>(c.kind);
      if (c.kind == Constant::kNumber)
        p = Number(p, c.num);
      else if (c.kind == Constant::kString)
        p = String(p, &c.str);
    }
    p = Integer(p, static_cast<int>(f.protos.size()));
    for (const auto& child : f.protos) p = Function(p, *child, &source);
    p = Integer(p, static_cast<int>(f.code.size()));
    if (instr_size_ == 4) {
      if constexpr (kLittleEndianHost && sizeof(Instr) == 4) {
        if (!f.code.empty()) std::memcpy(p, f.code.data(), 4 * f.code.size());
        p += 4 * f.code.size();
      } else {
        for (Instr i : f.code) p = Store<4>(p, i);
      }
    } else {
      for (Instr i : f.code) p = Store<8>(p, i);
    }
    return p;
  }

  // The bytes Function(f, parent_source) writes, field by field alike.
  std::size_t Size(const Proto& f, const std::string* parent_source) const {
    const std::string& source = strip_ ? kNone : f.source;
    bool inherited = parent_source && *parent_source == source;
    std::size_t n = StringSize(inherited || source.empty() ? nullptr : &source);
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

  // Stores the n low bytes of v at p, least significant first; returns p + n.
  // (n is a template argument so that the loop becomes one store.)
  template <int n>
  static char* Store(char* p, std::uint64_t v) {
    for (int i = 0; i < n; i++) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return p + n;
  }
  static char* Integer(char* p, int v) { return Store<kIntSize>(p, static_cast<std::uint32_t>(v)); }
  static char* Number(char* p, double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return Store<kNumberSize>(p, bits);
  }
  char* SizeT(char* p, std::uint64_t v) const {
    return size_t_size_ == 4 ? Store<4>(p, v) : Store<8>(p, v);
  }
  std::size_t StringSize(const std::string* s) const { return size_t_size_ + (s ? s->size() + 1 : 0); }
  // memcpy, with the short copies of most names and strings inline: two
  // overlapping 8- or 4-byte moves.
  static void CopyBytes(char* to, const char* from, std::size_t n) {
    if (n >= 8 && n <= 16) {
      std::uint64_t a, b;
      std::memcpy(&a, from, 8);
      std::memcpy(&b, from + n - 8, 8);
      std::memcpy(to, &a, 8);
      std::memcpy(to + n - 8, &b, 8);
    } else if (n >= 4 && n < 8) {
      std::uint32_t a, b;
      std::memcpy(&a, from, 4);
      std::memcpy(&b, from + n - 4, 4);
      std::memcpy(to, &a, 4);
      std::memcpy(to + n - 4, &b, 4);
    } else {
      std::memcpy(to, from, n);
    }
  }
  // A null s is written as length 0 (no string).
  char* String(char* p, const std::string* s) const {
    if (!s) return SizeT(p, 0);
    std::size_t n = s->size() + 1;  // with its terminating zero
    p = SizeT(p, n);
    CopyBytes(p, s->c_str(), n);
    return p + n;
  }
};

}  // namespace

std::string Dump(const Proto& f, Layout layout, bool strip) {
  Writer w(layout, strip);
  std::string out(kHeaderSize + w.Size(f, nullptr), '\0');  // one allocation for the whole chunk
  char* end = w.Function(w.Header(out.data()), f, nullptr);
  if (end != out.data() + out.size()) throw std::logic_error("chunk size miscounted");
  return out;
}

}  // namespace luac50

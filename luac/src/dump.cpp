// Binary chunk writer and reader for the Lua 5.0 chunk format.
#include <cstring>

#include "luac50/luac.hpp"
#include "opcodes.hpp"

namespace luac50 {

namespace {

constexpr double kTestNumber = 3.14159265358979323846e7;

class Writer {
 public:
  Writer(Layout layout, bool strip)
      : sizeT_(layout == Layout::LP64 ? 8 : 4),
        sizeI_(layout == Layout::LP64 ? 8 : 4),
        strip_(strip) {}

  std::string out;

  void byte(int b) { out.push_back(static_cast<char>(b & 0xFF)); }
  void le(std::uint64_t v, int n) {
    for (int i = 0; i < n; i++) byte(static_cast<int>((v >> (8 * i)) & 0xFF));
  }
  void integer(int v) { le(static_cast<std::uint32_t>(v), 4); }
  void size(std::uint64_t v) { le(v, sizeT_); }
  void number(double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    le(bits, 8);
  }
  void str(const std::string* s) {
    if (!s) {
      size(0);
      return;
    }
    size(s->size() + 1);
    out.append(*s);
    byte(0);
  }

  void header() {
    out.append("\x1bLua", 4);
    byte(0x50);
    byte(1);
    byte(4);
    byte(sizeT_);
    byte(sizeI_);
    byte(SIZE_OP);
    byte(SIZE_A);
    byte(SIZE_B);
    byte(SIZE_C);
    byte(8);
    number(kTestNumber);
  }

  void function(const Proto& f, const std::string* parentSource) {
    static const std::string kNone = "=(none)";
    const std::string& src = strip_ ? kNone : f.source;
    str((parentSource && *parentSource == src) ? nullptr : &src);
    integer(f.lineDefined);
    byte(f.nups);
    byte(f.numparams);
    byte(f.is_vararg);
    byte(f.maxstacksize);
    if (strip_) {
      integer(0);
      integer(0);
      integer(0);
    } else {
      integer(static_cast<int>(f.lineinfo.size()));
      for (int l : f.lineinfo) integer(l);
      integer(static_cast<int>(f.locvars.size()));
      for (const LocVar& lv : f.locvars) {
        str(&lv.name);
        integer(lv.startpc);
        integer(lv.endpc);
      }
      integer(static_cast<int>(f.upvalues.size()));
      for (const std::string& u : f.upvalues) str(&u);
    }
    integer(static_cast<int>(f.k.size()));
    for (const Constant& c : f.k) {
      byte(c.kind);
      if (c.kind == Constant::Number)
        number(c.num);
      else if (c.kind == Constant::String)
        str(&c.str);
    }
    integer(static_cast<int>(f.p.size()));
    for (const auto& child : f.p) function(*child, &src);
    integer(static_cast<int>(f.code.size()));
    for (Instr i : f.code) le(i, sizeI_);
  }

 private:
  int sizeT_;
  int sizeI_;
  bool strip_;
};

class Reader {
 public:
  Reader(const std::string& b, const std::string& name) : b_(b), name_(name) {}

  std::unique_ptr<Proto> run() {
    if (b_.size() < 22 || b_.compare(0, 4, "\x1bLua") != 0) fail("bad header");
    pos_ = 4;
    if (byte() != 0x50) fail("bad version");
    if (byte() != 1) fail("big-endian chunks are not supported");
    if (byte() != 4) fail("bad int size");
    sizeT_ = byte();
    sizeI_ = byte();
    if ((sizeT_ != 4 && sizeT_ != 8) || (sizeI_ != 4 && sizeI_ != 8)) fail("bad sizes");
    if (byte() != SIZE_OP || byte() != SIZE_A || byte() != SIZE_B || byte() != SIZE_C)
      fail("bad instruction layout");
    if (byte() != 8) fail("bad number size");
    if (number() != kTestNumber) fail("bad number format");
    auto f = function(nullptr);
    return f;
  }

 private:
  const std::string& b_;
  std::string name_;
  size_t pos_ = 0;
  int sizeT_ = 4;
  int sizeI_ = 4;

  [[noreturn]] void fail(const char* why) {
    throw CompileError(name_ + ": " + why + " in precompiled chunk");
  }
  std::uint64_t le(int n) {
    if (pos_ + n > b_.size()) fail("unexpected end");
    std::uint64_t v = 0;
    for (int i = 0; i < n; i++)
      v |= static_cast<std::uint64_t>(static_cast<unsigned char>(b_[pos_ + i])) << (8 * i);
    pos_ += n;
    return v;
  }
  int byte() { return static_cast<int>(le(1)); }
  int integer() { return static_cast<int>(static_cast<std::int32_t>(le(4))); }
  double number() {
    std::uint64_t bits = le(8);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  }
  bool str(std::string& s) {
    std::uint64_t n = le(sizeT_);
    if (n == 0) return false;
    if (pos_ + n > b_.size()) fail("unexpected end");
    s.assign(b_, pos_, n - 1);
    pos_ += n;
    return true;
  }
  int count() {
    int n = integer();
    if (n < 0 || static_cast<size_t>(n) > b_.size()) fail("bad count");
    return n;
  }

  std::unique_ptr<Proto> function(const std::string* parentSource) {
    auto f = std::make_unique<Proto>();
    if (!str(f->source)) f->source = parentSource ? *parentSource : name_;
    f->lineDefined = integer();
    f->nups = byte();
    f->numparams = byte();
    f->is_vararg = byte();
    f->maxstacksize = byte();
    int n = count();
    for (int i = 0; i < n; i++) f->lineinfo.push_back(integer());
    n = count();
    for (int i = 0; i < n; i++) {
      LocVar lv;
      str(lv.name);
      lv.startpc = integer();
      lv.endpc = integer();
      f->locvars.push_back(lv);
    }
    n = count();
    for (int i = 0; i < n; i++) {
      std::string s;
      str(s);
      f->upvalues.push_back(s);
    }
    n = count();
    for (int i = 0; i < n; i++) {
      Constant c;
      int t = byte();
      if (t == Constant::Number) {
        c.kind = Constant::Number;
        c.num = number();
      } else if (t == Constant::String) {
        c.kind = Constant::String;
        str(c.str);
      } else if (t == Constant::Nil) {
        c.kind = Constant::Nil;
      } else {
        fail("bad constant");
      }
      f->k.push_back(c);
    }
    n = count();
    for (int i = 0; i < n; i++) f->p.push_back(function(&f->source));
    n = count();
    for (int i = 0; i < n; i++) f->code.push_back(static_cast<Instr>(le(sizeI_)));
    return f;
  }
};

}  // namespace

std::string dump(const Proto& f, Layout layout, bool strip) {
  Writer w(layout, strip);
  w.header();
  w.function(f, nullptr);
  return w.out;
}

std::unique_ptr<Proto> undump(const std::string& bytes, const std::string& chunkname) {
  Reader r(bytes, chunkname);
  return r.run();
}

}  // namespace luac50

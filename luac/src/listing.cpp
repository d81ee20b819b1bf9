// The reference `luac -l` listing format.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "luac50/luac.hpp"
#include "opcodes.hpp"

namespace luac50 {

namespace {

class Printer {
 public:
  Printer(bool full, Layout layout) : full_(full), isize_(layout == Layout::LP64 ? 8 : 4) {}
  std::string out;

  void printf(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n > 0) out.append(buf, static_cast<size_t>(n) < sizeof buf ? n : sizeof buf - 1);
  }
  void put(const std::string& s) { out += s; }

  void constant(const Proto& f, int i) {
    const Constant& c = f.k[i];
    switch (c.kind) {
      case Constant::Number:
        printf("%.14g", c.num);
        break;
      case Constant::String:
        out += '"';
        for (unsigned char ch : c.str) {
          if (ch == 0) break;
          switch (ch) {
            case '"': put("\\\""); break;
            case '\a': put("\\a"); break;
            case '\b': put("\\b"); break;
            case '\f': put("\\f"); break;
            case '\n': put("\\n"); break;
            case '\r': put("\\r"); break;
            case '\t': put("\\t"); break;
            case '\v': put("\\v"); break;
            default:
              out += static_cast<char>(ch);  // the reference prints other bytes raw
          }
        }
        out += '"';
        break;
      default:
        put("nil");
        break;
    }
  }

  static const char* sourceName(const Proto& f) {
    const std::string& s = f.source;
    if (!s.empty() && (s[0] == '@' || s[0] == '=')) return s.c_str() + 1;
    if (!s.empty() && s[0] == '\x1b') return "(bstring)";
    return "(string)";
  }

  // Written the same way on every C library: %p has no fixed form.
  static uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

  static const char* plural(int n) { return n == 1 ? "" : "s"; }

  void header(const Proto& f) {
    int ncode = static_cast<int>(f.code.size());
    printf("\n%s <%s:%d> (%d instruction%s, %d bytes at 0x%" PRIxPTR ")\n",
           f.lineDefined == 0 ? "main" : "function", sourceName(f), f.lineDefined, ncode,
           plural(ncode), ncode * isize_, addr(&f));
    printf("%d%s param%s, %d stack%s, %d upvalue%s, ", f.numparams, f.is_vararg ? "+" : "",
           plural(f.numparams), f.maxstacksize, plural(f.maxstacksize), f.nups,
           plural(f.nups));
    int nl = static_cast<int>(f.locvars.size());
    int nk = static_cast<int>(f.k.size());
    int np = static_cast<int>(f.p.size());
    printf("%d local%s, %d constant%s, %d function%s\n", nl, plural(nl), nk, plural(nk), np,
           plural(np));
  }

  void code(const Proto& f) {
    int n = static_cast<int>(f.code.size());
    for (int pc = 0; pc < n; pc++) {
      Instr i = f.code[pc];
      OpCode o = getOp(i);
      int a = getA(i), b = getB(i), c = getC(i), bx = getBx(i), sbx = getsBx(i);
      int line = pc < static_cast<int>(f.lineinfo.size()) ? f.lineinfo[pc] : 0;
      printf("\t%d\t", pc + 1);
      if (line > 0)
        printf("[%d]\t", line);
      else
        put("[-]\t");
      printf("%-9s\t", o < NUM_OPCODES ? kOpNames[o] : "?");
      switch (opMode(o)) {
        case iABC: printf("%d %d %d", a, b, c); break;
        case iABx: printf("%d %d", a, bx); break;
        case iAsBx: printf("%d %d", a, sbx); break;
      }
      switch (o) {
        case OP_LOADK:
          put("\t; ");
          constant(f, bx);
          break;
        case OP_GETUPVAL:
        case OP_SETUPVAL:
          printf("\t; %s", !f.upvalues.empty() ? f.upvalues[b].c_str() : "-");
          break;
        case OP_GETGLOBAL:
        case OP_SETGLOBAL:
          printf("\t; %s", f.k[bx].str.c_str());
          break;
        case OP_GETTABLE:
        case OP_SELF:
          if (c >= MAXSTACK) {
            put("\t; ");
            constant(f, c - MAXSTACK);
          }
          break;
        case OP_SETTABLE:
        case OP_ADD:
        case OP_SUB:
        case OP_MUL:
        case OP_DIV:
        case OP_POW:
        case OP_EQ:
        case OP_LT:
        case OP_LE:
          if (b >= MAXSTACK || c >= MAXSTACK) {
            put("\t; ");
            if (b >= MAXSTACK)
              constant(f, b - MAXSTACK);
            else
              put("-");
            put(" ");
            if (c >= MAXSTACK) constant(f, c - MAXSTACK);
          }
          break;
        case OP_JMP:
        case OP_FORLOOP:
        case OP_TFORPREP:
          printf("\t; to %d", sbx + pc + 2);
          break;
        case OP_CLOSURE:
          printf("\t; 0x%" PRIxPTR, addr(f.p[bx].get()));
          break;
        default:
          break;
      }
      put("\n");
    }
  }

  void print(const Proto& f) {
    header(f);
    code(f);
    if (full_) {
      printf("constants (%d) for 0x%" PRIxPTR ":\n", static_cast<int>(f.k.size()),
             addr(&f));
      for (size_t i = 0; i < f.k.size(); i++) {
        printf("\t%d\t", static_cast<int>(i) + 1);
        constant(f, static_cast<int>(i));
        put("\n");
      }
      printf("locals (%d) for 0x%" PRIxPTR ":\n", static_cast<int>(f.locvars.size()),
             addr(&f));
      for (size_t i = 0; i < f.locvars.size(); i++)
        printf("\t%d\t%s\t%d\t%d\n", static_cast<int>(i), f.locvars[i].name.c_str(),
               f.locvars[i].startpc + 1, f.locvars[i].endpc + 1);
      printf("upvalues (%d) for 0x%" PRIxPTR ":\n", static_cast<int>(f.upvalues.size()),
             addr(&f));
      for (size_t i = 0; i < f.upvalues.size(); i++)
        printf("\t%d\t%s\n", static_cast<int>(i), f.upvalues[i].c_str());
    }
    for (const auto& p : f.p) print(*p);
  }

 private:
  bool full_;
  int isize_;
};

}  // namespace

std::string listing(const Proto& f, bool full, Layout layout) {
  Printer p(full, layout);
  p.print(f);
  return p.out;
}

}  // namespace luac50

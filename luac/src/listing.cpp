// Listing: the reference `luac -l` text of a Proto and its nested functions.
// It indexes constants, upvalues and functions by operands: a Proto read from
// a chunk has had them checked (verify.h), a compiled one has them by making.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "dump.h"
#include "luac50/luac.h"
#include "opcodes.h"

namespace luac50 {

namespace {

// Builds the listing of a function and of the functions nested in it as one growing string. Print
// writes a header, then a line for each instruction, then does the same for each nested function,
// so a parent comes before its children. The text collects in out_ through Printf and Put, and
// Listing returns it at the end. The Proto is only read, but operands index its tables without a
// range check, so they must be valid beforehand.
class Printer {
 public:
  explicit Printer(Layout layout) : instr_size_(InstructionSize(layout)) {}
  const std::string& out() const { return out_; }

  // Appends the formatted text whole, however long.
  void Printf(const char* fmt, ...) {
    va_list ap, again;
    va_start(ap, fmt);
    // The measuring call below uses up ap, so the second pass needs its own copy.
    va_copy(again, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n > 0) {
      size_t at = out_.size();
      // vsnprintf also writes a terminating zero, hence the extra byte; the second resize cuts it
      // off again so that the next text follows directly.
      out_.resize(at + n + 1);
      std::vsnprintf(&out_[at], n + 1, fmt, again);
      out_.resize(at + n);
    }
    va_end(again);
  }
  void Put(const std::string& s) { out_ += s; }

  void PrintConstant(const Proto& f, int i) {
    const Constant& c = f.constants[i];
    switch (c.kind) {
      case Constant::kNumber:
        // Fourteen significant digits, so distinct numbers can look alike: 1/3 is shown as
        // 0.33333333333333.
        Printf("%.14g", c.num);
        break;
      case Constant::kString:
        out_ += '"';
        for (unsigned char ch : c.str) {
          // A string constant may hold zero bytes, but its listing ends at the first one: the
          // bytes a, 0, b are shown as "a".
          if (ch == 0) break;
          switch (ch) {
            case '"': Put("\\\""); break;
            case '\a': Put("\\a"); break;
            case '\b': Put("\\b"); break;
            case '\f': Put("\\f"); break;
            case '\n': Put("\\n"); break;
            case '\r': Put("\\r"); break;
            case '\t': Put("\\t"); break;
            case '\v': Put("\\v"); break;
            default:
              out_ += static_cast<char>(ch);  // the reference prints other bytes raw
          }
        }
        out_ += '"';
        break;
      default:
        Put("nil");
        break;
    }
  }

  // The result may point into f.source, so it holds only while that string is unchanged. A leading
  // '@' or '=' is dropped: "@a.lua" gives "a.lua". An escape byte is how a binary chunk begins;
  // other text, or none, gives "(string)".
  static const char* SourceName(const Proto& f) {
    const std::string& s = f.source;
    if (!s.empty() && (s[0] == '@' || s[0] == '=')) return s.c_str() + 1;
    if (!s.empty() && s[0] == '\x1b') return "(bstring)";
    return "(string)";
  }

  // Written the same way on every C library: %p has no fixed form.
  static uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

  static const char* Plural(int n) { return n == 1 ? "" : "s"; }

  void Header(const Proto& f) {
    int ncode = static_cast<int>(f.code.size());
    // The byte count uses the instruction size of the chosen layout, not that of Instr in memory.
    // The address is the one the parent's kOpClosure line shows, which lets a reader match the
    // two.
    Printf("\n%s <%s:%d> (%d instruction%s, %d bytes at 0x%" PRIxPTR ")\n",
           f.line_defined == 0 ? "main" : "function", SourceName(f), f.line_defined, ncode,
           Plural(ncode), ncode * instr_size_, Addr(&f));
    Printf("%d%s param%s, %d stack%s, %d upvalue%s, ", f.num_params, f.is_vararg ? "+" : "",
           Plural(f.num_params), f.max_stack_size, Plural(f.max_stack_size), f.num_upvalues,
           Plural(f.num_upvalues));
    int nl = static_cast<int>(f.local_vars.size());
    int nk = static_cast<int>(f.constants.size());
    int np = static_cast<int>(f.protos.size());
    Printf("%d local%s, %d constant%s, %d function%s\n", nl, Plural(nl), nk, Plural(nk), np,
           Plural(np));
  }

  void Code(const Proto& f) {
    int n = static_cast<int>(f.code.size());
    for (int pc = 0; pc < n; pc++) {
      Instr i = f.code[pc];
      OpCode o = GetOp(i);
      int a = GetA(i), b = GetB(i), c = GetC(i), bx = GetBx(i), sbx = GetSBx(i);
      // line_info may be shorter than the code, even empty; an instruction without a line gets 0
      // and is shown as "[-]".
      int line = pc < static_cast<int>(f.line_info.size()) ? f.line_info[pc] : 0;
      Printf("\t%d\t", pc + 1);
      if (line > 0)
        Printf("[%d]\t", line);
      else
        Put("[-]\t");
      Printf("%-9s\t", kOpNames[o]);
      switch (OpModeOf(o)) {
        case OpMode::kABC: Printf("%d %d %d", a, b, c); break;
        case OpMode::kABx: Printf("%d %d", a, bx); break;
        case OpMode::kAsBx: Printf("%d %d", a, sbx); break;
      }
      switch (o) {
        case kOpLoadK:
          Put("\t; ");
          PrintConstant(f, bx);
          break;
        case kOpGetUpval:
        case kOpSetUpval:
          // Upvalue names may be absent as a whole, and then "-" stands in for them.
          Printf("\t; %s", !f.upvalues.empty() ? f.upvalues[b].c_str() : "-");
          break;
        case kOpGetGlobal:
        case kOpSetGlobal:
          Printf("\t; %s", f.constants[bx].str.c_str());
          break;
        case kOpGetTable:
        case kOpSelf:
          // An operand from kMaxStack up means a constant, not a register: kMaxStack + 3 is
          // constant 3. A register gets no remark.
          if (c >= kMaxStack) {
            Put("\t; ");
            PrintConstant(f, c - kMaxStack);
          }
          break;
        case kOpSetTable:
        case kOpAdd:
        case kOpSub:
        case kOpMul:
        case kOpDiv:
        case kOpPow:
        case kOpEq:
        case kOpLt:
        case kOpLe:
          // The first place is filled even when b is a register, so the reader can tell which
          // operand a constant belongs to: a register b with constant 2 as c gives "-" and then
          // that constant.
          if (b >= kMaxStack || c >= kMaxStack) {
            Put("\t; ");
            if (b >= kMaxStack)
              PrintConstant(f, b - kMaxStack);
            else
              Put("-");
            Put(" ");
            if (c >= kMaxStack) PrintConstant(f, c - kMaxStack);
          }
          break;
        case kOpJmp:
        case kOpForLoop:
        case kOpTForPrep:
          // The offset counts from the next instruction, and the listing numbers from 1, which
          // makes 2 in all. With pc 4 and sbx 3, the line numbered 5 jumps to 9.
          Printf("\t; to %d", sbx + pc + 2);
          break;
        case kOpClosure:
          Printf("\t; 0x%" PRIxPTR, Addr(f.protos[bx].get()));
          break;
        default:
          break;
      }
      Put("\n");
    }
  }

  void Print(const Proto& f) {
    Header(f);
    Code(f);
    // Recurses once per level of nesting, and each entry of protos must be non-null.
    for (const auto& p : f.protos) Print(*p);
  }

 private:
  std::string out_;
  int instr_size_;
};

}  // namespace

std::string Listing(const Proto& f, Layout layout) {
  Printer p(layout);
  p.Print(f);
  return p.out();
}

}  // namespace luac50

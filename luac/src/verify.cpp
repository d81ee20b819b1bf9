// Code checker for functions read from chunks. Every operand is checked
// against what it indexes, so the listing, the writer and a virtual machine
// only ever see indexes that exist.
#include "verify.h"

#include "opcodes.h"

namespace luac50 {

namespace {

// What an operand of an instruction refers to.
enum class Arg {
  kNone,      // unused, a count or a flag: any value
  kReg,       // a register
  kRK,        // a register, or a constant when >= kMaxStack
  kConstant,  // Bx: a constant
  kName,      // Bx: a string constant (a global's name)
  kUpvalue,   // an upvalue of the function
  kProto,     // Bx: a nested function
  kJump       // sBx: an offset to an instruction of the function
};

struct Operands {
  Arg a, b, c;  // b stands for Bx or sBx in those modes
};

constexpr Arg N = Arg::kNone, R = Arg::kReg, RK = Arg::kRK;

// Indexed by OpCode.
constexpr Operands kOperands[kNumOpCodes] = {
    {R, R, N},                // MOVE
    {R, Arg::kConstant, N},   // LOADK
    {R, N, N},                // LOADBOOL (C: skip the next instruction)
    {R, R, N},                // LOADNIL
    {R, Arg::kUpvalue, N},    // GETUPVAL
    {R, Arg::kName, N},       // GETGLOBAL
    {R, R, RK},               // GETTABLE
    {R, Arg::kName, N},       // SETGLOBAL
    {R, Arg::kUpvalue, N},    // SETUPVAL
    {R, RK, RK},              // SETTABLE
    {R, N, N},                // NEWTABLE (B, C: size hints)
    {R, R, RK},               // SELF
    {R, RK, RK},              // ADD
    {R, RK, RK},              // SUB
    {R, RK, RK},              // MUL
    {R, RK, RK},              // DIV
    {R, RK, RK},              // POW
    {R, R, N},                // UNM
    {R, R, N},                // NOT
    {R, R, R},                // CONCAT
    {N, Arg::kJump, N},       // JMP
    {N, RK, RK},              // EQ (A: the expected result)
    {N, RK, RK},              // LT
    {N, RK, RK},              // LE
    {R, R, N},                // TEST (C: the expected truth)
    {R, N, N},                // CALL
    {R, N, N},                // TAILCALL
    {R, N, N},                // RETURN
    {R, Arg::kJump, N},       // FORLOOP
    {R, N, N},                // TFORLOOP
    {R, Arg::kJump, N},       // TFORPREP
    {R, N, N},                // SETLIST
    {R, N, N},                // SETLISTO
    {R, N, N},                // CLOSE
    {R, Arg::kProto, N},      // CLOSURE
};

class Checker {
 public:
  explicit Checker(const Proto& f)
      : f_(f), ncode_(static_cast<int>(f.code.size())), nk_(static_cast<int>(f.constants.size())) {}

  bool Sound() const {
    if (!TablesAgree()) return false;
    for (int pc = 0; pc < ncode_; pc++)
      if (!InstructionFits(pc)) return false;
    return true;
  }

 private:
  const Proto& f_;
  int ncode_;
  int nk_;

  bool TablesAgree() const {
    return ncode_ > 0 && GetOp(f_.code[ncode_ - 1]) == kOpReturn &&
           f_.max_stack_size <= kMaxStack &&
           f_.num_params + (f_.is_vararg ? 1 : 0) <= f_.max_stack_size &&
           (f_.line_info.empty() || static_cast<int>(f_.line_info.size()) == ncode_) &&
           (f_.upvalues.empty() || static_cast<int>(f_.upvalues.size()) == f_.num_upvalues);
  }

  bool Reg(int r) const { return r >= 0 && r < f_.max_stack_size; }
  bool Target(int pc) const { return pc >= 0 && pc < ncode_; }
  OpCode OpAt(int pc) const { return GetOp(f_.code[pc]); }

  bool ArgFits(Arg kind, int v, int pc) const {
    switch (kind) {
      case Arg::kNone: return true;
      case Arg::kReg: return Reg(v);
      case Arg::kRK: return v >= kMaxStack ? v - kMaxStack < nk_ : Reg(v);
      case Arg::kConstant: return v < nk_;
      case Arg::kName: return v < nk_ && f_.constants[v].kind == Constant::kString;
      case Arg::kUpvalue: return v < f_.num_upvalues;
      case Arg::kProto: return v < static_cast<int>(f_.protos.size());
      case Arg::kJump: return Target(pc + 1 + v);
    }
    return false;
  }

  // An open call (C = 0) leaves its results up to the top: the next
  // instruction must take them.
  bool TakesOpenResults(int pc) const {
    if (!Target(pc)) return false;
    Instr next = f_.code[pc];
    switch (GetOp(next)) {
      case kOpCall:
      case kOpTailCall:
      case kOpReturn: return GetB(next) == 0;
      case kOpSetListO: return true;
      default: return false;
    }
  }

  bool InstructionFits(int pc) const {
    Instr i = f_.code[pc];
    OpCode op = GetOp(i);
    if (op >= kNumOpCodes) return false;
    int a = GetA(i), b = GetB(i), c = GetC(i);
    OpMode mode = OpModeOf(op);
    int bx = mode == OpMode::kABx ? GetBx(i) : mode == OpMode::kAsBx ? GetSBx(i) : b;
    const Operands& k = kOperands[op];
    if (!ArgFits(k.a, a, pc) || !ArgFits(k.b, bx, pc)) return false;
    if (mode == OpMode::kABC && !ArgFits(k.c, c, pc)) return false;
    // a test decides whether the jump after it is taken
    if (OpIsTest(op) && !(pc + 1 < ncode_ && OpAt(pc + 1) == kOpJmp)) return false;
    switch (op) {
      case kOpLoadBool: return c == 0 || Target(pc + 2);
      case kOpSelf: return Reg(a + 1);
      case kOpConcat: return b < c;
      case kOpCall:
      case kOpTailCall:
        if (b != 0 && !Reg(a + b - 1)) return false;
        if (c == 0) return TakesOpenResults(pc + 1);
        return c == 1 || Reg(a + c - 2);
      case kOpReturn: return b <= 1 || Reg(a + b - 2);
      case kOpForLoop: return Reg(a + 2);
      case kOpTForLoop: return Reg(a + 2 + c);
      case kOpTForPrep: return Reg(a + 1);
      case kOpSetList:
      case kOpSetListO: return Reg(a + bx % kFieldsPerFlush + 1);
      case kOpClosure: return CapturesFit(pc, *f_.protos[bx]);
      default: return true;
    }
  }

  // A closure is followed by one MOVE (a local) or GETUPVAL (an upvalue) per
  // upvalue of the new function.
  bool CapturesFit(int pc, const Proto& child) const {
    if (pc + child.num_upvalues >= ncode_) return false;
    for (int k = 1; k <= child.num_upvalues; k++) {
      OpCode op = OpAt(pc + k);
      if (op != kOpMove && op != kOpGetUpval) return false;
    }
    return true;
  }
};

}  // namespace

bool CodeIsSound(const Proto& f) { return Checker(f).Sound(); }

}  // namespace luac50

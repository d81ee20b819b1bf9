// Code generator, expression side: emission, registers, constants, jump lists
// and the discharge of expression descriptors into registers and jumps.
#include "codegen.h"

#include <cstdlib>
#include <utility>

namespace luac50 {

// ---------------------------------------------------------------- emission
// The usual case calls nothing (so it saves no registers); jumps waiting for
// this instruction and full arrays take EmitSlow.
int CodeGen::Emit(Instr i, int line) {
  FuncState* fs = fs_;
  FunctionArrays* a = fs->arrays;
  // Pending jumps must be settled before the instruction is stored, and the unchecked pushes below
  // rely on both arrays having room.
  if (fs->pending_jumps != kNoJump || a->code.full() || a->line_info.full())
    return EmitSlow(i, line);
  a->code.push_unchecked(i);
  a->line_info.push_unchecked(line);
  return fs->pc++;
}

int CodeGen::EmitSlow(Instr i, int line) {
  // Comes before the push, while pc is still the index the new instruction will get and thus the
  // jumps' destination.
  if (fs_->pending_jumps != kNoJump) DischargePendingJumps();
  fs_->arrays->code.push_back(i);
  fs_->arrays->line_info.push_back(line);
  return fs_->pc++;
}




// Changes the line of the instruction emitted last; there must be one.
void CodeGen::FixLine(int line) { fs_->arrays->line_info[fs_->pc - 1] = line; }

// ---------------------------------------------------------------- registers
void CodeGen::GrowStack(int new_stack) {
  if (new_stack >= kMaxStack) lexer_.SyntaxError("function or expression too complex");
  fs_->f->max_stack_size = new_stack;
}

// ---------------------------------------------------------------- constants
// Constants and nested functions are both indexed by Bx (LOADK, GETGLOBAL,
// CLOSURE); the largest index is one below kMaxArgBx, as in the reference.
void CodeGen::TableOverflow() { throw CompileError("constant table overflow"); }

// A constant the function does not have yet (NameConstant's miss).
int CodeGen::AddConstant(const Name* k, int kind) {
  ConstantCache& cache = k->constant;
  int index = NumConstants();
  // Checked before anything changes, so a full table throws with the cache and the constants
  // untouched.
  CheckTableSize(index);
  fs_->arrays->constants.push_back(PendingConstant{k, kind});
  // The cache holds one owner at a time. When a nested function uses a constant that an enclosing
  // one has, the old entry is saved in undo_ before it is overwritten.
  if (cache.owner >= 0) undo_.push_back(CacheUndo{&cache, cache});
  cache.owner = fs_->serial;
  cache.index = index;
  return index;
}

int CodeGen::NumberConstant(double r) {
  return NameConstant(lexer_.names().InternNumber(r), Constant::kNumber);
}


int CodeGen::NilConstant() {
  // Nil has no Name to cache its index on, so the function itself remembers it; a negative value
  // means not added yet.
  if (fs_->nil_constant < 0) {
    CheckTableSize(NumConstants());
    fs_->nil_constant = NumConstants();
    fs_->arrays->constants.push_back(PendingConstant{nullptr, Constant::kNil});
  }
  return fs_->nil_constant;
}

void CodeGen::NumberExp(ExpDesc& e, double r) { e.Init(ExpKind::kConstant, NumberConstant(r)); }

void CodeGen::StringExp(ExpDesc& e, const Name* s) {
  e.Init(ExpKind::kConstant, StringConstant(s));
}

// ---------------------------------------------------------------- jumps
int CodeGen::GetJump(int pc) {
  // Unresolved jumps form a list threaded through their own offset fields, with kNoJump as its
  // end. Offsets count from the next instruction: a jump at 10 with offset 4 leads to 15.
  int offset = GetSBx(CodeAt(pc));
  return offset == kNoJump ? kNoJump : pc + 1 + offset;
}

void CodeGen::FixJump(int pc, int dest) {
  int offset = dest - (pc + 1);
  if (std::abs(offset) > kMaxArgSBx) lexer_.SyntaxError("control structure too long");
  // The offset is stored with kMaxArgSBx added, so that backward jumps fit an unsigned field.
  SetBx(CodeAt(pc), offset + kMaxArgSBx);
}

// The instruction that decides a jump: the test before it, if any.
Instr& CodeGen::JumpControl(int pc) {
  if (pc >= 1 && OpIsTest(GetOp(CodeAt(pc - 1)))) return CodeAt(pc - 1);
  return CodeAt(pc);
}

int CodeGen::GetLabel() {
  // Marks this position as a jump target, which keeps LoadNil from merging with the instruction
  // before it.
  fs_->last_target = fs_->pc;
  return fs_->pc;
}

void CodeGen::Concat(int& list, int other) {
  if (other == kNoJump) return;
  if (list == kNoJump) {
    list = other;
    return;
  }
  // Walks to the last jump and links the other list there; the head stays the same unless the list
  // was empty.
  int last = list;
  int next;
  while ((next = GetJump(last)) != kNoJump) last = next;
  FixJump(last, other);
}

int CodeGen::Jump() {
  int saved = fs_->pending_jumps;
  // Jumps waiting for this position would land on a jump. They are set aside before it is emitted
  // and joined to its list instead, so they go straight to its final destination.
  fs_->pending_jumps = kNoJump;
  int j = CodeAsBx(kOpJmp, 0, kNoJump);
  Concat(j, saved);
  return j;
}

int CodeGen::CondJump(int op, int a, int b, int c) {
  // The test must stand directly before its jump, since JumpControl finds it by looking one
  // instruction back.
  CodeABC(op, a, b, c);
  return Jump();
}

namespace {

void SetTestReg(Instr& i, int reg) {
  // With no register wanted, A becomes B: the test copies its operand onto itself and so changes
  // nothing.
  if (reg == kNoReg) reg = GetB(i);
  SetA(i, reg);
}

}  // namespace

// Resolves a whole list. Tests whose A is still kNoReg can carry a value: those with C set go to
// true_target and the others to false_target, copying into the register given for that side. Other
// jumps go to default_target.
void CodeGen::PatchListAux(int list, int true_target, int true_reg, int false_target,
                           int false_reg, int default_target) {
  while (list != kNoJump) {
    // Read first, because FixJump overwrites the link.
    int next = GetJump(list);
    Instr& i = JumpControl(list);
    if (GetOp(i) != kOpTest || GetA(i) != kNoReg) {
      FixJump(list, default_target);  // not a value-carrying test
    } else if (GetC(i)) {
      SetTestReg(i, true_reg);
      FixJump(list, true_target);
    } else {
      SetTestReg(i, false_reg);
      FixJump(list, false_target);
    }
    list = next;
  }
}

void CodeGen::DischargePendingJumps() {
  int list = fs_->pending_jumps;
  // Emptied before patching; each jump then leads to the instruction about to be emitted, and no
  // test keeps a value.
  fs_->pending_jumps = kNoJump;
  PatchListAux(list, fs_->pc, kNoReg, fs_->pc, kNoReg, fs_->pc);
}

void CodeGen::PatchToHere(int list) {
  GetLabel();
  // Nothing is patched yet. The list waits for the next Emit, which gives Jump the chance to take
  // it over.
  Concat(fs_->pending_jumps, list);
}

void CodeGen::PatchList(int list, int target) {
  if (target == fs_->pc)
    PatchToHere(list);
  else
    PatchListAux(list, target, kNoReg, target, kNoReg, target);
}

// ---------------------------------------------------------------- expressions
void CodeGen::LoadNil(int from, int n) {
  // Merging is allowed only if no jump lands here, since such a jump would skip the earlier
  // LOADNIL and leave the new registers unset.
  if (fs_->pc > fs_->last_target && GetOp(CodeAt(fs_->pc - 1)) == kOpLoadNil) {
    Instr& prev = CodeAt(fs_->pc - 1);
    int prev_from = GetA(prev);
    int prev_to = GetB(prev);
    // The ranges must overlap or touch: after a LOADNIL of 2 to 3, a request for two registers
    // from 4 passes, as 4 <= 3 + 1, and widens it to 2 to 5.
    if (prev_from <= from && from <= prev_to + 1) {
      if (from + n - 1 > prev_to) SetB(prev, from + n - 1);
      return;
    }
  }
  CodeABC(kOpLoadNil, from, from + n - 1, 0);
}

void CodeGen::SetCallReturns(ExpDesc& e, int count) {
  if (e.kind == ExpKind::kCall) {
    // C holds the count plus one, which leaves 0 for an open number of results.
    SetC(CodeOf(e), count + 1);
    if (count == 1) {
      // A single result lands in the call's own A register, so the expression is already in a
      // fixed place.
      e.kind = ExpKind::kNonReloc;
      e.info = GetA(CodeOf(e));
    }
  }
}

void CodeGen::DischargeVarsCode(ExpDesc& e) {
  switch (e.kind) {
    case ExpKind::kLocal:
      e.kind = ExpKind::kNonReloc;
      break;
    case ExpKind::kUpvalue:
      // Register A is left 0 here and in the loads below; DischargeToReg fills it in once the
      // destination is known.
      e.info = CodeABC(kOpGetUpval, 0, e.info, 0);
      e.kind = ExpKind::kRelocable;
      break;
    case ExpKind::kGlobal:
      e.info = CodeABx(kOpGetGlobal, 0, e.info);
      e.kind = ExpKind::kRelocable;
      break;
    case ExpKind::kIndexed:
      // The key was placed after the table, so it is freed first. Both are freed before the load,
      // whose result may then reuse their registers.
      FreeReg(e.aux);
      FreeReg(e.info);
      e.info = CodeABC(kOpGetTable, 0, e.info, e.aux);
      e.kind = ExpKind::kRelocable;
      break;
    case ExpKind::kCall:
      SetCallReturns(e, 1);
      break;
    default:
      break;
  }
}

void CodeGen::DischargeToReg(ExpDesc& e, int reg) {
  DischargeVars(e);
  switch (e.kind) {
    case ExpKind::kNil:
      LoadNil(reg, 1);
      break;
    case ExpKind::kFalse:
    case ExpKind::kTrue:
      CodeABC(kOpLoadBool, reg, e.kind == ExpKind::kTrue, 0);
      break;
    case ExpKind::kConstant:
      CodeABx(kOpLoadK, reg, e.info);
      break;
    case ExpKind::kRelocable:
      // The instruction is already emitted; only its destination was open.
      SetA(CodeOf(e), reg);
      break;
    case ExpKind::kNonReloc:
      if (reg != e.info) CodeABC(kOpMove, reg, e.info, 0);
      break;
    default:
      return;  // kVoid or kJump: nothing to do
  }
  e.info = reg;
  e.kind = ExpKind::kNonReloc;
}

void CodeGen::DischargeToAnyReg(ExpDesc& e) {
  if (e.kind != ExpKind::kNonReloc) {
    ReserveRegs(1);
    DischargeToReg(e, fs_->free_reg - 1);
  }
}

// Whether a jump of the list needs the value to be in a register.
bool CodeGen::NeedValue(int list, int cond) {
  for (; list != kNoJump; list = GetJump(list)) {
    Instr i = JumpControl(list);
    // Only a test that carries a value of the wanted truth can supply the result itself. A
    // comparison's jump, or a test already fixed to its own register, needs a LOADBOOL.
    if (GetOp(i) != kOpTest || GetA(i) != kNoReg || GetC(i) != cond) return true;
  }
  return false;
}

int CodeGen::CodeLabel(int a, int b, int jump) {
  // Jumps will be aimed at this load, so it has to be a label.
  GetLabel();
  return CodeABC(kOpLoadBool, a, b, jump);
}

void CodeGen::ExpToReg(ExpDesc& e, int reg) {
  DischargeToReg(e, reg);
  if (e.kind == ExpKind::kJump || e.HasJumps()) {
    ExpToRegJumps(e, reg);
    return;
  }
  e.info = reg;
  e.kind = ExpKind::kNonReloc;
}

// ExpToReg of a value with jumps: the loads of true and false they need.
void CodeGen::ExpToRegJumps(ExpDesc& e, int reg) {
  // A comparison leaves its jump in info, taken when it holds, so it belongs with the true exits.
  if (e.kind == ExpKind::kJump) Concat(e.true_list, e.info);
  if (e.HasJumps()) {
    int load_false = kNoJump;
    int load_true = kNoJump;
    if (NeedValue(e.true_list, 1) || NeedValue(e.false_list, 0)) {
      int skip = kNoJump;
      // A plain value is already in reg here and must jump over both loads; a comparison that
      // fails falls into load_false.
      if (e.kind != ExpKind::kJump) skip = Jump();
      // The 1 makes this load skip the next instruction, or false would be overwritten by true at
      // once.
      load_false = CodeLabel(reg, 0, 1);
      load_true = CodeLabel(reg, 1, 0);
      PatchToHere(skip);
    }
    int final = GetLabel();
    // A false exit that carries its value copies it to reg and goes to the end; the others go to
    // load_false. The true list mirrors this with load_true.
    PatchListAux(e.false_list, load_false, kNoReg, final, reg, load_false);
    PatchListAux(e.true_list, final, reg, load_true, kNoReg, load_true);
  }
  e.false_list = e.true_list = kNoJump;
  e.info = reg;
  e.kind = ExpKind::kNonReloc;
}

void CodeGen::ExpToNextReg(ExpDesc& e) {
  DischargeVars(e);
  // Freed before reserving, so a temporary on top of the stack is reused in place.
  FreeExp(e);
  ReserveRegs(1);
  ExpToReg(e, fs_->free_reg - 1);
}

int CodeGen::ExpToAnyRegCode(ExpDesc& e) {
  DischargeVars(e);
  if (e.kind == ExpKind::kNonReloc) {
    if (!e.HasJumps()) return e.info;
    // A register below num_active_vars belongs to a local, and merging the jumps' values into it
    // would change the variable. Such a value goes to a new register.
    if (e.info >= fs_->num_active_vars) {
      ExpToReg(e, e.info);
      return e.info;
    }
  }
  ExpToNextReg(e);
  return e.info;
}

void CodeGen::ExpToVal(ExpDesc& e) {
  if (e.HasJumps())
    ExpToAnyReg(e);
  else
    DischargeVars(e);
}

int CodeGen::ExpToRKCode(ExpDesc& e) {
  ExpToVal(e);
  switch (e.kind) {
    case ExpKind::kNil:
      // Constant operands start at kMaxStack: index 3 is coded as kMaxStack + 3, and lower numbers
      // are registers. An index too large for the field falls through to a register.
      if (NumConstants() + kMaxStack <= kMaxArgC) {
        e.info = NilConstant();
        e.kind = ExpKind::kConstant;
        return e.info + kMaxStack;
      }
      break;
    case ExpKind::kConstant:
      if (e.info + kMaxStack <= kMaxArgC) return e.info + kMaxStack;
      break;
    default:
      break;
  }
  return ExpToAnyReg(e);
}

void CodeGen::StoreVar(ExpDesc& var, ExpDesc& ex) {
  switch (var.kind) {
    case ExpKind::kLocal:
      // The value is built directly in the local's register, so its temporary is given back first.
      FreeExp(ex);
      ExpToReg(ex, var.info);
      return;
    case ExpKind::kUpvalue:
      CodeABC(kOpSetUpval, ExpToAnyReg(ex), var.info, 0);
      break;
    case ExpKind::kGlobal:
      CodeABx(kOpSetGlobal, ExpToAnyReg(ex), var.info);
      break;
    case ExpKind::kIndexed:
      CodeABC(kOpSetTable, var.info, var.aux, ExpToRK(ex));
      break;
    default:
      break;
  }
  FreeExp(ex);
}

void CodeGen::Self(ExpDesc& e, ExpDesc& key) {
  ExpToAnyReg(e);
  // The object's register is freed before two are reserved, so func may be that same register;
  // SELF reads it before it is overwritten. The method goes to func and the object to func + 1.
  FreeExp(e);
  int func = fs_->free_reg;
  ReserveRegs(2);
  CodeABC(kOpSelf, func, e.info, ExpToRK(key));
  FreeExp(key);
  e.info = func;
  e.kind = ExpKind::kNonReloc;
}

void CodeGen::Indexed(ExpDesc& t, ExpDesc& k) {
  // No access is emitted yet: t.info must hold the table's register, and whether this becomes a
  // GETTABLE or a SETTABLE is decided by DischargeVars or StoreVar.
  t.aux = ExpToRK(k);
  t.kind = ExpKind::kIndexed;
}

// ---------------------------------------------------------------- conditions
void CodeGen::InvertJump(ExpDesc& e) {
  // The A field of a comparison says which outcome takes the jump, so flipping it reverses the
  // condition.
  Instr& i = JumpControl(e.info);
  SetA(i, !GetA(i));
}

int CodeGen::JumpOnCond(ExpDesc& e, int cond) {
  if (e.kind == ExpKind::kRelocable) {
    Instr ie = CodeOf(e);
    if (GetOp(ie) == kOpNot) {
      // Relies on the NOT being the last instruction emitted; pc, code and line_info must shrink
      // together.
      fs_->pc--;  // drop the NOT
      fs_->arrays->code.pop_back();
      fs_->arrays->line_info.pop_back();
      // Testing the operand with the opposite condition replaces the NOT: a jump when `not x` is
      // false becomes a jump when x is true.
      return CondJump(kOpTest, kNoReg, GetB(ie), !cond);
    }
  }
  DischargeToAnyReg(e);
  FreeExp(e);
  return CondJump(kOpTest, kNoReg, e.info, cond);
}

// Code that follows runs when e is true; the jump for the other case is added to false_list.
void CodeGen::GoIfTrue(ExpDesc& e) {
  int pc;
  DischargeVars(e);
  switch (e.kind) {
    case ExpKind::kConstant:
    case ExpKind::kTrue:
      // Numbers and strings, 0 and the empty one included, are true in Lua, so no jump is needed.
      pc = kNoJump;
      break;
    case ExpKind::kFalse:
      pc = Jump();
      break;
    case ExpKind::kJump:
      // A comparison jumps when it holds, but here it must jump when it fails.
      InvertJump(e);
      pc = e.info;
      break;
    default:
      pc = JumpOnCond(e, 0);
      break;
  }
  Concat(e.false_list, pc);
}

// The mirror of GoIfTrue: a true value leaves through true_list, and a comparison's jump already
// has the right sense.
void CodeGen::GoIfFalse(ExpDesc& e) {
  int pc;
  DischargeVars(e);
  switch (e.kind) {
    case ExpKind::kNil:
    case ExpKind::kFalse:
      pc = kNoJump;
      break;
    case ExpKind::kTrue:
      pc = Jump();
      break;
    case ExpKind::kJump:
      pc = e.info;
      break;
    default:
      pc = JumpOnCond(e, 1);
      break;
  }
  Concat(e.true_list, pc);
}

int CodeGen::CodeCondition(ExpDesc& v) {
  // GoIfTrue has no case for nil and would load and test it; as false it costs a single jump.
  if (v.kind == ExpKind::kNil) v.kind = ExpKind::kFalse;
  GoIfTrue(v);
  PatchToHere(v.true_list);
  // The exits taken when the condition fails, for the caller to patch.
  return v.false_list;
}

void CodeGen::CodeNot(ExpDesc& e) {
  DischargeVars(e);
  switch (e.kind) {
    case ExpKind::kNil:
    case ExpKind::kFalse:
      e.kind = ExpKind::kTrue;
      break;
    case ExpKind::kConstant:
    case ExpKind::kTrue:
      e.kind = ExpKind::kFalse;
      break;
    case ExpKind::kJump:
      InvertJump(e);
      break;
    case ExpKind::kRelocable:
    case ExpKind::kNonReloc:
      DischargeToAnyReg(e);
      // Freed so that the result of the NOT can take the same register.
      FreeExp(e);
      e.info = CodeABC(kOpNot, 0, e.info, 0);
      e.kind = ExpKind::kRelocable;
      break;
    default:
      break;
  }
  // after a `not' the tests in the lists no longer carry the value
  RemoveValues(e.false_list);
  RemoveValues(e.true_list);
  // What left as false now leaves as true, and the reverse.
  std::swap(e.false_list, e.true_list);
}

void CodeGen::RemoveValues(int list) {
  for (; list != kNoJump; list = GetJump(list)) {
    Instr& i = JumpControl(list);
    // Fixing A makes NeedValue ask for real true and false loads when the result is wanted in a
    // register.
    if (GetOp(i) == kOpTest) SetTestReg(i, kNoReg);
  }
}

// ---------------------------------------------------------------- operators
void CodeGen::Prefix(UnOp op, ExpDesc& e) {
  if (op == UnOp::kMinus) {
    ExpToVal(e);
    // Negates a number constant at compile time: `-5` becomes the constant -5. A string constant
    // is left to UNM at run time. The positive constant stays in the table.
    if (e.kind == ExpKind::kConstant &&
        fs_->arrays->constants[e.info].kind == Constant::kNumber) {
      e.info = NumberConstant(-fs_->arrays->constants[e.info].value->num);
    } else {
      ExpToAnyReg(e);
      FreeExp(e);
      e.info = CodeABC(kOpUnm, 0, e.info, 0);
      e.kind = ExpKind::kRelocable;
    }
  } else {
    CodeNot(e);
  }
}

void CodeGen::Infix(BinOp op, ExpDesc& v) {
  switch (op) {
    case BinOp::kAnd:
      // Runs between the operands: a false left side jumps past the right one, and jumps for a
      // true one land where the right one starts.
      GoIfTrue(v);
      PatchToHere(v.true_list);
      v.true_list = kNoJump;
      break;
    case BinOp::kOr:
      GoIfFalse(v);
      PatchToHere(v.false_list);
      v.false_list = kNoJump;
      break;
    case BinOp::kConcat:
      // CONCAT takes a run of consecutive registers, so the left operand needs the next one even
      // if it is a local or a constant.
      ExpToNextReg(v);
      break;
    default:
      // Settled as a register or constant now, before the code of the right operand is emitted.
      ExpToRK(v);
      break;
  }
}

void CodeGen::CodeBinop(ExpDesc& res, BinOp op, int o1, int o2) {
  if (op <= BinOp::kPow) {
    // Needs the arithmetic operators to be in the same order in BinOp and in the opcodes.
    res.info = CodeABC(kOpAdd + (static_cast<int>(op) - static_cast<int>(BinOp::kAdd)), 0, o1, o2);
    res.kind = ExpKind::kRelocable;
  } else {
    // Indexed from kNe in BinOp's order. There is no greater-than instruction: `a > b` is coded as
    // `b < a`, and `~=` as EQ with the condition reversed.
    static const int kOps[] = {kOpEq, kOpEq, kOpLt, kOpLe, kOpLt, kOpLe};
    int cond = 1;
    if (op >= BinOp::kGt)
      std::swap(o1, o2);
    else if (op == BinOp::kNe)
      cond = 0;
    res.info = CondJump(kOps[static_cast<int>(op) - static_cast<int>(BinOp::kNe)], cond, o1, o2);
    res.kind = ExpKind::kJump;
  }
}

void CodeGen::Postfix(BinOp op, ExpDesc& e1, ExpDesc& e2) {
  switch (op) {
    case BinOp::kAnd:
      DischargeVars(e2);
      // Either side being false ends the `and`, so the exits are joined; the rest of the result is
      // the right operand's. Infix has already used up the left side's true list.
      Concat(e1.false_list, e2.false_list);
      e1.kind = e2.kind;
      e1.info = e2.info;
      e1.aux = e2.aux;
      e1.true_list = e2.true_list;
      break;
    case BinOp::kOr:
      DischargeVars(e2);
      Concat(e1.true_list, e2.true_list);
      e1.kind = e2.kind;
      e1.info = e2.info;
      e1.aux = e2.aux;
      e1.false_list = e2.false_list;
      break;
    case BinOp::kConcat:
      ExpToVal(e2);
      // Concatenation groups to the right, so in `a .. b .. c` with registers 1, 2 and 3 the right
      // side is already a CONCAT from 2 to 3. Moving its B back to 1 joins all three in one
      // instruction.
      if (e2.kind == ExpKind::kRelocable && GetOp(CodeOf(e2)) == kOpConcat) {
        FreeExp(e1);
        SetB(CodeOf(e2), e1.info);
        e1.kind = e2.kind;
        e1.info = e2.info;
      } else {
        ExpToNextReg(e2);
        FreeExp(e2);
        FreeExp(e1);
        e1.info = CodeABC(kOpConcat, 0, e1.info, e2.info);
        e1.kind = ExpKind::kRelocable;
      }
      break;
    default: {
      // Infix has already settled this operand, so this only reads its number back.
      int o1 = ExpToRK(e1);
      int o2 = ExpToRK(e2);
      // The right operand was placed last and is freed first.
      FreeExp(e2);
      FreeExp(e1);
      CodeBinop(e1, op, o1, o2);
    }
  }
}

}  // namespace luac50

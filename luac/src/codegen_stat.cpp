// Code generator, statement side: functions, blocks, local variables,
// upvalues, and the code shapes of calls, returns, assignments, loops and
// table constructors.
#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include "codegen.h"

namespace luac50 {

namespace {

constexpr int kMaxUpvalues = 32;
constexpr int kMaxParams = 100;
constexpr int kMaxWhileCondition = 100;  // instructions of a `while' condition
constexpr int kInitialCode = 64;
constexpr int kInitialConstants = 16;
constexpr int kInitialLocals = 8;

// The "floating point byte" of NEWTABLE's array size: (m << 3) | x means x * 2^m.
int IntToFloatingByte(unsigned int x) {
  int m = 0;
  while (x >= 8) {
    x = (x + 1) >> 1;
    m++;
  }
  return (m << 3) | static_cast<int>(x);
}

int Log2(unsigned int x) {
  int l = -1;
  while (x) {
    l++;
    x >>= 1;
  }
  return l;
}

// Marks the block that holds local `level' as having an upvalue.
void MarkUpvalue(FuncState* fs, int level) {
  BlockScope* block = fs->block;
  while (block && block->num_active_vars > level) block = block->previous;
  if (block) block->has_upvalue = true;
}

}  // namespace

void CodeGen::CheckLimit(int v, int limit, const char* what) {
  if (v > limit)
    lexer_.SyntaxError(std::string("too many ") + what + " (limit=" + std::to_string(limit) +
                       ")");
}

// ---------------------------------------------------------------- functions
void CodeGen::OpenFunction(FuncState& fs, int line_defined) {
  fs.f = std::make_unique<Proto>();
  fs.prev = fs_;
  fs.serial = next_serial_++;
  fs.undo_mark = undo_.size();
  fs_ = &fs;
  fs.f->source = lexer_.source();
  fs.f->max_stack_size = 2;
  fs.f->line_defined = line_defined;
  if (depth_ == static_cast<int>(arrays_.size())) {
    arrays_.push_back(std::make_unique<FunctionArrays>());
    // room for a small function, so that most never regrow their arrays;
    // the main function, which holds a script's data tables, gets room for
    // an instruction per 8 bytes of text and a constant per 32 (a big data
    // table's share), so that it is not copied as it grows (the memory is
    // only reserved: a page is used once written)
    FunctionArrays& a = *arrays_.back();
    std::size_t text = depth_ == 0 ? lexer_.text_end() - lexer_.text_begin() : 0;
    a.code.reserve(std::max<std::size_t>(kInitialCode, text / 8));
    a.line_info.reserve(std::max<std::size_t>(kInitialCode, text / 8));
    a.constants.reserve(std::max<std::size_t>(kInitialConstants, text / 32));
    a.local_vars.reserve(kInitialLocals);
  }
  fs.arrays = arrays_[depth_++].get();
}

void CodeGen::CloseFunction() {
  RemoveVars(0);
  CodeABC(kOpReturn, 0, 1, 0);
  // A finished Proto may be kept a while (several inputs are all compiled
  // before they are written): its arrays have no spare room.
  Proto& f = *fs_->f;
  FunctionArrays& a = *fs_->arrays;
  // The main function's arrays serve no other function: each is given back
  // once copied, so that the next copy can take its memory.
  const bool main_function = depth_ == 1;
  f.code.assign(a.code.begin(), a.code.end());
  if (main_function) a.code.release();
  f.line_info.assign(a.line_info.begin(), a.line_info.end());
  if (main_function) a.line_info.release();
  f.constants.resize(a.constants.size());
  Constant* c = f.constants.data();
  for (const PendingConstant& k : a.constants) {
    c->kind = static_cast<Constant::Kind>(k.kind);
    if (k.kind == Constant::kNumber)
      c->num = k.value->num;
    else if (k.kind == Constant::kString)
      c->str.assign(k.value->text);
    ++c;
  }
  f.local_vars.resize(a.local_vars.size());
  LocalVar* var = f.local_vars.data();
  for (const PendingLocal& l : a.local_vars) {
    var->name.assign(l.name->text);
    var->start_pc = l.start_pc;
    var->end_pc = l.end_pc;
    ++var;
  }
  a.code.clear();
  a.line_info.clear();
  a.constants.clear();
  a.local_vars.clear();
  depth_--;
  // the enclosing function's constants are found again through the caches
  while (undo_.size() > fs_->undo_mark) {
    *undo_.back().cache = undo_.back().old;
    undo_.pop_back();
  }
  fs_ = fs_->prev;
}

void CodeGen::CloseParameters(int count, bool vararg, int arg_id) {
  AdjustLocalVars(count);
  CheckLimit(fs_->num_active_vars, kMaxParams, "parameters");
  fs_->f->num_params = fs_->num_active_vars;
  fs_->f->is_vararg = vararg ? 1 : 0;
  if (vararg) CreateLocal(lexer_.names().Intern("arg"), arg_id);
  ReserveRegs(fs_->num_active_vars);
}

void CodeGen::CodeClosure(FuncState& child, ExpDesc& v) {
  Proto* proto = child.f.get();
  CheckTableSize(fs_->f->protos.size());
  fs_->f->protos.push_back(std::move(child.f));
  int count = static_cast<int>(fs_->f->protos.size());
  v.Init(ExpKind::kRelocable, CodeABx(kOpClosure, 0, count - 1));
  for (int i = 0; i < proto->num_upvalues; i++) {
    int o = (child.upvalues[i].kind == ExpKind::kLocal) ? kOpMove : kOpGetUpval;
    CodeABC(o, 0, child.upvalues[i].info, 0);
  }
}

// ---------------------------------------------------------------- variables
PendingLocal& CodeGen::ActiveVar(int i) { return fs_->arrays->local_vars[fs_->active_vars[i]]; }

void CodeGen::NewLocalVar(const Name* name, int n, int id) {
  CheckLimit(fs_->num_active_vars + n + 1, kMaxVars, "local variables");
  fs_->arrays->local_vars.push_back(PendingLocal{name, 0, 0});
  fs_->active_vars[fs_->num_active_vars + n] = static_cast<int>(fs_->arrays->local_vars.size()) - 1;
  fs_->active_names[fs_->num_active_vars + n] = name;
  fs_->active_ids[fs_->num_active_vars + n] = id;
}

void CodeGen::AdjustLocalVars(int count) {
  fs_->num_active_vars += count;
  for (; count; count--) {
    int level = fs_->num_active_vars - count;
    ActiveVar(level).start_pc = fs_->pc;
    const Name* name = fs_->active_names[level];
    bindings_.push_back(Binding{name, name->binding, fs_, level});
    name->binding = static_cast<int>(bindings_.size()) - 1;
    if (analysis_) analysis_->Activate(fs_->active_ids[level]);
  }
}

void CodeGen::RemoveVars(int to_level) {
  while (fs_->num_active_vars > to_level) {
    ActiveVar(--fs_->num_active_vars).end_pc = fs_->pc;
    const Binding& b = bindings_.back();  // this local's: locals end in the reverse order
    b.name->binding = b.previous;
    bindings_.pop_back();
    if (analysis_) analysis_->Deactivate();
  }
}

void CodeGen::CreateLocal(const Name* name, int id) {
  NewLocalVar(name, 0, id);
  AdjustLocalVars(1);
}

int CodeGen::IndexUpvalue(FuncState* fs, const Name* name, const ExpDesc& v) {
  Proto* f = fs->f.get();
  for (int i = 0; i < f->num_upvalues; i++)
    if (fs->upvalues[i].kind == v.kind && fs->upvalues[i].info == v.info) return i;
  CheckLimit(f->num_upvalues + 1, kMaxUpvalues, "upvalues");
  f->upvalues.emplace_back(name->text);
  fs->upvalues.push_back(UpvalueDesc{v.kind, v.info});
  return f->num_upvalues++;
}

// The innermost active local of the name is in fs or a function enclosing
// it; every function in between captures it as an upvalue. base: fs is the
// function where the name is used.
void CodeGen::SingleVarAux(FuncState* fs, const Binding& local, const Name* name, ExpDesc& var,
                           bool base) {
  if (fs == local.fs) {
    var.Init(ExpKind::kLocal, local.level);
    if (!base) MarkUpvalue(fs, local.level);
    return;
  }
  SingleVarAux(fs->prev, local, name, var, false);
  var.info = IndexUpvalue(fs, name, var);
  var.kind = ExpKind::kUpvalue;
}

void CodeGen::SingleVarOuter(const Name* name, ExpDesc& var) {
  Binding local = bindings_[name->binding];
  SingleVarAux(fs_, local, name, var, true);
}

void CodeGen::InitLocalFunction(ExpDesc& v) {
  v.Init(ExpKind::kLocal, fs_->free_reg);
  ReserveRegs(1);
}

// The newest local is visible to debug information only from here on.
void CodeGen::StartLastLocal() { ActiveVar(fs_->num_active_vars - 1).start_pc = fs_->pc; }

// ---------------------------------------------------------------- blocks
void CodeGen::EnterBlock(BlockScope& block, bool breakable) {
  block.break_list = kNoJump;
  block.is_breakable = breakable;
  block.num_active_vars = fs_->num_active_vars;
  block.has_upvalue = false;
  block.previous = fs_->block;
  fs_->block = &block;
}

void CodeGen::LeaveBlock() {
  BlockScope* block = fs_->block;
  fs_->block = block->previous;
  RemoveVars(block->num_active_vars);
  if (block->has_upvalue) CodeABC(kOpClose, block->num_active_vars, 0, 0);
  fs_->free_reg = fs_->num_active_vars;
  PatchToHere(block->break_list);
}

void CodeGen::ReleaseTemporaries() { fs_->free_reg = fs_->num_active_vars; }

void CodeGen::CodeBreak() {
  BlockScope* block = fs_->block;
  bool has_upvalue = false;
  while (block && !block->is_breakable) {
    has_upvalue |= block->has_upvalue;
    block = block->previous;
  }
  if (!block) lexer_.SyntaxError("no loop to break");
  if (has_upvalue) CodeABC(kOpClose, block->num_active_vars, 0, 0);
  Concat(block->break_list, Jump());
}

// ---------------------------------------------------------------- calls and returns
void CodeGen::CodeCall(ExpDesc& f, ExpDesc& args, int line) {
  int base = f.info;
  int num_params;
  if (args.kind == ExpKind::kCall) {
    num_params = kMultRet;
  } else {
    if (args.kind != ExpKind::kVoid) ExpToNextReg(args);
    num_params = fs_->free_reg - (base + 1);
  }
  f.Init(ExpKind::kCall, CodeABC(kOpCall, base, num_params + 1, 0));
  FixLine(line);
  fs_->free_reg = base + 1;
}

// count: how many expressions e ends (0 for a bare `return').
void CodeGen::CodeReturn(ExpDesc& e, int count) {
  int first = 0;
  if (count > 0) {
    if (e.kind == ExpKind::kCall) {
      SetCallReturns(e, kMultRet);
      if (count == 1) SetOp(CodeOf(e), kOpTailCall);
      first = fs_->num_active_vars;
      count = kMultRet;
    } else if (count == 1) {
      first = ExpToAnyReg(e);
    } else {
      ExpToNextReg(e);
      first = fs_->num_active_vars;
    }
  }
  CodeABC(kOpReturn, first, count + 1, 0);
}

// ---------------------------------------------------------------- assignments
// A local assigned in a multiple assignment may be the table or key of an
// earlier target: those targets use a copy made before any store.
void CodeGen::CheckConflict(LhsAssign* lh, const ExpDesc& v) {
  int extra = fs_->free_reg;
  bool conflict = false;
  for (; lh; lh = lh->prev) {
    if (lh->v.kind == ExpKind::kIndexed) {
      if (lh->v.info == v.info) {
        conflict = true;
        lh->v.info = extra;
      }
      if (lh->v.aux == v.info) {
        conflict = true;
        lh->v.aux = extra;
      }
    }
  }
  if (conflict) {
    CodeABC(kOpMove, fs_->free_reg, v.info, 0);
    ReserveRegs(1);
  }
}

void CodeGen::AdjustAssign(int nvars, int nexps, ExpDesc& e) {
  int extra = nvars - nexps;
  if (e.kind == ExpKind::kCall) {
    extra++;
    if (extra <= 0)
      extra = 0;
    else
      ReserveRegs(extra - 1);
    SetCallReturns(e, extra);
  } else {
    if (e.kind != ExpKind::kVoid) ExpToNextReg(e);
    if (extra > 0) {
      int reg = fs_->free_reg;
      ReserveRegs(extra);
      LoadNil(reg, extra);
    }
  }
}

void CodeGen::StoreTopValue(ExpDesc& var) {
  ExpDesc e;
  e.Init(ExpKind::kNonReloc, fs_->free_reg - 1);
  StoreVar(var, e);
}

// ---------------------------------------------------------------- loops
// A `while' condition is compiled before the body, then moved after it.
void CodeGen::OpenWhile(WhileLoop& loop) {
  loop.while_init = Jump();
  loop.exp_init = GetLabel();
}

void CodeGen::CutWhileCondition(WhileLoop& loop, ExpDesc& v, int line) {
  if (v.kind == ExpKind::kConstant) v.kind = ExpKind::kTrue;
  loop.line = line;
  GoIfFalse(v);
  Concat(v.false_list, fs_->pending_jumps);
  fs_->pending_jumps = kNoJump;
  int exp_init = loop.exp_init;
  if (fs_->pc - exp_init > kMaxWhileCondition) lexer_.SyntaxError("`while' condition too complex");
  loop.condition_code.assign(fs_->arrays->code.begin() + exp_init, fs_->arrays->code.end());
  loop.condition = v;
  fs_->pc = exp_init;
  fs_->arrays->code.shrink(exp_init);
  fs_->arrays->line_info.shrink(exp_init);
  loop.block_init = GetLabel();
}

void CodeGen::PasteWhileCondition(WhileLoop& loop) {
  PatchToHere(loop.while_init);
  int moved = fs_->pc - loop.exp_init;
  if (loop.condition.true_list != kNoJump) loop.condition.true_list += moved;
  if (loop.condition.false_list != kNoJump) loop.condition.false_list += moved;
  for (Instr i : loop.condition_code) Emit(i, loop.line);
}

void CodeGen::CloseWhile(WhileLoop& loop) {
  PatchList(loop.condition.true_list, loop.block_init);
  PatchToHere(loop.condition.false_list);
}

ForLoop CodeGen::BeginFor(bool numeric) {
  ForLoop loop;
  loop.base = fs_->free_reg;
  loop.numeric = numeric;
  return loop;
}

void CodeGen::OpenNumericFor(bool has_step) {
  if (!has_step) {
    CodeABx(kOpLoadK, fs_->free_reg, NumberConstant(1));
    ReserveRegs(1);
  }
  CodeABC(kOpSub, fs_->free_reg - 3, fs_->free_reg - 3, fs_->free_reg - 1);
  Jump();
}

void CodeGen::OpenGenericFor(const ForLoop& loop) {
  CheckStack(3);
  CodeAsBx(kOpTForPrep, loop.base, kNoJump);
}

void CodeGen::CloseFor(const ForLoop& loop, int prep, int line, int nvars) {
  PatchToHere(prep - 1);
  int end_for = loop.numeric ? CodeAsBx(kOpForLoop, loop.base, kNoJump)
                             : CodeABC(kOpTForLoop, loop.base, 0, nvars - 3);
  FixLine(line);
  PatchList(loop.numeric ? end_for : Jump(), prep);
}

// ---------------------------------------------------------------- table constructors
void CodeGen::OpenConstructor(TableConstructor& cc, ExpDesc& t) {
  cc.pc = CodeABC(kOpNewTable, 0, 0, 0);
  cc.table = &t;
  t.Init(ExpKind::kRelocable, cc.pc);
  cc.item.Init(ExpKind::kVoid, 0);
  ExpToNextReg(t);
}

void CodeGen::CloseListItem(TableConstructor& cc) {
  if (cc.item.kind == ExpKind::kVoid) return;
  ExpToNextReg(cc.item);
  cc.item.kind = ExpKind::kVoid;
  if (cc.to_store == kFieldsPerFlush) {
    CodeABx(kOpSetList, cc.table->info, cc.num_array - 1);
    cc.to_store = 0;
    fs_->free_reg = cc.table->info + 1;
  }
}

void CodeGen::CountListItem(TableConstructor& cc) {
  CheckLimit(cc.num_array, kMaxArgBx, "items in a constructor");
  cc.num_array++;
  cc.to_store++;
}

void CodeGen::BeginRecordField(TableConstructor& cc) { cc.field_base = fs_->free_reg; }

void CodeGen::EndRecordField(TableConstructor& cc, ExpDesc& key, ExpDesc& val) {
  int rk = ExpToRK(key);
  CodeABC(kOpSetTable, cc.table->info, rk, ExpToRK(val));
  fs_->free_reg = cc.field_base;
}

void CodeGen::CloseConstructor(TableConstructor& cc) {
  if (cc.to_store != 0) {
    if (cc.item.kind == ExpKind::kCall) {
      SetCallReturns(cc.item, kMultRet);
      CodeABx(kOpSetListO, cc.table->info, cc.num_array - 1);
    } else {
      if (cc.item.kind != ExpKind::kVoid) ExpToNextReg(cc.item);
      CodeABx(kOpSetList, cc.table->info, cc.num_array - 1);
    }
    fs_->free_reg = cc.table->info + 1;
  }
  SetB(CodeAt(cc.pc), IntToFloatingByte(static_cast<unsigned>(cc.num_array)));
  SetC(CodeAt(cc.pc), Log2(static_cast<unsigned>(cc.num_hash)) + 1);
}

}  // namespace luac50

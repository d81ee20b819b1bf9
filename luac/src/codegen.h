// Code generator: expression descriptors, registers, jump lists, constants, instruction emission.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <memory>
#include <string>
#include <vector>

#include "analysis.h"
#include "lexer.h"
#include "luac50/luac.h"
#include "opcodes.h"

namespace luac50 {

constexpr int kNoJump = -1;
constexpr int kMultRet = -1;  // "every value" for call results, returns and list stores
constexpr int kMaxVars = 200;

enum class ExpKind {
  kVoid,       // no value (an empty expression list)
  kNil,
  kTrue,
  kFalse,
  kConstant,   // info = constant index
  kLocal,      // info = register
  kUpvalue,    // info = upvalue index
  kGlobal,     // info = constant index of the name
  kIndexed,    // info = table register, aux = key as RK operand
  kJump,       // info = pc of the jump that follows a comparison
  kRelocable,  // info = pc of an instruction whose A (target register) is still open
  kNonReloc,   // info = register that holds the value
  kCall        // info = pc of the CALL
};

// An expression being compiled, with its pending conditional jumps.
struct ExpDesc {
  ExpKind kind = ExpKind::kVoid;
  int info = 0;
  int aux = 0;
  int true_list = kNoJump;   // jumps taken when the value is true
  int false_list = kNoJump;  // jumps taken when the value is false
  void Init(ExpKind k, int i) {
    kind = k;
    info = i;
    true_list = false_list = kNoJump;
  }
  bool HasJumps() const { return true_list != false_list; }
};

enum class BinOp {
  kAdd, kSub, kMul, kDiv, kPow, kConcat,
  kNe, kEq, kLt, kLe, kGt, kGe, kAnd, kOr, kNone
};
enum class UnOp { kMinus, kNot, kNone };

struct BlockScope {
  BlockScope* previous = nullptr;
  int break_list = kNoJump;
  int num_active_vars = 0;   // active locals outside the block
  bool has_upvalue = false;  // a local of the block is captured by a closure
  bool is_breakable = false;
};

struct UpvalueDesc {
  ExpKind kind;  // kLocal or kUpvalue of the enclosing function
  int info;
};

// The arrays of a function while it is compiled, kept from one function to
// the next of the same nesting depth so that they seldom grow; the Proto gets
// copies of the exact size when the function ends.
// Marks the rare path of a hot function: kept out of line, so that the hot
// one neither grows nor saves registers for it.
#if defined(__GNUC__)
#define LUAC50_COLD [[gnu::noinline, gnu::cold]]
#else
#define LUAC50_COLD
#endif

// A growable array of a trivially copyable type (kept with malloc and
// realloc, so T needs no construction) whose growth is out of line,
// so that an append is a compare and a store (std::vector's inline growth path
// made every caller save and restore registers).
template <class T>
class PodArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  PodArray() = default;
  PodArray(const PodArray&) = delete;
  PodArray& operator=(const PodArray&) = delete;
  ~PodArray() { std::free(data_); }

  std::size_t size() const { return size_; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T& operator[](std::size_t i) { return data_[i]; }
  T& back() { return data_[size_ - 1]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  void push_back(const T& v) {
    if (size_ == capacity_) Grow(size_ + 1);
    data_[size_++] = v;
  }
  bool full() const { return size_ == capacity_; }
  void push_unchecked(const T& v) { data_[size_++] = v; }  // when !full()
  void pop_back() { --size_; }
  void clear() { size_ = 0; }
  void shrink(std::size_t n) { size_ = n; }  // n <= size()
  void reserve(std::size_t n) {
    if (n > capacity_) Grow(n);
  }
  // Empties the array and gives its memory back.
  void release() {
    std::free(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
  }

 private:
  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;

  LUAC50_COLD void Grow(std::size_t least) {
    std::size_t capacity = capacity_ ? 2 * capacity_ : 16;
    while (capacity < least) capacity *= 2;
    // realloc: a block that can grow where it is is not copied
    void* data = std::realloc(data_, capacity * sizeof(T));
    if (!data) throw std::bad_alloc();
    data_ = static_cast<T*>(data);
    capacity_ = capacity;
  }
};

// Constants and locals are kept as their interned Names (no string copied)
// until the function ends.
struct PendingConstant {
  const Name* value;  // null: nil
  int kind;           // Constant::Kind
};
struct PendingLocal {
  const Name* name;
  int start_pc;
  int end_pc;
};
struct FunctionArrays {
  PodArray<Instr> code;
  PodArray<int> line_info;
  PodArray<PendingConstant> constants;
  PodArray<PendingLocal> local_vars;
};

// The state of one function being compiled.
struct FuncState {
  std::unique_ptr<Proto> f;
  FunctionArrays* arrays = nullptr;  // f's code, lines, constants and locals so far
  FuncState* prev = nullptr;
  int pc = 0;
  int last_target = 0;          // pc of the last jump target
  int pending_jumps = kNoJump;  // jumps to the next instruction emitted
  int free_reg = 0;
  int num_active_vars = 0;
  BlockScope* block = nullptr;
  int serial = 0;  // numbers the functions of a compile, for ConstantCache::owner
  std::size_t undo_mark = 0;  // CodeGen's cache log when the function opened
  int nil_constant = -1;
  std::vector<UpvalueDesc> upvalues;
  int active_vars[kMaxVars + 1];  // index in f->local_vars of each active local
  const Name* active_names[kMaxVars + 1];  // and its name
  int active_ids[kMaxVars + 1];  // and its number in the Analysis (read only with one)
};

// The targets of a multiple assignment, last first.
struct LhsAssign {
  LhsAssign* prev;
  ExpDesc v;
};

struct WhileLoop {
  int while_init = 0;
  int exp_init = 0;
  int block_init = 0;
  int line = 0;  // line given to the condition moved after the body
  ExpDesc condition;
  std::vector<Instr> condition_code;
};

struct ForLoop {
  int base = 0;  // first register of the loop's control variables
  bool numeric = true;
};

struct TableConstructor {
  ExpDesc* table = nullptr;
  ExpDesc item;  // last list item, not yet stored
  int pc = 0;    // the NEWTABLE
  int num_array = 0;
  int num_hash = 0;
  int to_store = 0;    // list items waiting for a SETLIST
  int field_base = 0;  // free register before the current record field
};

// Emits the code of one function at a time into its Proto. The parser drives
// it; errors are reported through the lexer, near the current token.
class CodeGen {
 public:
  explicit CodeGen(Lexer& lexer, Analysis* analysis = nullptr)
      : lexer_(lexer), analysis_(analysis) {}

  // Functions, blocks and variables (codegen_stat.cpp).
  void OpenFunction(FuncState& fs, int line_defined);
  void CloseFunction();
  // arg_id: the Analysis's number of the vararg's `arg`, -1 when none.
  void CloseParameters(int count, bool vararg, int arg_id = -1);
  // id: the local's number in the Analysis, -1 when none.
  void NewLocalVar(const Name* name, int n, int id = -1);
  void AdjustLocalVars(int count);
  void CreateLocal(const Name* name, int id = -1);
  void EnterBlock(BlockScope& block, bool breakable);
  void LeaveBlock();
  // A global, a local of the function (both inline) or an upvalue.
  void SingleVar(const Name* name, ExpDesc& var) {
    if (name->binding < 0) {  // no local of that name: a global
      var.Init(ExpKind::kGlobal, StringConstant(name));
      return;
    }
    const Binding& local = bindings_[name->binding];
    if (local.fs == fs_) {
      var.Init(ExpKind::kLocal, local.level);
      return;
    }
    SingleVarOuter(name, var);
  }
  void SingleVarOuter(const Name* name, ExpDesc& var);
  void CheckLimit(int v, int limit, const char* what);

  // Statements (codegen_stat.cpp).
  void ReleaseTemporaries();
  void CodeBreak();
  void CodeReturn(ExpDesc& e, int count);
  void CodeCall(ExpDesc& f, ExpDesc& args, int line);
  void CodeClosure(FuncState& child, ExpDesc& v);
  void InitLocalFunction(ExpDesc& v);
  void StartLastLocal();
  void CheckConflict(LhsAssign* lh, const ExpDesc& v);
  void AdjustAssign(int nvars, int nexps, ExpDesc& e);
  void StoreTopValue(ExpDesc& var);
  void OpenWhile(WhileLoop& loop);
  // Moves the condition's code out; the body then starts where it began.
  void CutWhileCondition(WhileLoop& loop, ExpDesc& v, int line);
  void PasteWhileCondition(WhileLoop& loop);
  void CloseWhile(WhileLoop& loop);
  ForLoop BeginFor(bool numeric);
  void OpenNumericFor(bool has_step);
  void OpenGenericFor(const ForLoop& loop);
  void CloseFor(const ForLoop& loop, int prep, int line, int nvars);
  void OpenConstructor(TableConstructor& cc, ExpDesc& t);
  void CloseListItem(TableConstructor& cc);
  void CountListItem(TableConstructor& cc);
  void BeginRecordField(TableConstructor& cc);
  void EndRecordField(TableConstructor& cc, ExpDesc& key, ExpDesc& val);
  void CloseConstructor(TableConstructor& cc);

  // Expressions and jumps (codegen.cpp).
  void NumberExp(ExpDesc& e, double r);
  void StringExp(ExpDesc& e, const Name* s);
  // A local needs no code; the rest is out of line.
  void DischargeVars(ExpDesc& e) {
    if (e.kind == ExpKind::kLocal)
      e.kind = ExpKind::kNonReloc;
    else if (e.kind == ExpKind::kUpvalue || e.kind == ExpKind::kGlobal ||
             e.kind == ExpKind::kIndexed || e.kind == ExpKind::kCall)
      DischargeVarsCode(e);
  }
  void ExpToNextReg(ExpDesc& e);
  // A local or a value already in a register, without jumps, inline.
  int ExpToAnyReg(ExpDesc& e) {
    if (!e.HasJumps() && (e.kind == ExpKind::kLocal || e.kind == ExpKind::kNonReloc)) {
      e.kind = ExpKind::kNonReloc;
      return e.info;
    }
    return ExpToAnyRegCode(e);
  }
  int ExpToAnyRegCode(ExpDesc& e);
  void ExpToVal(ExpDesc& e);
  // A constant of a small index and a local, without jumps, inline.
  int ExpToRK(ExpDesc& e) {
    if (!e.HasJumps()) {
      if (e.kind == ExpKind::kConstant && e.info + kMaxStack <= kMaxArgC) return e.info + kMaxStack;
      if (e.kind == ExpKind::kLocal || e.kind == ExpKind::kNonReloc) {
        e.kind = ExpKind::kNonReloc;
        return e.info;
      }
    }
    return ExpToRKCode(e);
  }
  int ExpToRKCode(ExpDesc& e);
  void SetCallReturns(ExpDesc& e, int count);
  void StoreVar(ExpDesc& var, ExpDesc& ex);
  void Self(ExpDesc& e, ExpDesc& key);
  void Indexed(ExpDesc& t, ExpDesc& k);
  void Prefix(UnOp op, ExpDesc& e);
  void Infix(BinOp op, ExpDesc& v);
  void Postfix(BinOp op, ExpDesc& e1, ExpDesc& e2);
  int CodeCondition(ExpDesc& v);  // returns the jumps taken when v is false
  int Jump();
  int GetLabel();
  void Concat(int& list, int other);
  void PatchList(int list, int target);
  void PatchToHere(int list);
  void FixLine(int line);
  void FreeRegs(int count) { fs_->free_reg -= count; }

 private:
  Lexer& lexer_;
  Analysis* analysis_;  // null unless diagnostics are gathered
  FuncState* fs_ = nullptr;
  int next_serial_ = 0;
  // The cache entries that functions still being compiled changed, with what
  // they held before: CloseFunction puts them back.
  struct CacheUndo {
    ConstantCache* cache;
    ConstantCache old;
  };
  PodArray<CacheUndo> undo_;
  std::vector<std::unique_ptr<FunctionArrays>> arrays_;  // by nesting depth
  // Every active local of the open functions, in the order they became
  // active; each Name points at its innermost one (Name::binding).
  struct Binding {
    const Name* name;
    int previous;   // the Name's binding before this one
    FuncState* fs;  // the function of the local
    int level;      // its index among the function's active locals
  };
  PodArray<Binding> bindings_;
  int depth_ = 0;  // functions open

  Instr& CodeAt(int pc) { return fs_->arrays->code[pc]; }
  Instr& CodeOf(const ExpDesc& e) { return fs_->arrays->code[e.info]; }
  int Emit(Instr i, int line);
  LUAC50_COLD int EmitSlow(Instr i, int line);
  int CodeABC(int o, int a, int b, int c) { return Emit(MakeABC(o, a, b, c), lexer_.last_line()); }
  int CodeABx(int o, int a, int bx) { return Emit(MakeABx(o, a, bx), lexer_.last_line()); }
  int CodeAsBx(int o, int a, int sbx) { return CodeABx(o, a, sbx + kMaxArgSBx); }
  void CheckStack(int n) {
    int new_stack = fs_->free_reg + n;
    if (new_stack > fs_->f->max_stack_size) GrowStack(new_stack);
  }
  LUAC50_COLD void GrowStack(int new_stack);
  void ReserveRegs(int n) {
    CheckStack(n);
    fs_->free_reg += n;
  }
  void FreeReg(int reg) {
    if (reg >= fs_->num_active_vars && reg < kMaxStack) fs_->free_reg--;
  }
  void FreeExp(const ExpDesc& e) {
    if (e.kind == ExpKind::kNonReloc) FreeReg(e.info);
  }
  void CheckTableSize(std::size_t size) {
    if (size >= static_cast<std::size_t>(kMaxArgBx)) TableOverflow();
  }
  [[noreturn]] LUAC50_COLD void TableOverflow();
  int NumberConstant(double r);
  int StringConstant(const Name* s) { return NameConstant(s, Constant::kString); }
  // A string or number constant of the function, added if new. The Name's
  // cache is right for the function being compiled: a miss is a new constant.
  int NameConstant(const Name* k, int kind) {
    if (k->constant.owner == fs_->serial) return k->constant.index;
    return AddConstant(k, kind);
  }
  LUAC50_COLD int AddConstant(const Name* k, int kind);
  void DischargeVarsCode(ExpDesc& e);
  int NilConstant();
  int NumConstants() const { return static_cast<int>(fs_->arrays->constants.size()); }
  int GetJump(int pc);
  void FixJump(int pc, int dest);
  Instr& JumpControl(int pc);
  int CondJump(int op, int a, int b, int c);
  void PatchListAux(int list, int true_target, int true_reg, int false_target, int false_reg,
                    int default_target);
  void DischargePendingJumps();
  void LoadNil(int from, int n);
  void DischargeToReg(ExpDesc& e, int reg);
  void DischargeToAnyReg(ExpDesc& e);
  bool NeedValue(int list, int cond);
  int CodeLabel(int a, int b, int jump);
  void ExpToReg(ExpDesc& e, int reg);
  LUAC50_COLD void ExpToRegJumps(ExpDesc& e, int reg);
  void InvertJump(ExpDesc& e);
  int JumpOnCond(ExpDesc& e, int cond);
  void GoIfTrue(ExpDesc& e);
  void GoIfFalse(ExpDesc& e);
  void CodeNot(ExpDesc& e);
  void RemoveValues(int list);
  void CodeBinop(ExpDesc& res, BinOp op, int o1, int o2);
  PendingLocal& ActiveVar(int i);
  void RemoveVars(int to_level);
  int IndexUpvalue(FuncState* fs, const Name* name, const ExpDesc& v);
  void SingleVarAux(FuncState* fs, const Binding& local, const Name* name, ExpDesc& var,
                    bool base);
};

}  // namespace luac50

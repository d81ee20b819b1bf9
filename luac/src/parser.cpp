// Parser and code generator for Lua 5.0 (one pass, register based).
#include <cmath>
#include <map>
#include <unordered_map>

#include "lexer.hpp"
#include "opcodes.hpp"

namespace luac50 {

namespace {

constexpr int NO_JUMP = -1;
constexpr int LUA_MULTRET = -1;
constexpr int MAXVARS = 200;
constexpr int MAXUPVALUES = 32;
constexpr int MAXPARAMS = 100;
constexpr int LFIELDS_PER_FLUSH = 32;
constexpr int MAXEXPWHILE = 100;
constexpr int MAX_SYNTAX_LEVELS = 200;

enum ExpKind {
  VVOID, VNIL, VTRUE, VFALSE, VK, VLOCAL, VUPVAL, VGLOBAL, VINDEXED,
  VJMP, VRELOCABLE, VNONRELOC, VCALL
};

struct ExpDesc {
  ExpKind k = VVOID;
  int info = 0;
  int aux = 0;
  int t = NO_JUMP;  // patch list of `exit when true'
  int f = NO_JUMP;  // patch list of `exit when false'
  void init(ExpKind kind, int i) {
    k = kind;
    info = i;
    t = f = NO_JUMP;
  }
  bool hasJumps() const { return t != f; }
};

enum BinOpr {
  OPR_ADD, OPR_SUB, OPR_MULT, OPR_DIV, OPR_POW, OPR_CONCAT,
  OPR_NE, OPR_EQ, OPR_LT, OPR_LE, OPR_GT, OPR_GE, OPR_AND, OPR_OR, OPR_NOBINOPR
};
enum UnOpr { OPR_MINUS, OPR_NOT, OPR_NOUNOPR };

struct Priority {
  int left, right;
};
const Priority kPriority[] = {
    {6, 6}, {6, 6}, {7, 7}, {7, 7}, {10, 9}, {5, 4},
    {3, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3}, {2, 2}, {1, 1}};
constexpr int UNARY_PRIORITY = 8;

struct BlockCnt {
  BlockCnt* previous = nullptr;
  int breaklist = NO_JUMP;
  int nactvar = 0;
  bool upval = false;
  bool isbreakable = false;
};

struct UpvalDesc {
  ExpKind k;
  int info;
};

struct FuncState {
  std::unique_ptr<Proto> f;
  FuncState* prev = nullptr;
  int pc = 0;
  int lasttarget = 0;
  int jpc = NO_JUMP;
  int freereg = 0;
  int nactvar = 0;
  BlockCnt* bl = nullptr;
  std::map<double, int> numK;
  std::unordered_map<std::string, int> strK;
  int nilK = -1;
  std::vector<UpvalDesc> upvalues;
  int actvar[MAXVARS + 1] = {};
};

struct LHSAssign {
  LHSAssign* prev;
  ExpDesc v;
};

int int2fb(unsigned int x) {
  int m = 0;
  while (x >= 8) {
    x = (x + 1) >> 1;
    m++;
  }
  return (m << 3) | static_cast<int>(x);
}

int log2int(unsigned int x) {
  int l = -1;
  while (x) {
    l++;
    x >>= 1;
  }
  return l;
}

class Compiler {
 public:
  Compiler(const std::string& text, const std::string& name) : ls_(text, name) {}

  std::unique_ptr<Proto> run() {
    FuncState fs;
    openFunc(fs);
    ls_.next();
    chunk();
    if (ls_.t.token != TK_EOS) ls_.syntaxError("<eof> expected");
    closeFunc();
    return std::move(fs.f);
  }

 private:
  Lexer ls_;
  FuncState* fs_ = nullptr;
  int nestlevel_ = 0;

  // ---------------------------------------------------------------- code
  Instr& code(int pc) { return fs_->f->code[pc]; }
  Instr& codeOf(const ExpDesc& e) { return fs_->f->code[e.info]; }

  int emit(Instr i, int line) {
    dischargeJpc();
    fs_->f->code.push_back(i);
    fs_->f->lineinfo.push_back(line);
    return fs_->pc++;
  }
  int codeABC(int o, int a, int b, int c) { return emit(makeABC(o, a, b, c), ls_.lastline); }
  int codeABx(int o, int a, int bx) { return emit(makeABx(o, a, bx), ls_.lastline); }
  int codeAsBx(int o, int a, int sbx) { return codeABx(o, a, sbx + MAXARG_sBx); }
  void fixLine(int line) { fs_->f->lineinfo[fs_->pc - 1] = line; }

  void checkStack(int n) {
    int newstack = fs_->freereg + n;
    if (newstack > fs_->f->maxstacksize) {
      if (newstack >= MAXSTACK) ls_.syntaxError("function or expression too complex");
      fs_->f->maxstacksize = newstack;
    }
  }
  void reserveRegs(int n) {
    checkStack(n);
    fs_->freereg += n;
  }
  void freeReg(int reg) {
    if (reg >= fs_->nactvar && reg < MAXSTACK) fs_->freereg--;
  }
  void freeExp(const ExpDesc& e) {
    if (e.k == VNONRELOC) freeReg(e.info);
  }

  // constants
  int numberK(double r) {
    auto it = fs_->numK.find(r);
    if (it != fs_->numK.end()) return it->second;
    int idx = static_cast<int>(fs_->f->k.size());
    Constant c;
    c.kind = Constant::Number;
    c.num = r;
    fs_->f->k.push_back(c);
    fs_->numK.emplace(r, idx);
    return idx;
  }
  int stringK(const std::string& s) {
    auto it = fs_->strK.find(s);
    if (it != fs_->strK.end()) return it->second;
    int idx = static_cast<int>(fs_->f->k.size());
    Constant c;
    c.kind = Constant::String;
    c.str = s;
    fs_->f->k.push_back(c);
    fs_->strK.emplace(s, idx);
    return idx;
  }
  int nilK() {
    if (fs_->nilK < 0) {
      fs_->nilK = static_cast<int>(fs_->f->k.size());
      fs_->f->k.push_back(Constant());
    }
    return fs_->nilK;
  }
  int nk() const { return static_cast<int>(fs_->f->k.size()); }

  // jumps
  int getJump(int pc) {
    int offset = getsBx(code(pc));
    return offset == NO_JUMP ? NO_JUMP : pc + 1 + offset;
  }
  void fixJump(int pc, int dest) {
    int offset = dest - (pc + 1);
    if (std::abs(offset) > MAXARG_sBx) ls_.syntaxError("control structure too long");
    setBx(code(pc), offset + MAXARG_sBx);
  }
  Instr& jumpControl(int pc) {
    if (pc >= 1 && opIsTest(getOp(code(pc - 1)))) return code(pc - 1);
    return code(pc);
  }
  int getLabel() {
    fs_->lasttarget = fs_->pc;
    return fs_->pc;
  }
  void concat(int& l1, int l2) {
    if (l2 == NO_JUMP) return;
    if (l1 == NO_JUMP) {
      l1 = l2;
      return;
    }
    int list = l1;
    int nxt;
    while ((nxt = getJump(list)) != NO_JUMP) list = nxt;
    fixJump(list, l2);
  }
  int jump() {
    int saved = fs_->jpc;
    fs_->jpc = NO_JUMP;
    int j = codeAsBx(OP_JMP, 0, NO_JUMP);
    concat(j, saved);
    return j;
  }
  int condJump(int op, int a, int b, int c) {
    codeABC(op, a, b, c);
    return jump();
  }
  static void setTestReg(Instr& i, int reg) {
    if (reg == NO_REG) reg = getB(i);
    setA(i, reg);
  }
  void patchListAux(int list, int ttarget, int treg, int ftarget, int freg, int dtarget) {
    while (list != NO_JUMP) {
      int nxt = getJump(list);
      Instr& i = jumpControl(list);
      if (getOp(i) != OP_TEST || getA(i) != NO_REG) {
        fixJump(list, dtarget);  // not a value-carrying test
      } else if (getC(i)) {
        setTestReg(i, treg);
        fixJump(list, ttarget);
      } else {
        setTestReg(i, freg);
        fixJump(list, ftarget);
      }
      list = nxt;
    }
  }
  void dischargeJpc() {
    int list = fs_->jpc;
    fs_->jpc = NO_JUMP;
    patchListAux(list, fs_->pc, NO_REG, fs_->pc, NO_REG, fs_->pc);
  }
  void patchToHere(int list) {
    getLabel();
    concat(fs_->jpc, list);
  }
  void patchList(int list, int target) {
    if (target == fs_->pc)
      patchToHere(list);
    else
      patchListAux(list, target, NO_REG, target, NO_REG, target);
  }

  // expressions
  void loadNil(int from, int n) {
    if (fs_->pc > fs_->lasttarget && getOp(code(fs_->pc - 1)) == OP_LOADNIL) {
      Instr& prev = code(fs_->pc - 1);
      int pfrom = getA(prev);
      int pto = getB(prev);
      if (pfrom <= from && from <= pto + 1) {
        if (from + n - 1 > pto) setB(prev, from + n - 1);
        return;
      }
    }
    codeABC(OP_LOADNIL, from, from + n - 1, 0);
  }

  void setCallReturns(ExpDesc& e, int nresults) {
    if (e.k == VCALL) {
      setC(codeOf(e), nresults + 1);
      if (nresults == 1) {
        e.k = VNONRELOC;
        e.info = getA(codeOf(e));
      }
    }
  }

  void dischargeVars(ExpDesc& e) {
    switch (e.k) {
      case VLOCAL:
        e.k = VNONRELOC;
        break;
      case VUPVAL:
        e.info = codeABC(OP_GETUPVAL, 0, e.info, 0);
        e.k = VRELOCABLE;
        break;
      case VGLOBAL:
        e.info = codeABx(OP_GETGLOBAL, 0, e.info);
        e.k = VRELOCABLE;
        break;
      case VINDEXED:
        freeReg(e.aux);
        freeReg(e.info);
        e.info = codeABC(OP_GETTABLE, 0, e.info, e.aux);
        e.k = VRELOCABLE;
        break;
      case VCALL:
        setCallReturns(e, 1);
        break;
      default:
        break;
    }
  }

  void discharge2reg(ExpDesc& e, int reg) {
    dischargeVars(e);
    switch (e.k) {
      case VNIL:
        loadNil(reg, 1);
        break;
      case VFALSE:
      case VTRUE:
        codeABC(OP_LOADBOOL, reg, e.k == VTRUE, 0);
        break;
      case VK:
        codeABx(OP_LOADK, reg, e.info);
        break;
      case VRELOCABLE:
        setA(codeOf(e), reg);
        break;
      case VNONRELOC:
        if (reg != e.info) codeABC(OP_MOVE, reg, e.info, 0);
        break;
      default:
        return;  // VVOID or VJMP: nothing to do
    }
    e.info = reg;
    e.k = VNONRELOC;
  }

  void discharge2anyreg(ExpDesc& e) {
    if (e.k != VNONRELOC) {
      reserveRegs(1);
      discharge2reg(e, fs_->freereg - 1);
    }
  }

  bool needValue(int list, int cond) {
    for (; list != NO_JUMP; list = getJump(list)) {
      Instr i = jumpControl(list);
      if (getOp(i) != OP_TEST || getA(i) != NO_REG || getC(i) != cond) return true;
    }
    return false;
  }

  int codeLabel(int a, int b, int jmp) {
    getLabel();
    return codeABC(OP_LOADBOOL, a, b, jmp);
  }

  void exp2reg(ExpDesc& e, int reg) {
    discharge2reg(e, reg);
    if (e.k == VJMP) concat(e.t, e.info);
    if (e.hasJumps()) {
      int pf = NO_JUMP;
      int pt = NO_JUMP;
      if (needValue(e.t, 1) || needValue(e.f, 0)) {
        int fj = NO_JUMP;
        if (e.k != VJMP) fj = jump();
        pf = codeLabel(reg, 0, 1);
        pt = codeLabel(reg, 1, 0);
        patchToHere(fj);
      }
      int final = getLabel();
      patchListAux(e.f, pf, NO_REG, final, reg, pf);
      patchListAux(e.t, final, reg, pt, NO_REG, pt);
    }
    e.f = e.t = NO_JUMP;
    e.info = reg;
    e.k = VNONRELOC;
  }

  void exp2nextreg(ExpDesc& e) {
    dischargeVars(e);
    freeExp(e);
    reserveRegs(1);
    exp2reg(e, fs_->freereg - 1);
  }

  int exp2anyreg(ExpDesc& e) {
    dischargeVars(e);
    if (e.k == VNONRELOC) {
      if (!e.hasJumps()) return e.info;
      if (e.info >= fs_->nactvar) {
        exp2reg(e, e.info);
        return e.info;
      }
    }
    exp2nextreg(e);
    return e.info;
  }

  void exp2val(ExpDesc& e) {
    if (e.hasJumps())
      exp2anyreg(e);
    else
      dischargeVars(e);
  }

  int exp2RK(ExpDesc& e) {
    exp2val(e);
    switch (e.k) {
      case VNIL:
        if (nk() + MAXSTACK <= MAXARG_C) {
          e.info = nilK();
          e.k = VK;
          return e.info + MAXSTACK;
        }
        break;
      case VK:
        if (e.info + MAXSTACK <= MAXARG_C) return e.info + MAXSTACK;
        break;
      default:
        break;
    }
    return exp2anyreg(e);
  }

  void storeVar(ExpDesc& var, ExpDesc& ex) {
    switch (var.k) {
      case VLOCAL:
        freeExp(ex);
        exp2reg(ex, var.info);
        return;
      case VUPVAL: {
        int e = exp2anyreg(ex);
        codeABC(OP_SETUPVAL, e, var.info, 0);
        break;
      }
      case VGLOBAL: {
        int e = exp2anyreg(ex);
        codeABx(OP_SETGLOBAL, e, var.info);
        break;
      }
      case VINDEXED: {
        int e = exp2RK(ex);
        codeABC(OP_SETTABLE, var.info, var.aux, e);
        break;
      }
      default:
        break;
    }
    freeExp(ex);
  }

  void self(ExpDesc& e, ExpDesc& key) {
    exp2anyreg(e);
    freeExp(e);
    int func = fs_->freereg;
    reserveRegs(2);
    codeABC(OP_SELF, func, e.info, exp2RK(key));
    freeExp(key);
    e.info = func;
    e.k = VNONRELOC;
  }

  void invertJump(ExpDesc& e) {
    Instr& i = jumpControl(e.info);
    setA(i, !getA(i));
  }

  int jumpOnCond(ExpDesc& e, int cond) {
    if (e.k == VRELOCABLE) {
      Instr ie = codeOf(e);
      if (getOp(ie) == OP_NOT) {
        fs_->pc--;  // drop the NOT
        fs_->f->code.pop_back();
        fs_->f->lineinfo.pop_back();
        return condJump(OP_TEST, NO_REG, getB(ie), !cond);
      }
    }
    discharge2anyreg(e);
    freeExp(e);
    return condJump(OP_TEST, NO_REG, e.info, cond);
  }

  void goIfTrue(ExpDesc& e) {
    int pc;
    dischargeVars(e);
    switch (e.k) {
      case VK:
      case VTRUE:
        pc = NO_JUMP;
        break;
      case VFALSE:
        pc = jump();
        break;
      case VJMP:
        invertJump(e);
        pc = e.info;
        break;
      default:
        pc = jumpOnCond(e, 0);
        break;
    }
    concat(e.f, pc);
  }

  void goIfFalse(ExpDesc& e) {
    int pc;
    dischargeVars(e);
    switch (e.k) {
      case VNIL:
      case VFALSE:
        pc = NO_JUMP;
        break;
      case VTRUE:
        pc = jump();
        break;
      case VJMP:
        pc = e.info;
        break;
      default:
        pc = jumpOnCond(e, 1);
        break;
    }
    concat(e.t, pc);
  }

  void codeNot(ExpDesc& e) {
    dischargeVars(e);
    switch (e.k) {
      case VNIL:
      case VFALSE:
        e.k = VTRUE;
        break;
      case VK:
      case VTRUE:
        e.k = VFALSE;
        break;
      case VJMP:
        invertJump(e);
        break;
      case VRELOCABLE:
      case VNONRELOC:
        discharge2anyreg(e);
        freeExp(e);
        e.info = codeABC(OP_NOT, 0, e.info, 0);
        e.k = VRELOCABLE;
        break;
      default:
        break;
    }
    // after a `not' the tests in the lists no longer carry the value
    removeValues(e.f);
    removeValues(e.t);
    std::swap(e.f, e.t);
  }

  void removeValues(int list) {
    for (; list != NO_JUMP; list = getJump(list)) {
      Instr& i = jumpControl(list);
      if (getOp(i) == OP_TEST) setTestReg(i, NO_REG);
    }
  }

  void indexed(ExpDesc& t, ExpDesc& k) {
    t.aux = exp2RK(k);
    t.k = VINDEXED;
  }

  void prefix(UnOpr op, ExpDesc& e) {
    if (op == OPR_MINUS) {
      exp2val(e);
      if (e.k == VK && fs_->f->k[e.info].kind == Constant::Number) {
        e.info = numberK(-fs_->f->k[e.info].num);
      } else {
        exp2anyreg(e);
        freeExp(e);
        e.info = codeABC(OP_UNM, 0, e.info, 0);
        e.k = VRELOCABLE;
      }
    } else {
      codeNot(e);
    }
  }

  void infix(BinOpr op, ExpDesc& v) {
    switch (op) {
      case OPR_AND:
        goIfTrue(v);
        patchToHere(v.t);
        v.t = NO_JUMP;
        break;
      case OPR_OR:
        goIfFalse(v);
        patchToHere(v.f);
        v.f = NO_JUMP;
        break;
      case OPR_CONCAT:
        exp2nextreg(v);
        break;
      default:
        exp2RK(v);
        break;
    }
  }

  void codeBinop(ExpDesc& res, BinOpr op, int o1, int o2) {
    if (op <= OPR_POW) {
      res.info = codeABC(OP_ADD + (op - OPR_ADD), 0, o1, o2);
      res.k = VRELOCABLE;
    } else {
      static const int ops[] = {OP_EQ, OP_EQ, OP_LT, OP_LE, OP_LT, OP_LE};
      int cond = 1;
      if (op >= OPR_GT)
        std::swap(o1, o2);
      else if (op == OPR_NE)
        cond = 0;
      res.info = condJump(ops[op - OPR_NE], cond, o1, o2);
      res.k = VJMP;
    }
  }

  void posfix(BinOpr op, ExpDesc& e1, ExpDesc& e2) {
    switch (op) {
      case OPR_AND:
        dischargeVars(e2);
        concat(e1.f, e2.f);
        e1.k = e2.k;
        e1.info = e2.info;
        e1.aux = e2.aux;
        e1.t = e2.t;
        break;
      case OPR_OR:
        dischargeVars(e2);
        concat(e1.t, e2.t);
        e1.k = e2.k;
        e1.info = e2.info;
        e1.aux = e2.aux;
        e1.f = e2.f;
        break;
      case OPR_CONCAT:
        exp2val(e2);
        if (e2.k == VRELOCABLE && getOp(codeOf(e2)) == OP_CONCAT) {
          freeExp(e1);
          setB(codeOf(e2), e1.info);
          e1.k = e2.k;
          e1.info = e2.info;
        } else {
          exp2nextreg(e2);
          freeExp(e2);
          freeExp(e1);
          e1.info = codeABC(OP_CONCAT, 0, e1.info, e2.info);
          e1.k = VRELOCABLE;
        }
        break;
      default: {
        int o1 = exp2RK(e1);
        int o2 = exp2RK(e2);
        freeExp(e2);
        freeExp(e1);
        codeBinop(e1, op, o1, o2);
      }
    }
  }

  // ---------------------------------------------------------------- scopes
  LocVar& locVar(int i) { return fs_->f->locvars[fs_->actvar[i]]; }

  void checkLimit(int v, int limit, const char* what) {
    if (v > limit)
      ls_.syntaxError(std::string("too many ") + what + " (limit=" + std::to_string(limit) + ")");
  }

  void newLocalVar(const std::string& name, int n) {
    checkLimit(fs_->nactvar + n + 1, MAXVARS, "local variables");
    LocVar lv;
    lv.name = name;
    fs_->f->locvars.push_back(lv);
    fs_->actvar[fs_->nactvar + n] = static_cast<int>(fs_->f->locvars.size()) - 1;
  }

  void adjustLocalVars(int nvars) {
    fs_->nactvar += nvars;
    for (; nvars; nvars--) locVar(fs_->nactvar - nvars).startpc = fs_->pc;
  }

  void removeVars(int tolevel) {
    while (fs_->nactvar > tolevel) locVar(--fs_->nactvar).endpc = fs_->pc;
  }

  void createLocal(const char* name) {
    newLocalVar(name, 0);
    adjustLocalVars(1);
  }

  int indexUpvalue(FuncState* fs, const std::string& name, const ExpDesc& v) {
    Proto* f = fs->f.get();
    for (int i = 0; i < f->nups; i++)
      if (fs->upvalues[i].k == v.k && fs->upvalues[i].info == v.info) return i;
    checkLimit(f->nups + 1, MAXUPVALUES, "upvalues");
    f->upvalues.push_back(name);
    fs->upvalues.push_back(UpvalDesc{v.k, v.info});
    return f->nups++;
  }

  static int searchVar(FuncState* fs, const std::string& n) {
    for (int i = fs->nactvar - 1; i >= 0; i--)
      if (n == fs->f->locvars[fs->actvar[i]].name) return i;
    return -1;
  }

  static void markUpval(FuncState* fs, int level) {
    BlockCnt* bl = fs->bl;
    while (bl && bl->nactvar > level) bl = bl->previous;
    if (bl) bl->upval = true;
  }

  void singleVarAux(FuncState* fs, const std::string& n, ExpDesc& var, bool base) {
    if (fs == nullptr) {
      var.init(VGLOBAL, NO_REG);
      return;
    }
    int v = searchVar(fs, n);
    if (v >= 0) {
      var.init(VLOCAL, v);
      if (!base) markUpval(fs, v);
    } else {
      singleVarAux(fs->prev, n, var, false);
      if (var.k == VGLOBAL) {
        if (base) {
          FuncState* saved = fs_;
          fs_ = fs;
          var.info = stringK(n);
          fs_ = saved;
        }
      } else {
        var.info = indexUpvalue(fs, n, var);
        var.k = VUPVAL;
      }
    }
  }

  void singleVar(ExpDesc& var) {
    std::string name = checkName();
    singleVarAux(fs_, name, var, true);
  }

  void enterBlock(BlockCnt& bl, bool breakable) {
    bl.breaklist = NO_JUMP;
    bl.isbreakable = breakable;
    bl.nactvar = fs_->nactvar;
    bl.upval = false;
    bl.previous = fs_->bl;
    fs_->bl = &bl;
  }

  void leaveBlock() {
    BlockCnt* bl = fs_->bl;
    fs_->bl = bl->previous;
    removeVars(bl->nactvar);
    if (bl->upval) codeABC(OP_CLOSE, bl->nactvar, 0, 0);
    fs_->freereg = fs_->nactvar;
    patchToHere(bl->breaklist);
  }

  void openFunc(FuncState& fs) {
    fs.f = std::make_unique<Proto>();
    fs.prev = fs_;
    fs_ = &fs;
    fs.f->source = ls_.source;
    fs.f->maxstacksize = 2;
  }

  void closeFunc() {
    removeVars(0);
    codeABC(OP_RETURN, 0, 1, 0);
    fs_ = fs_->prev;
  }

  // ---------------------------------------------------------------- parser
  void enterLevel() {
    if (++nestlevel_ > MAX_SYNTAX_LEVELS) ls_.syntaxError("too many syntax levels");
  }
  void leaveLevel() { --nestlevel_; }

  [[noreturn]] void errorExpected(int token) {
    std::string msg = "`";
    msg += ls_.tokenToString(token);
    msg += "' expected";
    ls_.syntaxError(msg);
  }
  bool testNext(int c) {
    if (ls_.t.token == c) {
      ls_.next();
      return true;
    }
    return false;
  }
  void check(int c) {
    if (ls_.t.token != c) errorExpected(c);
  }
  void checkNext(int c) {
    check(c);
    ls_.next();
  }
  void checkMatch(int what, int who, int where) {
    if (!testNext(what)) {
      if (where == ls_.linenumber)
        errorExpected(what);
      else
        ls_.syntaxError("`" + ls_.tokenToString(what) + "' expected (to close `" +
                        ls_.tokenToString(who) + "' at line " + std::to_string(where) + ")");
    }
  }
  std::string checkName() {
    if (ls_.t.token != TK_NAME) ls_.syntaxError("<name> expected");
    std::string s = ls_.t.str;
    ls_.next();
    return s;
  }
  void codeString(ExpDesc& e, const std::string& s) { e.init(VK, stringK(s)); }
  void checkNameExp(ExpDesc& e) { codeString(e, checkName()); }

  static bool blockFollow(int token) {
    switch (token) {
      case TK_ELSE:
      case TK_ELSEIF:
      case TK_END:
      case TK_UNTIL:
      case TK_EOS:
        return true;
      default:
        return false;
    }
  }

  void chunk() {
    bool islast = false;
    enterLevel();
    while (!islast && !blockFollow(ls_.t.token)) {
      islast = statement();
      testNext(';');
      fs_->freereg = fs_->nactvar;
    }
    leaveLevel();
  }

  void block() {
    BlockCnt bl;
    enterBlock(bl, false);
    chunk();
    leaveBlock();
  }

  void field(ExpDesc& v) {
    ExpDesc key;
    exp2anyreg(v);
    ls_.next();  // skip dot or colon
    checkNameExp(key);
    indexed(v, key);
  }

  void yindex(ExpDesc& v) {
    ls_.next();  // skip '['
    expr(v);
    exp2val(v);
    checkNext(']');
  }

  struct ConsControl {
    ExpDesc v;
    ExpDesc* t;
    int nh = 0;
    int na = 0;
    int tostore = 0;
  };

  void recField(ConsControl& cc) {
    int reg = fs_->freereg;
    ExpDesc key, val;
    if (ls_.t.token == TK_NAME) {
      cc.nh++;
      checkNameExp(key);
    } else {
      yindex(key);
    }
    checkNext('=');
    exp2RK(key);
    expr(val);
    int rk = exp2RK(key);
    codeABC(OP_SETTABLE, cc.t->info, rk, exp2RK(val));
    fs_->freereg = reg;
  }

  void closeListField(ConsControl& cc) {
    if (cc.v.k == VVOID) return;
    exp2nextreg(cc.v);
    cc.v.k = VVOID;
    if (cc.tostore == LFIELDS_PER_FLUSH) {
      codeABx(OP_SETLIST, cc.t->info, cc.na - 1);
      cc.tostore = 0;
      fs_->freereg = cc.t->info + 1;
    }
  }

  void lastListField(ConsControl& cc) {
    if (cc.tostore == 0) return;
    if (cc.v.k == VCALL) {
      setCallReturns(cc.v, LUA_MULTRET);
      codeABx(OP_SETLISTO, cc.t->info, cc.na - 1);
    } else {
      if (cc.v.k != VVOID) exp2nextreg(cc.v);
      codeABx(OP_SETLIST, cc.t->info, cc.na - 1);
    }
    fs_->freereg = cc.t->info + 1;
  }

  void listField(ConsControl& cc) {
    expr(cc.v);
    checkLimit(cc.na, MAXARG_Bx, "items in a constructor");
    cc.na++;
    cc.tostore++;
  }

  void constructor(ExpDesc& t) {
    int line = ls_.linenumber;
    int pc = codeABC(OP_NEWTABLE, 0, 0, 0);
    ConsControl cc;
    cc.t = &t;
    t.init(VRELOCABLE, pc);
    cc.v.init(VVOID, 0);
    exp2nextreg(t);
    checkNext('{');
    do {
      testNext(';');
      if (ls_.t.token == '}') break;
      closeListField(cc);
      switch (ls_.t.token) {
        case TK_NAME:
          ls_.lookahead();
          if (ls_.ahead.token != '=')
            listField(cc);
          else
            recField(cc);
          break;
        case '[':
          recField(cc);
          break;
        default:
          listField(cc);
          break;
      }
    } while (testNext(',') || testNext(';'));
    checkMatch('}', '{', line);
    lastListField(cc);
    setB(code(pc), int2fb(static_cast<unsigned>(cc.na)));
    setC(code(pc), log2int(static_cast<unsigned>(cc.nh)) + 1);
  }

  void parList() {
    int nparams = 0;
    bool dots = false;
    if (ls_.t.token != ')') {
      do {
        switch (ls_.t.token) {
          case TK_DOTS:
            dots = true;
            ls_.next();
            break;
          case TK_NAME:
            newLocalVar(checkName(), nparams++);
            break;
          default:
            ls_.syntaxError("<name> or `...' expected");
        }
      } while (!dots && testNext(','));
    }
    adjustLocalVars(nparams);
    checkLimit(fs_->nactvar, MAXPARAMS, "parameters");
    fs_->f->numparams = fs_->nactvar;
    fs_->f->is_vararg = dots ? 1 : 0;
    if (dots) createLocal("arg");
    reserveRegs(fs_->nactvar);
  }

  void pushClosure(FuncState& func, ExpDesc& v) {
    Proto* child = func.f.get();
    fs_->f->p.push_back(std::move(func.f));
    int np = static_cast<int>(fs_->f->p.size());
    v.init(VRELOCABLE, codeABx(OP_CLOSURE, 0, np - 1));
    for (int i = 0; i < child->nups; i++) {
      int o = (func.upvalues[i].k == VLOCAL) ? OP_MOVE : OP_GETUPVAL;
      codeABC(o, 0, func.upvalues[i].info, 0);
    }
  }

  void body(ExpDesc& e, bool needself, int line) {
    FuncState nfs;
    openFunc(nfs);
    nfs.f->lineDefined = line;
    checkNext('(');
    if (needself) createLocal("self");
    parList();
    checkNext(')');
    chunk();
    checkMatch(TK_END, TK_FUNCTION, line);
    closeFunc();
    pushClosure(nfs, e);
  }

  int explist1(ExpDesc& v) {
    int n = 1;
    expr(v);
    while (testNext(',')) {
      exp2nextreg(v);
      expr(v);
      n++;
    }
    return n;
  }

  void funcArgs(ExpDesc& f) {
    ExpDesc args;
    int line = ls_.linenumber;
    switch (ls_.t.token) {
      case '(':
        if (line != ls_.lastline)
          ls_.syntaxError("ambiguous syntax (function call x new statement)");
        ls_.next();
        if (ls_.t.token == ')') {
          args.k = VVOID;
        } else {
          explist1(args);
          setCallReturns(args, LUA_MULTRET);
        }
        checkMatch(')', '(', line);
        break;
      case '{':
        constructor(args);
        break;
      case TK_STRING:
        codeString(args, ls_.t.str);
        ls_.next();
        break;
      default:
        ls_.syntaxError("function arguments expected");
    }
    int base = f.info;
    int nparams;
    if (args.k == VCALL) {
      nparams = LUA_MULTRET;
    } else {
      if (args.k != VVOID) exp2nextreg(args);
      nparams = fs_->freereg - (base + 1);
    }
    f.init(VCALL, codeABC(OP_CALL, base, nparams + 1, 0));
    fixLine(line);
    fs_->freereg = base + 1;
  }

  void prefixExp(ExpDesc& v) {
    switch (ls_.t.token) {
      case '(': {
        int line = ls_.linenumber;
        ls_.next();
        expr(v);
        checkMatch(')', '(', line);
        dischargeVars(v);
        return;
      }
      case TK_NAME:
        singleVar(v);
        return;
      default:
        ls_.syntaxError("unexpected symbol");
    }
  }

  void primaryExp(ExpDesc& v) {
    prefixExp(v);
    for (;;) {
      switch (ls_.t.token) {
        case '.':
          field(v);
          break;
        case '[': {
          ExpDesc key;
          exp2anyreg(v);
          yindex(key);
          indexed(v, key);
          break;
        }
        case ':': {
          ExpDesc key;
          ls_.next();
          checkNameExp(key);
          self(v, key);
          funcArgs(v);
          break;
        }
        case '(':
        case TK_STRING:
        case '{':
          exp2nextreg(v);
          funcArgs(v);
          break;
        default:
          return;
      }
    }
  }

  void simpleExp(ExpDesc& v) {
    switch (ls_.t.token) {
      case TK_NUMBER:
        v.init(VK, numberK(ls_.t.num));
        ls_.next();
        break;
      case TK_STRING:
        codeString(v, ls_.t.str);
        ls_.next();
        break;
      case TK_NIL:
        v.init(VNIL, 0);
        ls_.next();
        break;
      case TK_TRUE:
        v.init(VTRUE, 0);
        ls_.next();
        break;
      case TK_FALSE:
        v.init(VFALSE, 0);
        ls_.next();
        break;
      case '{':
        constructor(v);
        break;
      case TK_FUNCTION:
        ls_.next();
        body(v, false, ls_.linenumber);
        break;
      default:
        primaryExp(v);
        break;
    }
  }

  static UnOpr getUnOpr(int op) {
    switch (op) {
      case TK_NOT: return OPR_NOT;
      case '-': return OPR_MINUS;
      default: return OPR_NOUNOPR;
    }
  }

  static BinOpr getBinOpr(int op) {
    switch (op) {
      case '+': return OPR_ADD;
      case '-': return OPR_SUB;
      case '*': return OPR_MULT;
      case '/': return OPR_DIV;
      case '^': return OPR_POW;
      case TK_CONCAT: return OPR_CONCAT;
      case TK_NE: return OPR_NE;
      case TK_EQ: return OPR_EQ;
      case '<': return OPR_LT;
      case TK_LE: return OPR_LE;
      case '>': return OPR_GT;
      case TK_GE: return OPR_GE;
      case TK_AND: return OPR_AND;
      case TK_OR: return OPR_OR;
      default: return OPR_NOBINOPR;
    }
  }

  BinOpr subExpr(ExpDesc& v, int limit) {
    enterLevel();
    UnOpr uop = getUnOpr(ls_.t.token);
    if (uop != OPR_NOUNOPR) {
      ls_.next();
      subExpr(v, UNARY_PRIORITY);
      prefix(uop, v);
    } else {
      simpleExp(v);
    }
    BinOpr op = getBinOpr(ls_.t.token);
    while (op != OPR_NOBINOPR && kPriority[op].left > limit) {
      ExpDesc v2;
      ls_.next();
      infix(op, v);
      BinOpr nextop = subExpr(v2, kPriority[op].right);
      posfix(op, v, v2);
      op = nextop;
    }
    leaveLevel();
    return op;
  }

  void expr(ExpDesc& v) { subExpr(v, -1); }

  // ---------------------------------------------------------------- statements
  void checkConflict(LHSAssign* lh, const ExpDesc& v) {
    int extra = fs_->freereg;
    bool conflict = false;
    for (; lh; lh = lh->prev) {
      if (lh->v.k == VINDEXED) {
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
      codeABC(OP_MOVE, fs_->freereg, v.info, 0);
      reserveRegs(1);
    }
  }

  void adjustAssign(int nvars, int nexps, ExpDesc& e) {
    int extra = nvars - nexps;
    if (e.k == VCALL) {
      extra++;
      if (extra <= 0)
        extra = 0;
      else
        reserveRegs(extra - 1);
      setCallReturns(e, extra);
    } else {
      if (e.k != VVOID) exp2nextreg(e);
      if (extra > 0) {
        int reg = fs_->freereg;
        reserveRegs(extra);
        loadNil(reg, extra);
      }
    }
  }

  void assignment(LHSAssign* lh, int nvars) {
    ExpDesc e;
    if (!(VLOCAL <= lh->v.k && lh->v.k <= VINDEXED)) ls_.syntaxError("syntax error");
    if (testNext(',')) {
      LHSAssign nv;
      nv.prev = lh;
      primaryExp(nv.v);
      if (nv.v.k == VLOCAL) checkConflict(lh, nv.v);
      assignment(&nv, nvars + 1);
    } else {
      checkNext('=');
      int nexps = explist1(e);
      if (nexps != nvars) {
        adjustAssign(nvars, nexps, e);
        if (nexps > nvars) fs_->freereg -= nexps - nvars;
      } else {
        setCallReturns(e, 1);
        storeVar(lh->v, e);
        return;
      }
    }
    e.init(VNONRELOC, fs_->freereg - 1);
    storeVar(lh->v, e);
  }

  void exprStat() {
    LHSAssign v;
    v.prev = nullptr;
    primaryExp(v.v);
    if (v.v.k == VCALL) {
      setCallReturns(v.v, 0);
    } else {
      assignment(&v, 1);
    }
  }

  void cond(ExpDesc& v) {
    expr(v);
    if (v.k == VNIL) v.k = VFALSE;
    goIfTrue(v);
    patchToHere(v.t);
  }

  void whileStat(int line) {
    ls_.next();  // skip WHILE
    int whileinit = jump();
    int expinit = getLabel();
    ExpDesc v;
    expr(v);
    if (v.k == VK) v.k = VTRUE;
    int lineexp = ls_.linenumber;
    goIfFalse(v);
    concat(v.f, fs_->jpc);
    fs_->jpc = NO_JUMP;
    int sizeexp = fs_->pc - expinit;
    if (sizeexp > MAXEXPWHILE) ls_.syntaxError("`while' condition too complex");
    std::vector<Instr> saved(fs_->f->code.begin() + expinit, fs_->f->code.end());
    fs_->pc = expinit;
    fs_->f->code.resize(expinit);
    fs_->f->lineinfo.resize(expinit);
    BlockCnt bl;
    enterBlock(bl, true);
    checkNext(TK_DO);
    int blockinit = getLabel();
    block();
    patchToHere(whileinit);
    if (v.t != NO_JUMP) v.t += fs_->pc - expinit;
    if (v.f != NO_JUMP) v.f += fs_->pc - expinit;
    for (Instr i : saved) emit(i, lineexp);
    checkMatch(TK_END, TK_WHILE, line);
    leaveBlock();
    patchList(v.t, blockinit);
    patchToHere(v.f);
  }

  void repeatStat(int line) {
    int repeatInit = getLabel();
    BlockCnt bl;
    enterBlock(bl, true);
    ls_.next();
    block();
    checkMatch(TK_UNTIL, TK_REPEAT, line);
    ExpDesc v;
    cond(v);
    patchList(v.f, repeatInit);
    leaveBlock();
  }

  int exp1() {
    ExpDesc e;
    expr(e);
    int k = e.k;
    exp2nextreg(e);
    return k;
  }

  void forBody(int base, int line, int nvars, bool isnum) {
    BlockCnt bl;
    adjustLocalVars(nvars);
    checkNext(TK_DO);
    enterBlock(bl, true);
    int prep = getLabel();
    block();
    patchToHere(prep - 1);
    int endfor = isnum ? codeAsBx(OP_FORLOOP, base, NO_JUMP)
                       : codeABC(OP_TFORLOOP, base, 0, nvars - 3);
    fixLine(line);
    patchList(isnum ? endfor : jump(), prep);
    leaveBlock();
  }

  void forNum(const std::string& varname, int line) {
    int base = fs_->freereg;
    newLocalVar(varname, 0);
    newLocalVar("(for limit)", 1);
    newLocalVar("(for step)", 2);
    checkNext('=');
    exp1();
    checkNext(',');
    exp1();
    if (testNext(',')) {
      exp1();
    } else {
      codeABx(OP_LOADK, fs_->freereg, numberK(1));
      reserveRegs(1);
    }
    codeABC(OP_SUB, fs_->freereg - 3, fs_->freereg - 3, fs_->freereg - 1);
    jump();
    forBody(base, line, 3, true);
  }

  void forList(const std::string& indexname) {
    ExpDesc e;
    int nvars = 0;
    int base = fs_->freereg;
    newLocalVar("(for generator)", nvars++);
    newLocalVar("(for state)", nvars++);
    newLocalVar(indexname, nvars++);
    while (testNext(',')) newLocalVar(checkName(), nvars++);
    checkNext(TK_IN);
    int line = ls_.linenumber;
    adjustAssign(nvars, explist1(e), e);
    checkStack(3);
    codeAsBx(OP_TFORPREP, base, NO_JUMP);
    forBody(base, line, nvars, false);
  }

  void forStat(int line) {
    BlockCnt bl;
    enterBlock(bl, false);
    ls_.next();  // skip FOR
    std::string varname = checkName();
    switch (ls_.t.token) {
      case '=':
        forNum(varname, line);
        break;
      case ',':
      case TK_IN:
        forList(varname);
        break;
      default:
        ls_.syntaxError("`=' or `in' expected");
    }
    checkMatch(TK_END, TK_FOR, line);
    leaveBlock();
  }

  void testThenBlock(ExpDesc& v) {
    ls_.next();  // skip IF or ELSEIF
    cond(v);
    checkNext(TK_THEN);
    block();
  }

  void ifStat(int line) {
    ExpDesc v;
    int escapelist = NO_JUMP;
    testThenBlock(v);
    while (ls_.t.token == TK_ELSEIF) {
      concat(escapelist, jump());
      patchToHere(v.f);
      testThenBlock(v);
    }
    if (ls_.t.token == TK_ELSE) {
      concat(escapelist, jump());
      patchToHere(v.f);
      ls_.next();
      block();
    } else {
      concat(escapelist, v.f);
    }
    patchToHere(escapelist);
    checkMatch(TK_END, TK_IF, line);
  }

  bool funcName(ExpDesc& v) {
    bool needself = false;
    singleVar(v);
    while (ls_.t.token == '.') field(v);
    if (ls_.t.token == ':') {
      needself = true;
      field(v);
    }
    return needself;
  }

  void funcStat(int line) {
    ExpDesc v, b;
    ls_.next();  // skip FUNCTION
    bool needself = funcName(v);
    body(b, needself, line);
    storeVar(v, b);
    fixLine(line);
  }

  void localFunc() {
    ExpDesc v, b;
    newLocalVar(checkName(), 0);
    v.init(VLOCAL, fs_->freereg);
    reserveRegs(1);
    adjustLocalVars(1);
    body(b, false, ls_.linenumber);
    storeVar(v, b);
    locVar(fs_->nactvar - 1).startpc = fs_->pc;
  }

  void localStat() {
    int nvars = 0;
    int nexps;
    ExpDesc e;
    do {
      newLocalVar(checkName(), nvars++);
    } while (testNext(','));
    if (testNext('=')) {
      nexps = explist1(e);
    } else {
      e.k = VVOID;
      nexps = 0;
    }
    adjustAssign(nvars, nexps, e);
    adjustLocalVars(nvars);
  }

  void retStat() {
    ExpDesc e;
    int first, nret;
    ls_.next();  // skip RETURN
    if (blockFollow(ls_.t.token) || ls_.t.token == ';') {
      first = nret = 0;
    } else {
      nret = explist1(e);
      if (e.k == VCALL) {
        setCallReturns(e, LUA_MULTRET);
        if (nret == 1) setOp(codeOf(e), OP_TAILCALL);
        first = fs_->nactvar;
        nret = LUA_MULTRET;
      } else if (nret == 1) {
        first = exp2anyreg(e);
      } else {
        exp2nextreg(e);
        first = fs_->nactvar;
      }
    }
    codeABC(OP_RETURN, first, nret + 1, 0);
  }

  void breakStat() {
    BlockCnt* bl = fs_->bl;
    bool upval = false;
    ls_.next();  // skip BREAK
    while (bl && !bl->isbreakable) {
      upval |= bl->upval;
      bl = bl->previous;
    }
    if (!bl) ls_.syntaxError("no loop to break");
    if (upval) codeABC(OP_CLOSE, bl->nactvar, 0, 0);
    concat(bl->breaklist, jump());
  }

  bool statement() {
    int line = ls_.linenumber;
    switch (ls_.t.token) {
      case TK_IF:
        ifStat(line);
        return false;
      case TK_WHILE:
        whileStat(line);
        return false;
      case TK_DO:
        ls_.next();
        block();
        checkMatch(TK_END, TK_DO, line);
        return false;
      case TK_FOR:
        forStat(line);
        return false;
      case TK_REPEAT:
        repeatStat(line);
        return false;
      case TK_FUNCTION:
        funcStat(line);
        return false;
      case TK_LOCAL:
        ls_.next();
        if (testNext(TK_FUNCTION))
          localFunc();
        else
          localStat();
        return false;
      case TK_RETURN:
        retStat();
        return true;
      case TK_BREAK:
        breakStat();
        return true;
      default:
        exprStat();
        return false;
    }
  }
};

}  // namespace

std::unique_ptr<Proto> compile(const std::string& text, const std::string& chunkname) {
  std::string src;
  const std::string* in = &text;
  if (!text.empty() && text[0] == '#') {
    // skip the first line, keeping its newline so line numbers stay right
    size_t nl = text.find('\n');
    src = (nl == std::string::npos) ? std::string("\n") : text.substr(nl);
    in = &src;
  }
  Compiler c(*in, chunkname);
  return c.run();
}

std::unique_ptr<Proto> combine(std::vector<std::unique_ptr<Proto>> parts) {
  if (parts.size() == 1) return std::move(parts[0]);
  auto f = std::make_unique<Proto>();
  f->source = "=(luac)";
  f->maxstacksize = 1;
  int n = static_cast<int>(parts.size());
  for (int i = 0; i < n; i++) {
    f->p.push_back(std::move(parts[i]));
    f->code.push_back(makeABx(OP_CLOSURE, 0, i));
    f->code.push_back(makeABC(OP_CALL, 0, 1, 1));
  }
  f->code.push_back(makeABC(OP_RETURN, 0, 1, 0));
  return f;
}

}  // namespace luac50

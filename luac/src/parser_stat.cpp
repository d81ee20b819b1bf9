// Parser, statement side: one function per statement of the Lua 5.0 grammar.
#include <string>

#include "parser.h"

namespace luac50 {

// exprstat -> functioncall | assignment
template <bool kFacts>
void Parser<kFacts>::ExprStat() {
  LhsAssign v;
  // A null prev marks the first target and ends the chain that CheckConflict is given.
  v.prev = nullptr;
  // Has to be taken before PrimaryExp records its references, because TargetAssigned counts from
  // it.
  const std::size_t mark = kFacts ? analysis_->Mark() : 0;
  PrimaryExp(v.v);
  if (v.v.kind == ExpKind::kCall) {
    // A call used as a statement keeps none of its results.
    codegen_.SetCallReturns(v.v, 0);
  } else {
    if (kFacts) TargetAssigned(mark, v.v.kind);
    Assignment(&v, 1);
  }
}

// assignment -> `,' primaryexp assignment | `=' explist1
template <bool kFacts>
void Parser<kFacts>::Assignment(LhsAssign* lh, int nvars) {
  ExpDesc e;
  // Relies on the order of ExpKind: the kinds that can be assigned to must lie together from
  // kLocal to kIndexed. This rejects `a, f() = 1, 2`.
  if (!(ExpKind::kLocal <= lh->v.kind && lh->v.kind <= ExpKind::kIndexed))
    lexer_.SyntaxError("syntax error");
  if (TestNext(',')) {
    // The chain of targets lives in the frames of this recursion, one per target, so each link
    // stays valid until the store at the end of its own call.
    LhsAssign nv;
    nv.prev = lh;
    const std::size_t mark = kFacts ? analysis_->Mark() : 0;
    PrimaryExp(nv.v);
    if (kFacts) TargetAssigned(mark, nv.v.kind);
    // Stores run from the last target to the first. In `t[i], i = 1, 2` the local i is overwritten
    // before `t[i]` is stored, so the earlier targets that use it must be dealt with first.
    if (nv.v.kind == ExpKind::kLocal) codegen_.CheckConflict(lh, nv.v);
    Assignment(&nv, nvars + 1);
  } else {
    CheckNext('=');
    int nexps = ExpList1(e);
    // With equal counts the last value goes straight into the last target, without a temporary
    // register. For `a, b = 1, 2` the 2 is stored in b here, and the 1 waits in a register for the
    // caller's StoreTopValue.
    if (nexps == nvars) {
      codegen_.SetCallReturns(e, 1);
      codegen_.StoreVar(lh->v, e);
      return;
    }
    // Makes the values match the targets: missing ones become nil or further results of a final
    // call, as in `a, b = f()`.
    codegen_.AdjustAssign(nvars, nexps, e);
    // `a = 1, 2, 3` has two values too many. Freeing their registers leaves the 1 on top for
    // StoreTopValue.
    if (nexps > nvars) codegen_.FreeRegs(nexps - nvars);
  }
  // Each level of the recursion takes one value off the top as it returns, so the last target is
  // served first.
  codegen_.StoreTopValue(lh->v);
}

// whilestat -> WHILE cond DO block END
template <bool kFacts>
void Parser<kFacts>::WhileStat(int line) {
  lexer_.Next();  // skip WHILE
  WhileLoop loop;
  codegen_.OpenWhile(loop);
  ExpDesc v;
  Expr(v);
  // The condition is read before the body, but its code is taken out here and put back after the
  // body by PasteWhileCondition. The loop then tests at its end and needs only one jump per pass.
  codegen_.CutWhileCondition(loop, v, lexer_.line());
  BlockScope block;
  codegen_.EnterBlock(block, true);
  CheckNext(kTokenDo);
  Block();
  // Comes before LeaveBlock, so that a `break` lands behind the pasted condition and does not run
  // it again.
  codegen_.PasteWhileCondition(loop);
  CheckMatch(kTokenEnd, kTokenWhile, line);
  codegen_.LeaveBlock();
  codegen_.CloseWhile(loop);
}

// repeatstat -> REPEAT block UNTIL cond
template <bool kFacts>
void Parser<kFacts>::RepeatStat(int line) {
  // Start of the body, where the jumps of a false condition return to.
  int repeat_init = codegen_.GetLabel();
  BlockScope block;
  codegen_.EnterBlock(block, true);
  lexer_.Next();
  // The body's scope is closed before the condition is parsed. In `repeat local x = f() until x`
  // the last x is therefore not the local one.
  Block();
  CheckMatch(kTokenUntil, kTokenRepeat, line);
  ExpDesc v;
  codegen_.PatchList(Cond(v), repeat_init);
  codegen_.LeaveBlock();
}

// forbody -> DO block
template <bool kFacts>
void Parser<kFacts>::ForBody(const ForLoop& loop, int line, int nvars) {
  BlockScope block;
  // The loop's variables become visible only now, after its expressions were parsed, so `for i =
  // i, 10` reads an outer i. They belong to the scope that ForStat opened, not to the block
  // entered below.
  codegen_.AdjustLocalVars(nvars);
  CheckNext(kTokenDo);
  codegen_.EnterBlock(block, true);
  // Marks the first instruction of the body, which CloseFor needs as the target of its jump back.
  int prep = codegen_.GetLabel();
  Block();
  // Generated inside the breakable block, so a `break` ends up after the loop instruction.
  codegen_.CloseFor(loop, prep, line, nvars);
  codegen_.LeaveBlock();
}

// fornum -> NAME = exp1 , exp1 [, exp1] forbody
template <bool kFacts>
void Parser<kFacts>::ForNum(const Name* var_name, Place var_at, int line) {
  // Taken before any expression is generated, so the loop's base is the register that the first
  // value will use.
  ForLoop loop = codegen_.BeginFor(true);
  codegen_.NewLocalVar(var_name, 0, Declare(var_name, UnusedKind::kLoopVariable, var_at));
  // The parentheses keep the hidden variables out of reach, since no name in a script can contain
  // them. Their order matches the order in which the values are pushed: start, limit, step.
  codegen_.NewLocalVar(lexer_.names().Intern("(for limit)"), 1);
  codegen_.NewLocalVar(lexer_.names().Intern("(for step)"), 2);
  CheckNext('=');
  Exp1();
  CheckNext(',');
  Exp1();
  bool has_step = TestNext(',');
  if (has_step) Exp1();
  // Told whether a step was written, because all three registers must be filled before the loop
  // starts.
  codegen_.OpenNumericFor(has_step);
  ForBody(loop, line, 3);
}

// forlist -> NAME {, NAME} IN explist1 forbody
template <bool kFacts>
void Parser<kFacts>::ForList(const Name* index_name, Place index_at) {
  ExpDesc e;
  int nvars = 0;
  ForLoop loop = codegen_.BeginFor(false);
  // The generator and the state come before the written names, so `for k, v in` makes nvars 4.
  codegen_.NewLocalVar(lexer_.names().Intern("(for generator)"), nvars++);
  codegen_.NewLocalVar(lexer_.names().Intern("(for state)"), nvars++);
  codegen_.NewLocalVar(index_name, nvars++,
                       Declare(index_name, UnusedKind::kLoopVariable, index_at));
  while (TestNext(',')) {
    const Name* name = CheckName();
    codegen_.NewLocalVar(name, nvars++, Declare(name, UnusedKind::kLoopVariable, name_at_));
  }
  CheckNext(kTokenIn);
  int line = lexer_.line();
  // Stretches or cuts the list to one value per variable. For `for k, v in pairs(t)` one
  // expression is extended to four values.
  codegen_.AdjustAssign(nvars, ExpList1(e), e);
  codegen_.OpenGenericFor(loop);
  ForBody(loop, line, nvars);
}

// forstat -> FOR (fornum | forlist) END
template <bool kFacts>
void Parser<kFacts>::ForStat(int line) {
  BlockScope block;
  // This outer scope holds the hidden and named loop variables, so they end with the loop. It
  // isn't the breakable one; ForBody enters that.
  codegen_.EnterBlock(block, false);
  lexer_.Next();  // skip FOR
  const Name* var_name = CheckName();
  // Copied because the next CheckName overwrites name_at_.
  const Place var_at = name_at_;
  switch (Current()) {
    case '=':
      ForNum(var_name, var_at, line);
      break;
    case ',':
    case kTokenIn:
      ForList(var_name, var_at);
      break;
    default:
      lexer_.SyntaxError("`=' or `in' expected");
  }
  CheckMatch(kTokenEnd, kTokenFor, line);
  codegen_.LeaveBlock();
}

// test_then_block -> [IF | ELSEIF] cond THEN block; returns the jumps taken
// when the condition is false
template <bool kFacts>
int Parser<kFacts>::TestThenBlock() {
  lexer_.Next();  // skip IF or ELSEIF
  ExpDesc v;
  // Returned unpatched: only IfStat knows where the next branch, or the end, will be.
  int false_list = Cond(v);
  CheckNext(kTokenThen);
  Block();
  return false_list;
}

// ifstat -> IF cond THEN block {ELSEIF cond THEN block} [ELSE block] END
template <bool kFacts>
void Parser<kFacts>::IfStat(int line) {
  // Collects the jumps that lead from the end of each branch to the end of the whole statement.
  int escape_list = kNoJump;
  int false_list = TestThenBlock();
  while (Current() == kTokenElseIf) {
    // The jump out must be generated before the false jumps are patched to here. Otherwise a false
    // condition would land on that jump and skip the next branch.
    codegen_.Concat(escape_list, codegen_.Jump());
    codegen_.PatchToHere(false_list);
    false_list = TestThenBlock();
  }
  if (Current() == kTokenElse) {
    codegen_.Concat(escape_list, codegen_.Jump());
    codegen_.PatchToHere(false_list);
    lexer_.Next();
    Block();
  } else {
    // Without an `else` the last false condition leads to the same end as the finished branches.
    codegen_.Concat(escape_list, false_list);
  }
  codegen_.PatchToHere(escape_list);
  CheckMatch(kTokenEnd, kTokenIf, line);
}

// funcname -> NAME {`.' NAME} [`:' NAME]; returns whether it takes `self'
template <bool kFacts>
bool Parser<kFacts>::FuncName(ExpDesc& v) {
  const std::size_t mark = kFacts ? analysis_->Mark() : 0;
  codegen_.SingleVar(CheckName(), v);
  // Saved, like the kind below, because Field overwrites name_ and turns v into an indexed place.
  const Name* first = name_;
  const Place at = name_at_;
  const bool global = v.kind == ExpKind::kGlobal;
  if (kFacts) analysis_->Variable(first, at);
  int fields = 0;
  for (; Current() == '.'; fields++) {
    Field(v);
    // Only the first field is told, so for `a.b.c` the Analysis hears of `a.b` and not of `c`.
    if (kFacts && fields == 0 && global) analysis_->FieldRead(first, at, name_, name_at_);
  }
  if (Current() != ':') {
    // `function name` assigns the name, `function lib.name` the field
    if (kFacts && fields == 0) {
      if (global)
        analysis_->Assigned(mark);
      else
        analysis_->LocalAssigned(first);
    }
    // The field read follows the global's own reference at mark. With more fields, or with a
    // method name after `:`, nothing is marked as assigned.
    if (kFacts && fields == 1 && global) analysis_->Assigned(mark + 1);
    return false;
  }
  Field(v);
  return true;
}

// funcstat -> FUNCTION funcname body
template <bool kFacts>
void Parser<kFacts>::FuncStat(int line) {
  ExpDesc v, b;
  lexer_.Next();  // skip FUNCTION
  bool need_self = FuncName(v);
  Body(b, need_self, line);
  codegen_.StoreVar(v, b);
  // Gives the store the line of `function`; it would otherwise carry the line of the closing
  // `end`.
  codegen_.FixLine(line);
}

// localfunc -> LOCAL FUNCTION NAME body
template <bool kFacts>
void Parser<kFacts>::LocalFunc() {
  ExpDesc v, b;
  const Name* name = CheckName();
  const int id = Declare(name, UnusedKind::kLocal, name_at_, true);
  codegen_.NewLocalVar(name, 0, id);
  codegen_.InitLocalFunction(v);
  // Done before Body, unlike in LocalStat, so that the function can call itself by its own name.
  codegen_.AdjustLocalVars(1);
  // The two calls enclose the body, which lets the Analysis tell a reference made within the
  // function from one outside.
  if (kFacts) analysis_->SetInBody(id, true);
  Body(b, false, lexer_.line());
  if (kFacts) analysis_->SetInBody(id, false);
  codegen_.StoreVar(v, b);
  // Comes after the store, so the local's recorded range begins only once it holds the function.
  codegen_.StartLastLocal();
}

// localstat -> LOCAL NAME {`,' NAME} [`=' explist1]
template <bool kFacts>
void Parser<kFacts>::LocalStat() {
  int nvars = 0;
  int nexps = 0;
  ExpDesc e;
  do {
    const Name* name = CheckName();
    codegen_.NewLocalVar(name, nvars++, Declare(name, UnusedKind::kLocal, name_at_));
  } while (TestNext(','));
  if (TestNext('=')) nexps = ExpList1(e);
  // Without `=` nexps is 0 and every variable is set to nil; `local a, b = f()` takes two results
  // of the call.
  codegen_.AdjustAssign(nvars, nexps, e);
  // Comes last, so that in `local x = x` the right side still means the outer x.
  codegen_.AdjustLocalVars(nvars);
}

// retstat -> RETURN [explist1]
template <bool kFacts>
void Parser<kFacts>::RetStat() {
  ExpDesc e;
  int count = 0;
  lexer_.Next();  // skip RETURN
  // The last value is left open in e, so CodeReturn can still treat a final call, as in `return
  // f(x)`, in its own way.
  if (!BlockFollow(Current()) && Current() != ';') count = ExpList1(e);
  codegen_.CodeReturn(e, count);
}

// Returns whether the statement must be the last of its block.
template <bool kFacts>
bool Parser<kFacts>::Statement() {
  // Kept from the first token, so a missing `end` can be reported with the line on which the
  // statement began.
  int line = lexer_.line();
  switch (Current()) {
    case kTokenIf:
      IfStat(line);
      return false;
    case kTokenWhile:
      WhileStat(line);
      return false;
    case kTokenDo:
      lexer_.Next();
      Block();
      CheckMatch(kTokenEnd, kTokenDo, line);
      return false;
    case kTokenFor:
      ForStat(line);
      return false;
    case kTokenRepeat:
      RepeatStat(line);
      return false;
    case kTokenFunction:
      FuncStat(line);
      return false;
    case kTokenLocal:
      lexer_.Next();
      if (TestNext(kTokenFunction))
        LocalFunc();
      else
        LocalStat();
      return false;
    case kTokenReturn:
      RetStat();
      // True makes Chunk stop, so a statement written after `return` or `break` in the same block
      // is an error.
      return true;
    case kTokenBreak:
      lexer_.Next();  // skip BREAK
      codegen_.CodeBreak();
      return true;
    default:
      ExprStat();
      return false;
  }
}

// The members defined in this file, for both kinds of parse (the class
// itself is instantiated in parser.cpp).
#define LUAC50_PARSER_STAT_MEMBERS(FACTS)                                          \
  template void Parser<FACTS>::ExprStat();                                         \
  template void Parser<FACTS>::Assignment(LhsAssign*, int);                        \
  template void Parser<FACTS>::WhileStat(int);                                     \
  template void Parser<FACTS>::RepeatStat(int);                                    \
  template void Parser<FACTS>::ForBody(const ForLoop&, int, int);                  \
  template void Parser<FACTS>::ForNum(const Name*, Place, int);                    \
  template void Parser<FACTS>::ForList(const Name*, Place);                        \
  template void Parser<FACTS>::ForStat(int);                                       \
  template int Parser<FACTS>::TestThenBlock();                                     \
  template void Parser<FACTS>::IfStat(int);                                        \
  template bool Parser<FACTS>::FuncName(ExpDesc&);                                 \
  template void Parser<FACTS>::FuncStat(int);                                      \
  template void Parser<FACTS>::LocalFunc();                                        \
  template void Parser<FACTS>::LocalStat();                                        \
  template void Parser<FACTS>::RetStat();                                          \
  template bool Parser<FACTS>::Statement();
// These definitions are not visible to parser.cpp, so a statement member left out of the list
// would fail to link.
LUAC50_PARSER_STAT_MEMBERS(false)
LUAC50_PARSER_STAT_MEMBERS(true)
#undef LUAC50_PARSER_STAT_MEMBERS

}  // namespace luac50

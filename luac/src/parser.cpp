// Parser for Lua 5.0 (one pass), expression side: helpers, blocks, function
// bodies and expressions. Each function reads one rule of the grammar and
// asks the code generator for its code.
#include "parser.h"

#include <utility>

namespace luac50 {

namespace {

// Greatest depth that Chunk and SubExpr may reach together, as both raise nest_level_. It bounds
// the recursion of the rule functions, so deeply nested text ends in a syntax error and not in an
// exhausted C++ stack; level 200 still passes, level 201 fails.
constexpr int kMaxSyntaxLevels = 200;

// SubExpr takes an operator when its left value is above the current limit, then parses the right
// operand with the right value as the new limit. Equal values group to the left; a smaller right
// value groups to the right: in `a^b^c` the second `^` has left 10 > 9, so it joins the right
// operand.
struct Priority {
  int left, right;
};
// Indexed by BinOp: left and right binding power.
constexpr Priority kPriority[] = {
    {6, 6}, {6, 6}, {7, 7}, {7, 7}, {10, 9}, {5, 4},
    {3, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3}, {2, 2}, {1, 1}};
// Lies between `*` (7) and `^` (10), so `-a^b` is read as -(a^b) and `-a*b` as (-a)*b.
constexpr int kUnaryPriority = 8;

// `-` is found here and in BinOpOf. Position decides: SubExpr asks here only at the start of an
// operand, and asks BinOpOf only after one.
UnOp UnOpOf(int token) {
  switch (token) {
    case kTokenNot: return UnOp::kNot;
    case '-': return UnOp::kMinus;
    default: return UnOp::kNone;
  }
}

// kNone is what ends the operator loop in SubExpr, so any token that is not listed simply closes
// the expression.
BinOp BinOpOf(int token) {
  switch (token) {
    case '+': return BinOp::kAdd;
    case '-': return BinOp::kSub;
    case '*': return BinOp::kMul;
    case '/': return BinOp::kDiv;
    case '^': return BinOp::kPow;
    case kTokenConcat: return BinOp::kConcat;
    case kTokenNe: return BinOp::kNe;
    case kTokenEq: return BinOp::kEq;
    case '<': return BinOp::kLt;
    case kTokenLe: return BinOp::kLe;
    case '>': return BinOp::kGt;
    case kTokenGe: return BinOp::kGe;
    case kTokenAnd: return BinOp::kAnd;
    case kTokenOr: return BinOp::kOr;
    default: return BinOp::kNone;
  }
}

}  // namespace

// Next loads the first token before Chunk, since the rule functions expect their first token to be
// current already. The finished Proto is moved out of fs, which lives only for this call.
template <bool kFacts>
std::unique_ptr<Proto> Parser<kFacts>::Run() {
  FuncState fs;
  codegen_.OpenFunction(fs, 0);
  lexer_.Next();
  Chunk();
  // Chunk also stops at a stray `end`, and after a `return` or `break`. Without this check the
  // rest of the text would be dropped silently, as with `return 1 x = 2`.
  if (Current() != kTokenEos) lexer_.SyntaxError("<eof> expected");
  codegen_.CloseFunction();
  return std::move(fs.f);
}

// ---------------------------------------------------------------- helpers
template <bool kFacts>
void Parser<kFacts>::EnterLevel() {
  if (++nest_level_ > kMaxSyntaxLevels) lexer_.SyntaxError("too many syntax levels");
}

template <bool kFacts>
void Parser<kFacts>::ErrorExpected(int token) {
  lexer_.SyntaxError("`" + lexer_.TokenToString(token) + "' expected");
}

// Consumes the token only on a match; otherwise the lexer stays put and the caller can try another
// rule.
template <bool kFacts>
bool Parser<kFacts>::TestNext(int token) {
  if (Current() != token) return false;
  lexer_.Next();
  return true;
}

template <bool kFacts>
void Parser<kFacts>::CheckNext(int token) {
  if (Current() != token) ErrorExpected(token);
  lexer_.Next();
}

// `where` is the line of the opening token `who`. The message names the opener only when it stands
// on another line than the one reached, where the reader could not find it at once.
template <bool kFacts>
void Parser<kFacts>::CheckMatch(int what, int who, int where) {
  if (TestNext(what)) return;
  if (where == lexer_.line()) ErrorExpected(what);
  lexer_.SyntaxError("`" + lexer_.TokenToString(what) + "' expected (to close `" +
                     lexer_.TokenToString(who) + "' at line " + std::to_string(where) + ")");
}

template <bool kFacts>
void Parser<kFacts>::NameExpected() {
  lexer_.SyntaxError("<name> expected");
}

// Makes the name a string constant and not a variable, because `t.x` means `t["x"]`.
template <bool kFacts>
void Parser<kFacts>::CheckNameExp(ExpDesc& e) { codegen_.StringExp(e, CheckName()); }

// The token is tested, not consumed: the caller of Chunk checks that it is the right closer. The
// end of the text counts too, so an unclosed block stops here and the caller reports the missing
// token.
template <bool kFacts>
bool Parser<kFacts>::BlockFollow(int token) {
  switch (token) {
    case kTokenElse:
    case kTokenElseIf:
    case kTokenEnd:
    case kTokenUntil:
    case kTokenEos:
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------- blocks and functions
// chunk -> { stat [`;'] }
template <bool kFacts>
void Parser<kFacts>::Chunk() {
  bool is_last = false;
  EnterLevel();
  while (!is_last && !BlockFollow(Current())) {
    is_last = Statement();
    TestNext(';');
    // No expression value outlives its statement, so registers are given back here before the next
    // one starts.
    codegen_.ReleaseTemporaries();
  }
  LeaveLevel();
}

template <bool kFacts>
void Parser<kFacts>::Block() {
  // The scope record lives on the C++ stack, so LeaveBlock must run before this function returns.
  // Loops enter a further scope of their own with true.
  BlockScope block;
  codegen_.EnterBlock(block, false);
  Chunk();
  codegen_.LeaveBlock();
}

// parlist -> [ param { `,' param } ]
template <bool kFacts>
void Parser<kFacts>::ParList() {
  int count = 0;
  bool dots = false;
  Place dots_at;
  if (Current() != ')') {
    do {
      switch (Current()) {
        case kTokenDots:
          dots = true;
          // Taken before Next moves on, because `arg` is declared only after the loop.
          dots_at = {lexer_.token().start, lexer_.token().line};
          lexer_.Next();
          break;
        case kTokenName: {
          const Name* name = CheckName();
          codegen_.NewLocalVar(name, count++, Declare(name, UnusedKind::kArgument, name_at_));
          break;
        }
        default:
          lexer_.SyntaxError("<name> or `...' expected");
      }
    } while (!dots && TestNext(','));
  }
  // -1 is also what the Declare helper returns without facts: no id.
  int arg_id = -1;
  // In Lua 5.0 `...` gives the function a local named `arg`, which the text never declares. It is
  // reported at the place of the dots.
  if (dots && kFacts)
    arg_id = analysis_->Declare(lexer_.names().Intern("arg"), UnusedKind::kArgument, dots_at,
                                false, true);
  codegen_.CloseParameters(count, dots, arg_id);
}

// body -> `(' parlist `)' chunk END
template <bool kFacts>
void Parser<kFacts>::Body(ExpDesc& e, bool need_self, int line) {
  // Each nested function has its own FuncState on the C++ stack; it must outlive CloseFunction
  // because CodeClosure still reads it.
  FuncState fs;
  codegen_.OpenFunction(fs, line);
  CheckNext('(');
  // Created before the written parameters so that it is the first one: a call `a:f(x)` passes `a`
  // ahead of `x`.
  if (need_self) codegen_.CreateLocal(lexer_.names().Intern("self"));
  ParList();
  CheckNext(')');
  Chunk();
  CheckMatch(kTokenEnd, kTokenFunction, line);
  // Closing returns to the enclosing function, and the instruction that makes the closure belongs
  // there, so CodeClosure has to come second.
  codegen_.CloseFunction();
  codegen_.CodeClosure(fs, e);
}

// ---------------------------------------------------------------- expressions
// explist1 -> expr { `,' expr }
template <bool kFacts>
int Parser<kFacts>::ExpList1(ExpDesc& v) {
  // Puts all values but the last into successive registers and leaves the last one open in v. The
  // caller can then still decide how many results a final call gives, as in `f(a, g())`. The count
  // includes that last one and is at least 1.
  int n = 1;
  Expr(v);
  while (TestNext(',')) {
    codegen_.ExpToNextReg(v);
    Expr(v);
    n++;
  }
  return n;
}

// field -> [`.' | `:'] NAME
template <bool kFacts>
void Parser<kFacts>::Field(ExpDesc& v) {
  ExpDesc key;
  // The table is loaded before the key is read. Afterwards v only describes the indexed place, so
  // the caller can still either read it or assign to it.
  codegen_.ExpToAnyReg(v);
  lexer_.Next();  // skip the dot or colon
  CheckNameExp(key);
  codegen_.Indexed(v, key);
}

// index -> `[' expr `]'
template <bool kFacts>
void Parser<kFacts>::YIndex(ExpDesc& v) {
  lexer_.Next();  // skip '['
  Expr(v);
  codegen_.ExpToVal(v);
  CheckNext(']');
}

// recfield -> (NAME | index) `=' expr
template <bool kFacts>
void Parser<kFacts>::RecField(TableConstructor& cc) {
  ExpDesc key, val;
  codegen_.BeginRecordField(cc);
  if (Current() == kTokenName) {
    // Only keys written as names are counted here: `{x=1, [2]=3}` adds 1, not 2.
    cc.num_hash++;
    CheckNameExp(key);
  } else {
    YIndex(key);
  }
  CheckNext('=');
  // The key is settled before the value is parsed, so it is evaluated first and the value's code
  // can't disturb it.
  codegen_.ExpToRK(key);
  Expr(val);
  codegen_.EndRecordField(cc, key, val);
}

// listfield -> expr
template <bool kFacts>
void Parser<kFacts>::ListField(TableConstructor& cc) {
  // The value stays pending in cc.item until Constructor calls CloseListItem before the next
  // field, or CloseConstructor after the last. The last item has to be told apart because a final
  // call, as in `{f()}`, gives all its results.
  Expr(cc.item);
  codegen_.CountListItem(cc);
}

// constructor -> `{' [ field { fieldsep field } [fieldsep] ] `}'
template <bool kFacts>
void Parser<kFacts>::Constructor(ExpDesc& t) {
  int line = lexer_.line();
  TableConstructor cc;
  codegen_.OpenConstructor(cc, t);
  CheckNext('{');
  do {
    // Together with the loop condition this accepts a `;` before any field, so `{;1}` and `{1,;2}`
    // are both valid.
    TestNext(';');
    // Covers the empty constructor and a separator before the brace, as in `{1,}`.
    if (Current() == '}') break;
    codegen_.CloseListItem(cc);
    switch (Current()) {
      case kTokenName:
        // A name can start `x = 1` or an expression such as `x + 1`. One token of lookahead
        // decides, without consuming the name.
        lexer_.LookAhead();
        if (lexer_.ahead().kind != '=')
          ListField(cc);
        else
          RecField(cc);
        break;
      case '[':
        RecField(cc);
        break;
      default:
        ListField(cc);
        break;
    }
  } while (TestNext(',') || TestNext(';'));
  CheckMatch('}', '{', line);
  codegen_.CloseConstructor(cc);
}

// funcargs -> `(' [ explist1 ] `)' | constructor | STRING
template <bool kFacts>
void Parser<kFacts>::FuncArgs(ExpDesc& f) {
  ExpDesc args;
  int line = lexer_.line();
  switch (Current()) {
    case '(':
      // A `(` on a new line could continue the call or begin a new statement, so it is refused.
      // String and table arguments are not checked this way.
      if (line != lexer_.last_line())
        lexer_.SyntaxError("ambiguous syntax (function call x new statement)");
      lexer_.Next();
      if (Current() != ')') {
        ExpList1(args);
        // Lets a final call pass on all its results, as in `f(g())`. It is called whatever the
        // last argument is.
        codegen_.SetCallReturns(args, kMultRet);
      }
      CheckMatch(')', '(', line);
      break;
    case '{':
      Constructor(args);
      break;
    case kTokenString:
      codegen_.StringExp(args, lexer_.token().name);
      lexer_.Next();
      break;
    default:
      lexer_.SyntaxError("function arguments expected");
  }
  codegen_.CodeCall(f, args, line);
}

// prefixexp -> NAME | `(' expr `)'
template <bool kFacts>
void Parser<kFacts>::PrefixExp(ExpDesc& v) {
  switch (Current()) {
    case '(': {
      int line = lexer_.line();
      lexer_.Next();
      Expr(v);
      CheckMatch(')', '(', line);
      // Turns the variable into a plain value, so `(a) = 1` fails the kind check in Assignment,
      // and `(f())` gives exactly one value.
      codegen_.DischargeVars(v);
      return;
    }
    case kTokenName:
      codegen_.SingleVar(CheckName(), v);
      if (kFacts) analysis_->Variable(name_, name_at_);
      return;
    default:
      lexer_.SyntaxError("unexpected symbol");
  }
}

// primaryexp -> prefixexp { `.' NAME | `[' exp `]' | `:' NAME funcargs | funcargs }
// With facts, a read of `global.name` is told to the Analysis, and
// plain_field_ says whether the whole expression was exactly that.
template <bool kFacts>
void Parser<kFacts>::PrimaryExp(ExpDesc& v) {
  // Saved before PrefixExp consumes the token.
  [[maybe_unused]] const Place at =
      kFacts ? Place{lexer_.token().start, lexer_.token().line} : Place{};
  PrefixExp(v);
  [[maybe_unused]] const Name* first = name_;
  [[maybe_unused]] int suffixes = 0;
  [[maybe_unused]] bool global_field = false;
  for (;; suffixes++) {
    switch (Current()) {
      case '.':
        if constexpr (kFacts) {
          // Must be tested before Field, which makes v an indexed place. Hence it holds only for
          // the first suffix, where `first` is still the global's own name.
          if (v.kind == ExpKind::kGlobal) {
            Field(v);
            analysis_->FieldRead(first, at, name_, name_at_);
            global_field = true;
            break;
          }
        }
        Field(v);
        break;
      case '[': {
        ExpDesc key;
        // The table gets its register before the key's code is generated, which keeps evaluation
        // from left to right.
        codegen_.ExpToAnyReg(v);
        YIndex(key);
        codegen_.Indexed(v, key);
        break;
      }
      case ':': {
        ExpDesc key;
        lexer_.Next();
        CheckNameExp(key);
        // Self sets up both the method and the object as first argument, so no ExpToNextReg is
        // needed before FuncArgs.
        codegen_.Self(v, key);
        FuncArgs(v);
        break;
      }
      case '(':
      case kTokenString:
      case '{':
        // A call expects the function in a register with its arguments directly above it.
        codegen_.ExpToNextReg(v);
        FuncArgs(v);
        break;
      default:
        // set last: an expression inside this one has set it before
        if constexpr (kFacts) plain_field_ = global_field && suffixes == 1;
        return;
    }
  }
}

// simpleexp -> NUMBER | STRING | NIL | TRUE | FALSE | constructor
//            | FUNCTION body | primaryexp
template <bool kFacts>
void Parser<kFacts>::SimpleExp(ExpDesc& v) {
  switch (Current()) {
    case kTokenNumber:
      codegen_.NumberExp(v, lexer_.token().num);
      lexer_.Next();
      break;
    case kTokenString:
      codegen_.StringExp(v, lexer_.token().name);
      lexer_.Next();
      break;
    case kTokenNil:
      // nil, true and false only set the kind; no code is generated until the value is used.
      v.Init(ExpKind::kNil, 0);
      lexer_.Next();
      break;
    case kTokenTrue:
      v.Init(ExpKind::kTrue, 0);
      lexer_.Next();
      break;
    case kTokenFalse:
      v.Init(ExpKind::kFalse, 0);
      lexer_.Next();
      break;
    case '{':
      Constructor(v);
      break;
    case kTokenFunction:
      lexer_.Next();
      Body(v, false, lexer_.line());
      break;
    default:
      PrimaryExp(v);
      break;
  }
}

// subexpr -> (simpleexp | unop subexpr) { binop subexpr }, where each binop
// binds more tightly than limit. Returns the first operator it did not take.
template <bool kFacts>
BinOp Parser<kFacts>::SubExpr(ExpDesc& v, int limit) {
  // Counted here because parentheses, chains of unary operators and right operands all recurse
  // through this function.
  EnterLevel();
  UnOp uop = UnOpOf(Current());
  if (uop != UnOp::kNone) {
    lexer_.Next();
    SubExpr(v, kUnaryPriority);
    codegen_.Prefix(uop, v);
  } else {
    SimpleExp(v);
  }
  BinOp op = BinOpOf(Current());
  // In `a + b * c` the right operand of `+` is parsed with limit 6, and `*` (7) is taken inside
  // it. In `a - b + c` the inner call refuses `+`, since 6 is not above 6, and returns it; this
  // loop then applies it to `a - b`.
  while (op != BinOp::kNone && kPriority[static_cast<int>(op)].left > limit) {
    ExpDesc v2;
    lexer_.Next();
    // Must precede the right operand's code: the left value has to be secured first, and `and` and
    // `or` need their jump between the two.
    codegen_.Infix(op, v);
    BinOp next_op = SubExpr(v2, kPriority[static_cast<int>(op)].right);
    codegen_.Postfix(op, v, v2);
    op = next_op;
  }
  LeaveLevel();
  return op;
}

// Every left value is above -1, so no operator is refused.
template <bool kFacts>
void Parser<kFacts>::Expr(ExpDesc& v) { SubExpr(v, -1); }

// exp1 -> expr, in the next register
template <bool kFacts>
void Parser<kFacts>::Exp1() {
  ExpDesc e;
  Expr(e);
  codegen_.ExpToNextReg(e);
}

// cond -> expr; returns the jumps taken when it is false
template <bool kFacts>
int Parser<kFacts>::Cond(ExpDesc& v) {
  Expr(v);
  return codegen_.CodeCondition(v);
}

// `mark` is taken before the target is parsed, so a global is the reference at mark and a field
// read of it the one at mark + 1. For `lib.name = 1` only the field counts as assigned, while
// `lib` itself remains a read. Other indexed targets, such as `t[i]`, change nothing.
template <bool kFacts>
void Parser<kFacts>::TargetAssigned(std::size_t mark, ExpKind kind) {
  // a plain name: the last one taken
  if (kind == ExpKind::kLocal || kind == ExpKind::kUpvalue)
    analysis_->LocalAssigned(name_);
  else if (kind == ExpKind::kGlobal)
    analysis_->Assigned(mark);
  else if (kind == ExpKind::kIndexed && plain_field_)
    analysis_->Assigned(mark + 1);
}

// The members defined in this file, for both kinds of parse.
template class Parser<false>;
template class Parser<true>;

namespace {

// Without facts, the parser that knows of no Analysis: the plain compile
// pays nothing for them.
std::unique_ptr<Proto> CompileText(const std::string& text, const std::string& chunk_name,
                                   ScriptFacts* facts) {
  if (!facts) return Parser<false>(text, chunk_name, nullptr).Run();
  Analysis analysis(text.size());
  Parser<true> parser(text, chunk_name, &analysis);
  std::unique_ptr<Proto> f = parser.Run();
  // Must run while the parser is alive, because it reads from the parser's lexer.
  analysis.Finish(parser.lexer(), facts);
  return f;
}

}  // namespace

std::unique_ptr<Proto> CompileWithFacts(const std::string& text, const std::string& chunk_name,
                                        ScriptFacts* facts) {
  // A first line that starts with `#`, as in a Unix script, is not Lua code.
  if (text.empty() || text[0] != '#') return CompileText(text, chunk_name, facts);
  // skip the first line, keeping its newline so line numbers stay right
  size_t nl = text.find('\n');
  // With no newline the whole text is that one line, and what is compiled is an empty program.
  const std::string rest = (nl == std::string::npos) ? std::string("\n") : text.substr(nl);
  std::unique_ptr<Proto> f = CompileText(rest, chunk_name, facts);
  if (facts && nl != std::string::npos) {
    // where each line begins in `text`, not in `rest`
    const int skipped = static_cast<int>(nl);
    // Offsets were counted in `rest`. For "#!x\nfoo" nl is 3, so a line beginning at 1 in `rest`
    // begins at 4 in `text`. Line numbers need no change, as the newline was kept.
    for (Unused& unused : facts->unused) unused.at.line_at += skipped;
    for (GlobalRead& read : facts->reads) read.at.line_at += skipped;
  }
  return f;
}

std::unique_ptr<Proto> Compile(const std::string& text, const std::string& chunk_name) {
  return CompileWithFacts(text, chunk_name, nullptr);
}

}  // namespace luac50

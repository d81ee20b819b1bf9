// Parser for Lua 5.0: the grammar, in one pass, driving the code generator.
#pragma once

#include <memory>
#include <string>

#include "codegen.h"
#include "lexer.h"
#include "luac50/luac.h"

namespace luac50 {

// Compile, also gathering `facts` when not null.
std::unique_ptr<Proto> CompileWithFacts(const std::string& text, const std::string& chunk_name,
                                        ScriptFacts* facts);

// kFacts: `analysis` (not null then) is told what the parse finds (see
// Analysis). Without, none of that is in the code: the plain compile pays
// nothing for it.
template <bool kFacts>
class Parser {
 public:
  Parser(const std::string& text, const std::string& chunk_name, Analysis* analysis)
      : lexer_(text, chunk_name), codegen_(lexer_, analysis), analysis_(analysis) {
    if (analysis) analysis->SetLexer(&lexer_, &lexer_.names());
  }

  // Parses the whole text; returns its main function.
  std::unique_ptr<Proto> Run();
  const Lexer& lexer() const { return lexer_; }

 private:
  Lexer lexer_;
  CodeGen codegen_;
  Analysis* analysis_;  // null without kFacts
  int nest_level_ = 0;
  // The last name CheckName took, and where it stands in the text (kFacts).
  const Name* name_ = nullptr;
  Place name_at_;
  // The last PrimaryExp was exactly `global.name` (kFacts).
  bool plain_field_ = false;

  int Declare(const Name* name, UnusedKind kind, Place at, bool is_function = false) {
    if constexpr (kFacts) return analysis_->Declare(name, kind, at, is_function);
    return -1;
  }
  // The primary expression read since reference `mark` is an assignment's target.
  void TargetAssigned(std::size_t mark, ExpKind kind);

  int Current() const { return lexer_.token().kind; }
  void EnterLevel();
  void LeaveLevel() { --nest_level_; }
  [[noreturn]] void ErrorExpected(int token);
  bool TestNext(int token);
  void CheckNext(int token);
  void CheckMatch(int what, int who, int where);
  // Inline, its error out of line: every name of the text comes here.
  const Name* CheckName() {
    if (Current() != kTokenName) NameExpected();
    const Name* s = lexer_.token().name;
    if constexpr (kFacts) {
      name_ = s;
      name_at_ = {lexer_.token().start, lexer_.token().line};
    }
    lexer_.Next();
    return s;
  }
  [[noreturn]] LUAC50_COLD void NameExpected();
  void CheckNameExp(ExpDesc& e);
  static bool BlockFollow(int token);

  // Blocks and functions (parser.cpp).
  void Chunk();
  void Block();
  void ParList();
  void Body(ExpDesc& e, bool need_self, int line);

  // Expressions (parser.cpp).
  int ExpList1(ExpDesc& v);
  void Field(ExpDesc& v);
  void YIndex(ExpDesc& v);
  void RecField(TableConstructor& cc);
  void ListField(TableConstructor& cc);
  void Constructor(ExpDesc& t);
  void FuncArgs(ExpDesc& f);
  void PrefixExp(ExpDesc& v);
  void PrimaryExp(ExpDesc& v);
  void SimpleExp(ExpDesc& v);
  BinOp SubExpr(ExpDesc& v, int limit);
  void Expr(ExpDesc& v);
  void Exp1();
  int Cond(ExpDesc& v);

  // Statements (parser_stat.cpp).
  bool Statement();
  void ExprStat();
  void Assignment(LhsAssign* lh, int nvars);
  void WhileStat(int line);
  void RepeatStat(int line);
  void ForBody(const ForLoop& loop, int line, int nvars);
  void ForNum(const Name* var_name, Place var_at, int line);
  void ForList(const Name* index_name, Place index_at);
  void ForStat(int line);
  int TestThenBlock();
  void IfStat(int line);
  bool FuncName(ExpDesc& v);
  void FuncStat(int line);
  void LocalFunc();
  void LocalStat();
  void RetStat();
};

}  // namespace luac50

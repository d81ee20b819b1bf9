// Parser for Lua 5.0: the grammar, in one pass, driving the code generator.
#pragma once

#include <memory>
#include <string>

#include "codegen.h"
#include "lexer.h"
#include "luac50/luac.h"

namespace luac50 {

class Parser {
 public:
  Parser(const std::string& text, const std::string& chunk_name)
      : lexer_(text, chunk_name), codegen_(lexer_) {}

  // Parses the whole text; returns its main function.
  std::unique_ptr<Proto> Run();

 private:
  Lexer lexer_;
  CodeGen codegen_;
  int nest_level_ = 0;

  int Current() const { return lexer_.token().kind; }
  void EnterLevel();
  void LeaveLevel() { --nest_level_; }
  [[noreturn]] void ErrorExpected(int token);
  bool TestNext(int token);
  void CheckNext(int token);
  void CheckMatch(int what, int who, int where);
  const Name* CheckName();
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
  void ForNum(const Name* var_name, int line);
  void ForList(const Name* index_name);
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

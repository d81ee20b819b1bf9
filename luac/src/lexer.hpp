// Lexer for the Lua 5.0 language.
#pragma once

#include <string>

#include "luac50/luac.hpp"

namespace luac50 {

enum Tok : int {
  TK_AND = 257, TK_BREAK, TK_DO, TK_ELSE, TK_ELSEIF, TK_END, TK_FALSE, TK_FOR,
  TK_FUNCTION, TK_IF, TK_IN, TK_LOCAL, TK_NIL, TK_NOT, TK_OR, TK_REPEAT,
  TK_RETURN, TK_THEN, TK_TRUE, TK_UNTIL, TK_WHILE,
  TK_CONCAT, TK_DOTS, TK_EQ, TK_GE, TK_LE, TK_NE,
  TK_NUMBER, TK_NAME, TK_STRING, TK_EOS
};
constexpr int FIRST_RESERVED = TK_AND;

struct Token {
  int token = TK_EOS;
  double num = 0;     // TK_NUMBER
  std::string str;    // TK_NAME / TK_STRING value
  std::string text;   // what the reference shows in messages for numbers/strings
};

class Lexer {
 public:
  Lexer(const std::string& text, const std::string& chunkname);

  Token t;          // current token
  Token ahead;      // look-ahead token (token == TK_EOS when none)
  int linenumber = 1;
  int lastline = 1;
  std::string source;  // chunk name

  void next();
  void lookahead();
  [[noreturn]] void syntaxError(const std::string& msg);
  [[noreturn]] void errorNear(const std::string& msg, const std::string& near);
  std::string tokenToString(int token) const;

 private:
  const std::string& src_;
  size_t pos_ = 0;
  int current_ = 0;
  std::string buf_;

  void advance();
  void incLine();
  void save(int c) { buf_.push_back(static_cast<char>(c)); }
  void saveAndNext() { save(current_); advance(); }
  [[noreturn]] void lexError(const std::string& msg, int token);
  void readNumeral(bool dot, Token& tk);
  void readLongString(Token* tk);
  void readString(int del, Token& tk);
  int lex(Token& tk);
};

}  // namespace luac50

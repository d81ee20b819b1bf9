// Lexer for Lua 5.0: tokens, literals, line numbers and the "near `TOKEN'" errors.
#pragma once

#include <string>

namespace luac50 {

// Single-character tokens are their own character code.
enum TokenKind : int {
  kTokenAnd = 257, kTokenBreak, kTokenDo, kTokenElse, kTokenElseIf, kTokenEnd,
  kTokenFalse, kTokenFor, kTokenFunction, kTokenIf, kTokenIn, kTokenLocal,
  kTokenNil, kTokenNot, kTokenOr, kTokenRepeat, kTokenReturn, kTokenThen,
  kTokenTrue, kTokenUntil, kTokenWhile,
  kTokenConcat, kTokenDots, kTokenEq, kTokenGe, kTokenLe, kTokenNe,
  kTokenNumber, kTokenName, kTokenString, kTokenEos
};
constexpr int kFirstReserved = kTokenAnd;

struct Token {
  int kind = kTokenEos;
  double num = 0;   // kTokenNumber
  std::string str;  // a name, a string's value, or a number's numeral
  char quote = 0;   // kTokenString: its opening delimiter, '"', '\'' or '[' (for [[...]])
};

class Lexer {
 public:
  Lexer(const std::string& text, const std::string& chunk_name);

  const Token& token() const { return token_; }
  // The token after token(), valid after LookAhead().
  const Token& ahead() const { return ahead_; }
  int line() const { return line_; }
  // Line of the last token consumed by Next().
  int last_line() const { return last_line_; }
  const std::string& source() const { return source_; }

  void Next();
  void LookAhead();
  // Errors name the chunk, the current line and the current token.
  [[noreturn]] void SyntaxError(const std::string& msg);
  [[noreturn]] void ErrorNear(const std::string& msg, const std::string& near);
  std::string TokenToString(int kind) const;

 private:
  const std::string& text_;
  std::string source_;
  size_t pos_ = 0;  // index of the character after current_
  int current_ = 0;
  std::string buf_;
  Token token_;
  Token ahead_;  // kind == kTokenEos when none
  int line_ = 1;
  int last_line_ = 1;

  void Advance();
  void IncLine();
  void Save(int c) { buf_.push_back(static_cast<char>(c)); }
  void SaveAndNext() { Save(current_); Advance(); }
  [[noreturn]] void LexError(const std::string& msg, int kind);
  void ReadNumeral(bool dot, Token& tk);
  double NumeralValue();
  void ReadLongString(Token* tk);
  void ReadString(int del, Token& tk);
  void ReadName(Token& tk);
  int Lex(Token& tk);
};

}  // namespace luac50

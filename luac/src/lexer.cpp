// Lexer for the Lua 5.0 language (written from the 5.0 reference manual).
#include "lexer.hpp"

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>

namespace luac50 {

namespace {

constexpr int EOZ = -1;

const char* const kTokenNames[] = {
    "and", "break", "do", "else", "elseif", "end", "false", "for",
    "function", "if", "in", "local", "nil", "not", "or", "repeat",
    "return", "then", "true", "until", "while",
    "..", "...", "==", ">=", "<=", "~=",
    "<number>", "<name>", "<string>", "<eof>"};

// "C" locale character classes, independent of the host locale.
bool isDigit(int c) { return c >= '0' && c <= '9'; }
bool isAlpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isCntrl(int c) { return (c >= 0 && c < 32) || c == 127; }

// Chunk name as shown in messages (the reference's 80-byte buffer rules).
std::string chunkId(const std::string& source) {
  const size_t bufflen = 80;
  if (!source.empty() && source[0] == '=') {
    std::string s = source.substr(1);
    if (s.size() > bufflen - 1) s.resize(bufflen - 1);
    return s;
  }
  if (!source.empty() && source[0] == '@') {
    std::string s = source.substr(1);
    size_t room = bufflen - sizeof(" `...' ");
    if (s.size() > room) return "..." + s.substr(s.size() - room);
    return s;
  }
  // a string source: [string "first line..."]
  size_t room = bufflen - sizeof(" [string \"...\"] ");
  std::string s = source;
  size_t len = s.find('\n');
  if (len == std::string::npos) len = s.size();
  if (len > room) len = room;
  std::string out = "[string \"";
  if (len < s.size()) {
    out += s.substr(0, len) + "...";
  } else {
    out += s;
  }
  out += "\"]";
  return out;
}

}  // namespace

Lexer::Lexer(const std::string& text, const std::string& chunkname)
    : source(chunkname), src_(text) {
  advance();
}

void Lexer::advance() {
  if (pos_ < src_.size())
    current_ = static_cast<unsigned char>(src_[pos_++]);
  else
    current_ = EOZ;
}

void Lexer::incLine() {
  advance();  // skip '\n'
  ++linenumber;
  if (linenumber >= INT_MAX - 2) errorNear("chunk has too many lines", "");
}

std::string Lexer::tokenToString(int token) const {
  if (token < FIRST_RESERVED) return std::string(1, static_cast<char>(token));
  return kTokenNames[token - FIRST_RESERVED];
}

void Lexer::errorNear(const std::string& msg, const std::string& near) {
  std::string tok = near;
  size_t z = tok.find('\0');
  if (z != std::string::npos) tok.resize(z);
  throw CompileError(chunkId(source) + ":" + std::to_string(linenumber) + ": " + msg +
                     " near `" + tok + "'");
}

void Lexer::syntaxError(const std::string& msg) {
  switch (t.token) {
    case TK_NAME: errorNear(msg, t.str);
    case TK_STRING:
    case TK_NUMBER: errorNear(msg, t.text);
    default: errorNear(msg, tokenToString(t.token));
  }
}

void Lexer::lexError(const std::string& msg, int token) {
  if (token == TK_EOS) errorNear(msg, tokenToString(TK_EOS));
  errorNear(msg, buf_);
}

void Lexer::next() {
  lastline = linenumber;
  if (ahead.token != TK_EOS) {
    t = std::move(ahead);
    ahead = Token();
    ahead.token = TK_EOS;
  } else {
    t.token = lex(t);
  }
}

void Lexer::lookahead() { ahead.token = lex(ahead); }

void Lexer::readNumeral(bool dot, Token& tk) {
  buf_.clear();
  if (dot) save('.');
  while (isDigit(current_)) saveAndNext();
  if (current_ == '.') {
    saveAndNext();
    if (current_ == '.') {
      saveAndNext();
      lexError("ambiguous syntax (decimal point x string concatenation)", TK_NUMBER);
    }
  }
  while (isDigit(current_)) saveAndNext();
  if (current_ == 'e' || current_ == 'E') {
    saveAndNext();
    if (current_ == '+' || current_ == '-') saveAndNext();
    while (isDigit(current_)) saveAndNext();
  }
  double v = 0;
  const char* b = buf_.data();
  const char* e = b + buf_.size();
  auto res = std::from_chars(b, e, v, std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range) {
    // strtod gives HUGE_VAL or 0 for these; keep its value
    v = std::strtod(buf_.c_str(), nullptr);
  } else if (res.ec != std::errc() || res.ptr != e) {
    lexError("malformed number", TK_NUMBER);
  }
  tk.num = v;
  tk.text = buf_;
}

void Lexer::readLongString(Token* tk) {
  int cont = 0;
  buf_.clear();
  save('[');
  saveAndNext();  // second '['
  if (current_ == '\n') incLine();
  for (;;) {
    switch (current_) {
      case EOZ:
        lexError(tk ? "unfinished long string" : "unfinished long comment", TK_EOS);
      case '[':
        saveAndNext();
        if (current_ == '[') {
          cont++;
          saveAndNext();
        }
        continue;
      case ']':
        saveAndNext();
        if (current_ == ']') {
          if (cont == 0) goto done;
          cont--;
          saveAndNext();
        }
        continue;
      case '\n':
        save('\n');
        incLine();
        if (!tk) buf_.clear();
        continue;
      default:
        saveAndNext();
    }
  }
done:
  saveAndNext();  // second ']'
  if (tk) {
    tk->text = buf_;
    tk->str = buf_.substr(2, buf_.size() - 4);
  }
}

void Lexer::readString(int del, Token& tk) {
  buf_.clear();
  saveAndNext();
  while (current_ != del) {
    switch (current_) {
      case EOZ:
        lexError("unfinished string", TK_EOS);
      case '\n':
        lexError("unfinished string", TK_STRING);
      case '\\':
        advance();  // the backslash is not kept
        switch (current_) {
          case 'a': save('\a'); advance(); break;
          case 'b': save('\b'); advance(); break;
          case 'f': save('\f'); advance(); break;
          case 'n': save('\n'); advance(); break;
          case 'r': save('\r'); advance(); break;
          case 't': save('\t'); advance(); break;
          case 'v': save('\v'); advance(); break;
          case '\n': save('\n'); incLine(); break;
          case EOZ: break;  // reported by the loop
          default:
            if (!isDigit(current_)) {
              saveAndNext();
            } else {
              int c = 0;
              int i = 0;
              do {
                c = 10 * c + (current_ - '0');
                advance();
              } while (++i < 3 && isDigit(current_));
              if (c > UCHAR_MAX) lexError("escape sequence too large", TK_STRING);
              save(c);
            }
        }
        break;
      default:
        saveAndNext();
    }
  }
  saveAndNext();  // closing delimiter
  tk.text = buf_;
  tk.str = buf_.substr(1, buf_.size() - 2);
}

int Lexer::lex(Token& tk) {
  for (;;) {
    switch (current_) {
      case '\n':
        incLine();
        continue;
      case '-':
        advance();
        if (current_ != '-') return '-';
        advance();
        if (current_ == '[') {
          advance();
          if (current_ == '[') {
            readLongString(nullptr);
            continue;
          }
        }
        while (current_ != '\n' && current_ != EOZ) advance();
        continue;
      case '[':
        advance();
        if (current_ != '[') return '[';
        readLongString(&tk);
        return TK_STRING;
      case '=':
        advance();
        if (current_ != '=') return '=';
        advance();
        return TK_EQ;
      case '<':
        advance();
        if (current_ != '=') return '<';
        advance();
        return TK_LE;
      case '>':
        advance();
        if (current_ != '=') return '>';
        advance();
        return TK_GE;
      case '~':
        advance();
        if (current_ != '=') return '~';
        advance();
        return TK_NE;
      case '"':
      case '\'':
        readString(current_, tk);
        return TK_STRING;
      case '.':
        advance();
        if (current_ == '.') {
          advance();
          if (current_ == '.') {
            advance();
            return TK_DOTS;
          }
          return TK_CONCAT;
        }
        if (!isDigit(current_)) return '.';
        readNumeral(true, tk);
        return TK_NUMBER;
      case EOZ:
        return TK_EOS;
      default:
        if (isSpace(current_)) {
          advance();
          continue;
        }
        if (isDigit(current_)) {
          readNumeral(false, tk);
          return TK_NUMBER;
        }
        if (isAlpha(current_) || current_ == '_') {
          buf_.clear();
          do {
            saveAndNext();
          } while (isAlpha(current_) || isDigit(current_) || current_ == '_');
          for (int i = 0; i < TK_CONCAT - FIRST_RESERVED; i++)
            if (buf_ == kTokenNames[i]) return FIRST_RESERVED + i;
          tk.str = buf_;
          tk.text = buf_;
          return TK_NAME;
        }
        {
          int c = current_;
          if (isCntrl(c)) errorNear("invalid control char", "char(" + std::to_string(c) + ")");
          advance();
          return c;
        }
    }
  }
}

}  // namespace luac50

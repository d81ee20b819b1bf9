// Lexer for the Lua 5.0 language (written from the 5.0 reference manual).
#include "lexer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "luac50/luac.h"

namespace luac50 {

namespace {

constexpr int kEoz = -1;

// Indexed by kind - kFirstReserved; the reserved words come first.
constexpr std::string_view kTokenNames[] = {
    "and", "break", "do", "else", "elseif", "end", "false", "for",
    "function", "if", "in", "local", "nil", "not", "or", "repeat",
    "return", "then", "true", "until", "while",
    "..", "...", "==", ">=", "<=", "~=",
    "<number>", "<name>", "<string>", "<eof>"};

// "C" locale character classes, independent of the host locale.
constexpr bool IsDigit(int c) { return c >= '0' && c <= '9'; }
constexpr bool IsAlpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsCntrl(int c) { return (c >= 0 && c < 32) || c == 127; }

// kNameChar[c]: whether byte c may continue a name (a letter, digit or '_').
constexpr auto kNameChar = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; c++) table[c] = IsAlpha(c) || IsDigit(c) || c == '_';
  return table;
}();

constexpr int kNumReserved = kTokenConcat - kFirstReserved;
constexpr size_t kLongestReserved = 8;  // "function"
static_assert(std::is_sorted(kTokenNames, kTokenNames + kNumReserved));

// kLetterStart[c - 'a'] is the first reserved word (in kTokenNames, which
// lists them in alphabetical order) that starts with c or a later letter.
constexpr auto kLetterStart = [] {
  std::array<int, 27> start{};
  int i = 0;
  for (int c = 0; c < 27; c++) {
    while (i < kNumReserved && kTokenNames[i][0] - 'a' < c) i++;
    start[c] = i;
  }
  return start;
}();

// The token kind of a reserved word, or kTokenName.
int ReservedOrName(std::string_view word) {
  if (word.size() > kLongestReserved || word[0] < 'a' || word[0] > 'z') return kTokenName;
  int letter = word[0] - 'a';
  for (int i = kLetterStart[letter]; i < kLetterStart[letter + 1]; i++)
    if (word == kTokenNames[i]) return kFirstReserved + i;
  return kTokenName;
}

// Chunk name as shown in messages (the reference's 80-byte buffer rules).
std::string ChunkId(const std::string& source) {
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

Lexer::Lexer(const std::string& text, const std::string& chunk_name)
    : text_(text), source_(chunk_name) {
  Advance();
}

// pos_ moves past the end too, so pos_ - 1 is always current_'s index.
void Lexer::Advance() {
  current_ = pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : kEoz;
  ++pos_;
}

void Lexer::IncLine() {
  Advance();  // skip '\n'
  ++line_;
  if (line_ >= INT_MAX - 2) ErrorNear("chunk has too many lines", "");
}

std::string Lexer::TokenToString(int kind) const {
  if (kind < kFirstReserved) return std::string(1, static_cast<char>(kind));
  return std::string(kTokenNames[kind - kFirstReserved]);
}

void Lexer::ErrorNear(const std::string& msg, const std::string& near) {
  std::string tok = near;
  size_t z = tok.find('\0');
  if (z != std::string::npos) tok.resize(z);
  throw CompileError(ChunkId(source_) + ":" + std::to_string(line_) + ": " + msg +
                     " near `" + tok + "'");
}

void Lexer::SyntaxError(const std::string& msg) {
  switch (token_.kind) {
    case kTokenName: ErrorNear(msg, token_.str);
    case kTokenString:
      if (token_.quote == '[') ErrorNear(msg, "[[" + token_.str + "]]");
      ErrorNear(msg, token_.quote + token_.str + token_.quote);
    case kTokenNumber: ErrorNear(msg, token_.str);
    default: ErrorNear(msg, TokenToString(token_.kind));
  }
}

void Lexer::LexError(const std::string& msg, int kind) {
  if (kind == kTokenEos) ErrorNear(msg, TokenToString(kTokenEos));
  ErrorNear(msg, buf_);
}

void Lexer::Next() {
  last_line_ = line_;
  if (ahead_.kind != kTokenEos) {
    token_ = std::move(ahead_);
    ahead_ = Token();
  } else {
    token_.kind = Lex(token_);
  }
}

void Lexer::LookAhead() { ahead_.kind = Lex(ahead_); }

void Lexer::ReadNumeral(bool dot, Token& tk) {
  buf_.clear();
  if (dot) Save('.');
  while (IsDigit(current_)) SaveAndNext();
  if (current_ == '.') {
    SaveAndNext();
    if (current_ == '.') {
      SaveAndNext();
      LexError("ambiguous syntax (decimal point x string concatenation)", kTokenNumber);
    }
  }
  while (IsDigit(current_)) SaveAndNext();
  if (current_ == 'e' || current_ == 'E') {
    SaveAndNext();
    if (current_ == '+' || current_ == '-') SaveAndNext();
    while (IsDigit(current_)) SaveAndNext();
  }
  tk.num = NumeralValue();
  tk.str = buf_;
}

// The value of the numeral in buf_.
double Lexer::NumeralValue() {
  double v = 0;
  if (buf_.size() <= 15 && std::all_of(buf_.begin(), buf_.end(), IsDigit)) {
    // below 10^15 < 2^53: every step is exact, as from_chars would give
    for (char c : buf_) v = 10 * v + (c - '0');
    return v;
  }
  const char* b = buf_.data();
  const char* e = b + buf_.size();
  auto res = std::from_chars(b, e, v, std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range) {
    // strtod gives HUGE_VAL or 0 for these; keep its value
    v = std::strtod(buf_.c_str(), nullptr);
  } else if (res.ec != std::errc() || res.ptr != e) {
    LexError("malformed number", kTokenNumber);
  }
  return v;
}

void Lexer::ReadLongString(Token* tk) {
  int cont = 0;
  buf_.clear();
  Save('[');
  SaveAndNext();  // second '['
  if (current_ == '\n') IncLine();
  for (;;) {
    switch (current_) {
      case kEoz:
        LexError(tk ? "unfinished long string" : "unfinished long comment", kTokenEos);
      case '[':
        SaveAndNext();
        if (current_ == '[') {
          cont++;
          SaveAndNext();
        }
        continue;
      case ']':
        SaveAndNext();
        if (current_ == ']') {
          if (cont == 0) goto done;
          cont--;
          SaveAndNext();
        }
        continue;
      case '\n':
        Save('\n');
        IncLine();
        if (!tk) buf_.clear();
        continue;
      default:
        SaveAndNext();
    }
  }
done:
  SaveAndNext();  // second ']'
  if (tk) {
    tk->quote = '[';
    tk->str.assign(buf_, 2, buf_.size() - 4);
  }
}

void Lexer::ReadString(int del, Token& tk) {
  buf_.clear();
  SaveAndNext();
  while (current_ != del) {
    switch (current_) {
      case kEoz:
        LexError("unfinished string", kTokenEos);
      case '\n':
        LexError("unfinished string", kTokenString);
      case '\\':
        Advance();  // the backslash is not kept
        switch (current_) {
          case 'a': Save('\a'); Advance(); break;
          case 'b': Save('\b'); Advance(); break;
          case 'f': Save('\f'); Advance(); break;
          case 'n': Save('\n'); Advance(); break;
          case 'r': Save('\r'); Advance(); break;
          case 't': Save('\t'); Advance(); break;
          case 'v': Save('\v'); Advance(); break;
          case '\n': Save('\n'); IncLine(); break;
          case kEoz: break;  // reported by the loop
          default:
            if (!IsDigit(current_)) {
              SaveAndNext();
            } else {
              int c = 0;
              int i = 0;
              do {
                c = 10 * c + (current_ - '0');
                Advance();
              } while (++i < 3 && IsDigit(current_));
              if (c > UCHAR_MAX) LexError("escape sequence too large", kTokenString);
              Save(c);
            }
        }
        break;
      default:
        SaveAndNext();
    }
  }
  SaveAndNext();  // closing delimiter
  tk.quote = static_cast<char>(del);
  tk.str.assign(buf_, 1, buf_.size() - 2);
}

// A name or reserved word; the name is taken straight from the text.
void Lexer::ReadName(Token& tk) {
  size_t start = pos_ - 1;
  size_t end = pos_;
  while (end < text_.size() && kNameChar[static_cast<unsigned char>(text_[end])]) end++;
  std::string_view word(text_.data() + start, end - start);
  pos_ = end;
  Advance();
  tk.kind = ReservedOrName(word);
  if (tk.kind == kTokenName) tk.str.assign(word);
}

int Lexer::Lex(Token& tk) {
  for (;;) {
    switch (current_) {
      case '\n':
        IncLine();
        continue;
      case ' ':
      case '\t':
      case '\r':
        Advance();
        continue;
      case '-':
        Advance();
        if (current_ != '-') return '-';
        Advance();
        if (current_ == '[') {
          Advance();
          if (current_ == '[') {
            ReadLongString(nullptr);
            continue;
          }
        }
        while (current_ != '\n' && current_ != kEoz) Advance();
        continue;
      case '[':
        Advance();
        if (current_ != '[') return '[';
        ReadLongString(&tk);
        return kTokenString;
      case '=':
        Advance();
        if (current_ != '=') return '=';
        Advance();
        return kTokenEq;
      case '<':
        Advance();
        if (current_ != '=') return '<';
        Advance();
        return kTokenLe;
      case '>':
        Advance();
        if (current_ != '=') return '>';
        Advance();
        return kTokenGe;
      case '~':
        Advance();
        if (current_ != '=') return '~';
        Advance();
        return kTokenNe;
      case '"':
      case '\'':
        ReadString(current_, tk);
        return kTokenString;
      case '.':
        Advance();
        if (current_ == '.') {
          Advance();
          if (current_ == '.') {
            Advance();
            return kTokenDots;
          }
          return kTokenConcat;
        }
        if (!IsDigit(current_)) return '.';
        ReadNumeral(true, tk);
        return kTokenNumber;
      case kEoz:
        return kTokenEos;
      default:
        if (IsSpace(current_)) {
          Advance();
          continue;
        }
        if (IsDigit(current_)) {
          ReadNumeral(false, tk);
          return kTokenNumber;
        }
        if (IsAlpha(current_) || current_ == '_') {
          ReadName(tk);
          return tk.kind;
        }
        {
          int c = current_;
          if (IsCntrl(c)) ErrorNear("invalid control char", "char(" + std::to_string(c) + ")");
          Advance();
          return c;
        }
    }
  }
}

}  // namespace luac50

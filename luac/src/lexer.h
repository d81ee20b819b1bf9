// Lexer for Lua 5.0: tokens, literals, line numbers and the "near `TOKEN'" errors.
#pragma once

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// Where a string or number is in the constants of a function: the code
// generator keeps it right for the function being compiled (it puts back
// what a nested function changed when that one ends), so finding a constant
// is one compare.
struct ConstantCache {
  int owner;  // the number of the function, in its compile; -1: none
  int index;  // the position in that function's constants
};

// A string interned once per compile: every name and string literal with the
// same bytes is the same Name, so the parser and code generator compare
// pointers. Numbers are interned by value the same way (text empty).
// Belongs to one compile (one NameTable); never shared.
// (No member initializers: NameTable fills every field of a new one.)
struct Name {
  std::string_view text;  // into the script text, a literal, or the table's own storage
  std::uint64_t hash;
  double num;  // a number's value
  mutable ConstantCache constant;
  // The innermost active local of this name: an index in the code
  // generator's stack of local bindings; -1: none (a global).
  mutable int binding;
  // For a compile that gathers facts (Analysis): 1 + the name's number in
  // them, 0 while it has none; whether it is a global of Lua 5.0's
  // library, and whether it names a library table of some Lua version
  // (each 0 not looked up yet, 1 yes, 2 no); whether the script assigns it.
  mutable unsigned fact : 27;
  mutable unsigned lua50 : 2;
  mutable unsigned library : 2;
  mutable unsigned assigned : 1;
};

// The interned strings of one compile (open addressing on the hash).
class NameTable {
 public:
  NameTable();
  NameTable(const NameTable&) = delete;  // its slots point into it
  NameTable& operator=(const NameTable&) = delete;
  // The Name with these bytes; text must outlive the table (the script
  // text or a literal), or copy it in with InternCopy.
  const Name* Intern(std::string_view text);
  const Name* InternCopy(std::string_view text);
  // The Name of a number (0 and -0 are one; each NaN is its own).
  const Name* InternNumber(double r);
  static std::uint64_t Hash(const char* p, std::size_t n);

 private:
  // Open addressing: a power of two of slots, at most half full. The first
  // ones are inside the table (no allocation for a small script); Grow moves
  // them to the heap.
  struct Slots {
    explicit Slots(Name** first, std::size_t n) : data(first), mask(n - 1) {}
    Name** data;
    std::size_t mask;
    std::vector<Name*> grown;  // data, once grown
    std::size_t size() const { return mask + 1; }
  };
  static constexpr std::size_t kFirstSlots = 512;
  static constexpr std::size_t kFirstNumberSlots = 64;
  static constexpr std::size_t kNamesPerBlock = 128;
  Name* first_slots_[kFirstSlots] = {};
  Name* first_number_slots_[kFirstNumberSlots] = {};
  Slots slots_{first_slots_, kFirstSlots};  // names and strings
  Slots number_slots_{first_number_slots_, kFirstNumberSlots};  // numbers
  Name first_names_[kNamesPerBlock];  // the first block of Names
  std::size_t number_count_ = 0;
  std::vector<std::unique_ptr<Name[]>> names_;  // blocks of Names (their addresses stay)
  std::vector<std::unique_ptr<char[]>> copies_;  // bytes that are not in the script text
  std::size_t count_ = 0;

  Name* next_name_ = first_names_;  // the next free Name of the last block
  Name* names_end_ = first_names_ + kNamesPerBlock;  // the end of the last block

  const Name* Insert(std::string_view text, std::uint64_t hash, std::size_t slot);
  // The name spelled `text` (hash `hash`), or null with `*slot` set to the
  // empty slot where it goes.
  const Name* Find(std::string_view text, std::uint64_t hash, std::size_t* slot) const;
  Name* NewBlock();
  Name* NewName() {
    Name* name = next_name_ != names_end_ ? next_name_++ : NewBlock();
    name->text = std::string_view();
    name->hash = 0;
    name->num = 0;
    name->constant = ConstantCache{-1, 0};
    name->binding = -1;
    name->fact = 0;
    name->lua50 = 0;
    name->library = 0;
    name->assigned = 0;
    return name;
  }
  static void Grow(Slots& slots);
};

// The search of a name is inline: the lexer's loop calls out only to add one.
#if defined(__GNUC__)
[[gnu::always_inline]]
#endif
inline std::uint64_t NameTable::Hash(const char* p, std::size_t n) {
  constexpr std::uint64_t k = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = n * k;
  while (n > 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * k;
    h ^= h >> 32;
    p += 8;
    n -= 8;
  }
  std::uint64_t w = 0;
  if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    w = (static_cast<std::uint64_t>(a) << 32) | b;
  } else if (n > 0) {
    w = (static_cast<std::uint64_t>(static_cast<unsigned char>(p[0])) << 16) |
        (static_cast<std::uint64_t>(static_cast<unsigned char>(p[n >> 1])) << 8) |
        static_cast<unsigned char>(p[n - 1]);
  }
  h = (h ^ w) * k;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return h;
}

// Whether a and b, both n bytes long, hold the same bytes.
inline bool SameBytes(const char* a, const char* b, std::size_t n) {
  if (n > 16) return std::memcmp(a, b, n) == 0;
  if (n >= 8) {
    std::uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, a, 8);
    std::memcpy(&b0, b, 8);
    std::memcpy(&a1, a + n - 8, 8);
    std::memcpy(&b1, b + n - 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  if (n >= 4) {
    std::uint32_t a0, a1, b0, b1;
    std::memcpy(&a0, a, 4);
    std::memcpy(&b0, b, 4);
    std::memcpy(&a1, a + n - 4, 4);
    std::memcpy(&b1, b + n - 4, 4);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  for (std::size_t i = 0; i < n; i++)
    if (a[i] != b[i]) return false;
  return true;
}

inline const Name* NameTable::Find(std::string_view text, std::uint64_t hash,
                                   std::size_t* slot) const {
  Name* const* slots = slots_.data;
  std::size_t mask = slots_.mask;
  std::size_t i = hash & mask;
  for (; slots[i]; i = (i + 1) & mask) {
    const Name* n = slots[i];
    if (n->hash == hash && n->text.size() == text.size() &&
        SameBytes(n->text.data(), text.data(), text.size()))
      return n;
  }
  *slot = i;
  return nullptr;
}

inline const Name* NameTable::Intern(std::string_view text) {
  std::uint64_t hash = Hash(text.data(), text.size());
  std::size_t slot;
  if (const Name* found = Find(text, hash, &slot)) return found;
  return Insert(text, hash, slot);
}

struct Token {
  int kind = kTokenEos;
  double num = 0;                // kTokenNumber
  const Name* name = nullptr;    // kTokenName, kTokenString: a name or a string's value
  std::string_view numeral;      // kTokenNumber: as written
  char quote = 0;  // kTokenString: its opening delimiter, '"', '\'' or '[' (for [[...]])
  int line = 0;    // the line it ends on (a name's own)
  const char* start = nullptr;   // its first character in the text
};

// Where a token stands: its first character and its line.
struct Place {
  const char* at = nullptr;
  int line = 0;
};

class Lexer {
 public:
  // text must stay alive and unchanged while the lexer runs; its std::string
  // terminator serves as the end mark.
  Lexer(const std::string& text, const std::string& chunk_name);

  const Token& token() const { return token_; }
  // The token after token(), valid after LookAhead().
  const Token& ahead() const { return ahead_; }
  int line() const { return line_; }
  // Where the line line() begins in the text.
  const char* line_start() const { return line_start_; }
  // Line of the last token consumed by Next().
  int last_line() const { return last_line_; }
  const std::string& source() const { return source_; }
  NameTable& names() { return names_; }

  void Next() {
    last_line_ = line_;
    if (ahead_.kind != kTokenEos) {
      token_ = ahead_;
      ahead_.kind = kTokenEos;
    } else {
      token_.kind = Lex(token_);
      token_.start = lex_at_;
      token_.line = line_;
    }
  }
  void LookAhead();
  // Errors name the chunk, the current line and the current token.
  [[noreturn]] void SyntaxError(const std::string& msg);
  [[noreturn]] void ErrorNear(const std::string& msg, const std::string& near);
  std::string TokenToString(int kind) const;
  // The column of a character of the text (counting UTF-8 characters from 1).
  int ColumnOf(const char* at) const;
  // The text the lexer reads (its std::string terminator ends it).
  const char* text_begin() const { return text_.data(); }
  const char* text_end() const { return end_; }

 private:
  const std::string& text_;
  std::string source_;
  const char* p_;    // the current character
  const char* end_;  // text_'s end (where its terminating zero is)
  std::string buf_;  // a string with escapes, and the text of a bad token
  NameTable names_;
  Token token_;
  Token ahead_;  // kind == kTokenEos when none
  int line_ = 1;
  const char* line_start_;
  int last_line_ = 1;
  const char* lex_at_;  // where the token being read starts
  const char* error_at_ = nullptr;  // the token a syntax error is about

  // The current character, or kEoz at the end.
  int Current() const { return p_ < end_ ? static_cast<unsigned char>(*p_) : -1; }
  void Advance() { ++p_; }
  void IncLine() {
    Advance();  // skip '\n'
    line_start_ = p_;
    if (++line_ >= kMaxLine) TooManyLines();
  }
  [[noreturn]] void TooManyLines();
  static constexpr int kMaxLine = INT_MAX - 2;
  void Save(int c) { buf_.push_back(static_cast<char>(c)); }
  void SaveAndNext() { Save(Current()); Advance(); }
  [[noreturn]] void LexError(const std::string& msg, int kind);
  void ReadNumeral(const char* start, Token& tk);
  double NumeralValue(std::string_view numeral);
  void ReadLongString(Token* tk);
  void ReadString(int del, Token& tk);
  void ReadStringSlow(int del, Token& tk);
  int Lex(Token& tk);
};

}  // namespace luac50

// Lexer for the Lua 5.0 language (written from the 5.0 reference manual).
#include "lexer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "columns.h"
#include "luac50/luac.h"
#include "notes.h"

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

// kCandidates[letter][length]: the reserved words (indexes in kTokenNames,
// -1 for none) of that first letter and length; never more than two.
struct Candidates {
  int word[2] = {-1, -1};
};
constexpr auto kCandidates = [] {
  std::array<std::array<Candidates, kLongestReserved + 1>, 26> table{};
  for (auto& row : table)
    for (Candidates& c : row) c.word[0] = c.word[1] = -1;
  for (int i = 0; i < kNumReserved; i++) {
    Candidates& c = table[kTokenNames[i][0] - 'a'][kTokenNames[i].size()];
    c.word[c.word[0] < 0 ? 0 : 1] = i;
  }
  return table;
}();

// Whether the word (of the candidate's length and first letter) is the candidate.
bool IsReserved(const char* word, int candidate) {
  if (candidate < 0) return false;
  std::string_view r = kTokenNames[candidate];
  for (size_t i = 1; i < r.size(); i++)
    if (word[i] != r[i]) return false;
  return true;
}

// The token kind of a reserved word, or kTokenName.
int ReservedOrName(std::string_view word) {
  if (word.size() > kLongestReserved || word[0] < 'a' || word[0] > 'z') return kTokenName;
  const Candidates& c = kCandidates[word[0] - 'a'][word.size()];
  if (IsReserved(word.data(), c.word[0])) return kFirstReserved + c.word[0];
  if (IsReserved(word.data(), c.word[1])) return kFirstReserved + c.word[1];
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

// Bytes that end the plain run of a long string or comment.
constexpr auto kLongSpecial = [] {
  std::array<bool, 256> table{};
  table['['] = table[']'] = table['\n'] = table[0] = true;
  return table;
}();

// Bytes that end the plain run of a quoted string (besides its delimiter).
constexpr auto kQuotedSpecial = [] {
  std::array<bool, 256> table{};
  table['\\'] = table['\n'] = table[0] = table['"'] = table['\''] = true;
  return table;
}();


// The power of ten of a well-formed numeral's first significant digit
// (1 for "12", 0 for "3.5", -1 for "0.25"), saturated far outside any double.
long long DecimalMagnitude(std::string_view numeral) {
  constexpr long long kFar = 1LL << 40;
  long long magnitude = 0;
  bool significant = false;
  bool after_point = false;
  size_t i = 0;
  for (; i < numeral.size() && numeral[i] != 'e' && numeral[i] != 'E'; ++i) {
    char c = numeral[i];
    if (c == '.') {
      after_point = true;
    } else if (!significant && c == '0') {
      if (after_point) --magnitude;
    } else if (!significant) {
      significant = true;
      if (after_point) --magnitude;
    } else if (!after_point && magnitude < kFar) {
      ++magnitude;
    }
    if (magnitude < -kFar) magnitude = -kFar;
  }
  if (i < numeral.size()) {
    ++i;
    bool negative = i < numeral.size() && numeral[i] == '-';
    if (i < numeral.size() && (numeral[i] == '-' || numeral[i] == '+')) ++i;
    long long exponent = 0;
    for (; i < numeral.size(); ++i)
      if (exponent < kFar) exponent = 10 * exponent + (numeral[i] - '0');
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude;
}

}  // namespace

// ---------------------------------------------------------------- names
NameTable::NameTable() = default;

const Name* NameTable::InternCopy(std::string_view text) {
  std::uint64_t hash = Hash(text.data(), text.size());
  std::size_t slot;
  if (const Name* found = Find(text, hash, &slot)) return found;
  char* bytes = copies_.emplace_back(new char[text.size() + 1]).get();
  std::memcpy(bytes, text.data(), text.size());
  return Insert(std::string_view(bytes, text.size()), hash, slot);
}

Name* NameTable::NewBlock() {
  names_.emplace_back(new Name[kNamesPerBlock]);
  next_name_ = names_.back().get();
  names_end_ = next_name_ + kNamesPerBlock;
  return next_name_++;
}

// slot: the empty slot where the search for text ended.
const Name* NameTable::Insert(std::string_view text, std::uint64_t hash, std::size_t slot) {
  Name* n = NewName();
  n->text = text;
  n->hash = hash;
  if (2 * (++count_) > slots_.size()) {
    Grow(slots_);
    std::size_t mask = slots_.mask;
    slot = hash & mask;
    while (slots_.data[slot]) slot = (slot + 1) & mask;
  }
  slots_.data[slot] = n;
  return n;
}

namespace {
constexpr double kExactWhole = 9007199254740992.0;  // 2^53: every whole number below is exact
}  // namespace

const Name* NameTable::InternNumber(double r) {
  if (r != r) {  // equal to nothing: a constant of its own
    Name* n = NewName();
    number_count_++;
    n->num = r;
    return n;
  }
  std::uint64_t key;  // a whole number (-0 is 0) by its value, any other by its bits
  std::uint64_t low = 0;
  if (r > -kExactWhole && r < kExactWhole && r == static_cast<double>(static_cast<std::int64_t>(r))) {
    // A whole number: each run of 8 (keys of a data table: 1001, 1002,
    // 1004...) gets neighbouring slots, one cache line, so that a big
    // table's searches do not each miss the cache; the runs are spread like
    // any other number (longer runs made long clusters of slots).
    std::uint64_t u = static_cast<std::uint64_t>(static_cast<std::int64_t>(r));
    key = u >> 3;
    low = u & 7;
  } else {
    std::memcpy(&key, &r, sizeof key);
  }
  // the low bits of a number's bits are often all zero: mix the high ones down
  std::uint64_t hash = key ^ (key >> 33);
  hash *= 0xFF51AFD7ED558CCDull;
  hash ^= hash >> 33;
  hash *= 0xC4CEB9FE1A85EC53ull;
  hash ^= hash >> 33;
  hash += low;
  Name** slots = number_slots_.data;
  std::size_t mask = number_slots_.mask;
  for (std::size_t i = hash & mask; slots[i]; i = (i + 1) & mask)
    if (slots[i]->num == r) return slots[i];
  if (2 * (number_count_ + 1) > number_slots_.size()) {
    Grow(number_slots_);
    slots = number_slots_.data;
    mask = number_slots_.mask;
  }
  Name* n = NewName();
  number_count_++;
  n->num = r;
  n->hash = hash;
  std::size_t i = hash & mask;
  while (slots[i]) i = (i + 1) & mask;
  slots[i] = n;
  return n;
}

void NameTable::Grow(Slots& slots) {
  std::vector<Name*> grown(2 * slots.size(), nullptr);
  std::size_t mask = grown.size() - 1;
  for (std::size_t k = 0; k < slots.size(); k++) {
    Name* n = slots.data[k];
    if (!n) continue;
    std::size_t i = n->hash & mask;
    while (grown[i]) i = (i + 1) & mask;
    grown[i] = n;
  }
  slots.grown.swap(grown);
  slots.data = slots.grown.data();
  slots.mask = mask;
}

// ---------------------------------------------------------------- lexer
Lexer::Lexer(const std::string& text, const std::string& chunk_name)
    : text_(text),
      source_(chunk_name),
      p_(text.data()),
      end_(text.data() + text.size()),
      line_start_(text.data()),
      lex_at_(text.data()) {}

int Lexer::ColumnOf(const char* at) const { return Columns(text_.data()).Of(at); }

void Lexer::TooManyLines() { ErrorNear("chunk has too many lines", ""); }

std::string Lexer::TokenToString(int kind) const {
  if (kind < kFirstReserved) return std::string(1, static_cast<char>(kind));
  return std::string(kTokenNames[kind - kFirstReserved]);
}

void Lexer::ErrorNear(const std::string& msg, const std::string& near) {
  std::string tok = near;
  size_t z = tok.find('\0');
  if (z != std::string::npos) tok.resize(z);
  std::string message = msg + " near `" + tok + "'";
  const char* at = error_at_ ? error_at_ : lex_at_;
  throw CompileError(ChunkId(source_) + ":" + std::to_string(line_) + ": " + message, line_,
                     message, ColumnOf(at), LaterLuaNote(text_.data(), at, end_));
}

void Lexer::SyntaxError(const std::string& msg) {
  error_at_ = token_.start ? token_.start : lex_at_;
  switch (token_.kind) {
    case kTokenName: ErrorNear(msg, std::string(token_.name->text));
    case kTokenString: {
      std::string value(token_.name->text);
      if (token_.quote == '[') ErrorNear(msg, "[[" + value + "]]");
      ErrorNear(msg, token_.quote + value + token_.quote);
    }
    case kTokenNumber: ErrorNear(msg, std::string(token_.numeral));
    default: ErrorNear(msg, TokenToString(token_.kind));
  }
}

void Lexer::LexError(const std::string& msg, int kind) {
  if (kind == kTokenEos) ErrorNear(msg, TokenToString(kTokenEos));
  ErrorNear(msg, buf_);
}

void Lexer::LookAhead() {
  ahead_.kind = Lex(ahead_);
  ahead_.start = lex_at_;
  ahead_.line = line_;
}

// start: the numeral's first character (a digit, or the '.' before one);
// p_ is at the first digit.
void Lexer::ReadNumeral(const char* start, Token& tk) {
  const char* p = p_;
  if (start == p) {  // an integer of up to 15 digits: its value as it is read
    double v = 0;
    while (IsDigit(static_cast<unsigned char>(*p))) v = 10 * v + (*p++ - '0');
    if (p - start <= 15 && *p != '.' && *p != 'e' && *p != 'E') {
      p_ = p;
      tk.numeral = std::string_view(start, static_cast<size_t>(p - start));
      tk.num = v;  // below 10^15 < 2^53: every step is exact, as in NumeralValue
      return;
    }
  }
  while (IsDigit(static_cast<unsigned char>(*p))) p++;
  if (*p == '.') {
    p++;
    if (*p == '.') {
      p++;
      p_ = p;
      buf_.assign(start, p);
      LexError("ambiguous syntax (decimal point x string concatenation)", kTokenNumber);
    }
  }
  while (IsDigit(static_cast<unsigned char>(*p))) p++;
  if (*p == 'e' || *p == 'E') {
    p++;
    if (*p == '+' || *p == '-') p++;
    while (IsDigit(static_cast<unsigned char>(*p))) p++;
  }
  p_ = p;
  tk.numeral = std::string_view(start, static_cast<size_t>(p - start));
  tk.num = NumeralValue(tk.numeral);
}

double Lexer::NumeralValue(std::string_view numeral) {
  double v = 0;
  if (numeral.size() <= 15 && std::all_of(numeral.begin(), numeral.end(), IsDigit)) {
    // below 10^15 < 2^53: every step is exact, as from_chars would give
    for (char c : numeral) v = 10 * v + (c - '0');
    return v;
  }
  const char* b = numeral.data();
  const char* e = b + numeral.size();
  auto res = std::from_chars(b, e, v, std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range) {
    // what strtod gives for these: HUGE_VAL past the largest, 0 below the smallest
    v = DecimalMagnitude(numeral) > 0 ? HUGE_VAL : 0.0;
  } else if (res.ec != std::errc() || res.ptr != e) {
    buf_.assign(numeral);
    LexError("malformed number", kTokenNumber);
  }
  return v;
}

// p_ is at the second '[' of the opening "[["; tk is null for a comment.
// The value is the text between the brackets as it stands (less a first
// newline), so it is taken from the text.
void Lexer::ReadLongString(Token* tk) {
  Advance();  // second '['
  if (Current() == '\n') IncLine();
  const char* start = p_;
  int cont = 0;
  for (;;) {
    while (!kLongSpecial[static_cast<unsigned char>(*p_)]) ++p_;
    if (p_ >= end_)
      LexError(tk ? "unfinished long string" : "unfinished long comment", kTokenEos);
    switch (*p_) {
      case '[':
        ++p_;
        if (*p_ == '[') {
          cont++;
          ++p_;
        }
        continue;
      case ']':
        ++p_;
        if (*p_ == ']') {
          if (cont == 0) goto done;
          cont--;
          ++p_;
        }
        continue;
      case '\n':
        IncLine();
        continue;
      default:  // a zero byte inside the text
        ++p_;
    }
  }
done:
  ++p_;  // second ']'
  if (tk) {
    tk->quote = '[';
    tk->name = names_.Intern(std::string_view(start, static_cast<size_t>(p_ - 2 - start)));
  }
}

// A quoted string: one without escapes is taken from the text as it stands.
void Lexer::ReadString(int del, Token& tk) {
  const char* q = p_ + 1;
  for (;;) {
    while (!kQuotedSpecial[static_cast<unsigned char>(*q)]) ++q;
    if (*q == del) {
      tk.quote = static_cast<char>(del);
      tk.name = names_.Intern(std::string_view(p_ + 1, static_cast<size_t>(q - p_ - 1)));
      p_ = q + 1;
      return;
    }
    if (*q != '"' && *q != '\'') break;  // an escape, a newline, a zero byte or the end
    ++q;  // the other delimiter
  }
  ReadStringSlow(del, tk);
}

void Lexer::ReadStringSlow(int del, Token& tk) {
  buf_.clear();
  SaveAndNext();
  while (Current() != del) {
    switch (Current()) {
      case kEoz:
        LexError("unfinished string", kTokenEos);
      case '\n':
        LexError("unfinished string", kTokenString);
      case '\\':
        Advance();  // the backslash is not kept
        switch (Current()) {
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
            if (!IsDigit(Current())) {
              SaveAndNext();
            } else {
              int c = 0;
              int i = 0;
              do {
                c = 10 * c + (Current() - '0');
                Advance();
              } while (++i < 3 && IsDigit(Current()));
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
  tk.name = names_.InternCopy(std::string_view(buf_).substr(1, buf_.size() - 2));
}

int Lexer::Lex(Token& tk) {
  for (;;) {
    lex_at_ = p_;
    switch (static_cast<unsigned char>(*p_)) {
      case '\n':
        IncLine();
        while (*p_ == ' ') ++p_;  // the indentation of the next line
        continue;
      case ' ':
        do ++p_;
        while (*p_ == ' ');
        continue;
      case '\t':
      case '\r':
      case '\v':
      case '\f':
        ++p_;
        continue;
      case '-': {
        ++p_;
        if (*p_ != '-') return '-';
        ++p_;
        if (*p_ == '[' && p_[1] == '[') {
          ++p_;
          ReadLongString(nullptr);
          continue;
        }
        const void* nl = std::memchr(p_, '\n', static_cast<size_t>(end_ - p_));
        p_ = nl ? static_cast<const char*>(nl) : end_;
        continue;
      }
      case '[':
        ++p_;
        if (*p_ != '[') return '[';
        ReadLongString(&tk);
        return kTokenString;
      case '=':
        ++p_;
        if (*p_ != '=') return '=';
        ++p_;
        return kTokenEq;
      case '<':
        ++p_;
        if (*p_ != '=') return '<';
        ++p_;
        return kTokenLe;
      case '>':
        ++p_;
        if (*p_ != '=') return '>';
        ++p_;
        return kTokenGe;
      case '~':
        ++p_;
        if (*p_ != '=') return '~';
        ++p_;
        return kTokenNe;
      case '"':
      case '\'':
        ReadString(static_cast<unsigned char>(*p_), tk);
        return kTokenString;
      case '.': {
        const char* start = p_;
        ++p_;
        if (*p_ == '.') {
          ++p_;
          if (*p_ == '.') {
            ++p_;
            return kTokenDots;
          }
          return kTokenConcat;
        }
        if (!IsDigit(static_cast<unsigned char>(*p_))) return '.';
        ReadNumeral(start, tk);
        return kTokenNumber;
      }
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        ReadNumeral(p_, tk);
        return kTokenNumber;
      default: {
        int c = static_cast<unsigned char>(*p_);
        if (kNameChar[c]) {  // a letter or '_' (digits were taken above)
          const char* start = p_;
          const char* p = p_ + 1;
          while (kNameChar[static_cast<unsigned char>(*p)]) p++;
          p_ = p;
          std::string_view word(start, static_cast<size_t>(p - start));
          int kind = ReservedOrName(word);
          if (kind == kTokenName) tk.name = names_.Intern(word);
          return kind;
        }
        if (p_ >= end_) return kTokenEos;
        if (IsCntrl(c)) ErrorNear("invalid control char", "char(" + std::to_string(c) + ")");
        ++p_;
        return c;
      }
    }
  }
}

}  // namespace luac50

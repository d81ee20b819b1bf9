// What the parser and code generator tell about a script as they compile
// it, gathered into ScriptFacts: which locals are read, which globals are
// read and assigned. The compile never asks it anything back.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lexer.h"
#include "luac50/diagnostics.h"

namespace luac50 {

class Analysis {
 public:
  // `text_size`: the script's size, to size the lists once for most scripts.
  explicit Analysis(std::size_t text_size);
  // The compile's lexer, and its names, where the analysis interns those it
  // makes ("string.trim", "..."); set before anything else is told.
  void SetLexer(const Lexer* lexer, NameTable* names) {
    lexer_ = lexer;
    names_ = names;
  }
  // A new local (not yet active); returns its number for Activate.
  int Declare(const Name* name, UnusedKind kind, Place at, bool is_function = false,
              bool is_vararg = false) {
    vars_.push_back(Var{name, at, LineStart(at), kind, is_function, is_vararg});
    return static_cast<int>(vars_.size()) - 1;
  }
  // The code generator made a local active (`id` -1: one of its own, such
  // as a loop's hidden state), or ended the innermost one.
  void Activate(int id);
  void Deactivate();
  // A name read as a variable (name->binding tells a local from a global).
  void Variable(const Name* name, Place at) {
    if (name->binding < 0) return Global(name, at);
    if (Var* var = Counted(name)) var->reads++;
  }
  // The local `name`, just read as a variable, was the target of an
  // assignment: a set, not a read.
  void LocalAssigned(const Name* name) {
    if (name->binding < 0) return;
    if (Var* var = Counted(name)) {
      var->reads--;
      var->sets++;
    }
  }
  // `table.key` read, where `table` (at `at`) is a global.
  void FieldRead(const Name* table, Place at, const Name* key, Place key_at);
  // References to globals and to library tables' fields are numbered in
  // order; the one numbered `ref` was the target of an assignment, not a
  // read. Only the last kRefsKept can be told so, which is more than one
  // target of an assignment ever makes before it is.
  std::size_t Mark() const { return refs_made_; }
  void Assigned(std::size_t ref);
  // While the body of local function `id` is compiled, its own name read
  // there does not count as a use.
  void SetInBody(int id, bool in_body) {
    if (id >= 0) vars_[static_cast<std::size_t>(id)].in_body = in_body;
  }
  // The facts, with every position made a line and column of the text.
  void Finish(const Lexer& lexer, ScriptFacts* facts);

 private:
  // Where the line of `at` begins, when the lexer is still on that line
  // (as it mostly is, a token past a name): its column is then counted from
  // there, else from the last one asked (Columns).
  const char* LineStart(Place at) const {
    return at.line == lexer_->line() ? lexer_->line_start() : nullptr;
  }
  struct Var {
    const Name* name;
    Place at;
    const char* line_start;  // or null: LineStart
    UnusedKind kind;
    bool is_function;
    bool is_vararg;
    bool in_body = false;
    int reads = 0;
    int sets = 0;
  };
  struct Ref {
    const Name* name = nullptr;   // the global, or the table
    const Name* key = nullptr;    // the field of a library table; null for a global
    int index;                    // in reads_ (-1: nothing recorded)
  };
  struct Read {
    const Name* name;
    Place at;
    const char* line_start;  // or null: LineStart
    int length;
    std::uint32_t close_begin;  // in close_
    std::uint32_t close_end;
    bool dropped = false;
  };
  std::vector<Var> vars_;
  // The local that a read of `name` (bound to a local) counts for, or null
  // (one of the code generator's own, or a local function's name in its body).
  Var* Counted(const Name* name) {
    const int id = active_[static_cast<std::size_t>(name->binding)].id;
    if (id < 0) return nullptr;
    Var& var = vars_[static_cast<std::size_t>(id)];
    return var.in_body ? nullptr : &var;
  }
  // Beside the code generator's active locals: each one's number in vars_
  // (-1: none), what the spelling check asks of its name, packed (Key), and
  // its name.
  struct Active {
    int id;
    std::uint32_t key;
    const Name* name;
  };
  std::vector<Active> active_;
  // How many active locals have a key of each length and first character,
  // and of each length and last character, both folded into kBuckets: a
  // global whose buckets are all empty has no local spelt close to it, and
  // the active locals are not looked through.
  static constexpr std::size_t kBuckets = 1024;
  static std::size_t Bucket(std::uint32_t size, std::uint32_t byte) {
    return (size & 31) << 5 | (byte & 31);
  }
  std::uint16_t by_first_[kBuckets] = {};
  std::uint16_t by_last_[kBuckets] = {};
  void CountKey(std::uint32_t key, int step) {
    if (key == 0) return;
    by_first_[Bucket(key >> 16, key >> 8 & 0xFF)] += static_cast<std::uint16_t>(step);
    by_last_[Bucket(key >> 16, key & 0xFF)] += static_cast<std::uint16_t>(step);
  }
  bool MayHaveClose(std::uint32_t key) const;
  // A name's length (at most 0xFFFF), first and last byte; 0 for a name of
  // fewer than 4 characters, too short to be taken for another.
  static std::uint32_t Key(std::string_view text) {
    if (text.size() < 4) return 0;
    const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), 0xFFFF));
    return size << 16 | static_cast<std::uint32_t>(static_cast<unsigned char>(text.front())) << 8 |
           static_cast<unsigned char>(text.back());
  }
  void Global(const Name* name, Place at);
  // The name "table.key", interned; the last few made are kept by their
  // table and key, as a script reads the same ones again and again.
  const Name* DottedName(const Name* table, const Name* key);
  struct Dotted {
    const Name* table = nullptr;
    const Name* key = nullptr;
    const Name* name = nullptr;
  };
  static constexpr std::size_t kDottedKept = 64;
  Dotted dotted_[kDottedKept];
  std::string dotted_text_;
  static constexpr std::size_t kRefsKept = 64;
  Ref refs_[kRefsKept];  // reference n at n % kRefsKept
  std::size_t refs_made_ = 0;
  void AddRef(const Ref& ref) { refs_[refs_made_++ % kRefsKept] = ref; }
  std::vector<Read> reads_;
  // The number of `name` in the facts' names, given when first asked
  // (Name::fact); the names so numbered, in order, in numbered_.
  std::uint32_t Number(const Name* name) {
    return name->fact != 0 ? name->fact - 1 : NewNumber(name);
  }
  std::uint32_t NewNumber(const Name* name);
  std::vector<const Name*> numbered_;

  const Lexer* lexer_ = nullptr;
  NameTable* names_ = nullptr;
  std::vector<const Name*> close_;  // locals spelt close to a read
  std::vector<const Name*> assigned_;
  std::vector<int> unused_;  // in vars_
  int last_global_read_ = -1;  // in reads_, of the last global read
};

}  // namespace luac50

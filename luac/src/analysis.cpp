#include "analysis.h"

#include <algorithm>

#include "columns.h"

namespace luac50 {

namespace {

bool Exempt(std::string_view name) { return !name.empty() && name[0] == '_'; }

// SpeltClose's cheap part, on two names' keys (Analysis::Key): names of 4
// characters or more, one edit apart, have the same length give or take one
// and share their first or their last character.
bool MayBeClose(std::uint32_t other, std::uint32_t key) {
  const std::uint32_t apart = other ^ key;
  return (other >> 16) - ((key >> 16) - 1) <= 2 && ((apart & 0xFF00) == 0 || (apart & 0xFF) == 0);
}

}  // namespace

Analysis::Analysis(std::size_t text_size) {
  // about one global read or one local in 64 bytes of script
  reads_.reserve(text_size / 64 + 8);
  vars_.reserve(text_size / 64 + 8);
  active_.reserve(64);
  assigned_.reserve(8);
}

void Analysis::Activate(int id) {
  const Name* name = id >= 0 ? vars_[static_cast<std::size_t>(id)].name : nullptr;
  const std::uint32_t key = name ? Key(name->text) : 0;
  active_.push_back(Active{id, key, name});
  CountKey(key, +1);
}

bool Analysis::MayHaveClose(std::uint32_t key) const {
  const std::uint32_t size = key >> 16, first = key >> 8 & 0xFF, last = key & 0xFF;
  for (std::uint32_t other = size - 1; other <= size + 1; other++)
    if (by_first_[Bucket(other, first)] != 0 || by_last_[Bucket(other, last)] != 0) return true;
  return false;
}

void Analysis::Deactivate() {
  const Active active = active_.back();
  active_.pop_back();
  CountKey(active.key, -1);
  const int id = active.id;
  if (id < 0) return;
  const Var& var = vars_[static_cast<std::size_t>(id)];
  if (var.reads == 0 && var.sets == 0 && (var.is_vararg || !Exempt(var.name->text)))
    unused_.push_back(id);
}

void Analysis::Global(const Name* name, Place at) {
  const std::string_view text = name->text;
  int index = -1;
  if (name->lua50 == 0) name->lua50 = IsLua50Global(text) ? 1 : 2;
  if (name->lua50 == 2) {
    const auto close_begin = static_cast<std::uint32_t>(close_.size());
    if (const std::uint32_t key = Key(text); key != 0 && MayHaveClose(key)) {
      for (const Active& active : active_) {
        if (!MayBeClose(active.key, key)) continue;
        const Name* local = active.name;
        if (SpeltClose(text, local->text) &&
            std::find(close_.begin() + close_begin, close_.end(), local) == close_.end())
          close_.push_back(local);
      }
    }
    reads_.push_back(Read{name, at, LineStart(at), static_cast<int>(text.size()), close_begin,
                          static_cast<std::uint32_t>(close_.size())});
    index = static_cast<int>(reads_.size()) - 1;
  }
  last_global_read_ = index;
  AddRef(Ref{name, nullptr, index});
}

const Name* Analysis::DottedName(const Name* table, const Name* key) {
  const auto slot = (reinterpret_cast<std::uintptr_t>(table) ^
                     reinterpret_cast<std::uintptr_t>(key) >> 3) % kDottedKept;
  Dotted& kept = dotted_[slot];
  if (kept.table != table || kept.key != key) {
    dotted_text_.assign(table->text).append(1, '.').append(key->text);
    kept = Dotted{table, key, names_->InternCopy(dotted_text_)};
  }
  return kept.name;
}

void Analysis::FieldRead(const Name* table, Place at, const Name* key, Place key_at) {
  int index = -1;
  if (table->library == 0) table->library = IsLibraryTable(table->text) ? 1 : 2;
  if (table->library == 2) return;  // no field of it is an assigned name
  const Name* dotted = DottedName(table, key);
  const std::string_view text = dotted->text;
  if (dotted->lua50 == 0) dotted->lua50 = IsLua50Field(text) ? 1 : 2;
  if (dotted->lua50 == 2) {
    if (table->lua50 == 0) table->lua50 = IsLua50Global(table->text) ? 1 : 2;
    const bool later_table = table->lua50 == 2;
    if (!later_table || IsLaterLuaName(text, nullptr)) {
      // a later table's field named on its own says more than the table
      if (later_table && last_global_read_ >= 0)
        reads_[static_cast<std::size_t>(last_global_read_)].dropped = true;
      // the whole `table.key` when it is on one line
      int length = static_cast<int>(table->text.size());
      if (key_at.line == at.line)
        length = static_cast<int>(key_at.at - at.at) + static_cast<int>(key->text.size());
      const auto none = static_cast<std::uint32_t>(close_.size());
      reads_.push_back(Read{dotted, at, LineStart(at), length, none, none});
      index = static_cast<int>(reads_.size()) - 1;
    }
  }
  AddRef(Ref{table, key, index});
}

void Analysis::Assigned(std::size_t ref) {
  if (ref >= refs_made_ || refs_made_ - ref > kRefsKept) return;
  Ref& r = refs_[ref % kRefsKept];
  const Name* name = r.key ? DottedName(r.name, r.key) : r.name;
  name->assigned = 1;
  assigned_.push_back(name);
  if (r.index >= 0) reads_[static_cast<std::size_t>(r.index)].dropped = true;
  r.index = -1;
}

std::uint32_t Analysis::NewNumber(const Name* name) {
  numbered_.push_back(name);
  name->fact = static_cast<unsigned>(numbered_.size()) & ((1u << 27) - 1);
  return name->fact - 1;
}

void Analysis::Finish(const Lexer& lexer, ScriptFacts* facts) {
  // room for every name the facts can number: no more than what names them
  numbered_.reserve(unused_.size() + reads_.size() + close_.size() + assigned_.size());
  // the unused locals, then the reads, each in the order of the text
  Columns columns(lexer.text_begin());
  const char* const begin = lexer.text_begin();
  auto spot = [&](Place at, const char* line_start, int length) {
    if (line_start)
      return Spot{at.line, columns.From(line_start, at.at), length,
                  static_cast<int>(line_start - begin)};
    const int column = columns.Of(at.at);
    return Spot{at.line, column, length, columns.LineAt()};
  };
  std::sort(unused_.begin(), unused_.end(), [&](int a, int b) {
    return vars_[static_cast<std::size_t>(a)].at.at < vars_[static_cast<std::size_t>(b)].at.at;
  });
  facts->unused.reserve(unused_.size());
  for (int id : unused_) {
    const Var& var = vars_[static_cast<std::size_t>(id)];
    Unused unused;
    unused.name = Number(var.is_vararg ? names_->Intern("...") : var.name);
    unused.at = spot(var.at, var.line_start,
                     static_cast<int>(var.is_vararg ? 3 : var.name->text.size()));
    unused.kind = var.kind;
    unused.is_function = var.is_function;
    facts->unused.push_back(unused);
  }
  // by position: mostly in order already, as the parse reads the text from
  // its start; else their numbers sorted, not the reads
  auto before = [](const Read& a, const Read& b) { return a.at.at < b.at.at; };
  std::vector<std::uint32_t> order;
  if (!std::is_sorted(reads_.begin(), reads_.end(), before)) {
    order.reserve(reads_.size());
    for (std::size_t i = 0; i < reads_.size(); i++) order.push_back(static_cast<std::uint32_t>(i));
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return before(reads_[a], reads_[b]);
    });
  }
  facts->reads.reserve(reads_.size());
  for (std::size_t i = 0; i < reads_.size(); i++) {
    const Read& read = reads_[order.empty() ? i : order[i]];
    // A global the script assigns (or a library field) is one the
    // workspace assigns while the script is part of it: no read of it can
    // warn, and none is kept.
    if (read.dropped || read.name->assigned) continue;
    const auto number = static_cast<std::uint32_t>(facts->reads.size());
    facts->reads.push_back(
        GlobalRead{Number(read.name), spot(read.at, read.line_start, read.length)});
    for (std::uint32_t c = read.close_begin; c < read.close_end; c++)
      facts->close.push_back(CloseLocal{number, Number(close_[c])});
  }
  // by name, each once
  std::sort(assigned_.begin(), assigned_.end(),
            [](const Name* a, const Name* b) { return a->text < b->text; });
  assigned_.erase(std::unique(assigned_.begin(), assigned_.end()), assigned_.end());
  facts->assigned.reserve(assigned_.size());
  for (const Name* name : assigned_) facts->assigned.push_back(Number(name));
  facts->names.reserve(numbered_.size());
  for (const Name* name : numbered_) facts->names.emplace_back(name->text);
}

}  // namespace luac50

#include "analysis.h"

#include <algorithm>
#include <cstring>

namespace luac50 {

namespace {

bool Exempt(std::string_view name) { return !name.empty() && name[0] == '_'; }

// SpeltClose's cheap part: names of 4 characters or more, one edit apart,
// have the same length give or take one and share their first or their last
// character.
bool MayBeClose(std::string_view a, std::string_view b) {
  return a.size() + 1 >= b.size() && b.size() + 1 >= a.size() && a.size() >= 4 && b.size() >= 4 &&
         (a.front() == b.front() || a.back() == b.back());
}

}  // namespace

int Analysis::Declare(const Name* name, UnusedKind kind, const char* at, bool is_function,
                      bool is_vararg) {
  vars_.push_back(Var{name, at, kind, is_function, is_vararg});
  return static_cast<int>(vars_.size()) - 1;
}

void Analysis::Deactivate() {
  const int id = active_.back();
  active_.pop_back();
  if (id < 0) return;
  const Var& var = vars_[static_cast<std::size_t>(id)];
  if (var.reads == 0 && var.sets == 0 && (var.is_vararg || !Exempt(var.name->text)))
    unused_.push_back(id);
}

void Analysis::Variable(const Name* name, const char* at) {
  if (name->binding >= 0) {
    const int id = active_[static_cast<std::size_t>(name->binding)];
    bool counted = false;
    if (id >= 0 && !vars_[static_cast<std::size_t>(id)].in_body) {
      vars_[static_cast<std::size_t>(id)].reads++;
      counted = true;
    }
    refs_.push_back(Ref{Ref::kVar, id, nullptr, nullptr, counted});
    return;
  }
  const std::string_view text = name->text;
  int index = -1;
  if (!IsLua50Global(text)) {
    Read read{std::string(text), at, static_cast<int>(text.size()), {}};
    if (text.size() >= 4)
      for (int id : active_)
        if (id >= 0) {
          std::string_view local = vars_[static_cast<std::size_t>(id)].name->text;
          if (MayBeClose(text, local) && SpeltClose(text, local) &&
              std::find(read.close_locals.begin(), read.close_locals.end(), local) ==
                  read.close_locals.end())
            read.close_locals.emplace_back(local);
        }
    reads_.push_back(std::move(read));
    index = static_cast<int>(reads_.size()) - 1;
  }
  last_global_read_ = index;
  refs_.push_back(Ref{Ref::kGlobal, index, name, nullptr});
}

void Analysis::FieldRead(const Name* table, const char* at, const Name* key, const char* key_at) {
  int index = -1;
  if (!IsLibraryTable(table->text)) {
    refs_.push_back(Ref{Ref::kField, index, table, nullptr});
    return;
  }
  std::string dotted = std::string(table->text) + "." + std::string(key->text);
  if (!IsLua50Field(dotted)) {
    const bool later_table = !IsLua50Global(table->text);
    if (!later_table || IsLaterLuaName(dotted, nullptr)) {
      // a later table's field named on its own says more than the table
      if (later_table && last_global_read_ >= 0)
        reads_[static_cast<std::size_t>(last_global_read_)].dropped = true;
      // the whole `table.key` when it is on one line
      int length = static_cast<int>(table->text.size());
      if (!std::memchr(at, '\n', static_cast<std::size_t>(key_at - at)))
        length = static_cast<int>(key_at - at) + static_cast<int>(key->text.size());
      reads_.push_back(Read{dotted, at, length, {}});
      index = static_cast<int>(reads_.size()) - 1;
    }
  }
  refs_.push_back(Ref{Ref::kField, index, table, key});
}

void Analysis::Assigned(std::size_t ref) {
  if (ref >= refs_.size()) return;
  Ref& r = refs_[ref];
  if (r.type == Ref::kVar) {
    if (r.index >= 0 && r.counted) {
      Var& var = vars_[static_cast<std::size_t>(r.index)];
      var.reads--;
      var.sets++;
      r.counted = false;
    }
    return;
  }
  // only a library table's fields count as assigned names
  if (r.type == Ref::kGlobal)
    assigned_.emplace_back(r.name->text);
  else if (r.key)
    assigned_.push_back(std::string(r.name->text) + "." + std::string(r.key->text));
  if (r.index >= 0) reads_[static_cast<std::size_t>(r.index)].dropped = true;
  r.index = -1;
}

void Analysis::Finish(const Lexer& lexer, ScriptFacts* facts) {
  // Lines: one pass over the text, the positions taken in order.
  std::vector<const char*> points;
  for (int id : unused_) points.push_back(vars_[static_cast<std::size_t>(id)].at);
  for (const Read& read : reads_)
    if (!read.dropped) points.push_back(read.at);
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  std::vector<int> lines(points.size());
  const char* p = lexer.text_begin();
  int line = 1;
  for (std::size_t i = 0; i < points.size(); i++) {
    while (p < points[i]) {
      const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(points[i] - p));
      if (!nl) {
        p = points[i];
        break;
      }
      p = static_cast<const char*>(nl) + 1;
      line++;
    }
    lines[i] = line;
  }
  auto spot = [&](const char* at, int length) {
    std::size_t i = static_cast<std::size_t>(
        std::lower_bound(points.begin(), points.end(), at) - points.begin());
    return Spot{lines[i], lexer.ColumnOf(at), length};
  };
  std::sort(unused_.begin(), unused_.end(), [&](int a, int b) {
    return vars_[static_cast<std::size_t>(a)].at < vars_[static_cast<std::size_t>(b)].at;
  });
  for (int id : unused_) {
    const Var& var = vars_[static_cast<std::size_t>(id)];
    Unused unused;
    unused.name = var.is_vararg ? "..." : std::string(var.name->text);
    unused.at = spot(var.at, static_cast<int>(var.is_vararg ? 3 : var.name->text.size()));
    unused.kind = var.kind;
    unused.is_function = var.is_function;
    facts->unused.push_back(std::move(unused));
  }
  // by position: their numbers sorted, not the reads (each holds strings)
  std::vector<int> order;
  order.reserve(reads_.size());
  for (std::size_t i = 0; i < reads_.size(); i++)
    if (!reads_[i].dropped) order.push_back(static_cast<int>(i));
  std::stable_sort(order.begin(), order.end(), [this](int a, int b) {
    return reads_[static_cast<std::size_t>(a)].at < reads_[static_cast<std::size_t>(b)].at;
  });
  facts->reads.reserve(order.size());
  for (int i : order) {
    Read& read = reads_[static_cast<std::size_t>(i)];
    facts->reads.push_back(GlobalRead{std::move(read.name), spot(read.at, read.length),
                                      std::move(read.close_locals)});
  }
  std::sort(assigned_.begin(), assigned_.end());
  assigned_.erase(std::unique(assigned_.begin(), assigned_.end()), assigned_.end());
  facts->assigned = std::move(assigned_);
}

}  // namespace luac50

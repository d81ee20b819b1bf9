// Weighing a script's facts against the workspace: the verdict on each
// name it reads, with a suggestion for a likely misspelling, and the
// warnings of its unused locals and of its reads.
#include "lint.h"

#include <algorithm>

namespace varnel {
namespace {

bool Silenced(const std::map<int, std::vector<std::string>>& quiet, int line,
              const std::string& check) {
  auto it = quiet.find(line);
  if (it == quiet.end()) return false;
  return it->second.empty() ||
         std::find(it->second.begin(), it->second.end(), check) != it->second.end();
}

bool Off(const std::vector<std::string>& checks_off, const char* check) {
  return std::find(checks_off.begin(), checks_off.end(), check) != checks_off.end();
}

}  // namespace

// The name a global (or library field) `name` is likely a misspelling of,
// or "" when none: a global (or library field) the workspace assigns, or a
// Lua 5.0 library name.
std::string WorkspaceLint::Suggestion(const std::string& name) {
  // one at a time: threads that weigh ask for few, and share the index and
  // what was found for the names asked already
  std::lock_guard<std::mutex> lock(suggesting_);
  auto [found, added] = suggested_.try_emplace(name);
  if (added) found->second = FindSuggestion(name);
  return found->second;
}

std::string WorkspaceLint::FindSuggestion(const std::string& name) {
  // Of the assigned names spelt close to it, the one the most scripts
  // assign, then the first by name: never the one whose script came first.
  const std::string* best = nullptr;
  int best_count = 0;
  auto consider = [&](const std::string& candidate, int count) {
    if (best && candidate == *best) return;
    if (!luac50::SpeltClose(name, candidate)) return;
    if (!best || count > best_count || (count == best_count && candidate < *best)) {
      best = &candidate;
      best_count = count;
    }
  };
  // The first few are looked for among all the assigned names, which costs
  // less than making the index for them.
  if (!near_made_ && ++scans_ <= kScansBeforeIndex) {
    for (const auto& [assigned, count] : assigned_) {
      // what SpeltClose asks first: 4 characters or more, a length give or
      // take one, and the same first or last character
      if (count <= 0 || name.size() < 4 || assigned.size() < 4 ||
          assigned.size() + 1 < name.size() || assigned.size() > name.size() + 1 ||
          (assigned.front() != name.front() && assigned.back() != name.back()))
        continue;
      consider(assigned, count);
    }
  } else {
    MakeNear();
    near_.ForEachNear(name, [&](const AssignedName& near) { consider(near.first, near.second); });
  }
  if (best) return *best;
  const size_t dot = name.find('.');
  if (dot == std::string::npos) {
    for (std::string_view global : luac50::Lua50Globals())
      if (luac50::SpeltClose(name, global)) return std::string(global);
    return {};
  }
  const std::string table = name.substr(0, dot);
  for (std::string_view field : luac50::Lua50Fields(table)) {
    // whole dotted names: a short field ("len") is still one edit from another
    std::string candidate = table + "." + std::string(field);
    if (luac50::SpeltClose(name, candidate)) return candidate;
  }
  return {};
}

void WorkspaceLint::MakeNear() {
  if (near_made_) return;
  size_t bytes = 0, count = 0;
  for (const AssignedName& assigned : assigned_) {
    if (assigned.second <= 0) continue;
    bytes += assigned.first.size();
    ++count;
  }
  near_.Reserve(bytes, count);
  for (const AssignedName& assigned : assigned_)
    if (assigned.second > 0) near_.Add(&assigned);
  near_made_ = true;
}

bool WorkspaceLint::NoReadWarns(const std::vector<uint32_t>& read,
                                const std::vector<std::string_view>& names,
                                const std::vector<std::string>& checks_off, Verdicts& memo) {
  for (uint32_t name : read) {
    if (name >= names.size()) return false;
    const Verdict& verdict = VerdictOf(names[name], memo);
    if (verdict.check && !Off(checks_off, verdict.check)) return false;
  }
  return true;
}

std::shared_ptr<const ScriptWarnings> WorkspaceLint::Weigh(
    const Script& script, const std::vector<std::string>& checks_off, Verdicts& memo,
    WeighRoom& room) {
  auto weighed = std::make_shared<ScriptWarnings>();
  weighed->quiet = script.quiet;
  auto add_unused = [&](const luac50::Unused& unused, std::string_view name) {
    const char* check = UnusedCheck(unused.kind);
    if (!Off(checks_off, check) && !Silenced(script.quiet, unused.at.line, check))
      weighed->entries.push_back({ScriptWarnings::Kind::kUnused, {}, unused.at, std::string(name),
                                  unused.kind, unused.is_function});
  };
  if (const std::vector<uint32_t>* read = script.facts->ReadNames();
      read && script.facts->NamesAndUnused(&room.names, &room.unused) &&
      NoReadWarns(*read, room.names, checks_off, memo)) {
    for (const luac50::Unused& unused : room.unused) add_unused(unused, room.names[unused.name]);
    return weighed;
  }
  // Both lists are in the order of the text: merged by line and column, an
  // unused variable before a read at the same place.
  const luac50::ScriptFacts& facts = script.facts->Facts(&room.facts);
  const std::vector<luac50::Unused>& unused = facts.unused;
  const std::vector<luac50::GlobalRead>& reads = facts.reads;
  // each name's verdict looked up once per script
  std::vector<const Verdict*> verdicts(facts.names.size(), nullptr);
  auto before = [](const luac50::Spot& a, const luac50::Spot& b) {
    return a.line < b.line || (a.line == b.line && a.column <= b.column);
  };
  for (uint32_t u = 0, r = 0; u < unused.size() || r < reads.size();) {
    if (r == reads.size() || (u < unused.size() && before(unused[u].at, reads[r].at))) {
      add_unused(unused[u], facts.Name(unused[u].name));
      ++u;
    } else if (const Verdict* known = verdicts[reads[r].name]; known && !known->check) {
      ++r;  // most reads: a name already found to give no warning
    } else {
      WeighRead(facts, script.quiet, r++, checks_off, memo, verdicts, weighed.get());
    }
  }
  return weighed;
}

const WorkspaceLint::Verdict& WorkspaceLint::VerdictOf(std::string_view name, Verdicts& memo) {
  // a script reads the same name several times in a row
  if (memo.last && memo.last->first == name) return memo.last->second;
  auto it = memo.by_name.find(name);
  const bool added = it == memo.by_name.end();
  if (added) it = memo.by_name.emplace(std::string(name), Verdict{}).first;
  memo.last = &*it;
  Verdict& verdict = it->second;
  if (!added) return verdict;
  auto assigned = assigned_.find(name);
  if (assigned != assigned_.end() && assigned->second > 0) return verdict;
  if (luac50::IsLaterLuaName(name, &verdict.text)) {
    verdict.check = "lua51-library";
    return verdict;
  }
  verdict.check = "global-typo";
  verdict.typo = true;
  verdict.text = Suggestion(it->first);
  return verdict;
}

void WorkspaceLint::WeighRead(const luac50::ScriptFacts& facts,
                              const std::map<int, std::vector<std::string>>& quiet, uint32_t index,
                              const std::vector<std::string>& checks_off, Verdicts& memo,
                              std::vector<const Verdict*>& verdicts, ScriptWarnings* out) {
  const luac50::GlobalRead& read = facts.reads[index];
  const std::string& name = facts.Name(read.name);
  if (!verdicts[read.name]) verdicts[read.name] = &VerdictOf(name, memo);
  const Verdict& verdict = *verdicts[read.name];
  if (!verdict.check || Off(checks_off, verdict.check) ||
      Silenced(quiet, read.at.line, verdict.check))
    return;
  auto add = [&](ScriptWarnings::Kind kind, const std::string& text) {
    out->entries.push_back({kind, text, read.at, name});
  };
  if (!verdict.typo) {
    add(ScriptWarnings::Kind::kLaterLua, verdict.text);
    return;
  }
  // a local in scope spelt close to it comes before any global
  auto close = std::lower_bound(
      facts.close.begin(), facts.close.end(), index,
      [](const luac50::CloseLocal& local, uint32_t read) { return local.read < read; });
  if (close != facts.close.end() && close->read == index)
    add(ScriptWarnings::Kind::kTypoLocal, facts.Name(close->name));
  else if (!verdict.text.empty())
    add(ScriptWarnings::Kind::kTypoGlobal, verdict.text);
}

}  // namespace varnel

#include "lint.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <system_error>
#include <thread>

namespace varnel {
namespace {

constexpr std::string_view kQuietMark = "varnel: ignore";

// A warning made in `problem`, a Problem as it was constructed.
void MakeWarning(Problem& problem, const std::string& file, const luac50::Spot& at,
                 const char* check, std::string message) {
  problem.kind = ProblemKind::kCompile;
  problem.severity = Severity::kWarning;
  problem.file = file;
  problem.line = at.line;
  problem.column = at.column;
  problem.length = at.length;
  problem.check = check;
  problem.message = std::move(message);
}

std::string UnusedMessage(luac50::UnusedKind kind, bool is_function, const std::string& name) {
  if (name == "...") return "unused variable length argument";
  std::string_view what = is_function ? "unused function '" : "unused variable '";
  switch (kind) {
    case luac50::UnusedKind::kArgument:
      what = "unused argument '";
      break;
    case luac50::UnusedKind::kLoopVariable:
      what = "unused loop variable '";
      break;
    case luac50::UnusedKind::kLocal:
      break;
  }
  std::string message;
  message.reserve(what.size() + name.size() + 1);
  message.append(what).append(name).append("'");
  return message;
}

// "global 'x' is assigned in no script; did you mean 'y'?", or for a
// library field "'string.fromat' is not in Lua 5.0's string library; ...".
std::string TypoMessage(const std::string& name, const std::string& suggestion, bool local) {
  // A dot marks a library field, and the part before it is the library's name: "string.fromat" is
  // reported against "string".
  const size_t dot = name.find('.');
  std::string message;
  message.reserve(2 * name.size() + suggestion.size() + 72);
  if (dot == std::string::npos)
    message.append("global '").append(name).append("' is assigned in no script");
  else
    message.append("'").append(name).append("' is not in Lua 5.0's ").append(name, 0, dot).append(
        " library");
  message.append(local ? "; did you mean the local '" : "; did you mean '")
      .append(suggestion)
      .append("'?");
  return message;
}

// The message of a later Lua name, with its Lua 5.0 form when there is one.
std::string LaterLuaMessage(const std::string& name, const std::string& form) {
  std::string message;
  message.reserve(name.size() + form.size() + 64);
  message.append("'").append(name).append("' is not in Lua 5.0");
  if (form.empty())
    message.append(", and it has no direct Lua 5.0 form");
  else
    message.append("; use ").append(form);
  return message;
}

// The warnings `warnings` describes, made in the problems from `out` on.
void Emit(const std::string& file, const ScriptWarnings& warnings, Problem* out) {
  for (const ScriptWarnings::Entry& entry : warnings.entries) {
    Problem& problem = *out++;
    if (entry.kind == ScriptWarnings::Kind::kUnused)
      MakeWarning(problem, file, entry.at, UnusedCheck(entry.unused),
                  UnusedMessage(entry.unused, entry.is_function, entry.name));
    else if (entry.kind == ScriptWarnings::Kind::kLaterLua)
      MakeWarning(problem, file, entry.at, "lua51-library",
                  LaterLuaMessage(entry.name, entry.text));
    else
      MakeWarning(problem, file, entry.at, "global-typo",
                  TypoMessage(entry.name, entry.text,
                              entry.kind == ScriptWarnings::Kind::kTypoLocal));
  }
}

// Runs work(from, to) over shares of [0, count), each of kPerShare at
// least, on up to `jobs` threads (0: one a processor) and kMostThreads,
// this one among them.
template <class Work>
void InShares(size_t count, int jobs, const Work& work) {
  constexpr size_t kPerShare = 256, kMostThreads = 4;
  const size_t most = jobs > 0 ? static_cast<size_t>(jobs)
                               : size_t{std::max(1u, std::thread::hardware_concurrency())};
  const size_t threads = std::min({most, kMostThreads, count / kPerShare});
  if (threads <= 1) return work(size_t{0}, count);
  std::vector<std::thread> running;
  const size_t share = (count + threads - 1) / threads;
  auto from = [&](size_t t) { return std::min(count, t * share); };
  size_t started = 1;
  try {
    for (; started < threads; ++started)
      running.emplace_back([&work, a = from(started), b = from(started + 1)] { work(a, b); });
  } catch (const std::system_error&) {
    // the shares of threads that could not start are worked here
  }
  work(size_t{0}, from(1));
  for (size_t t = started; t < threads; ++t) work(from(t), from(t + 1));
  for (std::thread& thread : running) thread.join();
}

// A script's file and its warnings.
using Warned = std::pair<const std::string*, const ScriptWarnings*>;

// The warnings of `scripts`, in order, made on up to `jobs` threads
// (InShares).
std::vector<Problem> EmitAll(const std::vector<Warned>& scripts, int jobs) {
  std::vector<size_t> at(scripts.size() + 1);
  for (size_t i = 0; i < scripts.size(); ++i) at[i + 1] = at[i] + scripts[i].second->entries.size();
  std::vector<Problem> out(at.back());
  InShares(scripts.size(), jobs, [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
      Emit(*scripts[i].first, *scripts[i].second, out.data() + at[i]);
  });
  return out;
}

}  // namespace

// The names returned here are what checks_off and the silencing comments are compared with, so a
// changed spelling must be changed there too. kLocal leaves the switch and gets the last return.
const char* UnusedCheck(luac50::UnusedKind kind) {
  switch (kind) {
    case luac50::UnusedKind::kArgument:
      return "unused-argument";
    case luac50::UnusedKind::kLoopVariable:
      return "unused-loop-variable";
    case luac50::UnusedKind::kLocal:
      break;
  }
  return "unused-local";
}

std::string LintKey(const std::vector<std::string>& checks_off) {
  std::vector<std::string> off = checks_off;
  std::sort(off.begin(), off.end());
  off.erase(std::unique(off.begin(), off.end()), off.end());
  std::string key = "off";
  for (const std::string& check : off) key.append(" ").append(check);
  return key;
}

namespace {

// Where kQuietMark is in `text` from `from` on: looked for by its ':',
// rarer in scripts than its first letter.
size_t FindQuietMark(std::string_view text, size_t from) {
  constexpr size_t kColon = kQuietMark.find(':');
  for (size_t at = from + kColon; (at = text.find(':', at)) != std::string_view::npos; ++at) {
    if (text.substr(at - kColon, kQuietMark.size()) == kQuietMark) return at - kColon;
  }
  return std::string_view::npos;
}

}  // namespace

std::map<int, std::vector<std::string>> QuietLines(std::string_view text) {
  std::map<int, std::vector<std::string>> quiet;
  size_t at = FindQuietMark(text, 0);
  if (at == std::string_view::npos) return quiet;
  int line = 1;
  size_t counted = 0;
  for (; at != std::string_view::npos; at = FindQuietMark(text, at + 1)) {
    line += static_cast<int>(std::count(text.begin() + static_cast<long>(counted),
                                        text.begin() + static_cast<long>(at), '\n'));
    counted = at;
    const size_t line_start = text.rfind('\n', at) == std::string_view::npos
                                  ? 0
                                  : text.rfind('\n', at) + 1;
    // only in a comment
    if (text.substr(line_start, at - line_start).find("--") == std::string_view::npos) continue;
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view rest = text.substr(at + kQuietMark.size(), end - at - kQuietMark.size());
    std::vector<std::string> checks;
    size_t i = 0;
    while (i < rest.size()) {
      while (i < rest.size() && (rest[i] == ' ' || rest[i] == ',' || rest[i] == '\t' ||
                                 rest[i] == '\r'))
        ++i;
      size_t j = i;
      while (j < rest.size() && rest[j] != ' ' && rest[j] != ',' && rest[j] != '\t' &&
             rest[j] != '\r')
        ++j;
      if (j > i) {
        std::string word(rest.substr(i, j - i));
        if (!IsCheckName(word)) break;  // the rest of the comment is words for people
        checks.push_back(std::move(word));
      }
      i = j;
    }
    quiet[line] = std::move(checks);
  }
  return quiet;
}

void WorkspaceLint::CountAssigned(const StoredFacts& facts, int step, bool flips) {
  facts.Assigned(&names_);
  for (std::string_view name : names_) {
    auto entry = assigned_.find(name);
    if (entry == assigned_.end()) entry = assigned_.emplace(name, 0).first;
    int& count = entry->second;
    const std::string* kept = &entry->first;  // never erased: the pointers stay good
    const bool was = count > 0;
    count += step;
    if (was != (count > 0)) {
      // the first flip since the take
      if (flips && warned_) before_.try_emplace(kept, Before{was, &count});
      if (!near_made_) continue;
      if (count > 0)
        near_.Add(&*entry);
      else
        near_.Remove(&*entry);
    }
  }
}

WorkspaceLint::~WorkspaceLint() { TakePending(); }

void WorkspaceLint::Add(std::unique_ptr<Pending> pending) {
  Pending* node = pending.release();
  node->next = pending_.load(std::memory_order_relaxed);
  while (!pending_.compare_exchange_weak(node->next, node, std::memory_order_release,
                                         std::memory_order_relaxed)) {
  }
}

std::vector<std::unique_ptr<WorkspaceLint::Pending>> WorkspaceLint::TakePending() {
  std::vector<std::unique_ptr<Pending>> taken;
  for (Pending* node = pending_.exchange(nullptr, std::memory_order_acquire); node;
       node = node->next)
    taken.emplace_back(node);
  std::reverse(taken.begin(), taken.end());  // the first added first
  return taken;
}

void WorkspaceLint::Update(const std::string& file, std::shared_ptr<const StoredFacts> facts,
                           std::string_view text) {
  Add(std::make_unique<Pending>(Pending{file, Script{std::move(facts), QuietLines(text)}}));
}

void WorkspaceLint::Forget(const std::string& file) {
  Add(std::make_unique<Pending>(Pending{file, {}}));
}

void WorkspaceLint::Apply() {
  Materialize();
  for (const std::unique_ptr<Pending>& taken : TakePending()) {
    Pending& pending = *taken;
    auto it = scripts_.find(pending.file);
    if (!pending.script.facts) {  // forgotten
      if (it != scripts_.end()) {
        CountAssigned(*it->second.facts, -1);
        scripts_.erase(it);
      }
      forgotten_.insert(std::move(pending.file));
      continue;
    }
    if (it != scripts_.end()) {
      Script& script = it->second;
      if (script.warnings && script.facts->Bytes() == pending.script.facts->Bytes() &&
          script.quiet == pending.script.quiet) {
        // A script saved with a comment or a string changed often parses as
        // it did: nothing to weigh again, nor to count (one updated
        // otherwise since the last take has no warnings yet).
        script.facts = std::move(pending.script.facts);
        script.touched = script.as_before = true;
        script.seeded = false;
      } else {
        // most scripts compiled again assign what they did: nothing to count
        const std::string_view part = script.facts->AssignedPart(&names_);
        bool same = !part.empty() && part == pending.script.facts->AssignedPart(&other_names_);
        if (!same) {
          script.facts->Assigned(&names_);
          pending.script.facts->Assigned(&other_names_);
          same = names_ == other_names_;
        }
        if (!same) CountAssigned(*script.facts, -1);
        script = std::move(pending.script);
        if (!same) CountAssigned(*script.facts, +1);
      }
    } else {
      it = scripts_.emplace(pending.file, std::move(pending.script)).first;
      CountAssigned(*it->second.facts, +1);
    }
    if (!forgotten_.empty()) forgotten_.erase(pending.file);
  }
}

void WorkspaceLint::SeedFrom(std::vector<Seed> seeds) {
  std::lock_guard<std::mutex> lock(mutex_);
  Apply();
  seeds_ = std::move(seeds);
  seeding_ = true;
}

void WorkspaceLint::Materialize() {
  if (seeds_.empty()) return;
  warned_ = true;
  for (Seed& seed : seeds_) {
    Script script;
    script.facts = std::move(seed.facts);
    script.quiet = seed.warnings->quiet;
    script.warnings = std::move(seed.warnings);
    script.touched = false;
    script.seeded = seeding_;
    auto it = scripts_.emplace_hint(scripts_.end(), std::move(seed.file), std::move(script));
    // what the seeds assign was so when their warnings were worked out
    CountAssigned(*it->second.facts, +1, false);
  }
  seeds_.clear();
}

void WorkspaceLint::EndSeeding(const std::vector<const std::string*>& kept) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Every seed found unchanged, and nothing else changed: the seeds wait on.
  if (seeding_ && !seeds_.empty() && !pending_.load() && kept.size() == seeds_.size()) {
    seeding_ = false;
    return;
  }
  Apply();  // the seeds still marked as such
  seeding_ = false;
  std::vector<const std::string*> in_order = kept;
  std::sort(in_order.begin(), in_order.end(),
            [](const std::string* a, const std::string* b) { return *a < *b; });
  auto next_kept = in_order.begin();  // both in order: walked side by side
  for (auto it = scripts_.begin(); it != scripts_.end();) {
    Script& script = it->second;
    while (next_kept != in_order.end() && **next_kept < it->first) ++next_kept;
    if (!script.seeded || (next_kept != in_order.end() && **next_kept == it->first)) {
      script.seeded = false;
      ++it;
      continue;
    }
    CountAssigned(*script.facts, -1);
    dropped_.push_back(it->first);
    it = scripts_.erase(it);
  }
}

void WorkspaceLint::TakeInPending() {
  if (!pending_.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  Apply();
}

bool WorkspaceLint::Empty() {
  std::lock_guard<std::mutex> lock(mutex_);
  return scripts_.empty() && forgotten_.empty() && !pending_.load() && seeds_.empty();
}

std::vector<Problem> WorkspaceLint::TakeWarnings(bool all, bool whole,
                                                 const std::vector<std::string>& checks_off,
                                                 std::vector<std::string>* files,
                                                 const std::atomic<int>* interrupt,
                                                 std::vector<Weighed>* weighed, int jobs) {
  std::lock_guard<std::mutex> lock(mutex_);
  // once interrupted, nothing is given (on the take's own thread only)
  auto stopped = [&] {
    if (!interrupt || interrupt->load() == 0) return false;
    files->clear();
    if (weighed) weighed->clear();
    return true;
  };
  if (!seeds_.empty() && !pending_.load() && !all) {
    // Nothing changed since the seeds' warnings were worked out.
    files->clear();
    if (weighed) weighed->clear();
    std::vector<Problem> warnings;
    if (!whole) return warnings;
    files->reserve(seeds_.size());
    std::vector<Warned> emitted;
    emitted.reserve(seeds_.size());
    for (const Seed& seed : seeds_) {
      files->push_back(seed.file);
      emitted.emplace_back(&seed.file, seed.warnings.get());
    }
    if (stopped()) return {};
    return EmitAll(emitted, jobs);
  }
  Apply();
  suggested_.clear();  // the names assigned may have changed
  files->clear();
  if (weighed) weighed->clear();
  // The names assigned now where they were not at the last take, or the
  // other way round: a script saved with the same names flips none.
  std::vector<const std::string*> flipped;
  for (const auto& [name, before] : before_)
    if (before.assigned != (*before.count > 0)) flipped.push_back(name);
  // The scripts whose warnings are given, in order, with whether they are
  // looked at; their new warnings are theirs once the whole take is done.
  struct Given {
    const std::string* file;
    Script* script;
    bool look;
    std::shared_ptr<const ScriptWarnings> now = nullptr;
  };
  std::vector<Given> given;
  std::vector<Given*> looked;
  given.reserve(scripts_.size());
  for (auto& [file, script] : scripts_) {
    if (stopped()) return {};
    bool look = all || (script.touched && !script.as_before) || !script.warnings;
    // its facts read only when a name flipped, and kept: a watch's next
    // flip looks through them again
    const luac50::ScriptFacts* facts =
        look || flipped.empty() ? nullptr : &script.facts->Facts();
    std::vector<bool> seen(facts ? facts->names.size() : 0);
    for (size_t i = 0; facts && !look && i < facts->reads.size(); ++i) {
      if (seen[facts->reads[i].name]) continue;
      seen[facts->reads[i].name] = true;
      const std::string& name = facts->Name(facts->reads[i].name);
      for (const std::string* flipped : flipped)
        if (*flipped == name || luac50::SpeltClose(*flipped, name)) {
          look = true;
          break;
        }
    }
    if (!look && !whole && !script.touched) continue;
    given.push_back({&file, &script, look});
  }
  for (Given& script : given)
    if (script.look) looked.push_back(&script);
  // Many are weighed on several threads, each with verdicts of its own.
  InShares(looked.size(), jobs, [&](size_t from, size_t to) {
    Verdicts memo;
    WeighRoom room;
    for (size_t i = from; i < to; ++i) {
      if (interrupt && interrupt->load() != 0) return;
      looked[i]->now = Weigh(*looked[i]->script, checks_off, memo, room);
    }
  });
  if (stopped()) return {};
  warned_ = true;
  std::vector<Warned> emitted;
  emitted.reserve(given.size());
  files->reserve(given.size() + forgotten_.size());
  for (Given& script : given) {
    files->push_back(*script.file);
    emitted.emplace_back(script.file,
                         script.look ? script.now.get() : script.script->warnings.get());
  }
  std::vector<Problem> warnings = EmitAll(emitted, jobs);
  if (weighed) weighed->reserve(given.size() + forgotten_.size() + dropped_.size());
  for (Given& given_script : given) {
    Script& script = *given_script.script;
    if (!given_script.look && !script.touched) continue;
    if (given_script.look) script.warnings = std::move(given_script.now);
    if (weighed) weighed->push_back({*given_script.file, script.facts, script.warnings});
    script.touched = script.as_before = false;
  }
  // the scripts' files are in order, and so are the forgotten ones
  const auto scripts_end = static_cast<std::ptrdiff_t>(files->size());
  files->insert(files->end(), forgotten_.begin(), forgotten_.end());
  std::inplace_merge(files->begin(), files->begin() + scripts_end, files->end());
  if (weighed) {
    for (const std::string& file : forgotten_) weighed->push_back({file, nullptr, nullptr});
    for (const std::string& file : dropped_) weighed->push_back({file, nullptr, nullptr});
  }
  dropped_.clear();
  forgotten_.clear();
  before_.clear();
  return warnings;
}

}  // namespace varnel

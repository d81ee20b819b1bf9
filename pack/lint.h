// Warnings: what the built-in compiler's parse tells about each script
// (luac50::ScriptFacts), weighed against the whole workspace: which globals
// any script assigns.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "checks.h"
#include "luac50/diagnostics.h"
#include "near_names.h"
#include "problem.h"
#include "script_warnings.h"
#include "stored_facts.h"

namespace varnel {

/// The lines of `text` that a comment "-- varnel: ignore" silences (every
/// check), or "-- varnel: ignore NAME..." (only those checks): line number
/// and the checks named, empty for all.
std::map<int, std::vector<std::string>> QuietLines(std::string_view text);

/// The key under which a record keeps the lint's warnings: they were worked
/// out with these checks turned off.
std::string LintKey(const std::vector<std::string>& checks_off);

/// The check that an unused local of `kind` is reported under.
const char* UnusedCheck(luac50::UnusedKind kind);

/// The facts of every script of a workspace, kept between runs (a watch).
/// Update and Forget may be called from several threads at once.
class WorkspaceLint {
 public:
  WorkspaceLint() = default;
  WorkspaceLint(const WorkspaceLint&) = delete;
  WorkspaceLint& operator=(const WorkspaceLint&) = delete;
  ~WorkspaceLint();
  /// What a compile of `file` found; replaces what an earlier one did.
  /// `text` is the script's text (for its silencing comments).
  void Update(const std::string& file, std::shared_ptr<const StoredFacts> facts,
              std::string_view text);
  /// A script that is gone or no longer compiles.
  void Forget(const std::string& file);

  /// A script, its facts and the warnings they were found to give.
  struct Weighed {
    std::string file;
    std::shared_ptr<const StoredFacts> facts;
    std::shared_ptr<const ScriptWarnings> warnings;
  };
  /// A script as a record kept it, weighed against the other scripts seeded
  /// with it (`warnings` never null).
  using Seed = Weighed;
  /// Fills an empty lint with the scripts of a record whose warnings were
  /// all worked out together (`seeds`, in the order of their files): none of
  /// them is looked at again until it, or a name it reads, changes.
  void SeedFrom(std::vector<Seed> seeds);
  /// The seeded scripts found unchanged (`kept`, each a seed) stay; every
  /// other one not updated or forgotten since is forgotten now.
  void EndSeeding(const std::vector<const std::string*>& kept);
  bool Empty();
  /// Takes in the updates and forgets made so far, as the next call of
  /// anything else would: what a pack's compiles find is then taken in while
  /// they run (seeds are brought in only once something changed).
  void TakeInPending();

  /// The warnings of every script (`all`), or of the scripts updated or
  /// forgotten since the last call and those whose warnings that can change
  /// (they read a name that came to be assigned, or stopped being, or is
  /// spelt close to one); with `whole`, those of the other scripts too, as
  /// they were last worked out. `*files` gets the scripts whose warnings are
  /// given, and those forgotten; `*weighed`, when given, the scripts looked
  /// at or updated (one updated with the facts it had keeps its warnings)
  /// and those forgotten (with no facts nor warnings), seeded ones that
  /// EndSeeding forgot included. Once `*interrupt` is non-zero it gives
  /// nothing and keeps what it would have looked at for the next call.
  /// Many scripts are weighed on up to `jobs` threads (0: one a processor),
  /// never more than 4.
  std::vector<Problem> TakeWarnings(bool all, bool whole,
                                    const std::vector<std::string>& checks_off,
                                    std::vector<std::string>* files,
                                    const std::atomic<int>* interrupt = nullptr,
                                    std::vector<Weighed>* weighed = nullptr, int jobs = 0);
  /// TakeWarnings with `whole` the same as `all`.
  std::vector<Problem> TakeWarnings(bool all, const std::vector<std::string>& checks_off,
                                    std::vector<std::string>* files,
                                    const std::atomic<int>* interrupt = nullptr) {
    return TakeWarnings(all, all, checks_off, files, interrupt);
  }

 private:
  struct Script {
    std::shared_ptr<const StoredFacts> facts;  // never null
    std::map<int, std::vector<std::string>> quiet;
    bool touched = true;  // updated since the last take
    // Updated with the facts and silenced lines it had: its warnings stand,
    // unless a name it reads flips.
    bool as_before = false;
    bool seeded = false;  // from a record, and neither found unchanged nor updated yet
    std::shared_ptr<const ScriptWarnings> warnings = nullptr;  // as last worked out; null: never
  };
  // `flips`: a name that comes to be assigned, or stops, is noted in before_.
  void CountAssigned(const StoredFacts& facts, int step, bool flips = true);
  // Updates and forgets, held until the lint is next asked anything (a
  // script forgotten has no facts): the threads that compile add theirs to
  // a list of their own, newest first, and never wait for one another.
  struct Pending {
    std::string file;
    Script script;
    Pending* next = nullptr;
  };
  std::atomic<Pending*> pending_{nullptr};
  void Add(std::unique_ptr<Pending> pending);
  // The pending ones in the order they came, taken off the list.
  std::vector<std::unique_ptr<Pending>> TakePending();
  void Apply();
  // Seeds wait here, in order, until something changes: a pack that finds
  // every script as recorded gives their warnings without more ado.
  std::vector<Seed> seeds_;
  bool seeding_ = false;  // SeedFrom was called, EndSeeding not yet
  void Materialize();
  // An entry of assigned_: a name and how many scripts assign it.
  using AssignedName = NearNames::Entry;
  struct Verdicts;
  // Room for a script's facts when they are held only as bytes, used again
  // from script to script: all of them, or its names and unused locals.
  struct WeighRoom {
    luac50::ScriptFacts facts;
    std::vector<std::string_view> names;
    std::vector<luac50::Unused> unused;
  };
  // Works out the warnings of `script`. Several threads may weigh at once,
  // each with verdicts and room of its own.
  std::shared_ptr<const ScriptWarnings> Weigh(const Script& script,
                                              const std::vector<std::string>& checks_off,
                                              Verdicts& memo, WeighRoom& room);
  // Whether no read of the script's facts can warn, told by the names it
  // reads (`read`, of `names`) alone: most scripts' facts are then read no
  // further than their unused locals.
  bool NoReadWarns(const std::vector<uint32_t>& read, const std::vector<std::string_view>& names,
                   const std::vector<std::string>& checks_off, Verdicts& memo);
  struct Verdict;
  // The read numbered `index` in the script's facts.
  void WeighRead(const luac50::ScriptFacts& facts,
                 const std::map<int, std::vector<std::string>>& quiet, uint32_t index,
                 const std::vector<std::string>& checks_off, Verdicts& memo,
                 std::vector<const Verdict*>& verdicts, ScriptWarnings* out);
  // What every read of one global (or library field) gets, a local in scope
  // spelt close to it aside: worked out once per name and take.
  struct Verdict {
    const char* check = nullptr;  // null: no warning
    bool typo = false;            // a global-typo (text empty: no suggestion)
    std::string text;             // the name suggested, or the Lua 5.0 form
  };
  // Looked up by a name's bytes, without making a string of them.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>()(name); }
  };
  // VerdictOf's memo, for one take (and one thread): by name (the facts a
  // name is read from may be gone by the next script's).
  struct Verdicts {
    std::unordered_map<std::string, Verdict, NameHash, std::equal_to<>> by_name;
    const std::pair<const std::string, Verdict>* last = nullptr;  // its last answer
  };
  const Verdict& VerdictOf(std::string_view name, Verdicts& memo);
  std::string Suggestion(const std::string& name);
  std::string FindSuggestion(const std::string& name);  // Suggestion's work
  std::mutex suggesting_;  // held by Suggestion
  // What Suggestion gave in this take, by name: each thread that weighs
  // asks for the names its scripts read, many the same.
  std::unordered_map<std::string, std::string> suggested_;
  void MakeNear();

  std::mutex mutex_;
  std::map<std::string, Script> scripts_;
  std::unordered_map<std::string, int, NameHash, std::equal_to<>> assigned_;  // name → scripts that assign it
  // CountAssigned's and Apply's, kept for their next calls
  std::vector<std::string_view> names_, other_names_;
  std::set<std::string> forgotten_;     // files forgotten since the last take
  // Seeded files that were no script of the pack that seeded them: they are
  // no file of its warnings, but the record forgets them.
  std::vector<std::string> dropped_;
  // Names (keys of assigned_) that came to be assigned, or stopped, since
  // the last take, each with whether it was assigned then and its count.
  struct Before {
    bool assigned;
    const int* count;
  };
  std::unordered_map<const std::string*, Before> before_;
  // Some script has warnings worked out (a take, or a seed): until then
  // every script is looked at, and before_ is not kept.
  bool warned_ = false;
  // The assigned names (entries of assigned_ with scripts that assign
  // them), for finding the ones spelt close to a name without comparing with
  // them all. Made when a suggestion is looked for after the first few, and
  // kept up from then on.
  NearNames near_;
  bool near_made_ = false;
  // Suggestions looked for before near_ was made.
  static constexpr int kScansBeforeIndex = 16;
  int scans_ = 0;
};

}  // namespace varnel

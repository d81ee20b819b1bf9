// A pack's use of the record: loaded before the units run, asked and told by
// them from the worker threads, saved at the end under the workspace's lock.
// A watch keeps one from run to run and saves it when it is idle.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pack.h"
#include "plan.h"
#include "lint.h"
#include "record.h"

namespace varnel {

/// The recorded data files whose source is gone, handled for one run.
struct Orphans {
  std::vector<Pruned> pruned;  ///< deleted, to be deleted, or kept; in path order
  /// kVerify: the data files as a pack left them, with why they are stale.
  std::vector<std::pair<std::string, std::string>> stale;
  /// Data paths the run's units leave alone: deleted, to be deleted or stale.
  std::set<std::string> taken;
  std::vector<Problem> problems;  ///< a file or folder that could not be deleted
};

class RecordKeeper {
 public:
  /// Loads the record of `workspace`, for runs that each call Use first.
  RecordKeeper(Files& files, const Workspace& workspace);
  /// Loads the record of `workspace`; `options` is ChunkOptions of the run.
  RecordKeeper(Files& files, const Workspace& workspace, std::string options);
  /// The same with the record already loaded.
  RecordKeeper(Files& files, const Workspace& workspace, Record loaded, std::string options);

  /// For a run with `options` (ChunkOptions): when the record was made with
  /// others, it still names Varnel's copies but skips none of them.
  void Use(std::string options);

  /// Whether the mirrored `script`, whose source bytes hash to `source_hash`,
  /// needs no unit: the record holds it with these options and this hash,
  /// and its data file is as that pack left it (looked up, not read). Gives
  /// the recorded outcome (kCompiled or kCopied), or kFailed when it must run.
  /// With `facts` (warnings are gathered), a compiled script is skipped only
  /// when its facts were recorded, and `*facts` gets them.
  /// With `warnings`, that gets the recorded warnings too (null: none).
  Outcome Unchanged(const PlannedScript& script, uint64_t source_hash,
                    std::shared_ptr<const StoredFacts>* facts = nullptr,
                    std::shared_ptr<const ScriptWarnings>* warnings = nullptr);

  /// The data file of the mirrored `script` now holds what a pack makes of
  /// the source hashing to `source_hash` (`outcome`: kCompiled, kCopied, or
  /// kFailed for the text of a script that does not compile), and `facts`
  /// are what its compile told for warnings, when they were gathered.
  void Note(const PlannedScript& script, uint64_t source_hash, Outcome outcome,
            std::shared_ptr<const StoredFacts> facts = nullptr);

  /// Seeds an empty `lint` with the recorded compiled scripts and their
  /// warnings, when the record's warnings were worked out with the checks
  /// that `key` (LintKey) stands for. True when it did. `made`: the seeds
  /// LintSeeds made of this keeper's record beforehand.
  bool SeedLint(WorkspaceLint& lint, const std::string& key,
                std::optional<std::vector<WorkspaceLint::Seed>> made = std::nullopt);
  /// The seeds SeedLint gives from `record`, of `workspace`, for `key`;
  /// none when its warnings were worked out otherwise. Made apart (while a
  /// pack walks the trees), before the record is a keeper's.
  static std::optional<std::vector<WorkspaceLint::Seed>> LintSeeds(const Record& record,
                                                                  const Workspace& workspace,
                                                                  const std::string& key);
  /// A take of the lint (`key`) looked at `weighed` (see
  /// WorkspaceLint::TakeWarnings; `all`: it looked at every script): their
  /// recorded warnings are these now. The record's warnings are then to be
  /// trusted again, unless one of them is of other facts than those recorded.
  void KeepWarnings(const std::vector<WorkspaceLint::Weighed>& weighed, const std::string& key,
                    bool all);
  /// A run that changed what the record holds without a take of the lint to
  /// match it: the recorded warnings are no longer trusted.
  void LintOutOfStep();

  /// MakeFolders of a data folder, noting each folder it makes: the only
  /// ones pruning removes.
  Result<> MakeFolders(const std::string& folder);

  /// The recorded scripts (paths relative to the source and data folders)
  /// that the plan does not mirror: those of a whole walk's plan whose
  /// source it did not find.
  std::vector<std::string> NotIn(const Plan& plan) const;
  /// The recorded scripts at `relative` or under it (a folder, ending in a
  /// separator): those of a source path reported removed.
  std::vector<std::string> Under(const std::string& relative) const;

  /// Handles each of `candidates` whose source is indeed gone, as `mode` and
  /// `prune` ask: kVerify names one that is as a pack left it; kPack with
  /// prune deletes it, and then each folder a pack made that this empties;
  /// kDryRun with prune lists the same; a changed one is kept, named (with
  /// prune) and forgotten. A data file already gone is forgotten. With
  /// `name_left`, kPack without prune names each as kLeft.
  Orphans Settle(PackMode mode, bool prune, bool name_left, std::vector<std::string> candidates);

  /// Writes the record when anything in it changed.
  Result<> Save();
  /// Whether anything changed since the record was loaded or last written.
  bool Unsaved();

 private:
  std::string Relative(const std::string& data) const;
  void RemoveEmptiedFolders(PackMode mode, const std::set<std::string>& files, Orphans& out);

  Files& files_;
  const Workspace& workspace_;
  std::mutex mutex_;  // guards record_ and changed_
  Record record_;
  bool changed_ = false;
  // A script's entry changed or went since the lint last matched the record.
  bool scripts_changed_ = false;
};

}  // namespace varnel

/*
 * Keeps what a pack knows of its earlier work in step with the disk: which scripts may be skipped,
 * which lint warnings still hold, and which data files and folders are left over from sources that
 * are gone. A run sets its options with Use, asks Unchanged about a script and tells Note what was
 * made of it; KeepWarnings or LintOutOfStep then bring the recorded warnings in line. NotIn and
 * Under pick candidates for Settle, which may delete only folders that MakeFolders noted. Changes
 * stay in memory, marked by changed_, until Save writes them, while scripts_changed_ separately
 * tracks entries altered since the last KeepWarnings.
 */
#include "keeper.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_set>

#include "names.h"
#include "problems.h"

namespace varnel {

// Both references are stored, not copied, so `files` and `workspace` must outlive the keeper. The
// options stay those of the loaded record until Use is called.
RecordKeeper::RecordKeeper(Files& files, const Workspace& workspace)
    : files_(files), workspace_(workspace), record_(Record::Load(files, workspace)) {}

RecordKeeper::RecordKeeper(Files& files, const Workspace& workspace, std::string options)
    : RecordKeeper(files, workspace) {
  Use(std::move(options));
}

RecordKeeper::RecordKeeper(Files& files, const Workspace& workspace, Record loaded,
                           std::string options)
    : files_(files), workspace_(workspace), record_(std::move(loaded)) {
  Use(std::move(options));
}

void RecordKeeper::Use(std::string options) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (record_.options == options) return;
  // kFailed is the outcome Unchanged never skips, so every script runs again. The entries
  // themselves stay, because Settle needs them to recognise files that an earlier pack wrote.
  for (auto& [relative, script] : record_.scripts) script.outcome = Outcome::kFailed;
  record_.options = std::move(options);
  changed_ = true;
  scripts_changed_ = true;
}

// Gives the record's key for a data path: the part after the data folder. A path outside that
// folder, and the folder itself, both give an empty string, which callers take as nothing to
// record.
std::string RecordKeeper::Relative(const std::string& data) const {
  return data.rfind(workspace_.data_dir, 0) == 0 ? data.substr(workspace_.data_dir.size())
                                                 : std::string();
}

// Asks in two steps so that the lock is not held during the file lookup: first whether the record
// allows a skip at all, then, with the data file's identity in hand, whether it still does.
// kFailed means the script must run, not that it has a problem.
Outcome RecordKeeper::Unchanged(const PlannedScript& script, uint64_t source_hash,
                                std::shared_ptr<const StoredFacts>* facts,
                                std::shared_ptr<const ScriptWarnings>* warnings) {
  const std::string relative = Relative(script.data);
  // What a skip needs besides the data file: looked at without copying the
  // recorded facts, which only a script that is skipped hands on.
  auto may_skip = [&](const RecordedScript& recorded) {
    // Facts are demanded only when the caller wants them and the script was compiled. A copied
    // chunk passes without any, and gets the shared empty facts below.
    return recorded.outcome != Outcome::kFailed && recorded.source_hash == source_hash &&
           (!facts || recorded.outcome != Outcome::kCompiled || recorded.facts);
  };
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = record_.scripts.find(relative);
    if (it == record_.scripts.end() || !may_skip(it->second)) return Outcome::kFailed;
  }
  // The data file is looked up only for a script the record may skip: a
  // first pack, or a changed source, costs no more than without a record.
  Result<FileIdentity> data = files_.IdentifyFile(script.data);
  if (!data) return Outcome::kFailed;
  std::lock_guard<std::mutex> lock(mutex_);
  // Looked up afresh, since another thread may have changed or erased the entry while the lock was
  // released; the earlier iterator must not be used here.
  const RecordedScript* still = record_.Unchanged(relative, record_.options, source_hash, *data);
  if (!still || !may_skip(*still)) return Outcome::kFailed;
  if (facts) {
    static const auto none = std::make_shared<const StoredFacts>(luac50::ScriptFacts{});
    *facts = still->facts ? still->facts : none;
  }
  if (warnings) *warnings = still->warnings;
  return still->outcome;
}

// The data file must already be written when this is called, as its identity is taken here and is
// what a later Unchanged compares against.
void RecordKeeper::Note(const PlannedScript& script, uint64_t source_hash, Outcome outcome,
                        std::shared_ptr<const StoredFacts> facts) {
  const std::string relative = Relative(script.data);
  if (relative.empty()) return;
  Result<FileIdentity> data = files_.IdentifyFile(script.data);
  // written out here, on the thread that compiled it, not when the record is
  if (data && facts) (void)facts->Bytes();
  std::lock_guard<std::mutex> lock(mutex_);
  // Without an identity the entry could never be matched again, so it is dropped and the next run
  // does the script anew. The flags are set only if there was an entry to drop.
  if (!data) {
    if (record_.scripts.erase(relative) != 0) changed_ = scripts_changed_ = true;
    return;
  }
  // The entry starts with null warnings: those of the old facts must not outlive them, and
  // KeepWarnings fills in the new ones.
  RecordedScript now{source_hash, *data, outcome, std::move(facts), nullptr};
  // `now` is passed as a copy, because it is still needed for the comparison and the assignment
  // below.
  auto [it, added] = record_.scripts.try_emplace(relative, now);
  if (!added && it->second == now) return;  // its warnings too stay as they were
  it->second = std::move(now);
  changed_ = scripts_changed_ = true;
}

std::optional<std::vector<WorkspaceLint::Seed>> RecordKeeper::LintSeeds(
    const Record& record, const Workspace& workspace, const std::string& key) {
  // An empty key stands for warnings that are not to be relied on, so it never matches, not even a
  // record whose own key is empty.
  if (key.empty() || record.lint_key != key) return std::nullopt;
  std::vector<WorkspaceLint::Seed> seeds;
  seeds.reserve(record.scripts.size() + record.lint_outside.size());
  std::vector<const std::pair<const std::string, RecordedScript>*> in_order;
  in_order.reserve(record.scripts.size());
  for (const auto& entry : record.scripts)
    if (entry.second.facts && entry.second.warnings) in_order.push_back(&entry);
  // Sorting by relative path also sorts the full paths, since all share the source folder as
  // prefix. The second sort at the end is therefore needed only when scripts of the data folder
  // were added.
  std::sort(in_order.begin(), in_order.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  for (const auto* entry : in_order)
    seeds.push_back(
        {workspace.source_dir + entry->first, entry->second.facts, entry->second.warnings});
  // Scripts of the data folder only assign: a pack compiles them again, or
  // the lint forgets them.
  const auto none = std::make_shared<const ScriptWarnings>();
  for (const auto& [relative, names] : record.lint_outside) {
    luac50::ScriptFacts facts;
    facts.names = names;
    // `assigned` holds indexes into `names`, and here each name is assigned: two names give 0 and
    // 1.
    for (uint32_t i = 0; i < names.size(); ++i) facts.assigned.push_back(i);
    seeds.push_back({workspace.data_dir + relative,
                     std::make_shared<const StoredFacts>(std::move(facts)), none});
  }
  if (!record.lint_outside.empty())
    std::sort(seeds.begin(), seeds.end(),
              [](const auto& a, const auto& b) { return a.file < b.file; });
  return seeds;
}

bool RecordKeeper::SeedLint(WorkspaceLint& lint, const std::string& key,
                            std::optional<std::vector<WorkspaceLint::Seed>> made) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The key is checked even when `made` is given, as the record may have changed since those
    // seeds were made.
    if (key.empty() || record_.lint_key != key || !lint.Empty()) return false;
    if (!made) made = LintSeeds(record_, workspace_, key);
  }
  if (!made) return false;
  lint.SeedFrom(std::move(*made));
  return true;
}

void RecordKeeper::KeepWarnings(const std::vector<WorkspaceLint::Weighed>& weighed,
                                const std::string& key, bool all) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Stays true only while each warning taken in matches the facts recorded for its script. Once
  // false, the key is cleared at the end and LintSeeds gives nothing.
  bool in_step = !key.empty();
  auto& outside = record_.lint_outside;
  // A take of every script makes them anew; any other changes some.
  std::map<std::string, std::vector<std::string>> before;
  // Leaves `outside` empty to be rebuilt, so names of scripts that no longer exist drop out. The
  // old map is kept to tell at the end whether anything really differs.
  if (all) before.swap(outside);
  bool outside_changed = false;
  const std::string& source = workspace_.source_dir;
  const std::string& data = workspace_.data_dir;
  for (const WorkspaceLint::Weighed& script : weighed) {
    if (script.file.rfind(source, 0) != 0) {
      if (script.file.rfind(data, 0) != 0) {
        in_step = false;
        continue;
      }
      const std::string relative = script.file.substr(data.size());
      // Null facts mean the lint has forgotten the script, so its names go too.
      if (!script.facts) {
        outside_changed |= outside.erase(relative) != 0;
        continue;
      }
      std::vector<std::string> names;
      for (std::string_view name : script.facts->Assigned()) names.emplace_back(name);
      std::vector<std::string>& assigned = outside[relative];
      outside_changed |= assigned != names;
      assigned = std::move(names);
      continue;
    }
    auto it = record_.scripts.find(script.file.substr(source.size()));
    if (it == record_.scripts.end()) {
      in_step &= script.warnings == nullptr;  // only a forgotten one may be missing
      continue;
    }
    RecordedScript& recorded = it->second;
    // the warnings of other facts than those recorded (a data file that
    // could not be written keeps its old entry) would not match them
    if (script.warnings && recorded.facts != script.facts &&
        (!recorded.facts || !script.facts || recorded.facts->Bytes() != script.facts->Bytes()))
      in_step = false;
    // Pointers are compared first, then contents, so that equal warnings worked out anew do not
    // cause the record to be written again.
    const bool same = recorded.warnings == script.warnings ||
                      (recorded.warnings && script.warnings &&
                       *recorded.warnings == *script.warnings);
    if (!same) {
      recorded.warnings = script.warnings;
      changed_ = true;
    }
  }
  if (!in_step) {
    outside_changed |= !outside.empty();
    outside.clear();
  }
  // For a full take the flag gathered in the loop means nothing, as each entry was compared with
  // an emptied map. Names rebuilt exactly as they were count as no change.
  if (all) outside_changed = outside != before;
  const std::string now = in_step ? key : std::string();
  if (record_.lint_key != now || outside_changed) {
    record_.lint_key = now;
    changed_ = true;
  }
  // Entries and warnings are settled now, either matching or marked by an empty key, so
  // LintOutOfStep has nothing to do until another entry changes.
  scripts_changed_ = false;
}

void RecordKeeper::LintOutOfStep() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Nothing is cleared when no entry changed since the last take, so a run that skipped every
  // script keeps its warnings.
  if (!scripts_changed_ || (record_.lint_key.empty() && record_.lint_outside.empty())) return;
  record_.lint_key.clear();
  record_.lint_outside.clear();
  changed_ = true;
}

Result<> RecordKeeper::MakeFolders(const std::string& folder) {
  // The folders on the way that are not there yet, innermost first.
  std::vector<std::string> missing;
  // Has to look before the folders are made, as afterwards new and old ones cannot be told apart.
  // With / as separator, a/b/ is tried first, then a/, then the empty string ends the loop; the
  // first folder not reported missing ends it sooner.
  for (std::string relative = Relative(folder); !relative.empty();) {
    if (!files_.IdentifyFile(workspace_.data_dir + relative).missing()) break;
    missing.push_back(relative);
    relative.pop_back();
    relative = relative.substr(0, relative.rfind(kNativeSeparator) + 1);
  }
  Result<> made = files_.MakeFolders(folder);
  if (made && !missing.empty()) {
    std::lock_guard<std::mutex> lock(mutex_);
    record_.folders.insert(missing.begin(), missing.end());
    changed_ = true;
  }
  return made;
}

// Relies on the plan listing its mirrored scripts first: only the first `plan.mirrored` entries
// are looked at. The views point into the plan's own strings, which outlive them here.
std::vector<std::string> RecordKeeper::NotIn(const Plan& plan) const {
  if (record_.scripts.empty()) return {};
  // the plan's paths, relative, without copying them
  std::unordered_set<std::string_view> mirrored;
  mirrored.reserve(plan.mirrored);
  const std::string& data = workspace_.data_dir;
  for (size_t i = 0; i < plan.mirrored; ++i) {
    const std::string& path = plan.scripts[i].data;
    if (path.compare(0, data.size(), data) == 0)
      mirrored.insert(std::string_view(path).substr(data.size()));
  }
  std::vector<std::string> out;
  for (const auto& [relative, script] : record_.scripts)
    if (!mirrored.count(relative)) out.push_back(relative);
  return out;
}

std::vector<std::string> RecordKeeper::Under(const std::string& relative) const {
  std::vector<std::string> out;
  const std::string folder = NormalizeDir(relative);
  // The equality catches a script named by its own path, the prefix test those below a folder.
  for (const auto& [path, script] : record_.scripts)
    if (path == relative || path.rfind(folder, 0) == 0) out.push_back(path);
  return out;
}

// Holds the lock from start to end, file operations included, so nothing it calls may lock mutex_
// again; RemoveEmptiedFolders relies on it being held.
Orphans RecordKeeper::Settle(PackMode mode, bool prune, bool name_left,
                             std::vector<std::string> candidates) {
  std::lock_guard<std::mutex> lock(mutex_);
  Orphans out;
  // Puts the stale files and the problems in path order too; only `pruned` is sorted again at the
  // end.
  std::sort(candidates.begin(), candidates.end());
  std::set<std::string> deleted;  // data paths gone, or to go in a dry run
  for (const std::string& relative : candidates) {
    const std::string source = workspace_.source_dir + relative;
    const std::string data = workspace_.data_dir + relative;
    // Only a source that is surely gone: one that cannot be looked at (a
    // folder not listed, say) keeps its copy.
    if (!files_.IdentifyFile(source).missing()) continue;
    const OrphanState state = record_.Judge(files_, workspace_, relative);
    if (state == OrphanState::kGone) {
      record_.scripts.erase(relative);
      changed_ = scripts_changed_ = true;
      continue;
    }
    if (mode == PackMode::kVerify) {
      if (state == OrphanState::kAsLeft) {
        out.stale.emplace_back(data, "its source " + source + " is gone");
        out.taken.insert(data);
      }
      continue;
    }
    if (!prune && name_left && mode == PackMode::kPack)
      out.pruned.push_back({Pruned::Action::kLeft, data, source});
    if (!prune || (mode != PackMode::kPack && mode != PackMode::kDryRun)) continue;
    if (state == OrphanState::kChanged) {
      out.pruned.push_back({Pruned::Action::kKept, data, source});
      // A dry run only names the file and keeps the entry, so that the real pack still finds it.
      if (mode == PackMode::kPack) {
        // The user's file now, as any other found only in the data folder.
        record_.scripts.erase(relative);
        changed_ = scripts_changed_ = true;
      }
      continue;
    }
    if (mode == PackMode::kDryRun) {
      out.pruned.push_back({Pruned::Action::kToDelete, data, source});
    } else {
      Result<> removed = files_.RemoveFile(data);
      // A file that vanished in the meantime counts as deleted. On any other error the entry
      // stays, so a later run can try again, and the path is not added to `taken`.
      if (!removed && !removed.missing()) {
        out.problems.push_back(
            FileProblem(ProblemKind::kFile, data, removed.error(), ", not deleted"));
        continue;
      }
      out.pruned.push_back({Pruned::Action::kDeleted, data, source});
      record_.scripts.erase(relative);
      changed_ = scripts_changed_ = true;
    }
    out.taken.insert(data);
    deleted.insert(data);
  }
  // Runs after all files are handled, since a folder can be judged empty only once everything in
  // it has been dealt with.
  if (!deleted.empty()) RemoveEmptiedFolders(mode, deleted, out);
  std::sort(out.pruned.begin(), out.pruned.end(),
            [](const Pruned& a, const Pruned& b) { return a.data < b.data; });
  return out;
}

void RecordKeeper::RemoveEmptiedFolders(PackMode mode, const std::set<std::string>& files,
                                        Orphans& out) {
  // Folders that held a deleted file, deepest first, each once; a folder
  // taken away makes its parent a candidate too.
  std::set<std::string, std::greater<>> folders;
  auto parent_of = [&](const std::string& path) {
    std::string trimmed = path;
    if (!trimmed.empty() && trimmed.back() == kNativeSeparator) trimmed.pop_back();
    return trimmed.substr(0, trimmed.rfind(kNativeSeparator) + 1);
  };
  for (const std::string& file : files) folders.insert(parent_of(file));
  std::set<std::string> gone = files;
  while (!folders.empty()) {
    const std::string folder = *folders.begin();
    folders.erase(folders.begin());
    const std::string relative = Relative(folder);
    // An empty relative path is the data folder itself or something outside it, and is never
    // removed. Folders that MakeFolders did not note are left alone, even when empty.
    if (relative.empty() || !record_.folders.count(relative)) continue;
    Result<FolderListing> listing = files_.ListFolder(folder);
    if (!listing) continue;
    // Entries are checked against `gone` because a dry run deletes nothing, so the files are still
    // listed. Folders are held there with their trailing separator, which is added to the name
    // before the lookup.
    const bool emptied =
        std::all_of(listing->entries.begin(), listing->entries.end(), [&](const DirEntry& e) {
          return e.name == "." || e.name == ".." ||
                 gone.count(folder + e.name + (e.is_folder ? std::string(1, kNativeSeparator)
                                                           : std::string()));
        });
    if (!emptied) continue;
    if (mode == PackMode::kPack) {
      Result<> removed = files_.RemoveFolder(folder);
      if (!removed) {
        out.problems.push_back(
            FileProblem(ProblemKind::kFolder, folder, removed.error(), ", not removed"));
        continue;
      }
      record_.folders.erase(relative);
      changed_ = true;
    }
    out.pruned.push_back(
        {mode == PackMode::kPack ? Pruned::Action::kDeleted : Pruned::Action::kToDelete, folder,
         {}});
    gone.insert(folder);
    // The parent may now be empty in turn. This ends at the latest at the data folder, whose
    // relative path is empty.
    folders.insert(parent_of(folder));
  }
}

Result<> RecordKeeper::Save() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!changed_) return Ok{};
  Result<> saved = record_.Save(files_, workspace_);
  // Cleared only on success, so after a failed write Unsaved stays true and the next Save tries
  // again.
  if (saved) changed_ = false;
  return saved;
}

bool RecordKeeper::Unsaved() {
  std::lock_guard<std::mutex> lock(mutex_);
  return changed_;
}

}  // namespace varnel

// What a pack tells while it runs (typed events, in order) and what it
// gives at its end (PackResult). Text is made only where it is shown.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "problem.h"

namespace varnel {

/// What a pack is doing. Stages come in this order, each only when it runs.
enum class Stage {
  kListing,    ///< walking both trees
  kPacking,    ///< the built-in route: each script mirrored and compiled in one unit
  kCopying,    ///< a compiler program's route: each script mirrored
  kCompiling,  ///< a compiler program's route: the program run on each script
  kChecking,   ///< kCheck: each script compiled, nothing written
  kVerifying,  ///< kVerify and kDryRun: each script looked at, nothing written
};

/// What became of one script.
enum class Outcome {
  kCompiled,    ///< data/ now holds its chunk (written, or already there)
  kCopied,      ///< already a chunk: data/ holds a copy of it
  kFailed,      ///< it has a problem
  kUnchanged,   ///< kVerify: data/ already holds what a pack writes
  kStale,       ///< kVerify: a pack would change it; see ScriptDone::reason
  kToCompile,   ///< kDryRun: a pack would compile it
  kSkipped,     ///< interrupted before it was done
};

/// One item of a dry run's listing, in the pack's order.
struct PlanLine {
  enum class Action { kCopy, kSkip, kCompile } action;
  std::string from;  ///< kCopy: source path; kSkip: a source file left out; kCompile: data path
  std::string to;    ///< kCopy: data path
};

/// A data file whose source is gone, or a folder that emptied, and what
/// became of it (see PackOptions::prune).
struct Pruned {
  enum class Action {
    kDeleted,   ///< deleted
    kToDelete,  ///< kDryRun: a pack with prune deletes it
    kKept,      ///< changed after the pack that mirrored it: kept
    kLeft,      ///< a watch without prune: left where it is
  } action;
  std::string data;    ///< the data file, or a folder (ending in a separator)
  std::string source;  ///< the source it was mirrored from; empty for a folder
  bool operator==(const Pruned&) const = default;
};

/// What a run did. Each script of the plan that was done is in one of
/// compiled, copied, kept, failed and (kVerify) stale; the rest were left
/// by an interrupt.
struct PackResult {
  int32_t scripts = 0;    ///< scripts in the plan (mirrored and data-only)
  int32_t compiled = 0;   ///< chunks made (or verified) from text
  int32_t copied = 0;     ///< already chunks in source/, copied as they are
  int32_t kept = 0;       ///< chunks found only in data/, left as they are
  int32_t failed = 0;     ///< scripts with a problem
  int32_t written = 0;    ///< files of data/ that were written, on either route
  int32_t stale = 0;      ///< kVerify: files a pack would change
  int32_t left_out = 0;  ///< files of source/ ending in .lua in another case, not mirrored
  int32_t done = 0;       ///< scripts that went through their unit to its end
  bool listed = false;    ///< the walk of both trees was finished
  std::vector<Problem> problems;  ///< sorted (SortProblems)
  std::vector<Problem> warnings;  ///< sorted (SortProblems); severity kWarning
  /// The files whose warnings `warnings` holds: every script of a whole
  /// pack; after a watch's batch, the scripts changed and those it affects.
  std::vector<std::string> warned_files;
  std::vector<PlanLine> plan;     ///< kDryRun: what a pack would do
  std::vector<Pruned> pruned;     ///< in path order
  int32_t skipped = 0;    ///< scripts the record showed unchanged: not compiled, data not read
  int interrupt = 0;      ///< the signal that ended it early, 0 when it ran to the end
  std::chrono::milliseconds elapsed{0};
  bool Interrupted() const { return interrupt != 0; }
};

namespace event {
/// The workspace is being packed (first event of every run).
struct Started { std::string workspace_name; };
/// A stage begins; `total` units will follow in it (0 when unknown).
struct StageStarted { Stage stage; int32_t total; };
/// The walk (Stage::kListing) lists `folder` now: how far a long walk has
/// come before any script is known.
struct Listing { std::string folder; };
/// A unit ended. `path` is the script's data path, `source` its source path
/// (empty for a script found only in data/); `done` counts from 1 in its stage.
struct ScriptDone {
  Stage stage;
  std::string path;
  std::string source;
  Outcome outcome;
  std::string reason;  ///< kStale: why a pack would change it
  int32_t done;
};
/// The last event of a run.
struct Finished { PackResult result; };
}  // namespace event

using PackEvent = std::variant<event::Started, event::StageStarted, event::ScriptDone,
                               event::Finished, event::Listing>;

}  // namespace varnel

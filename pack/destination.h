// Where the bytes of each script go, chosen once per run from the mode: into
// data/ (a pack), nowhere (a check, a dry run), or compared with data/ (a
// verify). The unit is the same for all four.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "events.h"
#include "file_ops.h"
#include "pack_run.h"
#include "plan.h"

namespace varnel {

/// What became of one script in its unit.
struct UnitReport {
  Outcome outcome = Outcome::kSkipped;
  bool wrote = false;  ///< a file of the data tree was written
  std::string reason;  ///< kStale: why
  bool skipped = false;  ///< the record showed it unchanged: nothing else was done
  bool kept_seed = false;  ///< skipped, and the lint was seeded with its recorded warnings
  std::vector<Problem> problems;
  /// Lines of a skipped script's text by number, for its recorded warnings'
  /// frames (Unit::excerpts).
  std::vector<std::pair<int, std::string>> lines;
};

class Destination {
 public:
  virtual ~Destination() = default;
  /// The stage its units run in.
  virtual Stage UnitStage() const = 0;
  /// Whether it writes into data/ (the pack then makes data/'s folders and
  /// holds the workspace's lock).
  virtual bool Writes() const = 0;
  /// Called before text is compiled for `script` (a pack deletes the
  /// luac.out a compiler program may have left beside it).
  virtual void BeforeCompile(const PlannedScript& script, UnitReport& report);
  /// `bytes` are what a pack leaves at `script.data`. Safe to call from
  /// several threads at once, for different scripts.
  virtual void Deliver(const PlannedScript& script, const std::string& bytes,
                       UnitReport& report) = 0;
  /// The outcome of a chunk of data/'s own, which a pack leaves alone.
  virtual Outcome KeptOutcome() const { return Outcome::kCopied; }
};

/// The destination of `mode`.
std::unique_ptr<Destination> MakeDestination(PackMode mode, Files& files, bool strip);

}  // namespace varnel

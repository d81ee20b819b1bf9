// One unit of a pack: what happens to one script, on a worker thread. The
// same for every mode and both routes: read the source once; a chunk is
// checked and taken as it is, text is compiled; the bytes go to the run's
// destination.
#pragma once

#include "compiler.h"
#include "destination.h"
#include "plan.h"

namespace varnel {

class RecordKeeper;
class WorkspaceLint;

struct Unit {
  Files& files;
  Compiler& compiler;
  Destination& destination;
  bool strip = false;  ///< a chunk of source/ is written stripped
  /// A pack's or a verify's record: a mirrored script that is as recorded is
  /// done at once, and (a pack) what each unit leaves in data/ is noted.
  RecordKeeper* record = nullptr;
  /// Where warnings are gathered, when they are: a compiled script as
  /// recorded hands its recorded facts there in place of a compile's.
  WorkspaceLint* lint = nullptr;
  /// The lint was seeded from the record: a compiled script as recorded is
  /// there already.
  bool lint_seeded = false;
  /// With lint_seeded: a skipped script's report holds the lines of its
  /// text that its recorded warnings are on.
  bool excerpts = false;
};

/// Runs the unit on `script`. `folder_error`, when set, says why the
/// script's folder in data/ could not be made. A source that cannot be read
/// is not mirrored; what data/ holds there then goes through the unit as a
/// script found only in data/.
UnitReport RunUnit(const Unit& unit, const PlannedScript& script, const Error* folder_error);

}  // namespace varnel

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

struct Unit {
  Files& files;
  Compiler& compiler;
  Destination& destination;
  bool strip = false;  ///< a chunk of source/ is written stripped
  /// A pack's or a verify's record: a mirrored script that is as recorded is
  /// done at once, and (a pack) what each unit leaves in data/ is noted.
  RecordKeeper* record = nullptr;
  /// Whether a script as recorded may skip its unit. Not while warnings are
  /// gathered: they need every script's parse.
  bool may_skip = true;
};

/// Runs the unit on `script`. `folder_error`, when set, says why the
/// script's folder in data/ could not be made. A source that cannot be read
/// is not mirrored; what data/ holds there then goes through the unit as a
/// script found only in data/.
UnitReport RunUnit(const Unit& unit, const PlannedScript& script, const Error* folder_error);

}  // namespace varnel

// One unit of a pack: what happens to one script, on a worker thread.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "pack.h"
#include "plan.h"

namespace varnel {
class RecordKeeper;
}

namespace varnel {

inline constexpr char kChunkSignature[] = "\x1bLuaP";
inline constexpr size_t kChunkSignatureSize = 5;

/// Whether `bytes` begin with the signature of a Lua 5.0 chunk.
bool BeginsWithSignature(std::string_view bytes);

struct UnitOptions {
  PackMode mode = PackMode::kPack;
  bool strip = false;
  std::string compiler;  ///< a compiler program's absolute path; empty: built in
  std::string scratch;   ///< a compiler program's output folder when nothing may be written
  const std::atomic<int>* interrupt = nullptr;  ///< see PackOptions::interrupt
  /// kPack and kVerify: the record, which lets a mirrored script that is as
  /// recorded skip its unit, and (kPack) is told what each unit left.
  RecordKeeper* record = nullptr;
};

struct UnitReport {
  Outcome outcome = Outcome::kSkipped;
  bool wrote = false;           ///< a file of the data tree was written
  bool needs_program = false;   ///< a compiler program's route: the program is to run on it
  std::string reason;           ///< kStale: why
  bool skipped = false;         ///< the record showed it unchanged: nothing else was done
  uint64_t source_hash = 0;     ///< needs_program: the hash of the source that was copied
  std::vector<Problem> problems;
};

/// The built-in route, one script whole: read the source once; a chunk is
/// copied as it is; text is compiled in memory, and the chunk written, or the
/// text itself when it does not compile (with its problem). Each file of the
/// data tree is written once, at once, and only when its bytes change. A
/// script found only in the data tree is compiled in place when it is text.
/// `folder_error`, when set, says why the script's folder could not be made.
UnitReport PackUnit(Platform& platform, const PlannedScript& script, const UnitOptions& options,
                    const Error* folder_error);

/// A compiler program's route, first step: the mirror (or, when nothing may
/// be written, a look at the file's first bytes). Sets needs_program for a
/// script the program is to compile.
UnitReport CopyUnit(Platform& platform, const PlannedScript& script, const UnitOptions& options,
                    const Error* folder_error);

/// A compiler program's route, second step: `PROGRAM -o FILE FILE` on the
/// data file (kPack), or on the file a pack reads into `output` (otherwise).
UnitReport ProgramUnit(Platform& platform, const PlannedScript& script, const UnitOptions& options,
                       const std::string& output);

}  // namespace varnel

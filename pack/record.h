// The record: what the last pack of a workspace mirrored, kept beside the
// data folder (never in it: the data folder ships).
//
// For each data file a pack wrote, or found already right, from a source: the
// source's hash, the data file's identity as the pack left it, and how it
// ended. With it a pack skips a script whose source, options and data file
// are as recorded, and tells the files Varnel mirrored from those a user put
// in the data folder, so that a data file whose source is gone can be named
// and, when asked, deleted. The record only ever saves work: one that is
// missing, damaged, of another format or of another data folder is taken as
// empty, and deleting it is always safe.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "luac50/diagnostics.h"
#include "pack.h"
#include "script_warnings.h"
#include "stored_facts.h"

namespace varnel {

/// The record's name, in the folder that holds the data folder.
inline constexpr char kRecordName[] = ".varnel-record";

/// The record's path for `workspace`: kRecordName beside its data folder.
std::string RecordPath(const Workspace& workspace);

/// A fast 64-bit hash of `bytes` (XXH3), the same on every system.
uint64_t HashBytes(std::string_view bytes);

/// What shapes a chunk besides its source: strip, and the compiler: the
/// built-in one with its version, or a program (`program`, an absolute path)
/// with its size and modification time. Empty for a program that cannot be
/// identified: nothing is skipped then.
std::string ChunkOptions(Files& files, bool strip, const std::string& program);

/// One data file as the last pack left it.
struct RecordedScript {
  uint64_t source_hash = 0;  ///< HashBytes of the source it was made from
  FileIdentity data;         ///< the data file's identity after the pack
  /// kCompiled (its chunk), kCopied (the source was a chunk already), or
  /// kFailed (the source's text, as it did not compile): only the first two
  /// are ever skipped, so that a failure is reported again.
  Outcome outcome = Outcome::kCompiled;
  /// What the built-in compiler's parse told about the script, for warnings;
  /// none when it was made without gathering them. A script skipped while
  /// warnings are gathered hands these on in place of a compile's. Shared,
  /// never changed: the lint holds the same ones. Compared by their bytes.
  std::shared_ptr<const StoredFacts> facts;
  /// The warnings its facts were last found to give (see Record::lint_key);
  /// null when they were not worked out. Left out of ==.
  std::shared_ptr<const ScriptWarnings> warnings = nullptr;
  bool operator==(const RecordedScript& other) const;
};

/// What became of a recorded data file whose source is gone.
enum class OrphanState {
  kGone,     ///< the data file is gone too: nothing to do
  kAsLeft,   ///< as the last pack left it: stale, and --prune deletes it
  kChanged,  ///< changed since (or cannot be identified): kept
};

class Record {
 public:
  /// The record of `workspace`, or an empty one when there is none to trust.
  static Record Load(Files& files, const Workspace& workspace);

  /// Writes the record at once (a temporary file renamed over it). Call it
  /// while holding the workspace's lock.
  Result<> Save(Files& files, const Workspace& workspace) const;

  /// The recorded script at `relative` (a path under the source and data
  /// folders) when its unit can be skipped: recorded as compiled or copied,
  /// with these options, this source hash and this data file identity.
  const RecordedScript* Unchanged(const std::string& relative, const std::string& options,
                                  uint64_t source_hash, const FileIdentity& data) const;

  /// What the data file of the recorded `relative` is now, its source gone.
  OrphanState Judge(Files& files, const Workspace& workspace, const std::string& relative) const;

  /// The options the recorded scripts were made with (ChunkOptions).
  std::string options;
  /// Non-empty (LintKey of the checks turned off): the scripts with
  /// `warnings` are all the scripts whose warnings a pack last gave, and
  /// each one's are as they were weighed against all the others. Empty:
  /// the warnings recorded are not to be trusted.
  std::string lint_key;
  /// With lint_key: the names that each script the lint weighed, found only
  /// in the data folder (by its path relative to it), assigns, so that the
  /// next pack knows what went with it.
  std::map<std::string, std::vector<std::string>> lint_outside;
  /// The recorded scripts, by path relative to the source and data folders.
  std::unordered_map<std::string, RecordedScript> scripts;
  /// Folders of the data tree that a pack made, relative, each ending in a
  /// separator: the only ones --prune removes once they are empty.
  std::set<std::string> folders;
};

/// The record's bytes, for the data folder whose identity is `workspace_id`.
std::string EncodeRecord(const Record& record, const FileIdentity& workspace_id);

/// The record held in `bytes`, when they are one of this format written for
/// the data folder `workspace_id`, whole; empty otherwise. Its scripts'
/// facts keep `bytes`, and are read from them when asked for.
Record DecodeRecord(std::shared_ptr<const std::string> bytes, const FileIdentity& workspace_id);

}  // namespace varnel

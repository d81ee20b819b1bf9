// What varnel-pack prints once a run is over, in each output format, as text
// the caller writes out. Nothing here writes or calls the system.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pack.h"
#include "pack_options.h"

namespace varnel {

/// A file of data/ that a pack would change, and why.
struct StaleFile {
  std::string path;
  std::string reason;
  bool operator<(const StaleFile& other) const { return path < other.path; }
};

/// A run as the program saw it: the result, and what only the events tell.
struct RunRecord {
  PackMode mode = PackMode::kPack;
  bool watch = false;
  PackResult result;
  std::vector<StaleFile> stale;  ///< kVerify, sorted by path
  bool warnings_fail = false;    ///< -Werror: a warning makes the exit status 1

  /// Takes what it needs from one event of the run.
  void Take(const PackEvent& event);
  /// The same, moving the run's result (and its warnings) out of `event`.
  void Take(PackEvent&& event);
};

/// "0.83 s".
std::string Seconds(std::chrono::milliseconds elapsed);

/// `count` and the noun, singular for 1: "1 problem", "3 problems".
std::string CountOf(int64_t count, const char* singular, const char* plural);

/// A JSON string literal: quotes, backslashes and control characters escaped,
/// every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string JsonString(std::string_view text);
/// The same literal appended to `out`.
void AppendJsonString(std::string& out, std::string_view text);

/// A GitHub workflow command's message: '%', CR and LF escaped.
std::string GithubData(std::string_view text);
/// A GitHub workflow command's property value: also ':' and ','.
std::string GithubProperty(std::string_view text);

/// "compile", "file", "folder", "compiler", "workspace".
const char* KindName(ProblemKind kind);

/// "pack", "check", "dry-run", "verify", "watch".
const char* ModeName(PackMode mode, bool watch);

/// The problems and warnings for people: a line with their numbers, then
/// each as DescribeProblem gives it with its source frame, problems first,
/// the first `shown` of them in all. Empty when there are none.
std::string ProblemsText(const std::vector<Problem>& problems, size_t shown,
                         const std::vector<Problem>& warnings = {});

/// "2 problems", "2 problems, 5 warnings" (warnings only when there are some).
std::string ProblemsAndWarnings(size_t problems, size_t warnings);

/// A dry run's listing: "copy FROM -> TO", "skip FROM", "compile FROM", a line each.
std::string PlanText(const std::vector<PlanLine>& plan);

/// What --prune did or would do, a line each: "data/a.lua: deleted: its
/// source is gone", "... would be deleted: ...", "... kept: its source is
/// gone, but it was changed after the last pack"; a folder "data/sub/:
/// deleted: emptied".
std::string PrunedText(const std::vector<Pruned>& pruned);

/// A verify's listing: "PATH: reason", a line each, the first `shown` of
/// them; when that leaves some out, a line with their number comes first.
std::string StaleText(const std::vector<StaleFile>& stale, size_t shown);

/// The last line of a run, without the program's name and line end: what was
/// done, how many problems, how long it took; or how far it got when it was
/// interrupted. Empty for a dry run that ran to its end.
std::string ClosingLine(const RunRecord& run);

/// The line about the files of source/ left out for an extension that is
/// .lua in another case; empty when there are none.
std::string LeftOutLine(const PackResult& result);

/// The whole run as one JSON document (one line, with its line end).
std::string JsonReport(const RunRecord& run);

/// The problems and, for --verify, the stale files as GitHub annotations, a
/// line each, the first `shown` of each; then, unless `quiet`, the closing
/// line, which counts them all.
std::string GithubReport(const RunRecord& run, size_t shown, bool quiet);

/// 0 when all went well, 1 on a problem or a stale file (or, with
/// warnings_fail, a warning), 128 + the signal when interrupted.
int ExitCodeOf(const RunRecord& run);

}  // namespace varnel

#include "unit.h"

#include "keeper.h"
#include "lint.h"
#include "problems.h"
#include "record.h"

namespace varnel {
namespace {

// The lines of `text` that `warnings` are on, each once, in the order of
// the text as the warnings are: each found where its spot says the line
// begins (the text is the one the spots were made of).
std::vector<std::pair<int, std::string>> WarnedLines(std::string_view text,
                                                     const ScriptWarnings& warnings) {
  std::vector<std::pair<int, std::string>> lines;
  lines.reserve(warnings.entries.size());
  for (const ScriptWarnings::Entry& entry : warnings.entries) {
    const luac50::Spot& at = entry.at;
    const auto begins = static_cast<size_t>(at.line_at);
    // a line the record places past the text, or not at a line's start, is
    // left for the frames' own reading of the file
    if (begins > text.size() || (begins > 0 && text[begins - 1] != '\n')) continue;
    if (!lines.empty() && lines.back().first == at.line) continue;
    lines.emplace_back(at.line, LineOf(text.substr(begins), 1));
  }
  return lines;
}

// The record's part in a unit: a mirrored script whose source, options and
// data file are as recorded is done at once, with its recorded outcome.
// While warnings are gathered, a compiled one's recorded facts go to the
// lint with its text, as its compile's would, unless the lint was seeded
// with them.
bool SkipUnchanged(const Unit& unit, const PlannedScript& script, const std::string& text,
                   uint64_t source_hash, UnitReport& report) {
  std::shared_ptr<const StoredFacts> facts;
  std::shared_ptr<const ScriptWarnings> warnings;
  const bool seeded = unit.lint && unit.lint_seeded;
  const Outcome recorded = unit.record->Unchanged(script, source_hash, unit.lint ? &facts : nullptr,
                                                  seeded ? &warnings : nullptr);
  if (recorded == Outcome::kFailed) return false;
  if (unit.lint && !unit.lint_seeded && recorded == Outcome::kCompiled)
    unit.lint->Update(script.source, std::move(facts), text);  // weighed again
  report.kept_seed = warnings && facts && recorded == Outcome::kCompiled;
  if (report.kept_seed && unit.excerpts && !warnings->entries.empty())
    report.lines = WarnedLines(text, *warnings);
  report.outcome = unit.destination.Writes() ? recorded : Outcome::kUnchanged;
  report.skipped = true;
  return true;
}

// Hands `bytes` to the destination, and tells the record of a pack what
// data/ now holds for a mirrored script (`outcome`: what it was made as).
void Deliver(const Unit& unit, const PlannedScript& script, const std::string& bytes,
             uint64_t source_hash, Outcome outcome, UnitReport& report,
             std::shared_ptr<const StoredFacts> facts = nullptr) {
  const size_t problems = report.problems.size();
  unit.destination.Deliver(script, bytes, report);
  // A script with a problem is noted as failed: it is never skipped, so
  // that its problem is reported by every pack.
  if (unit.record && unit.destination.Writes() && !script.source.empty() &&
      report.problems.size() == problems)
    unit.record->Note(script, source_hash, problems == 0 ? outcome : Outcome::kFailed,
                      std::move(facts));
}

}  // namespace

UnitReport RunUnit(const Unit& unit, const PlannedScript& script, const Error* folder_error) {
  UnitReport report;
  const bool mirrored = !script.source.empty();
  if (mirrored && folder_error) {
    report.problems.push_back(
        FileProblem(ProblemKind::kFolder, script.source, *folder_error, ", not copied"));
    report.outcome = Outcome::kFailed;
    return report;
  }
  const std::string& read_from = mirrored ? script.source : script.data;
  Result<std::string> text = unit.files.ReadFile(read_from);
  if (!text) {
    if (!mirrored && text.missing()) return report;  // gone since the walk
    Problem problem = FileProblem(ProblemKind::kFile, read_from, text.error(),
                                  mirrored ? ", not copied" : ", not compiled");
    if (mirrored) report = RunUnit(unit, PlannedScript{{}, script.data, -1}, nullptr);
    report.problems.insert(report.problems.begin(), std::move(problem));
    report.outcome = Outcome::kFailed;
    return report;
  }
  const bool recorded = unit.record && mirrored;
  const uint64_t source_hash = recorded ? HashBytes(*text) : 0;
  if (recorded && SkipUnchanged(unit, script, *text, source_hash, report))
    return report;
  if (BeginsWithSignature(*text)) {
    if (!mirrored) {
      report.outcome = unit.destination.KeptOutcome();
      return report;  // a chunk of data/'s own is left alone
    }
    report.outcome = Outcome::kCopied;
    if (std::optional<std::string> trouble = ChunkTrouble(*text)) {
      // Copied as it is all the same: what the user put there is kept.
      report.problems.push_back(ScriptProblem(ProblemKind::kCompile, script, 0, *trouble +
                                                                                 "; copied as it is"));
    } else if (unit.strip) {
      *text = StrippedChunk(*text);
    }
    Deliver(unit, script, *text, source_hash, Outcome::kCopied, report);
    return report;
  }
  unit.destination.BeforeCompile(script, report);
  Compiled compiled = unit.compiler.Compile(script, *text);
  if (compiled.problem) report.problems.push_back(std::move(*compiled.problem));
  switch (compiled.status) {
    case Compiled::Status::kChunk:
      report.outcome = Outcome::kCompiled;
      Deliver(unit, script, compiled.chunk, source_hash, Outcome::kCompiled, report,
              std::move(compiled.facts));
      break;
    case Compiled::Status::kRejected:
      report.outcome = Outcome::kFailed;
      // A mirrored script that does not compile is copied as it is.
      if (mirrored) Deliver(unit, script, *text, source_hash, Outcome::kFailed, report);
      if (report.outcome != Outcome::kStale) report.outcome = Outcome::kFailed;
      break;
    case Compiled::Status::kBroken:
      report.outcome = Outcome::kFailed;
      break;
    case Compiled::Status::kStopped:
      report.outcome = Outcome::kSkipped;
      break;
    case Compiled::Status::kNotRun:
      report.outcome = Outcome::kToCompile;
      break;
  }
  return report;
}

}  // namespace varnel

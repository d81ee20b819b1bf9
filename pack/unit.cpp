#include "unit.h"

#include "problems.h"

namespace varnel {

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
    unit.destination.Deliver(script, *text, report);
    return report;
  }
  unit.destination.BeforeCompile(script, report);
  Compiled compiled = unit.compiler.Compile(script, *text);
  if (compiled.problem) report.problems.push_back(std::move(*compiled.problem));
  switch (compiled.status) {
    case Compiled::Status::kChunk:
      report.outcome = Outcome::kCompiled;
      unit.destination.Deliver(script, compiled.chunk, report);
      break;
    case Compiled::Status::kRejected:
      report.outcome = Outcome::kFailed;
      // A mirrored script that does not compile is copied as it is.
      if (mirrored) unit.destination.Deliver(script, *text, report);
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

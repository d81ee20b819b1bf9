#include "unit.h"

#include "keeper.h"
#include "luac50/luac.h"
#include "names.h"
#include "problems.h"
#include "record.h"

namespace varnel {
namespace {

// What 32-bit programs load, and what luac50 writes by default.
constexpr luac50::Layout kLayout = luac50::Layout::kClassic32;
const char kStaleOutput[] = "luac.out";

bool Writes(PackMode mode) { return mode == PackMode::kPack; }

// Deletes the output a compiler program may have left beside `path` before;
// a pack never leaves one.
void RemoveStaleOutput(Files& files, const std::string& path, UnitReport& report) {
  const std::string stale = NormalizeDir(FolderOf(path)) + kStaleOutput;
  Result<> removed = files.RemoveFile(stale);
  if (!removed && !removed.missing())
    report.problems.push_back(FileProblem(ProblemKind::kFile, stale, removed.error(),
                                          ", not deleted"));
}

// Why the data file `existing` (what a read of it gave) is not `target`.
std::string WhyStale(const Result<std::string>& existing, const std::string& target) {
  if (existing.missing()) return "missing";
  if (!existing) return existing.error().reason;
  if (BeginsWithSignature(target) && !BeginsWithSignature(*existing))
    return !existing->empty() && (*existing)[0] == '\x1b' ? "not a valid chunk" : "not compiled";
  return "differs from its source";
}

// Brings the data file to `target`: written only when its bytes differ (or,
// when nothing may be written, found stale). True when it holds `target`.
bool Settle(Files& files, const std::string& data, const std::string& target,
            const UnitOptions& options, UnitReport& report) {
  Result<std::string> existing = files.ReadFile(data, target.size() + 1);
  if (existing && *existing == target) {
    if (options.mode == PackMode::kVerify) report.outcome = Outcome::kUnchanged;
    return true;
  }
  if (options.mode == PackMode::kVerify) {
    report.outcome = Outcome::kStale;
    report.reason = WhyStale(existing, target);
    return false;
  }
  Result<> written = files.WriteFileAtomic(data, target);
  if (written) {
    report.wrote = true;
    return true;
  }
  report.problems.push_back(FileProblem(ProblemKind::kFile, data, written.error(), ", not written"));
  report.outcome = Outcome::kFailed;
  return false;
}

// The record's part in a unit: a mirrored script whose source, options and
// data file are as recorded is done at once, with its recorded outcome.
bool SkipUnchanged(const PlannedScript& script, const UnitOptions& options, uint64_t source_hash,
                   UnitReport& report) {
  if (!options.record || script.source.empty()) return false;
  const Outcome recorded = options.record->Unchanged(script, source_hash);
  if (recorded == Outcome::kFailed) return false;
  report.outcome = options.mode == PackMode::kVerify ? Outcome::kUnchanged : recorded;
  report.skipped = true;
  return true;
}

Problem CompileProblem(const PlannedScript& script, const std::string& compiled_as, int line,
                       std::string message) {
  Problem problem;
  problem.kind = ProblemKind::kCompile;
  problem.file = script.source.empty() ? script.data : script.source;
  if (compiled_as != problem.file) problem.compiled_as = compiled_as;
  problem.line = line;
  problem.message = std::move(message);
  return problem;
}

using Unit = UnitReport (*)(Platform&, const PlannedScript&, const UnitOptions&, const Error*);

// The script's first `limit` bytes (the source's, for a mirrored one), or
// the report that ends its unit when they cannot be had. A source that
// cannot be read is not mirrored; what the data tree holds there then goes
// through `unit` as a script found only in the data tree.
bool ReadScript(Platform& platform, const PlannedScript& script, const UnitOptions& options,
                const Error* folder_error, size_t limit, Unit unit, std::string* bytes,
                UnitReport* report) {
  const bool mirrored = !script.source.empty();
  if (mirrored && folder_error && Writes(options.mode)) {
    report->problems.push_back(
        FileProblem(ProblemKind::kFolder, script.source, *folder_error, ", not copied"));
    report->outcome = Outcome::kFailed;
    return false;
  }
  const std::string& read_from = mirrored ? script.source : script.data;
  Result<std::string> text = platform.ReadFile(read_from, limit);
  if (text) {
    *bytes = std::move(*text);
    return true;
  }
  if (!mirrored && text.missing()) return false;  // gone since the walk
  Problem problem = FileProblem(ProblemKind::kFile, read_from, text.error(),
                                mirrored ? ", not copied" : ", not compiled");
  if (mirrored) *report = unit(platform, PlannedScript{{}, script.data, -1}, options, nullptr);
  report->problems.insert(report->problems.begin(), std::move(problem));
  report->outcome = Outcome::kFailed;
  return false;
}

}  // namespace

bool BeginsWithSignature(std::string_view bytes) {
  return bytes.substr(0, kChunkSignatureSize) ==
         std::string_view(kChunkSignature, kChunkSignatureSize);
}

UnitReport PackUnit(Platform& platform, const PlannedScript& script, const UnitOptions& options,
                    const Error* folder_error) {
  UnitReport report;
  const bool mirrored = !script.source.empty();
  std::string text;
  if (!ReadScript(platform, script, options, folder_error,
                  options.mode == PackMode::kDryRun ? kChunkSignatureSize : kWholeFile, PackUnit,
                  &text, &report))
    return report;
  const bool chunk = BeginsWithSignature(text);
  if (options.mode == PackMode::kDryRun) {
    report.outcome = chunk ? Outcome::kCopied : Outcome::kToCompile;
    return report;
  }
  const uint64_t source_hash = options.record && mirrored ? HashBytes(text) : 0;
  if (SkipUnchanged(script, options, source_hash, report)) return report;
  if (chunk && !mirrored) {
    report.outcome = options.mode == PackMode::kVerify ? Outcome::kUnchanged : Outcome::kCopied;
    return report;  // a chunk of the data tree's own is left alone
  }
  std::string target;
  if (chunk) {
    report.outcome = Outcome::kCopied;
    target = std::move(text);
  } else {
    if (Writes(options.mode)) RemoveStaleOutput(platform, script.data, report);
    // As `luac50 [-s] -o DATA DATA` would: text that starts with ESC is read
    // as a chunk and written again.
    luac50::CompileResult compiled =
        luac50::CompileChunk(text, "@" + script.data, kLayout, options.strip);
    if (compiled.ok) {
      report.outcome = Outcome::kCompiled;
      target = std::move(compiled.chunk);
    } else {
      report.problems.push_back(
          CompileProblem(script, script.data, compiled.line, std::move(compiled.message)));
      report.outcome = Outcome::kFailed;
      // A mirrored script that does not compile is copied as it is.
      if (!mirrored) return report;
      target = std::move(text);
    }
  }
  if (options.mode == PackMode::kCheck) return report;
  const Outcome made = report.outcome;
  if (Settle(platform, script.data, target, options, report) && options.record && mirrored &&
      Writes(options.mode))
    options.record->Note(script, source_hash, made);
  return report;
}

UnitReport CopyUnit(Platform& platform, const PlannedScript& script, const UnitOptions& options,
                    const Error* folder_error) {
  UnitReport report;
  const bool mirrored = !script.source.empty();
  const bool copies = mirrored && Writes(options.mode);
  std::string text;
  if (!ReadScript(platform, script, options, folder_error,
                  copies ? kWholeFile : kChunkSignatureSize, CopyUnit, &text, &report))
    return report;
  const bool chunk = BeginsWithSignature(text);
  report.outcome = chunk ? Outcome::kCopied : Outcome::kToCompile;
  if (copies && options.record) {
    report.source_hash = HashBytes(text);
    if (SkipUnchanged(script, options, report.source_hash, report)) return report;
  }
  if (options.mode == PackMode::kVerify && chunk) {
    if (!mirrored) {
      report.outcome = Outcome::kUnchanged;
    } else {
      Result<std::string> whole = platform.ReadFile(script.source);
      if (whole) Settle(platform, script.data, *whole, options, report);
    }
  }
  if (copies && Settle(platform, script.data, text, options, report) && chunk && options.record)
    options.record->Note(script, report.source_hash, Outcome::kCopied);
  report.needs_program = !chunk && report.outcome != Outcome::kFailed &&
                         options.mode != PackMode::kDryRun;
  return report;
}

UnitReport ProgramUnit(Platform& platform, const PlannedScript& script, const UnitOptions& options,
                       const std::string& output) {
  UnitReport report;
  const bool in_place = Writes(options.mode);
  const std::string& input = in_place || script.source.empty() ? script.data : script.source;
  if (in_place) {
    // The program writes the file itself, and run by an administrator it
    // would write one the user made read-only, which a pack leaves alone.
    Result<> kept = platform.CheckWritable(script.data);
    if (!kept) {
      report.problems.push_back(
          FileProblem(ProblemKind::kFile, script.data, kept.error(), ", not written"));
      report.outcome = Outcome::kFailed;
      return report;
    }
    RemoveStaleOutput(platform, script.data, report);
  }
  std::vector<std::string> argv = {options.compiler, "-o", output, input};
  if (options.strip) argv.insert(argv.begin() + 1, "-s");
  Result<ProcessResult> run = platform.RunProcess(argv);
  report.outcome = Outcome::kFailed;
  Problem problem;
  problem.kind = ProblemKind::kCompiler;
  problem.file = script.source.empty() ? script.data : script.source;
  // Named, as on the built-in route, by where the chunk goes.
  if (problem.file != script.data) problem.compiled_as = script.data;
  if (!run) {
    problem.message = "cannot start the compiler " + options.compiler + ": " + run.error().reason;
    report.problems.push_back(std::move(problem));
    return report;
  }
  std::string said = run->output;
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
  const std::string first = said.substr(0, said.find('\n'));
  const std::string rest = said.size() > first.size() ? said.substr(first.size() + 1) : "";
  if (!run->exited && options.interrupt && options.interrupt->load() != 0) {
    // The interrupt that stops the pack reached the program too: it was
    // started in the caller's process group and ended before it could
    // leave it. It wrote nothing, and the script is as it was.
    report.outcome = Outcome::kSkipped;
    return report;
  }
  if (!run->exited) {
    problem.message = "the compiler ended abnormally";
    problem.details = said;
  } else if (run->exit_code != 0) {
    int line = 0;
    std::string message;
    // "PROGRAM: INPUT says why" without a line (a damaged chunk): the words
    // from the name on, as the built-in compiler says them.
    const size_t named = first.find(": " + input);
    if (SplitCompilerMessage(first, input, &line, &message)) {
      problem = CompileProblem(script, script.data, line, std::move(message));
      problem.details = rest;
    } else if (named != std::string::npos && first.find(' ') == named + 1) {
      problem = CompileProblem(script, script.data, 0, first.substr(named + 2));
      problem.details = rest;
    } else if (!said.empty()) {
      problem.message = first;
      problem.details = rest;
    } else {
      problem.message = "the compiler failed (exit code " + std::to_string(run->exit_code) + ")";
    }
  } else {
    Result<std::string> chunk = platform.ReadFile(output, options.mode == PackMode::kVerify
                                                              ? kWholeFile
                                                              : kChunkSignatureSize);
    if (chunk && BeginsWithSignature(*chunk)) {
      report.outcome = Outcome::kCompiled;
      report.wrote = in_place;
      if (options.mode == PackMode::kVerify) Settle(platform, script.data, *chunk, options, report);
      return report;
    }
    problem.message = "the compiler left no Lua 5.0 chunk";
    problem.details = said;
  }
  report.problems.push_back(std::move(problem));
  // A failed compile of a mirrored script leaves its text in the data tree.
  if (options.mode == PackMode::kVerify && !script.source.empty()) {
    Result<std::string> text = platform.ReadFile(script.source);
    if (text) {
      UnitReport settled;
      Settle(platform, script.data, *text, options, settled);
      report.reason = settled.reason;
      if (settled.outcome == Outcome::kStale) report.outcome = Outcome::kStale;
    }
  }
  return report;
}

}  // namespace varnel

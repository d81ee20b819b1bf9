// varnel-pack: the pack command for build scripts, editors, CI and terminals.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console.h"
#include "names.h"
#include "pack.h"
#include "pack_options.h"
#include "pack_report.h"
#include "standard_streams.h"
#include "terminal_display.h"
#include "watching.h"

namespace {

using namespace varnel;

// Runs one pack to its end, drawing the status line on a terminal.
RunRecord PackOnce(Platform& platform, const Workspace& workspace, const PackOptions& options,
                   const CommandLine& line) {
  RunRecord record;
  record.mode = options.mode;
  record.watch = line.watch;
  std::optional<StatusLine> status;
  if (!line.quiet && options.mode != PackMode::kDryRun && StderrIsSmartTerminal())
    status.emplace(WriteStderr, TerminalColumns());
  PackRun run(platform, workspace, options);
  // The status line follows the events; while none come, Tick() shows the
  // last of a burst once its interval has passed.
  while (!run.Over()) {
    for (PackEvent& event : run.Take(std::chrono::milliseconds(50))) {
      if (status) status->Show(event);
      record.Take(std::move(event));
    }
    if (status) {
      status->Tick();
    } else if (!run.Over()) {
      // Nothing shows the events as they come: take them a few milliseconds'
      // worth at a time, so the workers do not wake this thread per script.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (status) status->End();
  return record;
}

// Prints what a run found in the format asked for: listings on standard
// output, problems and the closing line on standard error (text), or all of
// it on standard output (json, github).
void Report(const RunRecord& run, const CommandLine& line) {
  switch (line.format) {
    case OutputFormat::kJson:
      WriteStdout(JsonReport(run));
      return;
    case OutputFormat::kGithub:
      WriteStdout(GithubReport(run, line.shown, line.quiet));
      return;
    case OutputFormat::kText:
      break;
  }
  if (run.mode == PackMode::kDryRun) WriteStdout(PlanText(run.result.plan));
  WriteStdout(PrunedText(run.result.pruned));
  if (run.mode == PackMode::kVerify) WriteStdout(StaleText(run.stale, line.shown));
  WriteStderr(ProblemsText(run.result.problems, line.shown, run.result.warnings));
  const std::string left_out = LeftOutLine(run.result);
  if (run.mode != PackMode::kDryRun && !left_out.empty() && !line.quiet)
    WriteStderr("varnel-pack: " + left_out + "\n");
  const std::string closing = ClosingLine(run);
  if (!closing.empty() && (!line.quiet || run.result.Interrupted()))
    WriteStderr("varnel-pack: " + closing + "\n");
}

// A problem of the workspace as a whole, found before any pack ran.
int ReportWorkspaceProblem(const CommandLine& line, const std::string& folder,
                           const std::string& message) {
  if (line.format == OutputFormat::kText) {
    WriteStderr("varnel-pack: " + message + "\n");
  } else {
    RunRecord run;
    run.mode = line.mode;
    run.watch = line.watch;
    Problem problem;
    problem.kind = ProblemKind::kWorkspace;
    problem.file = folder;
    problem.message = message;
    run.result.problems.push_back(std::move(problem));
    Report(run, line);
  }
  return 1;
}

// --watch: the engine's watch packs the workspace once, then each batch of
// changes under source/, until interrupted. Each pack is reported as a run
// of its own (with --format=json: one document, a line each); the engine's
// notes (a folder that cannot be watched, the source folder gone) go to
// standard error, or as warnings with --format=github.
int RunWatch(Platform& platform, const Workspace& workspace, const PackOptions& options,
             const CommandLine& line) {
  const bool text = line.format == OutputFormat::kText;
  WatchHooks hooks;
  bool goes_on = false;
  hooks.batch = [&](const PackResult& result, bool) {
    RunRecord run;
    run.mode = PackMode::kPack;
    run.watch = true;
    run.result = result;
    run.warnings_fail = line.warnings_fail;
    Report(run, line);
    goes_on = !result.Interrupted() &&
              std::none_of(result.problems.begin(), result.problems.end(),
                           [](const Problem& p) { return p.kind == ProblemKind::kWorkspace; });
  };
  // A batch's line counts its own problems; this one the workspace's, so a
  // script still broken is not forgotten when another is saved.
  hooks.outstanding = [&](const std::vector<Problem>& problems, const std::vector<Problem>&) {
    if (text && !line.quiet && goes_on)
      WriteStderr("varnel-pack: " +
                  (problems.empty() ? std::string("no problems")
                                    : CountOf(static_cast<int64_t>(problems.size()), "problem",
                                              "problems")) +
                  " in the workspace; watching " + workspace.source_dir +
                  " for changes (Ctrl-C to stop)\n");
  };
  hooks.note = [&](const std::string& note) {
    if (line.format == OutputFormat::kGithub)
      WriteStdout("::warning::" + GithubData("varnel-pack: " + note) + "\n");
    else
      WriteStderr("varnel-pack: " + note + "\n");
  };
  const WatchEnd end = WatchWorkspace(platform, workspace, options, hooks);
  if (end.Failed()) return 1;
  if (text && !line.quiet) WriteStderr("varnel-pack: stopped watching\n");
  return 128 + end.signal;
}

int Run(int argc, char** argv) {
  std::vector<std::string> arguments = Arguments(argc, argv);
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  const ParsedCommandLine parsed =
      ParseCommandLine(static_cast<int>(arguments.size()), pointers.data());
  switch (parsed.action) {
    case ParsedCommandLine::Action::kHelp:
      WriteStdout(kHelpText);
      return 0;
    case ParsedCommandLine::Action::kVersion:
      WriteStdout(std::string("varnel-pack ") + VARNEL_VERSION + "\n");
      return 0;
    case ParsedCommandLine::Action::kUsageError:
      WriteStderr("varnel-pack: " + parsed.error + "\n" + kTryHelp + "\n");
      return 2;
    case ParsedCommandLine::Action::kRun:
      break;
  }
  const CommandLine& line = parsed.line;

  PackOptions options;
  options.mode = line.mode;
  options.jobs = line.jobs;
  options.strip = line.strip;
  options.warnings = line.warnings;
  options.checks_off = line.checks_off;
  // only the text shows a warning's source line
  options.excerpts = line.format == OutputFormat::kText;
  options.prune = line.prune;
  // Relative compiler names are paths from where varnel-pack was started.
  CompilerSources compilers{line.luac, Environment("VARNEL_LUAC"), CurrentFolder(),
                            ProgramFolder()};
  if (!line.directory.empty()) {
    const Result<> entered = ChangeFolder(line.directory);
    if (!entered)
      return ReportWorkspaceProblem(
          line, line.directory,
          "cannot enter the workspace " + line.directory + ": " + entered.error().reason);
  }

  Platform& platform = RealPlatform(line.sync ? Sync::kYes : Sync::kNo);
  options.compiler = ChooseCompiler(platform, compilers);
  static std::atomic<int> interrupt{0};
  CatchInterrupts(&interrupt);
  options.interrupt = &interrupt;

  const Workspace workspace = LocalWorkspace();
  if (line.watch) return RunWatch(platform, workspace, options, line);
  // The program ends after it: what the pack held need not be freed first.
  options.free_at_end = false;
  RunRecord run = PackOnce(platform, workspace, options, line);
  run.warnings_fail = line.warnings_fail;
  Report(run, line);
  return ExitCodeOf(run);
}

}  // namespace

int main(int argc, char** argv) { return CloseStandardStreams(Run(argc, argv)); }

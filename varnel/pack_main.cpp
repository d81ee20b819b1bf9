// varnel-pack: the pack command for build scripts, editors, CI and terminals.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "names.h"
#include "pack.h"
#include "pack_options.h"
#include "pack_report.h"
#include "terminal_display.h"
#include "watch.h"

namespace {

using namespace varnel;

void WriteStderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void WriteStdout(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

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
    for (const PackEvent& event : run.Take(std::chrono::milliseconds(50))) {
      record.Take(event);
      if (status) status->Show(event);
    }
    if (status) status->Tick();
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
  if (run.mode == PackMode::kVerify) WriteStdout(StaleText(run.stale));
  WriteStderr(ProblemsText(run.result.problems, line.shown));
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
    run.result.problems.push_back({ProblemKind::kWorkspace, folder, "", 0, message, ""});
    Report(run, line);
  }
  return 1;
}

// Whether a change under source/ can change what a pack does: a script
// written or removed, a folder moved in, or changes lost.
bool ConcernsThePack(const WatchEvent& change) {
  switch (change.kind) {
    case WatchEvent::Kind::kFileChanged:
    case WatchEvent::Kind::kRemoved:
      return ExtensionOf(change.path) == ".lua";
    case WatchEvent::Kind::kFolderAdded:
    case WatchEvent::Kind::kLost:
      return true;
    case WatchEvent::Kind::kRootGone:
    case WatchEvent::Kind::kWarning:
      return false;
  }
  return true;
}

// --watch: packs the workspace, then packs it again each time a script under
// source/ changes, until interrupted. Each pack is reported as one run (with
// --format=json: one document, a line each). A burst of changes (an editor's
// save, a checkout) is gathered into one pack: changes are taken until none
// has come for a short while. The pack itself writes only under data/, which
// is not watched.
int RunWatch(Platform& platform, const Workspace& workspace, const PackOptions& options,
             const CommandLine& line, const std::atomic<int>& interrupt) {
  // Watching starts before the first pack, so no change made during it is missed.
  Result<std::unique_ptr<Watcher>> watcher = WatchTree(workspace.source_dir);
  const bool text = line.format == OutputFormat::kText;
  for (;;) {
    const RunRecord run = PackOnce(platform, workspace, options, line);
    Report(run, line);
    if (run.result.Interrupted()) return ExitCodeOf(run);
    if (!watcher) {
      const int code = ReportWorkspaceProblem(
          line, workspace.source_dir,
          "cannot watch " + workspace.source_dir + ": " + watcher.error().reason);
      return std::max(code, ExitCodeOf(run));
    }
    if (text && !line.quiet)
      WriteStderr("varnel-pack: watching " + workspace.source_dir +
                  " for changes (Ctrl-C to stop)\n");

    bool changed = false;
    int wait_ms = -1;  // without limit until the first change, then a short while
    for (;;) {
      Result<std::vector<WatchEvent>> changes = (*watcher)->Wait(wait_ms);
      if (const int signal = interrupt.load()) {
        if (text && !line.quiet) WriteStderr("varnel-pack: stopped watching\n");
        return 128 + signal;
      }
      if (!changes)
        return ReportWorkspaceProblem(line, workspace.source_dir,
                                      "cannot watch " + workspace.source_dir + ": " +
                                          changes.error().reason);
      if (changes->empty() && changed) break;  // the burst is over
      for (const WatchEvent& change : *changes) {
        if (change.kind == WatchEvent::Kind::kRootGone)
          return ReportWorkspaceProblem(line, workspace.source_dir,
                                        "the folder " + workspace.source_dir + " is gone");
        if (change.kind == WatchEvent::Kind::kWarning && text)
          WriteStderr("varnel-pack: " + change.path + ": " + change.message + "\n");
        if (ConcernsThePack(change)) {
          changed = true;
          wait_ms = 100;
        }
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const ParsedCommandLine parsed = ParseCommandLine(argc, argv);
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
  // A compiler named by a relative path means the one seen from where
  // varnel-pack was started, not from the workspace.
  std::string luac = line.luac;
  if (!luac.empty() && !IsAbsolutePath(luac)) {
    const std::string start = CurrentFolder();
    if (!start.empty()) luac = start + kNativeSeparator + luac;
  }
  if (!line.directory.empty()) {
    const Result<> entered = ChangeFolder(line.directory);
    if (!entered)
      return ReportWorkspaceProblem(line, line.directory,
                                    "cannot enter the workspace " + line.directory + ": " +
                                        entered.error().reason);
  }

  Platform& platform = RealPlatform();
  options.compiler = ChooseCompiler(platform, luac);
  static std::atomic<int> interrupt{0};
  CatchInterrupts(&interrupt);
  options.interrupt = &interrupt;

  const Workspace workspace = LocalWorkspace();
  if (line.watch) return RunWatch(platform, workspace, options, line, interrupt);
  const RunRecord run = PackOnce(platform, workspace, options, line);
  Report(run, line);
  return ExitCodeOf(run);
}

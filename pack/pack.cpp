#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "compile.h"
#include "names.h"
#include "pack_internal.h"

namespace varnel {
namespace {

const char kScriptExtension[] = ".lua";
const char kExcludedName[] = "default_ini.lua";

void AddProblem(PackContext& ctx, const std::string& path, const std::string& message) {
  ctx.problems.push_back({path, message, {}});
}

bool IsSubfolder(const DirEntry& entry) {
  return entry.is_folder && entry.name != "." && entry.name != "..";
}

bool IsScript(const DirEntry& entry) { return ExtensionOf(entry.name) == kScriptExtension; }

// Folders the current walk is inside, by identity, so that a link leading
// back up the tree is not followed round and round.
using Ancestors = std::vector<std::string>;

// Lists `folder` for a walk. False when the walk should not go in: the folder
// is missing, or it is one the walk is already inside. A folder that exists
// but cannot be read is reported when `report` is set.
bool ListForWalk(PackContext& ctx, const std::string& folder, const Ancestors& inside,
                 bool report, FolderListing* listing) {
  std::string err;
  Status status = ctx.platform.ListFolder(folder, listing, &err);
  if (status == Status::kMissing) return false;
  if (status == Status::kFailed && report) AddProblem(ctx, folder, err);
  if (!listing->identity.empty() &&
      std::find(inside.begin(), inside.end(), listing->identity) != inside.end())
    return false;
  return true;
}

int32_t CountIn(PackContext& ctx, const std::string& folder, Ancestors& inside) {
  FolderListing listing;
  if (!ListForWalk(ctx, folder, inside, false, &listing)) return 0;
  inside.push_back(listing.identity);
  int32_t count = 0;
  for (const DirEntry& entry : listing.entries) {
    if (IsSubfolder(entry))
      count += CountIn(ctx, folder + entry.name + kNativeSeparator, inside);
    else if (IsScript(entry))
      ++count;
  }
  inside.pop_back();
  return count;
}

// Calls visit(relative, skipped) for every script of source_dir + relative
// and below, depth first in listing order; `skipped` tells the settings files
// that are never mirrored. Stops early when the pack is interrupted.
using SourceVisitor = std::function<void(const std::string& relative, bool skipped)>;

void WalkSource(PackContext& ctx, const std::string& source_dir, const std::string& relative,
                Ancestors& inside, const SourceVisitor& visit) {
  FolderListing listing;
  if (!ListForWalk(ctx, source_dir + relative, inside, true, &listing)) return;
  inside.push_back(listing.identity);
  for (const DirEntry& entry : listing.entries) {
    if (Interrupted(ctx)) break;
    if (IsSubfolder(entry))
      WalkSource(ctx, source_dir, relative + entry.name + kNativeSeparator, inside, visit);
    else if (IsScript(entry))
      visit(relative + entry.name,
            LowerAscii(entry.name).find(kExcludedName) != std::string::npos);
  }
  inside.pop_back();
}

// Calls visit(path) for every script of `folder` and below, depth first in
// listing order.
void WalkData(PackContext& ctx, const std::string& folder, Ancestors& inside,
              const std::function<void(const std::string& path)>& visit) {
  FolderListing listing;
  if (!ListForWalk(ctx, folder, inside, true, &listing)) return;
  inside.push_back(listing.identity);
  for (const DirEntry& entry : listing.entries) {
    if (Interrupted(ctx)) break;
    if (IsSubfolder(entry))
      WalkData(ctx, folder + entry.name + kNativeSeparator, inside, visit);
    else if (IsScript(entry))
      visit(folder + entry.name);
  }
  inside.pop_back();
}

// Whether the file at `path` is listed for compiling: it can be read and
// does not begin with a chunk. One that cannot be read is reported.
bool NeedsCompiling(PackContext& ctx, const std::string& path) {
  std::string head, err;
  if (ctx.platform.ReadFileHead(path, kChunkSignatureSize, &head, &err) != Status::kOk) {
    // Gone since the listing, or held open elsewhere: nothing is known about
    // its contents, so it is not compiled blindly.
    AddProblem(ctx, path, err);
    return false;
  }
  return !BeginsWithSignature(head);
}

// A data path as the file system compares names: Windows ignores case.
std::string NameKey(const std::string& path) {
  return kNativeStyle == PathStyle::kWindows ? LowerAscii(path) : path;
}

std::string ProblemSummary(size_t count) {
  return "Done with " + std::to_string(count) + (count == 1 ? " problem" : " problems");
}

// The status line a pack or a check ends with.
std::string EndStatus(const PackContext& ctx) {
  if (Interrupted(ctx)) return "Interrupted";
  return ctx.problems.empty() ? "Finished" : ProblemSummary(ctx.problems.size());
}

// Makes the data folder and takes its lock, so that no other pack of this
// workspace copies or compiles the same files meanwhile. False, with one
// problem, when another pack holds it or it cannot be taken.
bool LockWorkspace(PackContext& ctx, const std::string& data_dir,
                   std::unique_ptr<FolderLock>* lock) {
  std::string err;
  bool busy = false;
  if (ctx.platform.ForceFolders(data_dir, &err) &&
      ctx.platform.LockFolder(data_dir, lock, &busy, &err))
    return true;
  AddProblem(ctx, data_dir,
             busy ? "PackProject(" + data_dir + "): another pack of this workspace is running\n" + err
                  : err);
  return false;
}

}  // namespace

void ClearProject(Project& project) {
  project.name = "Unknown";
  project.data_dir.clear();
  project.compile_list.clear();
  project.mirrored.clear();
}

void InitProject(Platform& platform, Project& project, const std::string& name,
                 const std::string& data_dir, const std::string& source_dir) {
  ClearProject(project);
  project.name = name;
  project.data_dir = data_dir;
  std::string err;
  platform.ForceFolders(data_dir, &err);
  project.source_dir = source_dir;
}

int32_t CountScripts(PackContext& ctx, const std::string& folder) {
  Ancestors inside;
  return CountIn(ctx, folder, inside);
}

int32_t CopyScripts(PackContext& ctx, const std::string& source_dir, const std::string& relative,
                    const std::string& data_dir, int32_t count,
                    std::map<std::string, std::string>* mirrored) {
  Ancestors inside;
  WalkSource(ctx, source_dir, relative, inside, [&](const std::string& script, bool skipped) {
    if (skipped) return;
    const std::string from = source_dir + script;
    const std::string to = data_dir + script;
    std::string err;
    const std::string folder = data_dir + script.substr(0, script.rfind(kNativeSeparator) + 1);
    if (ctx.platform.ForceFolders(folder, &err) &&
        ctx.platform.CopyFileOver(from, to, &err)) {
      if (mirrored) (*mirrored)[to] = from;
    } else {
      AddProblem(ctx, to, err);
    }
    ShowProgress(ctx.display, script, ++count, "Copying File");
  });
  return count;
}

void CollectScripts(PackContext& ctx, Project& project, const std::string& folder) {
  Ancestors inside;
  WalkData(ctx, folder, inside,
           [&](const std::string& path) { AddIfUncompiled(ctx, project, path); });
}

void AddIfUncompiled(PackContext& ctx, Project& project, const std::string& path) {
  if (NeedsCompiling(ctx, path)) project.compile_list.push_back(path);
}

void CompileScripts(PackContext& ctx, Project project) {
  const auto& list = project.compile_list;
  if (list.empty()) return;
  std::vector<Script> scripts;
  scripts.reserve(list.size());
  for (const std::string& path : list) {
    auto mirrored = project.mirrored.find(path);
    scripts.push_back({path, mirrored == project.mirrored.end() ? "" : mirrored->second});
  }
  CompileEach(ctx, scripts, CompileMode::kInPlace);
  ShowProgress(ctx.display, EndStatus(ctx), static_cast<int32_t>(list.size()), "");
}

void PackProject(PackContext& ctx, Project project) {
  ctx.display.SetProjectName(project.name);
  std::unique_ptr<FolderLock> lock;
  if (!LockWorkspace(ctx, project.data_dir, &lock)) {
    ShowProgress(ctx.display, ProblemSummary(ctx.problems.size()), 0, "");
    return;
  }
  ctx.display.SetProgressMax(CountScripts(ctx, project.source_dir));
  ctx.display.SetProgressPosition(0);
  ctx.display.SetStatusText("Copying Source Files");
  ctx.display.RepaintNow();
  CopyScripts(ctx, project.source_dir, "", project.data_dir, 0, &project.mirrored);

  CollectScripts(ctx, project, project.data_dir);
  ctx.display.SetProgressMax(static_cast<int32_t>(project.compile_list.size()));
  ctx.display.SetProgressPosition(0);
  ctx.display.SetStatusText("");
  ctx.display.RepaintNow();

  const bool nothing_to_compile = project.compile_list.empty();
  CompileScripts(ctx, std::move(project));
  if (nothing_to_compile && (Interrupted(ctx) || !ctx.problems.empty()))
    ShowProgress(ctx.display, EndStatus(ctx), 0, "");
}

PackPlan PlanPack(PackContext& ctx, const Project& project) {
  PackPlan plan;
  std::set<std::string> targets;
  Ancestors inside;
  WalkSource(ctx, project.source_dir, "", inside, [&](const std::string& script, bool skipped) {
    const std::string from = project.source_dir + script;
    if (skipped) {
      plan.skipped.push_back(from);
      return;
    }
    const std::string to = project.data_dir + script;
    plan.copies.emplace_back(from, to);
    targets.insert(NameKey(to));
    if (NeedsCompiling(ctx, from)) plan.compiles.push_back({to, from});
  });
  WalkData(ctx, project.data_dir, inside, [&](const std::string& path) {
    if (!targets.count(NameKey(path)) && NeedsCompiling(ctx, path))
      plan.compiles.push_back({path, {}});
  });
  return plan;
}

void CheckProject(PackContext& ctx, const Project& project) {
  ctx.display.SetProjectName(project.name);
  ctx.display.SetProgressMax(0);
  ctx.display.SetProgressPosition(0);
  ctx.display.SetStatusText("Listing Scripts");
  ctx.display.RepaintNow();
  const PackPlan plan = PlanPack(ctx, project);
  ctx.display.SetProgressMax(static_cast<int32_t>(plan.compiles.size()));
  CompileEach(ctx, plan.compiles, CompileMode::kCheck);
  ShowProgress(ctx.display, EndStatus(ctx), static_cast<int32_t>(plan.compiles.size()), "");
}

bool Interrupted(const PackContext& ctx) {
  return ctx.options.interrupt && ctx.options.interrupt->load() != 0;
}

std::string ChooseCompiler(Platform& platform, const std::string& named) {
  if (!named.empty()) return named;
  const char* variable = std::getenv("VARNEL_LUAC");
  if (variable && *variable) return variable;
#ifdef _WIN32
  // A compiler of one's own choice dropped beside the program or into the
  // workspace, as on Windows programs are handed about.
  std::string found;
  for (const std::string& candidate : {ProgramFolder() + "luac.exe", std::string("luac.exe")})
    if (platform.FindProgram(candidate, &found)) return candidate;
#else
  (void)platform;
#endif
  return {};
}

std::string DescribeProblem(const Problem& problem) {
  const std::string& text = problem.message;
  const size_t end = std::min(text.find('\n'), text.size());
  std::string first = text.substr(0, end);
  // A compiler's "[NAME: ]PATH:LINE: message" about the script, named as it
  // was compiled (or, by a compiler program in a check, as it was read).
  bool located = false;
  for (const std::string& named : {problem.path, problem.source}) {
    const std::string prefix = named + ":";
    for (size_t at = named.empty() ? end : text.find(prefix); at < end && !located;
         at = text.find(prefix, at + 1)) {
      if (at != 0 && (at < 2 || text.compare(at - 2, 2, ": ") != 0)) continue;
      const size_t digits = at + prefix.size();
      size_t colon = digits;
      while (colon < end && text[colon] >= '0' && text[colon] <= '9') ++colon;
      if (colon == digits || colon == end || text[colon] != ':') continue;
      first = (problem.source.empty() ? problem.path : problem.source) + ":" +
              text.substr(digits, end - digits);
      if (!problem.source.empty()) first += "\n  (compiled as " + problem.path + ")";
      located = true;
    }
  }
  // Any further lines (a compiler's other output) are indented under it.
  std::string rest;
  for (size_t at = end; at < text.size();) {
    size_t next = std::min(text.find('\n', at + 1), text.size());
    rest += "\n  " + text.substr(at + 1, next - at - 1);
    at = next;
  }
  return first + rest;
}

std::string DescribeProblems(const std::vector<Problem>& problems) {
  std::string text;
  for (const Problem& problem : problems) text += DescribeProblem(problem) + "\n";
  return text;
}

}  // namespace varnel

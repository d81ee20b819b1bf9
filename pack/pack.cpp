#include <algorithm>
#include <map>

#include "names.h"
#include "pack_internal.h"

namespace varnel {
namespace {

// The first bytes of every precompiled Lua 5.0 chunk.
const char kChunkSignature[] = "\x1bLuaP";
constexpr size_t kChunkSignatureSize = 5;
const char kScriptExtension[] = ".lua";
const char kExcludedName[] = "default_ini.lua";
const char kStaleOutput[] = "luac.out";
// How often the display gets a chance to paint while compilers run.
constexpr int kKeepAliveMs = 50;

void AddProblem(PackContext& ctx, const std::string& path, const std::string& message) {
  ctx.problems.push_back({path, message});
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

int32_t CopyIn(PackContext& ctx, const std::string& source_dir, const std::string& relative,
               const std::string& data_dir, int32_t count, Ancestors& inside) {
  FolderListing listing;
  if (!ListForWalk(ctx, source_dir + relative, inside, true, &listing)) return count;
  inside.push_back(listing.identity);
  for (const DirEntry& entry : listing.entries) {
    if (IsSubfolder(entry)) {
      count = CopyIn(ctx, source_dir, relative + entry.name + kNativeSeparator, data_dir, count,
                     inside);
      continue;
    }
    if (!IsScript(entry)) continue;
    if (LowerAscii(entry.name).find(kExcludedName) != std::string::npos) continue;
    const std::string from = source_dir + relative + entry.name;
    const std::string to = data_dir + relative + entry.name;
    std::string err;
    if (!ctx.platform.ForceFolders(data_dir + relative, &err) ||
        !ctx.platform.CopyFileOver(from, to, &err))
      AddProblem(ctx, to, err);
    ++count;
    ShowProgress(ctx.display, relative + entry.name, count, "Copying File");
  }
  inside.pop_back();
  return count;
}

void CollectIn(PackContext& ctx, Project& project, const std::string& folder,
               Ancestors& inside) {
  FolderListing listing;
  if (!ListForWalk(ctx, folder, inside, true, &listing)) return;
  inside.push_back(listing.identity);
  for (const DirEntry& entry : listing.entries) {
    if (IsSubfolder(entry))
      CollectIn(ctx, project, folder + entry.name + kNativeSeparator, inside);
    else if (IsScript(entry))
      AddIfUncompiled(ctx, project, folder + entry.name);
  }
  inside.pop_back();
}

bool BeginsWithSignature(const std::string& head) {
  return head.size() >= kChunkSignatureSize &&
         head.compare(0, kChunkSignatureSize, kChunkSignature) == 0;
}

// Checks a finished compile: it must have exited with 0 and left a chunk.
void CheckCompile(PackContext& ctx, const std::string& path, const ProcessResult& result) {
  std::string output = result.output;
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  if (!result.exited || result.exit_code != 0) {
    std::string how = result.exited ? "exit code " + std::to_string(result.exit_code)
                                    : "ended abnormally";
    AddProblem(ctx, path,
               "Compile(" + path + "): the compiler failed (" + how + ")" +
                   (output.empty() ? "" : "\n" + output));
    return;
  }
  std::string head, err;
  if (ctx.platform.ReadFileHead(path, kChunkSignatureSize, &head, &err) != Status::kOk) {
    AddProblem(ctx, path, err);
  } else if (!BeginsWithSignature(head)) {
    AddProblem(ctx, path, "Compile(" + path + "): the compiler left no Lua 5.0 chunk" +
                              (output.empty() ? "" : "\n" + output));
  }
}

std::string ProblemSummary(size_t count) {
  return "Done with " + std::to_string(count) + (count == 1 ? " problem" : " problems");
}

}  // namespace

void ClearProject(Project& project) {
  project.name = "Unknown";
  project.data_dir.clear();
  project.compile_list.clear();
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
                    const std::string& data_dir, int32_t count) {
  Ancestors inside;
  return CopyIn(ctx, source_dir, relative, data_dir, count, inside);
}

void CollectScripts(PackContext& ctx, Project& project, const std::string& folder) {
  Ancestors inside;
  CollectIn(ctx, project, folder, inside);
}

void AddIfUncompiled(PackContext& ctx, Project& project, const std::string& path) {
  std::string head, err;
  Status status = ctx.platform.ReadFileHead(path, kChunkSignatureSize, &head, &err);
  if (status != Status::kOk) {
    // Gone since the listing, or held open elsewhere: nothing is known about
    // its contents, so it is not compiled blindly.
    AddProblem(ctx, path, err);
    return;
  }
  if (!BeginsWithSignature(head)) project.compile_list.push_back(path);
}

void CompileScripts(PackContext& ctx, Project project) {
  const auto& list = project.compile_list;
  const int32_t n = static_cast<int32_t>(list.size());
  if (n == 0) return;

  std::string compiler;
  if (!ctx.platform.FindProgram(ctx.options.compiler, &compiler)) {
    AddProblem(ctx, ctx.options.compiler,
               "FindProgram(" + ctx.options.compiler + "): no Lua 5.0 compiler found beside this "
               "program or on the search path; " + std::to_string(n) +
               " scripts were left uncompiled. Install a Lua 5.0 luac there or name one with "
               "--luac.");
    ShowProgress(ctx.display, ProblemSummary(ctx.problems.size()), 0, "");
    return;
  }

  const size_t jobs = static_cast<size_t>(ctx.options.jobs > 0 ? ctx.options.jobs
                                                               : ProcessorCount());
  std::map<ProcessId, int32_t> running;  // process -> index in the list
  int32_t next = 0;
  while (next < n || !running.empty()) {
    while (next < n && running.size() < jobs) {
      const std::string& path = list[next];
      ShowProgress(ctx.display, path, next + 1, "Packing File");
      std::string err;
      if (ctx.platform.RemoveFile(NormalizeDir(FolderOf(path)) + kStaleOutput, &err) ==
          Status::kFailed)
        AddProblem(ctx, path, err);
      ProcessId id;
      if (ctx.platform.StartProcess({compiler, "-o", path, path}, &id, &err))
        running[id] = next;
      else
        AddProblem(ctx, path, err);
      ++next;
    }
    if (running.empty()) continue;
    ProcessResult result;
    std::string err;
    switch (ctx.platform.WaitForAny(kKeepAliveMs, &result, &err)) {
      case WaitStatus::kEnded: {
        auto it = running.find(result.id);
        if (it == running.end()) break;
        CheckCompile(ctx, list[it->second], result);
        running.erase(it);
        break;
      }
      case WaitStatus::kTimedOut:
        ctx.display.KeepAlive();
        break;
      case WaitStatus::kNoneRunning:
      case WaitStatus::kFailed:
        // The compilers can no longer be followed; what they did is unknown.
        for (const auto& [id, index] : running)
          AddProblem(ctx, list[index], err.empty() ? "WaitForAny(" + list[index] +
                                                         "): the compiler was lost" : err);
        running.clear();
        break;
    }
  }
  ShowProgress(ctx.display, ctx.problems.empty() ? "Finished" : ProblemSummary(ctx.problems.size()),
               n, "");
}

void PackProject(PackContext& ctx, Project project) {
  ctx.display.SetProjectName(project.name);
  ctx.display.SetProgressMax(CountScripts(ctx, project.source_dir));
  ctx.display.SetProgressPosition(0);
  ctx.display.SetStatusText("Copying Source Files");
  ctx.display.RepaintNow();
  CopyScripts(ctx, project.source_dir, "", project.data_dir, 0);

  CollectScripts(ctx, project, project.data_dir);
  ctx.display.SetProgressMax(static_cast<int32_t>(project.compile_list.size()));
  ctx.display.SetProgressPosition(0);
  ctx.display.SetStatusText("");
  ctx.display.RepaintNow();

  const bool nothing_to_compile = project.compile_list.empty();
  CompileScripts(ctx, std::move(project));
  if (nothing_to_compile && !ctx.problems.empty())
    ShowProgress(ctx.display, ProblemSummary(ctx.problems.size()), 0, "");
}

std::string DescribeProblems(const std::vector<Problem>& problems) {
  std::string text;
  for (const Problem& problem : problems) text += problem.message + "\n";
  return text;
}

}  // namespace varnel

/*
 * Places a workspace's folders, opens it under its lock and words the problems that keep it from
 * being packed. OpenWorkspace makes the data folder before locking it, because LockFolder takes an
 * existing folder; WorkspaceProblem words an error from either step.
 */
#include "workspace.h"

#include "console.h"
#include "names.h"
#include "problems.h"

namespace varnel {

Workspace LocalWorkspace() {
  return {kWorkspaceName, kDataFolder, kSourceFolder, CurrentFolder()};
}

Result<std::unique_ptr<FolderLock>> OpenWorkspace(Files& files, const Workspace& workspace) {
  Result<> made = MakeDataFolder(files, workspace);
  if (!made) return made.error();
  return files.LockFolder(workspace.data_dir);
}

Problem WorkspaceProblem(const Workspace& workspace, const Error& error) {
  Problem problem = FileProblem(ProblemKind::kWorkspace, workspace.data_dir, error);
  if (error.kind == ErrorKind::kBusy)
    problem.message = "another pack of this workspace is running; nothing was changed";
  return problem;
}

Problem NoSourceProblem(const Workspace& workspace) {
  Problem problem;
  problem.kind = ProblemKind::kWorkspace;
  problem.file = workspace.folder.empty() ? workspace.source_dir : workspace.folder;
  problem.message = std::string("no ") + kSourceFolder + " folder here, nothing to pack";
  return problem;
}

Result<> MakeDataFolder(Files& files, const Workspace& workspace) {
  return files.MakeFolders(workspace.data_dir);
}

std::string WorkspaceFolder(const Workspace& workspace) {
  // Final separators go first, since FolderOf("data/") would give "data" itself. "/w/data/"
  // becomes "/w/data", then "/w" and "/w/"; "data/" becomes "data", whose folder part is empty and
  // stays so.
  std::string data = workspace.data_dir;
  while (!data.empty() && (data.back() == kNativeSeparator || data.back() == '/')) data.pop_back();
  const std::string folder = FolderOf(data);
  return folder.empty() ? folder : NormalizeDir(folder);
}

std::string ScratchFolder(const Workspace& workspace) {
  return WorkspaceFolder(workspace) + ".varnel-scratch" + kNativeSeparator;
}

}  // namespace varnel

#include "workspace.h"

namespace varnel {

Workspace LocalWorkspace() { return {kWorkspaceName, kDataFolder, kSourceFolder}; }

Result<> MakeDataFolder(Files& files, const Workspace& workspace) {
  return files.MakeFolders(workspace.data_dir);
}

}  // namespace varnel

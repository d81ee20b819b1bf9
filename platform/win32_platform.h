// The host's Platform on Windows; its file operations are in win32_files.cpp,
// its process operations in win32_processes.cpp. Private to platform/.
#pragma once

#include "platform.h"

namespace varnel::win32 {

class Win32Platform final : public Platform {
 public:
  /// Sync::kYes: every atomic write is synced.
  explicit Win32Platform(Sync every_write) : every_write_(every_write) {}

  Result<FolderListing> ListFolder(const std::string& folder) override;
  Result<> MakeFolders(const std::string& folder) override;
  Result<std::string> ReadFile(const std::string& path, size_t limit) override;
  Result<> WriteFileAtomic(const std::string& path, std::string_view bytes,
                           Sync sync = Sync::kNo) override;
  Result<> CheckWritable(const std::string& path) override;
  Result<FileIdentity> IdentifyFile(const std::string& path) override;
  Result<> RemoveFile(const std::string& path) override;
  Result<> RemoveFolder(const std::string& folder) override;
  Result<std::unique_ptr<FolderLock>> LockFolder(const std::string& folder) override;

  Result<std::string> FindProgram(const std::string& program) override;
  Result<ProcessResult> RunProcess(const std::vector<std::string>& argv,
                                   const RunOptions& how = {}) override;

 private:
  const Sync every_write_;
};

}  // namespace varnel::win32

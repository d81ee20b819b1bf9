#include "test_platform.h"

#include <algorithm>
#include <stdexcept>

#include "files.h"

namespace varnel::testing {

Status ForwardingPlatform::ListFolder(const std::string& folder, FolderListing* listing,
                                      std::string* err) {
  return real_.ListFolder(folder, listing, err);
}
bool ForwardingPlatform::ForceFolders(const std::string& folder, std::string* err) {
  return real_.ForceFolders(folder, err);
}
Status ForwardingPlatform::ReadFileHead(const std::string& path, size_t count, std::string* head,
                                        std::string* err) {
  return real_.ReadFileHead(path, count, head, err);
}
bool ForwardingPlatform::CopyFileOver(const std::string& from, const std::string& to,
                                      std::string* err) {
  return real_.CopyFileOver(from, to, err);
}
Status ForwardingPlatform::RemoveFile(const std::string& path, std::string* err) {
  return real_.RemoveFile(path, err);
}
Status ForwardingPlatform::ReadWholeFile(const std::string& path, std::string* bytes,
                                         std::string* err) {
  return real_.ReadWholeFile(path, bytes, err);
}
bool ForwardingPlatform::WriteFileAtomic(const std::string& path, const std::string& bytes,
                                         std::string* err) {
  return real_.WriteFileAtomic(path, bytes, err);
}
bool ForwardingPlatform::MakeTemporaryFolder(std::string* folder, std::string* err) {
  return real_.MakeTemporaryFolder(folder, err);
}
bool ForwardingPlatform::RemoveFolder(const std::string& folder, std::string* err) {
  return real_.RemoveFolder(folder, err);
}
bool ForwardingPlatform::FindProgram(const std::string& program, std::string* found) {
  return real_.FindProgram(program, found);
}
bool ForwardingPlatform::StartProcess(const std::vector<std::string>& argv, ProcessId* id,
                                      std::string* err) {
  return real_.StartProcess(argv, id, err);
}
WaitStatus ForwardingPlatform::WaitForAny(int timeout_ms, ProcessResult* result,
                                          std::string* err) {
  return real_.WaitForAny(timeout_ms, result, err);
}

bool ForwardingPlatform::LockFolder(const std::string& folder, std::unique_ptr<FolderLock>* lock,
                                    bool* busy, std::string* err) {
  return real_.LockFolder(folder, lock, busy, err);
}

bool TestPlatform::Inject(const std::set<std::string>& failing, const char* operation,
                          const std::string& path, std::string* err) const {
  if (!failing.count(path)) return false;
  std::string message = std::string(operation) + "(" + path + "): injected failure";
  if (throw_failures) throw std::runtime_error(message);
  *err = message;
  return true;
}

Status TestPlatform::ListFolder(const std::string& folder, FolderListing* listing,
                                std::string* err) {
  if (Inject(fail_lists, "ListFolder", folder, err)) return Status::kFailed;
  Status status = real_.ListFolder(folder, listing, err);
  if (listing_order != 0)
    std::sort(listing->entries.begin(), listing->entries.end(),
              [this](const DirEntry& a, const DirEntry& b) {
                return listing_order > 0 ? a.name < b.name : a.name > b.name;
              });
  return status;
}

bool TestPlatform::ForceFolders(const std::string& folder, std::string* err) {
  if (Inject(fail_folders, "ForceFolders", folder, err)) return false;
  return real_.ForceFolders(folder, err);
}

Status TestPlatform::ReadFileHead(const std::string& path, size_t count, std::string* head,
                                  std::string* err) {
  if (Inject(fail_reads, "ReadFileHead", path, err)) return Status::kFailed;
  return real_.ReadFileHead(path, count, head, err);
}

bool TestPlatform::CopyFileOver(const std::string& from, const std::string& to,
                                std::string* err) {
  if (Inject(fail_copies, "CopyFile", to, err)) return false;
  copies.push_back(to);
  return real_.CopyFileOver(from, to, err);
}

Status TestPlatform::RemoveFile(const std::string& path, std::string* err) {
  events.push_back("delete " + path);
  return real_.RemoveFile(path, err);
}

Status TestPlatform::ReadWholeFile(const std::string& path, std::string* bytes,
                                   std::string* err) {
  ++whole_reads;
  if (Inject(fail_reads, "ReadFile", path, err)) return Status::kFailed;
  return real_.ReadWholeFile(path, bytes, err);
}

bool TestPlatform::WriteFileAtomic(const std::string& path, const std::string& bytes,
                                   std::string* err) {
  if (Inject(fail_writes, "WriteFile", path, err)) return false;
  return real_.WriteFileAtomic(path, bytes, err);
}

bool TestPlatform::FindProgram(const std::string& program, std::string* found) {
  if (!fake_processes) return real_.FindProgram(program, found);
  *found = program;
  return program != "missing-luac";
}

bool TestPlatform::StartProcess(const std::vector<std::string>& argv, ProcessId* id,
                                std::string* err) {
  if (argv.size() > 2 && Inject(fail_starts, "StartProcess", argv[2], err)) return false;
  started.push_back(argv);
  events.push_back("start " + argv.back());
  if (!fake_processes) return real_.StartProcess(argv, id, err);
  *id = static_cast<ProcessId>(started.size());
  running.push_back({*id, argv});
  most_running = std::max(most_running, running.size());
  return true;
}

WaitStatus TestPlatform::WaitForAny(int timeout_ms, ProcessResult* result, std::string* err) {
  if (!fake_processes) return real_.WaitForAny(timeout_ms, result, err);
  if (running.empty()) return WaitStatus::kNoneRunning;
  auto [id, argv] = running.front();
  running.pop_front();
  events.push_back("end " + argv.back());
  std::string script = ReadFile(argv[3]);
  result->id = id;
  result->exited = true;
  result->exit_code = 0;
  result->output.clear();
  if (script.find("FAIL") != std::string::npos) {
    result->exit_code = 1;
    result->output = "luac: " + argv[3] + ":1: '=' expected near `FAIL'\n";
  } else if (script.find("NOCHUNK") == std::string::npos) {
    WriteFile(argv[2], kChunk + script);
  }
  return WaitStatus::kEnded;
}

void TestPlatform::Reset() {
  for (auto* failing :
       {&fail_lists, &fail_folders, &fail_reads, &fail_copies, &fail_starts, &fail_writes})
    failing->clear();
  copies.clear(), started.clear(), events.clear(), running.clear();
  whole_reads = 0;
  most_running = 0;
}

}  // namespace varnel::testing

#include "stand_in_chunk.h"
#include "test_platform.h"

#include <algorithm>
#include <stdexcept>

#include "console.h"
#include "files.h"
#include "names.h"

namespace varnel::testing {

Result<FolderListing> ForwardingPlatform::ListFolder(const std::string& folder) {
  return real_.ListFolder(folder);
}
Result<> ForwardingPlatform::MakeFolders(const std::string& folder) {
  return real_.MakeFolders(folder);
}
Result<std::string> ForwardingPlatform::ReadFile(const std::string& path, size_t limit) {
  return real_.ReadFile(path, limit);
}
Result<> ForwardingPlatform::WriteFileAtomic(const std::string& path, std::string_view bytes) {
  return real_.WriteFileAtomic(path, bytes);
}

Result<> ForwardingPlatform::CheckWritable(const std::string& path) {
  return real_.CheckWritable(path);
}
Result<> ForwardingPlatform::RemoveFile(const std::string& path) {
  return real_.RemoveFile(path);
}
Result<std::string> ForwardingPlatform::MakeTemporaryFolder() {
  return real_.MakeTemporaryFolder();
}
Result<> ForwardingPlatform::RemoveFolder(const std::string& folder) {
  return real_.RemoveFolder(folder);
}
Result<std::unique_ptr<FolderLock>> ForwardingPlatform::LockFolder(const std::string& folder) {
  return real_.LockFolder(folder);
}
Result<std::string> ForwardingPlatform::FindProgram(const std::string& program) {
  return real_.FindProgram(program);
}
Result<ProcessResult> ForwardingPlatform::RunProcess(const std::vector<std::string>& argv,
                                                    const RunOptions& how) {
  return real_.RunProcess(argv, how);
}

std::unique_ptr<Error> TestPlatform::Inject(const std::set<std::string>& failing,
                                            const std::string& path) const {
  {
    std::lock_guard<std::mutex> hold(mutex);
    if (!failing.count(path)) return nullptr;
  }
  Error error{ErrorKind::kFailed, path, "injected failure"};
  if (throw_failures) throw std::runtime_error(error.Text());
  return std::make_unique<Error>(std::move(error));
}

void TestPlatform::Record(std::vector<std::string>& list, const std::string& entry) {
  std::lock_guard<std::mutex> hold(mutex);
  list.push_back(entry);
}

Result<FolderListing> TestPlatform::ListFolder(const std::string& folder) {
  if (auto error = Inject(fail_lists, folder)) return *error;
  Result<FolderListing> listing = real_.ListFolder(folder);
  if (listing && listing_order != 0)
    std::sort(listing->entries.begin(), listing->entries.end(),
              [this](const DirEntry& a, const DirEntry& b) {
                return listing_order > 0 ? a.name < b.name : a.name > b.name;
              });
  return listing;
}

Result<> TestPlatform::MakeFolders(const std::string& folder) {
  if (auto error = Inject(fail_folders, folder)) return *error;
  return real_.MakeFolders(folder);
}

Result<std::string> TestPlatform::ReadFile(const std::string& path, size_t limit) {
  ++reads;
  if (auto error = Inject(fail_reads, path)) return *error;
  return real_.ReadFile(path, limit);
}

Result<> TestPlatform::WriteFileAtomic(const std::string& path, std::string_view bytes) {
  if (on_write) on_write(path);
  if (auto error = Inject(fail_writes, path)) return *error;
  Record(writes, path);
  return real_.WriteFileAtomic(path, bytes);
}

Result<> TestPlatform::RemoveFile(const std::string& path) {
  {
    std::lock_guard<std::mutex> hold(mutex);
    removes.push_back(path);
    events.push_back("delete " + path);
  }
  if (auto error = Inject(fail_removes, path)) return *error;
  return real_.RemoveFile(path);
}

Result<std::string> TestPlatform::FindProgram(const std::string& program) {
  if (!fake_processes) return real_.FindProgram(program);
  std::string path = program;
  if (!IsAbsolutePath(path)) path = CurrentFolder() + kNativeSeparator + path;
  if (NameOf(program) == "missing-luac")
    return Error{ErrorKind::kMissing, path, "No such file or directory"};
  return path;
}

Result<ProcessResult> TestPlatform::RunProcess(const std::vector<std::string>& argv,
                                              const RunOptions& how) {
  if (on_run) on_run(argv);
  const std::string script = argv.empty() ? std::string() : argv.back();
  for (size_t i = 1; i < argv.size(); ++i)
    if (auto error = Inject(fail_runs, argv[i])) return *error;
  {
    std::lock_guard<std::mutex> hold(mutex);
    runs.push_back(argv);
    events.push_back("run " + script);
    most_running = std::max(most_running, ++running_);
  }
  Result<ProcessResult> result =
      fake_processes ? FakeCompile(argv, how.folder) : real_.RunProcess(argv, how);
  std::lock_guard<std::mutex> hold(mutex);
  --running_;
  events.push_back("end " + script);
  return result;
}

Result<ProcessResult> TestPlatform::FakeCompile(const std::vector<std::string>& argv,
                                               const std::string& folder) {
  if (argv.size() != 4 || argv[1] != "-o")
    return ProcessResult{true, 2, "usage: luac -o OUT IN\n"};
  const std::string out = folder + argv[2];
  const std::string& in = argv[3];
  const std::string script = testing::ReadFile(folder + in);
  ProcessResult result{true, 0, {}};
  if (script.find("FAIL") != std::string::npos) {
    result.exit_code = 1;
    result.output = "luac: " + in + ":1: '=' expected near `FAIL'\n";
  } else if (script.find("NOCHUNK") == std::string::npos) {
    testing::WriteFile(out, StandInChunk(script));
  }
  return result;
}

void TestPlatform::Reset() {
  std::lock_guard<std::mutex> hold(mutex);
  for (auto* failing :
       {&fail_lists, &fail_folders, &fail_reads, &fail_writes, &fail_runs, &fail_removes})
    failing->clear();
  on_run = nullptr;
  on_write = nullptr;
  writes.clear(), runs.clear(), removes.clear(), events.clear();
  reads = 0;
  most_running = 0;
}

}  // namespace varnel::testing

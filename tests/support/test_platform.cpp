/*
 * Wraps a base platform so that a test can watch, fail, reorder or hold back what passes through.
 * File calls run their hook if they have one, then check for an injected failure, and only then
 * reach the base. Process runs first pass a numbered gate, which a test closes and opens from
 * another thread, and end in the base or in a fake compiler. One mutex guards the records and the
 * gate; hooks and base calls run outside it, so calls can overlap.
 */
#include "test_platform.h"

#include <algorithm>
#include <stdexcept>

#include "console.h"
#include "files.h"
#include "names.h"
#include "stand_in_chunk.h"

namespace varnel::testing {

// Takes the mutex itself, so a caller must not hold it. A listed path yields an error, or an
// exception when throw_failures is set.
std::optional<Error> TestPlatform::Inject(const std::set<std::string>& failing,
                                          const std::string& path) const {
  std::unique_lock<std::mutex> hold(mutex);
  if (!failing.count(path)) return std::nullopt;
  Error error{ErrorKind::kFailed, path, failure_reason};
  hold.unlock();
  if (throw_failures) throw std::runtime_error(error.Text());
  return error;
}

void TestPlatform::Record(std::vector<std::string>& list, const std::string& entry) {
  std::lock_guard<std::mutex> hold(mutex);
  list.push_back(entry);
}

Result<FolderListing> TestPlatform::ListFolder(const std::string& folder) {
  if (auto error = Inject(fail_lists, folder)) return *error;
  Result<FolderListing> listing = base_.ListFolder(folder);
  // Positive sorts by name ascending, negative descending; zero keeps the base's order.
  if (listing && listing_order != 0)
    std::sort(listing->entries.begin(), listing->entries.end(),
              [this](const DirEntry& a, const DirEntry& b) {
                return listing_order > 0 ? a.name < b.name : a.name > b.name;
              });
  return listing;
}

Result<> TestPlatform::MakeFolders(const std::string& folder) {
  if (auto error = Inject(fail_folders, folder)) return *error;
  Result<> made = base_.MakeFolders(folder);
  if (made) Record(made_folders, folder);
  return made;
}

Result<std::string> TestPlatform::ReadFile(const std::string& path, size_t limit) {
  if (on_read) on_read(path);
  // Counted before the injection, so a read made to fail counts too.
  ++reads;
  if (auto error = Inject(fail_reads, path)) return *error;
  return base_.ReadFile(path, limit);
}

Result<> TestPlatform::WriteFileAtomic(const std::string& path, std::string_view bytes,
                                       Sync sync) {
  if (on_write) on_write(path);
  if (auto error = Inject(fail_writes, path)) return *error;
  Result<> written = base_.WriteFileAtomic(path, bytes, sync);
  // Only successful writes are recorded, whereas RemoveFile records each attempt.
  if (written) Record(writes, path);
  return written;
}

Result<> TestPlatform::RemoveFile(const std::string& path) {
  {
    std::lock_guard<std::mutex> hold(mutex);
    removes.push_back(path);
    events.push_back("delete " + path);
  }
  if (auto error = Inject(fail_removes, path)) return *error;
  return base_.RemoveFile(path);
}

Result<std::string> TestPlatform::FindProgram(const std::string& program) {
  if (!fake_processes) return base_.FindProgram(program);
  std::string path = program;
  // A relative name is placed under the current folder, so the result and the error both carry a
  // full path.
  if (!IsAbsolutePath(path)) path = CurrentFolder() + kNativeSeparator + path;
  if (NameOf(program) == "missing-luac")
    return Error{ErrorKind::kMissing, path, "No such file or directory"};
  return path;
}

Result<ProcessResult> TestPlatform::RunProcess(const std::vector<std::string>& argv,
                                              const varnel::RunOptions& how) {
  {
    std::unique_lock<std::mutex> hold(mutex);
    const int number = ++arrived_;
    gate_changed_.notify_all();
    // With let_through_ at 2, arrivals 1 and 2 pass and the third waits for LetThrough(3) or
    // Release. Waiting gives up the mutex, so others can still arrive.
    gate_changed_.wait(hold, [&] { return !held_ || number <= let_through_; });
  }
  if (on_run) on_run(argv);
  const std::string script = argv.empty() ? std::string() : argv.back();
  // Any argument after the program can trigger the failure; such a run has arrived but leaves no
  // entry in runs or events.
  for (size_t i = 1; i < argv.size(); ++i)
    if (auto error = Inject(fail_runs, argv[i])) return *error;
  {
    std::lock_guard<std::mutex> hold(mutex);
    runs.push_back(argv);
    run_options.push_back(how);
    events.push_back("run " + script);
    most_running = std::max(most_running, ++running_);
  }
  Result<ProcessResult> result =
      fake_processes ? FakeCompile(argv, how.folder) : base_.RunProcess(argv, how);
  std::lock_guard<std::mutex> hold(mutex);
  --running_;
  events.push_back("end " + script);
  return result;
}

ProcessResult TestPlatform::FakeCompile(const std::vector<std::string>& argv,
                                        const std::string& folder) {
  // Paths are joined by plain concatenation, so a non-empty folder must end in its separator.
  if (argv.size() != 4 || argv[1] != "-o") return ProcessResult{true, 2, "usage: luac -o OUT IN\n"};
  const std::string out = folder + argv[2];
  const std::string& in = argv[3];
  const Result<std::string> script = base_.ReadFile(folder + in);
  if (!script) return ProcessResult{true, 1, "luac: cannot open " + in + "\n"};
  // Checked before NOCHUNK, so a script holding both words fails. NOCHUNK alone exits with 0 but
  // writes nothing.
  if (script->find("FAIL") != std::string::npos)
    return ProcessResult{true, 1, "luac: " + in + ":1: '=' expected near `FAIL'\n"};
  if (script->find("NOCHUNK") == std::string::npos &&
      !base_.WriteFileAtomic(out, StandInChunk(*script)))
    return ProcessResult{true, 1, "luac: cannot open " + argv[2] + "\n"};
  return ProcessResult{true, 0, {}};
}

// Leaves the gate and the arrival count alone: numbering continues after a reset.
void TestPlatform::Reset() {
  std::lock_guard<std::mutex> hold(mutex);
  for (auto* failing :
       {&fail_lists, &fail_folders, &fail_reads, &fail_writes, &fail_runs, &fail_removes})
    failing->clear();
  on_read = nullptr;
  on_write = nullptr;
  on_run = nullptr;
  writes.clear(), made_folders.clear(), runs.clear(), run_options.clear(), removes.clear(),
      events.clear();
  reads = 0;
  most_running = 0;
}

void TestPlatform::Hold() {
  std::lock_guard<std::mutex> hold(mutex);
  held_ = true;
}

// The count is a total of arrivals, not an increment: 3 after 2 admits one more.
void TestPlatform::LetThrough(int count) {
  std::lock_guard<std::mutex> hold(mutex);
  let_through_ = count;
  gate_changed_.notify_all();
}

void TestPlatform::Release() {
  std::lock_guard<std::mutex> hold(mutex);
  held_ = false;
  gate_changed_.notify_all();
}

// Counts runs still held at the gate; false means kDeadline passed first.
bool TestPlatform::WaitForArrivals(int count) {
  std::unique_lock<std::mutex> hold(mutex);
  return gate_changed_.wait_for(hold, kDeadline, [&] { return arrived_ >= count; });
}

int TestPlatform::Arrivals() {
  std::lock_guard<std::mutex> hold(mutex);
  return arrived_;
}

}  // namespace varnel::testing

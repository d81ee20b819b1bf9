#include "compile.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "luac50/luac.h"
#include "names.h"

namespace varnel {
namespace {

const char kChunkSignature[] = "\x1bLuaP";
const char kStaleOutput[] = "luac.out";
// What 32-bit programs load, and what luac50 writes by default.
constexpr luac50::Layout kLayout = luac50::Layout::kClassic32;
// How often the display gets a chance to paint while compiles run.
constexpr int kKeepAliveMs = 50;
// Scripts handed to each worker ahead of time: enough to keep it busy, few
// enough that the memory of a pack does not grow with the tree.
constexpr size_t kScriptsPerWorker = 4;

using Clock = std::chrono::steady_clock;

// What became of one compile: nothing when it succeeded or never ran.
using Outcome = std::optional<std::string>;

// Reads, compiles and (in place) writes one script with the built-in
// compiler, as `luac -o PATH PATH` would; returns the problem, if any.
Outcome CompileBuiltIn(Platform& platform, const Script& script, CompileMode mode) {
  const std::string& read_from =
      mode == CompileMode::kCheck && !script.source.empty() ? script.source : script.path;
  std::string text, err;
  if (platform.ReadWholeFile(read_from, &text, &err) != Status::kOk) return err;
  std::string chunk;
  try {
    // The compiler program reads a file that starts with ESC as a chunk.
    std::unique_ptr<luac50::Proto> f = !text.empty() && text[0] == '\x1b'
                                           ? luac50::Undump(text, script.path, kLayout)
                                           : luac50::Compile(text, "@" + script.path);
    if (mode == CompileMode::kCheck) return {};
    chunk = luac50::Dump(*f, kLayout, false);
  } catch (const std::exception& e) {
    return std::string("luac: ") + e.what();  // the program's own words
  }
  if (!platform.WriteFileAtomic(script.path, chunk, &err)) return err;
  return {};
}

// CompileBuiltIn, with anything thrown on the way (by a platform that does)
// made a problem, so that nothing leaves a worker thread.
Outcome CompileGuarded(Platform& platform, const Script& script, CompileMode mode) {
  try {
    return CompileBuiltIn(platform, script, mode);
  } catch (const std::exception& e) {
    return "Compile(" + script.path + "): " + e.what();
  } catch (...) {
    return "Compile(" + script.path + "): unexpected failure";
  }
}

// Adds the problems of the scripts handed out in list order, however their
// compiles finished. Scripts are numbered from 0.
class OrderedProblems {
 public:
  OrderedProblems(PackContext& ctx, const std::vector<Script>& scripts)
      : ctx_(ctx), scripts_(scripts) {}
  void Add(size_t index, std::string message) {
    pending_[index].messages.push_back(std::move(message));
  }
  void Finish(size_t index, Outcome outcome) {
    Pending& pending = pending_[index];
    if (outcome) pending.messages.push_back(std::move(*outcome));
    pending.finished = true;
  }
  void Flush() {
    for (auto it = pending_.find(added_); it != pending_.end() && it->second.finished;
         it = pending_.find(++added_)) {
      const Script& script = scripts_[added_];
      for (std::string& message : it->second.messages)
        ctx_.problems.push_back({script.path, std::move(message), script.source});
      pending_.erase(it);
    }
  }

 private:
  struct Pending {
    std::vector<std::string> messages;
    bool finished = false;
  };
  PackContext& ctx_;
  const std::vector<Script>& scripts_;
  std::map<size_t, Pending> pending_;
  size_t added_ = 0;
};

// Keeps the display alive at a steady pace however often the caller wakes.
class KeepAliveTimer {
 public:
  explicit KeepAliveTimer(ProgressDisplay& display) : display_(display) {}
  void Tick() {
    auto now = Clock::now();
    if (now - last_ < std::chrono::milliseconds(kKeepAliveMs)) return;
    last_ = now;
    display_.KeepAlive();
  }

 private:
  ProgressDisplay& display_;
  Clock::time_point last_ = Clock::now();
};

// Reports the script about to be compiled and deletes the stale output a
// compiler program may have left beside it.
void HandOut(PackContext& ctx, const std::vector<Script>& scripts, size_t index,
             CompileMode mode, OrderedProblems& problems) {
  const Script& script = scripts[index];
  ShowProgress(ctx.display, script.path, static_cast<int32_t>(index + 1),
               mode == CompileMode::kCheck ? "Checking File" : "Packing File");
  if (mode == CompileMode::kCheck) return;
  std::string err;
  if (ctx.platform.RemoveFile(NormalizeDir(FolderOf(script.path)) + kStaleOutput, &err) ==
      Status::kFailed)
    problems.Add(index, err);
}

size_t JobsFor(const PackContext& ctx, size_t scripts) {
  size_t jobs = static_cast<size_t>(ctx.options.jobs > 0 ? ctx.options.jobs : ProcessorCount());
  return std::max<size_t>(1, std::min(jobs, scripts));
}

// The built-in compiler on worker threads. The calling thread hands scripts
// out and adds problems; the workers read, compile and write.
class WorkerPool {
 public:
  WorkerPool(Platform& platform, CompileMode mode) : platform_(platform), mode_(mode) {}
  ~WorkerPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

  // Starts up to `count` workers; false when not one could be started.
  bool Start(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      try {
        workers_.emplace_back([this] { Work(); });
      } catch (const std::exception&) {
        break;  // too few threads is slower, not wrong
      }
    }
    wake_at_ = std::max<size_t>(1, workers_.size() * kScriptsPerWorker / 2);
    return !workers_.empty();
  }
  size_t size() const { return workers_.size(); }

  void Push(size_t index, const Script* script) {
    bool idle;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back({index, script});
      idle = idle_ > 0;
    }
    if (idle) work_ready_.notify_one();
  }

  // Scripts not yet taken by a worker are given back as never compiled.
  std::vector<size_t> Drop() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<size_t> dropped;
    for (const Task& task : queue_) dropped.push_back(task.index);
    queue_.clear();
    return dropped;
  }

  // Waits a short while for finished compiles and takes them: several at a
  // time, as each wake-up of the calling thread costs a switch.
  std::vector<std::pair<size_t, Outcome>> TakeFinished() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_ready_.wait_for(lock, std::chrono::milliseconds(kKeepAliveMs),
                         [this] { return Enough(); });
    return std::exchange(finished_, {});
  }

 private:
  struct Task {
    size_t index;
    const Script* script;
  };

  // Enough has finished to wake the calling thread for: a batch, or all
  // there is to wait for. Called with the lock held.
  bool Enough() const {
    return finished_.size() >= wake_at_ || (!finished_.empty() && queue_.empty());
  }

  void Work() {
    for (;;) {
      Task task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ++idle_;
        work_ready_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        --idle_;
        if (queue_.empty()) return;
        task = queue_.front();
        queue_.pop_front();
      }
      Outcome outcome = CompileGuarded(platform_, *task.script, mode_);
      bool enough;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_.emplace_back(task.index, std::move(outcome));
        enough = Enough();
      }
      if (enough) done_ready_.notify_one();
    }
  }

  Platform& platform_;
  const CompileMode mode_;
  std::mutex mutex_;
  std::condition_variable work_ready_, done_ready_;
  std::deque<Task> queue_;
  std::vector<std::pair<size_t, Outcome>> finished_;
  bool closing_ = false;
  size_t idle_ = 0;     // workers waiting for a script
  size_t wake_at_ = 1;  // finished compiles worth waking the calling thread for
  std::vector<std::thread> workers_;
};

void CompileBuiltInEach(PackContext& ctx, const std::vector<Script>& scripts, CompileMode mode) {
  OrderedProblems problems(ctx, scripts);
  KeepAliveTimer keep_alive(ctx.display);
  WorkerPool pool(ctx.platform, mode);
  if (!pool.Start(JobsFor(ctx, scripts.size()))) {
    // No thread to be had: compile here, one by one.
    for (size_t next = 0; next < scripts.size() && !Interrupted(ctx); ++next) {
      HandOut(ctx, scripts, next, mode, problems);
      problems.Finish(next, CompileGuarded(ctx.platform, scripts[next], mode));
      problems.Flush();
      keep_alive.Tick();
    }
    return;
  }
  const size_t ahead = pool.size() * kScriptsPerWorker;
  size_t next = 0, finished = 0;
  while (finished < next || (next < scripts.size() && !Interrupted(ctx))) {
    if (Interrupted(ctx)) {
      for (size_t index : pool.Drop()) {
        problems.Finish(index, {});
        ++finished;
      }
    }
    while (next < scripts.size() && next - finished < ahead && !Interrupted(ctx)) {
      HandOut(ctx, scripts, next, mode, problems);
      pool.Push(next, &scripts[next]);
      ++next;
    }
    if (finished == next) continue;
    for (auto& [index, outcome] : pool.TakeFinished()) {
      problems.Finish(index, std::move(outcome));
      ++finished;
    }
    problems.Flush();
    keep_alive.Tick();
  }
  problems.Flush();
}

// Checks a compiler program that has ended: it must have exited with 0 and
// left a chunk at `output`. Its message is kept as it printed it.
Outcome CheckedProgram(PackContext& ctx, const std::string& path, const std::string& output_path,
                       const ProcessResult& result) {
  std::string output = result.output;
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  if (!result.exited)
    return "Compile(" + path + "): the compiler ended abnormally" +
           (output.empty() ? "" : "\n" + output);
  if (result.exit_code != 0) {
    if (!output.empty()) return output;
    return "Compile(" + path + "): the compiler failed (exit code " +
           std::to_string(result.exit_code) + ")";
  }
  std::string head, err;
  if (ctx.platform.ReadFileHead(output_path, kChunkSignatureSize, &head, &err) != Status::kOk)
    return err;
  if (!BeginsWithSignature(head))
    return "Compile(" + path + "): the compiler left no Lua 5.0 chunk" +
           (output.empty() ? "" : "\n" + output);
  return {};
}

// A compiler program, one process per script, started and awaited on the
// calling thread. In place it runs as `PROGRAM -o PATH PATH`; a check gives
// it the file to read and an output file in `scratch`, a temporary folder.
void CompileWithProgram(PackContext& ctx, const std::vector<Script>& scripts,
                        const std::string& compiler, CompileMode mode,
                        const std::string& scratch) {
  OrderedProblems problems(ctx, scripts);
  const size_t jobs = JobsFor(ctx, scripts.size());
  auto output_of = [&](size_t index) {
    return mode == CompileMode::kCheck ? scratch + std::to_string(index) + ".out"
                                       : scripts[index].path;
  };
  std::map<ProcessId, size_t> running;  // process -> index in the list
  size_t next = 0;
  while (!running.empty() || (next < scripts.size() && !Interrupted(ctx))) {
    while (next < scripts.size() && running.size() < jobs && !Interrupted(ctx)) {
      HandOut(ctx, scripts, next, mode, problems);
      const Script& script = scripts[next];
      const std::string& input =
          mode == CompileMode::kCheck && !script.source.empty() ? script.source : script.path;
      std::string err;
      ProcessId id;
      if (ctx.platform.StartProcess({compiler, "-o", output_of(next), input}, &id, &err))
        running[id] = next;
      else
        problems.Finish(next, err);
      ++next;
    }
    problems.Flush();
    if (running.empty()) continue;
    ProcessResult result;
    std::string err;
    switch (ctx.platform.WaitForAny(kKeepAliveMs, &result, &err)) {
      case WaitStatus::kEnded: {
        auto it = running.find(result.id);
        if (it == running.end()) break;
        const size_t index = it->second;
        running.erase(it);
        problems.Finish(index, CheckedProgram(ctx, scripts[index].path, output_of(index), result));
        if (mode == CompileMode::kCheck) ctx.platform.RemoveFile(output_of(index), &err);
        break;
      }
      case WaitStatus::kTimedOut:
        ctx.display.KeepAlive();
        break;
      case WaitStatus::kNoneRunning:
      case WaitStatus::kFailed:
        // The compilers can no longer be followed; what they did is unknown.
        for (const auto& [id, index] : running)
          problems.Finish(index, err.empty() ? "WaitForAny(" + scripts[index].path +
                                                   "): the compiler was lost"
                                             : err);
        running.clear();
        break;
    }
  }
  problems.Flush();
}

}  // namespace

bool BeginsWithSignature(const std::string& head) {
  return head.size() >= kChunkSignatureSize &&
         head.compare(0, kChunkSignatureSize, kChunkSignature) == 0;
}

void CompileEach(PackContext& ctx, const std::vector<Script>& scripts, CompileMode mode) {
  if (scripts.empty()) return;
  if (ctx.options.compiler.empty()) return CompileBuiltInEach(ctx, scripts, mode);
  std::string compiler;
  if (!ctx.platform.FindProgram(ctx.options.compiler, &compiler)) {
    ctx.problems.push_back(
        {ctx.options.compiler,
         "FindProgram(" + ctx.options.compiler + "): no compiler program there; " +
             std::to_string(scripts.size()) + " scripts were left uncompiled. Name a Lua 5.0 "
             "compiler with --luac or VARNEL_LUAC, or neither for the built-in one.",
         {}});
    return;
  }
  std::string scratch, err;
  if (mode == CompileMode::kCheck && !ctx.platform.MakeTemporaryFolder(&scratch, &err)) {
    ctx.problems.push_back({compiler, err, {}});
    return;
  }
  CompileWithProgram(ctx, scripts, compiler, mode, scratch);
  if (!scratch.empty() && !ctx.platform.RemoveFolder(scratch, &err))
    ctx.problems.push_back({scratch, err, {}});
}

}  // namespace varnel

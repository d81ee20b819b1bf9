// PackRun: a pack on a thread of its own, its events queued for the
// caller; RunPack waits for one; ChooseCompiler finds the compiler program.
#include "pack_run.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "console.h"
#include "engine.h"
#include "names.h"

namespace varnel {

struct PackRun::State {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<PackEvent> queue;
  std::function<void()> wake;
  bool over = false;
  std::thread thread;
};

PackRun::PackRun(Platform& platform, Workspace workspace, PackOptions options,
                 std::function<void()> wake)
    : state_(std::make_shared<State>()) {
  state_->wake = std::move(wake);
  auto run = [state = state_, &platform, workspace = std::move(workspace),
              options = std::move(options)] {
    const EventSink sink = [&state](PackEvent event) {
      bool was_empty;
      {
        std::lock_guard<std::mutex> lock(state->mutex);
        was_empty = state->queue.empty();
        state->queue.push_back(std::move(event));
      }
      state->arrived.notify_all();
      if (was_empty && state->wake) state->wake();
    };
    RunEngine(platform, workspace, options, sink, nullptr, false, /*returns=*/false);
  };
  try {
    state_->thread = std::thread(run);
  } catch (const std::exception&) {
    run();  // no thread to be had: the pack runs here, its events wait
  }
}

PackRun::~PackRun() {
  if (state_->thread.joinable()) state_->thread.join();
}

std::vector<PackEvent> PackRun::Take(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  if (state_->over) return {};
  state_->arrived.wait_for(lock, timeout, [this] { return !state_->queue.empty(); });
  std::vector<PackEvent> events(std::make_move_iterator(state_->queue.begin()),
                                std::make_move_iterator(state_->queue.end()));
  state_->queue.clear();
  if (!events.empty() && std::holds_alternative<event::Finished>(events.back()))
    state_->over = true;
  return events;
}

bool PackRun::Over() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->over;
}

PackResult RunPack(Platform& platform, const Workspace& workspace, const PackOptions& options,
                   const std::function<void(const PackEvent&)>& on_event) {
  PackRun run(platform, workspace, options);
  PackResult result;
  while (!run.Over()) {
    for (PackEvent& event : run.Take(std::chrono::hours(1))) {
      if (on_event) on_event(event);
      if (auto* finished = std::get_if<event::Finished>(&event)) result = std::move(finished->result);
    }
  }
  return result;
}

std::string ChooseCompiler(Platform& platform, const CompilerSources& sources) {
  auto from_start = [&](const std::string& name) {
    // A path from the root of the current drive ("\\tools\\luac.exe" on
    // Windows) is kept as it is: a folder before it would break it.
    const bool rooted = name[0] == '/' || name[0] == kNativeSeparator;
    if (rooted || IsAbsolutePath(name) || sources.start_folder.empty()) return name;
    std::string relative = name;
    while (relative.size() > 2 && relative[0] == '.' &&
           (relative[1] == '/' || relative[1] == kNativeSeparator))
      relative.erase(0, 2);
    return NormalizeDir(sources.start_folder) + relative;
  };
  if (!sources.named.empty()) return from_start(sources.named);
  if (sources.variable && !sources.variable->empty()) return from_start(*sources.variable);
#ifdef _WIN32
  // A compiler of one's own choice dropped beside the program or into the
  // workspace, as on Windows programs are handed about.
  for (const std::string& candidate : {sources.program_folder + "luac.exe", std::string("luac.exe")})
    if (Result<std::string> found = platform.FindProgram(candidate)) return *found;
#else
  (void)platform;
#endif
  return {};
}

}  // namespace varnel

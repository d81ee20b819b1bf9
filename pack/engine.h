// The engine behind PackRun: one plan, its units on the workers, events out.
#pragma once

#include <functional>
#include <vector>

#include "pack.h"
#include "plan.h"

namespace varnel {

/// Where the engine's events go; called from its threads, one at a time.
using EventSink = std::function<void(PackEvent)>;

/// Runs `plan` (or, without one, the plan of a fresh walk) in `options.mode`
/// and sends every event, the Finished one last, to `sink`. A mode that
/// writes takes the workspace's lock first unless `locked` says the caller
/// holds it. The result is returned as well unless `returns` is false (it is
/// then only in the Finished event, and the value returned is empty: no copy
/// of a result that may hold many warnings).
PackResult RunEngine(Platform& platform, const Workspace& workspace, const PackOptions& options,
                     const EventSink& sink, const Plan* plan = nullptr, bool locked = false,
                     bool returns = true);

}  // namespace varnel

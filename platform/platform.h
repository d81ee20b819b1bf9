// platform/: the only code that calls the operating system.
//
// One interface the rest of the program is given, made of the file
// operations (file_ops.h) and the process operations (processes.h):
// RealPlatform() is the host's; tests wrap it to record calls and inject
// failures. Nothing here throws; every operation returns a Result. The
// program's surroundings (signals, current folder, environment, terminal)
// are in console.h, change notifications in watch.h, name rules in names.h.
#pragma once

#include "file_ops.h"
#include "processes.h"

namespace varnel {

class Platform : public Files, public Processes {};

/// The host's implementation; one per program, made in main(). With
/// Sync::kYes every atomic write is made as WriteFileAtomic's Sync::kYes
/// makes it, whatever its caller asks.
Platform& RealPlatform(Sync every_write = Sync::kNo);

}  // namespace varnel

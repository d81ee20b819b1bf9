// pack/: the pack engine, on top of platform/.
//
// A pack mirrors every .lua file of the source tree into the data tree and
// leaves each .lua file of the data tree as a compiled Lua 5.0 chunk. One walk
// of both trees gives a plan; each script of the plan then goes through one
// unit of work on the worker threads; the caller follows along through typed
// events and gets a PackResult at the end. Checking, a dry run and verifying
// are other ways of running the same plan.
//
// This header gathers the engine's public parts; include the one you need:
//   problem.h    Problem, its sorting and its text
//   events.h     the events of a run and its PackResult
//   workspace.h  the workspace and its folders
//   pack_run.h   PackOptions, PackRun, RunPack, ChooseCompiler
#pragma once

#include "events.h"     // IWYU pragma: export
#include "pack_run.h"   // IWYU pragma: export
#include "problem.h"    // IWYU pragma: export
#include "workspace.h"  // IWYU pragma: export

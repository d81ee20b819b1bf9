// The pack command's steps, one by one, for the tests that drive them alone.
// The programs call pack.h; this header is not part of that interface.
#pragma once

#include <cstdint>
#include <string>

#include "pack.h"

namespace varnel {

/// Name "Unknown", no data folder, empty lists; source_dir is kept.
void ClearProject(Project& project);

/// Number of files named *.lua (exact case) in `folder` and below.
int32_t CountScripts(PackContext& ctx, const std::string& folder);

/// Mirrors source_dir + relative into data_dir + relative, depth first, one
/// report per copy; returns `count` plus the number of copies attempted.
/// Each copy made is noted in `mirrored` (data path -> source path).
int32_t CopyScripts(PackContext& ctx, const std::string& source_dir, const std::string& relative,
                    const std::string& data_dir, int32_t count,
                    std::map<std::string, std::string>* mirrored = nullptr);

/// Appends every .lua file of `folder` and below that is not a chunk.
void CollectScripts(PackContext& ctx, Project& project, const std::string& folder);

/// Appends `path` unless the file begins with the chunk signature. A file
/// that cannot be read is reported and not listed.
void AddIfUncompiled(PackContext& ctx, Project& project, const std::string& path);

/// Compiles every listed script in place, at most options.jobs at once, and
/// waits for all of them: with the built-in compiler on worker threads, or
/// with options.compiler, one process per script. Shows "Finished" only when
/// nothing went wrong.
void CompileScripts(PackContext& ctx, Project project);

}  // namespace varnel

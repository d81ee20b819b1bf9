// The compile step of a pack, for pack.cpp: the built-in compiler on worker
// threads, or a compiler program, one process per script.
#pragma once

#include <string>
#include <vector>

#include "pack.h"

namespace varnel {

enum class CompileMode {
  kInPlace,  ///< the chunk replaces the script
  kCheck,    ///< the text is compiled (from `source` when set) and nothing is written
};

/// Compiles every script, at most options.jobs at once, and waits for all of
/// them. Each is reported ("Packing File", or "Checking File") as it is
/// handed out, and its problems are added, in list order on the calling
/// thread. An interrupt stops the handing out; what runs is waited for.
void CompileEach(PackContext& ctx, const std::vector<Script>& scripts, CompileMode mode);

/// Whether `head` begins with the signature of a Lua 5.0 chunk.
bool BeginsWithSignature(const std::string& head);

inline constexpr size_t kChunkSignatureSize = 5;

}  // namespace varnel

// A problem: one thing that went wrong in a pack, as data. Every route and
// every front reports problems the same way: sorted, then described.
#pragma once

#include <string>
#include <vector>

namespace varnel {

enum class ProblemKind {
  kCompile,    ///< the compiler rejected the script (line and message are its own)
  kFile,       ///< a file could not be read, written or deleted, or is not a regular file
  kFolder,     ///< a folder could not be listed or made
  kCompiler,   ///< a compiler program could not be found, started, or failed without a chunk
  kWorkspace,  ///< the workspace as a whole: no source folder, or another pack holds it
};

/// One thing that went wrong.
struct Problem {
  ProblemKind kind = ProblemKind::kFile;
  std::string file;         ///< the file to fix: the source file of a mirrored script
  std::string compiled_as;  ///< the path the compiler was given, when it differs from `file`
  int line = 0;             ///< 0 when there is none
  std::string message;      ///< plain words, without the file and line
  std::string details;      ///< further output of a compiler program, if any
  bool operator==(const Problem&) const = default;
};

/// Problems in the order every route reports them: by file, then line.
void SortProblems(std::vector<Problem>& problems);

/// "FILE:LINE: message" (or "FILE: message"), followed, when the script was
/// compiled under another name, by "  (compiled as PATH)" and by further
/// output, each on its own line indented by two blanks.
std::string DescribeProblem(const Problem& problem);

}  // namespace varnel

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

enum class Severity {
  kError,    ///< a problem: the run did not do all it should
  kWarning,  ///< a warning: the script compiled, but looks wrong for Lua 5.0
};

/// One thing that went wrong, or (a warning) looks wrong.
struct Problem {
  ProblemKind kind = ProblemKind::kFile;
  std::string file;         ///< the file to fix: the source file of a mirrored script
  std::string compiled_as;  ///< the path the compiler was given, when it differs from `file`
  int line = 0;             ///< 0 when there is none
  std::string message;      ///< plain words, without the file and line
  std::string details;      ///< further output of a compiler program, if any
  int column = 0;           ///< of the token it is about, from 1; 0 when there is none
  int length = 0;           ///< the token's length in characters (the caret's span)
  Severity severity = Severity::kError;
  std::string check;        ///< a warning's short name ("unused-local"); empty for a problem
  std::string note;         ///< a hint on a line of its own: the Lua 5.0 form of later syntax
  std::string excerpt;      ///< the source line at `line`, for the frame under the message
  bool operator==(const Problem&) const = default;
};

/// Problems in the order every route reports them: by file, then line
/// (stable: problems at the same place keep their order).
void SortProblems(std::vector<Problem>& problems);
/// Whether `a` goes before `b` in that order.
bool ProblemBefore(const Problem& a, const Problem& b);

/// "FILE:LINE: message" (or "FILE: message"; "FILE:LINE:COLUMN: warning:
/// message [check]" for a warning), followed, when the script was compiled
/// under another name, by "  (compiled as PATH)" and by further output, each
/// on its own line indented by two blanks. With `frame`, the source line and
/// a caret under the token come right after the first line, as compilers
/// print them; a note follows as "FILE:LINE:COLUMN: note: ...".
std::string DescribeProblem(const Problem& problem, bool frame = false);

/// The source line and the caret under columns [column, column + length):
///    12 |   for w in string.gmatch(line, "%a+") do
///       |            ^~~~~~~~~~~~~
std::string SourceFrame(int line, const std::string& excerpt, int column, int length);
/// DescribeProblem and SourceFrame at the end of `out`, without a string of
/// their own (many warnings are described at once).
void AppendProblem(std::string& out, const Problem& problem, bool frame = false);
void AppendSourceFrame(std::string& out, int line, const std::string& excerpt, int column,
                       int length);

/// A number with its thousands grouped by commas, 9273 -> "9,273": every
/// count shown, in the window and on the command line, is written this way.
std::string GroupedNumber(long long number);

}  // namespace varnel

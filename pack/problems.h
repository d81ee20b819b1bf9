// How the engine makes problems out of what went wrong: plain words for a
// file, and the line and message out of a compiler's own text.
#pragma once

#include <string>
#include <string_view>

#include "plan.h"
#include "problem.h"
#include "result.h"

namespace varnel {

/// A compiler's message about the script it was given as `path`, split into
/// its line and its words. The message names the script as "PATH:LINE:", or,
/// when the name was long, cut to "...TAIL:LINE:" with TAIL a tail of PATH;
/// anything before that ("luac: ") is dropped. False when the text names no
/// line of that script.
bool SplitCompilerMessage(std::string_view text, std::string_view path, int* line,
                          std::string* message);

/// Line `line` of `text` (counting from 1), without its line end; empty
/// past the end.
std::string LineOf(std::string_view text, int line);

/// A problem about `file`: what the error says, then `consequence` (", not
/// copied") when given.
Problem FileProblem(ProblemKind kind, const std::string& file, const Error& error,
                    std::string_view consequence = {});

/// A problem of the script `script`: named by its source file (the data file
/// for a script found only in data/), with the data path as `compiled_as`
/// when that differs.
Problem ScriptProblem(ProblemKind kind, const PlannedScript& script, int line, std::string message);

}  // namespace varnel

// A problem as the pack reports it, for tests that spell out what they expect.
#pragma once

#include <string>
#include <utility>

#include "problem.h"

namespace varnel::testing {

/// A problem with no column, severity or check, as a pack without warnings
/// (or a compiler program) reports it.
inline Problem PackProblem(ProblemKind kind, std::string file, std::string compiled_as, int line,
                           std::string message, std::string details) {
  Problem problem;
  problem.kind = kind;
  problem.file = std::move(file);
  problem.compiled_as = std::move(compiled_as);
  problem.line = line;
  problem.message = std::move(message);
  problem.details = std::move(details);
  return problem;
}

}  // namespace varnel::testing

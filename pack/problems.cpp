#include "problems.h"

#include <algorithm>
#include <tuple>

namespace varnel {
namespace {

// The number at `at` and the ": " after it, as a compiler writes
// "NAME:LINE: message"; npos when there is none.
size_t AfterLineNumber(std::string_view text, size_t at, int* line) {
  size_t end = at;
  int value = 0;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9' && end - at < 9)
    value = value * 10 + (text[end++] - '0');
  if (end == at || text.substr(end, 2) != ": ") return std::string_view::npos;
  *line = value;
  return end + 2;
}

// Where a name may begin: at the start, or after the program's "luac: ".
bool NameMayStartAt(std::string_view text, size_t at) {
  return at == 0 || (at >= 2 && text.substr(at - 2, 2) == ": ");
}

}  // namespace

bool SplitCompilerMessage(std::string_view text, std::string_view path, int* line,
                          std::string* message) {
  text = text.substr(0, text.find('\n'));
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  for (size_t at = 0; at < text.size(); ++at) {
    if (!NameMayStartAt(text, at)) continue;
    size_t after_name = std::string_view::npos;
    if (text.substr(at, path.size()) == path && text.substr(at + path.size(), 1) == ":") {
      after_name = at + path.size() + 1;
    } else if (text.substr(at, 3) == "...") {
      // "...TAIL:" with TAIL the end of the path: try each colon after it.
      for (size_t colon = text.find(':', at + 3); colon != std::string_view::npos;
           colon = text.find(':', colon + 1)) {
        std::string_view tail = text.substr(at + 3, colon - at - 3);
        if (tail.size() > path.size() || path.substr(path.size() - tail.size()) != tail) continue;
        int number;
        if (AfterLineNumber(text, colon + 1, &number) == std::string_view::npos) continue;
        after_name = colon + 1;
        break;
      }
    }
    if (after_name == std::string_view::npos) continue;
    const size_t words = AfterLineNumber(text, after_name, line);
    if (words == std::string_view::npos) continue;
    *message = std::string(text.substr(words));
    return true;
  }
  return false;
}

Problem FileProblem(ProblemKind kind, const std::string& file, const Error& error,
                    std::string_view consequence) {
  Problem problem;
  problem.kind = kind;
  problem.file = file;
  problem.message = error.reason;
  // The error may concern another path than the file (a folder on the way).
  if (!error.path.empty() && error.path != file) problem.message = error.Text();
  problem.message += consequence;
  return problem;
}

Problem ScriptProblem(ProblemKind kind, const PlannedScript& script, int line,
                      std::string message) {
  Problem problem;
  problem.kind = kind;
  problem.file = script.source.empty() ? script.data : script.source;
  if (script.data != problem.file) problem.compiled_as = script.data;
  problem.line = line;
  problem.message = std::move(message);
  return problem;
}

void SortProblems(std::vector<Problem>& problems) {
  std::stable_sort(problems.begin(), problems.end(), [](const Problem& a, const Problem& b) {
    return std::tie(a.file, a.line, a.compiled_as) < std::tie(b.file, b.line, b.compiled_as);
  });
}

std::string DescribeProblem(const Problem& problem) {
  std::string text = problem.file;
  if (problem.line > 0) text += ":" + std::to_string(problem.line);
  if (!text.empty()) text += ": ";
  text += problem.message;
  if (!problem.compiled_as.empty() && problem.compiled_as != problem.file)
    text += "\n  (compiled as " + problem.compiled_as + ")";
  // Further output of a compiler program, indented under it.
  std::string_view rest = problem.details;
  while (!rest.empty()) {
    const size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    text += "\n  ";
    text += line;
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return text;
}

}  // namespace varnel

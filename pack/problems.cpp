/*
 * Builds Problem values out of failures, puts them in report order and renders them as text.
 * SplitCompilerMessage pulls a line number and words out of a compiler's text, while FileProblem
 * and ScriptProblem fill a Problem from an error or a planned script. ProblemBefore supplies the
 * ordering that SortProblems applies. The text side works by appending: AppendProblem writes the
 * place, message, source frame, note and further output to the end of the caller's string, and
 * DescribeProblem and SourceFrame wrap the appending forms for callers wanting a string of their
 * own. No state is kept between calls.
 */
#include "problems.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <tuple>

#include "names.h"

namespace varnel {
namespace {

// The number at `at` and the ": " after it, as a compiler writes
// "NAME:LINE: message"; npos when there is none.
size_t AfterLineNumber(std::string_view text, size_t at, int* line) {
  size_t end = at;
  int value = 0;
  // Nine digits at most, so the value cannot overflow an int; a tenth digit is left standing where
  // ": " must be, and the number is refused.
  while (end < text.size() && text[end] >= '0' && text[end] <= '9' && end - at < 9)
    value = value * 10 + (text[end++] - '0');
  // `*line` is still untouched here, so a failed try leaves the caller's value alone.
  if (end == at || text.substr(end, 2) != ": ") return std::string_view::npos;
  *line = value;
  return end + 2;
}

// Where a name may begin: at the start, or after the program's "luac: ".
bool NameMayStartAt(std::string_view text, size_t at) {
  // In "luac: a.lua:3: x" the name starts at 6, just after the ": " at 4.
  return at == 0 || (at >= 2 && text.substr(at - 2, 2) == ": ");
}

}  // namespace

bool SplitCompilerMessage(std::string_view text, std::string_view path, int* line,
                          std::string* message) {
  text = text.substr(0, text.find('\n'));
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  // Candidates are tried from the left, and the first one followed by a line number wins.
  for (size_t at = 0; at < text.size(); ++at) {
    if (!NameMayStartAt(text, at)) continue;
    size_t after_name = std::string_view::npos;
    // The whole path is compared first, so a colon inside it (a drive letter's) is not taken for
    // its end. The second substr runs only after a match, which keeps its start within the text.
    if (text.substr(at, path.size()) == path && text.substr(at + path.size(), 1) == ":") {
      after_name = at + path.size() + 1;
    } else if (text.substr(at, 3) == "...") {
      // "...TAIL:" with TAIL the end of the path: try each colon after it.
      for (size_t colon = text.find(':', at + 3); colon != std::string_view::npos;
           colon = text.find(':', colon + 1)) {
        std::string_view tail = text.substr(at + 3, colon - at - 3);
        // For the path "data/ui/menu.lua", "...ui/menu.lua:12: x" gives the tail "ui/menu.lua",
        // which matches. The size test comes first because the subtraction would wrap around for a
        // longer tail.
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
  // The error may concern another path than the file (a folder on the way);
  // the same path, with or without its closing separator, is named once.
  auto bare = [](std::string_view path) {
    while (!path.empty() && (path.back() == '/' || path.back() == kNativeSeparator))
      path.remove_suffix(1);
    return path;
  };
  // With file "data/" and error path "data" the reason alone is enough; for a different path the
  // error's full text replaces it.
  if (!error.path.empty() && bare(error.path) != bare(file)) problem.message = error.Text();
  problem.message += consequence;
  return problem;
}

std::string LineOf(std::string_view text, int line) {
  size_t start = 0;
  // Each turn moves `start` past one line end, so a `line` of 1 or less yields the first line.
  for (int i = 1; i < line; ++i) {
    start = text.find('\n', start);
    if (start == std::string_view::npos) return {};
    ++start;
  }
  size_t end = std::min(text.find('\n', start), text.size());
  // The `end > start` test keeps an empty line from looking at the character before it.
  if (end > start && text[end - 1] == '\r') --end;
  return std::string(text.substr(start, end - start));
}

Problem ScriptProblem(ProblemKind kind, const PlannedScript& script, int line,
                      std::string message) {
  Problem problem;
  problem.kind = kind;
  problem.file = script.source.empty() ? script.data : script.source;
  // A data-only script is already named by its data path, so `compiled_as` stays empty.
  if (script.data != problem.file) problem.compiled_as = script.data;
  problem.line = line;
  problem.message = std::move(message);
  return problem;
}

bool ProblemBefore(const Problem& a, const Problem& b) {
  // Severity and message are not compared: problems that differ only there count as equal, and the
  // stable sort keeps them as they came.
  return std::tie(a.file, a.line, a.compiled_as, a.column) <
         std::tie(b.file, b.line, b.compiled_as, b.column);
}

void SortProblems(std::vector<Problem>& problems) {
  std::stable_sort(problems.begin(), problems.end(), ProblemBefore);
}

std::string GroupedNumber(long long number) {
  // The magnitude as unsigned, so the most negative number has one too.
  const unsigned long long magnitude =
      number < 0 ? 0ULL - static_cast<unsigned long long>(number)
                 : static_cast<unsigned long long>(number);
  const std::string digits = std::to_string(magnitude);
  std::string out = number < 0 ? "-" : "";
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever a multiple of three digits remains: for 9273, at i = 1, with three
    // left.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

namespace {

void AppendNumber(std::string& out, int number) {
  char digits[16];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, number);
  (void)error;  // 16 digits hold any int
  out.append(digits, end);
}

// "FILE:LINE:COLUMN" as far as the problem has them.
void AppendPlace(std::string& out, const Problem& problem) {
  out += problem.file;
  if (problem.line > 0) {
    out += ':';
    AppendNumber(out, problem.line);
    if (problem.column > 0) {
      out += ':';
      AppendNumber(out, problem.column);
    }
  }
}

}  // namespace

void AppendSourceFrame(std::string& out, int line, const std::string& excerpt, int column,
                       int length) {
  const size_t start = out.size();
  AppendNumber(out, line);
  const size_t digits = out.size() - start;
  const size_t width = std::max<size_t>(5, digits + 1);
  out.insert(start, width - digits, ' ');
  out.append(" | ").append(excerpt).append("\n");
  out.append(width, ' ').append(" | ");
  // Blanks up to the column, a tab where the line has one, so the caret
  // lines up; at once when the line is plain ASCII up to there.
  const size_t before = std::min(excerpt.size(), static_cast<size_t>(std::max(column - 1, 0)));
  if (std::all_of(excerpt.begin(), excerpt.begin() + static_cast<std::ptrdiff_t>(before),
                  [](char c) { return c != '\t' && static_cast<unsigned char>(c) < 0x80; })) {
    out.append(before, ' ');
  } else {
    int at = 1;
    for (size_t i = 0; i < excerpt.size() && at < column; ++i) {
      const unsigned char c = static_cast<unsigned char>(excerpt[i]);
      // Columns count characters, so UTF-8 continuation bytes add no blank: a two-byte letter
      // moves the caret by one.
      if ((c & 0xC0) == 0x80) continue;
      out += c == '\t' ? '\t' : ' ';
      ++at;
    }
  }
  out += '^';
  // The caret is the first character of the span, so a length of 13 adds 12 tildes; 0 or 1 leaves
  // the caret alone.
  if (length > 1) out.append(static_cast<size_t>(length - 1), '~');
}

std::string SourceFrame(int line, const std::string& excerpt, int column, int length) {
  std::string text;
  AppendSourceFrame(text, line, excerpt, column, length);
  return text;
}

void AppendProblem(std::string& out, const Problem& problem, bool frame) {
  AppendPlace(out, problem);
  if (!problem.file.empty() || problem.line > 0) out += ": ";
  if (problem.severity == Severity::kWarning) out += "warning: ";
  out += problem.message;
  if (!problem.check.empty()) out.append(" [").append(problem.check).append("]");
  if (frame && problem.line > 0 && problem.column > 0) {
    out += '\n';
    AppendSourceFrame(out, problem.line, problem.excerpt, problem.column, problem.length);
  }
  if (!problem.note.empty()) {
    out += '\n';
    AppendPlace(out, problem);
    out.append(": note: ").append(problem.note);
  }
  if (!problem.compiled_as.empty() && problem.compiled_as != problem.file)
    out.append("\n  (compiled as ").append(problem.compiled_as).append(")");
  // Further output of a compiler program, indented under it.
  std::string_view rest = problem.details;
  while (!rest.empty()) {
    const size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += "\n  ";
    out += line;
    // The last line may lack a line end, so the step past it is capped at what remains.
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
}

std::string DescribeProblem(const Problem& problem, bool frame) {
  std::string text;
  AppendProblem(text, problem, frame);
  return text;
}

}  // namespace varnel

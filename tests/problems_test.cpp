// Compiler messages split into line and words, and problems as people read them.
#include <gtest/gtest.h>

#include "names.h"
#include "pack.h"
#include "problems.h"
#include "pack_problem.h"

namespace varnel {
namespace {

using varnel::testing::PackProblem;

// The script may stand in the output by its full path or as "..." and a tail of that path, and
// what comes before it is dropped. A line number must follow, and the message ends at the first
// line break, so "second line" is lost.
TEST(SplitCompilerMessageTest, FindsTheScriptWholeOrCutAndDropsTheProgramsName) {
  // Long enough to be cut: the third case keeps only "...bbb/" of the folder "bbbb", so a cut may
  // fall inside a folder's name and the tail must be compared by characters, not by folders.
  const std::string path = "data/levels/aaaa/bbbb/cccc/dddd/eeee/broken_script.lua";
  struct Case {
    std::string text;
    bool found;
    int line;
    std::string message;
  } cases[] = {
      {"luac: " + path + ":3: `=' expected near `x'", true, 3, "`=' expected near `x'"},
      {path + ":12: unexpected symbol near `='", true, 12, "unexpected symbol near `='"},
      {"luac: ...bbb/cccc/dddd/eeee/broken_script.lua:1: unfinished string", true, 1,
       "unfinished string"},
      {"luac50: ...broken_script.lua:40: `end' expected\nsecond line", true, 40, "`end' expected"},
      // A tail that is not the script's, or no line: not about this script.
      {"luac: ...other_script.lua:1: x", false, 0, ""},
      {"luac: cannot open " + path, false, 0, ""},
      {"luac: " + path + ": no line", false, 0, ""},
  };
  for (const Case& c : cases) {
    // Set afresh for each case: the cases that are not found expect 0 and an empty message, which
    // values left from the case before would spoil.
    int line = 0;
    std::string message;
    EXPECT_EQ(SplitCompilerMessage(c.text, path, &line, &message), c.found) << c.text;
    EXPECT_EQ(line, c.line) << c.text;
    EXPECT_EQ(message, c.message) << c.text;
  }
}

TEST(SplitCompilerMessageTest, APathWithColonsAndDigitsIsMatchedWhole) {
  int line = 0;
  std::string message;
  ASSERT_TRUE(SplitCompilerMessage("luac: data/a:1: b.lua:5: oops", "data/a:1: b.lua", &line,
                                   &message));
  EXPECT_EQ(line, 5);
  EXPECT_EQ(message, "oops");
}

TEST(DescribeProblemTest, FileLineMessageThenWhereItWasCompiledThenMoreOutput) {
  struct Case {
    Problem problem;
    std::string text;
  } cases[] = {
      {PackProblem(ProblemKind::kCompile, "source/a.lua", "data/a.lua", 3,
                   "oops", ""),
       "source/a.lua:3: oops\n  (compiled as data/a.lua)"},
      {PackProblem(ProblemKind::kCompile, "data/b.lua", "", 1, "oops", ""),
       "data/b.lua:1: oops"},
      {PackProblem(ProblemKind::kFile, "source/pipe.lua", "", 0,
                   "not a regular file, not copied", ""),
       "source/pipe.lua: not a regular file, not copied"},
      {PackProblem(ProblemKind::kCompiler, "data/c.lua", "", 0,
                   "the compiler ended abnormally", "line one\r\nline two"),
       "data/c.lua: the compiler ended abnormally\n  line one\n  line two"},
  };
  for (const Case& c : cases) EXPECT_EQ(DescribeProblem(c.problem), c.text);
}

// The caret sits under the token's first character: a tab before it is kept
// (a terminal moves to the same stop), and a character of several bytes
// takes one column.
TEST(SourceFrameTest, TheCaretLinesUpWithTheToken) {
  const struct {
    int line;
    std::string excerpt;
    // Columns start at 1 and count characters, not bytes: in the third case y is the 14th byte
    // less one, yet column 12, as the two-byte letter counts once. Column 9 of "ab" is held to 3,
    // just past the end.
    int column, length;
    std::string frame;
  } cases[] = {
      {12, "  for w in gmatch(s) do", 12, 6,
       "   12 |   for w in gmatch(s) do\n      |            ^~~~~~"},
      {3, "\tx = pirnt", 6, 5, "    3 | \tx = pirnt\n      | \t    ^~~~~"},
      {7, "s = \"\xC3\xA9\" .. y", 12, 1,
       "    7 | s = \"\xC3\xA9\" .. y\n      |            ^"},
      {123456, "x", 1, 1, " 123456 | x\n        | ^"},
      {2, "ab", 9, 1, "    2 | ab\n      |   ^"},  // a column past the line's end
  };
  for (const auto& c : cases)
    EXPECT_EQ(SourceFrame(c.line, c.excerpt, c.column, c.length), c.frame) << c.excerpt;
}

// The error's path goes before the message only when it is neither empty nor the problem's own
// file, and one trailing separator makes no difference to that comparison. When it is named, it
// keeps its separator as given.
TEST(FileProblemTest, APathIsNamedOnceAndAnotherPathIsNamed) {
  const std::string folder = std::string("data") + kNativeSeparator + "blocked";
  const struct {
    std::string file, error_path, message;
  } cases[] = {
      {folder, folder, "not a folder, not copied"},
      {folder + kNativeSeparator, folder, "not a folder, not copied"},
      {folder, folder + kNativeSeparator, "not a folder, not copied"},
      {folder, "", "not a folder, not copied"},
      {"source/x.lua", folder + kNativeSeparator,
       folder + kNativeSeparator + ": not a folder, not copied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " / " + c.error_path);
    const Problem problem = FileProblem(ProblemKind::kFolder, c.file,
                                        Error{ErrorKind::kFailed, c.error_path, "not a folder"},
                                        ", not copied");
    EXPECT_EQ(problem.file, c.file);
    EXPECT_EQ(problem.message, c.message);
  }
}

}  // namespace
}  // namespace varnel

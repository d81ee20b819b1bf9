// RunProgram: arguments reach the program as given, with no shell between;
// its two output streams, its exit status, its folder and its input.
#include "run_program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files.h"

namespace varnel::testing {
namespace {

const std::string kChild = RUN_PROGRAM_CHILD;

TEST(RunProgram, PassesEveryArgumentUnchanged) {
  // What a shell or a careless quoting would split, join or change.
  const std::vector<std::string> arguments = {
      "plain", "", "two words", "tab\there", "it's", "a\"quote", "\"", "trailing\\",
      "two\\\\", "back\\\"slash", "end space ", "$HOME", "*.lua", "a;b|c>d", "-o",
  };
  std::vector<std::string> argv = {kChild, "args"};
  std::string expected;
  for (const std::string& a : arguments) {
    argv.push_back(a);
    expected += "<" + a + ">\n";
  }
  ProgramResult r = RunProgram(argv);
  EXPECT_EQ(r.failure, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
}

TEST(RunProgram, KeepsTheStreamsApartAndTheExitStatus) {
  struct Case {
    int bytes;
    int code;
  } cases[] = {
      {0, 0},
      {5, 3},
      // More than a pipe holds on either stream: read one after the other,
      // the child would block on the second while the first is drained.
      {300000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    ProgramResult r =
        RunProgram({kChild, "streams", std::to_string(c.bytes), std::to_string(c.code)});
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_TRUE(r.out == std::string(c.bytes, 'o')) << r.out.size() << " bytes on stdout";
    EXPECT_TRUE(r.err == std::string(c.bytes, 'e')) << r.err.size() << " bytes on stderr";
  }
}

TEST(RunProgram, StartsInTheGivenFolder) {
  TempDir dir;
  WriteFile(dir.Dir() + "marker.txt", "here\n");
  RunOptions options;
  options.dir = dir.Dir();
  ProgramResult r = RunProgram({kChild, "cat", "marker.txt"}, options);
  EXPECT_EQ(r.exit_code, 0) << r.failure;
  EXPECT_EQ(r.out, "here\n");
}

TEST(RunProgram, ReadsTheGivenInputOrNone) {
  TempDir dir;
  const std::string input = std::string("line 1\nline 2\r\n\0end", 19);
  WriteFile(dir.Dir() + "in.txt", input);
  RunOptions options;
  options.stdin_file = dir.Dir() + "in.txt";
  ProgramResult given = RunProgram({kChild, "stdin"}, options);
  EXPECT_EQ(given.exit_code, 0) << given.failure;
  EXPECT_TRUE(given.out == input) << given.out;

  ProgramResult none = RunProgram({kChild, "stdin"});
  EXPECT_EQ(none.exit_code, 0) << none.failure;
  EXPECT_EQ(none.out, "");
}

TEST(RunProgram, SaysWhyAProgramCouldNotStart) {
  TempDir dir;
  ProgramResult missing = RunProgram({dir.Dir() + "no-such-program"});
  EXPECT_EQ(missing.exit_code, -1);
  EXPECT_NE(missing.failure, "");

  RunOptions no_folder;
  no_folder.dir = dir.Dir() + "no-such-folder";
  ProgramResult bad_dir = RunProgram({kChild, "args"}, no_folder);
  EXPECT_EQ(bad_dir.exit_code, -1);
  EXPECT_NE(bad_dir.failure, "");
}

}  // namespace
}  // namespace varnel::testing

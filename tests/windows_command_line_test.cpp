// The Windows quoting rules, on every host; on Windows each quoted argument
// is also read back by the system's own parser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "win32_strings.h"
#endif

#include "windows_command_line.h"

namespace varnel {
namespace {

// Two tables of input and expected text pin down QuoteArgument for one argument and CommandLineOf
// for a whole list. An argument without blanks, control characters or quotes stays bare, while an
// empty one becomes a pair of quotes so that it is not lost.
TEST(WindowsCommandLine, QuotesSoTheSystemParserGivesEachArgumentBack) {
  const struct {
    std::string argument;
    // Backslashes are doubled only where a quote follows them: a\"b has its one backslash turned
    // into two, plus one for the quote, while those inside data\my maps stay single.
    std::string quoted;
  } cases[] = {
      {"-o", "-o"},
      {"data\\maps\\town.lua", "data\\maps\\town.lua"},
      {"", "\"\""},
      {"data\\my maps\\old town.lua", "\"data\\my maps\\old town.lua\""},
      {"C:\\dir with blank\\", "\"C:\\dir with blank\\\\\""},
      {"trailing\\\\ two", "\"trailing\\\\ two\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"tab\there", "\"tab\there\""},
      {"new\nline", "\"new\nline\""},
      {"\xD0\xB3\xD0\xBE\xD1\x80\xD0\xBE\xD0\xB4 \xC3\xBC\\",
       "\"\xD0\xB3\xD0\xBE\xD1\x80\xD0\xBE\xD0\xB4 \xC3\xBC\\\\\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(QuoteArgument(c.argument), c.quoted);
#ifdef _WIN32
    int argc = 0;
    // The parser reads the first word by the simpler rules for a program name, so "prog" takes
    // that place and the argument under test is argv[1].
    wchar_t** argv = CommandLineToArgvW(Wide("prog " + c.quoted).c_str(), &argc);
    ASSERT_EQ(argc, 2);
    EXPECT_EQ(Utf8(argv[1]), c.argument);
    LocalFree(argv);
#endif
  }
}

TEST(WindowsCommandLine, JoinsTheQuotedArgumentsWithBlanks) {
  const struct {
    std::vector<std::string> argv;
    std::string line;
  } cases[] = {
      {{"luac.exe", "-o", "my town.lua", "my town.lua"},
       "luac.exe -o \"my town.lua\" \"my town.lua\""},
      {{"C:\\Program Files\\luac.exe", "", "x"}, "\"C:\\Program Files\\luac.exe\" \"\" x"},
      {{"luac.exe"}, "luac.exe"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CommandLineOf(c.argv), c.line) << c.line;
}

}  // namespace
}  // namespace varnel

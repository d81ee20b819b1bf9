// Reserved words and the names that look like them; numerals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <iterator>
#include <string>
#include <vector>

#include "luac50/luac.h"

namespace {

// Compiles one-line scripts in process to test how words and numerals are read. Reserved words
// must raise a CompileError where a name is required, near misses must come back as the name of a
// local, and numerals must appear in the constant table with the value strtod gives.
TEST(LuacLexer, ReservedWordsAreNotNames) {
  const char* const reserved[] = {
      "and", "break", "do", "else", "elseif", "end", "false", "for", "function", "if", "in",
      "local", "nil", "not", "or", "repeat", "return", "then", "true", "until", "while"};
  for (const char* word : reserved) {
    SCOPED_TRACE(word);
    try {
      luac50::Compile(std::string("local a, ") + word + " = 1", "@w.lua");
      ADD_FAILURE() << "compiled";
    } catch (const luac50::CompileError& e) {
      // For "and" the message is w.lua:1: <name> expected near `and'; the @ of the chunk name is
      // not shown.
      EXPECT_EQ(std::string(e.what()), std::string("w.lua:1: <name> expected near `") + word + "'");
    }
  }
}

TEST(LuacLexer, NamesLikeReservedWords) {
  // Near misses by prefix, extra letter, case or underscore: a lexer that matched only part of a
  // word would fail on these.
  const char* const names[] = {"an", "andd", "And", "AND", "_end", "end_", "ends", "e", "els",
                               "elsif", "elseiff", "functions", "functio", "i", "iff", "o", "x",
                               "whilst", "zzz", "true1", "nil_", "Function", "repeat_until"};
  for (const char* word : names) {
    SCOPED_TRACE(word);
    std::unique_ptr<luac50::Proto> f = luac50::Compile(std::string("local ") + word + " = 1", "@w.lua");
    ASSERT_EQ(f->local_vars.size(), 1u);
    EXPECT_EQ(f->local_vars[0].name, word);
  }
}

}  // namespace

// A numeral's value is what the C library's strtod reads, as in the reference.
TEST(LuacLexer, NumeralValues) {
  // Includes rounding and range edges: 9007199254740993 is 2^53 + 1, which no double holds. An
  // exponent alone does not decide overflow: 0.001e311 is a finite 1e308, while
  // 12345678901234567890e290 is infinite.
  const char* const numerals[] = {"0", "7", "007", "42", "999999999999999", "123456789012345",
                                  "1234567890123456", "9007199254740993", "18446744073709551617",
                                  "0.1", ".5", "3.", "1e3", "2E-2", "1e308", "1e400", "1e-400",
                                  "123456789012345678901234567890",
                                  // past the largest and below the smallest double
                                  "1.7976931348623157e308", "1.8e308", "4e-320", "2.4e-324",
                                  "2.5e-324", "1e-324", "1e99999999999999999999",
                                  "1e-99999999999999999999", "0.0e999999", "1000e-330",
                                  "0.001e311", "12345678901234567890e290"};
  // Long digit runs reach the same edges without a large exponent; the last is about 1e-291, still
  // an ordinary double despite its 300 leading zeros.
  std::vector<std::string> numerals_made = {std::string("1") + std::string(400, '0'),
                                            "0." + std::string(400, '0') + "1",
                                            "0." + std::string(300, '0') + "1e10"};
  std::vector<std::string> all(std::begin(numerals), std::end(numerals));
  all.insert(all.end(), numerals_made.begin(), numerals_made.end());
  for (const std::string& numeral_text : all) {
    const char* numeral = numeral_text.c_str();
    SCOPED_TRACE(numeral);
    std::unique_ptr<luac50::Proto> f = luac50::Compile(std::string("x = ") + numeral, "@n.lua");
    // Constant 0 is the global name x, and the numeral follows at index 1.
    ASSERT_EQ(f->constants.size(), 2u);
    ASSERT_EQ(f->constants[1].kind, luac50::Constant::kNumber);
    // Exact comparison is intended: a result one bit off must fail, and infinity equals itself.
    EXPECT_EQ(f->constants[1].num, std::strtod(numeral, nullptr));
  }
}

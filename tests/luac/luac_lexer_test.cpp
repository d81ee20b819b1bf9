// Reserved words and the names that look like them; numerals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "luac50/luac.h"

namespace {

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
      EXPECT_EQ(std::string(e.what()), std::string("w.lua:1: <name> expected near `") + word + "'");
    }
  }
}

TEST(LuacLexer, NamesLikeReservedWords) {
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
  const char* const numerals[] = {"0", "7", "007", "42", "999999999999999", "123456789012345",
                                  "1234567890123456", "9007199254740993", "18446744073709551617",
                                  "0.1", ".5", "3.", "1e3", "2E-2", "1e308", "1e400", "1e-400",
                                  "123456789012345678901234567890"};
  for (const char* numeral : numerals) {
    SCOPED_TRACE(numeral);
    std::unique_ptr<luac50::Proto> f = luac50::Compile(std::string("x = ") + numeral, "@n.lua");
    ASSERT_EQ(f->constants.size(), 2u);
    ASSERT_EQ(f->constants[1].kind, luac50::Constant::kNumber);
    EXPECT_EQ(f->constants[1].num, std::strtod(numeral, nullptr));
  }
}

// Reserved words and the names that look like them.
#include <gtest/gtest.h>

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

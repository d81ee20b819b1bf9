// The constants table of a compiled function: one entry per value, in order
// of first use.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "luac50/luac.h"

namespace {

using luac50::Constant;

// A constant as text: "s:NAME" for a string, "n:VALUE" for a number.
std::vector<std::string> ConstantsOf(const std::string& src) {
  std::vector<std::string> out;
  std::unique_ptr<luac50::Proto> f = luac50::Compile(src, "@k.lua");
  for (const Constant& c : f->constants) {
    if (c.kind == Constant::kString)
      out.push_back("s:" + c.str);
    else if (c.kind == Constant::kNumber)
      out.push_back("n:" + std::to_string(c.num));
    else
      out.push_back("nil");
  }
  return out;
}

TEST(LuacConstants, OneEntryPerValue) {
  struct Case {
    const char* src;
    std::vector<std::string> constants;
  } cases[] = {
      {"x = 0 y = -0", {"s:x", "n:0.000000", "s:y"}},
      {"a = 1 b = 1 a = 'a'", {"s:a", "n:1.000000", "s:b"}},
      {"a = '1' b = 1", {"s:a", "s:1", "s:b", "n:1.000000"}},
      {"t = {} t[nil] = 2 t.x = nil", {"s:t", "nil", "n:2.000000", "s:x"}},
      {"f('a\\0b', 'a\\0c', 'a')", {"s:f", std::string("s:a\0b", 5), std::string("s:a\0c", 5), "s:a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    EXPECT_EQ(ConstantsOf(c.src), c.constants);
  }
}

// Enough constants to fill several tables of slots, each value used twice.
TEST(LuacConstants, ManyConstantsKeepTheirOrder) {
  std::string src;
  std::vector<std::string> expected = {"s:t"};
  for (int i = 0; i < 700; i++) {
    src += "t.s" + std::to_string(i) + " = " + std::to_string(i) + ".5\n";
    expected.push_back("s:s" + std::to_string(i));
    expected.push_back("n:" + std::to_string(i + 0.5));
  }
  EXPECT_EQ(ConstantsOf(src + src), expected);
}

}  // namespace

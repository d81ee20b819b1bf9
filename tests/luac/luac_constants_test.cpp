// The constants table of a compiled function: one entry per value, in order
// of first use.
#include <gtest/gtest.h>

#include <cstdio>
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
      {"x = {7, 8, 8.0, 15, 16, 7e0, -8, 80e-1}",
       {"s:x", "n:7.000000", "n:8.000000", "n:15.000000", "n:16.000000", "n:-8.000000"}},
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

// Whole numbers close together (a data table's keys), spaced, far apart and
// past 2^53, each used twice: one entry each, in order of first use.
TEST(LuacConstants, ManyWholeNumbersKeepTheirOrder) {
  const double big = 9007199254740992.0;  // 2^53
  std::vector<double> values;
  for (int i = 0; i < 600; i++) {
    values.push_back(1000 + i);              // runs of neighbours
    values.push_back(1000000 + 7 * i);       // spaced
    values.push_back(65536.0 * (i + 1));     // every one a multiple of a power of two
    values.push_back(big - 1 - i);           // the largest exact ones
    values.push_back(big + 2 * (i + 1));     // past them
  }
  std::string list;
  std::vector<std::string> expected = {"s:t"};
  for (double v : values) {
    char numeral[32];
    std::snprintf(numeral, sizeof numeral, "%.0f", v);
    list += std::string(numeral) + ",";
    expected.push_back("n:" + std::to_string(v));
  }
  EXPECT_EQ(ConstantsOf("t = {" + list + list + "}"), expected);
}

}  // namespace

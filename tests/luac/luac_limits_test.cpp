// Limits of one function (constants, nested functions, list items), each at
// its largest allowed size and one past it, and code shapes where we keep the
// 5.0.2 code on purpose.
#include <gtest/gtest.h>

#include <functional>

#include "luac50/luac.h"
#include "test_util.h"

using namespace luactest;

namespace {

constexpr int kMaxBx = (1 << 18) - 1;  // 262143, the largest Bx operand
constexpr int kOpSetList = 31;
constexpr int kOpClosure = 34;
constexpr int kOpLoadK = 1;

int OpOf(std::uint32_t i) { return static_cast<int>(i & 0x3F); }
int BxOf(std::uint32_t i) { return static_cast<int>((i >> 6) & kMaxBx); }

// The Bx operand of the last instruction with opcode op, or -1.
int LastBx(const luac50::Proto& f, int op) {
  for (auto it = f.code.rbegin(); it != f.code.rend(); ++it)
    if (OpOf(*it) == op) return BxOf(*it);
  return -1;
}

std::string Repeat(const std::string& s, int n) {
  std::string r;
  r.reserve(s.size() * n);
  for (int i = 0; i < n; i++) r += s;
  return r;
}

std::string NumberList(int n) {
  std::string r = "local t = {";
  for (int i = 0; i < n; i++) r += std::to_string(i) + ",";
  return r + "}\n";
}

struct LimitCase {
  const char* name;
  std::function<std::string(int)> script;  // a script that spends n of the resource
  int largest;                             // the largest n that compiles
  int op;                                  // the instruction whose Bx indexes it
  int largest_bx;                          // that Bx at the largest n
  const char* message;                     // the error for largest + 1
};

TEST(LuacLimits, AtTheLimitAndOnePast) {
  const LimitCase cases[] = {
      // distinct numbers in a list constructor: the constant table fills
      // before the list does
      {"constants", NumberList, kMaxBx, kOpLoadK, kMaxBx - 1, "constant table overflow"},
      {"functions", [](int n) { return Repeat("x = function() end\n", n); }, kMaxBx, kOpClosure,
       kMaxBx - 1, "constant table overflow"},
      {"list items",
       [](int n) { return "local x\nlocal t = {" + Repeat("x,", n) + "}\n"; }, kMaxBx + 1,
       kOpSetList, kMaxBx, "x.lua:2: too many items in a constructor (limit=262143) near `,'"},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<luac50::Proto> f;
    ASSERT_NO_THROW(f = luac50::Compile(c.script(c.largest), "@x.lua"));
    EXPECT_EQ(LastBx(*f, c.op), c.largest_bx);
    f.reset();
    try {
      luac50::Compile(c.script(c.largest + 1), "@x.lua");
      ADD_FAILURE() << "no error one past the limit";
    } catch (const luac50::CompileError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(LuacLimits, OverflowExitsWithTheReferenceMessage) {
  TempDir dir;
  WriteFile(dir.Dir() + "k.lua", NumberList(kMaxBx + 1));
  WriteFile(dir.Dir() + "out.luac", "old");
  ProgramResult r = RunLuac(dir.Dir(), {"-o", "out.luac", "k.lua"});
  EXPECT_EQ(r.exit_code, 1) << r.failure;
  EXPECT_EQ(r.err, "luac: constant table overflow\n");
  EXPECT_EQ(ReadFile(dir.Dir() + "out.luac"), "old");
}

// In and/or chains where a constant operand follows pending jumps of the
// other kind, the reference 5.0.3 compiler emits code that computes the wrong
// value (nil where the expression is true). We emit what 5.0.2 emitted, which
// computes the right one; the listings below were worked out by hand, path by
// path, and show that every path stores `true' (or c) in register 0.
TEST(LuacDepartures, ConstantAfterPendingJumpsKeepsItsValue) {
  struct Case {
    const char* src;
    const char* listing;
  } cases[] = {
      // b false: 2-3 jump to 10, a = true. b true, c true: 4-5 store c.
      // b true, c false: 4 skips 5, 6 jumps to 10, a = true. 7-9 unreachable.
      {"local a, b, c, d; a = b and c or true or d\n",
       "\nmain <x.lua:0> (11 instructions, 44 bytes at ADDR)\n"
       "0 params, 4 stacks, 0 upvalues, 4 locals, 0 constants, 0 functions\n"
       "\t1\t[1]\tLOADNIL  \t0 3 0\n"
       "\t2\t[1]\tTEST     \t1 1 0\n"
       "\t3\t[1]\tJMP      \t0 6\t; to 10\n"
       "\t4\t[1]\tTEST     \t0 2 1\n"
       "\t5\t[1]\tJMP      \t0 5\t; to 11\n"
       "\t6\t[1]\tJMP      \t0 3\t; to 10\n"
       "\t7\t[1]\tMOVE     \t0 3 0\n"
       "\t8\t[1]\tJMP      \t0 2\t; to 11\n"
       "\t9\t[1]\tLOADBOOL \t0 0 1\n"
       "\t10\t[1]\tLOADBOOL \t0 1 0\n"
       "\t11\t[1]\tRETURN   \t0 1 0\n"},
      // x false: the `if' exit (3) joins the jump of `true or b' and reaches
      // 10, a = true. x true: f() and 6 jumps to 10, a = true.
      {"if x then f() end local a = true or b\n",
       "\nmain <x.lua:0> (11 instructions, 44 bytes at ADDR)\n"
       "0 params, 2 stacks, 0 upvalues, 1 local, 3 constants, 0 functions\n"
       "\t1\t[1]\tGETGLOBAL\t0 0\t; x\n"
       "\t2\t[1]\tTEST     \t0 0 0\n"
       "\t3\t[1]\tJMP      \t0 6\t; to 10\n"
       "\t4\t[1]\tGETGLOBAL\t0 1\t; f\n"
       "\t5\t[1]\tCALL     \t0 1 1\n"
       "\t6\t[1]\tJMP      \t0 3\t; to 10\n"
       "\t7\t[1]\tGETGLOBAL\t0 2\t; b\n"
       "\t8\t[1]\tJMP      \t0 2\t; to 11\n"
       "\t9\t[1]\tLOADBOOL \t0 0 1\n"
       "\t10\t[1]\tLOADBOOL \t0 1 0\n"
       "\t11\t[1]\tRETURN   \t0 1 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    auto f = luac50::Compile(c.src, "@x.lua");
    EXPECT_EQ(NormalizeAddresses(luac50::Listing(*f, luac50::Layout::kClassic32)), c.listing);
  }
}

}  // namespace

// Table-driven comparison with the reference Lua 5.0.3 luac (golden corpus).
#include <gtest/gtest.h>

#include <regex>

#include "luac50/luac.hpp"
#include "test_util.hpp"

using namespace luactest;
using luac50::Layout;

namespace {

std::string paramName(const testing::TestParamInfo<std::string>& info) { return info.param; }

std::unique_ptr<luac50::Proto> compileGolden(const std::string& name) {
  return luac50::compile(readFile(goldenDir() / (name + ".lua")), "@" + name + ".lua");
}

// ---------------------------------------------------------------- chunks
class GoldenChunk : public testing::TestWithParam<std::string> {};

TEST_P(GoldenChunk, InProcessLp64MatchesReference) {
  const std::string n = GetParam();
  auto f = compileGolden(n);
  EXPECT_TRUE(luac50::dump(*f, Layout::LP64, false) == readFile(goldenDir() / (n + ".luac")))
      << n << ".luac differs";
  EXPECT_TRUE(luac50::dump(*f, Layout::LP64, true) ==
              readFile(goldenDir() / (n + ".stripped.luac")))
      << n << ".stripped.luac differs";
}

TEST_P(GoldenChunk, ListingMatchesReference) {
  const std::string n = GetParam();
  auto f = compileGolden(n);
  std::string list = luac50::listing(*f, false, Layout::LP64);
  // the reference listing has every pointer replaced by ADDR
  list = std::regex_replace(list, std::regex("0x[0-9a-fA-F]+"), "ADDR");
  EXPECT_EQ(list, readFile(goldenDir() / (n + ".listing.txt")));
}

TEST_P(GoldenChunk, ExecutableLp64MatchesReference) {
  const std::string n = GetParam();
  fs::path out = tmpDir() / (n + ".lp64.luac");
  fs::path outS = tmpDir() / (n + ".lp64.stripped.luac");
  std::string err;
  ASSERT_EQ(runLuac(goldenDir(), "--layout=lp64 -o " + quote(out.string()) + " " + n + ".lua", err), 0)
      << err;
  EXPECT_TRUE(readFile(out) == readFile(goldenDir() / (n + ".luac"))) << n << ".luac differs";
  ASSERT_EQ(
      runLuac(goldenDir(), "--layout=lp64 -s -o " + quote(outS.string()) + " " + n + ".lua", err), 0)
      << err;
  EXPECT_TRUE(readFile(outS) == readFile(goldenDir() / (n + ".stripped.luac")))
      << n << ".stripped.luac differs";
}

// Counts the size_t fields (string lengths) and instructions in a chunk.
void countSizes(const luac50::Proto& f, bool strip, bool top, size_t& nsize, size_t& ninstr) {
  nsize += 1;  // source (a zero length when it is the parent's)
  (void)top;
  if (!strip) nsize += f.locvars.size() + f.upvalues.size();
  for (const auto& k : f.k)
    if (k.kind == luac50::Constant::String) nsize += 1;
  ninstr += f.code.size();
  for (const auto& p : f.p) countSizes(*p, strip, false, nsize, ninstr);
}

TEST_P(GoldenChunk, ClassicLayoutDiffersOnlyInDeclaredSizes) {
  const std::string n = GetParam();
  for (bool strip : {false, true}) {
    SCOPED_TRACE(strip ? "stripped" : "full");
    const std::string golden =
        readFile(goldenDir() / (n + (strip ? ".stripped.luac" : ".luac")));
    auto f = compileGolden(n);
    const std::string classic = luac50::dump(*f, Layout::Classic32, strip);
    // header: same bytes except size_t and Instruction widths
    ASSERT_GE(classic.size(), 22u);
    std::string expectHeader = golden.substr(0, 22);
    expectHeader[7] = 4;
    expectHeader[8] = 4;
    EXPECT_EQ(classic.substr(0, 22), expectHeader);
    EXPECT_EQ(std::string("\x1bLua\x50\x01\x04\x04\x04\x06\x08\x09\x09\x08", 14),
              classic.substr(0, 14));
    // length: 4 bytes less per size_t field and per instruction
    size_t nsize = 0, ninstr = 0;
    countSizes(*f, strip, true, nsize, ninstr);
    EXPECT_EQ(classic.size() + 4 * nsize + 4 * ninstr, golden.size());
    // re-encoding: the golden chunk read back and written in the classic
    // layout is our classic chunk, and ours read back gives the golden one
    auto fromGolden = luac50::undump(golden, n);
    EXPECT_TRUE(luac50::dump(*fromGolden, Layout::Classic32, false) == classic);
    auto fromClassic = luac50::undump(classic, n);
    EXPECT_TRUE(luac50::dump(*fromClassic, Layout::LP64, false) == golden);
  }
}

TEST_P(GoldenChunk, ExecutableDefaultIsClassic) {
  const std::string n = GetParam();
  fs::path out = tmpDir() / (n + ".default.luac");
  std::string err;
  ASSERT_EQ(runLuac(goldenDir(), "-o " + quote(out.string()) + " " + n + ".lua", err), 0) << err;
  auto f = compileGolden(n);
  EXPECT_TRUE(readFile(out) == luac50::dump(*f, Layout::Classic32, false));
  ASSERT_EQ(runLuac(goldenDir(), "--layout=classic32 -o " + quote(out.string()) + " " + n + ".lua", err), 0)
      << err;
  EXPECT_TRUE(readFile(out) == luac50::dump(*f, Layout::Classic32, false));
}

INSTANTIATE_TEST_SUITE_P(Golden, GoldenChunk, testing::ValuesIn(goldenNames(false)), paramName);

// ---------------------------------------------------------------- errors
class GoldenError : public testing::TestWithParam<std::string> {};

TEST_P(GoldenError, MessageAndStatusMatchReference) {
  const std::string n = GetParam();
  fs::path out = tmpDir() / (n + ".x.luac");
  fs::remove(out);
  std::string err;
  int rc = runLuac(goldenDir(), "-o " + quote(out.string()) + " " + n + ".lua", err);
  EXPECT_EQ(err, readFile(goldenDir() / (n + ".err")));
  EXPECT_EQ(std::to_string(rc) + "\n", readFile(goldenDir() / (n + ".rc")));
  EXPECT_FALSE(fs::exists(out));
}

TEST_P(GoldenError, InProcessMessage) {
  const std::string n = GetParam();
  try {
    compileGolden(n);
    FAIL() << "no error";
  } catch (const luac50::CompileError& e) {
    EXPECT_EQ("luac: " + std::string(e.what()) + "\n", readFile(goldenDir() / (n + ".err")));
  }
}

TEST_P(GoldenError, FailedCompileLeavesOutputUntouched) {
  // `luac -o f f` on a script with an error must not touch the script
  const std::string n = GetParam();
  fs::path copy = tmpDir() / (n + ".lua");
  const std::string text = readFile(goldenDir() / (n + ".lua"));
  writeFile(copy, text);
  std::string err;
  EXPECT_EQ(runLuac(tmpDir(), "-o " + n + ".lua " + n + ".lua", err), 1);
  EXPECT_TRUE(readFile(copy) == text);
}

INSTANTIATE_TEST_SUITE_P(Golden, GoldenError, testing::ValuesIn(goldenNames(true)), paramName);

TEST(GoldenCorpus, IsComplete) {
  EXPECT_EQ(goldenNames(false).size(), 42u);
  EXPECT_EQ(goldenNames(true).size(), 14u);
}

}  // namespace

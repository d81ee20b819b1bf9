// Table-driven comparison with the reference Lua 5.0.3 luac (golden corpus).
#include <gtest/gtest.h>

#include "luac50/luac.h"
#include "test_util.h"

using namespace luactest;
using luac50::Layout;

namespace {

// Checks compiler output against stored reference files, calling the library in process and also
// running the luac program. Names of scripts that compile drive GoldenChunk, which compares chunks
// and listings; names of scripts that fail drive GoldenError, which compares message, exit status
// and the effect on the output file. Golden chunks are in the LP64 layout, so the classic layout
// is checked by size arithmetic and by converting between the two. Corpus names also become test
// names, so they may hold only letters, digits and underscores.
std::string ParamName(const testing::TestParamInfo<std::string>& info) { return info.param; }

// The script is read by full path but compiled under its bare name, since that name ends up in
// chunks, listings and messages. It matches what the program sees when run from inside the golden
// directory.
std::unique_ptr<luac50::Proto> CompileGolden(const std::string& name) {
  return luac50::Compile(ReadFile(GoldenDir() + name + ".lua"), "@" + name + ".lua");
}

// ---------------------------------------------------------------- chunks
class GoldenChunk : public testing::TestWithParam<std::string> {};

TEST_P(GoldenChunk, InProcessLp64MatchesReference) {
  const std::string n = GetParam();
  auto f = CompileGolden(n);
  // Comparing inside EXPECT_TRUE keeps binary data out of the failure output, which EXPECT_EQ
  // would print.
  EXPECT_TRUE(luac50::Dump(*f, Layout::kLp64, false) == ReadFile(GoldenDir() + n + ".luac"))
      << n << ".luac differs";
  EXPECT_TRUE(luac50::Dump(*f, Layout::kLp64, true) ==
              ReadFile(GoldenDir() + n + ".stripped.luac"))
      << n << ".stripped.luac differs";
}

TEST_P(GoldenChunk, ListingMatchesReference) {
  const std::string n = GetParam();
  auto f = CompileGolden(n);
  std::string list = luac50::Listing(*f, Layout::kLp64);
  EXPECT_EQ(NormalizeAddresses(list), ReadFile(GoldenDir() + n + ".listing.txt"));
}

TEST_P(GoldenChunk, ExecutableLp64MatchesReference) {
  const std::string n = GetParam();
  TempDir out;
  for (bool strip : {false, true}) {
    const std::string golden = n + (strip ? ".stripped.luac" : ".luac");
    std::vector<std::string> args = {"--layout=lp64", "-o", out.Dir() + golden, n + ".lua"};
    // Goes in right after the layout option, so that -o stays next to its file name.
    if (strip) args.insert(args.begin() + 1, "-s");
    ProgramResult r = RunLuac(GoldenDir(), args);
    // Stops here on failure, because the next check reads a file that only a successful run
    // writes.
    ASSERT_EQ(r.exit_code, 0) << r.failure << r.err;
    EXPECT_TRUE(ReadFile(out.Dir() + golden) == ReadFile(GoldenDir() + golden))
        << golden << " differs";
  }
}

// Counts the size_t fields (string lengths) and instructions in a chunk.
void CountSizes(const luac50::Proto& f, bool strip, size_t& nsize, size_t& ninstr) {
  nsize += 1;  // source (a zero length when it is the parent's)
  // Stripping drops these names. Line information needs no term here, as it holds ints, which are
  // 4 bytes in both layouts.
  if (!strip) nsize += f.local_vars.size() + f.upvalues.size();
  for (const auto& k : f.constants)
    if (k.kind == luac50::Constant::kString) nsize += 1;
  ninstr += f.code.size();
  // The totals accumulate through the references, so the outermost caller must start them at zero.
  for (const auto& p : f.protos) CountSizes(*p, strip, nsize, ninstr);
}

TEST_P(GoldenChunk, ClassicLayoutDiffersOnlyInDeclaredSizes) {
  const std::string n = GetParam();
  for (bool strip : {false, true}) {
    SCOPED_TRACE(strip ? "stripped" : "full");
    const std::string golden =
        ReadFile(GoldenDir() + n + (strip ? ".stripped.luac" : ".luac"));
    auto f = CompileGolden(n);
    const std::string classic = luac50::Dump(*f, Layout::kClassic32, strip);
    // header: same bytes except size_t and Instruction widths
    ASSERT_GE(classic.size(), 22u);
    std::string expect_header = golden.substr(0, 22);
    // Bytes 0 to 5 are signature, version and byte order, and byte 6 is the int width; 7 and 8 are
    // therefore size_t and Instruction, each 8 in the golden header.
    expect_header[7] = 4;
    expect_header[8] = 4;
    EXPECT_EQ(classic.substr(0, 22), expect_header);
    // Pins the bytes themselves, independently of the golden file: 14 here plus the 8-byte test
    // number make the 22 above.
    EXPECT_EQ(std::string("\x1bLua\x50\x01\x04\x04\x04\x06\x08\x09\x09\x08", 14),
              classic.substr(0, 14));
    // length: 4 bytes less per size_t field and per instruction
    size_t nsize = 0, ninstr = 0;
    CountSizes(*f, strip, nsize, ninstr);
    // A stripped function with one instruction and no string constants has one size_t and one
    // instruction, so its classic chunk is 8 bytes shorter.
    EXPECT_EQ(classic.size() + 4 * nsize + 4 * ninstr, golden.size());
    // re-encoding: the golden chunk read back and written in the classic
    // layout is our classic chunk, and ours read back gives the golden one
    auto from_golden = luac50::Undump(golden, n, Layout::kLp64);
    // Strip is false even on the stripped pass: a chunk read without debug information has none to
    // write back.
    EXPECT_TRUE(luac50::Dump(*from_golden, Layout::kClassic32, false) == classic);
    auto from_classic = luac50::Undump(classic, n, Layout::kClassic32);
    EXPECT_TRUE(luac50::Dump(*from_classic, Layout::kLp64, false) == golden);
  }
}

TEST_P(GoldenChunk, ExecutableDefaultIsClassic) {
  const std::string n = GetParam();
  TempDir dir;
  const std::string out = dir.Dir() + n + ".luac";
  auto f = CompileGolden(n);
  // The first pass gives no layout option and the second names classic32; both must produce the
  // same bytes.
  for (const std::vector<std::string>& layout : {std::vector<std::string>{},
                                                 std::vector<std::string>{"--layout=classic32"}}) {
    std::vector<std::string> args = layout;
    args.insert(args.end(), {"-o", out, n + ".lua"});
    ProgramResult r = RunLuac(GoldenDir(), args);
    ASSERT_EQ(r.exit_code, 0) << r.failure << r.err;
    EXPECT_TRUE(ReadFile(out) == luac50::Dump(*f, Layout::kClassic32, false));
  }
}

INSTANTIATE_TEST_SUITE_P(Golden, GoldenChunk, testing::ValuesIn(GoldenNames(false)), ParamName);

// ---------------------------------------------------------------- errors
class GoldenError : public testing::TestWithParam<std::string> {};

TEST_P(GoldenError, MessageAndStatusMatchReference) {
  const std::string n = GetParam();
  TempDir dir;
  ProgramResult r = RunLuac(GoldenDir(), {"-o", dir.Dir() + n + ".luac", n + ".lua"});
  EXPECT_EQ(r.failure, "");
  EXPECT_EQ(r.err, ReadFile(GoldenDir() + n + ".err"));
  // The .rc file holds the status as text with a newline, such as "1\n".
  EXPECT_EQ(std::to_string(r.exit_code) + "\n", ReadFile(GoldenDir() + n + ".rc"));
  EXPECT_FALSE(Exists(dir.Dir() + n + ".luac"));
}

TEST_P(GoldenError, InProcessMessage) {
  const std::string n = GetParam();
  try {
    CompileGolden(n);
    FAIL() << "no error";
  } catch (const luac50::CompileError& e) {
    // The exception text lacks the program's prefix and newline, so both are added to match what
    // the executable prints.
    EXPECT_EQ("luac: " + std::string(e.what()) + "\n", ReadFile(GoldenDir() + n + ".err"));
  }
}

TEST_P(GoldenError, FailedCompileLeavesOutputUntouched) {
  // `luac -o f f` on a script with an error must not touch the script
  const std::string n = GetParam();
  TempDir dir;
  const std::string text = ReadFile(GoldenDir() + n + ".lua");
  // Works on a copy, so a failing test cannot damage the corpus.
  WriteFile(dir.Dir() + n + ".lua", text);
  ProgramResult r = RunLuac(dir.Dir(), {"-o", n + ".lua", n + ".lua"});
  EXPECT_EQ(r.exit_code, 1) << r.failure;
  EXPECT_TRUE(ReadFile(dir.Dir() + n + ".lua") == text);
}

INSTANTIATE_TEST_SUITE_P(Golden, GoldenError, testing::ValuesIn(GoldenNames(true)), ParamName);

// Parameterized tests cover only the names returned, so a shortened list would still pass. Update
// these counts when adding or removing a script.
TEST(GoldenCorpus, IsComplete) {
  EXPECT_EQ(GoldenNames(false).size(), 42u);
  EXPECT_EQ(GoldenNames(true).size(), 14u);
}

}  // namespace

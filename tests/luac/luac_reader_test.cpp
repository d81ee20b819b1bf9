// The chunk reader on damaged and crafted chunks: every one is refused with
// a message, none is read past its end or listed out of its tables.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "luac50/luac.h"
#include "test_util.h"

using namespace luactest;
using luac50::Constant;
using luac50::Layout;
using luac50::Proto;

namespace {

// ---------------------------------------------------------------- instructions
enum Op {
  kMove = 0, kLoadK = 1, kLoadBool = 2, kGetUpval = 4, kGetGlobal = 5, kAdd = 12,
  kConcat = 19, kJmp = 20, kEq = 21, kCall = 25, kReturn = 27, kTForLoop = 29,
  kSetList = 31, kClosure = 34
};
constexpr int kBias = (1 << 17) - 1;  // sBx is stored as Bx - kBias
constexpr int kK = 250;                // RK operands from here on are constants

std::uint32_t ABC(int op, int a, int b, int c) {
  return static_cast<std::uint32_t>(op | c << 6 | b << 15 | a << 24);
}
std::uint32_t ABx(int op, int a, int bx) { return static_cast<std::uint32_t>(op | bx << 6 | a << 24); }
std::uint32_t Jump(int offset) { return ABx(kJmp, 0, offset + kBias); }

// ---------------------------------------------------------------- chunk bytes
// Writes chunk fields by hand, in either byte order: for inputs Dump cannot
// make (a big-endian chunk, impossible lengths and counts, deep nesting).
class Bytes {
 public:
  explicit Bytes(bool big_endian = false) : big_(big_endian) {}
  std::string out;

  Bytes& Raw(const std::string& s) {
    out += s;
    return *this;
  }
  Bytes& Byte(int b) {
    out.push_back(static_cast<char>(b));
    return *this;
  }
  Bytes& Value(std::uint64_t v, int n) {
    for (int i = 0; i < n; i++) {
      int shift = 8 * (big_ ? n - 1 - i : i);
      out.push_back(static_cast<char>((v >> shift) & 0xFF));
    }
    return *this;
  }
  Bytes& Int(int v) { return Value(static_cast<std::uint32_t>(v), 4); }
  Bytes& Size(std::uint64_t v) { return Value(v, 8); }
  Bytes& Number(double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return Value(bits, 8);
  }
  // The 64-bit layout's header.
  Bytes& Header() {
    Raw("\x1bLua").Byte(0x50).Byte(big_ ? 0 : 1);
    Byte(4).Byte(8).Byte(8).Byte(6).Byte(8).Byte(9).Byte(9).Byte(8);
    return Number(3.14159265358979323846e7);
  }
  // A function's fields up to its nested functions: no source, no debug
  // information, the given constant counts as raw count fields.
  Bytes& FunctionStart(int line, int constants) {
    Size(0).Int(line).Byte(0).Byte(0).Byte(0).Byte(2);
    Int(0).Int(0).Int(0).Int(constants);
    return *this;
  }
  // The code of a function: RETURN 0 1 0 only.
  Bytes& FunctionEnd() { return Int(1).Value(ABC(kReturn, 0, 1, 0), 8); }

 private:
  bool big_;
};

std::string ReadError(const std::string& bytes) {
  try {
    luac50::Undump(bytes, "c.lua", Layout::kLp64);
  } catch (const luac50::CompileError& e) {
    return e.what();
  }
  return "";
}

TEST(LuacReader, BigEndianChunkReadsTheSame) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    Bytes b(big);
    b.Header().Size(7).Raw("@x.lua").Byte(0).Int(0).Byte(0).Byte(0).Byte(0).Byte(2);
    b.Int(0).Int(0).Int(0).Int(2);  // no debug information; 2 constants
    b.Byte(Constant::kNumber).Number(1.5).Byte(Constant::kString).Size(2).Raw("g").Byte(0);
    b.Int(0).Int(2).Value(ABx(kGetGlobal, 0, 1), 8).Value(ABC(kReturn, 0, 1, 0), 8);
    auto f = luac50::Undump(b.out, "c.lua", Layout::kLp64);
    EXPECT_EQ(f->source, "@x.lua");
    ASSERT_EQ(f->constants.size(), 2u);
    EXPECT_EQ(f->constants[0].num, 1.5);
    EXPECT_EQ(f->constants[1].str, "g");
    EXPECT_EQ(f->code, (std::vector<std::uint32_t>{ABx(kGetGlobal, 0, 1), ABC(kReturn, 0, 1, 0)}));
  }
}

TEST(LuacReader, ImpossibleLengthsAndCounts) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> rest;  // what follows the header
    const char* message;
  } cases[] = {
      // the end of the string would lie past the top of memory
      {"length that wraps", [](Bytes& b) { b.Size(~std::uint64_t{0} - 20).Raw("@x.lua"); },
       "unexpected end of file in c.lua"},
      {"length of all of memory", [](Bytes& b) { b.Size(~std::uint64_t{0} - 2); },
       "memory allocation error: block too big"},
      {"negative count", [](Bytes& b) { b.FunctionStart(0, -1); },
       "memory allocation error: block too big"},
      // counts are checked against the bytes left before anything is made
      {"count past the end", [](Bytes& b) { b.FunctionStart(0, 0x7FFFFFFF); },
       "unexpected end of file in c.lua"},
      {"no code", [](Bytes& b) { b.FunctionStart(0, 0).Int(0).Int(0); }, "bad code in c.lua"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b;
    b.Header();
    c.rest(b);
    EXPECT_EQ(ReadError(b.out), c.message);
  }
}

// Functions nested `depth` deep, each holding the next.
std::string Nested(int depth) {
  Bytes b;
  b.Header();
  for (int i = 0; i < depth; i++) b.FunctionStart(i, 0).Int(1);
  b.FunctionStart(depth, 0).Int(0).FunctionEnd();
  for (int i = 0; i < depth; i++) b.FunctionEnd();
  return b.out;
}

TEST(LuacReader, NestingIsBounded) {
  // what source code can nest (about 200 levels) is read and listed
  for (int depth : {200, 1000}) {
    SCOPED_TRACE(depth);
    std::unique_ptr<Proto> f;
    ASSERT_NO_THROW(f = luac50::Undump(Nested(depth), "c.lua", Layout::kLp64));
    std::string innermost = "\nfunction <(string):" + std::to_string(depth) + "> ";
    EXPECT_NE(luac50::Listing(*f, Layout::kLp64).find(innermost), std::string::npos);
  }
  EXPECT_EQ(ReadError(Nested(1001)), "functions nested too deeply in c.lua");
  EXPECT_EQ(ReadError(Nested(100000)), "functions nested too deeply in c.lua");
}

// ---------------------------------------------------------------- code checks
// A sound function: a global read, a closure capturing register 0, an add
// of a constant, a test and a multiple-result call.
std::unique_ptr<Proto> SoundFunction() {
  auto f = std::make_unique<Proto>();
  f->source = "@x.lua";
  f->max_stack_size = 4;
  f->num_upvalues = 1;
  f->upvalues = {"u"};
  f->constants.resize(2);
  f->constants[0].kind = Constant::kString;
  f->constants[0].str = "g";
  f->constants[1].kind = Constant::kNumber;
  f->constants[1].num = 1;
  auto child = std::make_unique<Proto>();
  child->source = f->source;
  child->num_upvalues = 1;
  child->code = {ABC(kGetUpval, 0, 0, 0), ABC(kReturn, 0, 2, 0)};
  f->protos.push_back(std::move(child));
  f->code = {
      ABx(kGetGlobal, 0, 0),          // 1
      ABx(kClosure, 1, 0),            // 2
      ABC(kMove, 0, 0, 0),            // 3  captures register 0
      ABC(kAdd, 2, 0, kK + 1),        // 4
      ABC(kEq, 1, 2, kK + 1),         // 5
      Jump(1),                        // 6  to 8
      ABC(kLoadBool, 2, 1, 1),        // 7
      ABC(kGetUpval, 3, 0, 0),        // 8
      ABC(kCall, 1, 1, 0),            // 9  open results...
      ABC(kReturn, 1, 0, 0),          // 10 ...taken up to the top
  };
  f->line_info.assign(f->code.size(), 1);
  return f;
}

TEST(LuacReader, SoundCodeIsRead) {
  auto f = SoundFunction();
  for (Layout layout : {Layout::kClassic32, Layout::kLp64}) {
    std::string bytes = luac50::Dump(*f, layout, false);
    std::unique_ptr<Proto> g;
    ASSERT_NO_THROW(g = luac50::Undump(bytes, "c.lua", layout));
    EXPECT_EQ(luac50::Dump(*g, layout, false), bytes);
  }
}

TEST(LuacReader, CodeOutsideItsTablesIsRefused) {
  struct Case {
    const char* name;
    std::function<void(Proto&)> damage;
  } cases[] = {
      {"unknown opcode", [](Proto& f) { f.code[3] = ABC(35, 0, 0, 0); }},
      {"opcode 63", [](Proto& f) { f.code[3] = 63; }},
      {"constant index", [](Proto& f) { f.code[0] = ABx(kLoadK, 0, 2); }},
      {"global named by a number", [](Proto& f) { f.code[0] = ABx(kGetGlobal, 0, 1); }},
      {"RK constant index", [](Proto& f) { f.code[3] = ABC(kAdd, 2, 0, kK + 2); }},
      {"register A", [](Proto& f) { f.code[3] = ABC(kAdd, 4, 0, 0); }},
      {"register B", [](Proto& f) { f.code[2] = ABC(kMove, 0, 4, 0); }},
      {"upvalue index", [](Proto& f) { f.code[7] = ABC(kGetUpval, 3, 1, 0); }},
      {"upvalue in a nested function", [](Proto& f) { f.protos[0]->code[0] = ABC(kGetUpval, 0, 1, 0); }},
      {"function index", [](Proto& f) { f.code[1] = ABx(kClosure, 1, 1); }},
      {"capture that is no MOVE or GETUPVAL", [](Proto& f) { f.code[2] = ABC(kAdd, 0, 0, 0); }},
      {"jump past the end", [](Proto& f) { f.code[5] = Jump(4); }},
      {"jump before the start", [](Proto& f) { f.code[5] = Jump(-7); }},
      {"test without its jump", [](Proto& f) { f.code[5] = ABC(kMove, 0, 0, 0); }},
      {"LOADBOOL skipping the end", [](Proto& f) { f.code[8] = ABC(kLoadBool, 0, 0, 1); }},
      {"CONCAT of one value", [](Proto& f) { f.code[3] = ABC(kConcat, 2, 1, 1); }},
      {"call arguments past the stack", [](Proto& f) { f.code[8] = ABC(kCall, 1, 4, 0); }},
      {"open results not taken", [](Proto& f) { f.code[9] = ABC(kReturn, 1, 2, 0); }},
      {"TFORLOOP results past the stack", [](Proto& f) { f.code[4] = ABC(kTForLoop, 0, 0, 2); }},
      {"SETLIST items past the stack", [](Proto& f) { f.code[3] = ABx(kSetList, 1, 2); }},
      {"last instruction not RETURN", [](Proto& f) { f.code.back() = Jump(-1); }},
      {"stack larger than 250", [](Proto& f) { f.max_stack_size = 251; }},
      {"parameters past the stack",
       [](Proto& f) {
         f.num_params = 4;
         f.is_vararg = 1;
       }},
      {"line count", [](Proto& f) { f.line_info.pop_back(); }},
      {"upvalue name count", [](Proto& f) { f.upvalues.push_back("v"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = SoundFunction();
    c.damage(*f);
    EXPECT_EQ(ReadError(luac50::Dump(*f, Layout::kLp64, false)), "bad code in c.lua");
  }
}

TEST(LuacReader, ChunkWithoutSourceIsWrittenWithout) {
  Bytes b;
  b.Header().FunctionStart(0, 0).Int(0).FunctionEnd();
  auto f = luac50::Undump(b.out, "c.lua", Layout::kLp64);
  EXPECT_EQ(luac50::Dump(*f, Layout::kLp64, false), b.out);
}

TEST(LuacListing, LongLinesAreWhole) {
  const std::string name(2000, 'n');
  auto f = luac50::Compile(name + " = 1\n", "@x.lua");
  EXPECT_NE(luac50::Listing(*f, Layout::kLp64).find("SETGLOBAL\t0 0\t; " + name + "\n"),
            std::string::npos);
}

}  // namespace

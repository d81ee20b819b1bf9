// The Lua 5.0 instruction set and the one place its fields are encoded and decoded.
#pragma once

#include <cstdint>

namespace luac50 {

enum OpCode : int {
  kOpMove, kOpLoadK, kOpLoadBool, kOpLoadNil, kOpGetUpval, kOpGetGlobal,
  kOpGetTable, kOpSetGlobal, kOpSetUpval, kOpSetTable, kOpNewTable, kOpSelf,
  kOpAdd, kOpSub, kOpMul, kOpDiv, kOpPow, kOpUnm, kOpNot, kOpConcat, kOpJmp,
  kOpEq, kOpLt, kOpLe, kOpTest, kOpCall, kOpTailCall, kOpReturn, kOpForLoop,
  kOpTForLoop, kOpTForPrep, kOpSetList, kOpSetListO, kOpClose, kOpClosure,
  kNumOpCodes
};

enum class OpMode { kABC, kABx, kAsBx };

// Field layout: OP 6 bits at 0, C 9 bits at 6, B 9 bits at 15, A 8 bits at 24.
constexpr int kSizeOp = 6, kSizeA = 8, kSizeB = 9, kSizeC = 9;
constexpr int kPosC = kSizeOp, kPosB = kPosC + kSizeC, kPosA = kPosB + kSizeB;
constexpr int kMaxArgA = (1 << kSizeA) - 1;
constexpr int kMaxArgB = (1 << kSizeB) - 1;
constexpr int kMaxArgC = (1 << kSizeC) - 1;
constexpr int kMaxArgBx = (1 << (kSizeB + kSizeC)) - 1;
constexpr int kMaxArgSBx = kMaxArgBx >> 1;
constexpr int kNoReg = kMaxArgA;
constexpr int kMaxStack = 250;  // registers; RK operands >= kMaxStack are constants
constexpr int kFieldsPerFlush = 32;  // list items stored by one SETLIST

using Instr = std::uint32_t;

inline OpCode GetOp(Instr i) { return static_cast<OpCode>(i & 0x3F); }
inline int GetA(Instr i) { return static_cast<int>(i >> kPosA) & kMaxArgA; }
inline int GetB(Instr i) { return static_cast<int>(i >> kPosB) & kMaxArgB; }
inline int GetC(Instr i) { return static_cast<int>(i >> kPosC) & kMaxArgC; }
inline int GetBx(Instr i) { return static_cast<int>(i >> kPosC) & kMaxArgBx; }
inline int GetSBx(Instr i) { return GetBx(i) - kMaxArgSBx; }

// An operand that does not fit its field is a fault of the code generator:
// the compile stops (std::logic_error) instead of writing a wrapped field.
[[noreturn]] void FieldOverflow();
inline Instr Field(int v, int max, int pos) {
  if (static_cast<unsigned>(v) > static_cast<unsigned>(max)) FieldOverflow();
  return static_cast<Instr>(v) << pos;
}

inline Instr MakeABC(int o, int a, int b, int c) {
  return Field(o, kNumOpCodes - 1, 0) | Field(a, kMaxArgA, kPosA) | Field(b, kMaxArgB, kPosB) |
         Field(c, kMaxArgC, kPosC);
}
inline Instr MakeABx(int o, int a, int bx) {
  return Field(o, kNumOpCodes - 1, 0) | Field(a, kMaxArgA, kPosA) | Field(bx, kMaxArgBx, kPosC);
}

// Replaces the field of `max` bits (as a mask) at `pos` in i with v.
inline void SetField(Instr& i, int pos, int max, int v) {
  i = (i & ~(static_cast<Instr>(max) << pos)) | Field(v, max, pos);
}
inline void SetOp(Instr& i, int o) { i = (i & ~Instr{0x3F}) | Field(o, kNumOpCodes - 1, 0); }
inline void SetA(Instr& i, int v) { SetField(i, kPosA, kMaxArgA, v); }
inline void SetB(Instr& i, int v) { SetField(i, kPosB, kMaxArgB, v); }
inline void SetC(Instr& i, int v) { SetField(i, kPosC, kMaxArgC, v); }
inline void SetBx(Instr& i, int v) { SetField(i, kPosC, kMaxArgBx, v); }

extern const char* const kOpNames[kNumOpCodes];
OpMode OpModeOf(OpCode o);
bool OpIsTest(OpCode o);  // instructions that skip the next one (EQ LT LE TEST TFORLOOP)

}  // namespace luac50

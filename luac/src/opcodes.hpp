// The Lua 5.0 virtual machine instruction set and its encoding.
#pragma once

#include <cstdint>

namespace luac50 {

// The position in this list is the number stored in the low six bits of an instruction, so
// reordering changes the encoding.
enum OpCode : int {
  OP_MOVE, OP_LOADK, OP_LOADBOOL, OP_LOADNIL, OP_GETUPVAL, OP_GETGLOBAL,
  OP_GETTABLE, OP_SETGLOBAL, OP_SETUPVAL, OP_SETTABLE, OP_NEWTABLE, OP_SELF,
  OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_POW, OP_UNM, OP_NOT, OP_CONCAT, OP_JMP,
  OP_EQ, OP_LT, OP_LE, OP_TEST, OP_CALL, OP_TAILCALL, OP_RETURN, OP_FORLOOP,
  OP_TFORLOOP, OP_TFORPREP, OP_SETLIST, OP_SETLISTO, OP_CLOSE, OP_CLOSURE,
  NUM_OPCODES
};

// iABx and iAsBx share one bit layout; they differ in whether the wide operand is read with getBx
// or getsBx.
enum OpMode { iABC, iABx, iAsBx };

// Field layout: OP 6 bits at 0, C 9 bits at 6, B 9 bits at 15, A 8 bits at 24.
constexpr int SIZE_OP = 6, SIZE_A = 8, SIZE_B = 9, SIZE_C = 9;
// Works out to C at bit 6, B at 15 and A at 24, filling the 32 bits.
constexpr int POS_C = SIZE_OP, POS_B = POS_C + SIZE_C, POS_A = POS_B + SIZE_B;
constexpr int MAXARG_A = (1 << SIZE_A) - 1;
constexpr int MAXARG_B = (1 << SIZE_B) - 1;
constexpr int MAXARG_C = (1 << SIZE_C) - 1;
// Bx covers the adjacent C and B fields as one of 18 bits, at most 262143.
constexpr int MAXARG_Bx = (1 << (SIZE_B + SIZE_C)) - 1;
// The bias for signed operands, 131071.
constexpr int MAXARG_sBx = MAXARG_Bx >> 1;
// 255 fits field A but lies above MAXSTACK, so it cannot be mistaken for a register.
constexpr int NO_REG = MAXARG_A;
constexpr int MAXSTACK = 250;  // registers; RK operands >= MAXSTACK are constants

using Instr = std::uint32_t;

inline OpCode getOp(Instr i) { return static_cast<OpCode>(i & 0x3F); }
inline int getA(Instr i) { return static_cast<int>(i >> POS_A) & MAXARG_A; }
inline int getB(Instr i) { return static_cast<int>(i >> POS_B) & MAXARG_B; }
inline int getC(Instr i) { return static_cast<int>(i >> POS_C) & MAXARG_C; }
inline int getBx(Instr i) { return static_cast<int>(i >> POS_C) & MAXARG_Bx; }
// A stored 131071 reads as 0, 131072 as 1 and 0 as -131071.
inline int getsBx(Instr i) { return getBx(i) - MAXARG_sBx; }

// The operands are ORed together as given, so the caller must pass each one already within its
// MAXARG limit.
inline Instr makeABC(int o, int a, int b, int c) {
  return static_cast<Instr>(o) | (static_cast<Instr>(a) << POS_A) |
         (static_cast<Instr>(b) << POS_B) | (static_cast<Instr>(c) << POS_C);
}
inline Instr makeABx(int o, int a, int bx) {
  return static_cast<Instr>(o) | (static_cast<Instr>(a) << POS_A) |
         (static_cast<Instr>(bx) << POS_C);
}
// The old bits are cleared first, since OR alone could not turn a 1 into a 0. The other setters
// work the same way.
inline void setA(Instr& i, int v) {
  i = (i & ~(static_cast<Instr>(MAXARG_A) << POS_A)) | (static_cast<Instr>(v) << POS_A);
}
inline void setB(Instr& i, int v) {
  i = (i & ~(static_cast<Instr>(MAXARG_B) << POS_B)) | (static_cast<Instr>(v) << POS_B);
}
inline void setC(Instr& i, int v) {
  i = (i & ~(static_cast<Instr>(MAXARG_C) << POS_C)) | (static_cast<Instr>(v) << POS_C);
}
// Takes the stored, unsigned form: for a signed operand the caller adds MAXARG_sBx first, so -3 is
// passed as 131068.
inline void setBx(Instr& i, int v) {
  i = (i & ~(static_cast<Instr>(MAXARG_Bx) << POS_C)) | (static_cast<Instr>(v) << POS_C);
}
inline void setOp(Instr& i, int o) { i = (i & ~static_cast<Instr>(0x3F)) | static_cast<Instr>(o); }

extern const char* const kOpNames[NUM_OPCODES];
OpMode opMode(OpCode o);
bool opIsTest(OpCode o);  // instructions that skip the next one (EQ LT LE TEST TFORLOOP)

}  // namespace luac50

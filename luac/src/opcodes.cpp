/*
 * Holds the names of the Lua 5.0 instructions, sorts them by operand layout and by whether they
 * are tests, and throws the error for an operand that does not fit its field.
 */
#include "opcodes.h"

#include <stdexcept>

namespace luac50 {

// Indexed by OpCode, so the order must follow the enum.
const char* const kOpNames[kNumOpCodes] = {
    "MOVE", "LOADK", "LOADBOOL", "LOADNIL", "GETUPVAL", "GETGLOBAL", "GETTABLE",
    "SETGLOBAL", "SETUPVAL", "SETTABLE", "NEWTABLE", "SELF", "ADD", "SUB", "MUL",
    "DIV", "POW", "UNM", "NOT", "CONCAT", "JMP", "EQ", "LT", "LE", "TEST", "CALL",
    "TAILCALL", "RETURN", "FORLOOP", "TFORLOOP", "TFORPREP", "SETLIST", "SETLISTO",
    "CLOSE", "CLOSURE"};

void FieldOverflow() { throw std::logic_error("instruction field out of range"); }

OpMode OpModeOf(OpCode o) {
  switch (o) {
    case kOpLoadK:
    case kOpGetGlobal:
    case kOpSetGlobal:
    case kOpSetList:
    case kOpSetListO:
    case kOpClosure:
      return OpMode::kABx;
    case kOpJmp:
    case kOpForLoop:
    case kOpTForPrep:
      return OpMode::kAsBx;
    // An opcode not listed above counts as kABC.
    default:
      return OpMode::kABC;
  }
}

bool OpIsTest(OpCode o) {
  return o == kOpEq || o == kOpLt || o == kOpLe || o == kOpTest || o == kOpTForLoop;
}

}  // namespace luac50

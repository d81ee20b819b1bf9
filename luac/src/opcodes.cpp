#include "opcodes.hpp"

namespace luac50 {

const char* const kOpNames[NUM_OPCODES] = {
    "MOVE", "LOADK", "LOADBOOL", "LOADNIL", "GETUPVAL", "GETGLOBAL", "GETTABLE",
    "SETGLOBAL", "SETUPVAL", "SETTABLE", "NEWTABLE", "SELF", "ADD", "SUB", "MUL",
    "DIV", "POW", "UNM", "NOT", "CONCAT", "JMP", "EQ", "LT", "LE", "TEST", "CALL",
    "TAILCALL", "RETURN", "FORLOOP", "TFORLOOP", "TFORPREP", "SETLIST", "SETLISTO",
    "CLOSE", "CLOSURE"};

OpMode opMode(OpCode o) {
  switch (o) {
    case OP_LOADK:
    case OP_GETGLOBAL:
    case OP_SETGLOBAL:
    case OP_SETLIST:
    case OP_SETLISTO:
    case OP_CLOSURE:
      return iABx;
    case OP_JMP:
    case OP_FORLOOP:
    case OP_TFORPREP:
      return iAsBx;
    default:
      return iABC;
  }
}

bool opIsTest(OpCode o) {
  return o == OP_EQ || o == OP_LT || o == OP_LE || o == OP_TEST || o == OP_TFORLOOP;
}

}  // namespace luac50

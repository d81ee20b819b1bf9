// Finds a function's number and string constants by value while it is compiled.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "luac50/luac.h"

namespace luac50 {

// An open-addressing hash table of positions in a Proto's constants: no
// allocation per constant, and constants are stored only once, in the Proto.
// Numbers are equal by ==, so 0 and -0 are one constant. The nil constant is
// not indexed here.
class ConstantIndex {
 public:
  // Position of the number or string in constants, or -1.
  int Find(const std::vector<Constant>& constants, double r) const;
  int Find(const std::vector<Constant>& constants, std::string_view s) const;
  // Indexes constants[position], just added.
  void Add(const std::vector<Constant>& constants, int position);

 private:
  struct Slot {
    std::size_t hash = 0;
    int position = -1;  // -1: empty
  };
  std::vector<Slot> slots_;  // the size is 0 or a power of two
  int count_ = 0;

  void Insert(Slot slot);
};

}  // namespace luac50

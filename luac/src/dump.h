// Lua 5.0 binary chunk format: the header fields shared by the chunk writer and reader.
#pragma once

#include <cstddef>

#include "luac50/luac.h"

namespace luac50 {

constexpr char kSignature[] = "\x1bLua";  // first 4 bytes of every chunk
constexpr int kVersion = 0x50;
constexpr int kLittleEndian = 1;
constexpr int kIntSize = 4;
constexpr int kNumberSize = 8;
constexpr double kTestNumber = 3.14159265358979323846e7;
constexpr std::size_t kHeaderSize = 22;  // signature to test number

// Width of a string length (C size_t) in the layout.
inline int SizeTSize(Layout layout) { return layout == Layout::kLp64 ? 8 : 4; }
// Width of an instruction in the layout.
inline int InstructionSize(Layout layout) { return layout == Layout::kLp64 ? 8 : 4; }

}  // namespace luac50

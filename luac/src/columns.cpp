// Columns: a position's column in UTF-8 characters, counted a word at a time.
#include "columns.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace luac50 {

// Both read the text 8 bytes at a time, as one word, and look at all its
// bytes at once: for each byte a mark in its top bit (a mark per byte can
// neither carry nor borrow into the next).
namespace {

constexpr std::uint64_t kEachByte = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
static_assert(std::endian::native == std::endian::little ||
              std::endian::native == std::endian::big);
constexpr bool kLittle = std::endian::native == std::endian::little;

std::uint64_t Word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Marks the bytes that are '\n'.
std::uint64_t Newlines(std::uint64_t w) {
  const std::uint64_t x = w ^ (kEachByte * '\n');  // zero where w has '\n'
  return ~(((x & ~kHighBits) + ~kHighBits) | x) & kHighBits;
}

// Marks the bytes that continue a UTF-8 character (10xxxxxx).
std::uint64_t Continuing(std::uint64_t w) { return w & ~(w << 1) & kHighBits; }

std::size_t CountMarks(std::uint64_t marks) {
  return static_cast<std::size_t>(((marks >> 7) * kEachByte) >> 56);
}

// Of a word read at p, the bits of its bytes p[8 - n] to p[7] (0 < n < 8).
std::uint64_t LastBytes(std::ptrdiff_t n) {
  const int drop = 64 - 8 * static_cast<int>(n);
  return kLittle ? ~0ull << drop : ~0ull >> drop;
}

// Of a word read at p, the place of the last marked byte (marks not 0).
int LastMarked(std::uint64_t marks) {
  return kLittle ? (63 - std::countl_zero(marks)) >> 3 : 7 - (std::countr_zero(marks) >> 3);
}

// The last '\n' in [from, to), or null when there is none; the text starts
// at `begin`.
const char* LastNewline(const char* begin, const char* from, const char* to) {
  for (; to - from >= 8; to -= 8)
    if (const std::uint64_t marks = Newlines(Word(to - 8))) return to - 8 + LastMarked(marks);
  if (to == from) return nullptr;
  if (to - begin < 8) {  // too near the text's start to read a word
    while (to > from)
      if (*--to == '\n') return to;
    return nullptr;
  }
  const std::uint64_t marks = Newlines(Word(to - 8)) & LastBytes(to - from);
  return marks ? to - 8 + LastMarked(marks) : nullptr;
}

// The UTF-8 characters in [from, to): its bytes that do not continue one.
std::size_t CountChars(const char* begin, const char* from, const char* to) {
  const auto bytes = static_cast<std::size_t>(to - from);
  std::size_t continuing = 0;
  for (; to - from >= 8; from += 8) continuing += CountMarks(Continuing(Word(from)));
  if (from == to) return bytes - continuing;
  if (to - begin < 8) {
    for (; from < to; ++from)
      if ((static_cast<unsigned char>(*from) & 0xC0) == 0x80) ++continuing;
  } else {
    continuing += CountMarks(Continuing(Word(to - 8)) & LastBytes(to - from));
  }
  return bytes - continuing;
}

}  // namespace

int Columns::From(const char* line_start, const char* at) const {
  return 1 + static_cast<int>(CountChars(begin_, line_start, at));
}

int Columns::Of(const char* at) {
  const bool on = at >= last_;
  // count from the line's start, or on from the last one asked on this line
  const char* newline = LastNewline(begin_, on ? last_ : begin_, at);
  const char* from = newline ? newline + 1 : on ? last_ : begin_;
  if (newline || !on) line_start_ = from;
  const int column = newline || !on ? 1 : column_;
  column_ = column + static_cast<int>(CountChars(begin_, from, at));
  last_ = at;
  return column_;
}

}  // namespace luac50

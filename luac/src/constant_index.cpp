/*
 * Looks up constants by value through linear probing in a table whose slots keep a hash and a
 * position, while the values stay in the caller's vector. Both searches and Add therefore need the
 * same vector, with its indexed entries unchanged. Add does not look for duplicates, so values
 * stay unique only if Find has returned -1 first.
 */
#include "constant_index.h"

#include <functional>

namespace luac50 {

namespace {

constexpr std::size_t kFirstSize = 16;

// std::hash gives values that compare equal one hash, so -0 and 0 meet.
std::size_t HashOf(double r) { return std::hash<double>()(r); }

std::size_t HashOf(std::string_view s) { return std::hash<std::string_view>()(s); }

std::size_t HashOf(const Constant& c) {
  return c.kind == Constant::kNumber ? HashOf(c.num) : HashOf(std::string_view(c.str));
}

}  // namespace

int ConstantIndex::Find(const std::vector<Constant>& constants, double r) const {
  if (slots_.empty()) return -1;
  std::size_t hash = HashOf(r);
  std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask; slots_[i].position >= 0; i = (i + 1) & mask) {
    if (slots_[i].hash != hash) continue;
    const Constant& c = constants[slots_[i].position];
    // The kind is checked because a string may share a number's hash. NaN equals nothing, so a
    // search for it ends at -1.
    if (c.kind == Constant::kNumber && c.num == r) return slots_[i].position;
  }
  return -1;
}

int ConstantIndex::Find(const std::vector<Constant>& constants, std::string_view s) const {
  if (slots_.empty()) return -1;
  std::size_t hash = HashOf(s);
  std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask; slots_[i].position >= 0; i = (i + 1) & mask) {
    if (slots_[i].hash != hash) continue;
    const Constant& c = constants[slots_[i].position];
    if (c.kind == Constant::kString && c.str == s) return slots_[i].position;
  }
  return -1;
}

void ConstantIndex::Add(const std::vector<Constant>& constants, int position) {
  // at most half full, so every search meets an empty slot soon
  if (2 * (count_ + 1) > static_cast<int>(slots_.size())) {
    // The ninth Add finds 2 * (8 + 1) > 16 and doubles to 32 slots; the new mask moves home slots,
    // so entries are placed again by their stored hashes.
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? kFirstSize : 2 * old.size(), Slot());
    for (const Slot& slot : old)
      if (slot.position >= 0) Insert(slot);
  }
  Insert(Slot{HashOf(constants[position]), position});
  count_++;
}

void ConstantIndex::Insert(Slot slot) {
  std::size_t mask = slots_.size() - 1;
  std::size_t i = slot.hash & mask;
  while (slots_[i].position >= 0) i = (i + 1) & mask;
  slots_[i] = slot;
}

}  // namespace luac50

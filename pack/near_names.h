// Names by the hash of each of their one-letter deletions and of
// themselves, kept up as names come and go: the names one edit from a given
// one all share one of its hashes, so they are found without comparing
// with every name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnel {

class NearNames {
 public:
  /// A name and a count kept beside it, held elsewhere for as long as it is
  /// here.
  using Entry = std::pair<const std::string, int>;

  void Add(const Entry* entry);
  void Remove(const Entry* entry);
  /// Room for the names of `bytes` characters in all, `count` of them.
  void Reserve(size_t bytes, size_t count);
  /// f(entry) for each entry sharing a hash with `name`: every one a letter
  /// added, dropped or changed away, and some others (an entry may come more
  /// than once).
  template <class F>
  void ForEachNear(std::string_view name, F f) const {
    if (slots_.empty()) return;
    const size_t mask = slots_.size() - 1;
    ForEachHash(name, [&](size_t hash) {
      for (size_t i = hash & mask; slots_[i].entry; i = (i + 1) & mask)
        if (slots_[i].hash == hash && slots_[i].entry != Left()) f(*slots_[i].entry);
    });
  }

 private:
  // Calls `f` with the hash of the name and of each of its one-letter
  // deletions: two names one edit apart share one of them.
  template <class F>
  static void ForEachHash(std::string_view name, F f);
  // Open addressing: each slot an entry under one of its hashes, looked for
  // from the hash's own slot on up to an empty one.
  struct Slot {
    size_t hash = 0;
    const Entry* entry = nullptr;  // null: empty; Left(): taken out
  };
  static const Entry* Left();
  void Put(size_t hash, const Entry* entry);
  void Grow(size_t more);
  std::vector<Slot> slots_;  // a power of two of them, at most half not empty
  size_t used_ = 0;          // slots not empty, those taken out included
  size_t live_ = 0;
};

// The hash is a polynomial in the bytes, so that each deletion's comes from
// the hashes of what is before and after it, without making the string.
template <class F>
void NearNames::ForEachHash(std::string_view name, F f) {
  constexpr uint64_t kBase = 0x100000001b3;
  auto mixed = [](uint64_t h) {  // spread over the slots
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    return static_cast<size_t>(h ^ (h >> 33));
  };
  const size_t n = name.size();
  // after[i]: the hash of name[i..n); power[i]: kBase to the (n - i)th
  uint64_t after_small[33], power_small[33];
  std::vector<uint64_t> after_large, power_large;
  uint64_t* after = after_small;
  uint64_t* power = power_small;
  if (n >= 33) {
    after_large.resize(n + 1);
    power_large.resize(n + 1);
    after = after_large.data();
    power = power_large.data();
  }
  after[n] = 0;
  power[n] = 1;
  for (size_t i = n; i-- > 0;) {
    after[i] = static_cast<unsigned char>(name[i]) * power[i + 1] + after[i + 1];
    power[i] = power[i + 1] * kBase;
  }
  f(mixed(after[0] + n));
  uint64_t before = 0;  // the hash of name[0..i)
  for (size_t i = 0; i < n; ++i) {
    f(mixed(before * power[i + 1] + after[i + 1] + (n - 1)));
    before = before * kBase + static_cast<unsigned char>(name[i]);
  }
}

}  // namespace varnel

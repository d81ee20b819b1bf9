/*
 * Fills one slot of an open-addressed table for each hash of an entry's name. Removal leaves a
 * marker, so probes still reach entries beyond it. Growing rebuilds the table without markers.
 */
#include "near_names.h"

namespace varnel {

const NearNames::Entry* NearNames::Left() {
  static const Entry left;
  return &left;
}

void NearNames::Add(const Entry* entry) {
  ForEachHash(entry->first, [&](size_t hash) { Put(hash, entry); });
}

void NearNames::Remove(const Entry* entry) {
  if (slots_.empty()) return;
  const size_t mask = slots_.size() - 1;
  ForEachHash(entry->first, [&](size_t hash) {
    for (size_t i = hash & mask; slots_[i].entry; i = (i + 1) & mask)
      if (slots_[i].hash == hash && slots_[i].entry == entry) {
        slots_[i].entry = Left();
        --live_;
        // Leaves only the lambda: "aa" hashes "a" twice, so each call frees one of its two slots.
        return;
      }
  });
}

void NearNames::Reserve(size_t bytes, size_t count) {
  const size_t hashes = bytes + count;  // a name's deletions and itself
  if ((used_ + hashes) * 2 > slots_.size()) Grow(hashes);
}

void NearNames::Put(size_t hash, const Entry* entry) {
  // At 32 used of 64, 32 live entries give 256 slots; 10 live give 64 again, cleared of markers.
  if ((used_ + 1) * 2 > slots_.size()) Grow(1);
  const size_t mask = slots_.size() - 1;
  size_t i = hash & mask;
  while (slots_[i].entry && slots_[i].entry != Left()) i = (i + 1) & mask;
  // A reused marker is already counted.
  if (!slots_[i].entry) ++used_;
  slots_[i] = {hash, entry};
  ++live_;
}

void NearNames::Grow(size_t more) {
  // room for four times what is there, the slots taken out dropped
  size_t size = 64;
  while (size < (live_ + more) * 4) size *= 2;
  std::vector<Slot> old(size);
  old.swap(slots_);
  // Put counts each survivor again.
  used_ = live_ = 0;
  for (const Slot& slot : old)
    if (slot.entry && slot.entry != Left()) Put(slot.hash, slot.entry);
}

}  // namespace varnel

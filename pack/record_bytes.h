// How the record writes its fields: numbers as LEB128 (a signed one
// zigzag-coded first), a text as its length and its bytes, a hash as 8
// bytes, least significant first, a header's field as its text and a NUL.
// Each script's facts and warnings are texts of their own in it
// (stored_facts.cpp writes and reads them).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "script_warnings.h"

namespace varnel::record_bytes {

// Writes into room made beforehand, checking nothing: what Writer does,
// for a run of fields whose most bytes are known (a number takes at most
// 10, a text 10 and its size).
class Unchecked {
 public:
  explicit Unchecked(char* at) : p_(at) {}
  void Byte(char byte) { *p_++ = byte; }
  void Number(uint64_t number) {
    for (; number >= 0x80; number >>= 7) *p_++ = static_cast<char>((number & 0x7f) | 0x80);
    *p_++ = static_cast<char>(number);
  }
  void Signed(int64_t number) {
    Number((static_cast<uint64_t>(number) << 1) ^ static_cast<uint64_t>(number >> 63));
  }
  void Text(std::string_view text) {
    Number(text.size());
    if (text.empty()) return;
    std::memcpy(p_, text.data(), text.size());
    p_ += text.size();
  }
  char* End() const { return p_; }

 private:
  char* p_;
};

class Writer {
 public:
  // `room`: what it is likely to take; it grows by that much at a time, up
  // to 64 KB.
  explicit Writer(size_t room) : step_(std::clamp<size_t>(room, 64, kStep)) {
    out_.reserve(room);
  }
  void Byte(char byte) {
    *Room(1) = byte;
    used_ += 1;
  }
  void Number(uint64_t number) {
    Unchecked out(Room(10));
    out.Number(number);
    used_ = static_cast<size_t>(out.End() - data_);
  }
  void Signed(int64_t number) {
    Number((static_cast<uint64_t>(number) << 1) ^ static_cast<uint64_t>(number >> 63));
  }
  void Text(std::string_view text) {
    Number(text.size());
    Put(text);
  }
  void Hash(uint64_t hash) {
    char* p = Room(8);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<char>(hash >> (8 * i));
    used_ += 8;
  }
  void Field(std::string_view text) {
    Put(text);
    Byte('\0');
  }
  // What is written so far, and writing anew from the start.
  std::string_view Written() const { return {data_, used_}; }
  void Restart() { used_ = 0; }
  // What was written, taken out: the writer is spent.
  std::string Take() {
    out_.resize(used_);
    return std::move(out_);
  }

 private:
  // Room for `bytes` more after what is written. The string grows a step at
  // a time, so that only what is about to be written is ever zeroed.
  char* Room(size_t bytes) {
    if (room_ - used_ < bytes) Grow(bytes);
    return data_ + used_;
  }
  [[gnu::noinline]] void Grow(size_t bytes) {
    out_.resize(std::max(out_.size() + step_, used_ + bytes));
    data_ = out_.data();
    room_ = out_.size();
  }
  void Put(std::string_view bytes) {
    if (bytes.empty()) return;
    std::memcpy(Room(bytes.size()), bytes.data(), bytes.size());
    used_ += bytes.size();
  }
  static constexpr size_t kStep = 64 * 1024;
  size_t step_;
  std::string out_;
  char* data_ = nullptr;  // out_'s
  size_t room_ = 0;       // out_'s size
  size_t used_ = 0;       // the bytes of out_ written; the rest is room
};

// Every read checks what is left first, and fails rather than reads past it.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}
  // The header's fields: text up to a NUL byte.
  bool Field(std::string_view* text) {
    const size_t end = rest_.find('\0');
    if (end == std::string_view::npos) return false;
    *text = rest_.substr(0, end);
    rest_.remove_prefix(end + 1);
    return true;
  }
  bool Byte(char* byte) {
    if (rest_.empty()) return false;
    *byte = rest_.front();
    rest_.remove_prefix(1);
    return true;
  }
  // Fails on a number of more than 64 bits, or one with needless bytes.
  bool Number(uint64_t* number) {
    if (!rest_.empty() && static_cast<unsigned char>(rest_.front()) < 0x80) {  // most are
      *number = static_cast<unsigned char>(rest_.front());
      rest_.remove_prefix(1);
      return true;
    }
    if (rest_.size() >= 2 && static_cast<unsigned char>(rest_[1]) < 0x80 && rest_[1] != 0) {
      // two bytes: most of the rest
      *number = (static_cast<unsigned char>(rest_[0]) & 0x7fu) |
                static_cast<uint64_t>(static_cast<unsigned char>(rest_[1])) << 7;
      rest_.remove_prefix(2);
      return true;
    }
    uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (rest_.empty()) return false;
      const auto byte = static_cast<unsigned char>(rest_.front());
      rest_.remove_prefix(1);
      if (shift == 63 && byte > 1) return false;
      value |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if (byte < 0x80) {
        if (byte == 0 && shift > 0) return false;
        *number = value;
        return true;
      }
    }
    return false;
  }
  template <class N>
  bool Number(N* number) {
    uint64_t value = 0;
    if (!Number(&value) || value > std::numeric_limits<N>::max()) return false;
    *number = static_cast<N>(value);
    return true;
  }
  template <class N>
  bool Signed(N* number) {
    uint64_t coded = 0;
    if (!Number(&coded)) return false;
    const auto value = static_cast<int64_t>((coded >> 1) ^ (~(coded & 1) + 1));
    if (value < std::numeric_limits<N>::min() || value > std::numeric_limits<N>::max())
      return false;
    *number = static_cast<N>(value);
    return true;
  }
  bool Text(std::string_view* text) {
    size_t size = 0;
    if (!Number(&size) || size > rest_.size()) return false;
    *text = rest_.substr(0, size);
    rest_.remove_prefix(size);
    return true;
  }
  bool Hash(uint64_t* hash) {
    if (rest_.size() < 8) return false;
    *hash = 0;
    for (int i = 0; i < 8; ++i)
      *hash |= static_cast<uint64_t>(static_cast<unsigned char>(rest_[i])) << (8 * i);
    rest_.remove_prefix(8);
    return true;
  }
  // A count of entries of at least `least` bytes each, no more than what is
  // left can hold: a damaged one fails here, before anything is reserved.
  bool Count(size_t least, size_t* count) {
    return Number(count) && *count <= rest_.size() / least;
  }
  bool AtEnd() const { return rest_.empty(); }
  size_t Left() const { return rest_.size(); }

 private:
  std::string_view rest_;
};

/// The names and unused locals of a script's facts as StoredFacts writes
/// them, the rest left unread; false when they do not read.
bool ReadNamesAndUnused(std::string_view bytes, std::vector<std::string_view>* names,
                        std::vector<luac50::Unused>* unused);
/// The start of such facts that says which names the script assigns (its
/// names, then the assigned ones), or "" when it does not read; its names
/// are read into `*room`.
std::string_view AssignedPart(std::string_view bytes, std::vector<std::string_view>* room);

/// A script's warnings as the record writes them, each of its entries with
/// what it says and where.
void WriteWarnings(Writer& out, const ScriptWarnings& warnings);
/// The warnings WriteWarnings wrote, when `in` holds them whole.
bool ReadWarnings(Reader& in, ScriptWarnings* warnings);

}  // namespace varnel::record_bytes

// FNV-1a, 64 bits: the digest the benchmark programs print of each chunk.
#pragma once

#include <cstdint>
#include <string>

inline std::uint64_t Fnv1a64(const std::string& bytes) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

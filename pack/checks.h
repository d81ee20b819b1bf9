// The warnings' checks, by the short names users turn them off with.
#pragma once

#include <string_view>

namespace varnel {

inline constexpr const char* kChecks[] = {"lua51-library", "global-typo", "unused-local",
                                          "unused-argument", "unused-loop-variable"};

inline bool IsCheckName(std::string_view name) {
  for (const char* check : kChecks)
    if (name == check) return true;
  return false;
}

}  // namespace varnel

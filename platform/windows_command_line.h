// How an argument vector becomes the one command line that Windows'
// CreateProcessW takes. Pure rules, compiled on every host (as names.h is) so
// that they are tested everywhere; only the Windows platform runs them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varnel {

/// `argument` as the Windows C runtime and CommandLineToArgvW read it back:
/// unchanged when it is non-empty and holds no blank, tab, newline or double
/// quote; otherwise in double quotes, with each quote and each run of
/// backslashes before a quote or the closing quote escaped by backslashes.
std::string QuoteArgument(std::string_view argument);

/// The quoted arguments joined by single blanks.
std::string CommandLineOf(const std::vector<std::string>& argv);

}  // namespace varnel

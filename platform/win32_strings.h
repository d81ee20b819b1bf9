// UTF-8 inside, UTF-16 at the Windows API: the one conversion both the
// platform layer and the Win32 window use. Windows-only.
#pragma once

#include <string>
#include <string_view>

namespace varnel {

/// `utf8` as UTF-16 for the wide-character API.
std::wstring Wide(std::string_view utf8);

/// `wide` as UTF-8, as the wide-character API's results are kept inside.
std::string Utf8(std::wstring_view wide);

}  // namespace varnel

// Pure operations on path names. Paths are byte strings; nothing here touches
// the file system. Both rule sets are always compiled so each can be tested on
// any host; the core uses kNativeStyle.
#pragma once

#include <string>
#include <string_view>

namespace varnel {

enum class PathStyle {
  kWindows,  ///< '\' and ':' end a folder part
  kPosix,    ///< '/' alone ends a folder part
};

#ifdef _WIN32
inline constexpr PathStyle kNativeStyle = PathStyle::kWindows;
inline constexpr char kNativeSeparator = '\\';
#else
inline constexpr PathStyle kNativeStyle = PathStyle::kPosix;
inline constexpr char kNativeSeparator = '/';
#endif

/// The part from the last '.' to the end when that '.' comes after every
/// folder separator, dot included ("town.lua" -> ".lua", "town." -> ".");
/// otherwise empty. Case is kept.
std::string ExtensionOf(std::string_view name, PathStyle style = kNativeStyle);

/// The part after the last folder separator; all of it when there is none.
std::string NameOf(std::string_view path, PathStyle style = kNativeStyle);

/// The folder part without its final separator, except where that separator
/// is the root or follows a drive ("C:\town.lua" -> "C:\", "/a" -> "/").
/// A bare name gives the empty string.
std::string FolderOf(std::string_view path, PathStyle style = kNativeStyle);

/// Whether Windows takes the file name `name` (no folder part) for a device:
/// CON, PRN, AUX, NUL, COM1 to COM9 or LPT1 to LPT9 in any case, alone or
/// followed by blanks and an extension ("con.lua", "Nul .txt", "com1.a.b").
/// Opening such a name opens the device, wherever the file lies.
bool IsWindowsDeviceName(std::string_view name);

/// A copy in which only the bytes 'A' to 'Z' are lower-cased.
std::string LowerAscii(std::string_view text);

/// A copy of a folder name that ends in the style's separator, unless it is
/// empty. Windows style turns a final '/' into '\'; only the last byte is
/// looked at.
std::string NormalizeDir(std::string_view folder, PathStyle style = kNativeStyle);

/// The name of a temporary file beside `path`, in the same folder, for a file
/// that is then renamed over `path`: "." + the file's name (its first 200
/// bytes at most, never cut inside a UTF-8 sequence, so the whole name stays
/// within the usual 255-byte limit) + ".varnel-tmp-" + `process_id` + "-" +
/// `counter`. It starts with '.' and ends in a number, so no walk takes it for
/// a script ("*.lua") and two writers never pick the same one.
std::string TemporaryNameBeside(std::string_view path, unsigned long process_id,
                                unsigned counter, PathStyle style = kNativeStyle);

}  // namespace varnel

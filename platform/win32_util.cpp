/*
 * Converts text between UTF-8 and UTF-16 and turns Windows error codes into Error values. ErrorOf
 * takes its kind from IsMissing and its words from SystemMessage, whose text passes through Utf8.
 */
#include "win32_util.h"

#include "win32_strings.h"

namespace varnel {

std::wstring Wide(std::string_view utf8) {
  // The API rejects a length of zero, so empty text returns before it.
  if (utf8.empty()) return {};
  // This call only measures. With an explicit length no terminating null is counted: the two bytes
  // of "é" give 1.
  int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                 nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
  return out;
}

std::string Utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                 nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

namespace win32 {

std::string SystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  DWORD size = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // When no text is found, `text` stays null and `size` 0, which leads to the numeric fallback
  // below.
  std::wstring message(text ? text : L"", size);
  LocalFree(text);
  // "Access is denied.\r\n" becomes "Access is denied".
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' ' || message.back() == L'.'))
    message.pop_back();
  if (message.empty()) return "error " + std::to_string(code);
  return Utf8(message);
}

bool IsMissing(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

Error ErrorOf(const std::string& path, DWORD code) {
  return Error{IsMissing(code) ? ErrorKind::kMissing : ErrorKind::kFailed, path,
               SystemMessage(code)};
}

}  // namespace win32
}  // namespace varnel

// app/win32/: what the main window and the problems window both use.
#pragma once

#include <windows.h>

#include <string>

#include "layout.h"
#include "result.h"
#include "win32_strings.h"

namespace varnel::app {

// The window procedure of a class whose object is passed to CreateWindowExW:
// keeps the object in the window's user data from WM_NCCREATE, sets its
// handle member, and hands it every message until WM_NCDESTROY, when the
// handle is cleared.
template <class Window>
LRESULT RouteMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, HWND Window::*handle,
                     LRESULT (Window::*on_message)(UINT, WPARAM, LPARAM)) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<Window*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->*handle = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    self->*handle = nullptr;
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  return (self->*on_message)(message, wparam, lparam);
}

// `hwnd`, or when it is null the error "CreateWindowEx(CLASS): error N".
inline Result<HWND> Made(HWND hwnd, const wchar_t* cls) {
  if (hwnd) return hwnd;
  return Error{ErrorKind::kFailed, "",
               "CreateWindowEx(" + Utf8(cls) + "): error " + std::to_string(GetLastError())};
}

// The size of `text` on one line in `font`; an empty text has the height of
// a line and the width of a blank.
inline Size MeasureText(HWND control, HFONT font, std::wstring text) {
  if (text.empty()) text = L" ";
  HDC dc = GetDC(control);
  HGDIOBJ old = SelectObject(dc, font);
  RECT rect{0, 0, 0, 0};
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect,
            DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace varnel::app

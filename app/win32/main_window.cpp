#include "main_window.h"

#include <commctrl.h>

#include <algorithm>
#include <vector>

#include "win32_strings.h"

namespace varnel::app {
namespace {

const wchar_t kWindowClass[] = L"VarnelMainWindow";
const wchar_t kPanelClass[] = L"VarnelPanel";
// Control ids are the role's index plus this, clear of IDOK and IDCANCEL.
constexpr int kFirstControlId = 100;
// The window's one timer: a paint that waits for its frame.
constexpr UINT_PTR kFrameTimerId = 1;

int ControlId(Role role) { return kFirstControlId + static_cast<int>(IndexOf(role)); }

// The system colour index of a layout colour; -1 for the parent's.
int ColorIndex(SystemColor color) {
  switch (color) {
    case SystemColor::kBtnFace:
      return COLOR_BTNFACE;
    case SystemColor::kBtnHighlight:
      return COLOR_BTNHIGHLIGHT;
    case SystemColor::kParent:
      break;
  }
  return -1;
}

// A plain area in a system colour, whose index plus 1 is kept in its user
// data (0, as before it is set: the parent's). It passes its children's
// notifications on, so the window sees every button's click.
LRESULT CALLBACK PanelProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  int color = static_cast<int>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)) - 1;
  switch (message) {
    case WM_ERASEBKGND: {
      if (color < 0) break;
      RECT rect;
      GetClientRect(hwnd, &rect);
      FillRect(reinterpret_cast<HDC>(wparam), &rect, GetSysColorBrush(color));
      return 1;
    }
    case WM_CTLCOLORBTN:
      if (color >= 0) return reinterpret_cast<LRESULT>(GetSysColorBrush(color));
      break;
    case WM_COMMAND:
      return SendMessageW(GetParent(hwnd), message, wparam, lparam);
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void RegisterClasses(HINSTANCE instance, WNDPROC window_proc, SystemColor background) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = instance;
  window_class.hIcon = LoadIconW(instance, L"MAINICON");
  window_class.hIconSm = static_cast<HICON>(
      LoadImageW(instance, L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                 GetSystemMetrics(SM_CYSMICON), 0));
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  int color = ColorIndex(background) < 0 ? COLOR_BTNFACE : ColorIndex(background);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(color + 1));
  window_class.lpszClassName = kWindowClass;
  RegisterClassExW(&window_class);

  WNDCLASSEXW panel_class{};
  panel_class.cbSize = sizeof panel_class;
  panel_class.lpfnWndProc = PanelProc;
  panel_class.hInstance = instance;
  panel_class.hCursor = window_class.hCursor;
  panel_class.lpszClassName = kPanelClass;
  RegisterClassExW(&panel_class);
}

// Null, with "CreateWindowEx(CLASS): error N" in *err, when `hwnd` is.
HWND Made(HWND hwnd, const wchar_t* cls, std::string* err) {
  if (!hwnd)
    *err = "CreateWindowEx(" + Utf8(cls) + "): error " + std::to_string(GetLastError());
  return hwnd;
}

// One row of the layout as a child of `parent`, in the window's font.
HWND MakeControl(const ControlDef& def, HWND parent, HFONT font, std::string* err) {
  const wchar_t* cls = L"STATIC";
  DWORD style = WS_CHILD | WS_VISIBLE;
  DWORD extended = 0;
  switch (def.cls) {
    case ControlClass::kLabel:
      style |= SS_NOPREFIX | SS_LEFTNOWORDWRAP;
      break;
    case ControlClass::kSeparator:
      style |= SS_ETCHEDHORZ;
      break;
    case ControlClass::kProgressBar:
      cls = PROGRESS_CLASSW;
      break;
    case ControlClass::kPanel:
      cls = kPanelClass;
      style |= WS_CLIPCHILDREN;
      extended = WS_EX_CONTROLPARENT;  // Tab reaches the buttons inside
      break;
    case ControlClass::kButton:
      cls = L"BUTTON";
      style |= BS_PUSHBUTTON | WS_TABSTOP;
      break;
  }
  const Rect& r = def.bounds;
  HWND control = Made(
      CreateWindowExW(extended, cls, Wide(def.text).c_str(), style, r.left, r.top, r.width,
                      r.height, parent,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(ControlId(def.role))),
                      GetModuleHandleW(nullptr), nullptr),
      cls, err);
  if (!control) return nullptr;
  if (def.cls == ControlClass::kPanel)
    SetWindowLongPtrW(control, GWLP_USERDATA, ColorIndex(def.color) + 1);
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return control;
}

// The size of `text` on one line in `font`; an empty text has the height of
// a line and the width of a blank.
Size MeasureText(HWND control, HFONT font, std::wstring text) {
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

}  // namespace

void ShowErrorBox(HWND owner, const std::string& message) {
  MessageBoxW(owner, Wide(MakeErrorBoxText(message).text).c_str(), Wide(kAppTitle).c_str(),
              MB_OK | MB_ICONERROR);
}

std::unique_ptr<MainWindow> MainWindow::Create(Platform& platform, WindowOptions options,
                                               std::string* err) {
  std::unique_ptr<MainWindow> window(new MainWindow(platform, std::move(options)));
  if (!window->Build(err)) return nullptr;
  window->logic_.OnCreate();
  return window;
}

MainWindow::MainWindow(Platform& platform, WindowOptions options)
    : logic_(*this, platform, std::move(options)) {}

MainWindow::~MainWindow() {
  if (hwnd_) DestroyWindow(hwnd_);
  if (font_) DeleteObject(font_);
}

bool MainWindow::Build(std::string* err) {
  const WindowDef& def = MainLayout().window;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  RegisterClasses(instance, WindowProc, def.color);
  DWORD style = def.sizeable ? WS_OVERLAPPEDWINDOW : WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
  if (!Made(CreateWindowExW(0, kWindowClass, L"", style | WS_CLIPCHILDREN, CW_USEDEFAULT,
                            CW_USEDEFAULT, def.outer.width, def.outer.height, nullptr, nullptr,
                            instance, this),
            kWindowClass, err))
    return false;
  MakeFont();
  for (const ControlDef& c : MainLayout().controls) {
    HWND control = MakeControl(c, c.parent ? Control(*c.parent) : hwnd_, font_, err);
    if (!control) return false;
    controls_[IndexOf(c.role)] = control;
  }
  return true;
}

void MainWindow::MakeFont() {
  const WindowDef& def = MainLayout().window;
  HDC screen = GetDC(nullptr);
  LOGFONTW wanted{};
  wanted.lfHeight = -MulDiv(def.font_points, GetDeviceCaps(screen, LOGPIXELSY), 72);
  wanted.lfCharSet = DEFAULT_CHARSET;
  std::wstring face = Wide(def.font_name);
  face.resize(std::min<size_t>(face.size(), LF_FACESIZE - 1));
  std::copy(face.begin(), face.end(), wanted.lfFaceName);
  font_ = CreateFontIndirectW(&wanted);

  // Where that face is missing the system would pick any other; the
  // system's own dialog font is the better stand-in.
  wchar_t got[LF_FACESIZE] = L"";
  HGDIOBJ old = SelectObject(screen, font_);
  GetTextFaceW(screen, LF_FACESIZE, got);
  SelectObject(screen, old);
  if (_wcsicmp(got, wanted.lfFaceName) != 0) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
      DeleteObject(font_);
      font_ = CreateFontIndirectW(&metrics.lfMessageFont);
    }
  }
  ReleaseDC(nullptr, screen);
}

void MainWindow::Arrange() {
  if (!controls_.back()) return;  // WM_SIZE while the controls are still being made
  RECT client;
  GetClientRect(hwnd_, &client);
  std::vector<Size> current(kControlCount);
  current[IndexOf(Role::kStatusLabel)] = status_size_;
  Rects rects = ArrangeControls(MainLayout(), {client.right, client.bottom}, current);
  for (size_t i = 0; i < kControlCount; ++i)
    MoveWindow(controls_[i], rects[i].left, rects[i].top, rects[i].width, rects[i].height, TRUE);
}

void MainWindow::ShowFirst(int show_command) {
  Rect desktop{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
               GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
  RECT outer;
  GetWindowRect(hwnd_, &outer);
  Point at = CenteredOrigin(desktop, {outer.right - outer.left, outer.bottom - outer.top});
  SetWindowPos(hwnd_, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ShowWindow(hwnd_, show_command);
  UpdateWindow(hwnd_);
  SetFocus(Control(Role::kPackButton));
}

void MainWindow::ShowCaption(const std::string& text) {
  SetWindowTextW(hwnd_, Wide(text).c_str());
}

void MainWindow::ShowBar(BarShown bar) {
  HWND progress = Control(Role::kProgressBar);
  SendMessageW(progress, PBM_SETRANGE32, 0, bar.maximum);
  SendMessageW(progress, PBM_SETPOS, static_cast<WPARAM>(bar.value), 0);
}

void MainWindow::ShowStatus(const std::string& text) {
  HWND label = Control(Role::kStatusLabel);
  std::wstring wide = Wide(text);
  SetWindowTextW(label, wide.c_str());
  status_size_ = MeasureText(label, font_, wide);
  Arrange();
}

void MainWindow::RepaintNow() {
  RedrawWindow(hwnd_, nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void MainWindow::KeepAlive() {
  // Sent messages are delivered inside PeekMessage; paint and timer messages
  // (the themed bar glides to a new position on a timer) are taken here.
  // Input stays queued and is dropped when the pack ends. The bound keeps a
  // window that never validates from holding the pack up.
  const UINT wanted = PM_REMOVE | PM_QS_PAINT | PM_QS_SENDMESSAGE | (QS_TIMER << 16);
  MSG msg;
  for (int i = 0; i < 100 && PeekMessageW(&msg, nullptr, 0, 0, wanted); ++i) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    DispatchMessageW(&msg);
  }
}

void MainWindow::PaintLater(std::chrono::milliseconds delay) {
  SetTimer(hwnd_, kFrameTimerId, static_cast<UINT>(delay.count()), nullptr);
}

void MainWindow::DropQueuedInput() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE | PM_QS_INPUT)) {
  }
}

void MainWindow::ShowErrorBox(const std::string& message) {
  app::ShowErrorBox(IsWindowVisible(hwnd_) ? hwnd_ : nullptr, message);
}

void MainWindow::CloseWindow() { PostMessageW(hwnd_, WM_CLOSE, 0, 0); }

LRESULT CALLBACK MainWindow::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* self = static_cast<MainWindow*>(create->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    self->hwnd_ = nullptr;
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  return self->OnMessage(message, wparam, lparam);
}

LRESULT MainWindow::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SIZE:
      if (wparam != SIZE_MINIMIZED) Arrange();
      return 0;
    case WM_COMMAND:
      if (HIWORD(wparam) == BN_CLICKED && LOWORD(wparam) == ControlId(Role::kPackButton))
        logic_.OnPackClicked();
      return 0;
    case WM_CTLCOLORSTATIC: {
      auto it = std::find(controls_.begin(), controls_.end(), reinterpret_cast<HWND>(lparam));
      if (it == controls_.end()) break;
      size_t index = static_cast<size_t>(it - controls_.begin());
      int color = ColorIndex(MainLayout().controls[index].color);
      if (color < 0) break;
      HDC dc = reinterpret_cast<HDC>(wparam);
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(dc, GetSysColor(color));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(color));
    }
    case WM_TIMER:
      if (wparam != kFrameTimerId) break;
      KillTimer(hwnd_, kFrameTimerId);
      logic_.OnFrameDue();
      return 0;
    case WM_CLOSE:
      if (!logic_.OnCloseRequested()) return 0;
      break;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

}  // namespace varnel::app

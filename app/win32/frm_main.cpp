/*
 * Builds the main window from a layout table of controls and runs the handlers the table's buttons
 * are bound to. Create calls Build, which binds the handlers before it makes the window, the font
 * and the child controls; controls_ runs parallel to layout_.controls, and a control's id is that
 * same index plus an offset. A click travels from the button, through PanelProc where a panel
 * holds it, to WindowProc, OnMessage and Click, which runs the handler to its end on the window's
 * own thread. While it runs, busy_ turns further clicks away and holds back a close, and
 * RepaintNow and KeepAlive do the painting the blocked message loop can't. A new status text is
 * measured and the whole layout arranged again around it.
 */
#include "frm_main.h"

#include <commctrl.h>

#include <algorithm>

#include "win32_strings.h"

namespace varnel::app {
namespace {

const wchar_t kWindowClass[] = L"VarnelFrmMain";
const wchar_t kPanelClass[] = L"VarnelPanel";
// Control ids are the layout index plus this, clear of IDOK and IDCANCEL.
constexpr int kFirstControlId = 100;
// More lines than this and the box keeps only the first of them, so it
// never grows past the screen; varnel-pack prints every problem.
constexpr size_t kErrorBoxLines = 20;

// The buffer has one character more than the reported length for the terminator; the second resize
// cuts the text to what was really copied, which may be shorter than reported.
std::wstring TextOf(HWND hwnd) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return text;
}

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
  // Undoes the plus 1: COLOR_BTNFACE is 15 and is stored as 16, while an untouched 0 becomes -1,
  // meaning no colour of its own.
  int color = static_cast<int>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)) - 1;
  switch (message) {
    case WM_ERASEBKGND: {
      if (color < 0) break;
      RECT rect;
      GetClientRect(hwnd, &rect);
      FillRect(reinterpret_cast<HDC>(wparam), &rect, GetSysColorBrush(color));
      // A nonzero result tells Windows that the background is done. The brush from
      // GetSysColorBrush belongs to the system and must not be deleted.
      return 1;
    }
    case WM_CTLCOLORBTN:
      if (color >= 0) return reinterpret_cast<LRESULT>(GetSysColorBrush(color));
      break;
    case WM_COMMAND:
      // The parent may be a panel too, which passes the message on in turn until it reaches the
      // main window.
      return SendMessageW(GetParent(hwnd), message, wparam, lparam);
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

void ShowErrorBox(HWND owner, const std::string& message) {
  std::vector<std::string> lines;
  // Splits at line feeds. Empty lines in the middle count, but a line feed at the very end adds no
  // line: "a\n\nb\n" gives "a", "" and "b".
  for (size_t begin = 0; begin < message.size();) {
    size_t end = std::min(message.find('\n', begin), message.size());
    lines.push_back(message.substr(begin, end - begin));
    begin = end + 1;
  }
  std::string text;
  for (size_t i = 0; i < lines.size() && i < kErrorBoxLines; ++i)
    text += (i ? "\n" : "") + lines[i];
  // With 25 lines, the first 20 are shown, followed by "... and 5 more lines."
  if (lines.size() > kErrorBoxLines)
    text += "\n\n... and " + std::to_string(lines.size() - kErrorBoxLines) + " more lines.";
  MessageBoxW(owner, Wide(text).c_str(), Wide(kAppTitle).c_str(), MB_OK | MB_ICONERROR);
}

std::unique_ptr<TFrmMain> TFrmMain::Create(Platform& platform, PackOptions options,
                                           std::string* err, const WindowLayout& layout) {
  std::unique_ptr<TFrmMain> window(new TFrmMain(platform, std::move(options), layout));
  // Build comes before on_create because it fills handlers_ and makes the controls that the view's
  // methods write to. A failed Build gives null with the reason in *err; a failed on_create only
  // shows its message, and the window is still returned.
  if (!window->Build(err)) return nullptr;
  std::string message = RunHandler(window->handlers_.on_create);
  if (!message.empty()) ShowErrorBox(nullptr, message);
  return window;
}

TFrmMain::TFrmMain(Platform& platform, PackOptions options, const WindowLayout& layout)
    : layout_(layout), form_(platform, *this, std::move(options)) {}

TFrmMain::~TFrmMain() {
  // The window goes before the font, since its controls still use the font until they are
  // destroyed. If the user has already closed the window, WindowProc has set hwnd_ to null and
  // there is nothing left to destroy.
  if (hwnd_) DestroyWindow(hwnd_);
  if (font_) DeleteObject(font_);
}

bool TFrmMain::Build(std::string* err) {
  // Done first, so that a layout whose handlers can't be bound fails before any window exists.
  if (!BindHandlers(layout_, form_.Handlers(), &handlers_, err)) return false;
  const WindowDef& def = layout_.window;
  HINSTANCE instance = GetModuleHandleW(nullptr);

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = instance;
  window_class.hIcon = LoadIconW(instance, L"MAINICON");
  window_class.hIconSm = static_cast<HICON>(
      LoadImageW(instance, L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                 GetSystemMetrics(SM_CYSMICON), 0));
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  int background = ColorIndex(def.color) < 0 ? COLOR_BTNFACE : ColorIndex(def.color);
  // A window class takes a system colour as its index plus 1, so that index 0 is not mistaken for
  // no brush. A layout colour of kParent has no parent here and falls back to COLOR_BTNFACE.
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(background + 1));
  window_class.lpszClassName = kWindowClass;
  RegisterClassExW(&window_class);

  WNDCLASSEXW panel_class{};
  panel_class.cbSize = sizeof panel_class;
  panel_class.lpfnWndProc = PanelProc;
  panel_class.hInstance = instance;
  panel_class.hCursor = window_class.hCursor;
  panel_class.lpszClassName = kPanelClass;
  RegisterClassExW(&panel_class);

  DWORD style = def.sizeable ? WS_OVERLAPPEDWINDOW : WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
  // Passing `this` as the last argument lets WindowProc tie the window to this object at
  // WM_NCCREATE, before CreateWindowExW returns.
  hwnd_ = CreateWindowExW(0, kWindowClass, Wide(def.caption).c_str(), style | WS_CLIPCHILDREN,
                          CW_USEDEFAULT, CW_USEDEFAULT, def.outer.width, def.outer.height,
                          nullptr, nullptr, instance, this);
  if (!hwnd_) {
    *err = "build(" + std::string(def.name) + "): CreateWindowEx failed with error " +
           std::to_string(GetLastError());
    return false;
  }
  // Needed before the controls, which are given font_ as they are made, and before MeasureStatus,
  // which measures with it.
  MakeFont();

  // Each entry keeps its layout index, and one that gets no window stays null, so users of
  // controls_ have to check for null.
  controls_.assign(layout_.controls.size(), nullptr);
  for (size_t i = 0; i < layout_.controls.size(); ++i) {
    const ControlDef& c = layout_.controls[i];
    int parent = FindControl(layout_, c.parent);
    // A parent must stand before its children in the layout: one that comes later, or that has no
    // window of its own, is still null here and stops the build.
    if (!c.parent.empty() && (parent < 0 || !controls_[parent])) {
      *err = "build(" + std::string(c.name) + "): no parent control \"" +
             std::string(c.parent) + "\"";
      return false;
    }
    const wchar_t* cls = nullptr;
    DWORD control_style = WS_CHILD | WS_VISIBLE;
    DWORD extended = 0;
    switch (c.cls) {
      case ControlClass::kLabel:
        cls = L"STATIC";
        control_style |= SS_NOPREFIX | (c.word_wrap ? SS_LEFT : SS_LEFTNOWORDWRAP);
        break;
      case ControlClass::kBevel:
        cls = L"STATIC";
        if (c.bevel == BevelShape::kTopLine) control_style |= SS_ETCHEDHORZ;
        break;
      case ControlClass::kProgressBar:
        cls = PROGRESS_CLASSW;
        break;
      case ControlClass::kPanel:
        cls = kPanelClass;
        control_style |= WS_CLIPCHILDREN;
        extended = WS_EX_CONTROLPARENT;  // Tab reaches the buttons inside
        break;
      case ControlClass::kButton:
        cls = L"BUTTON";
        control_style |= BS_PUSHBUTTON | WS_TABSTOP;
        break;
      case ControlClass::kThemeManager:
        continue;  // comctl32 version 6, named in the manifest, draws the system's style
    }
    const Rect& r = c.bounds;
    controls_[i] = CreateWindowExW(
        extended, cls, Wide(c.text).c_str(), control_style, r.left, r.top, r.width, r.height,
        c.parent.empty() ? hwnd_ : controls_[parent],
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstControlId + i)), instance, nullptr);
    if (!controls_[i]) {
      *err = "build(" + std::string(c.name) + "): CreateWindowEx failed with error " +
             std::to_string(GetLastError());
      return false;
    }
    if (c.cls == ControlClass::kPanel)
      SetWindowLongPtrW(controls_[i], GWLP_USERDATA, ColorIndex(c.color) + 1);
    SendMessageW(controls_[i], WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  }

  // Found by name once; the status and bar methods then use these indexes without checking, which
  // is why Build fails when either control is absent.
  status_index_ = FindControl(layout_, "Label1");
  bar_index_ = FindControl(layout_, "ProgressBar1");
  if (status_index_ < 0 || bar_index_ < 0 || !controls_[status_index_] ||
      !controls_[bar_index_]) {
    *err = "build(" + std::string(def.name) + "): the layout has no Label1 or ProgressBar1";
    return false;
  }
  const ControlDef& bar_def = layout_.controls[bar_index_];
  bar_max_ = bar_def.progress_max;
  bar_position_ = bar_def.progress_position;
  // The order matters: Arrange needs the status size that MeasureStatus stores.
  ShowBar();
  MeasureStatus();
  Arrange();
  return true;
}

void TFrmMain::MakeFont() {
  const WindowDef& def = layout_.window;
  HDC screen = GetDC(nullptr);
  LOGFONTW wanted{};
  // A negative height asks for the size of the characters without the internal leading, as point
  // sizes are meant. 8 points at 96 dots per inch give 8 * 96 / 72 = 10.67, rounded to -11.
  wanted.lfHeight = -MulDiv(def.font_points, GetDeviceCaps(screen, LOGPIXELSY), 72);
  wanted.lfCharSet = DEFAULT_CHARSET;
  std::wstring face = Wide(def.font_name);
  // LF_FACESIZE counts the terminator, so the name is cut to one character less and the zeroed
  // structure supplies the end.
  face.resize(std::min<size_t>(face.size(), LF_FACESIZE - 1));
  std::copy(face.begin(), face.end(), wanted.lfFaceName);
  font_ = CreateFontIndirectW(&wanted);

  // Where that face is missing the system would pick any other; the
  // system's own dialog font is the better stand-in.
  wchar_t got[LF_FACESIZE] = L"";
  // Only a font selected into a device context shows which face the system really chose. The old
  // object is put back before font_ may be deleted, as a selected font must not be.
  HGDIOBJ old = SelectObject(screen, font_);
  GetTextFaceW(screen, LF_FACESIZE, got);
  SelectObject(screen, old);
  font_face_ = got;
  if (_wcsicmp(got, wanted.lfFaceName) != 0) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
      DeleteObject(font_);
      font_ = CreateFontIndirectW(&metrics.lfMessageFont);
      font_face_ = metrics.lfMessageFont.lfFaceName;
    }
  }
  ReleaseDC(nullptr, screen);
}

void TFrmMain::MeasureStatus() {
  HWND label = controls_[status_index_];
  // An empty label keeps the height of a line and the width of a blank.
  std::wstring text = TextOf(label);
  if (text.empty()) text = L" ";
  // A fresh device context holds the system's default font, not the label's, so font_ is selected
  // before measuring. DT_CALCRECT only grows the rectangle to fit the text and draws nothing.
  HDC dc = GetDC(label);
  HGDIOBJ old = SelectObject(dc, font_);
  RECT rect{0, 0, 0, 0};
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect,
            DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(dc, old);
  ReleaseDC(label, dc);
  status_size_ = {rect.right - rect.left, rect.bottom - rect.top};
}

void TFrmMain::Arrange() {
  // WM_SIZE can arrive while Build is still at work; until the controls and the status index are
  // there, nothing is moved.
  if (!hwnd_ || controls_.size() != layout_.controls.size() || status_index_ < 0) return;
  RECT client;
  GetClientRect(hwnd_, &client);
  std::vector<Size> current(controls_.size());
  current[status_index_] = status_size_;
  std::vector<Rect> rects = ArrangeControls(layout_, {client.right, client.bottom}, current);
  for (size_t i = 0; i < controls_.size(); ++i)
    if (controls_[i])
      MoveWindow(controls_[i], rects[i].left, rects[i].top, rects[i].width, rects[i].height,
                 TRUE);
}

void TFrmMain::ShowFirst(int show_command) {
  // The area spanning all monitors, as a desktop-centred window expects.
  int left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
  int width = GetSystemMetrics(SM_CXVIRTUALSCREEN), height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  RECT outer;
  GetWindowRect(hwnd_, &outer);
  // The 0 in the clamps below keeps the top left corner off negative coordinates. With a second
  // monitor on the left, left = -1920 and width = 3840, a window 400 wide gets x = -200 and is
  // placed at 0.
  int x = left + (width - (outer.right - outer.left)) / 2;
  int y = top + (height - (outer.bottom - outer.top)) / 2;
  SetWindowPos(hwnd_, nullptr, std::max({x, left, 0}), std::max({y, top, 0}), 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ShowWindow(hwnd_, show_command);
  UpdateWindow(hwnd_);
  // The keyboard focus goes to the first button in layout order.
  for (size_t i = 0; i < controls_.size(); ++i)
    if (layout_.controls[i].cls == ControlClass::kButton && controls_[i]) {
      SetFocus(controls_[i]);
      break;
    }
}

void TFrmMain::Click(size_t control) {
  // Messages are still dispatched while a handler runs, so a second click could get here; it is
  // ignored.
  if (busy_) return;
  busy_ = true;
  std::string message = RunHandler(handlers_.on_click[control]);
  // Clicks and keys made during the pack are still queued; they are dropped,
  // not taken as a new pack.
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE | PM_QS_INPUT)) {
  }
  // Cleared only after the queue is emptied, so a message delivered during the loop still finds
  // the window busy. A close asked for meanwhile is posted last, after the user has dismissed any
  // error box.
  busy_ = false;
  if (!message.empty()) ShowErrorBox(hwnd_, message);
  if (close_pending_) PostMessageW(hwnd_, WM_CLOSE, 0, 0);
}

void TFrmMain::SetCaption(const std::string& text) { SetWindowTextW(hwnd_, Wide(text).c_str()); }

void TFrmMain::ShowBar() {
  BarShown shown = ShownBar(bar_max_, bar_position_);
  HWND bar = controls_[bar_index_];
  // The range is sent before the position, because the bar limits a position to the range it has
  // at that moment.
  SendMessageW(bar, PBM_SETRANGE32, 0, shown.maximum);
  SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(shown.value), 0);
}

void TFrmMain::SetProgressMax(int32_t maximum) {
  bar_max_ = maximum;
  ShowBar();
}

void TFrmMain::SetProgressPosition(int32_t position) {
  bar_position_ = position;
  ShowBar();
}

void TFrmMain::SetStatusText(const std::string& text) {
  std::wstring shown = Wide(text);
  // A name may hold line breaks; the status stays one line.
  std::replace(shown.begin(), shown.end(), L'\n', L'\xFFFD');
  std::replace(shown.begin(), shown.end(), L'\r', L'\xFFFD');
  HWND label = controls_[status_index_];
  // Compared after the replacement, as the label holds the replaced text. An unchanged text costs
  // no new measuring, layout or repaint.
  if (shown == TextOf(label)) return;
  SetWindowTextW(label, shown.c_str());
  // Reads the text back from the label, so it must follow SetWindowTextW; Arrange then uses the
  // new size.
  MeasureStatus();
  Arrange();
}

void TFrmMain::RepaintNow() {
  // RDW_UPDATENOW paints before the call returns, so the change is seen even though the message
  // loop is not running.
  RedrawWindow(hwnd_, nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void TFrmMain::KeepAlive() {
  // Sent messages are delivered inside PeekMessage; paint and timer messages
  // (the themed bar glides to a new position on a timer) are taken here.
  // Input stays queued and is dropped when the pack ends. The bound keeps a
  // window that never validates from holding the pack up.
  const UINT wanted = PM_REMOVE | PM_QS_PAINT | PM_QS_SENDMESSAGE | (QS_TIMER << 16);
  MSG msg;
  for (int i = 0; i < 100 && PeekMessageW(&msg, nullptr, 0, 0, wanted); ++i) {
    if (msg.message == WM_QUIT) {
      // PeekMessageW has taken the quit message off the queue; it is posted again so that the
      // outer message loop still ends.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    DispatchMessageW(&msg);
  }
}

LRESULT CALLBACK TFrmMain::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* self = static_cast<TFrmMain*>(create->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<TFrmMain*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Some messages come before WM_NCCREATE, when no object is attached yet; they get the default
  // handling.
  if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
  // The last message a window gets. Both links are cut here, so neither the window nor the
  // destructor uses the other afterwards.
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    self->hwnd_ = nullptr;
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  return self->OnMessage(message, wparam, lparam);
}

LRESULT TFrmMain::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SIZE:
      // A minimised window has an empty client area, and arranging the controls into it would be
      // pointless.
      if (wparam != SIZE_MINIMIZED) Arrange();
      return 0;
    case WM_COMMAND: {
      // Id 103 gives index 3. An id below 100, such as IDCANCEL, wraps round to a huge unsigned
      // value and fails the bounds check below.
      size_t control = LOWORD(wparam) - static_cast<size_t>(kFirstControlId);
      if (HIWORD(wparam) == BN_CLICKED && control < handlers_.on_click.size() &&
          handlers_.on_click[control])
        Click(control);
      return 0;
    }
    case WM_CTLCOLORSTATIC: {
      auto it = std::find(controls_.begin(), controls_.end(), reinterpret_cast<HWND>(lparam));
      if (it == controls_.end()) break;
      const ControlDef& def = layout_.controls[static_cast<size_t>(it - controls_.begin())];
      int color = ColorIndex(def.color);
      // Other labels take the default colours. For an opaque one, the colour behind the letters
      // and the returned brush must be the same, or the text would stand in a box of another
      // shade.
      if (color < 0 || !def.opaque) break;
      HDC dc = reinterpret_cast<HDC>(wparam);
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(dc, GetSysColor(color));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(color));
    }
    case WM_CLOSE:
      // Destroying the window now would take the controls away from under the running handler;
      // Click posts the close again when the handler is done. When idle, the default handling
      // destroys the window, and WM_DESTROY then ends the message loop.
      if (busy_) {
        close_pending_ = true;
        return 0;
      }
      break;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

}  // namespace varnel::app

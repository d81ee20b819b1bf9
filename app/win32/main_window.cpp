/*
 * Puts the window described by MainLayout() on screen and stands between Windows and the
 * WindowLogic that decides what it shows. Build makes the window, then its fonts, then its
 * controls, and OnCreate runs after that. From then on OnMessage turns clicks, timer ticks and
 * close requests into calls on logic_, which answers through the WindowView methods. Pack threads
 * reach the window by a posted message, so their events are handled on the window's own thread.
 * What ShowStatus records about the label is read back when the label is placed, coloured or
 * pointed at.
 */
#include "main_window.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

#include "win32_strings.h"
#include "window_support.h"
#include "windows_command_line.h"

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
  // Minus one and not 0 stands for "none", because 0 is itself a system colour index
  // (COLOR_SCROLLBAR).
  return -1;
}

// A plain area in a system colour, whose index plus 1 is kept in its user
// data (0, as before it is set: the parent's). It passes its children's
// notifications on, so the window sees every button's click.
LRESULT CALLBACK PanelProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // Undoes the shift by one: COLOR_BTNFACE is 15, is stored as 16 and comes back as 15, while an
  // untouched 0 becomes -1 and leaves the painting to the default.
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
    case WM_CTLCOLORSTATIC:  // a check box's background and text
      if (color < 0) break;
      SetBkColor(reinterpret_cast<HDC>(wparam), GetSysColor(color));
      SetTextColor(reinterpret_cast<HDC>(wparam), GetSysColor(COLOR_WINDOWTEXT));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(color));
    case WM_COMMAND:
      return SendMessageW(GetParent(hwnd), message, wparam, lparam);
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// The window procedure comes in as a parameter because MainWindow::WindowProc is private and this
// is a free function. Results are not checked here: a class that is not registered shows up as a
// failed CreateWindowExW.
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
  // A top-level window has no parent to take a colour from, so kParent becomes the button face.
  int color = ColorIndex(background) < 0 ? COLOR_BTNFACE : ColorIndex(background);
  // A class brush given as a system colour must be the index plus 1, so that COLOR_SCROLLBAR,
  // which is 0, differs from no brush.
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

// One row of the layout as a child of `parent`, in the window's font.
Result<HWND> MakeControl(const ControlDef& def, HWND parent, HFONT font) {
  const wchar_t* cls = L"STATIC";
  DWORD style = WS_CHILD | WS_VISIBLE;
  DWORD extended = 0;
  switch (def.cls) {
    case ControlClass::kLabel:
      // SS_NOTIFY: a click on the status line, when it is a link, opens the
      // problems window.
      style |= SS_NOPREFIX | SS_LEFTNOWORDWRAP | SS_NOTIFY;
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
    case ControlClass::kCheckBox:
      cls = L"BUTTON";
      style |= BS_AUTOCHECKBOX | WS_TABSTOP;
      break;
  }
  const Rect& r = def.bounds;
  Result<HWND> made = Made(
      CreateWindowExW(extended, cls, Wide(def.text).c_str(), style, r.left, r.top, r.width,
                      r.height, parent,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(ControlId(def.role))),
                      GetModuleHandleW(nullptr), nullptr),
      cls);
  if (!made) return made;
  HWND control = *made;
  // The panel already exists here, so its colour is set afterwards; until then PanelProc reads 0
  // and takes the parent's.
  if (def.cls == ControlClass::kPanel)
    SetWindowLongPtrW(control, GWLP_USERDATA, ColorIndex(def.color) + 1);
  // The control uses the font without owning it, so the font must outlive the control. FALSE skips
  // the redraw.
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return control;
}

}  // namespace

void ShowErrorBox(HWND owner, const std::string& message) {
  MessageBoxW(owner, Wide(message).c_str(), Wide(kAppTitle).c_str(), MB_OK | MB_ICONERROR);
}

// OnCreate comes after Build because it may call back into the view, whose methods need the
// controls. If Build fails, the unique_ptr destroys whatever had been made by then.
Result<std::unique_ptr<MainWindow>> MainWindow::Create(Platform& platform,
                                                       WindowOptions options) {
  std::unique_ptr<MainWindow> window(new MainWindow(platform, std::move(options)));
  if (Result<> built = window->Build(); !built) return built.error();
  window->logic_->OnCreate();
  return window;
}

// The logic gets this object as its view while hwnd_ is still null, so nothing can be shown before
// Build. The open_file lambda holds `this`, which stays valid because the object lives on the heap
// and only its unique_ptr moves.
MainWindow::MainWindow(Platform& platform, WindowOptions options)
    : logic_(new WindowLogic(static_cast<WindowView&>(*this), platform, std::move(options))) {
  open_file = [this](const std::string& path) {
    // Above 32 when an application took the file.
    return reinterpret_cast<INT_PTR>(ShellExecuteW(hwnd_, L"open", Wide(path).c_str(), nullptr,
                                                   nullptr, SW_SHOWNORMAL)) > 32;
  };
  start_program = [](const std::vector<std::string>& argv) -> std::string {
    // CreateProcessW may write into the command line it is given, so it needs this modifiable
    // buffer and not a constant string.
    std::wstring line = Wide(CommandLineOf(argv));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
      return "cannot start " + argv[0] + ": error " + std::to_string(GetLastError());
    // Closing the two handles does not end the new process; it only gives up this program's hold
    // on it. The empty string returned below means success.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {};
  };
}

MainWindow::~MainWindow() {
  // A pack that still runs is stopped and waited for while the window can
  // still take its posts.
  logic_.reset();
  // The problems window goes before its owner, since destroying an owner also destroys the windows
  // it owns. The fonts go last because the controls and the problems window draw with them.
  problems_.reset();
  if (hwnd_) DestroyWindow(hwnd_);
  if (font_) DeleteObject(font_);
  if (link_font_) DeleteObject(link_font_);
}

bool MainWindow::Drops(const MSG& msg) const {
  // Mouse messages for the title bar and borders (WM_NC...) have numbers outside these two ranges,
  // so moving and closing the window still work during a pack. The problems window is owned and
  // not a child, so IsChild is false for it and its input passes too.
  const bool input = (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST) ||
                     (msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST);
  // The button stays live during a pack: it reads "Stop".
  return input && logic_ && logic_->Busy() && msg.hwnd != Control(Role::kPackButton) &&
         (msg.hwnd == hwnd_ || IsChild(hwnd_, msg.hwnd));
}

// The new handle is not stored here: `this` travels as the creation parameter, and WindowProc
// gives RouteMessage the hwnd_ member to work with. The fonts must exist before the loop, which
// hands font_ to each control.
Result<> MainWindow::Build() {
  const WindowDef& def = MainLayout().window;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  RegisterClasses(instance, WindowProc, def.color);
  DWORD style = def.sizeable ? WS_OVERLAPPEDWINDOW : WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
  Result<HWND> made = Made(CreateWindowExW(0, kWindowClass, L"", style | WS_CLIPCHILDREN,
                                           CW_USEDEFAULT, CW_USEDEFAULT, def.outer.width,
                                           def.outer.height, nullptr, nullptr, instance, this),
                           kWindowClass);
  if (!made) return made.error();
  MakeFonts();
  for (const ControlDef& c : MainLayout().controls) {
    // The parent is looked up among the controls made so far, so a panel's row must come before
    // the rows of its children. Otherwise the parent is null and a WS_CHILD window cannot be made.
    Result<HWND> control = MakeControl(c, c.parent ? Control(*c.parent) : hwnd_, font_);
    if (!control) return control.error();
    controls_[IndexOf(c.role)] = *control;
  }
  return Ok{};
}

void MainWindow::MakeFonts() {
  const WindowDef& def = MainLayout().window;
  HDC screen = GetDC(nullptr);
  LOGFONTW wanted{};
  // A negative height asks for the size of the characters without the extra space above them. A
  // point is 1/72 inch, so 9 points at 96 dots per inch give -12.
  wanted.lfHeight = -MulDiv(def.font_points, GetDeviceCaps(screen, LOGPIXELSY), 72);
  wanted.lfCharSet = DEFAULT_CHARSET;
  std::wstring face = Wide(def.font_name);
  // Cut to 31 characters, which leaves the last of the 32 places in the zeroed lfFaceName as the
  // terminator.
  face.resize(std::min<size_t>(face.size(), LF_FACESIZE - 1));
  std::copy(face.begin(), face.end(), wanted.lfFaceName);
  font_ = CreateFontIndirectW(&wanted);

  // Where that face is missing the system would pick any other; the
  // system's own dialog font is the better stand-in.
  wchar_t got[LF_FACESIZE] = L"";
  // CreateFontIndirectW succeeds even for a face that is not installed; the real one is known only
  // once the font is selected into a device context. The old font is put back before font_ may be
  // deleted, as a selected font must not be.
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
  LOGFONTW link{};
  // Copied from the font finally chosen, so that a link differs from plain status text by its
  // underline alone, even after the fallback above.
  GetObjectW(font_, sizeof link, &link);
  link.lfUnderline = TRUE;
  link_font_ = CreateFontIndirectW(&link);
}

void MainWindow::Arrange() {
  // controls_ is by role and is filled in the layout's order, so a filled last slot means the
  // others are filled as well.
  if (!controls_.back()) return;  // WM_SIZE while the controls are still being made
  RECT client;
  GetClientRect(hwnd_, &client);
  // Sizes stay zero except for the status label, the one control whose size is measured from its
  // text.
  std::vector<Size> current(kControlCount);
  current[IndexOf(Role::kStatusLabel)] = status_size_;
  Rects rects = ArrangeControls(MainLayout(), {client.right, client.bottom}, current);
  for (size_t i = 0; i < kControlCount; ++i)
    MoveWindow(controls_[i], rects[i].left, rects[i].top, rects[i].width, rects[i].height, TRUE);
}

void MainWindow::ShowFirst(int show_command) {
  // The origin of this area is negative when a monitor stands left of or above the primary one, so
  // it cannot be taken as 0, 0.
  Rect desktop{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
               GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
  RECT outer;
  GetWindowRect(hwnd_, &outer);
  Point at = CenteredOrigin(desktop, {outer.right - outer.left, outer.bottom - outer.top});
  SetWindowPos(hwnd_, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ShowWindow(hwnd_, show_command);
  // Paints at once, without waiting for the message loop to reach the WM_PAINT.
  UpdateWindow(hwnd_);
  SetFocus(Control(Role::kPackButton));
}

void MainWindow::ShowCaption(const std::string& text) {
  SetWindowTextW(hwnd_, Wide(text).c_str());
}

void MainWindow::ShowBar(BarShown bar) {
  HWND progress = Control(Role::kProgressBar);
  const LONG_PTR style = GetWindowLongPtrW(progress, GWL_STYLE);
  // The style bit itself records which mode the bar is in, so repeated calls in the same mode
  // leave the running animation alone. The 30 is the time in milliseconds between its steps.
  if (bar.busy != ((style & PBS_MARQUEE) != 0)) {
    SetWindowLongPtrW(progress, GWL_STYLE, bar.busy ? style | PBS_MARQUEE : style & ~PBS_MARQUEE);
    SendMessageW(progress, PBM_SETMARQUEE, bar.busy, 30);
  }
  if (bar.busy) return;
  // The range goes first because the control limits a position to the range it has at that moment.
  SendMessageW(progress, PBM_SETRANGE32, 0, bar.maximum);
  SendMessageW(progress, PBM_SETPOS, static_cast<WPARAM>(bar.value), 0);
}

void MainWindow::ShowStatus(const std::string& text, bool link) {
  HWND label = Control(Role::kStatusLabel);
  std::wstring wide = Wide(text);
  // Set before the font and text, because the label asks for its colours when it redraws and
  // WM_CTLCOLORSTATIC reads this flag.
  status_link_ = link;
  HFONT font = link ? link_font_ : font_;
  SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  SetWindowTextW(label, wide.c_str());
  // Measured in the font just chosen, then passed on by Arrange, since the label's place depends
  // on the size of its text.
  status_size_ = MeasureText(label, font, wide);
  Arrange();
}

void MainWindow::RepaintNow() {
  // RDW_UPDATENOW has the painting done before the call returns, so it works while the message
  // loop is not running.
  RedrawWindow(hwnd_, nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void MainWindow::PaintLater(std::chrono::milliseconds delay) {
  // Setting a timer whose id is in use replaces it, so at most one paint waits; WM_TIMER stops it
  // after its first tick.
  SetTimer(hwnd_, kFrameTimerId, static_cast<UINT>(delay.count()), nullptr);
}

// PostMessageW may be called from another thread and returns without waiting for the window. The
// message carries no data: it only says that events wait, and OnPackEvents deals with them.
void MainWindow::PostFromPackThread() { PostMessageW(hwnd_, kPackEventsMessage, 0, 0); }

void MainWindow::DropQueuedInput() {
  MSG msg;
  while (PeekMessageW(&msg, hwnd_, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
  }
  // Mouse input is first looked at without being removed, as it may be for another window of this
  // thread. Such a message stays queued and must end the loop, or the same one would be found
  // again forever.
  while (PeekMessageW(&msg, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_NOREMOVE)) {
    if (msg.hwnd != hwnd_ && !IsChild(hwnd_, msg.hwnd)) break;
    PeekMessageW(&msg, msg.hwnd, msg.message, msg.message, PM_REMOVE);
  }
  for (HWND control : controls_)
    while (PeekMessageW(&msg, control, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
    }
}

void MainWindow::ShowButton(const std::string& text, bool enabled) {
  HWND button = Control(Role::kPackButton);
  SetWindowTextW(button, Wide(text).c_str());
  EnableWindow(button, enabled);
}

void MainWindow::ShowPackOnSave(bool checked, bool enabled) {
  HWND box = Control(Role::kWatchBox);
  // BM_SETCHECK sends no BN_CLICKED, so showing the state does not come back to the logic as a
  // toggle by the user.
  SendMessageW(box, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
  EnableWindow(box, enabled);
}

// Makes the problems window at its first use and keeps it for later ones. If that fails, the
// list's text goes into the error box so the user still sees it, and as problems_ stays null the
// next call tries again.
bool MainWindow::MakeProblemsWindow(const ProblemsList& list) {
  if (problems_) return true;
  Result<std::unique_ptr<ProblemsWindow>> made = ProblemsWindow::Create(
      hwnd_, font_, [this](size_t row) { logic_->OnProblemActivated(row); });
  if (!made) {
    app::ShowErrorBox(hwnd_, made.error().Text() + "\n\n" + list.text);
    return false;
  }
  problems_ = std::move(made).value();
  return true;
}

void MainWindow::ShowProblems(const ProblemsList& list) {
  if (MakeProblemsWindow(list)) problems_->Show(list, true);
}

void MainWindow::UpdateProblems(const ProblemsList& list, bool open) {
  // An update alone does not create the window: that takes `open`. Unlike ShowProblems, this
  // passes false for `front`, so the user's focus stays where it is.
  if (!problems_ && !open) return;
  if (MakeProblemsWindow(list)) problems_->Show(list, false, open);
}

void MainWindow::ShowProblemsMessage(const std::string& text) {
  if (problems_) problems_->ShowMessage(text);
}

void MainWindow::CloseProblems() {
  if (problems_) problems_->Hide();
}

bool MainWindow::OpenFile(const std::string& path) { return open_file(path); }

std::string MainWindow::StartProgram(const std::vector<std::string>& argv) {
  return start_program(argv);
}

void MainWindow::ShowErrorBox(const std::string& message) {
  // A failure in OnCreate comes before ShowFirst, and a box owned by a hidden window would have
  // nothing visible to belong to.
  app::ShowErrorBox(IsWindowVisible(hwnd_) ? hwnd_ : nullptr, message);
}

// Posted, so the caller finishes first and the close then takes the same path through
// OnCloseRequested as the title bar's button.
void MainWindow::CloseWindow() { PostMessageW(hwnd_, WM_CLOSE, 0, 0); }

LRESULT CALLBACK MainWindow::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return RouteMessage(hwnd, message, wparam, lparam, &MainWindow::hwnd_, &MainWindow::OnMessage);
}

LRESULT MainWindow::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SIZE:
      // A minimised window has an empty client area, which would squeeze the controls to nothing.
      if (wparam != SIZE_MINIMIZED) Arrange();
      return 0;
    case WM_GETMINMAXINFO: {
      // The least size shows every control whole; no taller than designed.
      const Size least = MinimumClient(MainLayout());
      // Layout sizes are for the client area, but Windows wants outer ones. The call pushes the
      // left and top below zero, so the size is a difference: 0 to 300 with borders of 8 becomes
      // -8 to 308, which is 316.
      RECT outer{0, 0, least.width, MaximumClientHeight(MainLayout())};
      AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE)), FALSE,
                         static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)));
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      info->ptMinTrackSize = {outer.right - outer.left, outer.bottom - outer.top};
      // Only the height is capped; the width keeps the limits Windows filled in, so the window can
      // still be widened.
      info->ptMaxTrackSize.y = outer.bottom - outer.top;
      info->ptMaxSize.y = outer.bottom - outer.top;
      return 0;
    }
    case WM_COMMAND:
      // BN_CLICKED and STN_CLICKED are both 0, so it is the control id that tells the three cases
      // apart. Clicks inside a panel arrive here because PanelProc passes them on.
      if (HIWORD(wparam) == BN_CLICKED && LOWORD(wparam) == ControlId(Role::kPackButton))
        logic_->OnPackClicked();
      if (HIWORD(wparam) == BN_CLICKED && LOWORD(wparam) == ControlId(Role::kWatchBox))
        logic_->OnPackOnSaveToggled(
            SendMessageW(Control(Role::kWatchBox), BM_GETCHECK, 0, 0) == BST_CHECKED);
      if (HIWORD(wparam) == STN_CLICKED && LOWORD(wparam) == ControlId(Role::kStatusLabel))
        logic_->OnStatusClicked();
      return 0;
    case kPackEventsMessage:
      // Null while the destructor resets logic_: unique_ptr clears its pointer before it deletes
      // the object, and a posted message may still arrive then.
      if (logic_) logic_->OnPackEvents();
      return 0;
    case WM_SETCURSOR:
      if (status_link_ && reinterpret_cast<HWND>(wparam) == Control(Role::kStatusLabel)) {
        SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32649)));  // IDC_HAND
        return TRUE;
      }
      break;
    case WM_CTLCOLORSTATIC: {
      auto it = std::find(controls_.begin(), controls_.end(), reinterpret_cast<HWND>(lparam));
      // This message goes to a control's direct parent, so controls inside a panel are coloured by
      // PanelProc and not here.
      if (it == controls_.end()) break;
      size_t index = static_cast<size_t>(it - controls_.begin());
      // A position in controls_ is a role's index and is used here for the layout's rows too, so
      // those rows must stand in the order of the roles.
      int color = ColorIndex(MainLayout().controls[index].color);
      if (color < 0) break;
      HDC dc = reinterpret_cast<HDC>(wparam);
      const bool link = status_link_ && it == controls_.begin() + IndexOf(Role::kStatusLabel);
      // A link in the blue links have on Windows.
      SetTextColor(dc, link ? RGB(0, 102, 204) : GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(dc, GetSysColor(color));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(color));
    }
    case WM_TIMER:
      if (wparam != kFrameTimerId) break;
      KillTimer(hwnd_, kFrameTimerId);
      logic_->OnFrameDue();
      return 0;
    case WM_CLOSE:
      // Returning 0 keeps the window open. When the logic agrees, DefWindowProcW destroys the
      // window, and WM_DESTROY then ends the message loop.
      if (!logic_->OnCloseRequested()) return 0;
      break;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

}  // namespace varnel::app

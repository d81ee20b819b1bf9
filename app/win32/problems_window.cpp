/*
 * Shows the problems a pack found in a sortable list, with the focused row written out below it,
 * and copies all or some of them to the clipboard. Create builds the window hidden, and Show then
 * fills it and may bring it up. The problems stay in shown_ in the order given, while order_ holds
 * the index into shown_ for each display row, so sorting rearranges only order_ and refills the
 * list. Code that starts from a display row goes through IndexAt to reach its problem. Closing the
 * window only hides it; the destructor destroys it.
 */
#include "problems_window.h"

#include <commctrl.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "win32_strings.h"
#include "window_support.h"

namespace varnel::app {
namespace {

const wchar_t kProblemsClass[] = L"VarnelProblems";
// The problems window's controls.
constexpr int kProblemsListId = 200;
constexpr int kCopyProblemsId = 201;
constexpr int kDetailId = 202;

// `utf8` as Windows' text, whose lines end with CR LF (the clipboard's, an
// edit control's).
std::wstring WindowsText(const std::string& utf8) {
  std::wstring text;
  for (wchar_t c : Wide(utf8)) {
    // "a\nb" comes out as "a\r\nb". The input must use bare line feeds, since a CR already there
    // is kept and would be doubled.
    if (c == L'\n') text += L'\r';
    text += c;
  }
  return text;
}

// A font of fixed width as tall as `like`, for the detail: the caret under a
// source line lines up only in one.
HFONT FixedFontLike(HFONT like) {
  LOGFONTW font{};
  // A negative height asks for a character height rather than a cell height, so -12 is the
  // fallback when there is no font to measure against.
  if (!like || !GetObjectW(like, sizeof font, &font)) font.lfHeight = -12;
  // Zero lets Windows pick the width that suits the height; the width of a proportional font would
  // distort this one.
  font.lfWidth = 0;
  font.lfWeight = FW_NORMAL;
  font.lfItalic = font.lfUnderline = font.lfStrikeOut = FALSE;
  // Guides the choice of a substitute when the face named below is not installed.
  font.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
  const wchar_t kFace[] = L"Consolas";
  // std::end of the array lies past its terminating null, so the null is copied too.
  std::copy(std::begin(kFace), std::end(kFace), font.lfFaceName);
  return CreateFontIndirectW(&font);
}

}  // namespace

ProblemsWindow::~ProblemsWindow() {
  // The window goes first, because its detail control still uses fixed_font_. font_ was lent by
  // the caller and is not deleted here.
  if (hwnd_) DestroyWindow(hwnd_);
  if (fixed_font_) DeleteObject(fixed_font_);
}

// Each early return hands back an error and lets the unique_ptr destroy what was made so far, so a
// caller gets either a window with all its controls or none.
Result<std::unique_ptr<ProblemsWindow>> ProblemsWindow::Create(
    HWND owner, HFONT font, std::function<void(size_t row)> on_activated) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&controls);
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = instance;
  window_class.hIcon = LoadIconW(instance, L"MAINICON");
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  // A system colour serves as a class brush only as its index plus one.
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  window_class.lpszClassName = kProblemsClass;
  RegisterClassExW(&window_class);  // fails harmlessly once it is registered

  std::unique_ptr<ProblemsWindow> window(new ProblemsWindow);
  window->font_ = font;
  window->on_activated_ = std::move(on_activated);
  RECT frame{0, 0, 0, 0};
  // Around an empty client area the rectangle becomes the frame alone: if it turned into -8, -31,
  // 8, 8, the frame would take 16 by 39 pixels.
  AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  Size client = kProblemsClient;
  // Without an owner, or when its monitor cannot be read, the client size stays kProblemsClient.
  if (owner && GetMonitorInfoW(MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &monitor)) {
    const RECT& work = monitor.rcWork;
    client = ProblemsClientFor({work.left, work.top, work.right - work.left, work.bottom - work.top},
                               {frame.right - frame.left, frame.bottom - frame.top});
  }
  RECT outer{0, 0, client.width, client.height};
  AdjustWindowRectEx(&outer, WS_OVERLAPPEDWINDOW, FALSE, 0);
  std::wstring title = L"Problems \u2014 " + Wide(kAppTitle);
  Result<HWND> made =
      Made(CreateWindowExW(0, kProblemsClass, title.c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                           CW_USEDEFAULT, CW_USEDEFAULT, outer.right - outer.left,
                           outer.bottom - outer.top, owner, nullptr, instance, window.get()),
           kProblemsClass);
  if (!made) return made.error();
  // Nothing here assigns hwnd_: it is set while CreateWindowExW runs, by the window procedure,
  // which is given the object as the creation parameter.
  HWND hwnd = window->hwnd_;
  RECT owner_outer, own_outer;
  if (owner && GetWindowRect(owner, &owner_outer) && GetWindowRect(hwnd, &own_outer) &&
      GetMonitorInfoW(MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &monitor)) {
    const RECT& work = monitor.rcWork;
    Point at = OriginNextTo(
        {owner_outer.left, owner_outer.top, owner_outer.right - owner_outer.left,
         owner_outer.bottom - owner_outer.top},
        {own_outer.right - own_outer.left, own_outer.bottom - own_outer.top},
        {work.left, work.top, work.right - work.left, work.bottom - work.top});
    // The window is moved only now because its real outer size can be read only once it exists. It
    // has not been shown yet, so the move is not seen.
    SetWindowPos(hwnd, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  std::optional<Error> failure;  // the first child that could not be made
  // Children start with no size, and Arrange places them later. For a child window the menu
  // argument carries the control's id, which WM_COMMAND and WM_NOTIFY report back.
  auto child = [&](DWORD extended, const wchar_t* cls, const wchar_t* text, DWORD style,
                   int id) -> HWND {
    Result<HWND> control = Made(CreateWindowExW(extended, cls, text, WS_CHILD | WS_VISIBLE | style,
                                                0, 0, 0, 0, hwnd,
                                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                                instance, nullptr),
                                cls);
    if (!control) {
      // Later children are still attempted after a failure, but the first error is the one kept,
      // so a single check after the last child is enough.
      if (!failure) failure = control.error();
      return nullptr;
    }
    SendMessageW(*control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return *control;
  };
  window->heading_ = child(0, L"STATIC", L"", SS_NOPREFIX | SS_LEFTNOWORDWRAP, -1);
  window->list_ = child(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                        LVS_REPORT | LVS_SHOWSELALWAYS | WS_TABSTOP, kProblemsListId);
  window->copy_ = child(0, L"BUTTON", Wide(kCopyProblemsText).c_str(),
                        BS_PUSHBUTTON | WS_TABSTOP, kCopyProblemsId);
  window->message_ = child(0, L"STATIC", L"", SS_NOPREFIX, -1);
  // Made last, since Arrange takes a non-null detail_ as the sign that the other controls exist.
  // Horizontal scrolling instead of wrapping keeps a caret under its source line.
  window->detail_ = child(WS_EX_CLIENTEDGE, L"EDIT", L"",
                          ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL | ES_AUTOVSCROLL |
                              WS_HSCROLL | WS_VSCROLL | WS_TABSTOP,
                          kDetailId);
  if (failure) return *failure;
  // If this font cannot be made, the detail keeps the ordinary one that child() gave it.
  window->fixed_font_ = FixedFontLike(font);
  if (window->fixed_font_)
    SendMessageW(window->detail_, WM_SETFONT, reinterpret_cast<WPARAM>(window->fixed_font_),
                 FALSE);
  SendMessageW(window->list_, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT,
               LVS_EX_FULLROWSELECT);
  // Starting widths only: FitColumns resizes the first and the last, while 50 and 70 stay until
  // the user drags them.
  const int widths[] = {240, 50, 70, 400};
  static_assert(std::size(widths) == std::size(kProblemColumns));
  for (int i = 0; i < static_cast<int>(std::size(widths)); ++i) {
    std::wstring heading = Wide(kProblemColumns[i]);
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM | LVCF_FMT;
    // Column 1 holds line numbers, which read best with their last digits aligned.
    column.fmt = i == 1 ? LVCFMT_RIGHT : LVCFMT_LEFT;
    column.cx = widths[i];
    column.pszText = heading.data();
    column.iSubItem = i;
    SendMessageW(window->list_, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
  }
  // Sizes that arrived during creation were ignored, so the first layout has to be asked for.
  window->Arrange();
  return window;
}

// With `front` the window is raised and takes the keyboard; with `open` alone a hidden window
// appears without taking it; with neither, only the contents change. What the user selected,
// focused and scrolled to must be read before shown_ and order_ are replaced, as display rows mean
// nothing without them.
void ProblemsWindow::Show(const ProblemsList& list, bool front, bool open) {
  SetWindowTextW(hwnd_, Wide(list.title).c_str());
  SetWindowTextW(heading_, Wide(list.heading).c_str());
  // What the user had selected and scrolled to, found again by its text.
  auto key = [](const ProblemRow& r) {
    // The null characters keep fields apart: file "a" with line "12" would otherwise match file
    // "a1" with line "2". Rows alike in all four fields share a key, so selecting one selects its
    // twins after an update.
    return r.file + '\0' + r.line + '\0' + r.kind + '\0' + r.message;
  };
  std::vector<std::string> selected;
  // The search starts before the first row at -1 and returns -1 when no selected row is left.
  for (int row = -1; (row = static_cast<int>(SendMessageW(list_, LVM_GETNEXTITEM, row,
                                                           LVNI_SELECTED))) >= 0;)
    selected.push_back(key(shown_.rows[IndexAt(row)]));
  const size_t was_focused = IndexAt(FocusedRow());
  const std::string focused =
      was_focused < shown_.rows.size() ? key(shown_.rows[was_focused]) : std::string();
  const int top = static_cast<int>(SendMessageW(list_, LVM_GETTOPINDEX, 0, 0));
  shown_ = list;
  order_.resize(list.rows.size());
  for (size_t i = 0; i < order_.size(); ++i) order_[i] = i;
  // Drawing stays off until the rows, selection and scroll position are back, so that the refill
  // does not flicker.
  SendMessageW(list_, WM_SETREDRAW, FALSE, 0);
  // This empties the list and with it the selection and focus, which is why they are restored
  // after it.
  SortBy(-1);  // the order the user chose, and the rows filled
  for (int row = 0; row < static_cast<int>(order_.size()); ++row) {
    if (std::find(selected.begin(), selected.end(), key(shown_.rows[order_[row]])) ==
        selected.end())
      continue;
    LVITEMW state{};
    state.stateMask = state.state = LVIS_SELECTED;
    SendMessageW(list_, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&state));
  }
  const int rows = static_cast<int>(order_.size());
  // The row the user was on, or the first.
  int focus = 0;
  // A key contains separators and so is never empty; an empty one means no row had the focus.
  // Among identical rows the last one wins.
  for (int row = 0; row < rows; ++row)
    if (!focused.empty() && key(shown_.rows[order_[row]]) == focused) focus = row;
  if (rows > 0) FocusRow(focus);
  if (top > 0 && rows > 0) {
    const int page = static_cast<int>(SendMessageW(list_, LVM_GETCOUNTPERPAGE, 0, 0));
    // Two steps put the old top row back on top. With top 20 and 10 rows a page, showing row 29
    // scrolls rows 20 to 29 into view, and the second call finds row 20 already there. The second
    // call alone would leave row 20 at the bottom. In a shorter list both targets stop at the last
    // row.
    SendMessageW(list_, LVM_ENSUREVISIBLE, std::min(rows - 1, top + std::max(page, 1) - 1), FALSE);
    SendMessageW(list_, LVM_ENSUREVISIBLE, std::min(rows - 1, top), FALSE);
  }
  SendMessageW(list_, WM_SETREDRAW, TRUE, 0);
  ShowDetail();
  if (front) {
    ShowWindow(hwnd_, IsIconic(hwnd_) ? SW_RESTORE : IsWindowVisible(hwnd_) ? SW_SHOW : SW_SHOWNORMAL);
    SetForegroundWindow(hwnd_);
    SetFocus(list_);
  } else if (open && !IsWindowVisible(hwnd_)) {
    ShowWindow(hwnd_, SW_SHOWNOACTIVATE);
  }
}

// Turns a display row into an index into shown_.rows. A row out of range, such as the -1 for no
// focus, gives the number of rows, which callers must test for before using it as an index.
size_t ProblemsWindow::IndexAt(int display_row) const {
  return display_row >= 0 && static_cast<size_t>(display_row) < order_.size()
             ? order_[static_cast<size_t>(display_row)]
             : shown_.rows.size();
}

int ProblemsWindow::FocusedRow() const {
  return static_cast<int>(
      SendMessageW(list_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
}

// Moves the focus without selecting the row or scrolling to it.
void ProblemsWindow::FocusRow(int row) {
  LVITEMW focus{};
  focus.stateMask = focus.state = LVIS_FOCUSED;
  SendMessageW(list_, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&focus));
}

// A column of -1 sorts again by the present column and direction, for new contents; Show then
// restores the focus itself.
void ProblemsWindow::SortBy(int column) {
  // A click on a heading keeps the row the user is on: found again after.
  const size_t focused = column >= 0 ? IndexAt(FocusedRow()) : shown_.rows.size();
  if (column >= 0) {
    // Clicking column 2 sorts it ascending, a second click descending, a third ascending again;
    // another column starts ascending.
    descending_ = column == sort_column_ && !descending_;
    sort_column_ = column;
  }
  // By the column, then by the list's own order (file, then line).
  auto less = [this](size_t a, size_t b) {
    const ProblemRow &x = shown_.rows[a], &y = shown_.rows[b];
    // Lines compare as numbers, so "9" comes before "10", which as text would be the other way
    // round. Column 0 has no test of its own and falls through to the list's own order.
    if (sort_column_ == 1 && x.line != y.line) {
      return std::atoi(x.line.c_str()) < std::atoi(y.line.c_str());
    }
    if (sort_column_ == 2 && x.kind != y.kind) return x.kind < y.kind;
    if (sort_column_ == 3 && x.message != y.message) return x.message < y.message;
    return a < b;
  };
  std::sort(order_.begin(), order_.end(), less);
  // Rows with equal cells are reversed too, so the later one in the list comes first.
  if (descending_) std::reverse(order_.begin(), order_.end());
  Fill();
  if (focused >= shown_.rows.size()) return;
  const auto at = std::find(order_.begin(), order_.end(), focused);
  // order_ holds each index once, so the search always finds the row.
  FocusRow(static_cast<int>(at - order_.begin()));
  ShowDetail();
}

// Rebuilds the rows from shown_ and order_, which must agree in size, so that display row n shows
// shown_.rows[order_[n]].
void ProblemsWindow::Fill() {
  SendMessageW(list_, LVM_DELETEALLITEMS, 0, 0);
  for (size_t row = 0; row < order_.size(); ++row) {
    const ProblemRow& r = shown_.rows[order_[row]];
    // The items point into these strings, which must live until the messages below return.
    std::vector<std::wstring> cells;
    for (const std::string& cell : r.Cells()) cells.push_back(Wide(cell));
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = static_cast<int>(row);
    item.pszText = cells[0].data();
    int at = static_cast<int>(SendMessageW(list_, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    for (int sub = 1; sub < static_cast<int>(cells.size()); ++sub) {
      LVITEMW cell{};
      cell.iSubItem = sub;
      cell.pszText = cells[sub].data();
      SendMessageW(list_, LVM_SETITEMTEXTW, at, reinterpret_cast<LPARAM>(&cell));
    }
  }
  // Automatic widths are measured from the rows, so this comes after they are in.
  FitColumns();
}

void ProblemsWindow::ShowDetail() {
  const int row = FocusedRow();
  // With no focused row the text is empty, which clears the detail.
  const std::wstring text = WindowsText(row >= 0 ? DetailOf(shown_, IndexAt(row)) : "");
  SetWindowTextW(detail_, text.c_str());
}

void ProblemsWindow::ShowMessage(const std::string& text) {
  SetWindowTextW(message_, Wide(text).c_str());
  ShowWindow(message_, text.empty() ? SW_HIDE : SW_SHOW);
}

void ProblemsWindow::Hide() { ShowWindow(hwnd_, SW_HIDE); }

// Takes the list's ready-made text, so neither sorting nor selection affects it.
void ProblemsWindow::CopyAll() { CopyText(shown_.text); }

void ProblemsWindow::CopySelected() {
  std::vector<size_t> rows;
  for (int row = -1; (row = static_cast<int>(SendMessageW(list_, LVM_GETNEXTITEM, row,
                                                           LVNI_SELECTED))) >= 0;)
    rows.push_back(IndexAt(row));
  CopyText(CopiedRows(shown_, std::move(rows)));
}

void ProblemsWindow::SelectAll() {
  LVITEMW state{};
  state.stateMask = state.state = LVIS_SELECTED;
  // Item -1 applies the state to all rows at once.
  SendMessageW(list_, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&state));
}

void ProblemsWindow::CopyText(const std::string& utf8) {
  const std::wstring text = WindowsText(utf8);
  // When another program holds the clipboard nothing is copied and its contents stay as they were.
  if (!OpenClipboard(hwnd_)) return;
  EmptyClipboard();
  // One more character for the terminating null that CF_UNICODETEXT requires.
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    if (void* at = GlobalLock(memory)) {
      std::copy_n(text.c_str(), text.size() + 1, static_cast<wchar_t*>(at));
      GlobalUnlock(memory);
      // On success the system owns the memory and it must not be freed here; on failure it is
      // still ours.
      if (!SetClipboardData(CF_UNICODETEXT, memory)) GlobalFree(memory);
    } else {
      GlobalFree(memory);
    }
  }
  CloseClipboard();
}

void ProblemsWindow::FitColumns() {
  // The file column as wide as its longest name, the message column (the
  // last) at least as wide as the room the others leave, so that no scroll
  // bar shows while it fits.
  constexpr int kMessage = static_cast<int>(std::size(kProblemColumns)) - 1;
  auto width = [this](int column) {
    return static_cast<int>(SendMessageW(list_, LVM_GETCOLUMNWIDTH, column, 0));
  };
  SendMessageW(list_, LVM_SETCOLUMNWIDTH, 0, LVSCW_AUTOSIZE);
  // The 12 pixels are padding: a measured 90 becomes 102 and is raised to the minimum of 120.
  SendMessageW(list_, LVM_SETCOLUMNWIDTH, 0, std::max(width(0) + 12, 120));
  SendMessageW(list_, LVM_SETCOLUMNWIDTH, kMessage, LVSCW_AUTOSIZE);
  RECT client;
  GetClientRect(list_, &client);
  int room = client.right;
  for (int column = 0; column < kMessage; ++column) room -= width(column);
  // In a list 760 wide with other columns of 240, 50 and 70, the room is 400. A message measured
  // at 300 gets all 400; one of 500 gets 512, and the list scrolls sideways.
  SendMessageW(list_, LVM_SETCOLUMNWIDTH, kMessage, std::max(width(kMessage) + 12, room));
}

void ProblemsWindow::Arrange() {
  if (!detail_) return;  // WM_SIZE while the controls are still being made
  RECT client;
  GetClientRect(hwnd_, &client);
  // kDetailLines of its font, its edges and the scroll bar that a long line brings.
  const int detail_height = MeasureText(detail_, fixed_font_ ? fixed_font_ : font_, L"Xg").height *
                                kDetailLines +
                            4 * GetSystemMetrics(SM_CYEDGE) + GetSystemMetrics(SM_CYHSCROLL);
  ProblemsPlaces places = PlaceProblemsWindow(
      {client.right, client.bottom}, MeasureText(heading_, font_, L"Xg").height, detail_height);
  auto place = [](HWND control, const Rect& r) {
    MoveWindow(control, r.left, r.top, r.width, r.height, TRUE);
  };
  place(heading_, places.heading);
  place(list_, places.list);
  place(detail_, places.detail);
  place(copy_, places.copy_button);
  place(message_, places.message);
  // The message column fills the list's width, so it is fitted after the list has its new size.
  FitColumns();
}

LRESULT CALLBACK ProblemsWindow::WindowProc(HWND hwnd, UINT message, WPARAM wparam,
                                            LPARAM lparam) {
  return RouteMessage(hwnd, message, wparam, lparam, &ProblemsWindow::hwnd_,
                      &ProblemsWindow::OnMessage);
}

LRESULT ProblemsWindow::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SIZE:
      // A minimized window has no client area to lay out, so the controls keep their places.
      if (wparam != SIZE_MINIMIZED) Arrange();
      return 0;
    case WM_GETMINMAXINFO: {
      // The limit is kept for the client area, but Windows wants the outer size, so the frame is
      // added.
      RECT least{0, 0, kProblemsMinClient.width, kProblemsMinClient.height};
      AdjustWindowRectEx(&least, WS_OVERLAPPEDWINDOW, FALSE, 0);
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      info->ptMinTrackSize = {least.right - least.left, least.bottom - least.top};
      return 0;
    }
    case WM_COMMAND:
      if (LOWORD(wparam) == kCopyProblemsId && HIWORD(wparam) == BN_CLICKED) CopyAll();
      // Escape arrives as this command when the message loop passes keys through IsDialogMessage.
      if (LOWORD(wparam) == IDCANCEL) Hide();  // Escape
      return 0;
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lparam);
      if (header->idFrom != kProblemsListId) break;
      if (header->code == LVN_COLUMNCLICK) {
        SortBy(reinterpret_cast<NMLISTVIEW*>(lparam)->iSubItem);
        return 0;
      }
      // A negative key state means Ctrl is held down.
      if (header->code == LVN_KEYDOWN && GetKeyState(VK_CONTROL) < 0) {
        const WORD key = reinterpret_cast<NMLVKEYDOWN*>(lparam)->wVKey;
        if (key == 'A') SelectAll();
        if (key == 'C') CopySelected();
        return 0;
      }
      if (header->code == LVN_ITEMCHANGED) {
        const auto* changed = reinterpret_cast<NMLISTVIEW*>(lparam);
        // The bits that differ are those that changed: from selected (2) to selected and focused
        // (3) leaves 1, the focus. A change of selection alone leaves the detail as it is.
        const UINT flipped = changed->uNewState ^ changed->uOldState;
        if ((changed->uChanged & LVIF_STATE) && (flipped & LVIS_FOCUSED)) ShowDetail();
        return 0;
      }
      if (header->code != LVN_ITEMACTIVATE) break;
      int row = reinterpret_cast<NMITEMACTIVATE*>(lparam)->iItem;
      // An activation that names no item falls back on the focused row.
      if (row < 0) row = static_cast<int>(SendMessageW(list_, LVM_GETNEXTITEM, -1, LVNI_FOCUSED));
      // The callback gets the index into the list given to Show, whatever the sorting.
      if (row >= 0 && on_activated_) on_activated_(IndexAt(row));
      return 0;
    }
    case WM_CLOSE:
      Hide();  // kept, to be shown again
      return 0;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

}  // namespace varnel::app

// The Win32 window: where its controls stand for a client size, the status
// label following its text, and a click on "Pack Scripts" running a real pack
// on its own threads while the message loop runs, whose problems fill the
// problems window.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console.h"
#include "files.h"
#include "gated_platform.h"
#include "main_window.h"
#include "stand_in_chunk.h"
#include "win32_strings.h"

namespace varnel::app {
namespace {

using namespace varnel::testing;

RECT RectIn(HWND control) {
  RECT r;
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

std::string TextOf(HWND hwnd) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return Utf8(text);
}

// Closes every message box the thread opens and keeps its caption and text.
struct ErrorBoxWatcher {
  ErrorBoxWatcher() {
    watcher = this;
    hook = SetWindowsHookExW(WH_CBT, OnCbt, nullptr, GetCurrentThreadId());
  }
  ~ErrorBoxWatcher() {
    UnhookWindowsHookEx(hook);
    watcher = nullptr;
  }
  static LRESULT CALLBACK OnCbt(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HCBT_ACTIVATE) {
      auto box = reinterpret_cast<HWND>(wparam);
      wchar_t cls[32] = L"";
      GetClassNameW(box, cls, 32);
      if (std::wstring(cls) == L"#32770") {
        watcher->captions.push_back(TextOf(box));
        watcher->texts.push_back(TextOf(GetDlgItem(box, 0xFFFF)));  // the message's static
        PostMessageW(box, WM_COMMAND, IDOK, 0);
      }
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
  }
  static inline ErrorBoxWatcher* watcher = nullptr;
  HHOOK hook;
  std::vector<std::string> captions, texts;
};

// Presses and releases the left mouse button over `control`, as a user does.
void ClickOn(HWND control) {
  RECT r;
  GetWindowRect(control, &r);
  SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  INPUT input[2] = {};
  input[0].type = input[1].type = INPUT_MOUSE;
  input[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  input[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(2, input, sizeof(INPUT));
}

// A cell of a report-view ListView.
std::string CellOf(HWND list, int row, int column) {
  wchar_t text[512] = L"";
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = text;
  item.cchTextMax = 512;
  SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
  return Utf8(text);
}

std::string ClipboardText() {
  std::string text;
  if (!OpenClipboard(nullptr)) return text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (auto* wide = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = Utf8(wide);
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

class MainWindowTest : public ::testing::Test {
 protected:
  void TearDown() override {
    platform_.Release();  // a pack held at the gate ends before the window waits for it
    window_.reset();
  }

  void Open(WindowOptions options = {}) {
    options.pack.compiler = compiler_;
    options.pack.jobs = 1;
    auto made = MainWindow::Create(platform_, options);
    ASSERT_TRUE(made) << made.error().Text();
    window_ = std::move(made).value();
    window_->open_file = [this](const std::string& path) {
      opened_.push_back(path);
      return true;
    };
    window_->ShowFirst(SW_SHOWNOACTIVATE);
  }

  // Dispatches messages as the program's loop does, dropping what the window
  // drops, until `done` holds; false when the deadline passes first.
  template <typename Done>
  bool RunMessages(Done done) {
    const ULONGLONG deadline = GetTickCount64() + 1000ull * kDeadline.count();
    while (!done()) {
      if (GetTickCount64() > deadline) return false;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (window_ && window_->Drops(msg)) {
          ++dropped_;
          continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
    return true;
  }

  bool PackToEnd() {
    SendMessageW(Control(Role::kPackButton), BM_CLICK, 0, 0);
    return RunMessages([&] { return !window_->Logic().Busy(); });
  }

  HWND Control(Role role) { return window_->Control(role); }

  SIZE Client() {
    RECT r;
    GetClientRect(window_->Handle(), &r);
    return {r.right, r.bottom};
  }

  // A path from the build may be relative to the current drive; it is fixed
  // to the drive it is on before the workspace is entered.
  std::string compiler_ = Utf8(std::filesystem::absolute(Wide(STAND_IN_LUAC)).wstring());
  varnel::testing::Workspace workspace_;
  GatedPlatform platform_;
  std::unique_ptr<MainWindow> window_;
  std::vector<std::string> opened_;
  int dropped_ = 0;  ///< input messages the loop dropped
};

// Every size asked for: at least the minimum, no taller than designed, each
// control where the layout puts it.
TEST_F(MainWindowTest, ControlsFollowTheLayoutAtEveryWindowSize) {
  WriteFile(Native("source/a.lua"), "x = 1");
  ASSERT_NO_FATAL_FAILURE(Open());
  EXPECT_TRUE(Exists("data")) << "OnCreate makes the data folder";
  const Size least = MinimumClient(MainLayout());
  const int tallest = MaximumClientHeight(MainLayout());
  for (SIZE outer : {SIZE{488, 120}, SIZE{700, 300}, SIZE{300, 110}, SIZE{60, 40}}) {
    SetWindowPos(window_->Handle(), nullptr, 0, 0, outer.cx, outer.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    SIZE c = Client();
    SCOPED_TRACE(std::to_string(c.cx) + " x " + std::to_string(c.cy));
    EXPECT_GE(c.cx, least.width);
    EXPECT_EQ(c.cy, tallest);
    std::vector<Size> current(kControlCount);
    for (size_t i = 0; i < kControlCount; ++i) {
      RECT r = RectIn(Control(static_cast<Role>(i)));
      current[i] = {r.right - r.left, r.bottom - r.top};
    }
    const Rects rects = ArrangeControls(MainLayout(), {c.cx, c.cy}, current);
    for (size_t i = 0; i < kControlCount; ++i) {
      RECT got = RectIn(Control(static_cast<Role>(i)));
      const Rect& r = rects[i];
      EXPECT_EQ((std::vector<LONG>{got.left, got.top, got.right, got.bottom}),
                (std::vector<LONG>{r.left, r.top, r.left + r.width, r.top + r.height}))
          << "control " << i;
    }
  }
}

event::ScriptDone Packed(const std::string& name, int32_t done) {
  return {Stage::kPacking, Native("data/" + name), Native("source/" + name), Outcome::kCompiled,
          "", done};
}

TEST_F(MainWindowTest, StatusLabelTakesTheSizeOfItsText) {
  WindowOptions options;  // every change a frame after the last paint: each is painted
  options.clock = [now = std::chrono::steady_clock::time_point{}]() mutable {
    return now += kFrameTime;
  };
  ASSERT_NO_FATAL_FAILURE(Open(options));
  HWND label = Control(Role::kStatusLabel);
  RECT empty = RectIn(label);
  EXPECT_GT(empty.right - empty.left, 0);

  window_->Logic().ShowEvent(Packed("town.lua", 1));
  RECT text = RectIn(label);
  EXPECT_EQ(TextOf(label), "Packing File: town.lua");
  EXPECT_GT(text.right - text.left, 3 * (empty.right - empty.left));
  EXPECT_EQ(text.left, 8);
  EXPECT_EQ(text.bottom - text.top, empty.bottom - empty.top);

  window_->Logic().ShowEvent(Packed(std::string(200, 'W'), 2));
  EXPECT_GT(RectIn(label).right, Client().cx) << "a long text runs past the edge, unwrapped";
}

TEST_F(MainWindowTest, APackEndsFinishedOrWithItsProblemsListed) {
  WriteFile(Native("source/good.lua"), "x = 1");
  ASSERT_NO_FATAL_FAILURE(Open());
  ErrorBoxWatcher boxes;
  ASSERT_TRUE(PackToEnd());
  EXPECT_EQ(ReadFile(Native("data/good.lua")), StandInChunk("x = 1"));
  EXPECT_EQ(TextOf(window_->Handle()), "Varnel");
  EXPECT_EQ(TextOf(Control(Role::kStatusLabel)), "Finished");
  HWND bar = Control(Role::kProgressBar);
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 1);
  EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 1);
  EXPECT_EQ(window_->Problems(), nullptr);

  WriteFile(Native("source/bad2.lua"), "x = FAIL");
  WriteFile(Native("source/bad1.lua"), "y = FAIL");
  SetWindowPos(window_->Handle(), nullptr, 20, 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  ASSERT_TRUE(PackToEnd());
  EXPECT_TRUE(boxes.captions.empty()) << "problems do not go to an error box";
  EXPECT_EQ(TextOf(window_->Handle()), "Varnel");
  EXPECT_EQ(TextOf(Control(Role::kStatusLabel)), "Done with 2 problems");
  ProblemsWindow* problems = window_->Problems();
  ASSERT_NE(problems, nullptr);
  EXPECT_TRUE(IsWindowVisible(problems->Handle()));
  EXPECT_EQ(GetWindow(problems->Handle(), GW_OWNER), window_->Handle());
  EXPECT_TRUE(GetWindowLongPtrW(problems->Handle(), GWL_STYLE) & WS_THICKFRAME) << "resizable";
  RECT main_outer, problems_outer;
  GetWindowRect(window_->Handle(), &main_outer);
  GetWindowRect(problems->Handle(), &problems_outer);
  EXPECT_EQ(problems_outer.left, main_outer.left) << "below the main window, covering none of it";
  EXPECT_EQ(problems_outer.top, main_outer.bottom + 8);
  EXPECT_EQ(TextOf(problems->Heading()), "2 problems");
  HWND list = problems->List();
  ASSERT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 2);
  EXPECT_EQ(CellOf(list, 0, 0), Native("source/bad1.lua"));
  EXPECT_EQ(CellOf(list, 1, 0), Native("source/bad2.lua"));
  EXPECT_EQ(CellOf(list, 0, 1), "1");
  EXPECT_NE(CellOf(list, 0, 2), "");

  // Resizing gives the list the room, the detail under it keeping its own.
  RECT detail_before = RectIn(problems->Detail());
  SetWindowPos(problems->Handle(), nullptr, 0, 0, 700, 500, SWP_NOMOVE | SWP_NOZORDER);
  RECT list_rect = RectIn(list), button = RectIn(problems->CopyButton()), client;
  RECT detail = RectIn(problems->Detail());
  GetClientRect(problems->Handle(), &client);
  EXPECT_EQ(button.bottom, client.bottom - 8);
  EXPECT_EQ(detail.bottom, button.top - 8);
  EXPECT_EQ(detail.top, list_rect.bottom + 8);
  EXPECT_EQ(detail.bottom - detail.top, detail_before.bottom - detail_before.top);
  EXPECT_GT(list_rect.bottom - list_rect.top, 250);
  EXPECT_EQ(list_rect.right, client.right - 8);
  // The message column, the last, takes the room the others leave: the
  // columns fill the list, with no scroll bar for these short messages.
  RECT list_client;
  GetClientRect(list, &list_client);
  constexpr int kColumns = static_cast<int>(std::size(kProblemColumns));
  auto column_width = [list](int column) {
    return static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, column, 0));
  };
  int total = 0;
  for (int column = 0; column < kColumns; ++column) total += column_width(column);
  EXPECT_EQ(total, list_client.right);
  EXPECT_GT(column_width(kColumns - 1), column_width(0) + column_width(1) + column_width(2));

  SendMessageW(problems->CopyButton(), BM_CLICK, 0, 0);
  std::string expected;  // every line ended as Windows' text ends them
  for (char c : MakeProblemsList(window_->Logic().Problems()).text) {
    if (c == '\n') expected += '\r';
    expected += c;
  }
  EXPECT_NE(expected.find(Native("source/bad2.lua")), std::string::npos);
  EXPECT_EQ(ClipboardText(), expected);

  NMITEMACTIVATE activate{};
  activate.hdr = {list, static_cast<UINT_PTR>(GetDlgCtrlID(list)), LVN_ITEMACTIVATE};
  activate.iItem = 1;
  SendMessageW(problems->Handle(), WM_NOTIFY, activate.hdr.idFrom,
               reinterpret_cast<LPARAM>(&activate));
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], NormalizeDir(CurrentFolder()) + Native("source/bad2.lua"));

  // Closed, it opens again from the status line.
  SendMessageW(problems->Handle(), WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindowVisible(problems->Handle()));
  HWND label = Control(Role::kStatusLabel);
  SendMessageW(window_->Handle(), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(label), STN_CLICKED),
               reinterpret_cast<LPARAM>(label));
  EXPECT_TRUE(IsWindowVisible(problems->Handle()));
  EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 2);
}

// While a compiler is held at the gate the message loop runs: timers fire,
// the window shows the stage, and its input is dropped, so a click starts no
// second pack; the same click once the pack is over does.
TEST_F(MainWindowTest, TheLoopRunsDuringAPackAndAClickIsDropped) {
  WriteFile(Native("source/a.lua"), "x = 1");
  ASSERT_NO_FATAL_FAILURE(Open());
  HWND button = Control(Role::kPackButton);
  platform_.Hold();
  SendMessageW(button, BM_CLICK, 0, 0);
  ASSERT_TRUE(platform_.WaitForArrivals(1));

  static bool fired;
  fired = false;
  UINT_PTR timer = SetTimer(nullptr, 0, 1, [](HWND, UINT, UINT_PTR, DWORD) { fired = true; });
  ASSERT_TRUE(RunMessages([&] { return fired; }));
  KillTimer(nullptr, timer);
  EXPECT_TRUE(window_->Logic().Busy());
  ASSERT_TRUE(RunMessages([&] { return TextOf(Control(Role::kStatusLabel)) == "Packing Scripts"; }));
  EXPECT_EQ(TextOf(window_->Handle()), "Varnel - Local");

  EXPECT_EQ(TextOf(button), "Stop");
  ClickOn(Control(Role::kWatchBox));  // every control but Stop drops its input
  ASSERT_TRUE(RunMessages([&] { return dropped_ >= 2; })) << "the click never came";
  platform_.Release();
  ASSERT_TRUE(RunMessages([&] { return !window_->Logic().Busy(); }));
  EXPECT_EQ(platform_.Arrivals(), 2) << "the program's trial run and a.lua: one pack";
  EXPECT_EQ(TextOf(Control(Role::kStatusLabel)), "Finished");
  EXPECT_EQ(SendMessageW(Control(Role::kWatchBox), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_FALSE(window_->Logic().Watching());

  // Changed, so that the record does not spare the second pack its compile.
  WriteFile(Native("source/a.lua"), "x = 2");
  ClickOn(button);
  EXPECT_TRUE(RunMessages([&] { return platform_.Arrivals() == 4 && !window_->Logic().Busy(); }));
}

// Stop, or a close, ends the pack once the script at hand is whole.
TEST_F(MainWindowTest, StopOrCloseEndsAPack) {
  for (bool close : {false, true}) {
    SCOPED_TRACE(close ? "close" : "Stop");
    WriteFile(Native("source/a.lua"), "x = 1");
    WriteFile(Native("source/b.lua"), "y = 2");
    std::filesystem::remove_all(L"data");
    WriteFile(Native("data/a.lua"), StandInChunk("x = 0"));  // an earlier pack's
    ASSERT_NO_FATAL_FAILURE(Open());
    HWND hwnd = window_->Handle();
    HWND button = Control(Role::kPackButton);
    platform_.Hold();
    const int arrived = platform_.Arrivals();
    platform_.LetThrough(arrived + 1);  // the program's trial run
    SendMessageW(button, BM_CLICK, 0, 0);
    ASSERT_TRUE(platform_.WaitForArrivals(arrived + 2));  // a.lua, held
    EXPECT_EQ(TextOf(button), "Stop");
    EXPECT_FALSE(IsWindowEnabled(Control(Role::kWatchBox)));
    if (close) SendMessageW(hwnd, WM_CLOSE, 0, 0);
    else SendMessageW(button, BM_CLICK, 0, 0);
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_FALSE(IsWindowEnabled(button));
    platform_.Release();
    if (close) {
      ASSERT_TRUE(RunMessages([&] { return !IsWindow(hwnd); }));
    } else {
      ASSERT_TRUE(RunMessages([&] { return !window_->Logic().Busy(); }));
      EXPECT_EQ(TextOf(Control(Role::kStatusLabel)), "Stopped");
      EXPECT_EQ(TextOf(button), "Pack Scripts");
    }
    EXPECT_EQ(platform_.Arrivals(), arrived + 2) << "no script starts after the stop";
    const std::string a = ReadFile(Native("data/a.lua"));
    EXPECT_TRUE(a == StandInChunk("x = 0") || a == StandInChunk("x = 1"))
        << "the script at hand is as it was or whole";
    EXPECT_FALSE(Exists(Native("data/b.lua"))) << "never started, never written";
    window_.reset();
  }
}

// The check box turns Pack on Save on: the workspace is packed and followed
// through the system's notifications; a broken save shows, a fix leaves.
TEST_F(MainWindowTest, PackOnSaveFollowsTheSourceFolder) {
  WriteFile(Native("source/a.lua"), "x = 1");
  WindowOptions options;
  options.time_of_day = [] { return std::string("12:00:00"); };
  compiler_.clear();  // the built-in compiler
  ASSERT_NO_FATAL_FAILURE(Open(options));
  HWND box = Control(Role::kWatchBox);
  HWND label = Control(Role::kStatusLabel);
  SendMessageW(box, BM_CLICK, 0, 0);
  EXPECT_TRUE(window_->Logic().Watching());
  EXPECT_FALSE(IsWindowEnabled(Control(Role::kPackButton)));
  const std::string watching = "Watching " + Native("source/") + " \xE2\x80\x94 ";
  ASSERT_TRUE(RunMessages([&] { return TextOf(label).starts_with(watching + "no problems"); }))
      << TextOf(label);
  WriteFile(Native("source/a.lua"), "x = = 1");
  ASSERT_TRUE(RunMessages([&] { return TextOf(label).starts_with(watching + "1 problem"); }))
      << TextOf(label);
  ASSERT_NE(window_->Problems(), nullptr);
  EXPECT_EQ(SendMessageW(window_->Problems()->List(), LVM_GETITEMCOUNT, 0, 0), 1);
  WriteFile(Native("source/a.lua"), "x = 2");
  ASSERT_TRUE(RunMessages([&] { return TextOf(label).starts_with(watching + "no problems"); }))
      << TextOf(label);
  EXPECT_EQ(SendMessageW(window_->Problems()->List(), LVM_GETITEMCOUNT, 0, 0), 0);
  SendMessageW(box, BM_CLICK, 0, 0);
  EXPECT_FALSE(window_->Logic().Watching());
  EXPECT_TRUE(IsWindowEnabled(Control(Role::kPackButton)));
}

// The problems window: titled with the workspace, sorted by a heading's
// click, the selected rows copied, every row selected, Escape hides it.
TEST_F(MainWindowTest, TheProblemsWindowSortsCopiesAndCloses) {
  for (const char* name : {"b", "a", "c"}) WriteFile(Native(std::string("source/") + name + ".lua"), "FAIL");
  WindowOptions options;
  options.folder_name = "game";
  ASSERT_NO_FATAL_FAILURE(Open(options));
  ASSERT_TRUE(PackToEnd());
  ProblemsWindow* problems = window_->Problems();
  ASSERT_NE(problems, nullptr);
  EXPECT_EQ(TextOf(problems->Handle()), "Problems \xE2\x80\x94 game \xE2\x80\x94 Varnel");
  HWND list = problems->List();
  NMLISTVIEW click{};
  click.hdr = {list, static_cast<UINT_PTR>(GetDlgCtrlID(list)), LVN_COLUMNCLICK};
  click.iSubItem = 0;
  SendMessageW(problems->Handle(), WM_NOTIFY, click.hdr.idFrom, reinterpret_cast<LPARAM>(&click));
  EXPECT_EQ(CellOf(list, 0, 0), Native("source/c.lua")) << "a second click on the file column reverses it";
  EXPECT_EQ(CellOf(list, 2, 0), Native("source/a.lua"));
  EXPECT_EQ(problems->IndexAt(0), 2u);

  const std::vector<Problem>& all = window_->Logic().Problems();
  LVITEMW state{};
  state.stateMask = state.state = LVIS_SELECTED;
  SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));  // c.lua
  problems->CopySelected();
  std::string expected;  // every line ended as Windows' text ends them
  for (char c : DescribeProblem(all[2]) + "\n") {
    if (c == '\n') expected += '\r';
    expected += c;
  }
  EXPECT_EQ(ClipboardText(), expected);
  problems->SelectAll();
  EXPECT_EQ(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0), 3);

  SendMessageW(problems->Handle(), WM_COMMAND, IDCANCEL, 0);  // Escape
  EXPECT_FALSE(IsWindowVisible(problems->Handle()));
}

// Under the list, the focused row whole in a font of fixed width: the
// message, its source line and the caret under the token; the first row
// until the user moves, and the same row after a sort.
TEST_F(MainWindowTest, TheDetailShowsTheFocusedRowWithItsSourceLine) {
  WriteFile(Native("source/a.lua"), "local n = #t\n");
  WriteFile(Native("source/b.lua"), "for w in string.gmatch(s, \"%a+\") do print(w) end\n");
  compiler_.clear();  // the built-in compiler, which gives warnings
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_TRUE(PackToEnd());
  ProblemsWindow* problems = window_->Problems();
  ASSERT_NE(problems, nullptr);
  HWND list = problems->List(), detail = problems->Detail();
  ASSERT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 2);
  auto crlf = [](const std::string& text) {  // an edit control's lines end with CR LF
    std::string out;
    for (char c : text) {
      if (c == '\n') out += '\r';
      out += c;
    }
    return out;
  };
  const std::vector<Problem>& errors = window_->Logic().Problems();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(TextOf(detail), crlf(DescribeProblem(errors[0], true)));
  EXPECT_NE(TextOf(detail).find("    1 | local n = #t\r\n      |           ^"), std::string::npos)
      << TextOf(detail);
  EXPECT_TRUE(GetWindowLongPtrW(detail, GWL_STYLE) & ES_READONLY);
  HDC dc = GetDC(detail);
  HGDIOBJ was = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(detail, WM_GETFONT, 0, 0)));
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, was);
  ReleaseDC(detail, dc);
  EXPECT_EQ(metrics.tmPitchAndFamily & TMPF_FIXED_PITCH, 0) << "the bit set means a variable pitch";
  RECT list_rect = RectIn(list), detail_rect = RectIn(detail);
  EXPECT_EQ(detail_rect.top, list_rect.bottom + 8);
  EXPECT_GE(detail_rect.bottom - detail_rect.top, 4 * static_cast<int>(metrics.tmHeight));

  LVITEMW focus{};
  focus.stateMask = focus.state = LVIS_FOCUSED;
  SendMessageW(list, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&focus));
  const std::string shown = TextOf(detail);
  EXPECT_EQ(shown.rfind(Native("source/b.lua") + ":1:10: warning: 'string.gmatch'", 0), 0u)
      << shown;
  EXPECT_NE(shown.find("    1 | for w in string.gmatch(s, \"%a+\") do print(w) end\r\n"
                       "      |          ^~~~~~~~~~~~~"),
            std::string::npos)
      << shown;
  NMLISTVIEW click{};
  click.hdr = {list, static_cast<UINT_PTR>(GetDlgCtrlID(list)), LVN_COLUMNCLICK};
  click.iSubItem = 2;  // the kind: the error first, then, reversed, the warning
  for (int i = 0; i < 2; ++i) {
    SendMessageW(problems->Handle(), WM_NOTIFY, click.hdr.idFrom, reinterpret_cast<LPARAM>(&click));
    EXPECT_EQ(TextOf(detail), shown) << "the row the user is on, wherever it went";
  }
  EXPECT_EQ(CellOf(list, 0, 2), "warning");
}

// A close during a pack stops it (here during the program's trial run, so
// nothing is written) and then takes effect.
TEST_F(MainWindowTest, ACloseDuringAPackTakesEffectAfterIt) {
  WriteFile(Native("source/a.lua"), "x = 1");
  ASSERT_NO_FATAL_FAILURE(Open());
  HWND hwnd = window_->Handle();
  platform_.Hold();
  SendMessageW(Control(Role::kPackButton), BM_CLICK, 0, 0);
  ASSERT_TRUE(platform_.WaitForArrivals(1));
  SendMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(hwnd));
  platform_.Release();
  ASSERT_TRUE(RunMessages([&] { return !IsWindow(hwnd); }));
  EXPECT_FALSE(Exists(Native("data/a.lua")));
}

// The status label's text each time it gets WM_PAINT.
struct LabelPaints {
  explicit LabelPaints(HWND label) : label_(label) {
    self = this;
    old_proc_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(label, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Proc)));
  }
  ~LabelPaints() {
    SetWindowLongPtrW(label_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old_proc_));
    self = nullptr;
  }
  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_PAINT) {
      std::string text = TextOf(hwnd);
      if (self->texts.empty() || self->texts.back() != text) self->texts.push_back(text);
    }
    return CallWindowProcW(self->old_proc_, hwnd, message, wparam, lparam);
  }
  static inline LabelPaints* self = nullptr;
  HWND label_;
  WNDPROC old_proc_;
  std::vector<std::string> texts;
};

// A change within a frame of the last paint waits; the window's timer paints
// it when nothing follows.
TEST_F(MainWindowTest, AWaitingChangeIsPaintedOnTheNextFrame) {
  WindowOptions options;
  options.clock = [] { return std::chrono::steady_clock::time_point{std::chrono::hours(1)}; };
  ASSERT_NO_FATAL_FAILURE(Open(options));
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);  // its first paint
  LabelPaints paints(Control(Role::kStatusLabel));
  window_->Logic().ShowEvent(Packed("a.lua", 1));
  EXPECT_EQ(paints.texts, std::vector<std::string>{"Packing File: a.lua"});
  window_->Logic().ShowEvent(Packed("b.lua", 2));
  EXPECT_EQ(paints.texts, std::vector<std::string>{"Packing File: a.lua"});
  EXPECT_TRUE(RunMessages([&] { return paints.texts.size() > 1; }));
  EXPECT_EQ(paints.texts, (std::vector<std::string>{"Packing File: a.lua", "Packing File: b.lua"}));
}

}  // namespace
}  // namespace varnel::app

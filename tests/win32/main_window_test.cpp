// The Win32 window: where its controls stand for a client size, the status
// label following its text, and a click on "Pack Scripts" running a real pack
// whose problems reach the error box.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files.h"
#include "main_window.h"
#include "progress.h"
#include "test_platform.h"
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

// Dispatches what is queued, as the message loop would; waits a little for
// input still on its way, until `done` holds.
template <typename Done>
void RunMessages(Done done) {
  for (int round = 0; round < 50 && !done(); ++round) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

// The real platform, counting compiler starts; while it waits for the first
// compiler it clicks `button`, the way a user clicks during a pack.
struct ClickingPlatform : ForwardingPlatform {
  bool StartProcess(const std::vector<std::string>& argv, ProcessId* id,
                    std::string* err) override {
    ++starts;
    return ForwardingPlatform::StartProcess(argv, id, err);
  }
  WaitStatus WaitForAny(int timeout_ms, ProcessResult* result, std::string* err) override {
    if (button) {
      ClickOn(button);
      button = nullptr;
    }
    return ForwardingPlatform::WaitForAny(timeout_ms, result, err);
  }
  HWND button = nullptr;
  int starts = 0;
};

class MainWindowTest : public ::testing::Test {
 protected:
  void TearDown() override { window_.reset(); }

  void Open(Platform& platform = RealPlatform(), WindowOptions options = {}) {
    std::string err;
    options.pack.compiler = compiler_;
    window_ = MainWindow::Create(platform, options, &err);
    ASSERT_TRUE(window_) << err;
    window_->ShowFirst(SW_SHOWNOACTIVATE);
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
  Workspace workspace_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(MainWindowTest, ControlsKeepTheirDistancesForEveryWindowSize) {
  ASSERT_NO_FATAL_FAILURE(Open());
  EXPECT_TRUE(Exists("data")) << "OnCreate makes the data folder";
  for (SIZE outer : {SIZE{488, 120}, SIZE{700, 300}, SIZE{300, 110}}) {
    SetWindowPos(window_->Handle(), nullptr, 0, 0, outer.cx, outer.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    SIZE c = Client();
    SCOPED_TRACE(std::to_string(c.cx) + " x " + std::to_string(c.cy));
    struct {
      const char* name;
      Role role;
      RECT expected;
    } cases[] = {
        {"button panel", Role::kButtonPanel, {0, 0, c.cx, 41}},
        {"separator", Role::kSeparator, {0, 41, c.cx, 44}},
        {"pack button", Role::kPackButton, {8, 8, 105, 33}},
        {"progress bar", Role::kProgressBar, {8, c.cy - 24, c.cx - 7, c.cy - 7}},
    };
    for (const auto& k : cases) {
      RECT got = RectIn(Control(k.role));
      EXPECT_EQ((std::vector<LONG>{got.left, got.top, got.right, got.bottom}),
                (std::vector<LONG>{k.expected.left, k.expected.top, k.expected.right,
                                   k.expected.bottom}))
          << k.name;
    }
    RECT label = RectIn(Control(Role::kStatusLabel));
    EXPECT_EQ(label.left, 8);
    EXPECT_EQ(label.bottom, c.cy - 27);
  }
}

TEST_F(MainWindowTest, StatusLabelTakesTheSizeOfItsText) {
  WindowOptions options;  // every report a frame after the last paint: each is painted
  options.clock = [now = std::chrono::steady_clock::time_point{}]() mutable {
    return now += kFrameTime;
  };
  ASSERT_NO_FATAL_FAILURE(Open(RealPlatform(), options));
  HWND label = Control(Role::kStatusLabel);
  RECT empty = RectIn(label);
  EXPECT_GT(empty.right - empty.left, 0);

  window_->Logic().SetStatusText("Packing File: town.lua");
  window_->Logic().RepaintNow();
  RECT text = RectIn(label);
  EXPECT_EQ(TextOf(label), "Packing File: town.lua");
  EXPECT_GT(text.right - text.left, 3 * (empty.right - empty.left));
  EXPECT_EQ(text.left, 8);
  EXPECT_EQ(text.bottom - text.top, empty.bottom - empty.top);

  window_->Logic().SetStatusText(std::string(200, 'W'));
  window_->Logic().RepaintNow();
  EXPECT_GT(RectIn(label).right, Client().cx) << "a long text runs past the edge, unwrapped";

  window_->Logic().SetStatusText("");
  window_->Logic().RepaintNow();
  RECT again = RectIn(label);
  EXPECT_EQ(again.right - again.left, empty.right - empty.left);
}

TEST_F(MainWindowTest, ClickPacksAndShowsProblemsInTheErrorBox) {
  WriteFile(Native("source/good.lua"), "x = 1");
  ASSERT_NO_FATAL_FAILURE(Open());
  ErrorBoxWatcher boxes;
  SendMessageW(Control(Role::kPackButton), BM_CLICK, 0, 0);

  EXPECT_EQ(ReadFile(Native("data/good.lua")), kChunk + "x = 1");
  EXPECT_EQ(TextOf(window_->Handle()), "Varnel");
  EXPECT_EQ(TextOf(Control(Role::kStatusLabel)), "Finished");
  HWND bar = Control(Role::kProgressBar);
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 1);
  EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 1);
  EXPECT_TRUE(boxes.captions.empty());

  WriteFile(Native("source/bad.lua"), "x = FAIL");
  SendMessageW(Control(Role::kPackButton), BM_CLICK, 0, 0);
  ASSERT_EQ(boxes.captions, std::vector<std::string>{"Varnel"});
  EXPECT_NE(boxes.texts[0].find("data\\bad.lua"), std::string::npos) << boxes.texts[0];
  EXPECT_NE(boxes.texts[0].find("near `FAIL'"), std::string::npos) << boxes.texts[0];
  EXPECT_EQ(TextOf(window_->Handle()), "Varnel");
}

TEST_F(MainWindowTest, AClickDuringAPackIsDropped) {
  WriteFile(Native("source/a.lua"), "x = 1");
  ClickingPlatform platform;
  ASSERT_NO_FATAL_FAILURE(Open(platform));
  HWND button = Control(Role::kPackButton);
  platform.button = button;
  SendMessageW(button, BM_CLICK, 0, 0);
  ASSERT_EQ(platform.button, nullptr) << "the pack never waited for its compiler";
  RunMessages([&] { return platform.starts > 1; });
  EXPECT_EQ(platform.starts, 1);

  // The same click once the pack is over starts the next one, so the click
  // above did reach the window.
  ClickOn(button);
  RunMessages([&] { return platform.starts > 1; });
  EXPECT_EQ(platform.starts, 2);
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

// A report within a frame of the last paint waits; the window's timer paints
// it when no report follows.
TEST_F(MainWindowTest, AWaitingReportIsPaintedOnTheNextFrame) {
  WindowOptions options;
  options.clock = [] { return std::chrono::steady_clock::time_point{std::chrono::hours(1)}; };
  ASSERT_NO_FATAL_FAILURE(Open(RealPlatform(), options));
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);  // its first paint
  LabelPaints paints(Control(Role::kStatusLabel));
  ShowProgress(window_->Logic(), "a.lua", 1, "Packing File");
  EXPECT_EQ(paints.texts, std::vector<std::string>{"Packing File: a.lua"});
  ShowProgress(window_->Logic(), "b.lua", 2, "Packing File");
  EXPECT_EQ(paints.texts, std::vector<std::string>{"Packing File: a.lua"});
  RunMessages([&] { return paints.texts.size() > 1; });
  EXPECT_EQ(paints.texts, (std::vector<std::string>{"Packing File: a.lua", "Packing File: b.lua"}));
}

}  // namespace
}  // namespace varnel::app

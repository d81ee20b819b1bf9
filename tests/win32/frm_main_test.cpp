// The Win32 window: where its controls stand for a client size, the status
// label following its text, and a click on "Pack Scripts" running a real pack
// whose problems reach the error box.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frm_main.h"
#include "test_util.h"

namespace varnel::app {
namespace {

using namespace varnel::testing;

// The window's controls carry their layout index plus this as their id.
constexpr int kFirstControlId = 100;

RECT RectIn(HWND control) {
  RECT r;
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

std::wstring Wide(const std::string& utf8) {
  wchar_t out[MAX_PATH];
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, out, MAX_PATH);
  return std::wstring(out, n > 0 ? static_cast<size_t>(n - 1) : 0);
}

std::string Utf8(const std::wstring& wide) {
  char out[2048];
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out,
                              sizeof out, nullptr, nullptr);
  return std::string(out, static_cast<size_t>(n));
}

std::string TextOf(HWND hwnd) {
  wchar_t text[512];
  int n = GetWindowTextW(hwnd, text, 512);
  return Utf8(std::wstring(text, static_cast<size_t>(n)));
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

class FrmMainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A path from the build may be relative to the current drive; fix it to
    // the drive it is on before leaving for the temporary folder's.
    wchar_t compiler[MAX_PATH];
    GetFullPathNameW(Wide(STAND_IN_LUAC).c_str(), MAX_PATH, compiler, nullptr);
    compiler_ = compiler;
    GetCurrentDirectoryW(MAX_PATH, previous_);
    SetCurrentDirectoryW(temp_.path().c_str());
  }
  void TearDown() override {
    window_.reset();
    SetCurrentDirectoryW(previous_);
  }

  void Open() {
    std::string err;
    PackOptions options;
    options.compiler = Utf8(compiler_);
    window_ = TFrmMain::Create(RealPlatform(), options, &err);
    ASSERT_TRUE(window_) << err;
    window_->ShowFirst(SW_SHOWNOACTIVATE);
  }

  HWND Control(std::string_view name) {
    const WindowLayout& layout = MainLayout();
    const ControlSpec& spec = layout.controls[FindControl(layout, name)];
    HWND parent = spec.parent.empty() ? window_->Handle() : Control(spec.parent);
    return GetDlgItem(parent, kFirstControlId + FindControl(layout, name));
  }

  SIZE Client() {
    RECT r;
    GetClientRect(window_->Handle(), &r);
    return {r.right, r.bottom};
  }

  TempDir temp_;
  std::wstring compiler_;
  wchar_t previous_[MAX_PATH];
  std::unique_ptr<TFrmMain> window_;
};

TEST_F(FrmMainTest, ControlsKeepTheirDistancesForEveryWindowSize) {
  ASSERT_NO_FATAL_FAILURE(Open());
  EXPECT_TRUE(Exists(temp_.Dir() + "data")) << "FormCreate makes the data folder";
  for (SIZE outer : {SIZE{488, 120}, SIZE{700, 300}, SIZE{300, 110}}) {
    SetWindowPos(window_->Handle(), nullptr, 0, 0, outer.cx, outer.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    SIZE c = Client();
    SCOPED_TRACE(std::to_string(c.cx) + " x " + std::to_string(c.cy));
    struct {
      const char* name;
      RECT expected;
    } cases[] = {
        {"Panel1", {0, 0, c.cx, 41}},
        {"Bevel1", {0, 41, c.cx, 44}},
        {"Button1", {8, 8, 105, 33}},
        {"ProgressBar1", {8, c.cy - 24, c.cx - 7, c.cy - 7}},
    };
    for (const auto& k : cases) {
      RECT got = RectIn(Control(k.name));
      EXPECT_EQ((std::vector<LONG>{got.left, got.top, got.right, got.bottom}),
                (std::vector<LONG>{k.expected.left, k.expected.top, k.expected.right,
                                   k.expected.bottom}))
          << k.name;
    }
    RECT label = RectIn(Control("Label1"));
    EXPECT_EQ(label.left, 8);
    EXPECT_EQ(label.bottom, c.cy - 27);
  }
}

TEST_F(FrmMainTest, StatusLabelTakesTheSizeOfItsText) {
  ASSERT_NO_FATAL_FAILURE(Open());
  HWND label = Control("Label1");
  RECT empty = RectIn(label);
  EXPECT_GT(empty.right - empty.left, 0);

  window_->SetStatusText("Packing File: town.lua");
  RECT text = RectIn(label);
  EXPECT_EQ(TextOf(label), "Packing File: town.lua");
  EXPECT_GT(text.right - text.left, 3 * (empty.right - empty.left));
  EXPECT_EQ(text.left, 8);
  EXPECT_EQ(text.bottom - text.top, empty.bottom - empty.top);

  window_->SetStatusText(std::string(200, 'W'));
  EXPECT_GT(RectIn(label).right, Client().cx) << "a long text runs past the edge, unwrapped";

  window_->SetStatusText("");
  RECT again = RectIn(label);
  EXPECT_EQ(again.right - again.left, empty.right - empty.left);
}

TEST_F(FrmMainTest, ClickPacksAndShowsProblemsInTheErrorBox) {
  WriteFile(temp_.Dir() + "source\\good.lua", "x = 1");
  ASSERT_NO_FATAL_FAILURE(Open());
  ErrorBoxWatcher boxes;
  SendMessageW(Control("Button1"), BM_CLICK, 0, 0);

  EXPECT_EQ(ReadFile(temp_.Dir() + "data\\good.lua"), kChunk + "x = 1");
  EXPECT_EQ(TextOf(window_->Handle()), "Varnel");
  EXPECT_EQ(TextOf(Control("Label1")), "Finished");
  HWND bar = Control("ProgressBar1");
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 1);
  EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 1);
  EXPECT_TRUE(boxes.captions.empty());

  WriteFile(temp_.Dir() + "source\\bad.lua", "x = FAIL");
  SendMessageW(Control("Button1"), BM_CLICK, 0, 0);
  ASSERT_EQ(boxes.captions, std::vector<std::string>{"Varnel"});
  EXPECT_NE(boxes.texts[0].find("data\\bad.lua"), std::string::npos) << boxes.texts[0];
  EXPECT_NE(boxes.texts[0].find("near `FAIL'"), std::string::npos) << boxes.texts[0];
  EXPECT_EQ(TextOf(window_->Handle()), "Varnel");
}

}  // namespace
}  // namespace varnel::app

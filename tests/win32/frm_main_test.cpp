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

// Gives the control's place in its parent's client coordinates, so the numbers do not depend on
// where the window stands on the screen.
RECT RectIn(HWND control) {
  RECT r;
  GetWindowRect(control, &r);
  // A RECT is laid out as two POINTs, so a count of 2 converts both corners; the null window
  // stands for the screen.
  MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// With a length of -1 the count includes the closing zero, which is dropped here: "abc" gives 4
// and a string of 3. A failed conversion gives 0 and so an empty string.
std::wstring Wide(const std::string& utf8) {
  wchar_t out[MAX_PATH];
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, out, MAX_PATH);
  return std::wstring(out, n > 0 ? static_cast<size_t>(n - 1) : 0);
}

// Takes an explicit length, so no closing zero is counted. A UTF-16 unit needs at most 3 bytes, so
// the 511 units TextOf can pass take at most 1533 of the 2048.
std::string Utf8(const std::wstring& wide) {
  char out[2048];
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out,
                              sizeof out, nullptr, nullptr);
  return std::string(out, static_cast<size_t>(n));
}

// Text beyond 511 characters is cut, as the last place in the buffer holds the closing zero.
std::string TextOf(HWND hwnd) {
  wchar_t text[512];
  int n = GetWindowTextW(hwnd, text, 512);
  return Utf8(std::wstring(text, static_cast<size_t>(n)));
}

// Closes every message box the thread opens and keeps its caption and text.
struct ErrorBoxWatcher {
  // The hook procedure gets no context argument, so it finds the object through the static
  // pointer; only one watcher may be alive at a time. The hook covers just the calling thread, so
  // the watcher must be made on the thread that opens the boxes.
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
      // #32770 is the window class of standard dialogs, message boxes among them; other windows
      // being activated are passed over.
      if (std::wstring(cls) == L"#32770") {
        watcher->captions.push_back(TextOf(box));
        watcher->texts.push_back(TextOf(GetDlgItem(box, 0xFFFF)));  // the message's static
        // Posted, not sent, because the box is still being activated: its own modal loop picks the
        // command up afterwards and closes it as a press of OK would.
        PostMessageW(box, WM_COMMAND, IDOK, 0);
      }
    }
    // A nonzero result would forbid the activation, so the answer is left to the next hook.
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
  // The input arrives through the system queue and goes to whatever window lies under the cursor,
  // so the control must be visible, and its thread must still dispatch messages before the click
  // takes effect.
  SendInput(2, input, sizeof(INPUT));
}

// Dispatches what is queued, as the message loop would; waits a little for
// input still on its way, until `done` holds.
template <typename Done>
void RunMessages(Done done) {
  // With nothing arriving, 50 rounds of 100 ms end after about five seconds. `done` is asked only
  // between rounds, once the queue is empty.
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
struct ClickingPlatform : Platform {
  Status ListFolder(const std::string& folder, FolderListing* listing, std::string* err) override {
    return real.ListFolder(folder, listing, err);
  }
  bool ForceFolders(const std::string& folder, std::string* err) override {
    return real.ForceFolders(folder, err);
  }
  Status ReadFileHead(const std::string& path, size_t count, std::string* head,
                      std::string* err) override {
    return real.ReadFileHead(path, count, head, err);
  }
  bool CopyFileOver(const std::string& from, const std::string& to, std::string* err) override {
    return real.CopyFileOver(from, to, err);
  }
  Status RemoveFile(const std::string& path, std::string* err) override {
    return real.RemoveFile(path, err);
  }
  Status ReadWholeFile(const std::string& path, std::string* bytes, std::string* err) override {
    return real.ReadWholeFile(path, bytes, err);
  }
  bool WriteFileAtomic(const std::string& path, const std::string& bytes,
                       std::string* err) override {
    return real.WriteFileAtomic(path, bytes, err);
  }
  bool MakeTemporaryFolder(std::string* folder, std::string* err) override {
    return real.MakeTemporaryFolder(folder, err);
  }
  bool RemoveFolder(const std::string& folder, std::string* err) override {
    return real.RemoveFolder(folder, err);
  }
  bool FindProgram(const std::string& program, std::string* found) override {
    return real.FindProgram(program, found);
  }
  bool StartProcess(const std::vector<std::string>& argv, ProcessId* id,
                    std::string* err) override {
    // Counted before the call, so a start that fails counts as well.
    ++starts;
    return real.StartProcess(argv, id, err);
  }
  WaitStatus WaitForAny(int timeout_ms, ProcessResult* result, std::string* err) override {
    // Cleared after the click, so later waits do not click again, and a test can tell from the
    // null that the wait was reached.
    if (button) {
      ClickOn(button);
      button = nullptr;
    }
    return real.WaitForAny(timeout_ms, result, err);
  }

  Platform& real = RealPlatform();
  HWND button = nullptr;
  int starts = 0;
};

class FrmMainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A path from the build may be relative to the current drive; fix it to
    // the drive it is on before leaving for the temporary folder's.
    wchar_t compiler[MAX_PATH];
    GetFullPathNameW(Wide(STAND_IN_LUAC).c_str(), MAX_PATH, compiler, nullptr);
    compiler_ = compiler;
    // The window is given no workspace folder, so it works in the current one; the old one is kept
    // for TearDown.
    GetCurrentDirectoryW(MAX_PATH, previous_);
    SetCurrentDirectoryW(temp_.path().c_str());
  }
  // The window goes first, then the process leaves the temporary folder, since Windows does not
  // remove a folder that is a process's current one. temp_ is destroyed only after this.
  void TearDown() override {
    window_.reset();
    SetCurrentDirectoryW(previous_);
  }

  // A failed ASSERT returns from this method only, so callers wrap it in ASSERT_NO_FATAL_FAILURE
  // to stop the test too.
  void Open(Platform& platform = RealPlatform()) {
    std::string err;
    PackOptions options;
    options.compiler = Utf8(compiler_);
    window_ = TFrmMain::Create(platform, options, &err);
    ASSERT_TRUE(window_) << err;
    window_->ShowFirst(SW_SHOWNOACTIVATE);
  }

  // GetDlgItem searches direct children only, so a nested control's parent is looked up first, by
  // recursion up to the window itself. The control at index 2 has the id 102.
  HWND Control(std::string_view name) {
    const WindowLayout& layout = MainLayout();
    const ControlDef& def = layout.controls[FindControl(layout, name)];
    HWND parent = def.parent.empty() ? window_->Handle() : Control(def.parent);
    return GetDlgItem(parent, kFirstControlId + FindControl(layout, name));
  }

  // A client rectangle starts at 0, 0, so its right and bottom are the width and height.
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
  // These are outer sizes; the frame takes a share that varies with the system, so the expected
  // places are worked out from the client size measured afterwards.
  for (SIZE outer : {SIZE{488, 120}, SIZE{700, 300}, SIZE{300, 110}}) {
    SetWindowPos(window_->Handle(), nullptr, 0, 0, outer.cx, outer.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    SIZE c = Client();
    SCOPED_TRACE(std::to_string(c.cx) + " x " + std::to_string(c.cy));
    // Each rectangle is relative to the control's own parent. For a client of 200 x 100 the
    // progress bar spans 8 to 193 across and 76 to 93 down: its width follows the window, its
    // height stays 17.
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
    // The label's width and height depend on its text and font, so only the fixed corner is
    // checked: its bottom is 3 pixels above the progress bar's top.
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
  // The same height as before shows that the text still takes one line.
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
  // SendMessageW returns only when the click has been handled, so the pack is over when the checks
  // below run. An error box would hold it up until closed, hence the watcher made beforehand.
  SendMessageW(Control("Button1"), BM_CLICK, 0, 0);

  EXPECT_EQ(ReadFile(temp_.Dir() + "data\\good.lua"), kChunk + "x = 1");
  EXPECT_EQ(TextOf(window_->Handle()), "Varnel");
  EXPECT_EQ(TextOf(Control("Label1")), "Finished");
  HWND bar = Control("ProgressBar1");
  // One script was packed, so the bar stands at 1; PBM_GETRANGE with FALSE returns the upper
  // limit, also 1.
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 1);
  EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 1);
  EXPECT_TRUE(boxes.captions.empty());

  WriteFile(temp_.Dir() + "source\\bad.lua", "x = FAIL");
  SendMessageW(Control("Button1"), BM_CLICK, 0, 0);
  // The first pack left the list empty, so this also proves that the second opened exactly one
  // box.
  ASSERT_EQ(boxes.captions, std::vector<std::string>{"Varnel"});
  EXPECT_NE(boxes.texts[0].find("data\\bad.lua"), std::string::npos) << boxes.texts[0];
  EXPECT_NE(boxes.texts[0].find("near `FAIL'"), std::string::npos) << boxes.texts[0];
  EXPECT_EQ(TextOf(window_->Handle()), "Varnel");
}

TEST_F(FrmMainTest, AClickDuringAPackIsDropped) {
  WriteFile(temp_.Dir() + "source\\a.lua", "x = 1");
  ClickingPlatform platform;
  ASSERT_NO_FATAL_FAILURE(Open(platform));
  HWND button = Control("Button1");
  platform.button = button;
  SendMessageW(button, BM_CLICK, 0, 0);
  ASSERT_EQ(platform.button, nullptr) << "the pack never waited for its compiler";
  // Gives the click made during the pack its chance to start another: the wait ends early if a
  // second compiler starts, else it runs to its limit.
  RunMessages([&] { return platform.starts > 1; });
  EXPECT_EQ(platform.starts, 1);

  // The same click once the pack is over starts the next one, so the click
  // above did reach the window.
  ClickOn(button);
  RunMessages([&] { return platform.starts > 1; });
  // With a single script each pack starts one compiler, so 2 means exactly one more pack.
  EXPECT_EQ(platform.starts, 2);
}

}  // namespace
}  // namespace varnel::app

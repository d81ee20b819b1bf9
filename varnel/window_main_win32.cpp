// The window program on Windows: one window over the current folder's
// "source\" and "data\" trees. It takes no command line.
#include <windows.h>
#include <commctrl.h>

#include "console.h"
#include "main_window.h"
#include "open_folder.h"
#include "pack.h"
#include "platform.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int show_command) {
  INITCOMMONCONTROLSEX controls{sizeof controls,
                                ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&controls);

  varnel::app::WindowOptions options;
  options.folder_name = varnel::app::FolderName(varnel::CurrentFolder());
  options.folder_in_caption = false;
  options.pack.compiler = varnel::ChooseCompiler(
      varnel::RealPlatform(), {{}, varnel::Environment("VARNEL_LUAC"), varnel::CurrentFolder(),
                               varnel::ProgramFolder()});
  options.editor = varnel::Environment("VARNEL_EDITOR").value_or("");
  auto made = varnel::app::MainWindow::Create(varnel::RealPlatform(), options);
  if (!made) {
    varnel::app::ShowErrorBox(nullptr, made.error().Text());
    return 1;
  }
  std::unique_ptr<varnel::app::MainWindow> window = std::move(made).value();
  window->ShowFirst(show_command);

  // The pack runs on threads of its own: this loop goes on meanwhile, and
  // drops the window's input until the pack is over.
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (window->Drops(msg)) continue;
    HWND problems = window->Problems() ? window->Problems()->Handle() : nullptr;
    if (problems && IsDialogMessageW(problems, &msg)) continue;
    if (IsDialogMessageW(window->Handle(), &msg)) continue;  // Tab, Enter, Space
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

// The window program: one window over a workspace's "source/" and "data/"
// trees. `varnel [FOLDER]`: the workspace is FOLDER, else the current folder
// when it holds "source/", else one the user chooses.
#include <QApplication>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "console.h"
#include "main_window.h"
#include "open_folder.h"
#include "pack.h"
#include "platform.h"

int main(int argc, char** argv) {
  using namespace varnel;
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(app::kWindowUsage, stdout);
    std::fputs(app::kWindowHelp, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("varnel %s\n", VARNEL_VERSION);
    return 0;
  }
  if (argc > 2) {
    std::fprintf(stderr, "varnel: one folder at most\n%s", app::kWindowUsage);
    return 2;
  }
  if (argc == 2 && (argv[1][0] == '-' || argv[1][0] == '\0')) {
    std::fprintf(stderr, "varnel: %s\n%s",
                 argv[1][0] ? ("unknown option " + std::string(argv[1])).c_str()
                            : "the folder's name is empty",
                 app::kWindowUsage);
    return 2;
  }
  // Qt reads options of its own from the command line; this program has none.
  int qt_argc = 1;
  QApplication application(qt_argc, argv);
  app::InitApplication();

  // Nothing is made before the workspace is known: started from a menu, the
  // current folder is the home folder.
  std::optional<std::string> folder = app::FindFolderToOpen(
      argc == 2 ? argv[1] : "", RealPlatform(), app::ChooseFolder,
      [](const std::string& message) { app::ShowNotice(nullptr, message); });
  if (!folder) return 0;
  const std::string start_folder = CurrentFolder();
  if (!folder->empty()) {
    Result<> entered = ChangeFolder(*folder);
    if (!entered) {
      app::ShowErrorBox(nullptr,
                        "cannot open the workspace " + *folder + ": " + entered.error().reason);
      return 1;
    }
  }

  app::WindowOptions options;
  options.folder_name = app::FolderName(CurrentFolder());
  options.pack.compiler = ChooseCompiler(
      RealPlatform(), {{}, Environment("VARNEL_LUAC"), start_folder, ProgramFolder()});
  options.editor = Environment("VARNEL_EDITOR").value_or("");
  auto window = app::MainWindow::Create(RealPlatform(), options);
  window->ShowFirst();
  return application.exec();
}

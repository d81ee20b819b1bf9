// The window program: one window over a workspace's "source/" and "data/"
// trees. `varnel [FOLDER]`: the workspace is FOLDER, else the current folder
// when it holds "source/", else one the user chooses.
#include <unistd.h>

#include <QApplication>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "main_window.h"
#include "pack.h"
#include "platform.h"
#include "workspace.h"

namespace {

std::string CurrentFolder() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) ? buffer : "";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace varnel;
  if (argc > 2 || (argc == 2 && (argv[1][0] == '-' || argv[1][0] == '\0'))) {
    std::fputs(app::kWindowUsage, stderr);
    return 2;
  }
  // Qt reads options of its own from the command line; this program has none.
  int qt_argc = 1;
  QApplication application(qt_argc, argv);
  // Qt takes the user's locale for the C library too; the compiler reads
  // numerals with the C library, which must see '.' as the decimal point.
  std::setlocale(LC_NUMERIC, "C");
  app::InitApplication();

  // Nothing is made before the workspace is known: started from a menu, the
  // current folder is the home folder.
  std::optional<std::string> workspace =
      app::FindWorkspace(argc == 2 ? argv[1] : "", RealPlatform(), app::ChooseFolder);
  if (!workspace) return 0;
  if (!workspace->empty() && chdir(workspace->c_str()) != 0) {
    app::ShowErrorBox(nullptr, "chdir(" + *workspace + "): " + std::strerror(errno));
    return 1;
  }

  app::WindowOptions options;
  options.workspace_name = app::WorkspaceName(CurrentFolder());
  options.pack.compiler = ChooseCompiler(RealPlatform(), "");
  auto window = app::MainWindow::Create(RealPlatform(), options);
  window->ShowFirst();
  return application.exec();
}

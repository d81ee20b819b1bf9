// The window program: one window over the current folder's "source/" and
// "data/" trees. It takes no command line.
#include <QApplication>

#include "main_window.h"
#include "pack.h"
#include "platform.h"

int main(int, char** argv) {
  // Qt reads options of its own from the command line; this program has none.
  int qt_argc = 1;
  QApplication application(qt_argc, argv);
  varnel::app::InitApplication();

  auto window = varnel::app::MainWindow::Create(
      varnel::RealPlatform(), {.compiler = varnel::ChooseCompiler(varnel::RealPlatform(), "")});
  window->ShowFirst();
  return application.exec();
}

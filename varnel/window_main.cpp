// The window program: one window over the current folder's "source/" and
// "data/" trees. It takes no command line.
#include <QApplication>
#include <cstdio>

#include "frm_main.h"
#include "platform.h"

int main(int, char** argv) {
  // Qt reads options of its own from the command line; this program has none.
  int qt_argc = 1;
  QApplication application(qt_argc, argv);
  varnel::app::InitApplication();

  std::string err;
  auto FrmMain = varnel::app::TFrmMain::Create(varnel::RealPlatform(), {}, &err);
  if (!FrmMain) {
    std::fprintf(stderr, "varnel: %s\n", err.c_str());
    varnel::app::ShowErrorBox(nullptr, err);
    return 1;
  }
  FrmMain->ShowFirst();
  return application.exec();
}

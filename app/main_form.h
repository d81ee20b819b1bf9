// What the main window's two handlers do, apart from any toolkit. A renderer
// owns one MainForm, offers its handlers by the names the layout binds, and is
// itself the progress display the pack reports through.
#pragma once

#include <string>

#include "layout.h"
#include "platform.h"
#include "progress.h"
#include "project.h"

namespace varnel::app {

class MainForm {
 public:
  MainForm(Platform& platform, ProgressDisplay& display, PackOptions options = {});

  /// OnCreate: sets up the project ("Local", data and source folder) and makes
  /// the data folder. Platform failures are not reported here.
  bool FormCreate(std::string* err);

  /// OnClick of Button1: packs the project, then sets the caption back to the
  /// application's title. False with the problem list when anything went
  /// wrong; an exception from the pack leaves the caption as the pack set it.
  bool Button1Click(std::string* err);

  /// The handlers by the names the layout uses.
  std::vector<NamedHandler> Handlers();

  const TProject& Project() const { return project_; }

 private:
  Platform& platform_;
  ProgressDisplay& display_;
  PackOptions options_;
  TProject project_;
};

}  // namespace varnel::app

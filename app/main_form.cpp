/*
 * Runs the main window's create and click handlers against one project, which FormCreate sets up
 * and Button1Click packs.
 */
#include "main_form.h"

namespace varnel::app {

MainForm::MainForm(Platform& platform, ProgressDisplay& display, PackOptions options)
    : platform_(platform), display_(display), options_(std::move(options)) {}

bool MainForm::FormCreate(std::string*) {
  InitProject(platform_, project_, kProjectName, kDataFolder, kSourceFolder);
  return true;
}

bool MainForm::Button1Click(std::string* err) {
  PackContext ctx{platform_, display_, options_, {}};
  PackProject(ctx, project_);
  // Comes before the problems are looked at, so a pack that ends with problems restores the title
  // too.
  display_.SetCaption(kAppTitle);
  if (ctx.problems.empty()) return true;
  *err = DescribeProblems(ctx.problems);
  return false;
}

// The lambdas hold `this`, so they must not outlive the form.
std::vector<NamedHandler> MainForm::Handlers() {
  return {
      {"FormCreate", [this](std::string* err) { return FormCreate(err); }},
      {"Button1Click", [this](std::string* err) { return Button1Click(err); }},
  };
}

}  // namespace varnel::app

// Which folder the Linux window program opens, with the folder chooser
// replaced by a script of answers, over real folders.
#include "workspace.h"

#include <gtest/gtest.h>

#include <set>

#include "files.h"
#include "test_platform.h"

namespace varnel::app {
namespace {

using namespace varnel::testing;

// Every path under the current folder.
std::set<std::string> Tree() {
  std::set<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(fs::current_path()))
    paths.insert(entry.path().string());
  return paths;
}

TEST(FindWorkspaceTest, FolderArgumentOrCurrentFolderOrTheUsersChoice) {
  const std::string first = "Varnel: choose the folder that holds " + Native("source/");
  const std::string again = "Varnel: bare has no " + Native("source/") +
                            " folder; choose the folder that holds " + Native("source/");
  const struct {
    const char* what;
    const char* named;
    bool current_has_source;
    std::vector<std::string> answers;  ///< the chooser's, in turn; "" cancels
    std::optional<std::string> opened;
    std::vector<std::string> asked;  ///< "CAPTION @ START" for each time the chooser opened
  } cases[] = {
      {"a named folder, whatever it holds", "bare", false, {}, "bare", {}},
      {"the current folder with source", "", true, {}, "", {}},
      {"chosen", "", false, {"good"}, "good", {first + " @ "}},
      {"cancelled", "", false, {""}, std::nullopt, {first + " @ "}},
      {"asked again", "", false, {"bare", "good"}, "good",
       {first + " @ ", again + " @ bare"}},
      {"asked again, then cancelled", "", false, {"bare", ""}, std::nullopt,
       {first + " @ ", again + " @ bare"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace home;
    home.Write("good/source/a.lua", "x = 1");
    home.Write("bare/notes.txt", "");
    if (c.current_has_source) home.Write("source/a.lua", "x = 1");
    const std::set<std::string> before = Tree();

    std::vector<std::string> asked;
    size_t answered = 0;
    FolderChooser choose = [&](const std::string& caption, const std::string& start) {
      asked.push_back(caption + " @ " + start);
      return answered < c.answers.size() ? c.answers[answered++] : std::string();
    };
    TestPlatform platform;
    EXPECT_EQ(FindWorkspace(c.named, platform, choose), c.opened);
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(Tree(), before) << "made or removed something";
  }
}

TEST(WorkspaceNameTest, LastPartOfThePath) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"/home/ann/game", "game"}, {"/home/ann/game/", "game"}, {"game", "game"},
      {"/", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(WorkspaceName(Native(c.path)), Native(c.name)) << c.path;
}

}  // namespace
}  // namespace varnel::app

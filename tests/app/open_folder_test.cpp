// Which folder the Linux window program opens, with the folder chooser
// replaced by a script of answers, over real folders.
#include "open_folder.h"

#include <gtest/gtest.h>

#include <set>

#include "files.h"
#include "gated_platform.h"

namespace varnel::app {
namespace {

using namespace varnel::testing;

// Every path under the current folder.
std::set<std::string> Tree() {
  // The set sorts the paths, as directory iteration has no fixed order, so two snapshots are equal
  // when they hold the same paths. Contents are not compared: a file rewritten in place goes
  // unseen.
  std::set<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(fs::current_path()))
    paths.insert(entry.path().string());
  return paths;
}

TEST(FindFolderToOpenTest, FolderArgumentOrCurrentFolderOrTheUsersChoice) {
  const std::string ask = "Varnel: choose the folder that holds " + Native("source/");
  const std::string why = "bare has no " + Native("source/") +
                          " folder: there is nothing to pack in it.\n\nChoose the folder that "
                          "holds " + Native("source/") + ".";
  const struct {
    const char* what;
    const char* named;
    // True together with "bare" shows that a named folder without source/ leads to the chooser,
    // not back to the current folder.
    bool current_has_source;
    std::vector<std::string> answers;  ///< the chooser's, in turn; "" cancels
    // An empty string is the current folder; nullopt means that nothing is opened.
    std::optional<std::string> opened;
    /// "CAPTION @ START" for each time the chooser opened, "told MESSAGE"
    /// for each notice, in turn
    std::vector<std::string> asked;
  } cases[] = {
      {"a named folder with source", "good", false, {}, "good", {}},
      {"a named folder without: told why, then asked", "bare", true, {"good"}, "good",
       {"told " + why, ask + " @ bare"}},
      {"a named folder without, then cancelled", "bare", false, {""}, std::nullopt,
       {"told " + why, ask + " @ bare"}},
      {"the current folder with source", "", true, {}, "", {}},
      {"chosen", "", false, {"good"}, "good", {ask + " @ "}},
      {"cancelled", "", false, {""}, std::nullopt, {ask + " @ "}},
      {"told why, asked again", "", false, {"bare", "good"}, "good",
       {ask + " @ ", "told " + why, ask + " @ bare"}},
      {"told why, then cancelled", "", false, {"bare", ""}, std::nullopt,
       {ask + " @ ", "told " + why, ask + " @ bare"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    varnel::testing::Workspace home;
    home.Write("good/source/a.lua", "x = 1");
    home.Write("bare/notes.txt", "");
    if (c.current_has_source) home.Write("source/a.lua", "x = 1");
    // Taken after the case's own files are written, so a later difference comes from the call
    // under test.
    const std::set<std::string> before = Tree();

    // Chooser and notice append to one list, so their order is checked too: the answers "bare",
    // "good" give a question at "", the notice, then a question at "bare".
    std::vector<std::string> asked;
    size_t answered = 0;
    FolderChooser choose = [&](const std::string& caption, const std::string& start) {
      asked.push_back(caption + " @ " + start);
      // Past the last answer the chooser cancels, so a surplus question cannot read beyond the
      // vector; its entry in asked still fails the case.
      return answered < c.answers.size() ? c.answers[answered++] : std::string();
    };
    Notice tell = [&](const std::string& message) { asked.push_back("told " + message); };
    GatedPlatform platform;
    EXPECT_EQ(FindFolderToOpen(c.named, platform, choose, tell), c.opened);
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(Tree(), before) << "made or removed something";
  }
}

TEST(FolderNameTest, LastPartOfThePath) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"/home/ann/game", "game"}, {"/home/ann/game/", "game"}, {"game", "game"},
      {"/", "/"},
  };
  // The expected name is converted as well, because the root's name is itself a separator: "/"
  // stays whole, while "/home/ann/game/" loses its last one.
  for (const auto& c : cases) EXPECT_EQ(FolderName(Native(c.path)), Native(c.name)) << c.path;
}

}  // namespace
}  // namespace varnel::app

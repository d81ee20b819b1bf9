/*
 * Builds the plan of a pack with two walks by one Walker. The source walk collects the mirrored
 * scripts, the folders they need and the data paths they will take; the data walk then adds the
 * scripts that none of those paths accounts for, so it has to come second. Until the last step a
 * script's folder is an index into all the folders needed; that step drops the folders already
 * there and renumbers the rest.
 */
#include "plan.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "names.h"
#include "problems.h"

namespace varnel {
namespace {

const char kScriptExtension[] = ".lua";
const char kSettingsName[] = "default_ini.lua";

// A data path as the file system compares names: Windows ignores case.
std::string NameKey(const std::string& path) {
  return kNativeStyle == PathStyle::kWindows ? LowerAscii(path) : path;
}

// Writes its problems and the interrupted flag straight into the plan. It holds references, so
// files, plan and listing must outlive it.
class Walker {
 public:
  Walker(Files& files, const std::atomic<int>* interrupt, Plan& plan,
         const std::function<void(const std::string&)>& listing)
      : files_(files), interrupt_(interrupt), plan_(plan), listing_(listing) {}

  // Calls on_file(relative) for every script of root + relative and below and
  // on_folder(relative) for every folder walked, depth first in listing order.
  void Walk(const std::string& root, const std::string& relative,
            const std::function<void(const std::string&)>& on_file,
            const std::function<void(const std::string&)>& on_folder,
            const std::function<void(const std::string&)>& on_wrong_case = nullptr) {
    if (listing_) listing_(root + relative);
    Result<FolderListing> listing = files_.ListFolder(root + relative);
    if (!listing) {
      // Only a missing root is recorded; a subfolder that is gone by the time it is listed is
      // passed over without a problem.
      if (listing.missing() && relative.empty()) root_missing_ = true;
      if (!listing.missing())
        plan_.problems.push_back(
            FileProblem(ProblemKind::kFolder, root + relative, listing.error(), ", not listed"));
      return;
    }
    const std::string& identity = listing->identity;
    if (!identity.empty() && std::find(inside_.begin(), inside_.end(), identity) != inside_.end())
      return;  // a link back into a folder the walk is inside
    // Pushed even when it is empty, so that the pop at the end has this folder's own entry to
    // remove.
    inside_.push_back(identity);
    on_folder(relative);
    for (const DirEntry& entry : listing->entries) {
      // Leaves the loop instead of returning, so the identity is still popped; the flag kept in
      // the plan then ends the loops of the outer folders too.
      if (Interrupted()) break;
      if (entry.is_folder) {
        if (entry.name != "." && entry.name != "..")
          Walk(root, relative + entry.name + kNativeSeparator, on_file, on_folder, on_wrong_case);
      } else if (IsScriptName(entry.name)) {
        on_file(relative + entry.name);
      } else if (on_wrong_case && IsWrongCaseScriptName(entry.name)) {
        on_wrong_case(relative + entry.name);
      }
    }
    inside_.pop_back();
  }

  bool RootMissing() const { return root_missing_; }

  bool Interrupted() {
    if (interrupt_ && interrupt_->load() != 0) plan_.interrupted = true;
    return plan_.interrupted;
  }

 private:
  Files& files_;
  const std::atomic<int>* interrupt_;
  Plan& plan_;
  const std::function<void(const std::string&)>& listing_;
  std::vector<std::string> inside_;  // identities of the folders the walk is in
  bool root_missing_ = false;
};

}  // namespace

bool IsScriptName(const std::string& name) { return ExtensionOf(name) == kScriptExtension; }

// Matches anywhere in the name and in any ASCII case, so Old_Default_Ini.lua counts as well.
bool IsSettingsName(const std::string& name) {
  return LowerAscii(name).find(kSettingsName) != std::string::npos;
}

bool IsWrongCaseScriptName(const std::string& name) {
  const std::string extension = ExtensionOf(name);
  return extension != kScriptExtension && LowerAscii(extension) == kScriptExtension;
}

Plan MakePlan(Files& files, const Workspace& workspace, const std::atomic<int>* interrupt,
              const std::function<void(const std::string& folder)>& listing) {
  Plan plan;
  Walker walker(files, interrupt, plan, listing);
  // Folder (relative, as its scripts name it) -> index in plan.folders.
  std::unordered_map<std::string, int> wanted;
  std::unordered_set<std::string> targets;
  walker.Walk(
      workspace.source_dir, "",
      [&](const std::string& relative) {
        // A skipped file is not entered in targets, so a script at the same place in the data tree
        // is planned as data-only by the second walk.
        if (IsSettingsName(NameOf(relative))) {
          plan.skipped.push_back(workspace.source_dir + relative);
          return;
        }
        // Keeps the closing separator. For a script at the root rfind gives npos, and npos + 1
        // wraps to 0, which leaves an empty folder.
        const std::string folder = relative.substr(0, relative.rfind(kNativeSeparator) + 1);
        auto [it, added] = wanted.try_emplace(folder, static_cast<int>(plan.folders.size()));
        if (added) plan.folders.push_back(workspace.data_dir + folder);
        const std::string data = workspace.data_dir + relative;
        targets.insert(NameKey(data));
        plan.scripts.push_back({workspace.source_dir + relative, data, it->second});
      },
      [](const std::string&) {},
      [&](const std::string& relative) {
        plan.wrong_case.push_back(workspace.source_dir + relative);
      });
  plan.mirrored = plan.scripts.size();
  // Read before the second walk, which sets the same flag when the data folder is missing.
  plan.source_missing = walker.RootMissing();
  if (plan.interrupted || plan.source_missing) return plan;

  std::unordered_set<std::string> existing;  // data folders, by NameKey of relative
  walker.Walk(
      workspace.data_dir, "",
      [&](const std::string& relative) {
        const std::string data = workspace.data_dir + relative;
        if (!targets.count(NameKey(data))) plan.scripts.push_back({{}, data, -1});
      },
      [&](const std::string& relative) { existing.insert(NameKey(relative)); });

  // Folders the data tree already has need not be made.
  std::vector<int> renumbered(plan.folders.size(), -1);
  std::vector<std::string> to_make;
  // With folders 0, 1 and 2 needed and only 1 lacking in the data tree, renumbered becomes -1, 0,
  // -1.
  for (size_t i = 0; i < plan.folders.size(); ++i) {
    const std::string relative = plan.folders[i].substr(workspace.data_dir.size());
    if (existing.count(NameKey(relative))) continue;
    renumbered[i] = static_cast<int>(to_make.size());
    to_make.push_back(plan.folders[i]);
  }
  // Stops at the mirrored scripts: the data-only ones hold -1, which would index far outside
  // renumbered.
  for (size_t i = 0; i < plan.mirrored; ++i)
    plan.scripts[i].folder = renumbered[static_cast<size_t>(plan.scripts[i].folder)];
  plan.folders = std::move(to_make);
  return plan;
}

}  // namespace varnel

// The plan of a pack: one walk of the source tree and one of the data tree.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "problem.h"
#include "workspace.h"

namespace varnel {

/// One script a pack handles.
struct PlannedScript {
  std::string source;  ///< the source file it is mirrored from; empty for a data-only script
  std::string data;    ///< its place in the data tree: what is written, and the chunk's name
  /// Index into Plan::folders of the folder it goes into, -1 when that
  /// folder already exists.
  int folder = -1;
};

struct Plan {
  /// The mirrored scripts in walk order, then the scripts found only in the
  /// data tree, in walk order.
  std::vector<PlannedScript> scripts;
  size_t mirrored = 0;  ///< how many of `scripts` are mirrored
  /// Settings files of the source tree that are never mirrored.
  std::vector<std::string> skipped;
  /// Files of the source tree whose extension is .lua in another case
  /// (.LUA, .Lua): never mirrored, as the extension must be exactly .lua.
  std::vector<std::string> wrong_case;
  /// Data folders that mirrored scripts need and the data tree lacks, each
  /// once, in the order first needed.
  std::vector<std::string> folders;
  /// Folders that could not be listed.
  std::vector<Problem> problems;
  bool interrupted = false;
  bool source_missing = false;  ///< the source tree is not there at all
  /// A watch's plan: source paths (relative to the source folder) reported
  /// deleted or moved away, whose recorded data files may now be orphans.
  std::vector<std::string> removed;
};

/// Whether the entry of a source or data tree named `name` is a script.
bool IsScriptName(const std::string& name);
/// Whether a source script is a settings file, never mirrored.
bool IsSettingsName(const std::string& name);
/// Whether `name` ends in .lua in a case other than exactly .lua.
bool IsWrongCaseScriptName(const std::string& name);

/// Walks `workspace`'s source tree, then its data tree. Links to folders are
/// followed, except back into a folder the walk is inside. Stops early (with
/// `interrupted` set) once `*interrupt` holds a non-zero value.
/// `listing(folder)`, when given, is called before each folder is listed.
Plan MakePlan(Files& files, const Workspace& workspace, const std::atomic<int>* interrupt,
              const std::function<void(const std::string& folder)>& listing = {});

}  // namespace varnel

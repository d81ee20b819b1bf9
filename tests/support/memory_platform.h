// A platform held in memory, for tests of the pack engine: files and folders
// in maps, programs that are found under "/bin/" and run by the stand-in
// compiler, all seen through TestPlatform, which records, injects failures
// and gates. Paths use the native separator; a folder's path ends in it.
// Safe to use from several threads.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "test_platform.h"

namespace varnel::testing {

class MemoryStore;

// Constructed before TestPlatform, which is given the store.
struct MemoryStoreHolder {
  MemoryStoreHolder();
  ~MemoryStoreHolder();
  std::unique_ptr<MemoryStore> store;
};

class MemoryPlatform : private MemoryStoreHolder, public TestPlatform {
 public:
  MemoryPlatform();

  /// Adds a file, and the folders on its way.
  void Put(const std::string& path, const std::string& bytes);
  /// The file's bytes; empty when there is none.
  std::string Get(const std::string& path) const;
  bool Has(const std::string& path) const;
  /// Adds a folder that shows the entries of `target` (a link to it).
  void Link(const std::string& folder, const std::string& target);
  /// A file that is not a regular one (a fifo, say): listed, never read or written.
  void PutSpecial(const std::string& path);
  /// Gives the file another modification time, its bytes kept (a touch).
  void Touch(const std::string& path);
  /// Every file, by path.
  std::map<std::string, std::string> Files() const;
  /// Every folder, by path (ending in the separator).
  std::set<std::string> Folders() const;

  /// Knows every program but those in `missing_programs`, as "/bin/" + name.
  Result<std::string> FindProgram(const std::string& program) override;

  /// Programs FindProgram does not find.
  std::set<std::string>& missing_programs;
  /// Another holder has every lock.
  bool& locked;
  /// The compiler program: given the platform, the argument vector and the
  /// folder it runs in. TestPlatform's stand-in compiler unless replaced.
  std::function<ProcessResult(MemoryPlatform&, const std::vector<std::string>& argv,
                              const std::string& folder)>
      compiler;

 protected:
  ProcessResult FakeCompile(const std::vector<std::string>& argv,
                            const std::string& folder) override;
};

}  // namespace varnel::testing

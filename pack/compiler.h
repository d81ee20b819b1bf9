// The compilers a unit may use, chosen once per run: the built-in one, in
// memory; a compiler program, which works in a scratch tree beside data/;
// and, for a dry run, one that compiles nothing. Also the check of a chunk
// that is already compiled, with the compiler's own chunk reader.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "luac50/diagnostics.h"
#include "plan.h"
#include "platform.h"
#include "problem.h"
#include "stored_facts.h"
#include "workspace.h"

namespace varnel {

inline constexpr char kChunkSignature[] = "\x1bLuaP";
inline constexpr size_t kChunkSignatureSize = 5;

/// Whether `bytes` begin with the signature of a Lua 5.0 chunk.
bool BeginsWithSignature(std::string_view bytes);

/// Why `bytes` are not a chunk that the classic 32-bit layout loads, in plain
/// words ("a chunk in the 64-bit layout, which 32-bit programs cannot load");
/// nothing when they are one. Read with the compiler's own chunk reader.
std::optional<std::string> ChunkTrouble(std::string_view bytes);

/// `bytes`, a valid chunk, written again without debug information.
std::string StrippedChunk(std::string_view bytes);

/// What a compiler made of one script.
struct Compiled {
  enum class Status {
    kChunk,     ///< `chunk` holds it
    kRejected,  ///< the script has an error (`problem`): its text goes to data/
    kBroken,    ///< the compiler failed (`problem`): data/ keeps what it holds
    kStopped,   ///< interrupted: nothing is handed on
    kNotRun,    ///< a dry run: it would be compiled
  } status = Status::kBroken;
  std::string chunk;
  std::optional<Problem> problem;
  /// kChunk of source text, when the built-in compiler gathers warnings: what
  /// its parse told, also handed to the lint (the record keeps them).
  std::shared_ptr<const StoredFacts> facts;
};

class Compiler {
 public:
  virtual ~Compiler() = default;
  /// Compiles `text`, the script `script`, as `luac50 [-s] -o DATA DATA`
  /// does: chunk name "@" + script.data, classic 32-bit layout; text that
  /// starts with ESC is read as a chunk and written again. Safe to call from
  /// several threads at once.
  virtual Compiled Compile(const PlannedScript& script, const std::string& text) = 0;
};

class WorkspaceLint;

/// The built-in compiler, in memory. With `lint`, it also gathers each
/// script's facts for warnings and hands them there (see lint.h); its
/// problems then carry their column, source line and note.
std::unique_ptr<Compiler> MakeBuiltInCompiler(bool strip, WorkspaceLint* lint = nullptr);

/// A dry run's compiler: every script is kNotRun.
std::unique_ptr<Compiler> MakePlanningCompiler();

/// A compiler program, run as `PROGRAM [-s] -o NAME NAME` on a copy of each
/// script in the workspace's scratch tree (ScratchFolder), from a working
/// folder where NAME is the script's data path relative to the workspace, so
/// the chunk is named as the built-in compiler names it. Its output is
/// checked with the chunk reader before it is handed on. An interrupt ends
/// the programs that run (their process group or job object).
class ProgramCompiler final : public Compiler {
 public:
  /// `program` as FindProgram gave it (absolute).
  ProgramCompiler(Platform& platform, const Workspace& workspace, std::string program,
                  bool strip, const std::atomic<int>* interrupt);
  /// Removes the scratch tree, if Finish() did not.
  ~ProgramCompiler() override;

  /// Removes a scratch tree left by a pack that was killed, makes a new one
  /// and runs the program once on an empty script there. The problem when
  /// the program cannot be started or does not make a chunk of it: nothing
  /// may then be compiled, and nothing of data/ was touched.
  std::optional<Problem> Start();

  Compiled Compile(const PlannedScript& script, const std::string& text) override;

  /// Removes the scratch tree; the problem when it cannot be removed whole.
  std::optional<Problem> Finish();

 private:
  Compiled Run(const std::string& name, const std::string& text, const PlannedScript* script);
  Result<> MakeScratchFolder(const std::string& folder);

  Platform& platform_;
  std::string root_;     // the workspace folder, "" or ending in a separator
  std::string scratch_;  // root_ + the scratch tree's name, ending in a separator
  std::string program_;
  bool strip_;
  const std::atomic<int>* interrupt_;
  bool started_ = false;
  std::mutex mutex_;
  std::set<std::string> made_;  // scratch folders made
};

/// Removes `folder` (ending in a separator) and everything in it; kMissing
/// when it is not there. Links to folders are removed, never followed.
Result<> RemoveTree(Files& files, const std::string& folder);

}  // namespace varnel

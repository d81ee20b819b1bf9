/*
 * Turns the text of one script into a Lua 5.0 chunk, or into a problem that says why there is
 * none. One compiler does it in process, one runs an outside program on a copy in a scratch
 * folder, and one does nothing but report that nothing ran. The outside program needs Start before
 * Compile, which then passes through Run, and Finish at the end. What it leaves behind is read
 * back whole and checked before it counts as a chunk.
 */
#include "compiler.h"

#include "lint.h"
#include "luac50/diagnostics.h"
#include "luac50/luac.h"
#include "names.h"
#include "problems.h"

namespace varnel {
namespace {

// What 32-bit programs load, and what luac50 writes by default.
constexpr luac50::Layout kLayout = luac50::Layout::kClassic32;

// How a chunk's header names a layout it is not: the bytes after the version.
std::optional<std::string> HeaderTrouble(std::string_view bytes) {
  // The 14 bytes are signature (4), version, byte order, and the sizes of int, size_t,
  // Instruction, OP, A, B, C and number. Testing the length first keeps the indexing below in
  // bounds.
  if (bytes.size() < 14) return "a damaged chunk: it ends inside its header";
  if (bytes.substr(0, 4) != std::string_view("\x1bLua", 4)) return "not a Lua chunk";
  const int version = static_cast<unsigned char>(bytes[4]);
  // The version holds major and minor in its two halves: 0x51 gives 5 and 1, so "Lua 5.1".
  if (version != 0x50)
    return "a Lua " + std::to_string(version >> 4) + "." + std::to_string(version & 0xF) +
           " chunk; only Lua 5.0 chunks load";
  if (bytes[5] != 1) return "a chunk in big-endian byte order, which the game cannot load";
  if (bytes[7] == 8 || bytes[8] == 8)
    return "a chunk in the 64-bit layout, which 32-bit programs cannot load";
  return std::nullopt;
}

class BuiltIn final : public Compiler {
 public:
  BuiltIn(bool strip, WorkspaceLint* lint) : strip_(strip), lint_(lint) {}
  Compiled Compile(const PlannedScript& script, const std::string& text) override {
    Compiled result;
    luac50::ScriptFacts facts;
    luac50::CompileResult compiled = luac50::CompileChunk(text, "@" + script.data, kLayout,
                                                          strip_, lint_ ? &facts : nullptr);
    if (lint_) {
      const std::string& file = script.source.empty() ? script.data : script.source;
      // Facts come from source text, so a script that failed or was a chunk already has what was
      // stored for it forgotten; otherwise warnings would rest on an earlier text.
      if (compiled.ok && !compiled.input_was_chunk) {
        result.facts = StoredFacts::AsBytes(facts);
        lint_->Update(file, result.facts, text);
      }
      else
        lint_->Forget(file);
    }
    if (compiled.ok) {
      result.status = Compiled::Status::kChunk;
      result.chunk = std::move(compiled.chunk);
    } else {
      result.status = Compiled::Status::kRejected;
      // A damaged chunk's message names the file, which the problem names too.
      std::string& message = compiled.message;
      // For data "a.lua", the message "a.lua too old: read version 4.0" becomes "too old: read
      // version 4.0".
      if (message.compare(0, script.data.size() + 1, script.data + " ") == 0)
        message.erase(0, script.data.size() + 1);
      result.problem = ScriptProblem(ProblemKind::kCompile, script, compiled.line, std::move(message));
      // A column of 0 means the place in the line is unknown, so no excerpt is attached.
      if (lint_ && compiled.column > 0) {
        result.problem->column = compiled.column;
        result.problem->length = 1;
        result.problem->note = std::move(compiled.note);
        result.problem->excerpt = LineOf(text, compiled.line);
      }
    }
    return result;
  }

 private:
  bool strip_;
  WorkspaceLint* lint_;  // null: no warnings, and problems as a program's
};

class Planning final : public Compiler {
 public:
  Compiled Compile(const PlannedScript&, const std::string&) override {
    Compiled result;
    result.status = Compiled::Status::kNotRun;
    return result;
  }
};

}  // namespace

bool BeginsWithSignature(std::string_view bytes) {
  return bytes.substr(0, kChunkSignatureSize) ==
         std::string_view(kChunkSignature, kChunkSignatureSize);
}

// The header is judged first because the chunk reader itself accepts both byte orders and 8-byte
// sizes; reading alone would let through a chunk that 32-bit programs cannot load.
std::optional<std::string> ChunkTrouble(std::string_view bytes) {
  if (std::optional<std::string> trouble = HeaderTrouble(bytes)) return trouble;
  luac50::CompileResult read = luac50::CompileChunk(bytes, "@chunk", kLayout, false);
  if (read.ok) return std::nullopt;
  std::string why = read.message;
  const std::string named = " in chunk";
  if (const size_t at = why.find(named); at != std::string::npos) why.erase(at, named.size());
  return "a damaged chunk (" + why + ")";
}

// Bytes that cannot be read as a chunk come back unchanged, so a caller that must know has to ask
// ChunkTrouble.
std::string StrippedChunk(std::string_view bytes) {
  luac50::CompileResult stripped = luac50::CompileChunk(bytes, "@chunk", kLayout, true);
  return stripped.ok ? std::move(stripped.chunk) : std::string(bytes);
}

std::unique_ptr<Compiler> MakeBuiltInCompiler(bool strip, WorkspaceLint* lint) {
  return std::make_unique<BuiltIn>(strip, lint);
}

std::unique_ptr<Compiler> MakePlanningCompiler() { return std::make_unique<Planning>(); }

// The folder must end in a separator, since entry names are appended to it directly. A failure
// does not stop the sweep: the remaining entries are still tried, and one that has vanished
// meanwhile counts as removed.
Result<> RemoveTree(Files& files, const std::string& folder) {
  Result<FolderListing> listing = files.ListFolder(folder);
  if (!listing) return listing.error();
  std::optional<Error> first;
  for (const DirEntry& entry : listing->entries) {
    if (entry.name == "." || entry.name == "..") continue;
    const std::string path = folder + entry.name;
    // A link to a folder is removed as a file, never followed.
    Result<> removed = files.RemoveFile(path);
    if (!removed && entry.is_folder) removed = RemoveTree(files, path + kNativeSeparator);
    if (!removed && !removed.missing() && !first) first = removed.error();
  }
  Result<> removed = files.RemoveFolder(folder);
  // The first failure inside explains why the folder could not go, so it wins over the folder's
  // own error.
  if (first) return *first;
  return removed;
}

ProgramCompiler::ProgramCompiler(Platform& platform, const Workspace& workspace,
                                 std::string program, bool strip,
                                 const std::atomic<int>* interrupt)
    : platform_(platform),
      root_(WorkspaceFolder(workspace)),
      scratch_(ScratchFolder(workspace)),
      program_(std::move(program)),
      strip_(strip),
      interrupt_(interrupt) {}

ProgramCompiler::~ProgramCompiler() {
  if (started_) (void)RemoveTree(platform_, scratch_);
}

// Clears leftovers, makes the scratch folder and tries the program on an empty script, so that an
// unusable compiler shows up before any real script is run.
std::optional<Problem> ProgramCompiler::Start() {
  Result<> old = RemoveTree(platform_, scratch_);
  if (!old && !old.missing())
    return FileProblem(ProblemKind::kWorkspace, scratch_, old.error(),
                       ", left by an earlier pack, cannot be removed; nothing was changed");
  Result<> made = platform_.MakeFolders(scratch_);
  if (!made) return FileProblem(ProblemKind::kWorkspace, scratch_, made.error(), ", nothing was changed");
  // Set before the probe, so that the folder is removed by Finish or the destructor even when the
  // probe fails.
  started_ = true;
  // An empty script, which every Lua 5.0 compiler makes a chunk of.
  Compiled probe = Run("varnel-probe.lua", "", nullptr);
  // An interrupt during the probe says nothing against the compiler, so it is not a problem here.
  if (probe.status == Compiled::Status::kChunk || probe.status == Compiled::Status::kStopped)
    return std::nullopt;
  Problem problem = probe.problem.value_or(Problem{});
  problem.kind = ProblemKind::kCompiler;
  problem.file = program_;
  problem.compiled_as.clear();
  problem.line = 0;
  problem.message += "; nothing was compiled and data/ was left as it was";
  return problem;
}

Compiled ProgramCompiler::Compile(const PlannedScript& script, const std::string& text) {
  const std::string& data = script.data;
  // The name is made relative to the workspace, as it is appended to the scratch folder: with root
  // "/w/", "/w/data/a.lua" becomes "data/a.lua".
  return Run(data.compare(0, root_.size(), root_) == 0 ? data.substr(root_.size()) : data, text,
             &script);
}

// The lock is not held while folders are made, so two threads may both make the same one. A
// failure is not remembered, and the next script tries again.
Result<> ProgramCompiler::MakeScratchFolder(const std::string& folder) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (made_.count(folder)) return Ok{};
  }
  Result<> made = platform_.MakeFolders(folder);
  if (made) {
    std::lock_guard<std::mutex> lock(mutex_);
    made_.insert(folder);
  }
  return made;
}

Compiled ProgramCompiler::Run(const std::string& name, const std::string& text,
                              const PlannedScript* script) {
  Compiled result;
  const PlannedScript probe{{}, name, -1};
  const PlannedScript& named = script ? *script : probe;
  const std::string copy = scratch_ + name;
  auto broken = [&](std::string message, std::string details = {}) {
    result.status = Compiled::Status::kBroken;
    result.problem = ScriptProblem(ProblemKind::kCompiler, named, 0, std::move(message));
    result.problem->details = std::move(details);
    return result;
  };
  const std::string folder = FolderOf(copy);
  if (!folder.empty()) {
    Result<> made = MakeScratchFolder(NormalizeDir(folder));
    if (!made) return broken("cannot make the compiler's scratch folder: " + made.error().Text());
  }
  Result<> written = platform_.WriteFileAtomic(copy, text);
  if (!written) return broken("cannot copy the script for the compiler: " + written.error().Text());
  // Input and output are the same relative name, so the chunk replaces the copy.
  std::vector<std::string> argv = {program_, "-o", name, name};
  if (strip_) argv.insert(argv.begin() + 1, "-s");
  Result<ProcessResult> run = platform_.RunProcess(argv, RunOptions{scratch_, interrupt_});
  // After a failed run the copy may still hold the script's text, so it is not read. The copy is
  // removed before any of the returns below.
  Result<std::string> output = run && run->exited && run->exit_code == 0
                                   ? platform_.ReadFile(copy)
                                   : Result<std::string>(Error{ErrorKind::kMissing, copy, ""});
  (void)platform_.RemoveFile(copy);
  if (!run) return broken("cannot start the compiler " + program_ + ": " + run.error().reason);
  // Must come before the test for an abnormal end: a program killed during an interrupt would
  // otherwise be reported as broken.
  if (run->stopped || (!run->exited && interrupt_ && interrupt_->load() != 0)) {
    // What it wrote is scratch; the script in data/ is as it was.
    result.status = Compiled::Status::kStopped;
    return result;
  }
  std::string said = run->output;
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
  const std::string first = said.substr(0, said.find('\n'));
  // The size test keeps substr in range: "a" has no rest, while "a\nb" gives "b".
  const std::string rest = said.size() > first.size() ? said.substr(first.size() + 1) : "";
  if (!run->exited) return broken("the compiler ended abnormally", said);
  if (run->exit_code != 0) {
    int line = 0;
    std::string message;
    // "PROGRAM: NAME says why" without a line (a damaged chunk): the words
    // after the name, as the built-in compiler says them.
    const size_t at = first.find(": " + name);
    if (SplitCompilerMessage(first, name, &line, &message)) {
      result.problem = ScriptProblem(ProblemKind::kCompile, named, line, std::move(message));
    } else if (at != std::string::npos && first.find(' ') == at + 1) {
      std::string words = first.substr(at + 2 + name.size());
      while (!words.empty() && (words[0] == ' ' || words[0] == ':')) words.erase(0, 1);
      result.problem = ScriptProblem(ProblemKind::kCompile, named, 0, std::move(words));
    } else if (!said.empty()) {
      return broken(first, rest);
    } else {
      return broken("the compiler failed (exit code " + std::to_string(run->exit_code) + ")");
    }
    result.status = Compiled::Status::kRejected;
    result.problem->details = rest;
    return result;
  }
  // A program that exits with 0 but writes nothing leaves the script's text in the copy, which
  // fails here unless the script was itself a chunk.
  if (!output || !BeginsWithSignature(*output))
    return broken("the compiler left no Lua 5.0 chunk", said);
  if (std::optional<std::string> trouble = ChunkTrouble(*output))
    return broken("the compiler wrote " + *trouble, said);
  result.status = Compiled::Status::kChunk;
  result.chunk = std::move(*output);
  return result;
}

std::optional<Problem> ProgramCompiler::Finish() {
  if (!started_) return std::nullopt;
  // Cleared before the removal, so neither a second call nor the destructor tries again after a
  // failure.
  started_ = false;
  Result<> removed = RemoveTree(platform_, scratch_);
  if (!removed && !removed.missing())
    return FileProblem(ProblemKind::kFile, scratch_, removed.error(), ", not removed");
  return std::nullopt;
}

}  // namespace varnel

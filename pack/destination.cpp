/*
 * Settles what becomes of a script's bytes: written into data/, dropped, or compared with the file
 * there. MakeDestination picks one class from the mode, and the caller works through Destination,
 * with BeforeCompile ahead of a compile and Deliver once the bytes are known. Results go into the
 * caller's UnitReport and the objects keep no changing state, so several threads can deliver
 * different scripts through one object.
 */
#include "destination.h"

#include "compiler.h"
#include "luac50/luac.h"
#include "names.h"
#include "problems.h"

namespace varnel {
namespace {

const char kStaleOutput[] = "luac.out";

// Whether `a` and `b` are the same chunk once both are stripped.
bool SameCodeStripped(const std::string& a, const std::string& b) {
  return StrippedChunk(a) == StrippedChunk(b);
}

// Why the data file (what a read of it gave) is not `target`.
std::string WhyStale(const Result<std::string>& existing, const std::string& target, bool strip) {
  if (existing.missing()) return "missing";
  if (!existing) return existing.error().reason;
  if (!BeginsWithSignature(target)) return "differs from its source";
  if (!BeginsWithSignature(*existing))
    return !existing->empty() && (*existing)[0] == '\x1b' ? "not a valid chunk" : "not compiled";
  // Verify calls this only when the bytes differ, so equal code after stripping puts the
  // difference down to debug information; strip then tells which side has it.
  if (SameCodeStripped(*existing, target)) {
    return strip ? "holds debug information (packed without --strip)"
                 : "stripped of debug information (packed with --strip)";
  }
  return "differs from its source";
}

class Write final : public Destination {
 public:
  explicit Write(Files& files) : files_(files) {}
  Stage UnitStage() const override { return Stage::kPacking; }
  bool Writes() const override { return true; }
  void BeforeCompile(const PlannedScript& script, UnitReport& report) override {
    // A compiler program run in data/ once left its output beside the script.
    const std::string stale = NormalizeDir(FolderOf(script.data)) + kStaleOutput;
    Result<> removed = files_.RemoveFile(stale);
    if (!removed && !removed.missing())
      report.problems.push_back(
          FileProblem(ProblemKind::kFile, stale, removed.error(), ", not deleted"));
  }
  // Written only when the bytes differ, at once (a temporary file beside it,
  // renamed over it).
  void Deliver(const PlannedScript& script, const std::string& bytes,
               UnitReport& report) override {
    // One byte past the expected size is enough to show a longer file: for 100 bytes, up to 101
    // are read, and 101 cannot match.
    Result<std::string> existing = files_.ReadFile(script.data, bytes.size() + 1);
    if (existing && *existing == bytes) return;
    Result<> written = files_.WriteFileAtomic(script.data, bytes);
    if (written) {
      report.wrote = true;
      return;
    }
    report.problems.push_back(
        FileProblem(ProblemKind::kFile, script.data, written.error(), ", not written"));
    // Set only on failure; after a write or a match the outcome stays what the caller gave it.
    report.outcome = Outcome::kFailed;
  }

 private:
  Files& files_;
};

class Check final : public Destination {
 public:
  explicit Check(Stage stage) : stage_(stage) {}
  Stage UnitStage() const override { return stage_; }
  bool Writes() const override { return false; }
  void Deliver(const PlannedScript&, const std::string&, UnitReport&) override {}

 private:
  Stage stage_;
};

class Verify final : public Destination {
 public:
  Verify(Files& files, bool strip) : files_(files), strip_(strip) {}
  Stage UnitStage() const override { return Stage::kVerifying; }
  bool Writes() const override { return false; }
  void Deliver(const PlannedScript& script, const std::string& bytes,
               UnitReport& report) override {
    Result<std::string> existing = files_.ReadFile(script.data, bytes.size() + 1);
    if (existing && *existing == bytes) {
      report.outcome = Outcome::kUnchanged;
      return;
    }
    // A longer file was cut at the limit above, and a cut chunk cannot be read for the stripped
    // comparison, so WhyStale gets the whole file.
    if (existing && existing->size() > bytes.size()) existing = files_.ReadFile(script.data);
    report.outcome = Outcome::kStale;
    report.reason = WhyStale(existing, bytes, strip_);
  }
  // A verify copies nothing, so a chunk that belongs to data/ itself counts as unchanged here.
  Outcome KeptOutcome() const override { return Outcome::kUnchanged; }

 private:
  Files& files_;
  bool strip_;
};

}  // namespace

void Destination::BeforeCompile(const PlannedScript&, UnitReport&) {}

std::unique_ptr<Destination> MakeDestination(PackMode mode, Files& files, bool strip) {
  switch (mode) {
    case PackMode::kPack: return std::make_unique<Write>(files);
    case PackMode::kCheck: return std::make_unique<Check>(Stage::kChecking);
    case PackMode::kDryRun: return std::make_unique<Check>(Stage::kVerifying);
    case PackMode::kVerify: return std::make_unique<Verify>(files, strip);
  }
  // A value outside the enum lands here and gets a destination that writes nothing.
  return std::make_unique<Check>(Stage::kChecking);
}

}  // namespace varnel

// The record at work in whole packs: a pack with nothing changed compiles
// nothing and reads no data file; --verify names data files whose source is
// gone; --prune deletes only what Varnel mirrored and left as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>

#include "files.h"
#include "memory_platform.h"
#include "pack.h"
#include "record.h"
#include "stand_in_chunk.h"

namespace varnel {
namespace {

using namespace varnel::testing;

std::string N(const std::string& path) { return Native(path); }
const std::string kSig("\x1bLuaP", 5);

struct Packing {
  void Source(const std::string& relative, const std::string& text) {
    fs.Put(N("source/" + relative), text);
  }
  void Data(const std::string& relative, const std::string& text) {
    fs.Put(N("data/" + relative), text);
  }
  bool HasData(const std::string& relative) const { return fs.Has(N("data/" + relative)); }
  PackResult Pack(PackMode mode = PackMode::kPack, bool prune = false) {
    PackOptions options;
    options.mode = mode;
    options.prune = prune;
    options.warnings = warnings;
    options.checks_off = checks_off;
    options.interrupt = interrupt;
    options.jobs = 2;
    return RunPack(fs, LocalWorkspace(), options, [this](const PackEvent& event) {
      if (auto* done = std::get_if<event::ScriptDone>(&event))
        if (done->outcome == Outcome::kStale) stale.push_back(done->path + ": " + done->reason);
    });
  }
  std::vector<std::string> Lines(const PackResult& result) {
    std::vector<std::string> out;
    for (const Pruned& item : result.pruned) {
      const char* what = item.action == Pruned::Action::kDeleted    ? "deleted"
                         : item.action == Pruned::Action::kToDelete ? "to delete"
                         : item.action == Pruned::Action::kKept     ? "kept"
                                                                    : "left";
      out.push_back(std::string(what) + " " + item.data);
    }
    return out;
  }

  MemoryPlatform fs;
  bool warnings = true;
  std::vector<std::string> checks_off;
  std::atomic<int>* interrupt = nullptr;
  std::vector<std::string> stale;
};

class PruneTest : public ::testing::Test, public Packing {};

TEST_F(PruneTest, APackWithNothingChangedCompilesNothingAndReadsNoDataFile) {
  Source("a.lua", "a = 1");
  Source("sub/b.lua", "b = 1");
  Source("c.lua", StandInChunk("a chunk already"));
  Source("broken.lua", "x = ");  // never skipped: its problem is reported every time
  Data("mine.lua", kSig + "the data folder's own");
  ASSERT_EQ(Pack().written, 4);
  fs.writes.clear();
  std::vector<std::string> read;
  std::mutex mutex;
  fs.on_read = [&](const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    read.push_back(path);
  };

  PackResult again = Pack();
  EXPECT_EQ(again.skipped, 3);
  EXPECT_EQ(again.compiled, 2);  // the recorded outcomes count as before
  EXPECT_EQ(again.copied, 1);
  EXPECT_EQ(again.problems.size(), 1u);
  EXPECT_TRUE(fs.writes.empty()) << ::testing::PrintToString(fs.writes);
  for (const char* skipped : {"a.lua", "sub/b.lua", "c.lua"})
    EXPECT_EQ(std::count(read.begin(), read.end(), N("data/") + N(skipped)), 0) << skipped;

  // --verify goes by the record the same way.
  read.clear();
  PackResult verified = Pack(PackMode::kVerify);
  EXPECT_EQ(verified.skipped, 3);
  EXPECT_EQ(verified.stale, 0);
  EXPECT_EQ(std::count(read.begin(), read.end(), N("data/a.lua")), 0);

  // A data file changed by hand is made again; so is one whose source
  // changed, even with the same size.
  Data("a.lua", "tampered");
  Source("sub/b.lua", "b = 2");
  fs.writes.clear();
  PackResult third = Pack();
  EXPECT_EQ(third.skipped, 1);
  std::sort(fs.writes.begin(), fs.writes.end());
  EXPECT_EQ(fs.writes, (std::vector<std::string>{".varnel-record", N("data/a.lua"),
                                                 N("data/sub/b.lua")}));
}

// "file:line:column-length [check] message | excerpt", one per warning.
std::vector<std::string> Described(const std::vector<Problem>& warnings) {
  std::vector<std::string> out;
  for (const Problem& w : warnings)
    out.push_back(w.file + ":" + std::to_string(w.line) + ":" + std::to_string(w.column) + "-" +
                  std::to_string(w.length) + " [" + w.check + "] " + w.message + " | " +
                  w.excerpt);
  return out;
}

// A script the record skips gives the warnings its compile would: each case
// packs, changes some sources, packs again, and the second pack's warnings
// are those of a first pack of the sources as they are then.
TEST_F(PruneTest, ASkippedScriptWarnsAsACompiledOneDoes) {
  using Sources = std::map<std::string, std::string>;
  const std::string reader =
      "if PlayerHealt > 0 then print(1) end\n"
      "local unused = 1 -- varnel: ignore\n"
      "local left, right = 2\n";  // two warnings on one line
  struct Case {
    const char* name;
    Sources first;
    Sources changed;     // written over the first sources before the second pack
    bool first_warns;    // whether the first pack gathers warnings
    int32_t skipped;     // by the second pack
    const char* typo;    // the global-typo the second pack gives in a.lua, if any
  } cases[] = {
      {"nothing changed", {{"a.lua", reader}, {"b.lua", "PlayerHealth = 100"}}, {}, true, 2,
       "global 'PlayerHealt' is assigned in no script; did you mean 'PlayerHealth'?"},
      {"the misspelt name comes to be assigned elsewhere",
       {{"a.lua", reader}, {"b.lua", "PlayerHealth = 100"}},
       {{"b.lua", "PlayerHealth = 100\nPlayerHealt = 1"}}, true, 1, nullptr},
      {"the name it is spelt close to comes to be assigned",
       {{"a.lua", reader}, {"b.lua", "Other = 1"}}, {{"b.lua", "PlayerHealth = 100"}}, true, 1,
       "global 'PlayerHealt' is assigned in no script; did you mean 'PlayerHealth'?"},
      {"the name it is spelt close to stops being assigned",
       {{"a.lua", reader}, {"b.lua", "PlayerHealth = 100"}}, {{"b.lua", "Other = 1"}}, true, 1,
       nullptr},
      {"recorded by a pack without warnings: compiled again",
       {{"a.lua", reader}, {"b.lua", "PlayerHealth = 100"}}, {}, false, 0,
       "global 'PlayerHealt' is assigned in no script; did you mean 'PlayerHealth'?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Packing packing;
    for (const auto& [name, text] : c.first) packing.Source(name, text);
    packing.warnings = c.first_warns;
    PackResult first = packing.Pack();
    ASSERT_TRUE(first.problems.empty()) << ::testing::PrintToString(Described(first.problems));
    Sources now = c.first;
    for (const auto& [name, text] : c.changed) {
      packing.Source(name, text);
      now[name] = text;
    }
    packing.warnings = true;
    PackResult second = packing.Pack();
    EXPECT_EQ(second.skipped, c.skipped);

    Packing fresh;
    for (const auto& [name, text] : now) fresh.Source(name, text);
    PackResult reference = fresh.Pack();
    EXPECT_EQ(reference.skipped, 0);
    EXPECT_EQ(Described(second.warnings), Described(reference.warnings));
    EXPECT_EQ(second.warned_files, reference.warned_files);

    // The unused locals of a.lua's last line, whatever else changed.
    const auto in_a = [&](const std::string& check) {
      std::vector<std::string> out;
      for (const Problem& w : second.warnings)
        if (w.file == N("source/a.lua") && w.check == check) out.push_back(w.message);
      return out;
    };
    EXPECT_EQ(in_a("unused-local"),
              (std::vector<std::string>{"unused variable 'left'", "unused variable 'right'"}));
    EXPECT_EQ(in_a("global-typo"),
              c.typo ? std::vector<std::string>{c.typo} : std::vector<std::string>{});

    // With warnings gathered, the facts are in the record now: a third pack
    // skips everything and still warns the same.
    PackResult third = packing.Pack();
    EXPECT_EQ(third.skipped, 2);
    EXPECT_EQ(Described(third.warnings), Described(second.warnings));
  }
}

// The record keeps each script's warnings, and a pack gives them again for
// the scripts it finds unchanged; whatever changed in between, they are the
// warnings a pack working every one out anew gives.
TEST_F(PruneTest, KeptWarningsAreThoseOfAPackThatWorksThemOutAgain) {
  const std::string reader = "if PlayerHealt > 0 then print(1) end\nlocal left = 2\n";
  const char* typo = "global 'PlayerHealt' is assigned in no script; did you mean 'PlayerHealth'?";
  struct Case {
    const char* name;
    std::function<void(Packing&)> before;   // before the first pack
    std::function<void(Packing&)> between;  // after it
    const char* typo;                       // the global-typo a.lua then gets, if any
  } cases[] = {
      {"nothing changed", [](Packing&) {}, [](Packing&) {}, typo},
      {"the script assigning the misspelt name is deleted",
       [](Packing& p) { p.Source("c.lua", "PlayerHealt = 1"); },
       [](Packing& p) { (void)p.fs.RemoveFile(N("source/c.lua")); }, typo},
      {"the script assigning the misspelt name no longer compiles",
       [](Packing& p) { p.Source("c.lua", "PlayerHealt = 1"); },
       [](Packing& p) { p.Source("c.lua", "PlayerHealt = = 1"); }, typo},
      {"it was changed, and packed without warnings, before",
       [](Packing& p) { p.Source("c.lua", "PlayerHealt = 1"); },
       [](Packing& p) {
         p.Source("c.lua", "Other = 1");
         p.warnings = false;
         p.Pack();
         p.warnings = true;
       },
       typo},
      {"a script found only in data/ assigned it, and is a chunk now",
       [](Packing& p) { p.Data("c.lua", "PlayerHealt = 1"); }, [](Packing&) {}, typo},
      {"the check was off for the first pack",
       [](Packing& p) { p.checks_off = {"global-typo"}; },
       [](Packing& p) { p.checks_off.clear(); }, typo},
      {"the check is off for the second pack", [](Packing&) {},
       [](Packing& p) { p.checks_off = {"global-typo"}; }, nullptr},
      // compiled again, parsing as it did
      {"a comment added after its code", [](Packing&) {},
       [&reader](Packing& p) { p.Source("a.lua", reader + "-- saved again\n"); }, typo},
      {"its first line silenced", [](Packing&) {},
       [](Packing& p) {
         p.Source("a.lua", "if PlayerHealt > 0 then print(1) end -- varnel: ignore\nlocal left = 2\n");
       },
       nullptr},
      // enough scripts that the compiles' facts are taken in while they run
      {"many scripts, one in three changed, one assigning the misspelt name",
       [](Packing& p) {
         for (int i = 0; i < 600; ++i)
           p.Source("many/m" + std::to_string(i) + ".lua",
                    "Many" + std::to_string(i) + " = 1\nlocal unused = 1\n");
       },
       [](Packing& p) {
         for (int i = 0; i < 600; i += 3)
           p.Source("many/m" + std::to_string(i) + ".lua",
                    i == 300 ? "PlayerHealt = 1\n" : "Many" + std::to_string(i) + " = 2\n");
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Packing packing;
    packing.Source("a.lua", reader);
    packing.Source("b.lua", "PlayerHealth = 100");
    c.before(packing);
    PackResult first = packing.Pack();
    c.between(packing);
    PackResult second = packing.Pack();
    std::vector<std::string> typos, unused;
    for (const Problem& w : second.warnings) {
      if (w.file != N("source/a.lua")) continue;
      (w.check == "global-typo" ? typos : unused).push_back(w.message);
    }
    EXPECT_EQ(typos, c.typo ? std::vector<std::string>{c.typo} : std::vector<std::string>{});
    EXPECT_EQ(unused, std::vector<std::string>{"unused variable 'left'"});
    // Without the record, every script's warnings are worked out again.
    ASSERT_TRUE(packing.fs.RemoveFile(RecordPath(LocalWorkspace())).ok());
    PackResult again = packing.Pack();
    auto framed = [](const PackResult& result) {
      std::vector<std::string> out;
      for (const Problem& w : result.warnings) out.push_back(DescribeProblem(w, true));
      return out;
    };
    EXPECT_EQ(framed(second), framed(again));
    EXPECT_EQ(second.warned_files, again.warned_files);
    // And once more from the record it left.
    PackResult third = packing.Pack();
    EXPECT_EQ(framed(third), framed(again));
  }
}

TEST_F(PruneTest, TheRecordNeverChangesWhatIsWritten) {
  Source("a.lua", "a = 1");
  Source("sub/b.lua", "b = = 1");
  Data("mine.lua", "m = 1");
  Pack();
  const auto with = fs.Files();
  // The same workspace packed with no record at all, twice.
  MemoryPlatform fresh;
  for (const auto& [path, bytes] : with)
    if (path.rfind(N("source/"), 0) == 0 || path == N("data/mine.lua")) fresh.Put(path, "");
  fresh.Put(N("source/a.lua"), "a = 1");
  fresh.Put(N("source/sub/b.lua"), "b = = 1");
  fresh.Put(N("data/mine.lua"), "m = 1");
  (void)RunPack(fresh, LocalWorkspace(), {});
  (void)fresh.RemoveFile(".varnel-record");
  (void)RunPack(fresh, LocalWorkspace(), {});
  for (const auto& [path, bytes] : fresh.Files())
    if (path.rfind(N("data/"), 0) == 0) {
      EXPECT_EQ(fs.Get(path), bytes) << path;
    }
}

// Each case packs a workspace, changes it, then runs again with --prune;
// data/ must hold exactly `left` afterwards.
TEST_F(PruneTest, PruneDeletesOnlyWhatVarnelMirroredAndLeftAsItWas) {
  struct Case {
    const char* name;
    std::function<void(Packing&)> change;
    std::vector<std::string> lines;  // what --prune reports
    std::vector<std::string> left;   // data/'s files afterwards, relative
  } cases[] = {
      {"a renamed script's old copy goes",
       [](Packing& t) {
         (void)t.fs.RemoveFile(N("source/s3.lua"));
         t.Source("s3renamed.lua", "s = 3");
       },
       {"deleted " + N("data/s3.lua")},
       {"a.lua", "mine.lua", "own/chunk.lua", "s3renamed.lua", "sub/x.lua"}},
      {"an emptied folder Varnel made goes with it",
       [](Packing& t) { (void)t.fs.RemoveFile(N("source/sub/x.lua")); },
       {"deleted " + N("data/sub/"), "deleted " + N("data/sub/x.lua")},
       {"a.lua", "mine.lua", "own/chunk.lua", "s3.lua"}},
      {"a file changed after the pack is kept and named",
       [](Packing& t) {
         (void)t.fs.RemoveFile(N("source/sub/x.lua"));
         t.fs.Touch(N("data/sub/x.lua"));
       },
       {"kept " + N("data/sub/x.lua")},
       {"a.lua", "mine.lua", "own/chunk.lua", "s3.lua", "sub/x.lua"}},
      {"data-only files are never Varnel's",
       [](Packing& t) { t.Data("later.lua", kSig + "put there after the pack"); },
       {},
       {"a.lua", "later.lua", "mine.lua", "own/chunk.lua", "s3.lua", "sub/x.lua"}},
      {"a source that cannot be looked at is not gone",
       [](Packing& t) { t.fs.fail_lists.insert(N("source/sub/")); },
       {},
       {"a.lua", "mine.lua", "own/chunk.lua", "s3.lua", "sub/x.lua"}},
      {"the whole source tree emptied",
       [](Packing& t) {
         for (const char* s : {"a.lua", "s3.lua", "sub/x.lua"})
           (void)t.fs.RemoveFile(N("source/") + N(s));
       },
       {"deleted " + N("data/a.lua"), "deleted " + N("data/s3.lua"), "deleted " + N("data/sub/"),
        "deleted " + N("data/sub/x.lua")},
       {"mine.lua", "own/chunk.lua"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Packing t;
    t.Source("a.lua", "a = 1");
    t.Source("s3.lua", "s = 3");
    t.Source("sub/x.lua", "x = 1");
    t.Data("mine.lua", "m = 1");                  // compiled in place
    t.Data("own/chunk.lua", kSig + "its own");  // left as it is
    ASSERT_TRUE(t.Pack().problems.empty());
    c.change(t);
    const auto before = t.fs.Files();

    // Without --prune nothing goes; -n --prune lists what would.
    t.Pack();
    PackResult listed = t.Pack(PackMode::kDryRun, true);
    for (const auto& [path, bytes] : before) {
      if (path.rfind(N("data/"), 0) == 0) {
        EXPECT_TRUE(t.fs.Has(path)) << path;
      }
    }
    std::vector<std::string> would;
    for (std::string line : c.lines)
      would.push_back(line.rfind("deleted ", 0) == 0 ? "to delete " + line.substr(8) : line);
    EXPECT_EQ(t.Lines(listed), would);

    t.fs.removes.clear();
    PackResult pruned = t.Pack(PackMode::kPack, true);
    EXPECT_EQ(t.Lines(pruned), c.lines);
    std::vector<std::string> left;
    for (const auto& [path, bytes] : t.fs.Files())
      if (path.rfind(N("data/"), 0) == 0) left.push_back(path.substr(5));
    std::vector<std::string> expected;
    for (const std::string& path : c.left) expected.push_back(N(path));
    EXPECT_EQ(left, expected);
    // Nothing outside data/ was deleted.
    for (const std::string& path : t.fs.removes)
      EXPECT_EQ(path.rfind(N("data/"), 0), 0u) << path;
  }
}

TEST_F(PruneTest, VerifyNamesADataFileWhoseSourceIsGone) {
  Source("s1.lua", "s = 1");
  Source("s2.lua", "s = 2");
  Data("mine.lua", kSig + "own");
  Pack();
  (void)fs.RemoveFile(N("source/s1.lua"));
  (void)fs.RemoveFile(N("source/s2.lua"));
  fs.Touch(N("data/s2.lua"));  // changed since: the user's now, like mine.lua
  PackResult verified = Pack(PackMode::kVerify);
  EXPECT_EQ(stale, (std::vector<std::string>{N("data/s1.lua") + ": its source " +
                                             N("source/s1.lua") + " is gone"}));
  EXPECT_EQ(verified.stale, 1);
}

TEST_F(PruneTest, ARecordNamingFilesOutsideTheDataFolderIsNotTrusted) {
  Source("a.lua", "a = 1");
  fs.Put(N("outside.lua"), kSig + "not Varnel's");
  fs.Put(N("data/x/keep.lua"), kSig + "not Varnel's");
  Pack();
  // A record that claims files outside data/ (with their true identities
  // and a valid checksum) is ignored as a whole.
  for (const std::string& relative : {N("../outside.lua"), N("x/../../outside.lua"),
                                      std::string(1, kNativeSeparator) + N("outside.lua")}) {
    SCOPED_TRACE(relative);
    Record record = Record::Load(fs, LocalWorkspace());
    ASSERT_FALSE(record.scripts.empty());
    record.scripts[relative] = {0, *fs.IdentifyFile(N("outside.lua")), Outcome::kCompiled, nullptr};
    ASSERT_TRUE(record.Save(fs, LocalWorkspace()));
    EXPECT_TRUE(Record::Load(fs, LocalWorkspace()).scripts.empty());
    Pack(PackMode::kPack, true);
    EXPECT_TRUE(fs.Has(N("outside.lua")));
  }
}

// An interrupt while the lines under the warnings are read ends the pack
// there: no further script is read for them, and no warning is given.
TEST_F(PruneTest, AnInterruptWhileWarningsAreGatheredEndsThePackThere) {
  for (const char* name : {"a.lua", "b.lua", "c.lua"}) Source(name, "local unused = 1\n");
  std::atomic<int> stop{0};
  std::mutex mutex;
  std::map<std::string, int> reads;
  fs.on_read = [&](const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    if (++reads[path] == 2) stop = 2;  // a script read again: for its warnings' lines
  };
  interrupt = &stop;
  PackResult result = Pack();
  EXPECT_EQ(result.interrupt, 2);
  EXPECT_TRUE(result.warnings.empty()) << ::testing::PrintToString(Described(result.warnings));
  int read_again = 0;
  for (const auto& [path, count] : reads) read_again += count > 1;
  EXPECT_EQ(read_again, 1) << "the reads stop at the interrupt";
}


}  // namespace
}  // namespace varnel

// The record: its file round-trips, and anything that is not a whole record
// of this format for this data folder is taken as empty; a script is skipped
// only when its source, options and data file are all as recorded.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "files.h"
#include "memory_platform.h"
#include "record.h"

namespace varnel {
namespace {

using namespace varnel::testing;

std::string N(const std::string& path) { return Native(path); }
const std::string kSource = "a = 1";
const std::string kChunkBytes = std::string("\x1bLuaP", 5) + "chunk of a";

// Replaces the checksum at the end of a record's bytes with the right one
// for what comes before it, as a writer of that other content would.
std::string Resealed(const std::string& bytes) {
  const std::string body = bytes.substr(0, bytes.size() - 16);
  char sum[17];
  std::snprintf(sum, sizeof sum, "%016llx", static_cast<unsigned long long>(HashBytes(body)));
  return body + sum;
}

class RecordTest : public ::testing::Test {
 public:
  RecordTest() {
    fs.Put(N("source/sub/a.lua"), kSource);
    fs.Put(N("data/sub/a.lua"), kChunkBytes);
    fs.Put(N("bin/luac"), "program");
    options = ChunkOptions(fs, false, {});
  }
  // The record a pack of source/sub/a.lua leaves.
  Record Packed() {
    Record record;
    record.options = options;
    record.folders = {N("sub/")};
    record.scripts[N("sub/a.lua")] = {HashBytes(kSource), *fs.IdentifyFile(N("data/sub/a.lua")),
                                      Outcome::kCompiled, nullptr};
    return record;
  }
  // Whether a pack now skips the script, going by the record on disk.
  bool Skips() {
    Record loaded = Record::Load(fs, workspace);
    Result<FileIdentity> data = fs.IdentifyFile(N("data/sub/a.lua"));
    return data && loaded.Unchanged(N("sub/a.lua"), options,
                                    HashBytes(fs.Get(N("source/sub/a.lua"))), *data) != nullptr;
  }
  std::string RecordFile() const { return RecordPath(workspace); }

  MemoryPlatform fs;
  varnel::Workspace workspace = LocalWorkspace();
  std::string options;
};

TEST_F(RecordTest, LivesBesideTheDataFolder) {
  struct Case {
    std::string data_dir, expected;
  } cases[] = {
      {N("data/"), ".varnel-record"},
      {N("/w/game/data/"), N("/w/game/.varnel-record")},
      {N("/data/"), N("/.varnel-record")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RecordPath({"x", c.data_dir, N("source/"), {}}), c.expected) << c.data_dir;
}

// The number of `name` in `facts`, added when it is not there yet.
uint32_t NameIn(luac50::ScriptFacts& facts, const std::string& name) {
  auto it = std::find(facts.names.begin(), facts.names.end(), name);
  if (it != facts.names.end()) return static_cast<uint32_t>(it - facts.names.begin());
  facts.names.push_back(name);
  return static_cast<uint32_t>(facts.names.size() - 1);
}

// A read of `name` at `at`, with the close locals `close`.
void AddRead(luac50::ScriptFacts& facts, const std::string& name, luac50::Spot at,
             const std::vector<std::string>& close) {
  const auto read = static_cast<uint32_t>(facts.reads.size());
  facts.reads.push_back({NameIn(facts, name), at});
  for (const std::string& local : close) facts.close.push_back({read, NameIn(facts, local)});
}

// Facts with one of each kind of entry, and a name of every sort of byte
// but NUL.
luac50::ScriptFacts SomeFacts() {
  luac50::ScriptFacts facts;
  facts.unused = {{{1, 7, 1}, luac50::UnusedKind::kLocal, NameIn(facts, "a"), false},
                  {{2, 14, 1}, luac50::UnusedKind::kArgument, NameIn(facts, "..."), false},
                  {{3, 5, 4}, luac50::UnusedKind::kLoopVariable, NameIn(facts, "i\xff\n j"), false},
                  {{4, 16, 6}, luac50::UnusedKind::kLocal, NameIn(facts, "helper"), true}};
  AddRead(facts, "PlayerHealt", {5, 4, 11}, {});
  AddRead(facts, "string.fromat", {6, 8, 13}, {});
  AddRead(facts, "playr", {7, 10, 5}, {"player", "plays"});
  AddRead(facts, "PlayerHealt", {8, 1, 11}, {});
  facts.assigned = {NameIn(facts, "PlayerHealth"), NameIn(facts, "string.trim")};
  return facts;
}

std::shared_ptr<const StoredFacts> Stored(luac50::ScriptFacts facts) {
  return std::make_shared<const StoredFacts>(std::move(facts));
}

TEST_F(RecordTest, RoundTripsEveryField) {
  Record record = Packed();
  record.scripts[N("sub/a.lua")].facts = Stored(SomeFacts());
  record.scripts[N("b c/\xff\n.lua")] = {~uint64_t{0}, {7, -3, 1, 2}, Outcome::kFailed, nullptr};
  record.scripts[N("d.lua")] = {0, {}, Outcome::kCopied, nullptr};
  record.scripts[N("e.lua")] = {1, {}, Outcome::kCompiled, Stored({})};
  // A read before the one before it, and an empty name.
  luac50::ScriptFacts again = SomeFacts();
  again.reads[3].at = {2, 1, 11, 9};
  again.assigned.push_back(NameIn(again, ""));
  record.scripts[N("f.lua")] = {2, {}, Outcome::kCompiled, Stored(again)};
  record.folders.insert(N("b c/"));
  ASSERT_TRUE(record.Save(fs, workspace).ok());
  Record loaded = Record::Load(fs, workspace);
  EXPECT_EQ(loaded.options, record.options);
  EXPECT_EQ(loaded.folders, record.folders);
  EXPECT_EQ(loaded.scripts, record.scripts);
  for (const auto& [relative, script] : record.scripts) {
    if (!script.facts) continue;
    const luac50::ScriptFacts& read = loaded.scripts[relative].facts->Facts();
    EXPECT_EQ(read, script.facts->Facts()) << relative;
    EXPECT_EQ(loaded.scripts[relative].facts->Assigned(), script.facts->Assigned()) << relative;
    // where the spots' lines begin too, which == leaves out
    for (size_t i = 0; i < read.reads.size(); ++i)
      EXPECT_EQ(read.reads[i].at.line_at, script.facts->Facts().reads[i].at.line_at)
          << relative << i;
  }
  // Written again as it was read, each script's facts copied as they were
  // (those of a.lua never read).
  Record again_loaded = Record::Load(fs, workspace);
  ASSERT_TRUE(again_loaded.Save(fs, workspace).ok());
  EXPECT_EQ(Record::Load(fs, workspace).scripts, record.scripts);
  // Facts that are there but empty stay apart from none at all.
  EXPECT_EQ(loaded.scripts[N("d.lua")].facts, nullptr);
  EXPECT_NE(loaded.scripts[N("e.lua")].facts, nullptr);
  // And the comparison sees each part of them.
  const RecordedScript& a = loaded.scripts[N("sub/a.lua")];
  const std::vector<std::function<void(luac50::ScriptFacts&)>> changes = {
      [](luac50::ScriptFacts& f) { f.unused[1].at.column = 15; },
      [](luac50::ScriptFacts& f) { f.unused[2].kind = luac50::UnusedKind::kLocal; },
      [](luac50::ScriptFacts& f) { f.unused[3].is_function = false; },
      [](luac50::ScriptFacts& f) { f.close.pop_back(); },
      [](luac50::ScriptFacts& f) { f.reads[0].name = NameIn(f, "PlayerHealth"); },
      [](luac50::ScriptFacts& f) { f.assigned.pop_back(); },
      [](luac50::ScriptFacts& f) { f.names[0] = "b"; },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    RecordedScript changed = a;
    luac50::ScriptFacts facts = a.facts->Facts();
    changes[i](facts);
    changed.facts = Stored(facts);
    EXPECT_FALSE(changed == a) << "change " << i;
  }
}

// A record whose checksum is right (made right again here, as a writer of
// that content would) but whose warnings do not read whole is a damaged
// record: nothing of it is trusted. A script's facts are read only when
// asked for; ones that do not read whole give none. The script's facts and
// warnings are the last bytes of the record before its checksum, after its
// outcome letter.
TEST_F(RecordTest, ADamagedScriptIsNoFactsOrNoRecord) {
  Record record = Packed();
  luac50::ScriptFacts facts;
  // names: unusedname 0, pirnt 1, prnt 2, Config 3
  facts.unused = {
      {{23, 7, 1, 40}, luac50::UnusedKind::kArgument, NameIn(facts, "unusedname"), false}};
  AddRead(facts, "pirnt", {4, 1, 5, 12}, {"prnt"});
  facts.assigned = {NameIn(facts, "Config")};
  record.scripts[N("sub/a.lua")].facts = Stored(facts);
  ScriptWarnings warnings;
  warnings.quiet = {{3, {"unused-local"}}};
  warnings.entries = {
      {ScriptWarnings::Kind::kUnused, "", {23, 7, 1, 40}, "unusedname",
       luac50::UnusedKind::kArgument, false},
      {ScriptWarnings::Kind::kTypoGlobal, "print", {4, 1, 5, 12}, "pirnt"}};
  record.scripts[N("sub/a.lua")].warnings = std::make_shared<const ScriptWarnings>(warnings);
  auto bytes = [](std::initializer_list<int> values) {
    std::string out;
    for (int value : values) out += static_cast<char>(value);
    return out;
  };
  // A text of its own, led by its length (each here under 128 bytes).
  auto text = [&bytes](const std::string& content) {
    return bytes({static_cast<int>(content.size())}) + content;
  };
  // The facts: the names, each a text; the other lists give a name by its
  // number among the script's.
  const std::string names =
      bytes({4}) + text("unusedname") + text("pirnt") + text("prnt") + text("Config");
  const std::string assigned = bytes({1, 3});
  // A spot, from the one before: a lead (the line 23 lines on, 4 times
  // zigzag-coded, 2 for its start moved, 1 for a length not the name's),
  // the column, the start's move (signed), the length.
  const std::string unused =
      bytes({1, 0, 0xbb, 0x01, 7, 80, 1, 1, 0});  // count, name, spot, kind, function
  // the same for the read, but for its length, its name's
  const std::string reads = bytes({1, 1, 34, 1, 24});  // count, name, spot
  const std::string close = bytes({1, 0, 2});         // count, read, name
  // The warnings: the silenced lines (line, count, checks), then the
  // entries: kind, name, spot (from the one before: 19 lines back, its line
  // 28 bytes back), then an unused local's kind and function flag, or a text.
  const std::string quiet = bytes({1, 6, 1}) + text("unused-local");
  const std::string unused_entry = bytes({0}) + text("unusedname") + bytes({0xbb, 0x01, 7, 80, 1});
  const std::string entries = bytes({2}) + unused_entry + bytes({1, 0}) + bytes({2}) +
                              text("pirnt") + bytes({0x96, 0x01, 1, 55}) + text("print");
  const std::string facts_and = names + assigned + unused + reads + close;
  // After the outcome letter: a flag and the facts' text, then a flag and
  // the warnings' text.
  const std::string facts_of = "c" + bytes({1});
  auto with_facts = [&](const std::string& facts) { return facts_of + text(facts) + bytes({0}); };
  auto with_warnings = [&](const std::string& warnings) {
    return facts_of + text(facts_and) + bytes({1}) + text(warnings);
  };
  const std::string written = with_warnings(quiet + entries);
  enum Trust { kWhole, kNoFacts, kNothing };
  struct Case {
    const char* name;
    std::string tail;  // in place of `written`
    Trust trust;
  } cases[] = {
      {"as written", written, kWhole},
      {"no warnings", with_facts(facts_and), kWhole},
      {"outcome letter unknown", "x" + written.substr(1), kNothing},
      {"flag neither none nor facts", "c" + bytes({2}) + written.substr(2), kNothing},
      {"no facts flagged, facts there", "c" + bytes({0}) + written.substr(2), kNothing},
      {"facts longer than what is left", facts_of + bytes({0x7f}) + facts_and, kNothing},
      {"a byte left over in the facts", with_facts(facts_and + bytes({0})), kNoFacts},
      {"facts cut off", with_facts(facts_and.substr(0, facts_and.size() - 1)), kNoFacts},
      {"a count with a needless byte",
       with_facts(bytes({0x84, 0}) + names.substr(1) + assigned + unused + reads + close), kNoFacts},
      {"a name longer than what is left",
       with_facts(names.substr(0, names.size() - 7) + "\x7f" "Config" + assigned + unused + reads +
                  close),
       kNoFacts},
      {"more assigned names than there are",
       with_facts(names + bytes({2, 3}) + unused + reads + close), kNoFacts},
      {"kind out of range",
       with_facts(names + assigned + bytes({1, 0, 0xbb, 0x01, 7, 80, 1, 3, 0}) + reads + close),
       kNoFacts},
      {"function flag not 0 or 1",
       with_facts(names + assigned + bytes({1, 0, 0xbb, 0x01, 7, 80, 1, 1, 2}) + reads + close),
       kNoFacts},
      {"a name past the script's names",
       with_facts(names + assigned + bytes({1, 4, 0xbb, 0x01, 7, 80, 1, 1, 0}) + reads + close),
       kNoFacts},
      {"a number of more than 64 bits",
       with_facts(names + assigned +
                  bytes({1, 0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02}) +
                  unused.substr(4) + reads + close),
       kNoFacts},
      {"a line past the largest int",
       with_facts(names + assigned + bytes({1, 0, 0x83, 0x80, 0x80, 0x80, 0x40}) +
                  unused.substr(4) + reads + close),
       kNoFacts},
      {"a line before the first",  // 1 line back
       with_facts(names + assigned + bytes({1, 0, 7}) + unused.substr(4) + reads + close),
       kNoFacts},
      {"a line beginning before the text",  // 41 bytes back
       with_facts(names + assigned + bytes({1, 0, 0xbb, 0x01, 7, 81, 1, 1, 0}) + reads + close),
       kNoFacts},
      {"more close locals than there are",
       with_facts(names + assigned + unused + reads + bytes({2, 0, 2})), kNoFacts},
      {"a close local of a read not there",
       with_facts(names + assigned + unused + reads + bytes({1, 4, 2})), kNoFacts},
      {"warnings flag neither none nor some",
       facts_of + text(facts_and) + bytes({2}) + text(quiet + entries), kNothing},
      {"warnings longer than what is left",
       facts_of + text(facts_and) + bytes({1, 0x7f}) + quiet + entries, kNothing},
      {"a byte left over in the warnings", with_warnings(quiet + entries + bytes({0})), kNothing},
      {"a silenced line twice", with_warnings(bytes({2, 6, 0, 6, 0}) + entries), kNothing},
      {"a warning of an unknown kind",
       with_warnings(quiet + bytes({1, 4}) + unused_entry.substr(1) + bytes({1, 0})), kNothing},
      {"an unused local of an unknown kind",
       with_warnings(quiet + bytes({1}) + unused_entry + bytes({3, 0})), kNothing},
      {"a function flag in a warning not 0 or 1",
       with_warnings(quiet + bytes({1}) + unused_entry + bytes({1, 2})), kNothing},
      {"warnings cut off", with_warnings(quiet + entries.substr(0, entries.size() - 1)), kNothing},
      {"a field after the facts", written + bytes({0}), kNothing},
  };
  ASSERT_TRUE(record.Save(fs, workspace).ok());
  const std::string saved = fs.Get(RecordFile());
  const std::string body = saved.substr(0, saved.size() - 16);
  ASSERT_EQ(body.substr(body.size() - written.size()), written);
  const std::string head = body.substr(0, body.size() - written.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs.Put(RecordFile(), Resealed(head + c.tail + std::string(16, '0')));
    Record loaded = Record::Load(fs, workspace);
    ASSERT_EQ(loaded.scripts.size(), c.trust == kNothing ? 0u : 1u);
    if (c.trust == kNothing) continue;
    const RecordedScript& a = loaded.scripts[N("sub/a.lua")];
    ASSERT_NE(a.facts, nullptr);
    if (c.trust == kNoFacts) {
      EXPECT_EQ(a.facts->Facts(), luac50::ScriptFacts{});
      continue;
    }
    EXPECT_EQ(loaded.scripts, record.scripts);
    EXPECT_EQ(a.facts->Facts(), facts);
    // where the spots' lines begin, which == leaves out
    EXPECT_EQ(a.facts->Facts().unused[0].at.line_at, 40);
    EXPECT_EQ(a.facts->Facts().reads[0].at.line_at, 12);
    EXPECT_EQ(a.facts->Assigned(), std::vector<std::string_view>{"Config"});
    if (c.tail == written) {
      ASSERT_NE(a.warnings, nullptr);
      EXPECT_EQ(*a.warnings, warnings);
      EXPECT_EQ(a.warnings->entries[1].at.line_at, 12);
    } else {
      EXPECT_EQ(a.warnings, nullptr);
    }
  }
  // Cut anywhere, in its header too, it is nothing.
  for (size_t size = 0; size < body.size(); ++size) {
    fs.Put(RecordFile(), Resealed(body.substr(0, size) + std::string(16, '0')));
    Record loaded = Record::Load(fs, workspace);
    EXPECT_TRUE(loaded.scripts.empty() && loaded.folders.empty() && loaded.options.empty())
        << "cut to " << size << " of " << body.size() << " bytes";
  }
}

// A record names only places inside the data folder; one that names any
// other, as a script or as a folder, is not trusted at all.
TEST_F(RecordTest, NamesOnlyPlacesInsideTheDataFolder) {
  const std::string sep(1, kNativeSeparator);
  const struct {
    std::string relative;
    bool inside;
  } cases[] = {
      {"a.lua", true},
      {N("x/y/a.lua"), true},
      {N("x/y/"), true},  // a folder's
      {".hidden.lua", true},
      {N("x/.../a.lua"), true},
      {N("x/..a/a.lua"), true},
      {"", false},
      {sep + "a.lua", false},
      {N("../a.lua"), false},
      {N("x/../a.lua"), false},
      {N("x/./a.lua"), false},
      {N("./a.lua"), false},
      {N("x/.."), false},
      {N("x/."), false},
      {"..", false},
      {N("x//a.lua"), false},
  };
  for (const auto& c : cases) {
    for (bool folder : {false, true}) {
      SCOPED_TRACE(c.relative + (folder ? " as a folder" : " as a script"));
      Record record = Packed();
      if (folder)
        record.folders.insert(c.relative);
      else
        record.scripts[c.relative] = {1, {}, Outcome::kCompiled, nullptr};
      ASSERT_TRUE(record.Save(fs, workspace).ok());
      EXPECT_EQ(Record::Load(fs, workspace).scripts.size(), c.inside ? record.scripts.size() : 0u);
    }
  }
}

// Each case changes one thing after the pack; only an untouched workspace
// lets the script be skipped.
TEST_F(RecordTest, SkipsAScriptOnlyWhenEverythingIsAsRecorded) {
  struct Case {
    const char* name;
    std::function<void(RecordTest&)> change;
    bool skipped;
  } cases[] = {
      {"nothing changed", [](RecordTest&) {}, true},
      {"record missing", [](RecordTest& t) { (void)t.fs.RemoveFile(t.RecordFile()); }, false},
      {"record cut short",
       [](RecordTest& t) {
         const std::string bytes = t.fs.Get(t.RecordFile());
         t.fs.Put(t.RecordFile(), bytes.substr(0, bytes.size() / 2));
       },
       false},
      {"record empty", [](RecordTest& t) { t.fs.Put(t.RecordFile(), ""); }, false},
      {"one byte of the record changed",
       [](RecordTest& t) {
         std::string bytes = t.fs.Get(t.RecordFile());
         bytes[bytes.size() / 2] ^= 1;
         t.fs.Put(t.RecordFile(), bytes);
       },
       false},
      {"record of another format version",
       [](RecordTest& t) {
         std::string bytes = t.fs.Get(t.RecordFile());
         const size_t version = bytes.find('\0') + 1;
         ASSERT_EQ(bytes[version], '8');
         bytes[version] = '7';
         t.fs.Put(t.RecordFile(), Resealed(bytes));
       },
       false},
      {"record copied from another workspace",
       [](RecordTest& t) {
         const varnel::Workspace other{"other", N("other/data/"), N("other/source/"), {}};
         t.fs.Put(N("other/data/sub/a.lua"), kChunkBytes);
         Record copied = t.Packed();
         ASSERT_TRUE(copied.Save(t.fs, other).ok());
         t.fs.Put(t.RecordFile(), t.fs.Get(RecordPath(other)));
       },
       false},
      {"data file touched by hand", [](RecordTest& t) { t.fs.Touch(N("data/sub/a.lua")); }, false},
      {"data file written again with the same bytes",
       [](RecordTest& t) { t.fs.Put(N("data/sub/a.lua"), kChunkBytes); }, false},
      {"data file gone", [](RecordTest& t) { (void)t.fs.RemoveFile(N("data/sub/a.lua")); }, false},
      {"source changed, its time kept",
       [](RecordTest& t) {
         // The memory platform's sources have no time the record looks at:
         // only the bytes tell.
         t.fs.Put(N("source/sub/a.lua"), "a = 2");
       },
       false},
      {"stripped now", [](RecordTest& t) { t.options = ChunkOptions(t.fs, true, {}); }, false},
      {"a compiler program now",
       [](RecordTest& t) { t.options = ChunkOptions(t.fs, false, N("bin/luac")); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs.Put(N("source/sub/a.lua"), kSource);
    fs.Put(N("data/sub/a.lua"), kChunkBytes);
    options = ChunkOptions(fs, false, {});
    ASSERT_TRUE(Packed().Save(fs, workspace).ok());
    c.change(*this);
    EXPECT_EQ(Skips(), c.skipped);
  }
}

TEST_F(RecordTest, ACompilerProgramIsKnownByItsPathSizeAndTime) {
  const std::string program = N("bin/luac");
  const std::string before = ChunkOptions(fs, false, program);
  EXPECT_EQ(ChunkOptions(fs, false, program), before);
  EXPECT_NE(ChunkOptions(fs, true, program), before);
  fs.Touch(program);
  const std::string touched = ChunkOptions(fs, false, program);
  EXPECT_NE(touched, before);
  fs.Put(N("bin/luac2"), "program");
  EXPECT_NE(ChunkOptions(fs, false, N("bin/luac2")), touched);
  // One that cannot be found matches nothing recorded, not even itself twice.
  (void)fs.RemoveFile(program);
  Record record = Packed();
  record.options = ChunkOptions(fs, false, program);
  EXPECT_EQ(record.Unchanged(N("sub/a.lua"), ChunkOptions(fs, false, program),
                             HashBytes(kSource), *fs.IdentifyFile(N("data/sub/a.lua"))),
            nullptr);
}

TEST_F(RecordTest, AFailedScriptIsNeverSkipped) {
  Record record = Packed();
  record.scripts[N("sub/a.lua")].outcome = Outcome::kFailed;
  EXPECT_EQ(record.Unchanged(N("sub/a.lua"), options, HashBytes(kSource),
                             *fs.IdentifyFile(N("data/sub/a.lua"))),
            nullptr);
  record.scripts[N("sub/a.lua")].outcome = Outcome::kCopied;
  EXPECT_NE(record.Unchanged(N("sub/a.lua"), options, HashBytes(kSource),
                             *fs.IdentifyFile(N("data/sub/a.lua"))),
            nullptr);
}

TEST_F(RecordTest, JudgesADataFileWhoseSourceIsGone) {
  struct Case {
    const char* name;
    std::function<void(MemoryPlatform&)> change;
    OrphanState state;
  } cases[] = {
      {"as the pack left it", [](MemoryPlatform&) {}, OrphanState::kAsLeft},
      {"touched", [](MemoryPlatform& fs) { fs.Touch(N("data/sub/a.lua")); }, OrphanState::kChanged},
      {"rewritten", [](MemoryPlatform& fs) { fs.Put(N("data/sub/a.lua"), "mine"); },
       OrphanState::kChanged},
      {"deleted", [](MemoryPlatform& fs) { (void)fs.RemoveFile(N("data/sub/a.lua")); },
       OrphanState::kGone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs.Put(N("data/sub/a.lua"), kChunkBytes);
    Record record = Packed();
    c.change(fs);
    EXPECT_EQ(record.Judge(fs, workspace, N("sub/a.lua")), c.state);
  }
  // A data file the record does not hold is never Varnel's to delete.
  fs.Put(N("data/sub/a.lua"), kChunkBytes);
  EXPECT_EQ(Record().Judge(fs, workspace, N("sub/a.lua")), OrphanState::kChanged);
}

TEST_F(RecordTest, HashIsXxh3) {
  // XXH3_64bits' published value for the empty input.
  EXPECT_EQ(HashBytes(""), 0x2D06800538D394C2ull);
  EXPECT_NE(HashBytes("a = 1"), HashBytes("a = 2"));
}

}  // namespace
}  // namespace varnel

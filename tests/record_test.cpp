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

// Facts with one of each kind of entry, and a name of every sort of byte
// but NUL.
luac50::ScriptFacts SomeFacts() {
  luac50::ScriptFacts facts;
  facts.unused = {{{1, 7, 1}, luac50::UnusedKind::kLocal, "a", false},
                  {{2, 14, 1}, luac50::UnusedKind::kArgument, "...", false},
                  {{3, 5, 4}, luac50::UnusedKind::kLoopVariable, "i\xff\n j", false},
                  {{4, 16, 6}, luac50::UnusedKind::kLocal, "helper", true}};
  facts.reads = {{"PlayerHealt", {5, 4, 11}, {}},
                 {"string.fromat", {6, 8, 13}, {}},
                 {"playr", {7, 10, 5}, {"player", "plays"}},
                 {"PlayerHealt", {8, 1, 11}, {}}};
  facts.assigned = {"PlayerHealth", "string.trim"};
  return facts;
}

TEST_F(RecordTest, RoundTripsEveryField) {
  Record record = Packed();
  record.scripts[N("sub/a.lua")].facts = std::make_shared<const luac50::ScriptFacts>(SomeFacts());
  record.scripts[N("b c/\xff\n.lua")] = {~uint64_t{0}, {7, -3, 1, 2}, Outcome::kFailed, nullptr};
  record.scripts[N("d.lua")] = {0, {}, Outcome::kCopied, nullptr};
  record.scripts[N("e.lua")] = {1, {}, Outcome::kCompiled,
                                std::make_shared<const luac50::ScriptFacts>()};
  // Names seen before, in another script and in the same one.
  luac50::ScriptFacts again = SomeFacts();
  again.assigned.push_back("player");
  again.assigned.push_back("");
  again.assigned.push_back("");
  record.scripts[N("f.lua")] = {2, {}, Outcome::kCompiled,
                                std::make_shared<const luac50::ScriptFacts>(again)};
  record.folders.insert(N("b c/"));
  ASSERT_TRUE(record.Save(fs, workspace).ok());
  Record loaded = Record::Load(fs, workspace);
  EXPECT_EQ(loaded.options, record.options);
  EXPECT_EQ(loaded.folders, record.folders);
  EXPECT_EQ(loaded.scripts, record.scripts);
  // Facts that are there but empty stay apart from none at all.
  EXPECT_EQ(loaded.scripts[N("d.lua")].facts, nullptr);
  EXPECT_NE(loaded.scripts[N("e.lua")].facts, nullptr);
  // And the comparison sees each part of them.
  const RecordedScript& a = loaded.scripts[N("sub/a.lua")];
  const std::vector<std::function<void(luac50::ScriptFacts&)>> changes = {
      [](luac50::ScriptFacts& f) { f.unused[1].at.column = 15; },
      [](luac50::ScriptFacts& f) { f.unused[2].kind = luac50::UnusedKind::kLocal; },
      [](luac50::ScriptFacts& f) { f.unused[3].is_function = false; },
      [](luac50::ScriptFacts& f) { f.reads[2].close_locals.pop_back(); },
      [](luac50::ScriptFacts& f) { f.reads[0].name = "PlayerHealth"; },
      [](luac50::ScriptFacts& f) { f.assigned.pop_back(); },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    RecordedScript changed = a;
    auto facts = std::make_shared<luac50::ScriptFacts>(*a.facts);
    changes[i](*facts);
    changed.facts = facts;
    EXPECT_FALSE(changed == a) << "change " << i;
  }
}

// A facts section that does not read whole, with the record's checksum made
// right again, is a damaged record: nothing of it is trusted. The script's
// facts are the last bytes of the record before its checksum, after its
// outcome letter.
TEST_F(RecordTest, ADamagedFactsSectionIsADamagedRecord) {
  Record record = Packed();
  luac50::ScriptFacts facts;
  facts.unused = {{{3, 7, 1}, luac50::UnusedKind::kArgument, "unusedname", false}};
  facts.reads = {{"pirnt", {4, 1, 5}, {"prnt"}}};
  facts.assigned = {"Config"};
  record.scripts[N("sub/a.lua")].facts = std::make_shared<const luac50::ScriptFacts>(facts);
  auto bytes = [](std::initializer_list<int> values) {
    std::string out;
    for (int value : values) out += static_cast<char>(value);
    return out;
  };
  // A spot's numbers are zigzag-coded (3 is 6); a name seen for the first
  // time is a 0 and its text, led by its length.
  const std::string unused =  // count, spot, kind, name, function
      bytes({1, 6, 14, 2, 1, 0}) + "\x0a" "unusedname" + bytes({0});
  const std::string read = bytes({8, 2, 10, 1, 0}) + "\x04" "prnt";  // spot, close locals
  const std::string reads = bytes({1, 0}) + "\x05" "pirnt" + read;
  const std::string assigned = bytes({1, 0}) + "\x06" "Config";
  const std::string written = "c" + bytes({1}) + unused + reads + assigned;
  struct Case {
    const char* name;
    std::string tail;  // in place of `written`
    bool trusted;
  } cases[] = {
      {"as written", written, true},
      {"outcome letter unknown", "x" + written.substr(1), false},
      {"flag neither none nor facts", "c" + bytes({2}) + unused + reads + assigned, false},
      {"no facts flagged, facts there", "c" + bytes({0}) + unused + reads + assigned, false},
      {"kind out of range", "c" + bytes({1, 1, 6, 14, 2, 3}) + unused.substr(5) + reads + assigned,
       false},
      {"function flag not 0 or 1",
       "c" + bytes({1}) + unused.substr(0, unused.size() - 1) + bytes({2}) + reads + assigned,
       false},
      {"a count with a needless byte",
       "c" + bytes({1, 0x81, 0}) + unused.substr(1) + reads + assigned, false},
      {"a number of more than 64 bits",
       "c" + bytes({1, 1, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02}) +
           unused.substr(2) + reads + assigned,
       false},
      {"a line past the largest int",
       "c" + bytes({1, 1, 0x80, 0x80, 0x80, 0x80, 0x10}) + unused.substr(2) + reads + assigned,
       false},
      {"a name longer than what is left",
       "c" + bytes({1}) + unused + reads + bytes({1, 0}) + "\x07" "Config", false},
      {"a name from a place not yet filled", "c" + bytes({1}) + unused + reads + bytes({1, 1}),
       false},
      {"a name from past the places", "c" + bytes({1}) + unused + reads + bytes({1, 0x81, 0x20}),
       false},
      {"more close locals than there are",
       "c" + bytes({1}) + unused + bytes({1, 0}) + "\x05" "pirnt" + bytes({8, 2, 10, 2, 0}) +
           "\x04" "prnt" + assigned,
       false},
      {"more assigned names than there are",
       "c" + bytes({1}) + unused + reads + bytes({2, 0}) + "\x06" "Config", false},
      {"assigned names cut off", "c" + bytes({1}) + unused + reads + bytes({1}), false},
      {"a field after the facts", written + bytes({0}), false},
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
    EXPECT_EQ(loaded.scripts.size(), c.trusted ? 1u : 0u);
    if (c.trusted) {
      EXPECT_EQ(loaded.scripts, record.scripts);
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
         ASSERT_EQ(bytes[version], '3');
         bytes[version] = '2';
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

// The pack engine on a platform held in memory: what a pack, a check, a dry
// run and a verify do to both trees, what they report, and in which order.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "engine.h"
#include "stand_in_chunk.h"
#include "files.h"
#include "memory_platform.h"
#include "pack.h"
#include "pack_problem.h"
#include "record.h"

namespace varnel {
namespace {

using varnel::testing::PackProblem;

using namespace varnel::testing;

// The tests write paths with forward slashes and pass them through this, so that what they store
// and what they expect have the same form, whichever one Native gives.
std::string N(const std::string& path) { return Native(path); }
// ESC, "Lua" and then "P", which is 0x50, the version byte of Lua 5.0. The hex escape ends before
// the L, since L is no hex digit, so the literal holds five characters. Tests look for it at the
// start of a data file to tell a chunk from text.
const std::string kSig("\x1bLuaP", 5);

// The pack's first run of a compiler program: an empty script, before
// anything is written.
bool IsProbe(const std::vector<std::string>& argv) {
  // The program is called with the script's path last, so the name there gives the probe away.
  // argv must not be empty. Replacement compilers in these tests ask this first and pass the probe
  // on to the usual one, because a probe that fails would end the pack before a script reached
  // them.
  return argv.back().find("varnel-probe") != std::string::npos;
}

// googletest builds a new fixture for each test, so the platform, the options and the events start
// out fresh. Within one test they last from run to run: files and the record stay on the platform,
// which is how a second pack finds what the first one left.
class EngineTest : public ::testing::Test {
 public:
  // The default text compiles, so a test that needs no more than a working script can leave it
  // out.
  void Source(const std::string& relative, const std::string& text = "x = 1") {
    fs.Put(N("source/" + relative), text);
  }
  void Data(const std::string& relative, const std::string& bytes) {
    fs.Put(N("data/" + relative), bytes);
  }
  std::string DataFile(const std::string& relative) { return fs.Get(N("data/" + relative)); }

  // Mode and compiler are set anew on each call, so a program named for one run does not carry
  // over to the next. The other options, such as strip, jobs and interrupt, keep what the test
  // last gave them. The events are cleared first, so Events() sees the latest run alone.
  PackResult Run(PackMode mode = PackMode::kPack, std::string compiler = {}) {
    options.mode = mode;
    options.compiler = std::move(compiler);
    events.clear();
    return RunPack(fs, LocalWorkspace(), options,
                   [this](const PackEvent& event) { events.push_back(event); });
  }
  // Keeps the order of the result, so a comparison with a list also checks how the problems were
  // sorted.
  std::vector<std::string> Described(const PackResult& result) {
    std::vector<std::string> out;
    for (const Problem& problem : result.problems) out.push_back(DescribeProblem(problem));
    return out;
  }
  // PackEvent is a variant; this copies out the events that hold an E, in the order in which they
  // arrived.
  template <class E>
  std::vector<E> Events() const {
    std::vector<E> out;
    for (const PackEvent& event : events)
      if (auto* e = std::get_if<E>(&event)) out.push_back(*e);
    return out;
  }

  MemoryPlatform fs;
  PackOptions options;
  std::vector<PackEvent> events;
};

TEST_F(EngineTest, APackMirrorsCompilesAndLeavesEachScriptAsItsChunk) {
  Source("a.lua", "x = 1");
  Source("maps/town.lua", "y = 2");
  Source("maps/ui/Default_Ini.lua", "z = 3");  // settings stay text, and stay out
  Source("notes.txt", "not a script");
  Source("pre.lua", StandInChunk("already compiled"));
  Data("only.lua", "w = 4");            // found only in data/: compiled in place
  Data("chunk.lua", StandInChunk("kept"));     // a chunk of data/'s own: left alone
  fs.Put(N("data/luac.out"), "stale");  // a compiler's leftover beside a compiled script

  PackResult result = Run();

  EXPECT_TRUE(result.problems.empty()) << ::testing::PrintToString(Described(result));
  // rfind with position 0 can match at the very start and nowhere else, so comparing it with 0
  // means "begins with the signature". The same form is used for path prefixes further down.
  for (const char* script : {"a.lua", "maps/town.lua", "only.lua"})
    EXPECT_TRUE(DataFile(script).rfind(kSig, 0) == 0) << script;
  EXPECT_EQ(DataFile("pre.lua"), StandInChunk("already compiled"));
  EXPECT_EQ(DataFile("chunk.lua"), StandInChunk("kept"));
  EXPECT_FALSE(fs.Has(N("data/maps/ui/Default_Ini.lua")));
  EXPECT_FALSE(fs.Has(N("data/notes.txt")));
  EXPECT_FALSE(fs.Has(N("data/luac.out")));
  // The five are a.lua, maps/town.lua, pre.lua, only.lua and chunk.lua; the settings file is not
  // counted. Three of them are compiled and pre.lua is copied, which makes four writes, while
  // chunk.lua already holds what it should. The settings file is also why data/maps/ui/ is missing
  // from the folders made below: nothing else would go there.
  EXPECT_EQ(result.scripts, 5);
  EXPECT_EQ(result.compiled, 3);
  EXPECT_EQ(result.copied, 1);
  EXPECT_EQ(result.written, 4);
  // Each folder a mirrored script needs is made once, not once per script.
  EXPECT_EQ(fs.made_folders, (std::vector<std::string>{N("data/"), N("data/maps/")}));
}

// The walk names each folder before it lists it, in the listing stage,
// both trees, before any script is handed out.
TEST_F(EngineTest, TheWalkNamesEachFolderItLists) {
  Source("a.lua");
  Source("maps/town.lua");
  Source("maps/deep/x.lua");
  Data("old/only.lua", "z = 1");
  Run();
  std::vector<std::string> listed;
  for (const auto& e : Events<event::Listing>()) listed.push_back(e.folder);
  // A folder comes before its subfolders, and source/ before data/. data/maps/ is not in the list
  // although the pack makes it, because data/ is walked before the first script is written and
  // holds just old/ at that time.
  EXPECT_EQ(listed, (std::vector<std::string>{N("source/"), N("source/maps/"),
                                              N("source/maps/deep/"), N("data/"), N("data/old/")}));
  const auto first_listing = std::find_if(events.begin(), events.end(), [](const PackEvent& e) {
    return std::holds_alternative<event::Listing>(e);
  });
  const auto first_script = std::find_if(events.begin(), events.end(), [](const PackEvent& e) {
    return std::holds_alternative<event::ScriptDone>(e);
  });
  // Without a listing event the iterator would be the end of the list and the lines below would
  // look back from nothing, so the test stops here in that case. The event right before the first
  // listing has to be the start of the listing stage.
  ASSERT_NE(first_listing, events.end());
  EXPECT_LT(first_listing - events.begin(), first_script - events.begin());
  ASSERT_TRUE(std::holds_alternative<event::StageStarted>(*(first_listing - 1)));
  EXPECT_EQ(std::get<event::StageStarted>(*(first_listing - 1)).stage, Stage::kListing);
}

TEST_F(EngineTest, TheChunkIsWhatTheCompilerProgramWrites) {
  // The same bytes as `luac50 -o data/a.lua data/a.lua`: classic layout, the
  // data path as chunk name; --strip drops the debug information.
  Source("a.lua", "local a = 1\nreturn a\n");
  Run();
  const std::string full = DataFile("a.lua");
  // The source stays the same and the option alone changes, so the second pack must not take the
  // data file as up to date merely because its source is as recorded.
  options.strip = true;
  Run();
  const std::string stripped = DataFile("a.lua");
  // Lua puts "@" before a chunk name that is a file name. The name belongs to the debug
  // information, so it is in the full chunk and gone from the stripped one.
  EXPECT_NE(full.find("@" + N("data/a.lua")), std::string::npos);
  EXPECT_EQ(stripped.find("@" + N("data/a.lua")), std::string::npos);
  EXPECT_LT(stripped.size(), full.size());
}

TEST_F(EngineTest, ASecondPackWritesNothingAndAChangedSourceIsWrittenAgain) {
  Source("a.lua", "x = 1");
  Source("b.lua", "x = ");  // does not compile: its text is what data/ holds
  Source("c.lua", StandInChunk("chunk"));
  Run();
  // The first pack's writes are dropped, so the list then shows what the second pack alone wrote.
  fs.writes.clear();

  PackResult again = Run();
  // An empty list also means that the record itself is not written again when nothing has changed.
  EXPECT_TRUE(fs.writes.empty()) << ::testing::PrintToString(fs.writes);
  EXPECT_EQ(again.written, 0);
  EXPECT_EQ(again.problems.size(), 1u);  // problems are reported on every pack

  Source("a.lua", "x = 2");
  Run();
  // The list is exact and in order: the changed script first, then the record that describes it.
  // b.lua and c.lua must not show up, although one is a copy of text that does not compile and the
  // other a copied chunk.
  EXPECT_EQ(fs.writes, (std::vector<std::string>{N("data/a.lua"), ".varnel-record"}));
}

// A record older than data/, as a crash before a watch wrote it again leaves
// it, costs compiles and nothing else: a data file that is not as recorded is
// never taken as made from its source, even when the source is as recorded.
TEST_F(EngineTest, AStaleRecordCostsOnlyCompiles) {
  const std::string record = RecordPath(LocalWorkspace());
  struct Case {
    const char* name;
    std::string source_now;  // a.lua's text at the pack after the lost write
  } cases[] = {
      {"the source as the record holds it", "x = 1"},
      {"the source as data/ holds it", "x = 2"},
      {"the source changed again", "x = 3"},
  };
  // Each case packs "x = 1" and keeps that record, packs "x = 2", then puts the old record back.
  // data/a.lua now holds the chunk of "x = 2" while the record tells of "x = 1". In the first case
  // the source agrees with the record, so an engine that compared the source alone would wrongly
  // leave the chunk of "x = 2" in place.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Source("a.lua", "x = 1");
    Source("b.lua", "y = 1");
    (void)fs.RemoveFile(N("data/a.lua"));
    (void)fs.RemoveFile(N("data/b.lua"));
    (void)fs.RemoveFile(record);
    Run();
    const std::string stale = fs.Get(record);
    Source("a.lua", "x = 2");
    Run();
    fs.Put(record, stale);
    Source("a.lua", c.source_now);

    PackResult result = Run();

    // compiled counts both scripts, including b.lua, whose compile was skipped because its data
    // file is still as recorded. a.lua is therefore the one that was really compiled again.
    EXPECT_EQ(result.compiled, 2);
    EXPECT_EQ(result.skipped, 1);  // b.lua, as recorded in both records
    // A second platform with no data/ and no record has nothing to skip, so its chunk surely comes
    // from source_now. The bytes can be compared because the chunk is named by its data path,
    // which is the same on both platforms.
    MemoryPlatform fresh;
    fresh.Put(N("source/a.lua"), c.source_now);
    (void)RunPack(fresh, LocalWorkspace(), {});
    EXPECT_EQ(DataFile("a.lua"), fresh.Get(N("data/a.lua")));
  }
}

TEST_F(EngineTest, AScriptThatDoesNotCompileIsCopiedAndNamedByItsWholeSourcePath) {
  // The path has 59 characters, and 64 with data/ before it. Standard Lua keeps 60 for a chunk
  // name in a message and cuts longer ones, so a problem that took its path from the message would
  // not name the whole file.
  const std::string deep = "levels/aaaa/bbbb/cccc/dddd/eeee/ffff/gggg/broken_script.lua";
  Source(deep, "x = = 1");
  Data("only_broken.lua", "local = 2");

  PackResult result = Run();

  EXPECT_EQ(DataFile(deep), "x = = 1");
  EXPECT_EQ(DataFile("only_broken.lua"), "local = 2");
  ASSERT_EQ(result.problems.size(), 2u);
  // Sorted by file: data/ before source/.
  EXPECT_EQ(result.problems[0].file, N("data/only_broken.lua"));
  // A script found in data/ alone is compiled under its own path, so there is no second path to
  // tell.
  EXPECT_EQ(result.problems[0].compiled_as, "");
  const Problem& problem = result.problems[1];
  EXPECT_EQ(problem.kind, ProblemKind::kCompile);
  EXPECT_EQ(problem.file, N("source/" + deep));
  EXPECT_EQ(problem.compiled_as, N("data/" + deep));
  EXPECT_EQ(problem.line, 1);
  EXPECT_EQ(problem.message, "unexpected symbol near `='");
  // Columns count from 1: in "x = = 1" the second "=" is the fifth character. In the longer
  // description below, the caret stands under that character, four places after the start of the
  // quoted line.
  EXPECT_EQ(problem.column, 5);
  EXPECT_EQ(DescribeProblem(problem), N("source/" + deep) + ":1:5: unexpected symbol near `='\n" +
                                          "  (compiled as " + N("data/" + deep) + ")");
  EXPECT_EQ(DescribeProblem(problem, true),
            N("source/" + deep) + ":1:5: unexpected symbol near `='\n" +
                "    1 | x = = 1\n      |     ^\n  (compiled as " + N("data/" + deep) + ")");
}

TEST_F(EngineTest, ACompilerProgramsCutNamesAreMatchedToTheScriptItCompiled) {
  const std::string deep = "levels/aaaa/bbbb/cccc/dddd/eeee/ffff/gggg/broken_script.lua";
  Source(deep, "FAIL");
  const auto usual = fs.compiler;
  fs.compiler = [&](MemoryPlatform& self, const std::vector<std::string>& argv,
                    const std::string& folder) {
    if (IsProbe(argv)) return usual(self, argv, folder);
    ProcessResult result;
    result.exited = true;
    result.exit_code = 1;
    const std::string& path = argv[3];
    result.output = "luac: ..." + path.substr(path.size() - 40) + ":7: `end' expected\nmore\n";
    return result;
  };
  PackResult result = Run(PackMode::kPack, "luac");
  ASSERT_EQ(result.problems.size(), 1u);
  EXPECT_EQ(DescribeProblem(result.problems[0]),
            N("source/" + deep) + ":7: `end' expected\n  (compiled as " + N("data/" + deep) +
                ")\n  more");
}

TEST_F(EngineTest, ACompilerProgramRunsOnScratchCopiesOfTheScriptsThatAreText) {
  Source("a.lua", "x = 1");
  Source("b.lua", StandInChunk("chunk"));
  Source("c.lua", "FAIL");
  Data("only.lua", "y = 2");
  Data("luac.out", "stale");

  PackResult result = Run(PackMode::kPack, "luac");

  std::vector<std::string> compiled;
  // The two lists are read side by side: entry i of run_options belongs to the command line in
  // entry i of runs.
  ASSERT_EQ(fs.runs.size(), fs.run_options.size());
  for (size_t i = 0; i < fs.runs.size(); ++i) {
    const auto& argv = fs.runs[i];
    ASSERT_EQ(argv.size(), 4u);
    EXPECT_EQ(argv[0], N("/bin/luac"));  // the absolute path FindProgram gave
    EXPECT_EQ(argv[1], "-o");
    // Input and output are the same path, so the program replaces the scratch copy of the script
    // with its chunk. data/ itself is not what the program writes to.
    EXPECT_EQ(argv[2], argv[3]);
    // In the scratch tree beside data/, under the data path's own name, so
    // that the chunk is named as the built-in compiler names it.
    EXPECT_EQ(fs.run_options[i].folder, N(".varnel-scratch/"));
    if (!IsProbe(argv)) compiled.push_back(argv[3]);
  }
  EXPECT_TRUE(IsProbe(fs.runs.front())) << "the program is tried before anything is written";
  // Sorted because the order in which scripts reach the program is not what is tested here. b.lua
  // is missing from the list on purpose: it is a chunk already, so there is nothing to compile.
  std::sort(compiled.begin(), compiled.end());
  EXPECT_EQ(compiled, (std::vector<std::string>{N("data/a.lua"), N("data/c.lua"),
                                                 N("data/only.lua")}));
  EXPECT_EQ(DataFile("a.lua"), StandInChunk("x = 1"));
  EXPECT_EQ(DataFile("c.lua"), "FAIL");
  EXPECT_FALSE(fs.Has(N("data/luac.out")));
  ASSERT_EQ(result.problems.size(), 1u);
  EXPECT_EQ(DescribeProblem(result.problems[0]),
            N("source/c.lua") + ":1: '=' expected near `FAIL'\n  (compiled as " + N("data/c.lua") +
                ")");
  // One unit per script on this route too; the scratch tree is gone.
  std::vector<Stage> stages;
  for (const auto& started : Events<event::StageStarted>()) stages.push_back(started.stage);
  EXPECT_EQ(stages, (std::vector<Stage>{Stage::kListing, Stage::kPacking}));
  for (const auto& [path, bytes] : fs.Files())
    EXPECT_NE(path.rfind(N(".varnel-scratch/"), 0), 0u) << path;
  // Nothing changed: nothing is written again.
  fs.writes.clear();
  EXPECT_EQ(Run(PackMode::kPack, "luac").written, 0);
  // Writes outside data/ are allowed here, since a run with a compiler program may fill its
  // scratch tree again. Only a write beneath data/ would mean that an unchanged script was
  // replaced.
  for (const std::string& path : fs.writes) EXPECT_EQ(path.rfind(N("data/"), 0), std::string::npos) << path;
}

TEST_F(EngineTest, ACompilerThatIsNotThereChangesNothingAndSaysSo) {
  Source("a.lua");
  // An old chunk with a newer source: a pack that went on without its compiler would replace it,
  // and the comparison of all files with the copy taken before the run would show that.
  Data("b.lua", StandInChunk("old"));
  Source("b.lua", "y = 1");
  // The name has a folder in it, so it is taken as a path to the program and not as a name to look
  // up; the message has to say so.
  fs.missing_programs = {"nowhere/luac"};
  const auto before = fs.Files();
  PackResult result = Run(PackMode::kPack, "nowhere/luac");
  EXPECT_EQ(fs.Files(), before);
  ASSERT_EQ(result.problems.size(), 1u);
  EXPECT_EQ(result.problems[0].kind, ProblemKind::kCompiler);
  EXPECT_NE(result.problems[0].message.find("data/ was left as it was"), std::string::npos);
  EXPECT_NE(result.problems[0].message.find("PATH is not searched"), std::string::npos);
}

TEST_F(EngineTest, EveryKindOfFailureIsAProblemAndTheRestIsPacked) {
  Source("ok.lua");
  Source("unreadable.lua");
  Source("unwritable.lua");
  Source("blocked/x.lua");
  Source("walled/y.lua");
  Source("pipe.lua");
  fs.PutSpecial(N("source/fifo.lua"));
  // blocked/x.lua needs the folder data/blocked/, and a plain file has taken that name, so the
  // folder cannot be made.
  fs.Put(N("data/blocked"), "a file where a folder should be");
  Data("walled/z.lua", "z = 1");
  Data("luac_out_stuck/s.lua", "s = 1");
  fs.Put(N("data/luac_out_stuck/luac.out"), "old");
  fs.fail_reads = {N("source/unreadable.lua")};
  fs.fail_writes = {N("data/unwritable.lua")};
  // The failed listing hides data/walled/z.lua from the pack, which is why no problem names it.
  // Writing into the same folder still works, so y.lua arrives there from source/.
  fs.fail_lists = {N("data/walled/")};
  fs.fail_removes = {N("data/luac_out_stuck/luac.out")};

  PackResult result = Run();

  // A file is named on the side where the step failed: data/unwritable.lua for a write,
  // source/unreadable.lua for a read. The order is by file, so data/ comes before source/.
  EXPECT_EQ(Described(result),
            (std::vector<std::string>{
                N("data/luac_out_stuck/luac.out") + ": injected failure, not deleted",
                N("data/unwritable.lua") + ": injected failure, not written",
                N("data/walled/") + ": injected failure, not listed",
                N("source/blocked/x.lua") + ": " + N("data/blocked/") + ": not a folder, not copied",
                N("source/fifo.lua") + ": not a regular file, not copied",
                N("source/unreadable.lua") + ": injected failure, not copied",
            }));
  // The other scripts are packed all the same, even those that share a folder with a failure:
  // y.lua beside a listing that failed, s.lua beside a leftover that could not be deleted.
  EXPECT_TRUE(DataFile("ok.lua").rfind(kSig, 0) == 0);
  EXPECT_TRUE(DataFile("walled/y.lua").rfind(kSig, 0) == 0);
  EXPECT_TRUE(DataFile("luac_out_stuck/s.lua").rfind(kSig, 0) == 0);
}

TEST_F(EngineTest, AnUnreadableSourceLeavesWhatDataHoldsToBeCompiledThere) {
  // As a failed copy left it: the data file is packed like one of data/'s own.
  Source("a.lua", "new = 1");
  Data("a.lua", "old = 1");
  fs.fail_reads = {N("source/a.lua")};
  PackResult result = Run();
  EXPECT_EQ(result.problems.size(), 1u);
  EXPECT_TRUE(DataFile("a.lua").rfind(kSig, 0) == 0);
  // Lua keeps the name of a global as a constant in the chunk. Finding "old" shows that the chunk
  // was made from the text in data/ and not from the source, which assigns to "new".
  EXPECT_NE(DataFile("a.lua").find("old"), std::string::npos);
}

TEST_F(EngineTest, ALinkLoopIsWalkedOnce) {
  Source("a/x.lua");
  // The link leads from inside source/ back to source/, so a walk that followed it blindly would
  // find a/x.lua again under a/back/a/ and so on without end. One script counted means the tree
  // was entered once.
  fs.Link(N("source/a/back/"), N("source/"));
  PackResult result = Run();
  EXPECT_TRUE(result.problems.empty());
  EXPECT_EQ(result.scripts, 1);
}

TEST_F(EngineTest, WithoutASourceFolderNothingIsMadeAndTheProblemNamesIt) {
  PackResult result = Run();
  ASSERT_EQ(result.problems.size(), 1u);
  EXPECT_EQ(result.problems[0].kind, ProblemKind::kWorkspace);
  // Named by the workspace folder, the one thing a user can look for.
  EXPECT_EQ(DescribeProblem(result.problems[0]),
            LocalWorkspace().folder + ": no " + N("source/") + " folder here, nothing to pack");
  EXPECT_TRUE(fs.made_folders.empty());
}

TEST_F(EngineTest, APackWhileAnotherHoldsTheWorkspaceTouchesNothing) {
  Source("a.lua");
  // The platform now answers as though another pack held the workspace. The engine has to learn
  // this before its first write, since neither a script nor a record may appear.
  fs.locked = true;
  PackResult result = Run();
  ASSERT_EQ(result.problems.size(), 1u);
  EXPECT_EQ(result.problems[0].kind, ProblemKind::kWorkspace);
  EXPECT_FALSE(fs.Has(N("data/a.lua")));
  EXPECT_TRUE(fs.writes.empty());
}

TEST_F(EngineTest, CheckDryRunAndVerifyWriteNothing) {
  Source("a.lua", "x = 1");
  Source("b.lua", "x = ");
  Source("c.lua", StandInChunk("chunk"));
  Source("ui/default_ini.lua", "s = 1");
  Data("only.lua", "y = 1");
  const auto before = fs.Files();

  PackResult check = Run(PackMode::kCheck);
  ASSERT_EQ(check.problems.size(), 1u);
  EXPECT_EQ(check.problems[0].file, N("source/b.lua"));
  EXPECT_EQ(check.problems[0].compiled_as, N("data/b.lua"));

  // The plan is compared as text, with the number of the action first: 0 brings a source file to
  // data/, 1 leaves one out and so has no destination, 2 compiles a file in data/. c.lua has a
  // line with 0 and none with 2, being a chunk already, and only.lua has the reverse. Giving the
  // actions other values changes these expectations.
  PackResult plan = Run(PackMode::kDryRun);
  std::vector<std::string> lines;
  for (const PlanLine& line : plan.plan)
    lines.push_back(std::to_string(static_cast<int>(line.action)) + " " + line.from + " " + line.to);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "0 " + N("source/a.lua") + " " + N("data/a.lua"),
                       "0 " + N("source/b.lua") + " " + N("data/b.lua"),
                       "0 " + N("source/c.lua") + " " + N("data/c.lua"),
                       "1 " + N("source/ui/default_ini.lua") + " ",
                       "2 " + N("data/a.lua") + " ",
                       "2 " + N("data/b.lua") + " ",
                       "2 " + N("data/only.lua") + " ",
                   }));

  PackResult verify = Run(PackMode::kVerify);
  // a.lua, b.lua and c.lua are missing from data/, and only.lua is there as text. The settings
  // file does not count, and neither does it matter that b.lua fails to compile: its text is still
  // due in data/.
  EXPECT_EQ(verify.stale, 4);
  EXPECT_EQ(fs.Files(), before);
  EXPECT_TRUE(fs.writes.empty());
  EXPECT_TRUE(fs.made_folders.empty());
}

TEST_F(EngineTest, VerifySaysWhyEachFileWouldChange) {
  Source("same.lua", "x = 1");
  Source("edited.lua", "x = 1");
  Source("missing.lua", "x = 1");
  Source("text.lua", "x = 1");
  Data("only.lua", "y = 1");
  Run();
  Source("edited.lua", "x = 2");
  fs.RemoveFile(N("data/missing.lua")).ok();
  // The text equals the source exactly, so the reason has to be that it is not compiled, and not
  // that it differs.
  Data("text.lua", "x = 1");

  PackResult result = Run(PackMode::kVerify);

  // Keyed by path, so the order in which scripts finish does not matter. same.lua and only.lua
  // must not appear: the first pack left both as a new pack would, only.lua having been compiled
  // in place.
  std::map<std::string, std::string> why;
  for (const auto& done : Events<event::ScriptDone>())
    if (done.outcome == Outcome::kStale) why[done.path] = done.reason;
  EXPECT_EQ(why, (std::map<std::string, std::string>{
                     {N("data/edited.lua"), "differs from its source"},
                     {N("data/missing.lua"), "missing"},
                     {N("data/text.lua"), "not compiled"},
                 }));
  EXPECT_EQ(result.stale, 3);
  Run();
  EXPECT_EQ(Run(PackMode::kVerify).stale, 0);
}

TEST_F(EngineTest, VerifyNamesAStripMismatchAsTheReason) {
  Source("a.lua", "local a = 1\nreturn a\n");
  const struct {
    bool packed_stripped, verified_stripped;
    std::string reason;
  } cases[] = {
      {false, true, "holds debug information (packed without --strip)"},
      {true, false, "stripped of debug information (packed with --strip)"},
      {true, true, ""},
  };
  // Every case packs first with its own setting, which brings data/ to a known state whatever the
  // case before left, and then verifies with the other setting. The last case uses the same
  // setting twice and expects no stale script.
  for (const auto& c : cases) {
    options.strip = c.packed_stripped;
    Run();
    options.strip = c.verified_stripped;
    PackResult result = Run(PackMode::kVerify);
    std::vector<std::string> reasons;
    for (const auto& done : Events<event::ScriptDone>())
      if (done.outcome == Outcome::kStale) reasons.push_back(done.reason);
    EXPECT_EQ(reasons, c.reason.empty() ? std::vector<std::string>{}
                                        : std::vector<std::string>{c.reason});
    EXPECT_EQ(result.stale, c.reason.empty() ? 0 : 1);
  }
}

TEST_F(EngineTest, AChunkInSourceIsCheckedAndStrippedWithStrip) {
  Source("good.lua", "local a = 1\nreturn a\n");
  Run();
  const std::string full = DataFile("good.lua");
  ASSERT_TRUE(full.rfind(kSig, 0) == 0);
  Source("pre.lua", full);
  std::string lp64 = full;
  lp64[8] = 8;  // size_t of 8 bytes: the 64-bit layout
  Source("wide.lua", lp64);
  // Half of a real chunk still begins with the signature, so the damage shows only when the chunk
  // is read on to its end.
  Source("cut.lua", full.substr(0, full.size() / 2));
  options.strip = true;
  PackResult result = Run();
  EXPECT_EQ(Described(result),
            (std::vector<std::string>{
                N("source/cut.lua") + ": a damaged chunk (unexpected end of file); copied as it is\n"
                                      "  (compiled as " + N("data/cut.lua") + ")",
                N("source/wide.lua") +
                    ": a chunk in the 64-bit layout, which 32-bit programs cannot load; copied as "
                    "it is\n  (compiled as " + N("data/wide.lua") + ")",
            }));
  EXPECT_EQ(DataFile("wide.lua"), lp64);
  EXPECT_EQ(DataFile("cut.lua"), full.substr(0, full.size() / 2));
  EXPECT_LT(DataFile("pre.lua").size(), full.size()) << "a valid chunk is written stripped";
  // pre.lua holds the chunk that was made as data/good.lua, so the unstripped one carries that
  // other path. Stripping takes the name away with the debug information, and what remains equals
  // good.lua compiled with strip, byte for byte.
  EXPECT_EQ(DataFile("pre.lua"), DataFile("good.lua"));
}

TEST_F(EngineTest, EventsComeInOrderAndCountEveryScript) {
  for (int i = 0; i < 20; ++i) Source("s" + std::to_string(i) + ".lua");
  // Three workers finish scripts in no fixed order, yet the count in the events must still run 1,
  // 2, 3 up to 20 without a gap or a repeat.
  options.jobs = 3;
  Run();
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(std::holds_alternative<event::Started>(events.front()));
  EXPECT_TRUE(std::holds_alternative<event::Finished>(events.back()));
  std::vector<int32_t> done;
  for (const auto& e : Events<event::ScriptDone>()) {
    EXPECT_EQ(e.stage, Stage::kPacking);
    EXPECT_EQ(e.outcome, Outcome::kCompiled);
    done.push_back(e.done);
  }
  ASSERT_EQ(done.size(), 20u);
  for (size_t i = 0; i < done.size(); ++i) EXPECT_EQ(done[i], static_cast<int32_t>(i + 1));
  const auto stages = Events<event::StageStarted>();
  ASSERT_EQ(stages.size(), 2u);
  EXPECT_EQ(stages[1].total, 20);
}

TEST_F(EngineTest, AnInterruptStopsHandingOutAndFinishesWhatRuns) {
  // One worker; the pack is interrupted while it reads the third source.
  for (int i = 0; i < 6; ++i) Source("s" + std::to_string(i) + ".lua");
  std::atomic<int> interrupt{0};
  options.interrupt = &interrupt;
  options.jobs = 1;
  int source_reads = 0;
  fs.on_read = [&](const std::string& path) {
    // The increment stands last in the condition, so reads outside source/ do not count. The third
    // read sets the flag while that script is in work: it is still finished, and s3.lua to s5.lua
    // are never handed out.
    if (path.rfind(N("source/"), 0) == 0 && path != N("source/") && ++source_reads == 3)
      interrupt = 15;
  };
  // The run ends before its record is written, and writes it after. (The
  // engine itself, whose events reach the sink as they are sent.)
  bool recorded_at_finish = true;
  PackResult result = RunEngine(fs, LocalWorkspace(), options, [&](const PackEvent& event) {
    if (std::holds_alternative<event::Finished>(event))
      recorded_at_finish = fs.Has(RecordPath(LocalWorkspace()));
  });
  EXPECT_EQ(result.interrupt, 15);
  EXPECT_EQ(result.done, 3);
  EXPECT_FALSE(recorded_at_finish);
  int chunks = 0;
  for (const auto& [path, bytes] : fs.Files())
    if (path.rfind(N("data/"), 0) == 0) chunks += bytes.rfind(kSig, 0) == 0 ? 1 : 100;
  EXPECT_EQ(chunks, 3);  // three whole chunks and nothing else
  // The next pack skips what the stopped one did.
  options.interrupt = nullptr;
  fs.on_read = nullptr;
  fs.writes.clear();
  Run();
  // With one worker the order is fixed, so the list can be exact. The interrupt pointer had to be
  // cleared before this run, because the flag it led to still holds 15.
  EXPECT_EQ(fs.writes, (std::vector<std::string>{N("data/s3.lua"), N("data/s4.lua"),
                                                 N("data/s5.lua"), ".varnel-record"}));
}

TEST_F(EngineTest, ACompilerEndedByTheSameInterruptIsNoProblem) {
  // A Ctrl-C ends the compiler programs that run: they end by the signal,
  // having written only scratch. The pack was interrupted; the compiler did
  // not fail.
  Source("a.lua");
  Data("a.lua", StandInChunk("old"));
  std::atomic<int> interrupt{0};
  options.interrupt = &interrupt;
  const auto usual = fs.compiler;
  fs.compiler = [&](MemoryPlatform& self, const std::vector<std::string>& argv,
                    const std::string& folder) {
    if (IsProbe(argv)) return usual(self, argv, folder);
    // The program sets the flag itself before it ends, so the interrupt is certain to be there
    // when the engine looks at the result.
    interrupt = 2;
    ProcessResult ended;
    ended.exited = false;
    ended.exit_code = 9;
    ended.stopped = true;
    return ended;
  };
  PackResult result = Run(PackMode::kPack, "luac");
  EXPECT_EQ(result.interrupt, 2);
  EXPECT_TRUE(result.problems.empty()) << ::testing::PrintToString(Described(result));
  EXPECT_EQ(DataFile("a.lua"), StandInChunk("old"));
  // The script was handed out but not finished, so it does not count as done, and the old chunk
  // stays in data/.
  EXPECT_EQ(result.done, 0);
  // Without an interrupt, a compiler that ends by a signal is a problem.
  interrupt = 0;
  fs.compiler = [&](MemoryPlatform& self, const std::vector<std::string>& argv,
                    const std::string& folder) {
    // A ProcessResult left at its defaults does not say that the program exited. With the flag
    // back at 0 there is no interrupt to explain that, so it has to be reported.
    return IsProbe(argv) ? usual(self, argv, folder) : ProcessResult{};
  };
  result = Run(PackMode::kPack, "luac");
  ASSERT_EQ(result.problems.size(), 1u);
  EXPECT_EQ(result.problems[0].message, "the compiler ended abnormally");
}

TEST_F(EngineTest, ARunGoesOnOffTheCallersThreadWhileItWaits) {
  // The caller takes nothing until a compiler program is running; the
  // program waits for the caller's go.
  Source("a.lua");
  // Locals are destroyed in reverse order, so the run declared further down goes before the mutex,
  // the condition and the flags that its hook refers to.
  std::mutex mutex;
  std::condition_variable changed;
  bool running = false, go = false;
  // The first program to run is the probe, and it waits here until the caller sets go; later ones
  // find go set and pass straight through. Waiting releases the mutex, so the caller can take it
  // meanwhile. If the engine worked on the caller's thread, the caller could not give the go and
  // the wait would run out its minute.
  fs.on_run = [&](const std::vector<std::string>&) {
    std::unique_lock<std::mutex> lock(mutex);
    running = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::minutes(1), [&] { return go; });
  };
  options.compiler = "luac";
  std::atomic<int> woken{0};
  PackRun run(fs, LocalWorkspace(), options, [&] { ++woken; });
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::minutes(1), [&] { return running; }));
    go = true;
    changed.notify_all();
  }
  PackResult result;
  // Take waits at most a second for events, and the deadline ends the loop if the run never does,
  // so a fault shows up as a failed test and not as a hang. The result comes with the finishing
  // event.
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
       !run.Over() && std::chrono::steady_clock::now() < deadline;)
    for (PackEvent& e : run.Take(std::chrono::seconds(1)))
      if (auto* f = std::get_if<event::Finished>(&e)) result = f->result;
  ASSERT_TRUE(run.Over());
  EXPECT_TRUE(result.problems.empty());
  EXPECT_GE(woken.load(), 1);
}

// Every destination with each compiler, and a compiler program that is
// missing, fails, writes no chunk, writes a damaged one or hangs until an
// interrupt ends it: what data/ holds afterwards and what is reported.
TEST_F(EngineTest, EachDestinationWithEachCompilerAndEachWayAProgramFails) {
  enum class Program { kBuiltIn, kWorks, kMissing, kFails, kNoChunk, kDamaged, kHangs };
  enum class After { kOld, kNew, kText };  // what data/ holds for a script
  // A script that the program rejects is a compile problem, and its text goes to data/. A program
  // that ends normally without a usable chunk is a compiler problem, and the old data file stays.
  // Both kinds count as done, while a missing program stops the pack with one problem and nothing
  // done. Verify finds both scripts stale because data/ begins with old chunks.
  const struct {
    const char* what;
    Program program;
    PackMode mode;
    After a, b;  // a.lua compiles; b.lua does not
    std::vector<ProblemKind> problems;
    int32_t written, stale, done;
  } cases[] = {
      {"built-in, pack", Program::kBuiltIn, PackMode::kPack, After::kNew, After::kText,
       {ProblemKind::kCompile}, 2, 0, 2},
      {"built-in, check", Program::kBuiltIn, PackMode::kCheck, After::kOld, After::kOld,
       {ProblemKind::kCompile}, 0, 0, 2},
      {"built-in, dry run", Program::kBuiltIn, PackMode::kDryRun, After::kOld, After::kOld, {}, 0,
       0, 2},
      {"built-in, verify", Program::kBuiltIn, PackMode::kVerify, After::kOld, After::kOld,
       {ProblemKind::kCompile}, 0, 2, 2},
      {"program, pack", Program::kWorks, PackMode::kPack, After::kNew, After::kText,
       {ProblemKind::kCompile}, 2, 0, 2},
      {"program, check", Program::kWorks, PackMode::kCheck, After::kOld, After::kOld,
       {ProblemKind::kCompile}, 0, 0, 2},
      {"program, dry run", Program::kWorks, PackMode::kDryRun, After::kOld, After::kOld, {}, 0, 0,
       2},
      {"program, verify", Program::kWorks, PackMode::kVerify, After::kOld, After::kOld,
       {ProblemKind::kCompile}, 0, 2, 2},
      {"missing program, pack", Program::kMissing, PackMode::kPack, After::kOld, After::kOld,
       {ProblemKind::kCompiler}, 0, 0, 0},
      {"missing program, verify", Program::kMissing, PackMode::kVerify, After::kOld, After::kOld,
       {ProblemKind::kCompiler}, 0, 0, 0},
      {"program failing every script, pack", Program::kFails, PackMode::kPack, After::kText,
       After::kText, {ProblemKind::kCompile, ProblemKind::kCompile}, 2, 0, 2},
      {"program writing no chunk, pack", Program::kNoChunk, PackMode::kPack, After::kOld,
       After::kOld, {ProblemKind::kCompiler, ProblemKind::kCompiler}, 0, 0, 2},
      {"program writing no chunk, check", Program::kNoChunk, PackMode::kCheck, After::kOld,
       After::kOld, {ProblemKind::kCompiler, ProblemKind::kCompiler}, 0, 0, 2},
      {"program writing a damaged chunk, pack", Program::kDamaged, PackMode::kPack, After::kOld,
       After::kOld, {ProblemKind::kCompiler, ProblemKind::kCompiler}, 0, 0, 2},
      {"program hanging until interrupted, pack", Program::kHangs, PackMode::kPack, After::kOld,
       After::kOld, {}, 0, 0, 0},
      {"program hanging until interrupted, verify", Program::kHangs, PackMode::kVerify,
       After::kOld, After::kOld, {}, 0, 0, 0},
  };
  // Taken before the loop, because every case replaces fs.compiler. Taken inside, it would be the
  // function of the case before, whose captured locals no longer exist.
  const auto usual = fs.compiler;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [path, bytes] : fs.Files()) (void)fs.RemoveFile(path);
    fs.missing_programs.clear();
    Source("a.lua", "x = 1");
    Source("b.lua", "FAIL = = 1");
    Data("a.lua", StandInChunk("old a"));
    Data("b.lua", StandInChunk("old b"));
    std::atomic<int> interrupt{0};
    // A fresh set of options drops whatever the case before set, above all its pointer to an
    // interrupt flag that has gone out of scope.
    options = PackOptions();
    options.interrupt = &interrupt;
    options.jobs = 1;
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    fs.compiler = [&](MemoryPlatform& self, const std::vector<std::string>& argv,
                      const std::string& folder) {
      if (IsProbe(argv)) return usual(self, argv, folder);
      ProcessResult result;
      result.exited = true;
      switch (c.program) {
        case Program::kFails:
          result.exit_code = 1;
          result.output = argv[0] + ": " + argv[3] + ":1: stand-in failure\n";
          return result;
        // The program reports a normal end but has written nothing, so the scratch copy is still
        // the script's text. The exit alone must not be taken as success.
        case Program::kNoChunk:
          return result;
        // The signature is right and the rest is zeros, so looking at the first bytes would accept
        // it; the engine has to check the whole chunk before it replaces the old one. The path in
        // argv is relative to the scratch folder, hence the folder before it.
        case Program::kDamaged:
          (void)self.WriteFileAtomic(folder + argv[2], kSig + std::string(20, '\0'));
          return result;
        case Program::kHangs: {
          // Held until the interrupt, which then ends it, as the platform does.
          std::unique_lock<std::mutex> lock(mutex);
          entered = true;
          changed.notify_all();
          changed.wait_for(lock, std::chrono::minutes(1), [&] { return interrupt != 0; });
          result.exited = false;
          result.stopped = true;
          return result;
        }
        default:
          return usual(self, argv, folder);
      }
    };
    if (c.program == Program::kMissing) fs.missing_programs = {"luac"};
    std::thread interrupter;
    if (c.program == Program::kHangs) {
      // Waits until the program is running, so the interrupt arrives in the middle of a compile
      // and not before it. The flag is set while the mutex is held, so the waiting program cannot
      // miss the change between its test and its sleep.
      interrupter = std::thread([&] {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::minutes(1), [&] { return entered; });
        interrupt = 2;
        changed.notify_all();
      });
    }
    PackResult result = Run(c.mode, c.program == Program::kBuiltIn ? "" : "luac");
    // The thread uses the mutex and the condition of this case, so it has to end before they do;
    // destroying a std::thread that can still be joined would also end the whole process.
    if (interrupter.joinable()) interrupter.join();

    auto expected = [](After after, const std::string& old, const std::string& text,
                       const std::string& fresh) {
      return after == After::kOld ? old : after == After::kText ? text : fresh;
    };
    // The bytes of a built-in chunk are not spelled out here, so they are read back from data/,
    // and the comparison below says nothing for that case. The checks for kNew make up for it: the
    // file must be a chunk and must not be the old one.
    const std::string fresh_a =
        c.program == Program::kBuiltIn ? DataFile("a.lua") : StandInChunk("x = 1");
    EXPECT_EQ(DataFile("a.lua"),
              expected(c.a, StandInChunk("old a"), "x = 1", fresh_a));
    if (c.a == After::kNew) {
      EXPECT_TRUE(DataFile("a.lua").rfind(kSig, 0) == 0);
      EXPECT_NE(DataFile("a.lua"), StandInChunk("old a"));
    }
    EXPECT_EQ(DataFile("b.lua"), expected(c.b, StandInChunk("old b"), "FAIL = = 1", ""));
    std::vector<ProblemKind> kinds;
    for (const Problem& problem : result.problems) kinds.push_back(problem.kind);
    EXPECT_EQ(kinds, c.problems) << ::testing::PrintToString(Described(result));
    EXPECT_EQ(result.written, c.written);
    EXPECT_EQ(result.stale, c.stale);
    EXPECT_EQ(result.done, c.done);
    EXPECT_EQ(result.Interrupted(), c.program == Program::kHangs);
    if (c.mode == PackMode::kPack || c.mode == PackMode::kCheck) {
      EXPECT_EQ(result.compiled + result.copied + result.kept + result.failed, c.done)
          << "every script done is in one category";
    }
    for (const auto& [path, bytes] : fs.Files())
      EXPECT_NE(path.rfind(N(".varnel-scratch/"), 0), 0u) << "scratch left: " << path;
  }
}

TEST(ProblemTest, SortedByFileThenLine) {
  std::vector<Problem> problems = {
      PackProblem(ProblemKind::kCompile, "b.lua", "", 3, "m", ""),
      PackProblem(ProblemKind::kCompile, "a.lua", "", 9, "m", ""),
      PackProblem(ProblemKind::kCompile, "b.lua", "", 1, "m", "")};
  SortProblems(problems);
  EXPECT_EQ(problems[0].file, "a.lua");
  EXPECT_EQ(problems[1].line, 1);
  EXPECT_EQ(problems[2].line, 3);
}

}  // namespace
}  // namespace varnel

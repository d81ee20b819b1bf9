// varnel-pack's output, in the process: the status line with a clock of the
// test's own, and the reports of each format from results made by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "files.h"
#include "json_reader.h"
#include "pack_report.h"
#include "terminal_display.h"
#include "pack_problem.h"

namespace varnel {
namespace {

using varnel::testing::PackProblem;

using namespace std::chrono_literals;
using testing::Json;
using testing::ReadJson;

// A status line drawing into a string, with a clock the test moves.
struct DrawnLine {
  // Holds the output of every draw call end to end, so a test can compare a whole session,
  // including how many draws there were.
  std::string drawn;
  // The same output, one entry for each draw call; `back()` is the line as last drawn.
  std::vector<std::string> draws;
  // Starts at the clock's zero and moves only when a test adds to it, so no test here sleeps or
  // depends on the machine's speed.
  std::chrono::steady_clock::time_point now{};
  // Declared last, so that the strings and the clock its callbacks use exist before it is
  // constructed and outlive it.
  StatusLine line;
  // Both callbacks hold `this`, so a DrawnLine has to stay where it was made: a copy's line would
  // still draw into the first object and read its clock.
  explicit DrawnLine(int columns)
      : line([this](const std::string& text) { drawn += text, draws.push_back(text); }, columns,
             [this] { return now; }) {}
};

// A finished script's event. `done` is the number finished so far, which becomes the left side of
// "[1/2]"; an empty `source` makes the line show `path`. The outcome is fixed because these tests
// look at the line alone.
event::ScriptDone Done(Stage stage, const std::string& path, const std::string& source,
                       int32_t done) {
  return {stage, path, source, Outcome::kCompiled, "", done};
}

// Events far closer together than the drawing interval must not each cost a draw, yet the last
// state must not be lost either.
TEST(StatusLineTest, AFloodOfEventsIsDrawnAtMostOncePerInterval) {
  constexpr int kScripts = 100000;
  DrawnLine status(200);
  status.line.Show(event::StageStarted{Stage::kPacking, kScripts});
  for (int i = 1; i <= kScripts; ++i) {
    // 100,000 steps of 1 us end at exactly 100 ms, which is why two interval draws can follow the
    // first one.
    status.now += 1us;  // all of them within a tenth of a second
    status.line.Show(Done(Stage::kPacking, "data/s.lua", "source/s.lua", i));
  }
  // The first event, then one per 50 ms: at 50 and 100 ms.
  EXPECT_LE(status.line.Draws(), 3);
  // Quiet from here: the latest is on the line once the interval has passed.
  status.now += 50ms;
  // Whether the last event was drawn in the loop or was still waiting, the full count must be on
  // the line after this tick.
  status.line.Tick();
  EXPECT_EQ(status.draws.back(), "\r[100,000/100,000] Packing File source/s.lua");
  // The count of draws is compared before and after a tick that comes a whole interval later, so
  // an unchanged line cannot pass merely because it was too early to draw.
  const int64_t draws = status.line.Draws();
  status.now += 50ms;
  status.line.Tick();  // nothing new: nothing drawn
  EXPECT_EQ(status.line.Draws(), draws);
  // Nothing is waiting to be shown here, so the final draw is the bare line end.
  status.line.End();
  EXPECT_EQ(status.draws.back(), "\n");
}

// The source path is preferred, and the packed path stands in when there is no source. Compiling
// shares the word "Packing" with the packing stage.
TEST(StatusLineTest, ShowsEachStageWithThePathFromTheWorkspace) {
  const struct {
    Stage stage;
    std::string path, source, shown;
  } cases[] = {
      {Stage::kPacking, "data/levels/a/b.lua", "source/levels/a/b.lua",
       "[1/2] Packing File source/levels/a/b.lua"},
      {Stage::kPacking, "data/only.lua", "", "[1/2] Packing File data/only.lua"},
      {Stage::kCopying, "data/a.lua", "source/a.lua", "[1/2] Copying File source/a.lua"},
      {Stage::kCompiling, "data/a.lua", "source/a.lua", "[1/2] Packing File source/a.lua"},
      {Stage::kChecking, "data/a.lua", "source/a.lua", "[1/2] Checking File source/a.lua"},
      {Stage::kVerifying, "data/a.lua", "source/a.lua", "[1/2] Verifying File source/a.lua"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    DrawnLine status(200);
    status.line.Show(event::StageStarted{c.stage, 2});
    // Moves past the interval; otherwise the next event would be held back and `back()` would
    // still be the stage's opening line.
    status.now += 1s;
    status.line.Show(Done(c.stage, c.path, c.source, 1));
    EXPECT_EQ(status.draws.back(), "\r" + c.shown);
  }
  // Listing has no total to count towards, so its line carries neither a counter nor a path.
  DrawnLine listing(200);
  listing.line.Show(event::StageStarted{Stage::kListing, 0});
  EXPECT_EQ(listing.drawn, "\rListing Scripts");
  // Counts are grouped as in every other line.
  DrawnLine big(200);
  // A stage that has just started has no path yet: the line ends after "File", with no blank
  // behind it.
  big.line.Show(event::StageStarted{Stage::kPacking, 12345});
  EXPECT_EQ(big.draws.back(), "\r[0/12,345] Packing File");
  big.now += 1s;
  big.line.Show(Done(Stage::kPacking, "data/a.lua", "source/a.lua", 1000));
  EXPECT_EQ(big.draws.back(), "\r[1,000/12,345] Packing File source/a.lua");
}

TEST(StatusLineTest, TheLineFitsTheTerminal) {
  // "[1/9] Packing File " is exactly 19 characters, so no room at all is left for the path.
  DrawnLine status(20);  // 19 characters, the last column left free
  status.line.Show(event::StageStarted{Stage::kPacking, 9});
  status.now += 1s;
  status.line.Show(Done(Stage::kPacking, "data/x.lua", "source/levels/aaaa/x.lua", 1));
  EXPECT_EQ(status.draws.back(), "\r[1/9] Packing File ");
  status.now += 1s;
  // A shorter line covers the rest of the longer one with blanks.
  status.line.Show(event::StageStarted{Stage::kListing, 0});
  EXPECT_EQ(status.draws.back(), "\rListing Scripts    ");

  // Cut at a whole character; control characters of odd names shown as '?'.
  const struct {
    std::string text;
    // Counts characters, not bytes: the first row keeps four bytes in a width of 3, and the second
    // keeps the three bytes of one character in a width of 1. A stray continuation byte becomes
    // one '?' and takes one place.
    size_t width;
    std::string fitted;
  } cases[] = {
      {"ab\xC3\xA9\xC3\xA9", 3, "ab\xC3\xA9"},
      {"\xE2\x82\xAC\xE2\x82\xAC", 1, "\xE2\x82\xAC"},
      {"new\nline\t.lua", 20, "new?line?.lua"},
      {"\x80stray", 3, "?st"},
  };
  for (const auto& c : cases) {
    // Receives the number of characters the fitted text takes, which its byte length cannot tell.
    size_t characters = 0;
    EXPECT_EQ(FitToLine(c.text, c.width, &characters), c.fitted) << c.text;
    EXPECT_LE(characters, c.width);
  }
}

// A path too long for the line loses its middle; its file name stays whole.
TEST(StatusLineTest, ALongPathLosesItsMiddleNotItsName) {
  using testing::Native;
  // Shows that widths are counted in characters: "source/", four of these, "/", one more and
  // ".lua" make 17 characters but 22 bytes, and 12 characters are kept.
  const std::string e = "\xC3\xA9";  // one character, two bytes
  const struct {
    std::string path;
    // The three dots count towards the width. At 20, 17 characters remain: 8 for the head and 9
    // for the tail. At 25, the 20-character name and the dots leave 2 for the head; at 23 they
    // leave none. At 11, an even split would give the tail 4, but "x.lua" needs 5, so the head
    // gets 3.
    size_t width;
    std::string shown;
  } cases[] = {
      {"source/a.lua", 12, "source/a.lua"},
      {"source/levels/aaaa/x.lua", 24, "source/levels/aaaa/x.lua"},
      {"source/levels/aaaa/x.lua", 20, "source/l...aaa/x.lua"},
      {"source/levels/aaaa/x.lua", 8, "...x.lua"},
      // The name takes what it needs, the head gets the rest.
      {"source/levels/a_very_long_name.lua", 25, "so...a_very_long_name.lua"},
      {"source/levels/a_very_long_name.lua", 23, "...a_very_long_name.lua"},
      // Name and dots cannot both fit: only then is the end cut.
      {"source/a_very_long_name.lua", 10, "source/a_v"},
      {"source/" + e + e + e + e + "/" + e + ".lua", 12, "sour..." + e + ".lua"},
      {"source/ctl\n/x.lua", 11, "sou...x.lua"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " in " + std::to_string(c.width));
    // Input and expectation are both turned to the platform's separator, so the same rows hold
    // where a file name starts after a backslash.
    EXPECT_EQ(ElideMiddle(Native(c.path), c.width), Native(c.shown));
  }

  // On the line: the words first, the rest of the width for the path.
  DrawnLine status(43);  // 42 characters
  status.line.Show(event::StageStarted{Stage::kPacking, 9});
  status.now += 1s;
  status.line.Show(
      Done(Stage::kPacking, "data/x.lua", Native("source/levels/a_very_long_name.lua"), 1));
  EXPECT_EQ(status.draws.back(), "\r[1/9] Packing File " + Native("...a_very_long_name.lua"));
}

TEST(StatusLineTest, EndsOnlyALineItDrew) {
  DrawnLine status(80);
  // Ending a line that was never drawn must write nothing, or a run without a status line would
  // leave an empty line behind.
  status.line.End();
  EXPECT_EQ(status.drawn, "");
  status.line.Show(event::StageStarted{Stage::kPacking, 2});
  status.line.Show(Done(Stage::kPacking, "data/a.lua", "source/a.lua", 1));  // within the interval
  status.line.End();  // shows the last state before ending the line
  // The clock stands still throughout, so the second state could reach the output only through
  // End().
  EXPECT_EQ(status.drawn, "\r[0/2] Packing File\r[1/2] Packing File source/a.lua\n");
}

TEST(PackReportTest, NumbersAndTimes) {
  const struct {
    // INT64_MIN is the edge case: its magnitude does not fit in int64_t, so grouping cannot simply
    // negate the number first.
    int64_t number;
    const char* grouped;
  } numbers[] = {{0, "0"},
                 {999, "999"},
                 {1000, "1,000"},
                 {9273, "9,273"},
                 {100000, "100,000"},
                 {1234567, "1,234,567"},
                 {-999, "-999"},
                 {-1000, "-1,000"},
                 {INT64_MIN, "-9,223,372,036,854,775,808"}};
  for (const auto& n : numbers) EXPECT_EQ(GroupedNumber(n.number), n.grouped);
  EXPECT_EQ(Seconds(830ms), "0.83 s");
  // Hundredths are cut, not rounded up: rounding halves up would give 12.35 here and 0.01 for 5
  // ms.
  EXPECT_EQ(Seconds(12345ms), "12.34 s");
  EXPECT_EQ(Seconds(5ms), "0.00 s");
  EXPECT_EQ(CountOf(1, "script", "scripts"), "1 script");
  EXPECT_EQ(CountOf(1000, "script", "scripts"), "1,000 scripts");
}

TEST(PackReportTest, FilesLeftOutForTheirExtensionsCaseAreCountedOnOneLine) {
  const struct {
    // None gives an empty string, so there is no line to print; one changes the noun, the verb and
    // the closing pronoun together.
    int32_t left_out;
    std::string line;
  } cases[] = {
      {0, ""},
      {1, "1 file ending in .LUA or .Lua was left out: the extension must be exactly .lua (-n "
          "lists it)"},
      {2, "2 files ending in .LUA or .Lua were left out: the extension must be exactly .lua (-n "
          "lists them)"},
      {1500, "1,500 files ending in .LUA or .Lua were left out: the extension must be exactly "
             ".lua (-n lists them)"},
  };
  for (const auto& c : cases) {
    PackResult result;
    result.left_out = c.left_out;
    EXPECT_EQ(LeftOutLine(result), c.line);
  }
}

TEST(PackReportTest, JsonStringsAreEscapedAndValid) {
  const struct {
    std::string text, literal;
  } cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {std::string("nul\0", 4), "\"nul\\u0000\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"bytes \xff\xfe", "\"bytes \\ufffd\\ufffd\""},
      {"cut \xE2\x82", "\"cut \\ufffd\\ufffd\""},
      {"overlong \xC0\xAF", "\"overlong \\ufffd\\ufffd\""},
      {"surrogate \xED\xA0\x80", "\"surrogate \\ufffd\\ufffd\\ufffd\""},
  };
  for (const auto& c : cases) {
    const std::string literal = JsonString(c.text);
    EXPECT_EQ(literal, c.literal) << c.text;
    Json value;
    std::string error;
    // Comparing with the expected literal shows the chosen form; reading it back shows that the
    // form is JSON a parser accepts.
    EXPECT_TRUE(ReadJson(literal, &value, &error)) << literal << ": " << error;
  }
}

// Long runs are looked through several bytes at a time: a byte to escape or
// check is found wherever it falls in them.
TEST(PackReportTest, JsonStringsEscapeAnywhereInALongRun) {
  // 36 characters that need no escape, so the byte put in is the sole reason for a change.
  const std::string plain = "abcdefghijklmnopqrstuvwxyz0123456789";
  const struct {
    std::string byte, escaped;
  } cases[] = {
      {"\"", "\\\""},      {"\\", "\\\\"},     {"\n", "\\n"},
      {std::string("\0", 1), "\\u0000"}, {"\x1f", "\\u001f"}, {" ", " "},
      {"\x7f", "\x7f"},       {"\xC3\xA9", "\xC3\xA9"}, {"\xff", "\\ufffd"},
  };
  for (const auto& c : cases) {
    // Moving the byte through 21 positions puts it at each offset of an eight-byte block and
    // across block borders, with at least 16 plain characters still behind it.
    for (size_t at = 0; at <= 20; ++at) {
      const std::string text = plain.substr(0, at) + c.byte + plain.substr(at);
      EXPECT_EQ(JsonString(text),
                "\"" + plain.substr(0, at) + c.escaped + plain.substr(at) + "\"")
          << at << ": " << c.escaped;
    }
  }
}

TEST(PackReportTest, GithubEscapes) {
  // The percent sign has to be escaped before the others or in the same pass: done last, it would
  // turn "%0D" into "%250D".
  EXPECT_EQ(GithubData("100% a:b,c\r\nd"), "100%25 a:b,c%0D%0Ad");
  // Properties also escape ':' and ',', which would otherwise end the property list or start
  // another property.
  EXPECT_EQ(GithubProperty("100% a:b,c\r\nd"), "100%25 a%3Ab%2Cc%0D%0Ad");
}

// A result with one problem of each shape.
RunRecord SampleRun(PackMode mode) {
  RunRecord run;
  run.mode = mode;
  run.result.scripts = 9273;
  run.result.compiled = 9041;
  run.result.copied = 232;
  run.result.written = 12;
  run.result.left_out = 2;
  run.result.done = 9273;
  run.result.elapsed = 830ms;
  run.result.listed = true;
  run.result.problems = {
      PackProblem(ProblemKind::kCompile, "source/a,b:c.lua", "data/a,b:c.lua",
                  3, "unexpected symbol near `='", ""),
      PackProblem(ProblemKind::kCompiler, "data/x.lua", "", 0,
                  "the compiler program failed", "it said\tso"),
  };
  return run;
}

TEST(PackReportTest, ClosingLinesAndExitCodes) {
  // Each run below is a copy of another with a few fields changed, so the order matters: a change
  // made here also reaches `kept`.
  RunRecord clean = SampleRun(PackMode::kPack);
  clean.result.problems.clear();
  RunRecord interrupted = SampleRun(PackMode::kPack);
  interrupted.result.done = 18;
  interrupted.result.scripts = 40;
  // A signal's number, reported as exit code 128 + 15 = 143. It outranks the two problems this run
  // still holds, which alone would give 1.
  interrupted.result.interrupt = 15;
  RunRecord listing = interrupted;
  // The counts 18 and 40 are still set, but with the walk unfinished the total means nothing and
  // the closing line leaves both out.
  listing.result.listed = false;
  RunRecord kept = clean;
  kept.result.kept = 3;
  RunRecord stale = SampleRun(PackMode::kVerify);
  stale.result.problems.clear();
  stale.stale = {{"data/x.lua", "differs from its source"}};
  // The list of stale files and their count are separate fields, so both are set here and both
  // cleared for `fresh`.
  stale.result.stale = 1;
  RunRecord fresh = stale;
  fresh.stale.clear();
  fresh.result.stale = 0;
  const struct {
    const char* what;
    RunRecord run;
    std::string closing;
    // Problems or stale files give 1, even for a dry run, whose closing line is empty. Verifying
    // with problems gives 1 although no file would change.
    int exit_code;
  } cases[] = {
      {"pack", clean,
       "packed 9,273 scripts (9,041 compiled, 232 copied, 12 written, 0 problems) in 0.83 s", 0},
      {"pack, problems", SampleRun(PackMode::kPack),
       "packed 9,273 scripts (9,041 compiled, 232 copied, 12 written, 2 problems) in 0.83 s", 1},
      {"check", SampleRun(PackMode::kCheck), "checked 9,273 scripts, 2 problems in 0.83 s", 1},
      {"verify, stale", stale, "1 file would change (verified 9,273 scripts, 0 problems in 0.83 s)",
       1},
      {"verify, fresh", fresh,
       std::string(kDataFolder) + " is up to date (verified 9,273 scripts, 0 problems in 0.83 s)",
       0},
      {"verify, problems", SampleRun(PackMode::kVerify),
       "0 files would change (verified 9,273 scripts, 2 problems in 0.83 s)", 1},
      {"dry run", SampleRun(PackMode::kDryRun), "", 1},
      {"interrupted", interrupted, "interrupted after 18 of 40 scripts (22 left)", 143},
      {"interrupted during the walk", listing, "interrupted while listing scripts", 143},
      {"pack, chunks of data/'s own", kept,
       "packed 9,273 scripts (9,041 compiled, 232 copied, 3 kept, 12 written, 0 problems) in "
       "0.83 s",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ClosingLine(c.run), c.closing);
    EXPECT_EQ(ExitCodeOf(c.run), c.exit_code);
  }
}

TEST(PackReportTest, ProblemsForPeopleAreCountedAndCut) {
  // The expected texts are built with DescribeProblem, so this test covers the heading, the order
  // and the cut, not the wording of a problem.
  const RunRecord run = SampleRun(PackMode::kPack);
  EXPECT_EQ(ProblemsText(run.result.problems, SIZE_MAX),
            "varnel-pack: 2 problems:\n" + DescribeProblem(run.result.problems[0]) + "\n" +
                DescribeProblem(run.result.problems[1]) + "\n");
  // The heading still gives the full count when the list is cut, so a reader knows that one more
  // problem exists.
  EXPECT_EQ(
      ProblemsText(run.result.problems, 1),
      "varnel-pack: 2 problems, the first 1:\n" + DescribeProblem(run.result.problems[0]) + "\n");
  EXPECT_EQ(ProblemsText({}, 10), "");
}

TEST(PackReportTest, JsonReportHoldsTheWholeRun) {
  RunRecord run = SampleRun(PackMode::kVerify);
  run.stale = {{"data/q\"uote.lua", "differs from its source"}};
  const std::string document = JsonReport(run);
  ASSERT_EQ(document.back(), '\n');
  Json json;
  std::string error;
  // Stops the test on a parse error, since every lookup below would then fail without saying why.
  ASSERT_TRUE(ReadJson(document, &json, &error)) << error << "\n" << document;
  EXPECT_EQ(json["mode"].string, "verify");
  EXPECT_EQ(json["scripts"].number, 9273);
  EXPECT_EQ(json["compiled"].number, 9041);
  EXPECT_EQ(json["copied"].number, 232);
  EXPECT_EQ(json["written"].number, 12);
  EXPECT_EQ(json["left_out"].number, 2);
  EXPECT_EQ(json["elapsed_ms"].number, 830);
  // The type is checked as well, so that a 0, a null or an absent value cannot pass for false.
  EXPECT_EQ(json["interrupted"].type, Json::Type::kBool);
  EXPECT_FALSE(json["interrupted"].boolean);
  // The size has to hold before the items are indexed, hence an assertion that ends the test.
  ASSERT_EQ(json["problems"].items.size(), 2u);
  const Json& compile = json["problems"].items[0];
  EXPECT_EQ(compile["file"].string, "source/a,b:c.lua");
  EXPECT_EQ(compile["line"].number, 3);
  EXPECT_EQ(compile["message"].string, "unexpected symbol near `='");
  EXPECT_EQ(compile["kind"].string, "compile");
  EXPECT_EQ(compile["compiled_as"].string, "data/a,b:c.lua");
  const Json& compiler = json["problems"].items[1];
  EXPECT_EQ(compiler["kind"].string, "compiler");
  EXPECT_EQ(compiler["line"].type, Json::Type::kNull);
  EXPECT_EQ(compiler["compiled_as"].type, Json::Type::kNull);
  EXPECT_EQ(compiler["details"].string, "it said\tso");
  ASSERT_EQ(json["stale"].items.size(), 1u);
  EXPECT_EQ(json["stale"].items[0]["file"].string, "data/q\"uote.lua");
  EXPECT_EQ(json["stale"].items[0]["reason"].string, "differs from its source");

  // A dry run lists its plan; other modes have no "stale".
  RunRecord dry = SampleRun(PackMode::kDryRun);
  dry.result.plan = {{PlanLine::Action::kCopy, "source/a.lua", "data/a.lua"},
                     {PlanLine::Action::kSkip, "source/default_ini.lua", ""},
                     {PlanLine::Action::kCompile, "data/a.lua", ""}};
  // `json` still holds the first document, which had "stale"; the check below therefore also needs
  // ReadJson to replace the old content.
  ASSERT_TRUE(ReadJson(JsonReport(dry), &json, &error)) << error;
  EXPECT_EQ(json["mode"].string, "dry-run");
  EXPECT_FALSE(json.Has("stale"));
  ASSERT_EQ(json["plan"].items.size(), 3u);
  EXPECT_EQ(json["plan"].items[0]["action"].string, "copy");
  EXPECT_EQ(json["plan"].items[0]["to"].string, "data/a.lua");
  EXPECT_EQ(json["plan"].items[1]["file"].string, "source/default_ini.lua");
  EXPECT_EQ(json["plan"].items[2]["action"].string, "compile");
}

TEST(PackReportTest, GithubReportAnnotatesEachProblem) {
  const RunRecord run = SampleRun(PackMode::kPack);
  // The summary notice comes last and is left out when the third argument is true.
  const std::string closing =
      "::notice::varnel-pack: packed 9,273 scripts (9,041 compiled, 232 copied, 12 written, "
      "2 problems) in 0.83 s\n";
  // In the file property the comma and colon are escaped, while the same characters in the message
  // stay as they are. The compiled path goes on a second line, joined by %0A because a real line
  // break would end the command.
  const std::string first =
      "::error file=source/a%2Cb%3Ac.lua,line=3::unexpected symbol near `='%0A(compiled as "
      "data/a,b:c.lua)\n";
  // Without a line number the "line" property is missing altogether.
  const std::string second = "::error file=data/x.lua::the compiler program failed%0Ait said\tso\n";
  EXPECT_EQ(GithubReport(run, SIZE_MAX, false), first + second + closing);
  // A limit of 1 drops the second problem without a heading or a count.
  EXPECT_EQ(GithubReport(run, 1, true), first);

  // A warning: its column, check and note, each part escaped.
  RunRecord warned = SampleRun(PackMode::kPack);
  warned.result.problems.clear();
  // The reference stays valid only while no further warning is added to the vector.
  Problem& warning = warned.result.warnings.emplace_back();
  warning.kind = ProblemKind::kCompile;
  warning.severity = Severity::kWarning;
  warning.file = "source/100%,w.lua";
  warning.line = 4;
  warning.column = 9;
  warning.message = "50% of it\r\nand more";
  warning.check = "lua51-library";
  warning.note = "use math.mod: 1%";
  EXPECT_EQ(GithubReport(warned, SIZE_MAX, true),
            "::warning file=source/100%25%2Cw.lua,line=4,col=9::50%25 of it%0D%0Aand more "
            "[lua51-library]%0Anote: use math.mod: 1%25\n");

  RunRecord stale = SampleRun(PackMode::kVerify);
  stale.result.problems.clear();
  stale.stale = {{"data/x.lua", "differs from its source"}};
  // A stale file is reported as an error on the packed file, with no line.
  EXPECT_EQ(GithubReport(stale, SIZE_MAX, true),
            "::error file=data/x.lua::a pack would change it: differs from its source\n");

  // --summary cuts the stale files as it cuts the problems.
  stale.stale.push_back({"data/y.lua", "missing"});
  stale.result.stale = 2;
  EXPECT_EQ(GithubReport(stale, 1, true),
            "::error file=data/x.lua::a pack would change it: differs from its source\n");
  // The list is cut to one file, but the notice counts both.
  EXPECT_EQ(GithubReport(stale, 1, false),
            "::error file=data/x.lua::a pack would change it: differs from its source\n"
            "::notice::varnel-pack: 2 files would change (verified 9,273 scripts, 0 problems in "
            "0.83 s)\n");
}

TEST(PackReportTest, StaleFilesAreListedAndCut) {
  const std::vector<StaleFile> stale = {{"data/a.lua", "missing"},
                                        {"data/b.lua", "differs from its source"},
                                        {"data/c.lua", "missing"}};
  const struct {
    // A heading appears only when something is cut: a limit of 3 equals the number of files and
    // gives the bare list, while 2 adds the heading. ProblemsText differs, as it has a heading
    // even when uncut.
    size_t shown;
    std::string text;
  } cases[] = {
      {SIZE_MAX, "data/a.lua: missing\ndata/b.lua: differs from its source\ndata/c.lua: missing\n"},
      {3, "data/a.lua: missing\ndata/b.lua: differs from its source\ndata/c.lua: missing\n"},
      {2,
       "varnel-pack: 3 files a pack would change, the first 2:\n"
       "data/a.lua: missing\ndata/b.lua: differs from its source\n"},
      {1, "varnel-pack: 3 files a pack would change, the first 1:\ndata/a.lua: missing\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(StaleText(stale, c.shown), c.text);
  }
  // With nothing stale there is no heading either, whatever the limit.
  EXPECT_EQ(StaleText({}, 1), "");
}

}  // namespace
}  // namespace varnel

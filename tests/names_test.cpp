/*
 * Checks the functions that take file names apart and build new ones, mostly through tables of
 * inputs and expected results. The path style is an argument, so the Windows and POSIX rows both
 * run on either host. The last table feeds each temporary name back through FolderOf, ExtensionOf
 * and NameOf, so a change to one of those can fail there too.
 */
#include <gtest/gtest.h>

#include "names.h"

namespace varnel {
namespace {

struct NameCase {
  PathStyle style;
  const char* input;
  const char* expected;
};

constexpr PathStyle kWin = PathStyle::kWindows;
constexpr PathStyle kPosix = PathStyle::kPosix;

// The extension runs from the last dot of the last path component and includes the dot:
// "town.lua.bak" gives ".bak", while the dot in "old.lua\town" belongs to the folder. In Windows
// style only the backslash and the drive colon separate, so "a.b/c" gives ".b/c".
TEST(Names, ExtensionOf) {
  const NameCase cases[] = {
      {kWin, "town.lua", ".lua"},        {kWin, "town.", "."},
      {kWin, ".", "."},                  {kWin, "..", "."},
      {kWin, ".lua", ".lua"},            {kWin, "town", ""},
      {kWin, "town.LUA", ".LUA"},        {kWin, "town.lua.bak", ".bak"},
      {kWin, "old.lua\\town", ""},       {kWin, "C:town", ""},
      {kWin, "a.b/c", ".b/c"},           {kWin, "", ""},
      {kPosix, "town.lua", ".lua"},      {kPosix, "old.lua/town", ""},
      {kPosix, "a.b\\c", ".b\\c"},       {kPosix, "C:town.lua", ".lua"},
      {kPosix, "..", "."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ExtensionOf(c.input, c.style), c.expected) << c.input;
}

// The name is what follows the last separator, and is empty when the path ends in one. The colon
// counts only in Windows style.
TEST(Names, NameOf) {
  const NameCase cases[] = {
      {kWin, "maps\\town.lua", "town.lua"},  {kWin, "C:town.lua", "town.lua"},
      {kWin, "maps/town.lua", "maps/town.lua"}, {kWin, "maps\\", ""},
      {kWin, "Finished", "Finished"},        {kWin, "", ""},
      {kPosix, "maps/town.lua", "town.lua"}, {kPosix, "maps\\town.lua", "maps\\town.lua"},
      {kPosix, "C:town.lua", "C:town.lua"},  {kPosix, "maps/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NameOf(c.input, c.style), c.expected) << c.input;
}

// The separator before the name is dropped, except where that would change the meaning: "C:\" and
// "/" stay whole, and so does a doubled separator, as in "a//b" giving "a//".
TEST(Names, FolderOf) {
  const NameCase cases[] = {
      {kWin, "data\\maps\\town.lua", "data\\maps"}, {kWin, "data\\maps\\", "data\\maps"},
      {kWin, "C:\\town.lua", "C:\\"},              {kWin, "town.lua", ""},
      {kWin, "\\town.lua", "\\"},                  {kWin, "C:town.lua", "C:"},
      {kWin, "a\\\\b", "a\\\\"},                   {kWin, "a/b", ""},
      {kPosix, "data/maps/town.lua", "data/maps"}, {kPosix, "data/maps/", "data/maps"},
      {kPosix, "/town.lua", "/"},                  {kPosix, "town.lua", ""},
      {kPosix, "a//b", "a//"},                     {kPosix, "a\\b", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FolderOf(c.input, c.style), c.expected) << c.input;
}

// A non-empty result ends in the style's own separator, ready for a name to be appended. Empty
// stays empty, since a lone separator would mean the root. Windows style replaces one final slash,
// so "a//" becomes "a/\".
TEST(Names, NormalizeDir) {
  const NameCase cases[] = {
      {kWin, "", ""},          {kWin, "data", "data\\"},   {kWin, "data\\", "data\\"},
      {kWin, "data/", "data\\"}, {kWin, "a/b", "a/b\\"},   {kWin, "a//", "a/\\"},
      {kWin, "C:\\", "C:\\"},
      {kPosix, "", ""},        {kPosix, "data", "data/"},  {kPosix, "data/", "data/"},
      {kPosix, "a\\", "a\\/"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeDir(c.input, c.style), c.expected) << c.input;
}

// The part before the first dot decides, in either case and without its trailing spaces:
// "lpt9.x.lua" is a device, " con.lua" is not. COM and LPT need exactly one digit from 1 to 9.
TEST(Names, IsWindowsDeviceName) {
  const struct {
    const char* name;
    bool device;
  } cases[] = {
      {"con.lua", true},    {"CON.LUA", true},      {"Nul.lua", true},   {"prn.lua", true},
      {"aux.lua", true},    {"com1.lua", true},     {"COM9.lua", true},  {"lpt1.lua", true},
      {"lpt9.x.lua", true}, {"nul", true},          {"con .lua", true},  {"aux  .lua", true},
      {"com0.lua", false},  {"com10.lua", false},   {"lpt.lua", false},  {"com.lua", false},
      {"cons.lua", false},  {"nul_.lua", false},    {"xnul.lua", false}, {" con.lua", false},
      {".con", false},      {"console.lua", false}, {"", false},         {"town.lua", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsWindowsDeviceName(c.name), c.device) << c.name;
}

// The characters @ [ ` { sit just outside the two letter ranges, so a bound that is off by one
// shows up here.
TEST(Names, LowerAsciiFoldsOnlyAToZ) {
  EXPECT_EQ(LowerAscii("Default_INI.LUA"), "default_ini.lua");
  // Bytes outside A..Z, including those of other scripts' letters, stay.
  EXPECT_EQ(LowerAscii("\xC3\x84@[`{Z"), "\xC3\x84@[`{z");
}

TEST(Names, TemporaryNameBeside) {
  const std::string long_name(300, 'n');
  // 199 plain bytes, then a two-byte letter that would straddle byte 200.
  const std::string straddling = std::string(199, 'a') + "\xC3\xA9" + "tail.lua";
  // At most 200 bytes of the original name are kept. In the straddling row the two-byte letter
  // would end at byte 201, so it is dropped whole and 199 bytes remain, never half a UTF-8
  // sequence.
  const struct {
    PathStyle style;
    std::string path;
    unsigned long pid;
    unsigned counter;
    std::string expected;
  } cases[] = {
      {kPosix, "data/maps/town.lua", 42, 7, "data/maps/.town.lua.varnel-tmp-42-7"},
      {kPosix, "town.lua", 1, 0, ".town.lua.varnel-tmp-1-0"},
      {kPosix, "/a\\b.lua", 5, 1, "/.a\\b.lua.varnel-tmp-5-1"},
      {kWin, "C:\\data\\town.lua", 9, 3, "C:\\data\\.town.lua.varnel-tmp-9-3"},
      {kWin, "C:town.lua", 9, 3, "C:.town.lua.varnel-tmp-9-3"},
      {kWin, "data/x\\y.lua", 2, 2, "data/x\\.y.lua.varnel-tmp-2-2"},
      {kPosix, "d/" + long_name, 3, 4, "d/." + long_name.substr(0, 200) + ".varnel-tmp-3-4"},
      {kPosix, straddling, 3, 4, "." + std::string(199, 'a') + ".varnel-tmp-3-4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string name = TemporaryNameBeside(c.path, c.pid, c.counter, c.style);
    EXPECT_EQ(name, c.expected);
    EXPECT_EQ(FolderOf(name, c.style), FolderOf(c.path, c.style)) << "beside the file";
    // With another extension, a leftover temporary file is not taken for a script.
    EXPECT_NE(ExtensionOf(name, c.style), ".lua");
    // Common file systems allow 255 bytes in a name. The longest row has 216: the dot, 200 kept
    // bytes and 15 of suffix.
    EXPECT_LE(NameOf(name, c.style).size(), 255u);
  }
  // The counter and the process id must each change the name on their own, so that two writes of
  // one file do not share a temporary.
  EXPECT_NE(TemporaryNameBeside("a.lua", 1, 1), TemporaryNameBeside("a.lua", 1, 2));
  EXPECT_NE(TemporaryNameBeside("a.lua", 1, 1), TemporaryNameBeside("a.lua", 2, 1));
}

}  // namespace
}  // namespace varnel

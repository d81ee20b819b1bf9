/*
 * Checks ShowProgress through a display that turns each call into a line of text, so comparing one
 * vector covers values, order and number of calls. Each case gets a fresh recorder and a file name
 * in the host's separators, then makes a single call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "names.h"
#include "progress.h"

namespace varnel {
namespace {

// Every display call, in the order made.
class RecordingDisplay : public ProgressDisplay {
 public:
  std::vector<std::string> calls;
  void SetCaption(const std::string& text) override { calls.push_back("caption " + text); }
  void SetProgressMax(int32_t maximum) override {
    calls.push_back("max " + std::to_string(maximum));
  }
  void SetProgressPosition(int32_t position) override {
    calls.push_back("position " + std::to_string(position));
  }
  // The brackets make an empty status or a trailing blank visible when a comparison fails.
  void SetStatusText(const std::string& text) override { calls.push_back("status [" + text + "]"); }
  void RepaintNow() override { calls.push_back("repaint"); }
};

std::string Native(std::string path) {
  for (char& c : path)
    if (c == '/') c = kNativeSeparator;
  return path;
}

struct ShowCase {
  const char* what;
  const char* file_name;  // '/' stands for the native separator
  int32_t position;
  const char* message;
  const char* status;
};

// The bar is set before the text, and each call repaints once, after both.
TEST(ShowProgressTest, SetsBarThenStatusThenRepaintsOnce) {
  // An empty message drops the colon and leaves the name alone, while a single blank keeps it: " "
  // with maps/town.lua gives " : town.lua". Position 7 must arrive as 7, since no maximum is set
  // here.
  const ShowCase cases[] = {
      {"copy report", "maps/town.lua", 3, "Copying File", "Copying File: town.lua"},
      {"final report", "Finished", 5, "", "Finished"},
      {"blank message still gets the colon", "maps/town.lua", 1, " ", " : town.lua"},
      {"name ending in a separator", "maps/", 2, "Packing File", "Packing File: "},
      {"name ending in a separator, no message", "maps/", 2, "", ""},
      {"position above any maximum", "a.lua", 7, "Packing File", "Packing File: a.lua"},
      {"position 0", "a.lua", 0, "", "a.lua"},
  };
  for (const ShowCase& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingDisplay display;
    ShowProgress(display, Native(c.file_name), c.position, c.message);
    // Comparing the whole list also fails on an extra call, such as a caption or a second repaint.
    EXPECT_EQ(display.calls,
              (std::vector<std::string>{"position " + std::to_string(c.position),
                                        std::string("status [") + c.status + "]", "repaint"}));
  }
}

}  // namespace
}  // namespace varnel

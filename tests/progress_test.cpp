#include <gtest/gtest.h>

#include "files.h"
#include "progress.h"
#include "recording_display.h"

namespace varnel {
namespace {

using namespace varnel::testing;

// The bar and the status line reach the screen together, in one repaint.
TEST(ShowProgressTest, OneRepaintShowsThePositionAndMessageWithTheFileName) {
  const struct {
    const char* file_name;  // '/' stands for the native separator
    int32_t position;
    const char* message;
    const char* status;
  } cases[] = {
      {"maps/town.lua", 3, "Copying File", "Copying File: town.lua"},
      {"Finished", 5, "", "Finished"},                  // no message: the name alone
      {"maps/town.lua", 1, " ", " : town.lua"},         // only an empty message drops the colon
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    RecordingDisplay display;
    ShowProgress(display, Native(c.file_name), c.position, c.message);
    EXPECT_EQ(display.frames, (std::vector<Frame>{{"", 0, c.position, c.status}}));
  }
}

}  // namespace
}  // namespace varnel

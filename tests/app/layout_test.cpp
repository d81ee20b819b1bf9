#include "layout.h"

#include <gtest/gtest.h>

namespace varnel::app {
namespace {

Rect RectOf(const Rects& rects, Role role) { return rects[IndexOf(role)]; }

struct ArrangeCase {
  const char* what;
  Size client;
};

class ArrangeTest : public testing::TestWithParam<ArrangeCase> {};

// Anchored distances hold at every size; nothing else moves or resizes.
TEST_P(ArrangeTest, KeepsAnchorDistances) {
  const Size client = GetParam().client;
  Rects r = ArrangeControls(MainLayout(), client);

  EXPECT_EQ(RectOf(r, Role::kButtonPanel), (Rect{0, 0, client.width, 41}));
  EXPECT_EQ(RectOf(r, Role::kSeparator), (Rect{0, 41, client.width, 3}));
  EXPECT_EQ(RectOf(r, Role::kPackButton), (Rect{8, 8, 97, 25}));

  Rect bar = RectOf(r, Role::kProgressBar);
  EXPECT_EQ(bar.left, 8);
  EXPECT_EQ(bar.width, std::max(0, client.width - 15));
  EXPECT_EQ(bar.height, 17);
  if (client.width >= 15) {
    EXPECT_EQ(client.width - (bar.left + bar.width), 7);
  }
  EXPECT_EQ(client.height - (bar.top + bar.height), 7);

  Rect label = RectOf(r, Role::kStatusLabel);
  EXPECT_EQ(label.left, 8);
  EXPECT_EQ(client.height - (label.top + label.height), 27);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ArrangeTest,
    testing::Values(ArrangeCase{"wider", {800, 88}}, ArrangeCase{"narrower", {200, 88}},
                    ArrangeCase{"taller", {480, 300}}, ArrangeCase{"maximised", {1920, 1017}},
                    ArrangeCase{"narrower_than_gaps", {10, 60}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(ArrangeControlsTest, LayoutSizeGivesDesignedRectangles) {
  Rects r = ArrangeControls(MainLayout(), MainLayout().window.client);
  for (const ControlDef& def : MainLayout().controls) {
    SCOPED_TRACE(IndexOf(def.role));
    EXPECT_EQ(RectOf(r, def.role), def.bounds);
  }
}

// The label's size comes from its text in the font at hand, not the table;
// its left and bottom edges stay anchored.
TEST(ArrangeControlsTest, AutoSizedLabelUsesMeasuredSizeAgainstItsAnchors) {
  std::vector<Size> current(kControlCount, Size{1, 1});
  current[IndexOf(Role::kStatusLabel)] = {900, 17};
  Rects r = ArrangeControls(MainLayout(), {480, 88}, current);
  EXPECT_EQ(RectOf(r, Role::kStatusLabel), (Rect{8, 88 - 27 - 17, 900, 17}));
  // Measured sizes are ignored for controls that do not size themselves.
  EXPECT_EQ(RectOf(r, Role::kProgressBar), (Rect{8, 64, 465, 17}));
}

TEST(CenteredOriginTest, CentresOnTheDesktopButNeverOffIt) {
  const struct {
    const char* what;
    Rect desktop;
    Size outer;
    Point origin;
  } cases[] = {
      {"one monitor", {0, 0, 1024, 768}, {488, 120}, {268, 324}},
      {"a monitor left of the primary", {-1280, 0, 2304, 1024}, {488, 120}, {0, 452}},
      {"a window larger than the desktop", {0, 0, 400, 100}, {488, 120}, {0, 0}},
      {"a desktop that starts right of 0", {100, 50, 1000, 700}, {488, 120}, {356, 340}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CenteredOrigin(c.desktop, c.outer), c.origin);
  }
}

TEST(OriginNextToTest, BelowOrAboveTheOwnerAndInsideTheWorkArea) {
  const Rect work{0, 0, 1024, 738};
  const Size problems{576, 334};
  const struct {
    const char* what;
    Rect owner;
    Rect work;
    Point origin;
  } cases[] = {
      {"room below", {268, 100, 488, 120}, work, {268, 228}},
      {"no room below: above", {268, 500, 488, 120}, work, {268, 158}},
      {"room neither below nor above: as low as it fits", {268, 250, 488, 300}, work,
       {268, 404}},
      {"owner near the right edge: pulled left", {800, 100, 200, 120}, work, {448, 228}},
      {"owner partly off the left edge", {-100, 100, 488, 120}, work, {0, 228}},
      {"work area wider than the window, not at 0",
       {1300, 100, 488, 120}, {1024, 30, 1280, 994}, {1300, 228}},
      {"a window larger than the work area", {0, 0, 300, 100}, {0, 0, 500, 300}, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(OriginNextTo(c.owner, problems, c.work), c.origin);
  }
}

// At the least size every control that keeps its size stands whole, apart
// from the others; the bar and the label stay under the separator.
TEST(MinimumClientTest, ShowsEveryControlWhole) {
  const Size least = MinimumClient(MainLayout());
  EXPECT_EQ(least.height, MainLayout().window.client.height);
  EXPECT_EQ(MaximumClientHeight(MainLayout()), MainLayout().window.client.height);
  EXPECT_LE(least.width, MainLayout().window.client.width);
  const Rects r = ArrangeControls(MainLayout(), least);
  const Rect panel = RectOf(r, Role::kButtonPanel);
  for (Role role : {Role::kPackButton, Role::kWatchBox}) {
    const Rect c = RectOf(r, role);
    EXPECT_LE(c.left + c.width + 8, panel.width) << IndexOf(role);
    EXPECT_LE(c.top + c.height, panel.height) << IndexOf(role);
  }
  const Rect button = RectOf(r, Role::kPackButton), box = RectOf(r, Role::kWatchBox);
  EXPECT_LE(button.left + button.width, box.left);
  const Rect separator = RectOf(r, Role::kSeparator);
  for (Role role : {Role::kProgressBar, Role::kStatusLabel})
    EXPECT_GE(RectOf(r, role).top, separator.top + separator.height) << IndexOf(role);
  EXPECT_GT(RectOf(r, Role::kProgressBar).width, 0);
  // One pixel narrower and the check box is cut off at the edge.
  const Rects narrower = ArrangeControls(MainLayout(), {least.width - 1, least.height});
  const Rect cut = RectOf(narrower, Role::kWatchBox);
  EXPECT_GT(cut.left + cut.width + 8, RectOf(narrower, Role::kButtonPanel).width);
}

// The problems window opens at its own size when the work area has room,
// smaller when not (a scale of 2 halves the work area), never below its least.
TEST(ProblemsClientForTest, FitsTheWorkArea) {
  const Size frame{8, 30};
  const struct {
    const char* what;
    Rect work;
    Size client;
  } cases[] = {
      {"room", {0, 0, 1920, 1050}, kProblemsClient},
      {"a 1024x768 screen at scale 2", {0, 0, 512, 366}, {504, 336}},
      {"a small work area", {0, 0, 400, 250}, {392, 220}},
      {"smaller than the least", {0, 0, 100, 100}, kProblemsMinClient},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ProblemsClientFor(c.work, frame), c.client);
  }
}

// The problems window: the list takes the room the detail leaves, the
// detail stands under it, both the heading's width; at the window's least
// size, the detail gives up room down to half of what there is.
TEST(PlaceProblemsWindowTest, TheDetailStandsUnderTheList) {
  const int line = 16, detail = 70;
  const struct {
    const char* what;
    Size client;
    bool room_for_all;
  } cases[] = {
      {"its opening size", kProblemsClient, true},
      {"large", {900, 700}, true},
      {"its least size", kProblemsMinClient, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ProblemsPlaces p = PlaceProblemsWindow(c.client, line, detail);
    if (c.room_for_all) {
      EXPECT_EQ(p.detail.height, detail);
      EXPECT_GT(p.list.height, p.detail.height);
    } else {
      EXPECT_LT(p.detail.height, detail);
      EXPECT_LE(p.detail.height, p.list.height + 8);
    }
    // Together they fill the room between the heading and the button.
    const int room = std::max(p.copy_button.top - 8 - p.list.top, 0);
    if (room >= 8) {
      EXPECT_EQ(p.list.height + 8 + p.detail.height, room);
    }
    EXPECT_EQ(p.list.left, p.detail.left);
    EXPECT_EQ(p.list.width, p.detail.width);
    EXPECT_EQ(p.list.width, p.heading.width);
    EXPECT_GE(p.list.top, p.heading.top + p.heading.height);
    EXPECT_GE(p.detail.top, p.list.top + p.list.height);
    EXPECT_LE(p.detail.top + p.detail.height + 8, p.copy_button.top);
    for (const Rect& r : {p.heading, p.list, p.detail, p.copy_button, p.message}) {
      EXPECT_GE(r.width, 0);
      EXPECT_GE(r.height, 0);
    }
  }
}

}  // namespace
}  // namespace varnel::app

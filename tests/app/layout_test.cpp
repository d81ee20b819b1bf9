#include "layout.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace varnel::app {
namespace {

Rect RectOf(const std::vector<Rect>& rects, std::string_view name) {
  return rects.at(FindControl(MainLayout(), name));
}

struct ArrangeCase {
  const char* what;
  Size client;
};

class ArrangeTest : public testing::TestWithParam<ArrangeCase> {};

// Anchored distances hold at every size; nothing else moves or resizes.
TEST_P(ArrangeTest, KeepsAnchorDistances) {
  const Size client = GetParam().client;
  std::vector<Rect> r = ArrangeControls(MainLayout(), client);

  EXPECT_EQ(RectOf(r, "Panel1"), (Rect{0, 0, client.width, 41}));
  EXPECT_EQ(RectOf(r, "Bevel1"), (Rect{0, 41, client.width, 3}));
  EXPECT_EQ(RectOf(r, "Button1"), (Rect{8, 8, 97, 25}));

  Rect bar = RectOf(r, "ProgressBar1");
  EXPECT_EQ(bar.left, 8);
  EXPECT_EQ(bar.width, std::max(0, client.width - 15));
  EXPECT_EQ(bar.height, 17);
  if (client.width >= 15) {
    EXPECT_EQ(client.width - (bar.left + bar.width), 7);
  }
  EXPECT_EQ(client.height - (bar.top + bar.height), 7);

  Rect label = RectOf(r, "Label1");
  EXPECT_EQ(label.left, 8);
  EXPECT_EQ(client.height - (label.top + label.height), 27);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ArrangeTest,
    testing::Values(ArrangeCase{"layout", {480, 88}}, ArrangeCase{"wider", {800, 88}},
                    ArrangeCase{"narrower", {200, 88}}, ArrangeCase{"taller", {480, 300}},
                    ArrangeCase{"maximised", {1920, 1017}},
                    ArrangeCase{"narrower_than_gaps", {10, 60}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(ArrangeControlsTest, LayoutSizeGivesDesignedRectangles) {
  std::vector<Rect> r = ArrangeControls(MainLayout(), MainLayout().window.client);
  for (const char* name : {"Label1", "Bevel1", "ProgressBar1", "Panel1", "Button1"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(RectOf(r, name), MainLayout().controls[FindControl(MainLayout(), name)].bounds);
  }
}

// The label's size comes from its text in the font at hand, not the table;
// its left and bottom edges stay anchored.
TEST(ArrangeControlsTest, AutoSizedLabelUsesMeasuredSizeAgainstItsAnchors) {
  std::vector<Size> current(MainLayout().controls.size(), Size{1, 1});
  current[FindControl(MainLayout(), "Label1")] = {900, 17};
  std::vector<Rect> r = ArrangeControls(MainLayout(), {480, 88}, current);
  EXPECT_EQ(RectOf(r, "Label1"), (Rect{8, 88 - 27 - 17, 900, 17}));
  // Measured sizes are ignored for controls that do not size themselves.
  EXPECT_EQ(RectOf(r, "ProgressBar1"), (Rect{8, 64, 465, 17}));
}

TEST(BindHandlersTest, ResolvesLayoutNamesAndRunsTheRightHandler) {
  std::string ran;
  std::vector<NamedHandler> offered = {
      {"Button1Click", [&](std::string*) { ran += "click;"; return true; }},
      {"FormCreate", [&](std::string*) { ran += "create;"; return true; }},
  };
  BoundHandlers bound;
  std::string err;
  ASSERT_TRUE(BindHandlers(MainLayout(), offered, &bound, &err)) << err;
  bound.on_create(&err);
  bound.on_click[FindControl(MainLayout(), "Button1")](&err);
  EXPECT_EQ(ran, "create;click;");
  EXPECT_FALSE(bound.on_click[FindControl(MainLayout(), "Label1")]);
}

TEST(BindHandlersTest, UnknownNameFailsNamingTheEvent) {
  WindowLayout layout = MainLayout();
  layout.controls[FindControl(layout, "Button1")].on_click = "Button1Klick";
  std::vector<NamedHandler> offered = {
      {"FormCreate", [](std::string*) { return true; }},
      {"Button1Click", [](std::string*) { return true; }},
  };
  BoundHandlers bound;
  std::string err;
  EXPECT_FALSE(BindHandlers(layout, offered, &bound, &err));
  EXPECT_EQ(err, "bind(Button1.OnClick): no handler named \"Button1Klick\"");

  layout = MainLayout();
  layout.window.on_create = "FormShow";
  EXPECT_FALSE(BindHandlers(layout, offered, &bound, &err));
  EXPECT_EQ(err, "bind(FrmMain.OnCreate): no handler named \"FormShow\"");
}

TEST(RunHandlerTest, ReturnsWhatTheErrorBoxMustShow) {
  EXPECT_EQ(RunHandler([](std::string*) { return true; }), "");
  EXPECT_EQ(RunHandler([](std::string* err) {
              *err = "compile(data/a.lua): exit 1";
              return false;
            }),
            "compile(data/a.lua): exit 1");
  EXPECT_EQ(RunHandler([](std::string*) -> bool { throw std::runtime_error("disk gone"); }),
            "disk gone");
}

TEST(ShownBarTest, KeepsValuesInsideARangeTheToolkitAccepts) {
  struct Case {
    int32_t maximum, position;
    BarShown shown;
  } cases[] = {
      {100, 0, {100, 0}}, {5, 3, {5, 3}}, {5, 7, {5, 5}},  // above the maximum: full
      {0, 0, {1, 0}},                                      // 0..0: empty, not "busy"
      {0, 2, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.maximum << "/" << c.position);
    EXPECT_EQ(ShownBar(c.maximum, c.position), c.shown);
  }
}

}  // namespace
}  // namespace varnel::app

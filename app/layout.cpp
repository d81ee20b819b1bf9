#include "layout.h"

#include <algorithm>

namespace varnel::app {
namespace {

constexpr WindowLayout kMainLayout{
    WindowDef{
        .outer = {488, 120},
        .client = {480, 88},
        .sizeable = true,
        .color = SystemColor::kBtnFace,
        .font_name = "MS Sans Serif",
        .font_points = 8,
    },
    {{
        {.role = Role::kStatusLabel,
         .cls = ControlClass::kLabel,
         .bounds = {8, 48, 3, 13},
         .anchors = kAnchorLeft | kAnchorBottom,
         .color = SystemColor::kBtnFace,
         .auto_size = true},
        {.role = Role::kSeparator,
         .cls = ControlClass::kSeparator,
         .bounds = {0, 41, 480, 3},
         .align = Align::kTop},
        {.role = Role::kProgressBar,
         .cls = ControlClass::kProgressBar,
         .bounds = {8, 64, 465, 17},
         .anchors = kAnchorLeft | kAnchorRight | kAnchorBottom,
         .progress_max = 100},
        {.role = Role::kButtonPanel,
         .cls = ControlClass::kPanel,
         .bounds = {0, 0, 480, 41},
         .align = Align::kTop,
         .color = SystemColor::kBtnHighlight},
        {.role = Role::kPackButton,
         .cls = ControlClass::kButton,
         .parent = Role::kButtonPanel,
         .bounds = {8, 8, 97, 25},
         .text = "Pack Scripts"},
        {.role = Role::kWatchBox,
         .cls = ControlClass::kCheckBox,
         .parent = Role::kButtonPanel,
         .bounds = {117, 12, 110, 17},
         .text = "Pack on &Save"},
    }},
};

// Renderers index their controls by role and make them in table order.
constexpr bool RowsFollowRoles(const WindowLayout& layout) {
  // ArrangeControls reads a parent's rectangle from the array it is still filling, so a child
  // ahead of its parent would be measured against zeros. The `>=` also rejects a control that
  // names itself as its parent.
  for (size_t i = 0; i < kControlCount; ++i) {
    const ControlDef& c = layout.controls[i];
    if (IndexOf(c.role) != i || (c.parent && IndexOf(*c.parent) >= i)) return false;
  }
  return true;
}
static_assert(RowsFollowRoles(kMainLayout), "a row out of role order, or a child before its parent");

// One axis of an anchored control: where it starts and how long it is.
struct Span {
  int start;
  int length;
};

// `far_gap` is the designed distance to the parent's far edge. Progress bar, across: 480 - (8 +
// 465) = 7, so a client 600 wide gives a length of 600 - 8 - 7 = 585, whatever `own_length` says.
// Status label, down: 88 - (48 + 13) = 27; measured 16 high instead of 13, it starts at 88 - 27 -
// 16 = 45 and its bottom stays at 61.
Span AnchorSpan(int design_start, int design_length, int own_length, int design_parent,
                int parent, bool near, bool far) {
  int far_gap = design_parent - (design_start + design_length);
  if (near && far) return {design_start, std::max(0, parent - design_start - far_gap)};
  if (far) return {parent - far_gap - own_length, own_length};
  return {design_start, own_length};
}

}  // namespace

const WindowLayout& MainLayout() { return kMainLayout; }

Rects ArrangeControls(const WindowLayout& layout, Size client, const std::vector<Size>& current) {
  const auto& controls = layout.controls;
  Rects rects{};
  for (size_t i = 0; i < controls.size(); ++i) {
    const ControlDef& c = controls[i];
    // The parent's size now and as designed.
    Size now = client, design = layout.window.client;
    if (c.parent) {
      const Rect& p = rects[IndexOf(*c.parent)];
      now = {p.width, p.height};
      design = {layout.Control(*c.parent).bounds.width, layout.Control(*c.parent).bounds.height};
    }

    if (c.align == Align::kTop) {
      // Stacks under every top-aligned sibling that stands higher.
      int top = 0;
      // Design tops decide, not table order: the separator's row comes before the panel's, but 41
      // > 0 puts it under the panel, at top 41. On a tie `j < i` holds for just one of the two
      // rows, so they never land on the same spot.
      for (size_t j = 0; j < controls.size(); ++j) {
        const ControlDef& o = controls[j];
        if (j == i || o.align != Align::kTop || o.parent != c.parent) continue;
        if (o.bounds.top < c.bounds.top || (o.bounds.top == c.bounds.top && j < i))
          top += o.bounds.height;
      }
      rects[i] = {0, top, std::max(0, now.width), c.bounds.height};
      continue;
    }

    Size own{c.bounds.width, c.bounds.height};
    if (c.auto_size && i < current.size()) own = current[i];
    Span h = AnchorSpan(c.bounds.left, c.bounds.width, own.width, design.width, now.width,
                        (c.anchors & kAnchorLeft) || !(c.anchors & kAnchorRight),
                        c.anchors & kAnchorRight);
    Span v = AnchorSpan(c.bounds.top, c.bounds.height, own.height, design.height, now.height,
                        (c.anchors & kAnchorTop) || !(c.anchors & kAnchorBottom),
                        c.anchors & kAnchorBottom);
    rects[i] = {h.start, v.start, h.length, v.length};
  }
  return rects;
}

Size MinimumClient(const WindowLayout& layout) {
  constexpr int kMargin = 8;
  int width = 0;
  for (const ControlDef& c : layout.controls) {
    // Controls whose width adapts set no limit. Of the others, the pack button needs 8 + 97 + 8 =
    // 113 and the watch box 117 + 110 + 8 = 235, so the width is 235.
    const bool follows = c.align == Align::kTop || c.auto_size ||
                         ((c.anchors & kAnchorLeft) && (c.anchors & kAnchorRight));
    if (follows) continue;
    int left = c.bounds.left;
    // Bounds are relative to the parent, so the offsets of the whole parent chain are added to get
    // window coordinates.
    for (auto p = c.parent; p; p = layout.Control(*p).parent) left += layout.Control(*p).bounds.left;
    width = std::max(width, left + c.bounds.width + kMargin);
  }
  return {width, layout.window.client.height};
}

int MaximumClientHeight(const WindowLayout& layout) { return layout.window.client.height; }

Size ProblemsClientFor(const Rect& work, Size frame) {
  // std::clamp needs its low bound no greater than its high one, so the minimum size must stay
  // within kProblemsClient. A work area 250 high with a frame of 30 gives a height of 220.
  return {std::clamp(work.width - frame.width, kProblemsMinClient.width, kProblemsClient.width),
          std::clamp(work.height - frame.height, kProblemsMinClient.height, kProblemsClient.height)};
}

Point CenteredOrigin(const Rect& desktop, Size outer) {
  // A desktop that starts at -1920 and is 3840 wide would put a window 500 wide at -1920 + 1670 =
  // -250; the 0 below moves it to 0.
  int x = desktop.left + (desktop.width - outer.width) / 2;
  int y = desktop.top + (desktop.height - outer.height) / 2;
  return {std::max({x, desktop.left, 0}), std::max({y, desktop.top, 0})};
}

Point OriginNextTo(const Rect& owner, Size outer, const Rect& work) {
  constexpr int kGap = 8;
  const int work_right = work.left + work.width;
  const int work_bottom = work.top + work.height;
  // Within [low, high], or at `low` when the window is larger than that.
  auto inside = [](int at, int low, int high) { return std::max(low, std::min(at, high)); };
  const int x = inside(owner.left, work.left, work_right - outer.width);
  const int below = owner.top + owner.height + kGap;
  const int above = owner.top - kGap - outer.height;
  int y;
  // With the owner at top 100, 120 high, and a work area from 0 to 500, a window 300 high would
  // end at 228 + 300 = 528 below or start at -208 above. Neither fits, so it goes to 500 - 300 =
  // 200.
  if (below + outer.height <= work_bottom)
    y = below;
  else if (above >= work.top)
    y = above;
  else
    y = inside(below, work.top, work_bottom - outer.height);
  return {x, y};
}

ProblemsPlaces PlaceProblemsWindow(Size client, int text_height, int detail_height) {
  constexpr int kMargin = 8;
  // The copy button has the pack button's size.
  const Rect& pack = MainLayout().Control(Role::kPackButton).bounds;
  const Size button{pack.width, pack.height};
  auto at_least_0 = [](int n) { return std::max(n, 0); };
  ProblemsPlaces places;
  const int width = at_least_0(client.width - 2 * kMargin);
  places.heading = {kMargin, kMargin, width, text_height};
  places.copy_button = {client.width - kMargin - button.width,
                        client.height - kMargin - button.height, button.width, button.height};
  const int list_top = places.heading.top + text_height + kMargin;
  const int room = at_least_0(places.copy_button.top - kMargin - list_top);
  const int detail = std::min(at_least_0(detail_height), room / 2);
  places.list = {kMargin, list_top, width, at_least_0(room - detail - kMargin)};
  places.detail = {kMargin, places.copy_button.top - kMargin - detail, width, detail};
  places.message = {kMargin, places.copy_button.top,
                    at_least_0(places.copy_button.left - 2 * kMargin), button.height};
  return places;
}

}  // namespace varnel::app

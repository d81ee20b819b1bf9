#include "layout.h"

#include <algorithm>
#include <exception>

namespace varnel::app {

const WindowLayout& MainLayout() {
  static const WindowLayout layout{
      WindowDef{
          .name = "FrmMain",
          .caption = "Varnel",
          .outer = {488, 120},
          .client = {480, 88},
          .stored_bounds = {243, 135, 488, 120},
          .placement = Placement::kDesktopCenter,
          .sizeable = true,
          .color = SystemColor::kBtnFace,
          .font_name = "MS Sans Serif",
          .font_points = 8,
          .font_pixel_height = 11,
          .design_dpi = 96,
          .design_text_height = 13,
          .on_create = "FormCreate",
      },
      {
          {.name = "Label1",
           .cls = ControlClass::kLabel,
           .bounds = {8, 48, 3, 13},
           .anchors = kAnchorLeft | kAnchorBottom,
           .color = SystemColor::kBtnFace,
           .auto_size = true},
          {.name = "Bevel1",
           .cls = ControlClass::kBevel,
           .bounds = {0, 41, 480, 3},
           .align = Align::kTop,
           .bevel = BevelShape::kTopLine},
          {.name = "ProgressBar1",
           .cls = ControlClass::kProgressBar,
           .bounds = {8, 64, 465, 17},
           .anchors = kAnchorLeft | kAnchorRight | kAnchorBottom,
           .progress_min = 0,
           .progress_max = 100,
           .progress_position = 0,
           .tab_order = 0},
          {.name = "Panel1",
           .cls = ControlClass::kPanel,
           .bounds = {0, 0, 480, 41},
           .align = Align::kTop,
           .color = SystemColor::kBtnHighlight,
           .tab_order = 1},
          {.name = "Button1",
           .cls = ControlClass::kButton,
           .parent = "Panel1",
           .bounds = {8, 8, 97, 25},
           .text = "Pack Scripts",
           .tab_order = 0,
           .on_click = "Button1Click"},
          {.name = "ThemeManager1", .cls = ControlClass::kThemeManager},
      },
  };
  return layout;
}

int FindControl(const WindowLayout& layout, std::string_view name) {
  for (size_t i = 0; i < layout.controls.size(); ++i)
    if (layout.controls[i].name == name) return static_cast<int>(i);
  return -1;
}

namespace {

// One axis of an anchored control: where it starts and how long it is.
struct Span {
  int start;
  int length;
};

Span AnchorSpan(int design_start, int design_length, int own_length, int design_parent,
                int parent, bool near, bool far) {
  int far_gap = design_parent - (design_start + design_length);
  if (near && far) return {design_start, std::max(0, parent - design_start - far_gap)};
  if (far) return {parent - far_gap - own_length, own_length};
  return {design_start, own_length};
}

}  // namespace

std::vector<Rect> ArrangeControls(const WindowLayout& layout, Size client,
                                  const std::vector<Size>& current) {
  const auto& controls = layout.controls;
  std::vector<Rect> rects(controls.size());
  // The parents' sizes now and as designed; the window is the parent "".
  auto parent_sizes = [&](std::string_view parent, Size* now, Size* design) {
    int p = FindControl(layout, parent);
    if (parent.empty() || p < 0) {
      *now = client;
      *design = layout.window.client;
    } else {
      *now = {rects[p].width, rects[p].height};
      *design = {controls[p].bounds.width, controls[p].bounds.height};
    }
  };

  for (size_t i = 0; i < controls.size(); ++i) {
    const ControlDef& c = controls[i];
    if (c.cls == ControlClass::kThemeManager) continue;
    Size now, design;
    parent_sizes(c.parent, &now, &design);

    if (c.align == Align::kTop) {
      // Stacks under every top-aligned sibling that stands higher.
      int top = 0;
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

bool BindHandlers(const WindowLayout& layout, const std::vector<NamedHandler>& offered,
                  BoundHandlers* bound, std::string* err) {
  auto find = [&](std::string_view owner, std::string_view event, std::string_view name,
                  Handler* out) {
    if (name.empty()) return true;
    for (const NamedHandler& h : offered) {
      if (h.name == name) {
        *out = h.run;
        return true;
      }
    }
    *err = "bind(" + std::string(owner) + "." + std::string(event) + "): no handler named \"" +
           std::string(name) + "\"";
    return false;
  };
  BoundHandlers result;
  result.on_click.resize(layout.controls.size());
  if (!find(layout.window.name, "OnCreate", layout.window.on_create, &result.on_create))
    return false;
  for (size_t i = 0; i < layout.controls.size(); ++i) {
    const ControlDef& c = layout.controls[i];
    if (!find(c.name, "OnClick", c.on_click, &result.on_click[i])) return false;
  }
  *bound = std::move(result);
  return true;
}

std::string RunHandler(const Handler& handler) {
  if (!handler) return {};
  std::string err;
  try {
    if (handler(&err)) return {};
    return err.empty() ? "failed without a message" : err;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "failed with an unknown error";
  }
}

BarShown ShownBar(int32_t maximum, int32_t position) {
  if (maximum <= 0) return {1, position > 0 ? 1 : 0};
  return {maximum, std::clamp(position, 0, maximum)};
}

}  // namespace varnel::app

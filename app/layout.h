// The main window as data: its settings, its controls and the names of its
// handlers, plus the arithmetic that places the controls for any client size.
// Both renderers (app/qt, app/win32) build their window from MainLayout() and
// place the controls with ArrangeControls(); nothing here knows a toolkit.
//
// A renderer: makes the controls in table order (a parent comes first; the
// theme-manager entry makes nothing), binds events with BindHandlers(), runs
// on_create through RunHandler() before the first show, and on every client
// resize, and whenever Label1's text changes its measured size, places all
// controls with ArrangeControls(). MainForm (main_form.h) provides the
// handlers; the renderer is the ProgressDisplay they report through.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::app {

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

/// A control's place, relative to its parent's client area.
struct Rect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

enum class ControlClass {
  kLabel,         ///< one line of text, no input
  kBevel,         ///< a separator line
  kProgressBar,   ///< horizontal bar, minimum 0
  kPanel,         ///< a plain coloured area that holds other controls
  kButton,        ///< push button
  kThemeManager,  ///< not drawn: renderers that follow the system's style anyway skip it
};

/// alTop: spans the parent's width at the top, under the top-aligned
/// controls that stand higher (smaller design top; table order on a tie).
enum class Align { kNone, kTop };

/// Edges whose distance to the same edge of the parent stays as designed.
/// With both kAnchorLeft and kAnchorRight the width follows the parent; with
/// kAnchorRight alone the control moves. A control anchored neither left nor
/// right keeps its left edge (likewise top and bottom).
enum Anchor : unsigned {
  kAnchorLeft = 1,
  kAnchorTop = 2,
  kAnchorRight = 4,
  kAnchorBottom = 8,
};

/// System colours by role; each renderer maps them to its palette.
enum class SystemColor {
  kParent,        ///< whatever the parent shows
  kBtnFace,       ///< the face of 3-D controls; the window's background
  kBtnHighlight,  ///< the lit edge of 3-D controls (white in most schemes)
};

enum class BevelShape {
  kNone,
  kTopLine,  ///< a sunken line along the top edge: dark above, light below
};

struct ControlDef {
  std::string_view name;
  ControlClass cls;
  std::string_view parent{};  ///< empty: the window itself
  Rect bounds{};            ///< as designed, against the parent's design size
  Align align = Align::kNone;
  unsigned anchors = kAnchorLeft | kAnchorTop;
  std::string_view text{};  ///< button caption or initial label text
  SystemColor color = SystemColor::kParent;
  bool opaque = true;       ///< labels paint their background in `color`
  bool auto_size = false;   ///< width and height follow the text; anchors keep the edges
  bool word_wrap = false;
  BevelShape bevel = BevelShape::kNone;
  int32_t progress_min = 0;
  int32_t progress_max = 0;
  int32_t progress_position = 0;
  int tab_order = -1;              ///< within the parent; -1: takes no focus
  std::string_view on_click{};     ///< handler name, empty for none
};

enum class Placement {
  kDesktopCenter,  ///< centred on the area spanning all monitors, never at a negative coordinate
};

struct WindowDef {
  std::string_view name;
  std::string_view caption;
  Size outer;           ///< with the frame the layout was made with; informative
  Size client;          ///< the design client area; every anchor distance is measured against it
  Rect stored_bounds;   ///< position kept in the layout, not used (see placement)
  Placement placement;
  bool sizeable;        ///< sizeable frame, title bar, system menu, minimize and maximize; no size limits
  SystemColor color;
  std::string_view font_name;  ///< every control uses the window's font
  int font_points;
  int font_pixel_height;       ///< character height at design_dpi
  int design_dpi;
  int design_text_height;
  std::string_view on_create;  ///< handler run after all controls exist, before the first show
};

struct WindowLayout {
  WindowDef window;
  std::vector<ControlDef> controls;  ///< in layout order; a parent comes before its children
};

/// The one window of the program: "FrmMain".
const WindowLayout& MainLayout();

/// Index of the control called `name`, or -1.
int FindControl(const WindowLayout& layout, std::string_view name);

/// Every control's rectangle (table order, relative to its parent's client
/// area) in a window whose client area is `client`. `current` holds each
/// control's present size, by table index; it is read only for auto-sized
/// controls, whose size the renderer measures from their text. Without it the
/// design size is used. Widths and heights never go below 0. The
/// theme-manager entry gets an empty rectangle.
std::vector<Rect> ArrangeControls(const WindowLayout& layout, Size client,
                                  const std::vector<Size>& current = {});

/// A handler the window offers by name. It returns false, with a message for
/// the error box, when it ended with something the user must be told.
using Handler = std::function<bool(std::string* err)>;
struct NamedHandler {
  std::string_view name;
  Handler run;
};

/// The layout's handler names resolved against what the window offers.
struct BoundHandlers {
  Handler on_create;              ///< empty when the layout names none
  std::vector<Handler> on_click;  ///< by control index; empty where none is named
};

/// Resolves every handler name of `layout`. A name that matches no offered
/// handler fails with "bind(Button1.OnClick): no handler named "X"".
bool BindHandlers(const WindowLayout& layout, const std::vector<NamedHandler>& offered,
                  BoundHandlers* bound, std::string* err);

/// Runs one handler as a window event does: a false result or an exception
/// ends it, and the message for the error box comes back. Empty when it
/// ended normally.
std::string RunHandler(const Handler& handler);

/// What a progress bar with range 0..`maximum` shows for `position`: toolkits
/// ignore or reject out-of-range values and treat 0..0 as "busy", so the
/// renderer is given a range of at least 1 and a value inside it. A position
/// above the maximum shows full; 0..0 shows empty (full if position > 0).
struct BarShown {
  int32_t maximum;
  int32_t value;
  bool operator==(const BarShown&) const = default;
};
BarShown ShownBar(int32_t maximum, int32_t position);

}  // namespace varnel::app

// The main window as data, and the arithmetic that places its controls for
// any client size. Both renderers (app/qt, app/win32) make one control per row
// of MainLayout(), in table order, and place them with ArrangeControls() on
// every resize and whenever the status label's measured size changes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace varnel::app {

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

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

/// The window's controls by what they are for; each is one row of the table,
/// at the index of its role.
enum class Role {
  kStatusLabel,  ///< the stage and the file at hand
  kSeparator,    ///< the line under the button panel
  kProgressBar,
  kButtonPanel,  ///< the light area at the top that holds the pack button
  kPackButton,   ///< "Pack Scripts", "Stop" during a pack
  kWatchBox,     ///< "Pack on Save"
};
inline constexpr size_t kControlCount = 6;
constexpr size_t IndexOf(Role role) { return static_cast<size_t>(role); }

enum class ControlClass {
  kLabel,        ///< one line of text, no input
  kSeparator,    ///< a sunken line along the top edge: dark above, light below
  kProgressBar,  ///< horizontal bar, minimum 0
  kPanel,        ///< a plain coloured area that holds other controls
  kButton,       ///< push button
  kCheckBox,     ///< a box ticked or not, with its text on the right
};

/// kTop: spans the parent's width at the top, under the top-aligned controls
/// that stand higher (smaller design top; table order on a tie).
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

struct ControlDef {
  Role role;
  ControlClass cls;
  std::optional<Role> parent{};  ///< none: the window itself
  Rect bounds{};                 ///< as designed, against the parent's design size
  Align align = Align::kNone;
  unsigned anchors = kAnchorLeft | kAnchorTop;
  std::string_view text{};       ///< a button's caption; '&' marks the Alt key's letter
  SystemColor color = SystemColor::kParent;  ///< the background, painted unless kParent
  bool auto_size = false;        ///< width and height follow the text; anchors keep the edges
  int32_t progress_max = 0;      ///< a bar's range at start, 0..progress_max
};

struct WindowDef {
  Size outer;   ///< with the frame the layout was made with
  Size client;  ///< the design client area; every anchor distance is measured against it
  bool sizeable;  ///< sizeable frame, title bar, system menu, minimize and maximize
  SystemColor color;
  std::string_view font_name;  ///< every control uses the window's font
  int font_points;
};

struct WindowLayout {
  WindowDef window;
  std::array<ControlDef, kControlCount> controls;  ///< by role; a parent comes before its children

  const ControlDef& Control(Role role) const { return controls[IndexOf(role)]; }
};

/// The one window of the program.
const WindowLayout& MainLayout();

/// The least client area of `layout`'s window: every control that keeps its
/// size stands whole, 8 pixels from the right edge, at the design height.
Size MinimumClient(const WindowLayout& layout);
/// The tallest client area: the design height, since nothing grows
/// downwards and a taller window would only show an empty band.
int MaximumClientHeight(const WindowLayout& layout);

using Rects = std::array<Rect, kControlCount>;

/// Every control's rectangle (by role, relative to its parent's client area)
/// in a window whose client area is `client`. `current` holds each control's
/// present size, by role; it is read only for auto-sized controls, whose size
/// the renderer measures from their text. Without it the design size is used.
/// Widths and heights never go below 0.
Rects ArrangeControls(const WindowLayout& layout, Size client,
                      const std::vector<Size>& current = {});

/// The problems window: a heading line at the top, the list filling the
/// middle, the current row's whole text (its source line and caret) under
/// it, and the copy button at the bottom right, all 8 pixels from the edges
/// and from each other.
struct ProblemsPlaces {
  Rect heading;
  Rect list;
  Rect detail;
  Rect copy_button;
  Rect message;  ///< left of the copy button: what a failed double click says
  bool operator==(const ProblemsPlaces&) const = default;
};
/// The problems window's client size when it opens, and the least it takes.
inline constexpr Size kProblemsClient{560, 340};
inline constexpr Size kProblemsMinClient{240, 140};
/// Where the problems window's controls stand in a client area of `client`;
/// `text_height` is the height of one line of the window's font, and
/// `detail_height` what the detail takes (kDetailLines of its font and its
/// border), given up down to half of the list's room when the window is too
/// small. Widths and heights never go below 0.
ProblemsPlaces PlaceProblemsWindow(Size client, int text_height, int detail_height);
/// The lines the detail shows without scrolling: a message, its source line,
/// the caret, and a note.
inline constexpr int kDetailLines = 4;

/// The problems window's client size on a monitor whose work area is `work`,
/// for a frame that adds `frame`: kProblemsClient, made smaller (not below
/// kProblemsMinClient) until the window fits the work area.
Size ProblemsClientFor(const Rect& work, Size frame);

/// Where a window of size `outer` goes to stand centred on `desktop` (the area
/// spanning all monitors), never left of or above it nor at a negative
/// coordinate.
Point CenteredOrigin(const Rect& desktop, Size outer);

/// Where a window of size `outer` that belongs to the window `owner` goes
/// when it first opens, so that it covers none of it: 8 pixels below it, or
/// above it when there is no room below, aligned with its left edge; kept
/// inside `work` (the owner's monitor's area without the task bar), over the
/// owner's bottom only when it fits neither below nor above.
Point OriginNextTo(const Rect& owner, Size outer, const Rect& work);

}  // namespace varnel::app

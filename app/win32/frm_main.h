// The main window drawn with plain Win32 controls: made from a WindowLayout,
// placed by ArrangeControls() on every WM_SIZE, and the progress display the
// pack reports to.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "layout.h"
#include "main_form.h"

namespace varnel::app {

/// The application's error box: the message with an error icon and one OK
/// button, captioned "Varnel". A very long message is cut to its first lines.
void ShowErrorBox(HWND owner, const std::string& message);

class TFrmMain final : public ProgressDisplay {
 public:
  /// Makes the window and its controls from `layout`, binds the handlers by
  /// name and runs OnCreate; a failure there shows the error box and the
  /// window is still made. Null, with `err` set, when the layout names a
  /// handler or control this window lacks or a window cannot be made.
  static std::unique_ptr<TFrmMain> Create(Platform& platform, PackOptions options,
                                          std::string* err,
                                          const WindowLayout& layout = MainLayout());
  ~TFrmMain() override;

  /// Shows the window centred on the area spanning all monitors.
  void ShowFirst(int show_command);

  HWND Handle() const { return hwnd_; }
  const MainForm& Form() const { return form_; }
  /// The face name the controls are drawn with.
  const std::wstring& FontFace() const { return font_face_; }

  void SetCaption(const std::string& text) override;
  void SetProgressMax(int32_t maximum) override;
  void SetProgressPosition(int32_t position) override;
  void SetStatusText(const std::string& text) override;
  void RepaintNow() override;
  void KeepAlive() override;

 private:
  TFrmMain(Platform& platform, PackOptions options, const WindowLayout& layout);
  bool Build(std::string* err);
  void MakeFont();
  void MeasureStatus();
  void Arrange();
  void ShowBar();
  void Click(size_t control);
  LRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

  const WindowLayout& layout_;
  MainForm form_;
  BoundHandlers handlers_;
  HWND hwnd_ = nullptr;
  HFONT font_ = nullptr;
  std::wstring font_face_;
  std::vector<HWND> controls_;  ///< by layout index; null where nothing is drawn
  int status_index_ = -1;       ///< Label1
  int bar_index_ = -1;          ///< ProgressBar1
  Size status_size_;            ///< Label1's size for its present text
  int32_t bar_max_ = 0;
  int32_t bar_position_ = 0;
  bool busy_ = false;           ///< a click handler runs: clicks are dropped
  bool close_pending_ = false;  ///< closed during a pack; honoured when it ends
};

}  // namespace varnel::app

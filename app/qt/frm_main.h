// The main window drawn with Qt Widgets: controls made from a WindowLayout,
// placed by ArrangeControls(), and the progress display the pack reports to.
#pragma once

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "layout.h"
#include "main_form.h"

class QLabel;
class QProgressBar;

namespace varnel::app {

/// Sets what belongs to the application rather than the window: its name
/// "Varnel", its icon and its desktop entry. Call once after QApplication
/// exists.
void InitApplication();

/// The application's error box: the message with an error icon and one OK
/// button, captioned "Varnel". A long message is cut in the box and shown in
/// full under "Show Details".
void ShowErrorBox(QWidget* parent, const std::string& message);

class TFrmMain : public QWidget, public ProgressDisplay {
 public:
  /// Makes the window and its controls from `layout`, binds the handlers by
  /// name and runs OnCreate; a failure there shows the error box and the
  /// window is still made. Null, with `err` set, when the layout names a
  /// handler or control this window lacks.
  static std::unique_ptr<TFrmMain> Create(Platform& platform, PackOptions options,
                                          std::string* err,
                                          const WindowLayout& layout = MainLayout());
  ~TFrmMain() override;

  /// Shows the window centred on the desktop.
  void ShowFirst();

  const MainForm& Form() const { return form_; }

  void SetCaption(const std::string& text) override;
  void SetProgressMax(int32_t maximum) override;
  void SetProgressPosition(int32_t position) override;
  void SetStatusText(const std::string& text) override;
  void RepaintNow() override;
  void KeepAlive() override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TFrmMain(Platform& platform, PackOptions options, const WindowLayout& layout);
  bool Build(std::string* err);
  void Arrange();
  void Click(size_t control);
  void ShowBar();

  const WindowLayout& layout_;
  MainForm form_;
  BoundHandlers handlers_;
  std::vector<QWidget*> controls_;  ///< by layout index; null where nothing is drawn
  QLabel* status_ = nullptr;        ///< Label1
  QProgressBar* bar_ = nullptr;     ///< ProgressBar1
  int32_t bar_max_ = 0;
  int32_t bar_position_ = 0;
  bool busy_ = false;           ///< a click handler runs: input is swallowed
  bool close_pending_ = false;  ///< closed during a pack; honoured when it ends
};

}  // namespace varnel::app

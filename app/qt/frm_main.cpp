#include "frm_main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStringList>

#include <algorithm>

namespace varnel::app {
namespace {

// More lines than this and the box keeps only the first of them; the rest
// goes to the details area, so the box never grows past the screen.
constexpr int kErrorBoxLines = 12;

QString FromBytes(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QPalette::ColorRole RoleOf(SystemColor color) {
  switch (color) {
    case SystemColor::kBtnHighlight:
      return QPalette::Light;
    case SystemColor::kBtnFace:
    case SystemColor::kParent:
      break;
  }
  return QPalette::Window;
}

QWidget* MakeControl(const ControlDef& def, QWidget* parent) {
  QWidget* widget = nullptr;
  switch (def.cls) {
    case ControlClass::kLabel: {
      auto* label = new QLabel(parent);
      label->setTextFormat(Qt::PlainText);  // file names are not markup
      label->setWordWrap(def.word_wrap);
      label->setText(FromBytes(def.text));
      widget = label;
      break;
    }
    case ControlClass::kBevel: {
      // A sunken HLine of the default width draws its dark and light rows at
      // the top of a 3-pixel frame, as a top-line bevel does.
      auto* frame = new QFrame(parent);
      frame->setFrameStyle(def.bevel == BevelShape::kTopLine ? QFrame::HLine | QFrame::Sunken
                                                              : QFrame::NoFrame);
      widget = frame;
      break;
    }
    case ControlClass::kProgressBar: {
      auto* bar = new QProgressBar(parent);
      bar->setTextVisible(false);
      widget = bar;
      break;
    }
    case ControlClass::kPanel:
      widget = new QWidget(parent);
      break;
    case ControlClass::kButton:
      widget = new QPushButton(FromBytes(def.text), parent);
      break;
    case ControlClass::kThemeManager:
      return nullptr;  // Qt draws in the platform's style on its own
  }
  widget->setObjectName(FromBytes(def.name));
  if (def.color != SystemColor::kParent && def.opaque) {
    widget->setBackgroundRole(RoleOf(def.color));
    widget->setAutoFillBackground(true);
  }
  return widget;
}

}  // namespace

void InitApplication() {
  // The application name, not the display name: Qt appends a display name
  // to every window title, which would change the captions.
  QApplication::setApplicationName(QString::fromUtf8(kAppTitle));
  QGuiApplication::setDesktopFileName(QStringLiteral("varnel"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/varnel/varnel.png")));
}

void ShowErrorBox(QWidget* parent, const std::string& message) {
  QString text = FromBytes(message).trimmed();
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kAppTitle), QString(),
                  QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  QStringList lines = text.split(QLatin1Char('\n'));
  if (lines.size() > kErrorBoxLines) {
    qsizetype rest = lines.size() - kErrorBoxLines;
    lines.resize(kErrorBoxLines);
    box.setText(lines.join(QLatin1Char('\n')) +
                QStringLiteral("\n\n%1 more lines under Show Details.").arg(rest));
    box.setDetailedText(text);
  } else {
    box.setText(text);
  }
  box.exec();
}

std::unique_ptr<TFrmMain> TFrmMain::Create(Platform& platform, PackOptions options,
                                           std::string* err, const WindowLayout& layout) {
  std::unique_ptr<TFrmMain> window(new TFrmMain(platform, std::move(options), layout));
  if (!window->Build(err)) return nullptr;
  std::string message = RunHandler(window->handlers_.on_create);
  if (!message.empty()) ShowErrorBox(nullptr, message);
  return window;
}

TFrmMain::TFrmMain(Platform& platform, PackOptions options, const WindowLayout& layout)
    : layout_(layout), form_(platform, *this, std::move(options)) {}

TFrmMain::~TFrmMain() { qApp->removeEventFilter(this); }

bool TFrmMain::Build(std::string* err) {
  if (!BindHandlers(layout_, form_.Handlers(), &handlers_, err)) return false;
  const WindowDef& def = layout_.window;
  setObjectName(FromBytes(def.name));
  setWindowTitle(FromBytes(def.caption));
  setBackgroundRole(RoleOf(def.color));
  resize(def.client.width, def.client.height);

  controls_.assign(layout_.controls.size(), nullptr);
  for (size_t i = 0; i < layout_.controls.size(); ++i) {
    const ControlDef& c = layout_.controls[i];
    int parent = FindControl(layout_, c.parent);
    if (!c.parent.empty() && (parent < 0 || !controls_[parent])) {
      *err = "build(" + std::string(c.name) + "): no parent control \"" +
             std::string(c.parent) + "\"";
      return false;
    }
    controls_[i] = MakeControl(c, c.parent.empty() ? this : controls_[parent]);
    if (auto* button = qobject_cast<QPushButton*>(controls_[i]))
      connect(button, &QPushButton::clicked, this, [this, i] { Click(i); });
  }

  // Button1 is the only control that takes focus, so the table's tab order
  // needs no wiring here.

  status_ = findChild<QLabel*>(QStringLiteral("Label1"));
  bar_ = findChild<QProgressBar*>(QStringLiteral("ProgressBar1"));
  if (!status_ || !bar_) {
    *err = "build(" + std::string(def.name) + "): the layout has no Label1 or ProgressBar1";
    return false;
  }
  const ControlDef& bar_def = layout_.controls[FindControl(layout_, "ProgressBar1")];
  bar_max_ = bar_def.progress_max;
  bar_position_ = bar_def.progress_position;
  ShowBar();
  status_->adjustSize();
  Arrange();
  qApp->installEventFilter(this);
  return true;
}

void TFrmMain::ShowFirst() {
  // The area spanning all monitors, as a desktop-centred window expects.
  QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
  QSize size = frameGeometry().size();
  int x = desktop.x() + (desktop.width() - size.width()) / 2;
  int y = desktop.y() + (desktop.height() - size.height()) / 2;
  move(std::max({x, desktop.x(), 0}), std::max({y, desktop.y(), 0}));
  show();
}

void TFrmMain::Arrange() {
  std::vector<Size> current(controls_.size());
  for (size_t i = 0; i < controls_.size(); ++i)
    if (controls_[i]) current[i] = {controls_[i]->width(), controls_[i]->height()};
  std::vector<Rect> rects = ArrangeControls(layout_, {width(), height()}, current);
  for (size_t i = 0; i < controls_.size(); ++i)
    if (controls_[i])
      controls_[i]->setGeometry(rects[i].left, rects[i].top, rects[i].width, rects[i].height);
}

void TFrmMain::resizeEvent(QResizeEvent*) { Arrange(); }

void TFrmMain::Click(size_t control) {
  if (busy_) return;
  busy_ = true;
  std::string message = RunHandler(handlers_.on_click[control]);
  // Input that came in during the pack is still queued; deliver it now,
  // while busy_ swallows it, or a click made meanwhile would start a pack.
  QCoreApplication::processEvents();
  busy_ = false;
  if (!message.empty()) ShowErrorBox(this, message);
  if (close_pending_) close();
}

bool TFrmMain::eventFilter(QObject* watched, QEvent* event) {
  if (busy_ && event->isInputEvent()) return true;
  return QWidget::eventFilter(watched, event);
}

void TFrmMain::closeEvent(QCloseEvent* event) {
  if (busy_) {
    close_pending_ = true;
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

void TFrmMain::SetCaption(const std::string& text) { setWindowTitle(FromBytes(text)); }

void TFrmMain::SetProgressMax(int32_t maximum) {
  bar_max_ = maximum;
  ShowBar();
}

void TFrmMain::SetProgressPosition(int32_t position) {
  bar_position_ = position;
  ShowBar();
}

void TFrmMain::ShowBar() {
  // QProgressBar repaints itself at once on a large step; held back, the bar
  // and the status line reach the screen together, in the next RepaintNow.
  bar_->setUpdatesEnabled(false);
  BarShown shown = ShownBar(bar_max_, bar_position_);
  bar_->setRange(0, shown.maximum);
  bar_->setValue(shown.value);
  bar_->setUpdatesEnabled(true);
}

void TFrmMain::SetStatusText(const std::string& text) {
  QString shown = FromBytes(text);
  // A name may hold line breaks; the status stays one line.
  shown.replace(QLatin1Char('\n'), QChar::ReplacementCharacter);
  shown.replace(QLatin1Char('\r'), QChar::ReplacementCharacter);
  if (shown == status_->text()) return;
  status_->setText(shown);
  status_->adjustSize();
  Arrange();
}

void TFrmMain::RepaintNow() { repaint(); }

void TFrmMain::KeepAlive() {
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace varnel::app

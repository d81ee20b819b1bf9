#include "main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

namespace varnel::app {
namespace {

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
      widget = label;
      break;
    }
    case ControlClass::kSeparator: {
      // A sunken HLine of the default width draws its dark and light rows at
      // the top of a 3-pixel frame.
      auto* frame = new QFrame(parent);
      frame->setFrameStyle(QFrame::HLine | QFrame::Sunken);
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
  }
  if (def.color != SystemColor::kParent) {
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
  ErrorBoxText shown = MakeErrorBoxText(message);
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kAppTitle), QString(),
                  QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  box.setText(FromBytes(shown.text));
  if (!shown.details.empty()) box.setDetailedText(FromBytes(shown.details));
  box.exec();
}

std::string ChooseFolder(const std::string& caption, const std::string& start) {
  QString chosen = QFileDialog::getExistingDirectory(nullptr, FromBytes(caption),
                                                     QFile::decodeName(start.c_str()));
  return chosen.isEmpty() ? std::string() : QFile::encodeName(chosen).toStdString();
}

std::unique_ptr<MainWindow> MainWindow::Create(Platform& platform, WindowOptions options) {
  std::unique_ptr<MainWindow> window(new MainWindow(platform, std::move(options)));
  window->Build();
  window->logic_.OnCreate();
  return window;
}

MainWindow::MainWindow(Platform& platform, WindowOptions options)
    : logic_(*this, platform, std::move(options)) {
  frame_timer_.setSingleShot(true);
  connect(&frame_timer_, &QTimer::timeout, this, [this] { logic_.OnFrameDue(); });
}

MainWindow::~MainWindow() { qApp->removeEventFilter(this); }

void MainWindow::Build() {
  const WindowLayout& layout = MainLayout();
  setBackgroundRole(RoleOf(layout.window.color));
  for (const ControlDef& def : layout.controls)
    controls_[IndexOf(def.role)] = MakeControl(def, def.parent ? Control(*def.parent) : this);
  resize(layout.window.client.width, layout.window.client.height);
  // The pack button is the only control that takes focus, so there is no tab
  // order to wire.
  connect(static_cast<QPushButton*>(Control(Role::kPackButton)), &QPushButton::clicked, this,
          [this] { logic_.OnPackClicked(); });
  qApp->installEventFilter(this);
}

void MainWindow::ShowFirst() {
  QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
  QSize outer = frameGeometry().size();
  Point at = CenteredOrigin({desktop.x(), desktop.y(), desktop.width(), desktop.height()},
                            {outer.width(), outer.height()});
  move(at.x, at.y);
  show();
}

void MainWindow::Arrange() {
  std::vector<Size> current;
  for (QWidget* control : controls_) current.push_back({control->width(), control->height()});
  Rects rects = ArrangeControls(MainLayout(), {width(), height()}, current);
  for (size_t i = 0; i < kControlCount; ++i)
    controls_[i]->setGeometry(rects[i].left, rects[i].top, rects[i].width, rects[i].height);
}

void MainWindow::resizeEvent(QResizeEvent*) { Arrange(); }

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (logic_.Busy() && event->isInputEvent()) return true;
  return QWidget::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (!logic_.OnCloseRequested()) {
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

void MainWindow::ShowCaption(const std::string& text) { setWindowTitle(FromBytes(text)); }

void MainWindow::ShowBar(BarShown bar) {
  // QProgressBar repaints itself at once on a large step; held back, the bar
  // and the status line reach the screen together, in the next RepaintNow.
  auto* progress = static_cast<QProgressBar*>(Control(Role::kProgressBar));
  progress->setUpdatesEnabled(false);
  progress->setRange(0, bar.maximum);
  progress->setValue(bar.value);
  progress->setUpdatesEnabled(true);
}

void MainWindow::ShowStatus(const std::string& text) {
  auto* label = static_cast<QLabel*>(Control(Role::kStatusLabel));
  label->setText(FromBytes(text));
  label->adjustSize();
  Arrange();
}

void MainWindow::RepaintNow() { repaint(); }

void MainWindow::KeepAlive() {
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void MainWindow::PaintLater(std::chrono::milliseconds delay) { frame_timer_.start(delay); }

void MainWindow::DropQueuedInput() {
  // Input that came in during the pack is still queued; delivered now, while
  // the logic is busy, the event filter swallows it.
  QCoreApplication::processEvents();
}

void MainWindow::ShowErrorBox(const std::string& message) {
  app::ShowErrorBox(isVisible() ? this : nullptr, message);
}

void MainWindow::CloseWindow() { close(); }

}  // namespace varnel::app

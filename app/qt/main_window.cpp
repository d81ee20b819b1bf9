#include "main_window.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>
#include <QUrl>
#include <QWindow>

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
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kAppTitle), QString(),
                  QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  box.setText(FromBytes(message));
  box.exec();
}

void ShowNotice(QWidget* parent, const std::string& message) {
  QMessageBox box(QMessageBox::Information, QString::fromUtf8(kAppTitle), QString(),
                  QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  box.setText(FromBytes(message));
  box.exec();
}

std::string ChooseFolder(const std::string& caption, const std::string& start) {
  QString chosen = QFileDialog::getExistingDirectory(nullptr, FromBytes(caption),
                                                     QFile::decodeName(start.c_str()));
  return chosen.isEmpty() ? std::string() : QFile::encodeName(chosen).toStdString();
}

ProblemsWindow::ProblemsWindow(QWidget* owner, std::function<void(size_t row)> on_activated)
    : QWidget(owner, Qt::Window),
      heading_(new QLabel(this)),
      list_(new QTreeWidget(this)),
      copy_(new QPushButton(QString::fromUtf8(kCopyProblemsText), this)) {
  setWindowTitle(QStringLiteral("Problems \u2014 ") + QString::fromUtf8(kAppTitle));
  heading_->setTextFormat(Qt::PlainText);
  QStringList columns;
  for (const char* column : kProblemColumns) columns << QString::fromUtf8(column);
  list_->setHeaderLabels(columns);
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setSortingEnabled(false);  // the result's order
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->header()->setStretchLastSection(true);
  connect(list_, &QTreeWidget::itemActivated, this,
          [this, on_activated = std::move(on_activated)](QTreeWidgetItem* item, int) {
            int row = list_->indexOfTopLevelItem(item);
            if (row >= 0) on_activated(static_cast<size_t>(row));
          });
  connect(copy_, &QPushButton::clicked, this,
          [this] { QGuiApplication::clipboard()->setText(FromBytes(text_)); });
  setMinimumSize(kProblemsMinClient.width, kProblemsMinClient.height);
  resize(kProblemsClient.width, kProblemsClient.height);
}

void ProblemsWindow::Show(const ProblemsList& list) {
  heading_->setText(FromBytes(list.heading));
  text_ = list.text;
  list_->clear();
  QList<QTreeWidgetItem*> items;
  for (const ProblemRow& row : list.rows) {
    QStringList cells;
    for (const std::string& cell : row.Cells()) cells << FromBytes(cell);
    items << new QTreeWidgetItem(cells);
  }
  list_->addTopLevelItems(items);
  // The file, line and kind columns as wide as their text, with room to breathe.
  for (int column : {0, 1, 2}) {
    list_->resizeColumnToContents(column);
    list_->setColumnWidth(column, list_->columnWidth(column) + 16);
  }
  if (isVisible()) {  // perhaps behind the main window
    raise();
    activateWindow();
  } else {
    show();
  }
}

void ProblemsWindow::resizeEvent(QResizeEvent*) {
  ProblemsPlaces places = PlaceProblemsWindow({width(), height()}, heading_->sizeHint().height());
  auto place = [](QWidget* widget, const Rect& r) {
    widget->setGeometry(r.left, r.top, r.width, r.height);
  };
  place(heading_, places.heading);
  place(list_, places.list);
  place(copy_, places.copy_button);
}

std::unique_ptr<MainWindow> MainWindow::Create(Platform& platform, WindowOptions options) {
  std::unique_ptr<MainWindow> window(new MainWindow(platform, std::move(options)));
  window->Build();
  window->logic_->OnCreate();
  return window;
}

MainWindow::MainWindow(Platform& platform, WindowOptions options)
    : logic_(new WindowLogic(static_cast<WindowView&>(*this), platform, std::move(options))) {
  open_file = [](const std::string& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFile::decodeName(path.c_str())));
  };
  frame_timer_.setSingleShot(true);
  connect(&frame_timer_, &QTimer::timeout, this, [this] { logic_->OnFrameDue(); });
}

MainWindow::~MainWindow() {
  qApp->removeEventFilter(this);
  // A pack that still runs is stopped and waited for while the window can
  // still take its posts.
  logic_.reset();
}

void MainWindow::Build() {
  const WindowLayout& layout = MainLayout();
  setBackgroundRole(RoleOf(layout.window.color));
  for (const ControlDef& def : layout.controls)
    controls_[IndexOf(def.role)] = MakeControl(def, def.parent ? Control(*def.parent) : this);
  resize(layout.window.client.width, layout.window.client.height);
  // The pack button is the only control that takes focus, so there is no tab
  // order to wire.
  connect(static_cast<QPushButton*>(Control(Role::kPackButton)), &QPushButton::clicked, this,
          [this] { logic_->OnPackClicked(); });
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

bool MainWindow::IsMine(QObject* object) const {
  if (object == this) return true;
  if (auto* widget = qobject_cast<QWidget*>(object)) return widget->window() == this;
  if (auto* window = qobject_cast<QWindow*>(object)) return window == windowHandle();
  return false;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // During a pack the window takes no input; the rest of the event loop
  // (painting, timers, the desktop's pings) goes on.
  if (!logic_) return QWidget::eventFilter(watched, event);
  if (logic_->Busy() && event->isInputEvent() && IsMine(watched)) return true;
  if (event->type() == QEvent::MouseButtonRelease && watched == Control(Role::kStatusLabel) &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
    logic_->OnStatusClicked();
  return QWidget::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (!logic_->OnCloseRequested()) {
    event->ignore();
    return;
  }
  if (problems_) problems_->close();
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

void MainWindow::ShowStatus(const std::string& text, bool link) {
  auto* label = static_cast<QLabel*>(Control(Role::kStatusLabel));
  label->setText(FromBytes(text));
  // A link's look: the palette's link colour, underlined, a pointing hand.
  QFont font = label->font();
  font.setUnderline(link);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText,
                   link ? palette.color(QPalette::Link) : this->palette().color(QPalette::WindowText));
  label->setPalette(palette);
  if (link) {
    label->setCursor(Qt::PointingHandCursor);
    label->setToolTip(QStringLiteral("Show the problems"));
  } else {
    label->unsetCursor();
    label->setToolTip(QString());
  }
  label->adjustSize();
  Arrange();
}

void MainWindow::RepaintNow() { repaint(); }

void MainWindow::PaintLater(std::chrono::milliseconds delay) { frame_timer_.start(delay); }

void MainWindow::PostFromPackThread() {
  QMetaObject::invokeMethod(
      this, [this] { if (logic_) logic_->OnPackEvents(); }, Qt::QueuedConnection);
}

void MainWindow::DropQueuedInput() {
  // Input that came in during the pack and is still queued is delivered now,
  // while the logic is busy, and the event filter swallows it.
  QCoreApplication::processEvents();
}

void MainWindow::ShowProblems(const ProblemsList& list) {
  if (!problems_) {
    problems_ = new ProblemsWindow(this, [this](size_t row) { logic_->OnProblemActivated(row); });
    // Its frame is not known before it is shown: taken as thick as this one's.
    const QRect owner = frameGeometry();
    const QSize frame = owner.size() - size();
    const QSize outer = problems_->size() + frame;
    const QRect work = screen()->availableGeometry();
    Point at = OriginNextTo({owner.x(), owner.y(), owner.width(), owner.height()},
                            {outer.width(), outer.height()},
                            {work.x(), work.y(), work.width(), work.height()});
    problems_->move(at.x, at.y);
  }
  problems_->Show(list);
}

void MainWindow::CloseProblems() {
  if (problems_) problems_->hide();
}

void MainWindow::OpenFile(const std::string& path) { open_file(path); }

void MainWindow::ShowErrorBox(const std::string& message) {
  app::ShowErrorBox(isVisible() ? this : nullptr, message);
}

void MainWindow::CloseWindow() { close(); }

}  // namespace varnel::app

#include "main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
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
    case ControlClass::kCheckBox:
      widget = new QCheckBox(FromBytes(def.text), parent);
      break;
  }
  if (def.color != SystemColor::kParent) {
    widget->setBackgroundRole(RoleOf(def.color));
    widget->setAutoFillBackground(true);
  }
  return widget;
}

// A row of the problems list: sorts by its column, then by its place in the
// list given (the file and line order), the line column as a number.
QStringList Cells(const ProblemRow& row) {
  QStringList cells;
  for (const std::string& cell : row.Cells()) cells << FromBytes(cell);
  return cells;
}

class ProblemItem final : public QTreeWidgetItem {
 public:
  ProblemItem(const ProblemRow& row, size_t index)
      : QTreeWidgetItem(Cells(row)) {
    setData(0, Qt::UserRole, static_cast<qulonglong>(index));
  }
  size_t Index() const { return data(0, Qt::UserRole).toULongLong(); }
  bool operator<(const QTreeWidgetItem& other) const override {
    const auto& o = static_cast<const ProblemItem&>(other);
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    if (column == 1 && text(1).toInt() != o.text(1).toInt()) return text(1).toInt() < o.text(1).toInt();
    if (column >= 2 && text(column) != o.text(column)) return text(column) < o.text(column);
    return Index() < o.Index();  // the file column: the list's own order
  }
};

// A key that names a problem across updates of the list.
QString KeyOf(const QTreeWidgetItem* item) {
  return item->text(0) + QChar(0) + item->text(1) + QChar(0) + item->text(2) + QChar(0) +
         item->text(3);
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
      detail_(new QPlainTextEdit(this)),
      copy_(new QPushButton(QString::fromUtf8(kCopyProblemsText), this)),
      message_(new QLabel(this)) {
  setWindowTitle(QStringLiteral("Problems \u2014 ") + QString::fromUtf8(kAppTitle));
  heading_->setTextFormat(Qt::PlainText);
  message_->setTextFormat(Qt::PlainText);
  message_->setWordWrap(true);
  message_->hide();
  QStringList columns;
  for (const char* column : kProblemColumns) columns << QString::fromUtf8(column);
  list_->setHeaderLabels(columns);
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);  // Ctrl+A selects all
  list_->setSortingEnabled(true);
  list_->sortByColumn(0, Qt::AscendingOrder);  // the file column: the result's order
  list_->header()->setStretchLastSection(true);
  connect(list_, &QTreeWidget::itemActivated, this,
          [on_activated = std::move(on_activated)](QTreeWidgetItem* item, int) {
            on_activated(static_cast<ProblemItem*>(item)->Index());
          });
  connect(list_, &QTreeWidget::currentItemChanged, this, [this] { ShowDetail(); });
  // The source line and its caret line up only in a font of fixed width.
  detail_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  detail_->setReadOnly(true);
  detail_->setLineWrapMode(QPlainTextEdit::NoWrap);
  detail_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  connect(copy_, &QPushButton::clicked, this,
          [this] { QGuiApplication::clipboard()->setText(FromBytes(shown_.text)); });
  auto* copy_rows = new QShortcut(QKeySequence::Copy, list_, nullptr, nullptr, Qt::WidgetShortcut);
  connect(copy_rows, &QShortcut::activated, this,
          [this] { QGuiApplication::clipboard()->setText(FromBytes(SelectedText())); });
  setMinimumSize(kProblemsMinClient.width, kProblemsMinClient.height);
  resize(kProblemsClient.width, kProblemsClient.height);
}

void ProblemsWindow::Show(const ProblemsList& list) {
  setWindowTitle(FromBytes(list.title));
  heading_->setText(FromBytes(list.heading));
  shown_ = list;
  QSet<QString> selected;
  for (QTreeWidgetItem* item : list_->selectedItems()) selected.insert(KeyOf(item));
  QString current = list_->currentItem() ? KeyOf(list_->currentItem()) : QString();
  const int scrolled = list_->verticalScrollBar()->value();
  const bool first = list_->topLevelItemCount() == 0;
  list_->setUpdatesEnabled(false);
  list_->clear();
  QList<QTreeWidgetItem*> items;
  for (size_t i = 0; i < list.rows.size(); ++i) items << new ProblemItem(list.rows[i], i);
  list_->addTopLevelItems(items);
  for (QTreeWidgetItem* item : items) {
    const QString key = KeyOf(item);
    if (key == current) list_->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
    if (selected.contains(key)) item->setSelected(true);
  }
  if (first) {
    // The file, line and kind columns as wide as their text, with room to breathe.
    for (int column : {0, 1, 2}) {
      list_->resizeColumnToContents(column);
      list_->setColumnWidth(column, list_->columnWidth(column) + 16);
    }
  }
  list_->verticalScrollBar()->setValue(scrolled);
  if (!list_->currentItem() && !items.isEmpty())
    list_->setCurrentItem(list_->topLevelItem(0), 0, QItemSelectionModel::NoUpdate);
  list_->setUpdatesEnabled(true);
  ShowDetail();
}

void ProblemsWindow::ShowDetail() {
  const auto* item = static_cast<const ProblemItem*>(list_->currentItem());
  const QString text = item ? FromBytes(DetailOf(shown_, item->Index())) : QString();
  if (detail_->toPlainText() != text) detail_->setPlainText(text);
}

void ProblemsWindow::keyPressEvent(QKeyEvent* event) {
  // As a dialog closes: the list leaves Escape to its window.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void ProblemsWindow::ShowMessage(const std::string& text) {
  message_->setText(FromBytes(text));
  message_->setVisible(!text.empty());
}

std::string ProblemsWindow::SelectedText() const {
  std::vector<size_t> rows;
  for (QTreeWidgetItem* item : list_->selectedItems())
    rows.push_back(static_cast<ProblemItem*>(item)->Index());
  return CopiedRows(shown_, std::move(rows));
}

void ProblemsWindow::resizeEvent(QResizeEvent*) {
  // kDetailLines of the fixed font, its margins, its frame, and room for the
  // scroll bar that a long line brings.
  const int detail_height = detail_->fontMetrics().lineSpacing() * kDetailLines +
                            2 * static_cast<int>(detail_->document()->documentMargin()) +
                            2 * detail_->frameWidth() +
                            detail_->horizontalScrollBar()->sizeHint().height();
  ProblemsPlaces places =
      PlaceProblemsWindow({width(), height()}, heading_->sizeHint().height(), detail_height);
  auto place = [](QWidget* widget, const Rect& r) {
    widget->setGeometry(r.left, r.top, r.width, r.height);
  };
  place(heading_, places.heading);
  place(list_, places.list);
  place(detail_, places.detail);
  place(copy_, places.copy_button);
  place(message_, places.message);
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
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFile::decodeName(path.c_str())));
  };
  start_program = [](const std::vector<std::string>& argv) -> std::string {
    QProcess process;  // argv as it is: no shell sees it
    process.setProgram(QFile::decodeName(argv[0].c_str()));
    QStringList arguments;
    for (size_t i = 1; i < argv.size(); ++i) arguments << QFile::decodeName(argv[i].c_str());
    process.setArguments(arguments);
    if (process.startDetached()) return {};
    return "cannot start " + argv[0] + ": " + process.errorString().toStdString();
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
  const Size least = MinimumClient(layout);
  setMinimumSize(least.width, least.height);
  setMaximumHeight(MaximumClientHeight(layout));
  // The table's order (button, then check box) is the tab order.
  connect(static_cast<QPushButton*>(Control(Role::kPackButton)), &QPushButton::clicked, this,
          [this] { logic_->OnPackClicked(); });
  // clicked, not toggled: only the user's ticks, never the logic's own.
  connect(static_cast<QCheckBox*>(Control(Role::kWatchBox)), &QCheckBox::clicked, this,
          [this](bool on) { logic_->OnPackOnSaveToggled(on); });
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
  // Only widgets: the display server's input comes to the window first, which
  // hands it to the widget it is for (the button's "Stop" among them), and
  // the filter sees it again there.
  if (auto* widget = qobject_cast<QWidget*>(object)) return widget->window() == this;
  return false;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // During a pack the window takes no input; the rest of the event loop
  // (painting, timers, the desktop's pings) goes on.
  if (!logic_) return QWidget::eventFilter(watched, event);
  if ((logic_->Busy() || dropping_input_) && event->isInputEvent() && IsMine(watched)) {
    // The button stays live during a pack: it reads "Stop".
    const bool stop = logic_->Busy() && watched == Control(Role::kPackButton);
    if (!stop) return true;
  }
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
  progress->setRange(0, bar.busy ? 0 : bar.maximum);  // 0..0: Qt's busy bar
  progress->setValue(bar.busy ? 0 : bar.value);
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
  // No event loop inside the logic's change of state: the input queued
  // during the pack arrives first, and the filter swallows it until this
  // call, queued behind it, comes.
  dropping_input_ = true;
  QMetaObject::invokeMethod(this, [this] { dropping_input_ = false; }, Qt::QueuedConnection);
}

void MainWindow::ShowButton(const std::string& text, bool enabled) {
  auto* button = static_cast<QPushButton*>(Control(Role::kPackButton));
  button->setText(FromBytes(text));
  button->setEnabled(enabled);
}

void MainWindow::ShowPackOnSave(bool checked, bool enabled) {
  auto* box = static_cast<QCheckBox*>(Control(Role::kWatchBox));
  box->setChecked(checked);
  box->setEnabled(enabled);
}

void MainWindow::MakeProblemsWindow() {
  if (problems_) return;
  problems_ = new ProblemsWindow(this, [this](size_t row) { logic_->OnProblemActivated(row); });
  // Its frame is not known before it is shown: taken as thick as this one's.
  const QRect owner = frameGeometry();
  const QSize frame = owner.size() - size();
  const QRect work = screen()->availableGeometry();
  const Rect work_rect{work.x(), work.y(), work.width(), work.height()};
  const Size client = ProblemsClientFor(work_rect, {frame.width(), frame.height()});
  problems_->resize(client.width, client.height);
  Point at = OriginNextTo({owner.x(), owner.y(), owner.width(), owner.height()},
                          {client.width + frame.width(), client.height + frame.height()},
                          work_rect);
  problems_->move(at.x, at.y);
}

void MainWindow::ShowProblems(const ProblemsList& list) {
  MakeProblemsWindow();
  problems_->Show(list);
  problems_->setWindowState(problems_->windowState() & ~Qt::WindowMinimized);
  problems_->show();
  problems_->raise();
  problems_->activateWindow();
}

void MainWindow::UpdateProblems(const ProblemsList& list, bool open) {
  if (!problems_ && !open) return;
  MakeProblemsWindow();
  problems_->Show(list);
  if (open && !problems_->isVisible()) {
    // Beside the editor the modder saves from, without taking its focus.
    problems_->setAttribute(Qt::WA_ShowWithoutActivating, true);
    problems_->show();
    problems_->setAttribute(Qt::WA_ShowWithoutActivating, false);
  }
}

void MainWindow::ShowProblemsMessage(const std::string& text) {
  if (problems_) problems_->ShowMessage(text);
}

void MainWindow::CloseProblems() {
  if (problems_) problems_->hide();
}

bool MainWindow::OpenFile(const std::string& path) { return open_file(path); }

std::string MainWindow::StartProgram(const std::vector<std::string>& argv) {
  return start_program(argv);
}

void MainWindow::ShowErrorBox(const std::string& message) {
  app::ShowErrorBox(isVisible() ? this : nullptr, message);
}

void MainWindow::CloseWindow() { close(); }

}  // namespace varnel::app

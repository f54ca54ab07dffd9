#include "shell/qt/qt_windows.hpp"
#include "shell/qt/qt_edges.hpp"
#include "shell/qt/qt_page.hpp"
#include "shell/qt/qt_page_bridge.hpp"
#include "shell/qt/qt_services.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <utility>

namespace shell::qt {

void ShellWindow::closeEvent(QCloseEvent *event) {
  QWidget::closeEvent(event);
  if (event->isAccepted() && on_closed)
    on_closed();
}

Windows::Windows(App &app, QWebEngineProfile &profile,
                 std::function<void(const std::string &)> on_closed,
                 std::function<void()> on_loaded)
    : app_(app), profile_(profile), on_closed_(std::move(on_closed)),
      on_loaded_(std::move(on_loaded)) {}

void Windows::create(const WindowConfig &c, const std::string &url) {
  auto w = std::make_unique<ShellWindow>();
  Qt::WindowFlags flags = Qt::Window;
  if (!c.decorations)
    flags |= Qt::FramelessWindowHint;
  if (c.always_on_top)
    flags |= Qt::WindowStaysOnTopHint;
  if (c.skip_taskbar)
    flags |= Qt::Tool;
  if (!c.maximizable)
    flags |= Qt::CustomizeWindowHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
             Qt::WindowTitleHint;
  w->setWindowFlags(flags);
  w->setWindowTitle(QString::fromStdString(c.title));
  if (c.transparent)
    w->setAttribute(Qt::WA_TranslucentBackground);
  w->setAcceptDrops(c.file_drop_enabled);
  if (c.file_drop_enabled)
    enable_file_drop(*w, c.label);

  auto *layout = new QVBoxLayout(w.get()); // owned by the window
  layout->setContentsMargins(0, 0, 0, 0);
  auto *view = new QWebEngineView(w.get());
  auto *page = make_shell_page(app_, profile_, view);
  view->setPage(page);
  if (c.transparent)
    page->setBackgroundColor(Qt::transparent);
  // Dropped files never navigate the page away; with the shell's
  // file-drop handler on they become an event instead.
  view->setAcceptDrops(!c.file_drop_enabled);
  layout->addWidget(view);

  auto *bridge = attach_page_bridge(app_, c.label, *page);

  const auto width = static_cast<int>(c.width), height = static_cast<int>(c.height);
  if (c.resizable) {
    w->resize(width, height);
    // Without a system frame the window manager offers no edges to drag.
    if (!c.decorations)
      enable_edge_resize(*w);
  } else {
    w->setFixedSize(width, height);
  }
  if (c.min_width && c.min_height)
    w->setMinimumSize(static_cast<int>(*c.min_width), static_cast<int>(*c.min_height));
  if (c.max_width && c.max_height)
    w->setMaximumSize(static_cast<int>(*c.max_width), static_cast<int>(*c.max_height));
  if (c.center) {
    if (auto *screen = QGuiApplication::primaryScreen()) {
      const auto area = screen->availableGeometry();
      w->move(area.center() - QPoint(width / 2, height / 2));
    }
  } else if (c.x && c.y) {
    w->move(static_cast<int>(*c.x), static_cast<int>(*c.y));
  }

  auto *raw = w.get();
  const auto label = c.label;
  w->on_closed = [this, label] { forget(label); };
  // The first window's page waits for the renderer process to start,
  // which leaves the loop thread free to show the window meanwhile.
  const bool first = windows_.empty();
  auto &e = windows_[label] = Entry{std::move(w), !c.resizable, bridge, nullptr};
  QObject::connect(page, &QWebEnginePage::loadFinished, page, [this] { on_loaded_(); });
  view->setUrl(QUrl(QString::fromStdString(url)));
  if (!c.visible)
    return;
  // A later window comes up once its page has loaded, not before: the
  // page's navigation waits on the loop thread, and showing a window takes
  // that thread for a while (a native window, its compositor, the first
  // frames of an empty page), so a window shown at once loads its page
  // several times slower. A page that has not loaded in a moment is shown
  // anyway.
  e.reveal = [raw, c] {
    if (c.maximized)
      raw->showMaximized();
    else if (c.fullscreen)
      raw->showFullScreen();
    else
      raw->show();
    if (c.focus)
      raw->activateWindow();
  };
  const auto reveal = [this, label] {
    auto it = windows_.find(label);
    if (it == windows_.end() || !it->second.reveal)
      return;
    // Taken out first: showing a window runs the event loop's handlers.
    const auto fn = std::exchange(it->second.reveal, nullptr);
    fn();
  };
  if (first) {
    reveal();
    return;
  }
  QObject::connect(page, &QWebEnginePage::loadFinished, raw, reveal, Qt::SingleShotConnection);
  QTimer::singleShot(kRevealAtMost, raw, reveal);
}

std::vector<std::string> Windows::labels() const {
  std::vector<std::string> out;
  for (const auto &[label, _] : windows_)
    out.push_back(label);
  return out;
}

void Windows::show(const std::string &label) {
  auto &e = entry(label);
  // An explicit show or hide settles a window that waits for its page.
  e.reveal = nullptr;
  auto *w = e.window.get();
  w->show();
  w->raise();
  w->activateWindow();
}

void Windows::hide(const std::string &label) {
  auto &e = entry(label);
  e.reveal = nullptr;
  e.window->hide();
}

void Windows::focus(const std::string &label) {
  widget(label)->raise();
  widget(label)->activateWindow();
}

void Windows::set_size(const std::string &label, double width, double height) {
  auto &e = entry(label);
  const QSize size(static_cast<int>(width), static_cast<int>(height));
  if (e.fixed_size)
    e.window->setFixedSize(size);
  else
    e.window->resize(size);
}

bool Windows::is_visible(const std::string &label) const {
  auto it = windows_.find(label);
  // A window waiting for its page to load counts as shown: it is on its way.
  return it != windows_.end() && (it->second.window->isVisible() || it->second.reveal);
}

void Windows::request_attention(const std::string &label, bool critical) {
  // X11 maps this to the urgency hint; 0 keeps it until the window is active.
  QApplication::alert(widget(label), critical ? 0 : 3000);
}

PageBridge *Windows::bridge(const std::string &label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.bridge;
}

Windows::Entry &Windows::entry(const std::string &label) {
  auto it = windows_.find(label);
  if (it == windows_.end())
    throw ShellError("window not found: " + label);
  return it->second;
}

void Windows::forget(const std::string &label) {
  auto it = windows_.find(label);
  if (it == windows_.end())
    return;
  // The widget is still inside its own close handling; delete it later.
  it->second.window.release()->deleteLater();
  windows_.erase(it);
  on_closed_(label);
}

} // namespace shell::qt

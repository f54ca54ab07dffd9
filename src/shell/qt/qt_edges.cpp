#include "shell/qt/qt_edges.hpp"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace shell::qt {

namespace {

constexpr char kEdgeResize[] = "vorlan_edge_resize";
// How close to an edge a press resizes, and how far along an edge a corner
// reaches (logical pixels). The page's own controls start further in.
constexpr int kBorder = 5;
constexpr int kCorner = 12;

Qt::Edges edges_at(const QWidget &window, QPoint p) {
  const int w = window.width(), h = window.height();
  if (p.x() < 0 || p.y() < 0 || p.x() >= w || p.y() >= h)
    return {};
  const bool near_left = p.x() < kBorder, near_right = p.x() >= w - kBorder;
  const bool near_top = p.y() < kBorder, near_bottom = p.y() >= h - kBorder;
  if (!near_left && !near_right && !near_top && !near_bottom)
    return {};
  Qt::Edges e;
  if (p.x() < kCorner)
    e |= Qt::LeftEdge;
  else if (p.x() >= w - kCorner)
    e |= Qt::RightEdge;
  if (p.y() < kCorner)
    e |= Qt::TopEdge;
  else if (p.y() >= h - kCorner)
    e |= Qt::BottomEdge;
  // Along the middle of an edge only that edge moves.
  if (!near_left && !near_right)
    e &= ~(Qt::LeftEdge | Qt::RightEdge);
  if (!near_top && !near_bottom)
    e &= ~(Qt::TopEdge | Qt::BottomEdge);
  return e;
}

Qt::CursorShape cursor_for(Qt::Edges e) {
  const bool l = e & Qt::LeftEdge, r = e & Qt::RightEdge, t = e & Qt::TopEdge,
             b = e & Qt::BottomEdge;
  if ((l && t) || (r && b))
    return Qt::SizeFDiagCursor;
  if ((r && t) || (l && b))
    return Qt::SizeBDiagCursor;
  return (l || r) ? Qt::SizeHorCursor : Qt::SizeVerCursor;
}

// The new geometry of a window whose `edges` were dragged by `delta` from `start`.
QRect dragged(QRect start, Qt::Edges edges, QPoint delta, QSize min, QSize max) {
  QRect g = start;
  if (edges & Qt::LeftEdge)
    g.setLeft(std::clamp(start.left() + delta.x(), start.right() + 1 - max.width(),
                         start.right() + 1 - min.width()));
  if (edges & Qt::RightEdge)
    g.setRight(std::clamp(start.right() + delta.x(), start.left() - 1 + min.width(),
                          start.left() - 1 + max.width()));
  if (edges & Qt::TopEdge)
    g.setTop(std::clamp(start.top() + delta.y(), start.bottom() + 1 - max.height(),
                        start.bottom() + 1 - min.height()));
  if (edges & Qt::BottomEdge)
    g.setBottom(std::clamp(start.bottom() + delta.y(), start.top() - 1 + min.height(),
                           start.top() - 1 + max.height()));
  return g;
}

// One filter for the application. A press near an edge hands the resize to
// the window manager (QWindow::startSystemResize); where the window manager
// cannot take it (none running, or one without the move-resize protocol) the
// filter follows the pointer itself until the button is released.
class EdgeResizer final : public QObject {
protected:
  bool eventFilter(QObject *obj, QEvent *event) override {
    const auto type = event->type();
    if (type != QEvent::MouseMove && type != QEvent::MouseButtonPress &&
        type != QEvent::MouseButtonRelease && type != QEvent::Leave)
      return false;
    auto *widget = qobject_cast<QWidget *>(obj);
    if (!widget)
      return false;
    if (type == QEvent::Leave) {
      if (widget->isWindow())
        set_cursor({});
      return false;
    }
    auto *mouse = static_cast<QMouseEvent *>(event);
    if (dragging_)
      return follow(type, *mouse);
    QWidget *window = widget->window();
    if (!window->property(kEdgeResize).toBool() ||
        (window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
      set_cursor({});
      return false;
    }
    const QPoint global = mouse->globalPosition().toPoint();
    const Qt::Edges edges = edges_at(*window, window->mapFromGlobal(global));
    if (type == QEvent::MouseMove && mouse->buttons() == Qt::NoButton) {
      set_cursor(edges);
      return false;
    }
    if (type != QEvent::MouseButtonPress || mouse->button() != Qt::LeftButton || !edges)
      return false;
    QWindow *handle = window->windowHandle();
    if (handle && handle->startSystemResize(edges))
      return true;
    dragging_ = window;
    edges_ = edges;
    press_ = global;
    start_ = window->geometry();
    return true;
  }

private:
  bool follow(QEvent::Type type, const QMouseEvent &mouse) {
    if (!dragging_ || type == QEvent::MouseButtonRelease) {
      dragging_.clear();
      set_cursor({});
      return true;
    }
    if (type == QEvent::MouseMove)
      dragging_->setGeometry(dragged(start_, edges_, mouse.globalPosition().toPoint() - press_,
                                     dragging_->minimumSize().expandedTo(QSize(1, 1)),
                                     dragging_->maximumSize()));
    return true;
  }

  void set_cursor(Qt::Edges edges) {
    if (edges == shown_)
      return;
    if (shown_)
      QApplication::restoreOverrideCursor();
    if (edges)
      QApplication::setOverrideCursor(QCursor(cursor_for(edges)));
    shown_ = edges;
  }

  QPointer<QWidget> dragging_;
  Qt::Edges edges_;
  QPoint press_;
  QRect start_;
  Qt::Edges shown_;
};

} // namespace

void enable_edge_resize(QWidget &window) {
  // One for the process, installed with the first window that needs it.
  static EdgeResizer resizer;
  static const bool installed = (qApp->installEventFilter(&resizer), true);
  (void)installed;
  window.setProperty(kEdgeResize, true);
}

} // namespace shell::qt

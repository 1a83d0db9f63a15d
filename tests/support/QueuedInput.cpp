#include "QueuedInput.h"

#include <qpa/qwindowsysteminterface.h>
#include <QWidget>
#include <QWindow>

namespace KestrinTest {

namespace {

using TAsync = QWindowSystemInterface::AsynchronousDelivery;

void QueueMouse(QWidget* widget, QPoint point, QEvent::Type type) {
  if (point == QPoint(-1, -1)) point = widget->rect().center();
  QWidget* top = widget->window();
  QWindow* window = top->windowHandle();
  const QPointF local = widget->mapTo(top, point);
  const QPointF global = widget->mapToGlobal(point);
  const bool press = type == QEvent::MouseButtonPress;
  QWindowSystemInterface::handleMouseEvent<TAsync>(
      window, local, global, press ? Qt::LeftButton : Qt::NoButton, Qt::LeftButton, type);
}

}  // namespace

void QueuePress(QWidget* widget, QPoint point) {
  QueueMouse(widget, point, QEvent::MouseButtonPress);
}

void QueueRelease(QWidget* widget, QPoint point) {
  QueueMouse(widget, point, QEvent::MouseButtonRelease);
}

void QueueClick(QWidget* widget, QPoint point) {
  QueuePress(widget, point);
  QueueRelease(widget, point);
}

void QueueKey(QWidget* widget, int key) {
  QWindow* window = widget->window()->windowHandle();
  QWindowSystemInterface::handleKeyEvent<TAsync>(window, QEvent::KeyPress, key, Qt::NoModifier);
  QWindowSystemInterface::handleKeyEvent<TAsync>(window, QEvent::KeyRelease, key, Qt::NoModifier);
}

}  // namespace KestrinTest

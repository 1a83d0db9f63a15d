/*
 * Hands mouse, wheel and key input to Qt's window system interface in asynchronous mode, so each
 * event waits in the queue until the GUI thread next processes events. Each event targets the
 * top-level window of the widget, with the widget's point mapped into that window and onto the
 * screen.
 */
#include "QueuedInput.h"

#include <qpa/qwindowsysteminterface.h>
#include <QWidget>
#include <QWindow>

namespace KestrinTest {

namespace {

using TAsync = QWindowSystemInterface::AsynchronousDelivery;

void QueueMouse(QWidget* widget, QPoint point, QEvent::Type type) {
  // (-1, -1) marks the default, which is the widget's centre.
  if (point == QPoint(-1, -1)) point = widget->rect().center();
  QWidget* top = widget->window();
  QWindow* window = top->windowHandle();
  const QPointF local = widget->mapTo(top, point);
  const QPointF global = widget->mapToGlobal(point);
  // The press reports the left button as held and the release reports no button held, while both
  // name the left button as the one that changed.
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

// Wheel events have no delivery choice: they are queued like the others unless the
// application asked for synchronous window system events, which the tests do not.
void QueueWheelNotch(QWidget* widget) {
  QWidget* top = widget->window();
  const QPoint point = widget->rect().center();
  // An angle delta of -120 is one standard notch turned toward the user, and the pixel delta stays
  // empty.
  QWindowSystemInterface::handleWheelEvent(top->windowHandle(), widget->mapTo(top, point),
                                           widget->mapToGlobal(point), QPoint(), QPoint(0, -120));
}

void QueueKey(QWidget* widget, int key, Qt::KeyboardModifiers modifiers) {
  QWindow* window = widget->window()->windowHandle();
  QWindowSystemInterface::handleKeyEvent<TAsync>(window, QEvent::KeyPress, key, modifiers);
  QWindowSystemInterface::handleKeyEvent<TAsync>(window, QEvent::KeyRelease, key, modifiers);
}

}  // namespace KestrinTest

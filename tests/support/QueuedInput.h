// Input as the window system delivers it: queued, and handed to the widgets only when the GUI
// thread next processes events. A test that queues a click and then runs a blocking operation
// sees what happens to input the user gave while the program was busy.
#pragma once

#include <QPoint>
#include <Qt>

class QWidget;

namespace KestrinTest {

// Queues a left click (press and release) at point of widget (its centre by default).
void QueueClick(QWidget* widget, QPoint point = QPoint(-1, -1));
// Queues only the press or only the release of the left button.
void QueuePress(QWidget* widget, QPoint point = QPoint(-1, -1));
void QueueRelease(QWidget* widget, QPoint point = QPoint(-1, -1));
// Queues one notch of the mouse wheel (toward the user: down) over widget's centre.
void QueueWheelNotch(QWidget* widget);
// Queues a key press and release for the window of widget.
void QueueKey(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

}  // namespace KestrinTest

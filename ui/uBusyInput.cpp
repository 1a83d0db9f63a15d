#include "uBusyInput.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSet>
#include <QThread>

namespace Kestrin {

namespace {

int& Depth() {
  static int depth = 0;
  return depth;
}

// Buttons and keys whose press was dropped: their release goes as well. A release whose
// press was delivered before the operation began reaches its widget, which expects it.
QSet<int>& DroppedPresses() {
  static QSet<int> pressed;
  return pressed;
}

int MouseKey(const QEvent* event) {
  return -static_cast<int>(static_cast<const QMouseEvent*>(event)->button());
}

int KeyKey(const QEvent* event) {
  return static_cast<const QKeyEvent*>(event)->key();
}

// True for user input that is to be dropped.
bool Drop(const QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonDblClick:
      DroppedPresses().insert(MouseKey(event));
      return true;
    case QEvent::MouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonRelease:
      return DroppedPresses().remove(MouseKey(event));
    case QEvent::KeyPress:
      DroppedPresses().insert(KeyKey(event));
      return true;
    case QEvent::KeyRelease:
      return DroppedPresses().remove(KeyKey(event));
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::InputMethod:
      return true;
    default:
      return false;
  }
}

// Swallows user input while installed. A modal loop that something else starts meanwhile
// (its loop level is deeper) gets its input as usual.
class TInputDropper : public QObject {
 public:
  TInputDropper() : FLevel(QThread::currentThread()->loopLevel()) {
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~TInputDropper() override { QCoreApplication::instance()->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (QThread::currentThread()->loopLevel() <= FLevel && Drop(event)) return true;
    return QObject::eventFilter(watched, event);
  }

 private:
  int FLevel;
};

void DeliverDroppingInput() {
  if (!QCoreApplication::instance()) return;
  TInputDropper dropper;
  // The first pass reads what the window system has queued and delivers it; the second
  // catches what the first one queued in turn (a press's synthesised events).
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace

TBusyInput::TBusyInput() {
  ++Depth();
}

TBusyInput::~TBusyInput() {
  if (--Depth() == 0) DropPendingInput();
}

bool TBusyInput::Active() {
  return Depth() > 0;
}

void TBusyInput::Pump() {
  DeliverDroppingInput();
}

void TBusyInput::DropPendingInput() {
  DeliverDroppingInput();
}

}  // namespace Kestrin

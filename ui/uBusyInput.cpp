#include "ui/uBusyInput.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QSet>
#include <QTimer>

namespace Kestrin {

namespace {

int& Depth() {
  static int depth = 0;
  return depth;
}

// The dropped input of every scope: one set of dropped presses, whichever scope dropped them.
TDroppedInput& Dropped() {
  static TDroppedInput dropped;
  return dropped;
}

// Swallows the user input that waited, as the event loop delivers it. The loop delivers the
// window system's queue as soon as it runs again: once a call queued now has run (the loop is
// back) and a short while more has passed, the queue has been worked off, and whatever comes
// later is the user's answer to what is on screen and passes.
class TInputDrain : public QObject {
 public:
  TInputDrain() {
    QCoreApplication::instance()->installEventFilter(this);
    FTimer.setSingleShot(true);
    FTimer.setInterval(kCatchUpMs);
    connect(&FTimer, &QTimer::timeout, this, [this] { End(); });
    Restart();
  }
  ~TInputDrain() override {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
  }
  // Starts over: input queued until now is dropped as well.
  void Restart() {
    FTimer.stop();
    QMetaObject::invokeMethod(
        this, [this] { FTimer.start(); }, Qt::QueuedConnection);
  }

  static QPointer<TInputDrain>& Current() {
    static QPointer<TInputDrain> current;
    return current;
  }

 protected:
  // Input from the window system reaches a window before its widgets: it is taken there.
  // (Events that the program or a test sends to a widget directly are no queued input.)
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched->isWindowType() && Dropped().Drop(event)) return true;
    return QObject::eventFilter(watched, event);
  }

 private:
  static constexpr int kCatchUpMs = 100;
  void End() {
    QCoreApplication::instance()->removeEventFilter(this);
    Current().clear();
    deleteLater();
  }
  QTimer FTimer;
};

int MouseKey(const QEvent* event) {
  return -static_cast<int>(static_cast<const QMouseEvent*>(event)->button());
}

int KeyKey(const QEvent* event) {
  return static_cast<const QKeyEvent*>(event)->key();
}

}  // namespace

bool TDroppedInput::Drop(const QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonDblClick:
      FPressed.insert(MouseKey(event));
      return true;
    case QEvent::MouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonRelease:
      return FPressed.remove(MouseKey(event));
    case QEvent::KeyPress:
      FPressed.insert(KeyKey(event));
      return true;
    case QEvent::KeyRelease:
      return FPressed.remove(KeyKey(event));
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

void TDroppedInput::Clear() {
  FPressed.clear();
}

TBusyInput::TBusyInput() {
  ++Depth();
}

TBusyInput::~TBusyInput() {
  if (--Depth() == 0) DropPendingInput();
}

bool TBusyInput::Active() {
  return Depth() > 0;
}

void TBusyInput::DropPendingInput() {
  if (!QCoreApplication::instance()) return;
  if (auto& current = TInputDrain::Current())
    current->Restart();
  else
    current = new TInputDrain;
}

bool TBusyInput::Dropping() {
  return !TInputDrain::Current().isNull();
}

}  // namespace Kestrin

// Input that arrives while an operation blocks the GUI thread.
//
// A click or a key given while the program is busy waits in the window system's queue.
// Delivered afterwards it would act on whatever is on screen then: a thumbnail of the folder
// that was just listed, the window behind a dialog that has just closed. A TBusyInput scope
// marks such an operation (a short editor operation, rendering the sheet, saving a copy of
// it): when the outermost scope ends, the event loop goes on as usual and the user input that
// waited is dropped as it comes out of the queue, until the loop has caught up with what was
// queued. Message boxes shown inside a scope start the same, so that a key pressed ahead does
// not answer them. Network requests, transfers and photo loads are no such operations: they
// run as jobs off the GUI thread (ui/uJob.h).
#pragma once

#include <QSet>

class QEvent;

namespace Kestrin {

// Which user input to drop while work runs: presses of buttons and keys (and later the
// release of each dropped press, while a release whose press was delivered before reaches its
// widget, which expects it), wheel, context menu, shortcuts, touch, tablet, input method.
class TDroppedInput {
 public:
  // True when event is such input; a dropped press is remembered for its release.
  bool Drop(const QEvent* event);
  // Forgets the dropped presses.
  void Clear();

 private:
  QSet<int> FPressed;  // keys, and mouse buttons as negative numbers
};

class TBusyInput {
 public:
  TBusyInput();
  ~TBusyInput();
  TBusyInput(const TBusyInput&) = delete;
  TBusyInput& operator=(const TBusyInput&) = delete;

  // True while a scope is open.
  static bool Active();
  // Drops the user input that waits now as the event loop delivers it; input given after
  // the loop has caught up is delivered as usual.
  static void DropPendingInput();
  // True while waiting input is still being dropped.
  static bool Dropping();
};

}  // namespace Kestrin

// Input that arrives while an operation blocks the GUI thread.
//
// A click or a key given while the program is busy waits in the window system's queue.
// Delivered afterwards it would act on whatever is on screen then: a thumbnail of the folder
// that was just listed, the window behind a dialog that has just closed. A TBusyInput scope
// marks such an operation (a listing, a photo load, a network request, an upload, an editor
// operation): when the outermost scope ends, the input that waited is taken out of the queue
// and dropped. Message boxes shown inside a scope drop it first, so that a key pressed ahead
// does not answer them.
#pragma once

namespace Kestrin {

class TBusyInput {
 public:
  TBusyInput();
  ~TBusyInput();
  TBusyInput(const TBusyInput&) = delete;
  TBusyInput& operator=(const TBusyInput&) = delete;

  // True while a scope is open.
  static bool Active();
  // Delivers what is waiting (repaints, timers, queued calls) and drops the user input that
  // is waiting: for operations that keep their window painted while they run.
  static void Pump();
  // Takes the user input that waits out of the queues and drops it.
  static void DropPendingInput();
};

}  // namespace Kestrin

// The end of the program on a signal: the desktop's logout or shutdown (SIGTERM), a closed
// terminal (SIGHUP), Ctrl+C (SIGINT). By default these end the process at once, which leaves an
// order that is being sent half on the shop's server.
#pragma once

#include <functional>

namespace Kestrin {

// From now on such a signal ends the program in good order: an order being sent is called off
// first (what it stored on the server is taken back, as with "취소"), and once it has ended, or
// after 20 seconds, exit is called with 128 + the signal's number. By default exit ends the
// program's event loops with that code. A second signal ends the program at once. A signal
// the program was started to ignore (nohup) stays ignored.
void InstallEndSignals(std::function<void(int)> exit = {});

}  // namespace Kestrin

#include "app/uEndSignals.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <cerrno>
#include <csignal>
#include <memory>
#include <vector>

#include "order/uUploadForm.h"

namespace Kestrin {

namespace {

// The signal handler only writes the signal's number here; the event loop reads it.
int SignalPipe[2] = {-1, -1};

void OnSignal(int signal) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t written = ::write(SignalPipe[1], &byte, 1);
  errno = saved;
}

std::vector<TUploadForm*> BusyOrders() {
  std::vector<TUploadForm*> busy;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* form = qobject_cast<TUploadForm*>(w); form && form->Busy()) busy.push_back(form);
  return busy;
}

constexpr int kOrderWaitMs = 20000;

}  // namespace

void InstallEndSignals(std::function<void(int)> exit) {
  if (!exit) exit = [](int code) { QCoreApplication::exit(code); };
  if (SignalPipe[0] < 0) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, SignalPipe) != 0) return;
    // A burst of signals never holds the handler.
    ::fcntl(SignalPipe[1], F_SETFL, ::fcntl(SignalPipe[1], F_GETFL) | O_NONBLOCK);
  }
  // Installed again (a test), the new exit takes the place of the one before.
  static QPointer<QSocketNotifier> notifier;
  delete notifier;
  notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, qApp);
  auto ending = std::make_shared<bool>(false);
  QObject::connect(notifier, &QSocketNotifier::activated, qApp, [exit, ending] {
    unsigned char signal = 0;
    if (::read(SignalPipe[0], &signal, 1) != 1) return;
    if (*ending) {
      std::signal(signal, SIG_DFL);
      std::raise(signal);
      return;
    }
    *ending = true;
    for (TUploadForm* form : BusyOrders()) form->reject();
    // The orders called off take their files back from the server (within the network's own
    // time limits); the program ends once they have.
    auto* wait = new QTimer(qApp);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(wait, &QTimer::timeout, qApp, [wait, clock, exit, signal] {
      if (!BusyOrders().empty() && clock->elapsed() < kOrderWaitMs) return;
      wait->stop();
      wait->deleteLater();
      exit(128 + signal);
    });
    wait->start(50);
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    // A signal the program was started to ignore (nohup, a job started in the background by
    // a script) stays ignored: closing the terminal must not end it.
    struct sigaction before {};
    if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

}  // namespace Kestrin

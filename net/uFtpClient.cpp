#include "net/uFtpClient.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QIODevice>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include <QHostInfo>

#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/uErrors.h"
#include "common/uSettings.h"
#include "common/uWorkers.h"

namespace Kestrin {

namespace {

// Waits are cut into slices so that a stalled peer is noticed and the time limit counts
// from the last progress, not from the start of the operation.
constexpr int kSliceMs = 50;
constexpr qint64 kBlockSize = 64 * 1024;
constexpr qint64 kMaxReplyLine = 64 * 1024;
// A whole reply of many lines, and a folder listing, are far below these; a peer that sends
// more without end would otherwise fill the memory while it keeps the connection busy.
constexpr qsizetype kMaxReplyLines = 1000;
constexpr qint64 kMaxListing = 16 * 1024 * 1024;
// Send buffer of a data connection (the kernel doubles it) and how often the end of a store
// looks whether the peer has acknowledged the last bytes.
constexpr int kSendBufferSize = 128 * 1024;
constexpr int kAckPollMs = 5;
// How long an active data connection may take to arrive before the client gives it up and
// turns to passive mode: home routers that block it never let it through.
constexpr qint64 kActiveWaitMs = 3000;
// How long a wait for the server goes on once the work has been called off.
constexpr qint64 kCancelGraceMs = 2000;

qint64 TimeoutMs() {
  return static_cast<qint64>(NetworkTimeoutSeconds()) * 1000;
}

qint64 TotalMs() {
  return static_cast<qint64>(NetworkTotalTimeoutSeconds()) * 1000;
}

// A store may take the overall limit and one second more for every 16 KB of its file: a
// steady trickle below that never ends a store in a useful time.
constexpr qint64 kMinStoreBytesPerSecond = 16 * 1024;

// Ends a data connection with a reset instead of an orderly close: a server must not take
// what arrived of a store that was called off for the whole file.
void Reset(QTcpSocket& socket) {
  const qintptr fd = socket.socketDescriptor();
  if (fd >= 0) {
    const linger hard{1, 0};
    ::setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  }
  socket.abort();
}

// Bytes the socket has handed to the kernel that the peer has not acknowledged yet.
qint64 UnacknowledgedBytes(const QTcpSocket& socket) {
  const qintptr fd = socket.socketDescriptor();
  if (fd < 0) return 0;
  int pending = 0;
  if (::ioctl(static_cast<int>(fd), SIOCOUTQ, &pending) != 0) return 0;
  return pending;
}

enum class TConnectResult { Connected, Failed, TimedOut, Cancelled };

// Why a TCP connection could not be made, in Korean for the errors a customer meets; the
// system's own words (and number) for the rest.
QString ConnectErrorText(int error) {
  switch (error) {
    case ECONNREFUSED:
      return QStringLiteral("서버가 연결을 거부했습니다 (FTP 서버가 꺼져 있거나 주소가 다릅니다)");
    case EHOSTUNREACH:
    case EHOSTDOWN:
      return QStringLiteral("서버에 닿을 수 없습니다");
    case ENETUNREACH:
    case ENETDOWN:
      return QStringLiteral("네트워크에 연결되어 있지 않습니다 (인터넷 연결을 확인해 주세요)");
    case ETIMEDOUT:
      return QStringLiteral("서버가 응답하지 않습니다");
    case EACCES:
    case EPERM:
      return QStringLiteral("이 컴퓨터의 방화벽 설정이 연결을 막았습니다");
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return QStringLiteral("시스템 자원이 부족합니다");
    default:
      return QStringLiteral("%1 (오류 %2)")
          .arg(QString::fromLocal8Bit(std::strerror(error)))
          .arg(error);
  }
}

// One TCP connection attempt to address:port, waited for in slices: a raised cancel flag ends
// the wait at once, where a socket's own wait for its connection would hold the worker for the
// whole time limit. The attempt ends by untilMs on clock. The connected descriptor goes to
// socket.
TConnectResult ConnectTo(QTcpSocket& socket, const QHostAddress& address, quint16 port,
                         const QElapsedTimer& clock, qint64 untilMs,
                         const std::function<bool()>& cancelled, QString& reason) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  bool isV4 = false;
  const quint32 v4 = address.toIPv4Address(&isV4);
  if (isV4) {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    in->sin_addr.s_addr = htonl(v4);
    length = sizeof(sockaddr_in);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    std::memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
    in6->sin6_scope_id = address.scopeId().toUInt();
    length = sizeof(sockaddr_in6);
  }
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    reason = ConnectErrorText(errno);
    return TConnectResult::Failed;
  }
  int error = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&storage), length) != 0) {
    error = errno;
    if (error == EINPROGRESS) {
      error = 0;
      for (;;) {
        if (cancelled()) {
          ::close(fd);
          return TConnectResult::Cancelled;
        }
        const qint64 left = untilMs - clock.elapsed();
        if (left <= 0) {
          ::close(fd);
          return TConnectResult::TimedOut;
        }
        pollfd p{fd, POLLOUT, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::min<qint64>(left, kSliceMs)));
        if (n < 0 && errno != EINTR) {
          error = errno;
          break;
        }
        if (n > 0) {
          socklen_t size = sizeof error;
          if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
          break;
        }
      }
    }
  }
  if (error != 0) {
    ::close(fd);
    reason = ConnectErrorText(error);
    return TConnectResult::Failed;
  }
  if (!socket.setSocketDescriptor(fd, QAbstractSocket::ConnectedState)) {
    reason = socket.errorString();
    ::close(fd);
    return TConnectResult::Failed;
  }
  return TConnectResult::Connected;
}

// Connects socket to host (a name or an address) and port, trying the host's addresses in
// turn within timeoutMs in all.
TConnectResult ConnectSocket(QTcpSocket& socket, const QString& host, quint16 port,
                             qint64 timeoutMs, const std::function<bool()>& cancelled,
                             QString& reason) {
  QElapsedTimer clock;
  clock.start();
  QList<QHostAddress> addresses;
  if (QHostAddress literal; literal.setAddress(host)) {
    addresses << literal;
  } else {
    // The name is looked up on a thread of its own: a resolver that does not answer then
    // holds the work no longer than the time limit, and the cancel ends the wait at once. A
    // lookup left behind ends on its thread, and its answer is dropped.
    struct TLookup {
      std::mutex Lock;
      std::condition_variable Done;
      bool Finished = false;
      QHostInfo Info;
    };
    const auto lookup = std::make_shared<TLookup>();
    const auto resolve = [lookup, host] {
      QHostInfo info = QHostInfo::fromName(host);
      const std::lock_guard<std::mutex> guard(lookup->Lock);
      lookup->Info = std::move(info);
      lookup->Finished = true;
      lookup->Done.notify_all();
    };
    RunDetached(resolve);
    std::unique_lock<std::mutex> lock(lookup->Lock);
    while (!lookup->Finished) {
      if (cancelled()) return TConnectResult::Cancelled;
      if (clock.elapsed() >= timeoutMs) {
        reason = QStringLiteral("서버 이름 %1 을(를) %2초 안에 찾지 못했습니다")
                     .arg(host)
                     .arg((timeoutMs + 999) / 1000);
        return TConnectResult::Failed;
      }
      lookup->Done.wait_for(lock, std::chrono::milliseconds(kSliceMs));
    }
    if (lookup->Info.error() != QHostInfo::NoError || lookup->Info.addresses().isEmpty()) {
      reason = QStringLiteral(
                   "서버 이름 %1 을(를) 찾을 수 없습니다 (인터넷 연결과 서버 주소를 "
                   "확인해 주세요)")
                   .arg(host);
      return TConnectResult::Failed;
    }
    addresses = lookup->Info.addresses();
  }
  // Each address gets an even share of the time left, the last one all of it: an address
  // that never answers (a host that is down, a broken IPv6 route) leaves time for the next,
  // which is tried after a time-out as after a refusal.
  TConnectResult result = TConnectResult::Failed;
  for (qsizetype i = 0; i < addresses.size(); ++i) {
    const qint64 left = timeoutMs - clock.elapsed();
    if (left <= 0) return TConnectResult::TimedOut;
    const qint64 until = clock.elapsed() + left / (addresses.size() - i);
    result = ConnectTo(socket, addresses[i], port, clock, until, cancelled, reason);
    if (result == TConnectResult::Connected || result == TConnectResult::Cancelled) break;
  }
  return result;
}

bool SameHost(const QHostAddress& a, const QHostAddress& b) {
  bool okA = false, okB = false;
  const quint32 v4a = a.toIPv4Address(&okA);
  const quint32 v4b = b.toIPv4Address(&okB);
  if (okA && okB) return v4a == v4b;
  return a.isEqual(b, QHostAddress::TolerantConversion);
}

}  // namespace

TFtpClient::TFtpClient() {
  const THostPort server = FtpServer();
  Host = server.Host;
  Port = server.Port;
  Username = FtpUser();
  Password = FtpPassword();
}

TFtpClient::~TFtpClient() {
  Disconnect();
}

bool TFtpClient::Connected() const {
  return FControl && FControl->state() == QAbstractSocket::ConnectedState;
}

void TFtpClient::Disconnect() {
  CloseData();
  if (FControl) {
    FControl->abort();
    FControl.reset();
  }
}

void TFtpClient::CloseData() {
  if (FData) {
    FData->abort();
    FData.reset();
  }
  if (FListener) {
    FListener->close();
    FListener.reset();
  }
}

void TFtpClient::CheckCancelWaiting() {
  if (!CancelRaised()) return;
  // A server that answers within a moment lets the work stop at its next command, with the
  // connection still usable (what was stored goes again); one that does not is left.
  if (!FCancelNoticed.isValid()) FCancelNoticed.start();
  if (FCancelNoticed.elapsed() < kCancelGraceMs) return;
  Disconnect();
  throw ENetCancelled();
}

void TFtpClient::CheckOverall(const QElapsedTimer& clock, qint64 limitMs, const QString& what) {
  if (clock.elapsed() < limitMs) return;
  Disconnect();
  throw EKestrinError(
      QStringLiteral("FTP 서버와의 통신이 %1초 안에 끝나지 않아 연결을 끊었습니다 (%2)")
          .arg((limitMs + 999) / 1000)
          .arg(what));
}

void TFtpClient::CheckConnected() const {
  if (!Connected()) throw EKestrinError(QStringLiteral("FTP 서버에 연결되어 있지 않습니다"));
}

void TFtpClient::FailRefused(const TFtpReply& reply) {
  QString text = reply.Text.trimmed();
  if (text.isEmpty())
    text = QStringLiteral("FTP 서버가 요청을 거부했습니다 (응답 %1)").arg(reply.Code);
  throw EKestrinError(text);
}

void TFtpClient::FailTimeout(const QString& what) {
  Disconnect();
  throw EKestrinError(QStringLiteral("FTP 서버가 %1초 동안 응답하지 않아 연결을 끊었습니다 (%2)")
                          .arg(NetworkTimeoutSeconds())
                          .arg(what));
}

void TFtpClient::FailLost(const QString& what) {
  Disconnect();
  throw EKestrinError(QStringLiteral("FTP 서버와의 연결이 끊어졌습니다 (%1)").arg(what));
}

QByteArray TFtpClient::ReadLine() {
  QElapsedTimer idle;
  idle.start();
  qint64 seen = FControl->bytesAvailable();
  while (!FControl->canReadLine()) {
    if (FControl->bytesAvailable() > kMaxReplyLine) {
      Disconnect();
      throw EKestrinError(QStringLiteral("FTP 서버의 응답이 너무 깁니다"));
    }
    if (FControl->state() != QAbstractSocket::ConnectedState) {
      // A closed connection may still hold a complete line in the buffer.
      FControl->waitForReadyRead(0);
      if (FControl->canReadLine()) break;
      FailLost(QStringLiteral("응답 대기 중"));
    }
    FControl->waitForReadyRead(kSliceMs);
    CheckCancelWaiting();
    if (FControl->bytesAvailable() != seen) {
      seen = FControl->bytesAvailable();
      idle.restart();
    } else if (idle.elapsed() >= TimeoutMs()) {
      FailTimeout(QStringLiteral("응답 대기 중"));
    }
    // However steadily a reply trickles in, it ends within the overall limit.
    if (FReplyClock.isValid()) CheckOverall(FReplyClock, TotalMs(), QStringLiteral("응답 대기 중"));
  }
  QByteArray line = FControl->readLine(kMaxReplyLine + 2);
  while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
  return line;
}

TFtpReply TFtpClient::ReadReply() {
  static const QRegularExpression first(QStringLiteral("^([1-5][0-9][0-9])([ -]?)(.*)$"));
  FReplyClock.start();
  const QString head = QString::fromUtf8(ReadLine());
  const auto m = first.match(head);
  if (!m.hasMatch()) {
    Disconnect();
    throw EKestrinError(QStringLiteral("FTP 서버의 응답을 이해할 수 없습니다: %1").arg(head));
  }
  TFtpReply reply;
  reply.Code = m.captured(1).toInt();
  QStringList lines{m.captured(3)};
  if (m.captured(2) == QLatin1String("-")) {
    // Multi-line reply: runs to a line that starts with the same code and a blank.
    const QString end = m.captured(1) + ' ';
    for (;;) {
      const QString next = QString::fromUtf8(ReadLine());
      if (next.startsWith(end) || next == m.captured(1)) {
        lines << next.mid(4);
        break;
      }
      lines << next;
      if (lines.size() > kMaxReplyLines) {
        Disconnect();
        throw EKestrinError(QStringLiteral("FTP 서버의 응답이 너무 깁니다"));
      }
    }
  }
  reply.Text = lines.join('\n');
  FLastReply = reply;
  return reply;
}

namespace {

// A line break (or NUL) inside a command's argument would let it carry a second command.
bool BreaksLine(const QString& arg) {
  return arg.contains('\r') || arg.contains('\n') || arg.contains(QChar(0));
}

}  // namespace

void TFtpClient::CheckArgument(const QString& arg) {
  if (BreaksLine(arg))
    throw EKestrinError(
        QStringLiteral("이름에 줄바꿈 문자가 들어 있어 FTP 서버에 보낼 수 없습니다: %1")
            .arg(QString(arg).replace('\r', ' ').replace('\n', ' ').replace(QChar(0), ' ')));
}

void TFtpClient::SendCommand(const QString& verb, const QString& arg) {
  CheckArgument(arg);
  CheckConnected();
  // Called off: nothing more goes out, and the connection stays as it is.
  if (CancelRaised()) throw ENetCancelled();
  QByteArray line = verb.toUtf8();
  if (!arg.isEmpty()) line += ' ' + arg.toUtf8();
  line += "\r\n";
  FControl->write(line);
  QElapsedTimer idle, whole;
  idle.start();
  whole.start();
  while (FControl->bytesToWrite() > 0) {
    const qint64 before = FControl->bytesToWrite();
    if (FControl->state() != QAbstractSocket::ConnectedState) FailLost(verb);
    FControl->waitForBytesWritten(kSliceMs);
    CheckCancelWaiting();
    if (FControl->bytesToWrite() != before)
      idle.restart();
    else if (idle.elapsed() >= TimeoutMs())
      FailTimeout(verb);
    CheckOverall(whole, TotalMs(), verb);
  }
}

TFtpReply TFtpClient::Command(const QString& verb, const QString& arg,
                              std::initializer_list<int> expected) {
  SendCommand(verb, arg);
  const TFtpReply reply = ReadReply();
  for (int code : expected)
    if (reply.Code == code) return reply;
  FailRefused(reply);
}

void TFtpClient::Connect() {
  Disconnect();
  // The account is checked before anything is sent, with a message that does not repeat it:
  // CheckArgument would show the password (a settings file with Windows line ends).
  if (BreaksLine(Username) || BreaksLine(Password))
    throw EKestrinError(QStringLiteral(
        "FTP 계정 설정(사용자 이름 또는 비밀번호)에 줄바꿈 문자가 있어 로그인할 수 없습니다"));
  FCancelNoticed.invalidate();
  FSystemDesc.clear();
  FWorkDir.clear();
  FMovedFromHome = false;
  FControl = std::make_unique<QTcpSocket>();
  QString reason;
  const TConnectResult connected = ConnectSocket(
      *FControl, Host, Port, TimeoutMs(), [this] { return CancelRaised(); }, reason);
  if (connected != TConnectResult::Connected) {
    Disconnect();
    if (connected == TConnectResult::Cancelled) throw ENetCancelled();
    if (connected == TConnectResult::TimedOut)
      reason = QStringLiteral("%1초 안에 응답이 없습니다").arg(NetworkTimeoutSeconds());
    throw EKestrinError(
        QStringLiteral("FTP 서버(%1:%2)에 연결할 수 없습니다: %3").arg(Host).arg(Port).arg(reason));
  }
  try {
    // A server that is not ready yet says so first (120) and greets when it is.
    TFtpReply greeting = ReadReply();
    for (int preliminary = 0; greeting.Code >= 100 && greeting.Code < 200 && preliminary < 8;
         ++preliminary)
      greeting = ReadReply();
    if (greeting.Code != 220)
      throw EKestrinError(
          QStringLiteral("FTP 서버가 연결을 받지 않았습니다: %1").arg(greeting.Text.trimmed()));
    SendCommand(QStringLiteral("USER"), Username);
    TFtpReply login = ReadReply();
    if (login.Code == 331) {
      SendCommand(QStringLiteral("PASS"), Password);
      login = ReadReply();
    }
    if (login.Code != 230 && login.Code != 202)
      throw EKestrinError(
          QStringLiteral("FTP 서버에 로그인할 수 없습니다: %1").arg(login.Text.trimmed()));
    Command(QStringLiteral("TYPE"), QStringLiteral("I"), {200});
    // The system type is informative only; a server that does not tell is still usable.
    SendCommand(QStringLiteral("SYST"));
    const TFtpReply syst = ReadReply();
    if (syst.Code == 215) FSystemDesc = syst.Text;
  } catch (...) {
    Disconnect();
    throw;
  }
}

void TFtpClient::ChangeDir(const QString& dir) {
  Command(QStringLiteral("CWD"), dir, {250, 200});
  NoteChangedDir(dir);
}

bool TFtpClient::TryChangeDir(const QString& dir) {
  SendCommand(QStringLiteral("CWD"), dir);
  const TFtpReply reply = ReadReply();
  if (reply.Code != 250 && reply.Code != 200) return false;
  NoteChangedDir(dir);
  return true;
}

void TFtpClient::NoteChangedDir(const QString& dir) {
  if (dir.startsWith('/'))
    FWorkDir = dir;
  else if (!FWorkDir.isEmpty())
    FWorkDir += (FWorkDir.endsWith('/') ? QString() : QStringLiteral("/")) + dir;
  // else: a step from a folder the client does not know by name stays unknown.
  FMovedFromHome = true;
}

QString TFtpClient::CurrentDir() {
  const TFtpReply reply = Command(QStringLiteral("PWD"), QString(), {257});
  // 257 "/the/folder" is current: the name runs between the first quote and the quote that
  // is not doubled; a doubled quote stands for one.
  const QString& text = reply.Text;
  const qsizetype open = text.indexOf('"');
  if (open < 0)
    throw EKestrinError(
        QStringLiteral("FTP 서버가 현재 폴더를 알려 주지 않았습니다: %1").arg(text.trimmed()));
  QString dir;
  for (qsizetype i = open + 1; i < text.size(); ++i) {
    if (text[i] != '"') {
      dir += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '"') {
      dir += '"';
      ++i;
      continue;
    }
    if (dir.startsWith('/')) {
      FWorkDir = dir;
      FMovedFromHome = true;
    }
    return dir;
  }
  throw EKestrinError(
      QStringLiteral("FTP 서버가 현재 폴더를 알려 주지 않았습니다: %1").arg(text.trimmed()));
}

void TFtpClient::MakeDir(const QString& dir) {
  Command(QStringLiteral("MKD"), dir, {257, 250});
}

bool TFtpClient::WaitForLineOrData(qint64 ms, bool withListener) {
  QElapsedTimer clock;
  clock.start();
  for (;;) {
    if (FControl->canReadLine()) return true;
    if (withListener && FListener && FListener->hasPendingConnections()) return true;
    if (!Connected()) {
      FControl->waitForReadyRead(0);
      return FControl->canReadLine() || !Connected();
    }
    if (clock.elapsed() >= ms) return false;
    if (withListener && FListener) FListener->waitForNewConnection(kSliceMs / 5);
    FControl->waitForReadyRead(withListener ? kSliceMs / 5 : kSliceMs);
    CheckCancelWaiting();
  }
}

TFtpClient::TActiveResult TFtpClient::StartActive(const QString& verb, const QString& arg,
                                                  TFtpReply& refusal) {
  CloseData();
  FListener = std::make_unique<QTcpServer>();
  QHostAddress local = FControl->localAddress();
  bool isV4 = false;
  const quint32 v4 = local.toIPv4Address(&isV4);
  if (isV4) local = QHostAddress(v4);
  if (!FListener->listen(local, 0)) {
    refusal = {0, FListener->errorString()};
    CloseData();
    return TActiveResult::Refused;
  }
  const quint16 port = FListener->serverPort();
  QString portVerb, portArg;
  if (isV4) {
    portVerb = QStringLiteral("PORT");
    portArg = QStringLiteral("%1,%2,%3,%4,%5,%6")
                  .arg((v4 >> 24) & 255)
                  .arg((v4 >> 16) & 255)
                  .arg((v4 >> 8) & 255)
                  .arg(v4 & 255)
                  .arg(port >> 8)
                  .arg(port & 255);
  } else {
    portVerb = QStringLiteral("EPRT");
    portArg = QStringLiteral("|2|%1|%2|").arg(local.toString()).arg(port);
  }
  const qint64 wait = std::min(kActiveWaitMs, TimeoutMs());
  SendCommand(portVerb, portArg);
  // Some servers connect before they answer PORT: an answer that does not come while no
  // connection arrives either means the connection is blocked on the way.
  if (!WaitForLineOrData(wait, true)) {
    CloseData();
    return TActiveResult::NoConnection;
  }
  const TFtpReply portReply = ReadReply();
  if (portReply.Code != 200) {
    refusal = portReply;
    CloseData();
    return TActiveResult::Refused;
  }
  SendCommand(verb, arg);
  // A server that took PORT may only answer the transfer once its connection has come: if
  // neither comes, its connection is dropped on the way (a firewall before the client).
  if (!WaitForLineOrData(wait, true)) {
    CloseData();
    return TActiveResult::NoConnection;
  }
  const TFtpReply reply = ReadReply();
  if (reply.Code == 425) {
    // The server could not connect to us.
    refusal = reply;
    CloseData();
    return TActiveResult::Refused;
  }
  if (reply.Code != 125 && reply.Code != 150) {
    CloseData();
    FailRefused(reply);
  }
  // The server's connection must come within a few seconds; an answer instead of it is the
  // server's refusal.
  QElapsedTimer clock;
  clock.start();
  while (!FListener->hasPendingConnections()) {
    if (FControl->canReadLine()) break;
    if (!Connected()) FailLost(QStringLiteral("데이터 연결 대기 중"));
    if (clock.elapsed() >= wait) {
      CloseData();
      return TActiveResult::NoConnection;
    }
    FListener->waitForNewConnection(kSliceMs / 5);
    FControl->waitForReadyRead(kSliceMs / 5);
    CheckCancelWaiting();
  }
  if (!FListener->hasPendingConnections()) {
    const TFtpReply late = ReadReply();
    CloseData();
    if (late.Code == 425) {
      refusal = late;
      return TActiveResult::Refused;
    }
    FailRefused(late);
  }
  if (!WaitForDataConnection()) {
    // The connection came from another address: refused, as only the server we talk to may
    // deliver the data, and the transfer is tried again on a new login in passive mode,
    // where the connection is ours to make.
    CloseData();
    return TActiveResult::NoConnection;
  }
  return TActiveResult::Started;
}

void TFtpClient::StartPassive(const QString& verb, const QString& arg,
                              const TFtpReply& activeRefusal) {
  CloseData();
  quint16 port = 0;
  TFtpReply last = activeRefusal;
  if (!FNoEpsv) {
    SendCommand(QStringLiteral("EPSV"));
    const TFtpReply reply = ReadReply();
    // 229 Entering Extended Passive Mode (|||port|)
    static const QRegularExpression epsv(QStringLiteral("\\(([^0-9])\\1\\1(\\d{1,5})\\1\\)"));
    const auto m = epsv.match(reply.Text);
    if (reply.Code == 229 && m.hasMatch() && m.captured(2).toUInt() - 1 < 65535) {
      port = static_cast<quint16>(m.captured(2).toUInt());
    } else {
      FNoEpsv = true;
      last = reply;
    }
  }
  if (port == 0) {
    SendCommand(QStringLiteral("PASV"));
    const TFtpReply reply = ReadReply();
    // 227 Entering Passive Mode (h1,h2,h3,h4,p1,p2); the address is the control
    // connection's peer whatever the server names (it may name one behind its router).
    static const QRegularExpression pasv(
        QStringLiteral("(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3})"));
    const auto m = pasv.match(reply.Text);
    const uint p1 = m.captured(5).toUInt(), p2 = m.captured(6).toUInt();
    if (reply.Code == 227 && m.hasMatch() && p1 < 256 && p2 < 256 && p1 * 256 + p2 > 0) {
      port = static_cast<quint16>(p1 * 256 + p2);
    } else {
      last = reply;
      const QString said = QStringLiteral("%1 %2").arg(last.Code).arg(last.Text.trimmed());
      // What became of active mode, as it was: refused, its connection never came, or not
      // tried for this transfer (an earlier one had found it did not work).
      const QString active =
          activeRefusal.Code >= 400 ? QStringLiteral("능동 모드(PORT)는 거부되었고 ")
          : !activeRefusal.Text.isEmpty()
              ? QStringLiteral("능동 모드(PORT)의 데이터 연결은 도착하지 않았고 ")
              : QString();
      throw EFtpDataConnectionRefused(
          QStringLiteral("FTP 서버와 데이터 연결을 만들 수 없습니다: %1수동 모드(EPSV, PASV)%2 "
                         "거부되었습니다 (서버 응답: %3)")
              .arg(active, active.isEmpty() ? QStringLiteral("가") : QStringLiteral("도"),
                   said.trimmed()));
    }
  }
  FData = std::make_unique<QTcpSocket>();
  QString reason;
  const TConnectResult connected = ConnectSocket(
      *FData, FControl->peerAddress().toString(), port, TimeoutMs(),
      [this] { return CancelRaised(); }, reason);
  if (connected != TConnectResult::Connected) {
    CloseData();
    if (connected == TConnectResult::Cancelled) {
      Disconnect();
      throw ENetCancelled();
    }
    if (connected == TConnectResult::TimedOut)
      reason = QStringLiteral("%1초 안에 응답이 없습니다").arg(NetworkTimeoutSeconds());
    throw EKestrinError(
        QStringLiteral("FTP 서버와 수동 모드 데이터 연결을 만들 수 없습니다: %1").arg(reason));
  }
  SendCommand(verb, arg);
  const TFtpReply reply = ReadReply();
  if (reply.Code != 125 && reply.Code != 150) {
    CloseData();
    FailRefused(reply);
  }
}

void TFtpClient::Reconnect() {
  const QString dir = FWorkDir;
  const bool moved = FMovedFromHome;
  Disconnect();
  Connect();
  if (moved) {
    if (dir.isEmpty())
      throw EKestrinError(
          QStringLiteral("FTP 서버에 다시 연결했지만 작업하던 폴더를 알 수 없어 중단합니다"));
    ChangeDir(dir);
  }
}

bool TFtpClient::WaitForDataConnection() {
  QElapsedTimer idle;
  idle.start();
  while (!FData) {
    // A connection taken in while the client waited for an answer is already pending.
    if (FListener->hasPendingConnections() || FListener->waitForNewConnection(kSliceMs)) {
      QTcpSocket* socket = FListener->nextPendingConnection();
      if (!socket) continue;
      socket->setParent(nullptr);
      std::unique_ptr<QTcpSocket> owned(socket);
      // Only the server we talk to may deliver the data.
      if (!SameHost(owned->peerAddress(), FControl->peerAddress())) {
        owned->abort();
        return false;
      }
      FData = std::move(owned);
      break;
    }
    if (!Connected()) FailLost(QStringLiteral("데이터 연결 대기 중"));
    if (FControl->canReadLine()) {
      // The server answered instead of connecting: that is a refusal.
      const TFtpReply reply = ReadReply();
      CloseData();
      FailRefused(reply);
    }
    CheckCancelWaiting();
    if (idle.elapsed() >= TimeoutMs()) FailTimeout(QStringLiteral("데이터 연결 대기 중"));
  }
  FListener->close();
  FListener.reset();
  return true;
}

void TFtpClient::StartTransfer(const QString& verb, const QString& arg) {
  CheckConnected();
  TFtpReply refusal;
  if (!Passive) {
    switch (StartActive(verb, arg, refusal)) {
      case TActiveResult::Started:
        return;
      case TActiveResult::Refused:
        break;
      case TActiveResult::NoConnection:
        // The server may still be waiting for its connection or answer later: a fresh
        // control connection leaves nothing of it behind.
        Reconnect();
        refusal = {0, QStringLiteral("능동 모드 데이터 연결이 도착하지 않았습니다")};
        // A server that took the store may have made its file and keep it locked while it
        // waits to connect (for a minute or so): a new store of the same file would wait as
        // long. The name is freed first, so that the store makes a new file; what may be
        // there is the abandoned store's own empty file (the name was free before).
        if (verb == QStringLiteral("STOR")) {
          SendCommand(QStringLiteral("DELE"), arg);
          (void)ReadReply();
        }
        break;
    }
    Passive = true;
  }
  StartPassive(verb, arg, refusal);
}

TFtpReply TFtpClient::FinishTransfer() {
  const TFtpReply reply = ReadReply();
  if (reply.Code != 226 && reply.Code != 250) FailRefused(reply);
  return reply;
}

QStringList TFtpClient::List() {
  FListLines.clear();
  // Arguments are checked before anything goes out, so that a bad name sends nothing.
  StartTransfer(QStringLiteral("LIST"), QString());
  if (OnWorkBegin) OnWorkBegin(TWorkMode::wmRead, 0);
  QByteArray data;
  QElapsedTimer idle, whole;
  idle.start();
  whole.start();
  for (;;) {
    CheckCancelWaiting();
    CheckOverall(whole, TotalMs(), QStringLiteral("LIST"));
    if (FData->bytesAvailable() > 0) {
      data += FData->readAll();
      if (data.size() > kMaxListing) {
        Disconnect();
        throw EKestrinError(QStringLiteral("FTP 서버의 폴더 목록이 너무 깁니다"));
      }
      idle.restart();
      if (OnWork) OnWork(TWorkMode::wmRead, data.size());
      continue;
    }
    if (FData->state() != QAbstractSocket::ConnectedState) break;
    if (!FData->waitForReadyRead(kSliceMs)) {
      if (FData->bytesAvailable() > 0) continue;
      if (FData->state() != QAbstractSocket::ConnectedState) break;
      if (!Connected()) FailLost(QStringLiteral("LIST"));
      if (idle.elapsed() >= TimeoutMs()) FailTimeout(QStringLiteral("LIST"));
    }
  }
  CloseData();
  FinishTransfer();
  QStringList names;
  for (const QByteArray& raw : data.split('\n')) {
    QByteArray line = raw;
    while (line.endsWith('\r')) line.chop(1);
    if (line.isEmpty()) continue;
    const QString text = QString::fromUtf8(line);
    FListLines << text;
    QString name;
    if (ParseListLine(text, name)) names << name;
  }
  return names;
}

void TFtpClient::Put(QIODevice& stream, const QString& name, const QString& shownName) {
  const QString label = shownName.isEmpty() ? name : shownName;
  if (!stream.isOpen() || !stream.isReadable())
    throw EKestrinError(QStringLiteral("전송할 데이터를 읽을 수 없습니다: %1").arg(label));
  if (!stream.isSequential() && !stream.seek(0))
    throw EKestrinError(QStringLiteral("전송할 데이터를 처음부터 읽을 수 없습니다: %1").arg(label));
  CheckArgument(name);
  StartTransfer(QStringLiteral("STOR"), name);
  // A bounded send buffer keeps the bytes that are handed over but not yet taken by the
  // peer few; the progress counts only what the peer took.
  FData->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kSendBufferSize);
  const qint64 size = stream.isSequential() ? 0 : stream.size();
  if (OnWorkBegin) OnWorkBegin(TWorkMode::wmWrite, size);
  QByteArray block(kBlockSize, Qt::Uninitialized);
  qint64 queued = 0;     // bytes handed to the socket
  qint64 delivered = 0;  // bytes the peer has acknowledged
  bool endOfStream = false;
  bool dataLost = false;
  QElapsedTimer idle, whole;
  idle.start();
  whole.start();
  const qint64 limitMs = TotalMs() + size * 1000 / kMinStoreBytesPerSecond;
  const QString what = QStringLiteral("STOR %1").arg(label);
  for (;;) {
    if (CancelRaised()) AbandonStore();
    CheckOverall(whole, limitMs, what);
    if (!endOfStream && FData->bytesToWrite() < kBlockSize) {
      const qint64 n = stream.read(block.data(), kBlockSize);
      if (n < 0) {
        CloseData();
        throw EKestrinError(QStringLiteral("전송할 데이터를 읽지 못했습니다: %1").arg(label));
      }
      if (n == 0) {
        endOfStream = true;
      } else {
        FData->write(block.constData(), n);
        queued += n;
      }
    }
    if (FData->bytesToWrite() > 0)
      FData->waitForBytesWritten(kSliceMs);
    else if (endOfStream)
      // Everything is with the kernel: wait for the peer to acknowledge the rest.
      FData->waitForReadyRead(kAckPollMs);
    if (FData->state() != QAbstractSocket::ConnectedState) {
      dataLost = true;
      break;
    }
    const qint64 unsent = FData->bytesToWrite() + UnacknowledgedBytes(*FData);
    const qint64 now = std::max<qint64>(delivered, queued - unsent);
    if (now != delivered) {
      delivered = now;
      idle.restart();
      if (OnWork) OnWork(TWorkMode::wmWrite, delivered);
    } else if (idle.elapsed() >= TimeoutMs()) {
      FailTimeout(what);
    }
    if (endOfStream && delivered == queued) break;
  }
  if (dataLost) {
    // The data connection ended before the peer had taken every byte. The file's size and
    // what the server itself confirms holding tell the user how far it got.
    CloseData();
    const qint64 total = endOfStream ? queued : size;
    const QString sizeText = total > 0 ? QString::number(total) : QStringLiteral("?");
    const auto lost = [&] {
      Disconnect();
      return EKestrinError(
          QStringLiteral("FTP 서버와의 연결이 끊어져 파일 %1 을(를) 끝까지 보내지 못했습니다 "
                         "(파일 크기 %2 바이트, 서버가 받은 크기는 확인할 수 없습니다)")
              .arg(label, sizeText));
    };
    if (!Connected()) throw lost();
    // The server may have closed the control connection together with the data connection,
    // and its end may only now arrive: that is the same lost connection.
    TFtpReply reply;
    QString confirmed;
    try {
      reply = ReadReply();
      confirmed = ConfirmedSize(name);
    } catch (const ENetCancelled&) {
      throw;
    } catch (const EKestrinError&) {
      if (Connected()) throw;
      throw lost();
    }
    // A server that holds every byte and said so has the whole file, whatever the last
    // moments of the data connection looked like.
    if (reply.Code < 400 && endOfStream && confirmed == QString::number(queued)) return;
    const QString said =
        reply.Code >= 400 ? QStringLiteral(" 서버 응답: %1").arg(reply.Text.trimmed()) : QString();
    throw EKestrinError(
        (confirmed.isEmpty()
             ? QStringLiteral("파일 %1 이(가) 끝까지 전송되지 않았습니다 (파일 크기 %2 바이트, "
                              "서버가 받은 크기는 확인할 수 없습니다)")
                   .arg(label, sizeText)
             : QStringLiteral("파일 %1 이(가) 끝까지 전송되지 않았습니다 (파일 크기 %2 바이트 중 "
                              "서버가 받은 것은 %3 바이트)")
                   .arg(label, sizeText, confirmed)) +
        said);
  }
  // Closing the data connection marks the end of the file; the peer closes its side after
  // it has read everything.
  FData->disconnectFromHost();
  while (FData->state() != QAbstractSocket::UnconnectedState) {
    FData->waitForDisconnected(kSliceMs);
    CheckCancelWaiting();
    if (idle.elapsed() >= TimeoutMs()) FailTimeout(what);
    CheckOverall(whole, limitMs, what);
  }
  // The peer's close after reading is the normal end; the slices above leave time-outs.
  const QAbstractSocket::SocketError error = FData->error();
  const bool reset = error != QAbstractSocket::RemoteHostClosedError &&
                     error != QAbstractSocket::UnknownSocketError &&
                     error != QAbstractSocket::SocketTimeoutError;
  const QString resetText = FData->errorString();
  CloseData();
  FinishTransfer();
  if (reset)
    throw EKestrinError(
        QStringLiteral("파일 전송을 마치지 못했습니다 (%1): %2").arg(label, resetText));
  CheckStoredSize(name, label, queued);
}

void TFtpClient::AbandonStore() {
  // The data connection goes with a reset, so that the server takes no part of the file for
  // the whole; its answer to the store is read, so that the control connection can go on
  // (the caller deletes what arrived).
  // The answer is awaited for the moment a cancel grants (not the whole time limit: over a
  // dead network it never comes).
  if (FData) Reset(*FData);
  CloseData();
  if (!FCancelNoticed.isValid()) FCancelNoticed.start();
  try {
    ReadReply();
  } catch (const EKestrinError&) {
    // Lost or silent: the connection is closed, and the store is called off all the same.
    Disconnect();
  }
  throw ENetCancelled();
}

namespace {

bool SizeNotKnown(int code) {
  return code == 500 || code == 501 || code == 502 || code == 504;
}

}  // namespace

QString TFtpClient::ConfirmedSize(const QString& name) {
  try {
    qint64 size = 0;
    return Probe(name, &size) == TRemoteFile::Present ? QString::number(size) : QString();
  } catch (const ENetCancelled&) {
    throw;
  } catch (const EKestrinError&) {
    return QString();  // the message says the size could not be confirmed
  }
}

TRemoteFile TFtpClient::Probe(const QString& name, qint64* size) {
  SendCommand(QStringLiteral("SIZE"), name);
  const TFtpReply reply = ReadReply();
  if (SizeNotKnown(reply.Code)) return TRemoteFile::Unknown;
  if (reply.Code == 550) return TRemoteFile::Missing;
  if (reply.Code != 213) FailRefused(reply);
  bool ok = false;
  const qint64 value = reply.Text.trimmed().toLongLong(&ok);
  if (!ok || value < 0)
    throw EKestrinError(
        QStringLiteral("FTP 서버가 알려 준 파일 %1 의 크기(%2)를 이해할 수 없습니다")
            .arg(name, reply.Text.trimmed()));
  if (size) *size = value;
  return TRemoteFile::Present;
}

TRenameResult TFtpClient::Rename(const QString& from, const QString& to) {
  CheckArgument(to);
  SendCommand(QStringLiteral("RNFR"), from);
  if (ReadReply().Code != 350) return TRenameResult::NotSupported;
  SendCommand(QStringLiteral("RNTO"), to);
  const TFtpReply reply = ReadReply();
  return reply.Code == 250 || reply.Code == 200 ? TRenameResult::Done
                                                : TRenameResult::TargetRefused;
}

bool TFtpClient::Delete(const QString& name) {
  SendCommand(QStringLiteral("DELE"), name);
  const TFtpReply reply = ReadReply();
  return reply.Code == 250 || reply.Code == 200;
}

void TFtpClient::CheckStoredSize(const QString& name, const QString& label, qint64 sent) {
  // The server's own size of the file is the proof that every byte arrived, no more and no
  // fewer (a server in ASCII mode stores more than it was sent). A server that does not know
  // SIZE leaves the transport checks above as the proof.
  SendCommand(QStringLiteral("SIZE"), name);
  const TFtpReply reply = ReadReply();
  if (SizeNotKnown(reply.Code)) return;
  if (reply.Code != 213) {
    const QString text = reply.Text.trimmed();
    throw EKestrinError(QStringLiteral("FTP 서버에서 올린 파일 %1 을(를) 확인할 수 없습니다: %2")
                            .arg(label, text.isEmpty() ? QString::number(reply.Code) : text));
  }
  bool ok = false;
  const qint64 stored = reply.Text.trimmed().toLongLong(&ok);
  if (!ok)
    throw EKestrinError(
        QStringLiteral("FTP 서버가 알려 준 파일 %1 의 크기(%2)를 이해할 수 없습니다")
            .arg(label, reply.Text.trimmed()));
  if (stored != sent)
    throw EKestrinError(
        QStringLiteral("파일 %1 이(가) 온전히 전송되지 않았습니다 (보낸 크기 %2 바이트, 서버에 "
                       "저장된 크기 %3 바이트)")
            .arg(label, QString::number(sent), QString::number(stored)));
}

bool TFtpClient::ParseListLine(const QString& line, QString& name) {
  QString s = line;
  while (s.endsWith('\r') || s.endsWith('\n')) s.chop(1);
  if (s.trimmed().isEmpty()) return false;

  // MS-DOS style: "12-11-26  03:20PM       <DIR>          name with blanks"
  static const QRegularExpression dos(QStringLiteral(
      "^\\d{1,2}-\\d{1,2}-\\d{2,4}\\s+\\d{1,2}:\\d{2}(?::\\d{2})?\\s*(?:[AaPp][Mm])?\\s+"
      "(?:<DIR>|\\d+)\\s+(.+)$"));
  const auto dm = dos.match(s);
  if (dm.hasMatch()) {
    name = dm.captured(1);
    return !name.isEmpty();
  }

  // Unix style: "drwxr-xr-x  2 owner group  4096 Dec 11 15:20 name with blanks". The fields
  // come in a fixed order: mode, links, owner, group (some servers leave it out), size (or
  // "major, minor" of a device), then the date as month, day and time or year, and the name
  // after the one blank behind the date. Owner and group may be any word, a month name or a
  // number included, so the date is found by its place, not by its look alone.
  static const QRegularExpression perms(QStringLiteral("^[-dlbcpsD][-rwxsStTlL]{9}[+.@]?$"));
  struct TToken {
    qsizetype Start, End;
  };
  std::vector<TToken> tokens;
  const qsizetype n = s.size();
  // The name may hold anything, so only the fields before it are split: at most 10.
  for (qsizetype i = 0; i < n && tokens.size() < 10;) {
    while (i < n && s[i] == ' ') ++i;
    if (i >= n) break;
    const qsizetype start = i;
    while (i < n && s[i] != ' ') ++i;
    tokens.push_back({start, i});
  }
  const auto text = [&](size_t k) {
    return s.mid(tokens[k].Start, tokens[k].End - tokens[k].Start);
  };
  if (tokens.size() < 7 || !perms.match(text(0)).hasMatch()) return false;
  static const QRegularExpression number(QStringLiteral("^\\d+$"));
  static const QRegularExpression device(QStringLiteral("^\\d+,$"));
  static const QRegularExpression month(
      QStringLiteral("^(?:jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)$"),
      QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression day(QStringLiteral("^\\d{1,2}$"));
  static const QRegularExpression timeOrYear(QStringLiteral("^(?:\\d{1,2}:\\d{2}|\\d{4})$"));
  const auto is = [&](const QRegularExpression& re, size_t k) {
    return k < tokens.size() && re.match(text(k)).hasMatch();
  };
  if (!is(number, 1)) return false;
  // The size field starts after owner and group (index 4) or after the owner alone (3); a
  // device's "major, minor" takes two tokens.
  for (size_t sizeAt : {size_t{4}, size_t{3}}) {
    size_t dateAt = sizeAt + 1;
    if (is(device, sizeAt) && is(number, sizeAt + 1))
      dateAt = sizeAt + 2;
    else if (!is(number, sizeAt))
      continue;
    if (!is(month, dateAt) || !is(day, dateAt + 1) || !is(timeOrYear, dateAt + 2)) continue;
    const qsizetype after = tokens[dateAt + 2].End;
    if (after + 1 >= n) return false;
    name = s.mid(after + 1);
    if (s[0] == 'l') {
      const qsizetype arrow = name.indexOf(QLatin1String(" -> "));
      if (arrow >= 0) name.truncate(arrow);
    }
    return !name.isEmpty();
  }
  return false;
}

}  // namespace Kestrin

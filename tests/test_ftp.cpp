// The FTP client and the folder walk against a real FTP server (pyftpdlib).
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <atomic>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "CalledOff.h"
#include "FtpTestServer.h"
#include "common/uErrors.h"
#include "net/uFtpClient.h"
#include "net/uFtpWalk.h"

using namespace Kestrin;
using namespace KestrinTest;

namespace {

void Aim(TFtpClient& ftp, const TFtpTestServer& server) {
  ftp.Host = QStringLiteral("127.0.0.1");
  ftp.Port = server.Port();
}

// Sets KESTRIN_NET_TIMEOUT for one test.
struct TTimeoutScope {
  explicit TTimeoutScope(int seconds) {
    qputenv("KESTRIN_NET_TIMEOUT", QByteArray::number(seconds));
  }
  ~TTimeoutScope() { qunsetenv("KESTRIN_NET_TIMEOUT"); }
};

QString ErrorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const EKestrinError& e) {
    return e.Text();
  }
  return QString();
}

}  // namespace

TEST(FtpClient, LogsInWithTheAccountAndStoresBytesWithWorkEvents) {
  TFtpTestServer server;
  ASSERT_TRUE(server.Start());
  TFtpClient ftp;
  Aim(ftp, server);
  EXPECT_EQ(ftp.Username, "kestrin_ftp");
  ftp.Connect();
  ASSERT_TRUE(ftp.Connected());
  EXPECT_EQ(server.Commands(), (QStringList{"USER kestrin_ftp", "PASS Kq7demo", "TYPE I", "SYST"}));
  EXPECT_TRUE(ftp.SystemDesc().contains("UNIX")) << ftp.SystemDesc().toStdString();

  QByteArray payload(300 * 1024 + 17, Qt::Uninitialized);
  for (int i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + i / 251);
  QBuffer stream(&payload);
  stream.open(QIODevice::ReadOnly);
  stream.seek(1000);  // Put starts at the beginning whatever the position
  std::vector<std::pair<char, qint64>> events;
  ftp.OnWorkBegin = [&](TWorkMode m, qint64 max) {
    events.push_back({m == TWorkMode::wmWrite ? 'B' : 'b', max});
  };
  ftp.OnWork = [&](TWorkMode m, qint64 n) {
    events.push_back({m == TWorkMode::wmWrite ? 'W' : 'w', n});
  };
  ftp.Put(stream, QStringLiteral("two words.bin"));

  QFile stored(server.Root() + "/two words.bin");
  ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
  EXPECT_EQ(stored.readAll(), payload);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), (std::pair<char, qint64>{'B', payload.size()}));
  for (size_t i = 2; i < events.size(); ++i) {
    EXPECT_EQ(events[i].first, 'W');
    EXPECT_GT(events[i].second, events[i - 1].second);
  }
  EXPECT_EQ(events.back().second, payload.size());

  // A listing reports a maximum of 0 and reads until the server closes.
  events.clear();
  const QStringList names = ftp.List();
  EXPECT_EQ(names, QStringList{"two words.bin"});
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), (std::pair<char, qint64>{'b', 0}));

  ftp.Disconnect();
  EXPECT_FALSE(ftp.Connected());
  EXPECT_FALSE(server.Commands().contains("QUIT"));
}

// The exact commands of the folder walk for the situations the order meets: one CWD to the
// whole path when it exists, else CWDs to ever shorter paths until one exists, then MKD and CWD
// for each missing folder, and at the end one PWD to check where the walk stands.
TEST(FtpClient, ForceFtpDirSendsTheExpectedCommands) {
  struct TCase {
    const char* Name;
    QStringList Existing;
    QString Path;
    QStringList Expected;
    bool Fails;
    QString Final;  // folder the client stands in afterwards
  };
  const std::vector<TCase> cases = {
      {"nothing exists",
       {},
       "/images/thumbs/20261211/guest",
       {"CWD /images/thumbs/20261211/guest", "CWD /images/thumbs/20261211", "CWD /images/thumbs",
        "CWD /images", "CWD /", "MKD images", "CWD images", "MKD thumbs", "CWD thumbs",
        "MKD 20261211", "CWD 20261211", "MKD guest", "CWD guest", "PWD"},
       false,
       "/images/thumbs/20261211/guest"},
      {"all exist",
       {"images/thumbs/20261211/guest/"},
       "/images/thumbs/20261211/guest",
       {"CWD /images/thumbs/20261211/guest", "PWD"},
       false,
       "/images/thumbs/20261211/guest"},
      {"the user's first order of the day",
       {"test_images/20261211/kim/"},
       "/test_images/20261211/guest",
       {"CWD /test_images/20261211/guest", "CWD /test_images/20261211", "MKD guest", "CWD guest",
        "PWD"},
       false,
       "/test_images/20261211/guest"},
      {"a file stands in the way",
       {"images"},
       "/images/thumbs",
       {"CWD /images/thumbs", "CWD /images", "CWD /", "MKD images", "CWD images"},
       true,
       ""},
      {"letter case counts",
       {"Images/"},
       "/images",
       {"CWD /images", "CWD /", "MKD images", "CWD images", "PWD"},
       false,
       "/images"},
      {"blanks belong to the name",
       {"test_images/"},
       "/test_images/20261211 1/kim  chul ",
       {"CWD /test_images/20261211 1/kim  chul ", "CWD /test_images/20261211 1", "CWD /test_images",
        "MKD 20261211 1", "CWD 20261211 1", "MKD kim  chul ", "CWD kim  chul ", "PWD"},
       false,
       "/test_images/20261211 1/kim  chul "},
      {"relative, doubled and trailing slashes",
       {"base/"},
       "base//new/ /",
       {"PWD", "CWD /base/new", "CWD /base", "MKD new", "CWD new", "PWD"},
       false,
       "/base/new"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFtpTestServer server;
    ASSERT_TRUE(server.Start());
    server.Create(c.Existing);
    TFtpClient ftp;
    Aim(ftp, server);
    ftp.Connect();
    const QString error = ErrorOf([&] { ForceFtpDir(ftp, c.Path); });
    EXPECT_EQ(server.WorkCommands(), c.Expected);
    if (c.Fails) {
      EXPECT_FALSE(error.isEmpty());
    } else {
      EXPECT_TRUE(error.isEmpty()) << error.toStdString();
      // The client now stands in the folder: a store lands there.
      QByteArray bytes("here");
      QBuffer stream(&bytes);
      stream.open(QIODevice::ReadOnly);
      ftp.Put(stream, QStringLiteral("marker"));
      EXPECT_TRUE(QFileInfo::exists(server.Root() + c.Final + "/marker"));
    }
  }
}

// Real servers answer PWD with a trailing "/" ("/images/"): the folder is still the one asked
// for, on the one-CWD path and on the step-by-step walk.
TEST(FtpClient, ForceFtpDirAcceptsACurrentFolderEndingInASlash) {
  TFtpTestServer server;
  ASSERT_TRUE(server.Start({"--pwd-slash"}));
  server.Create({"images/thumbs/"});
  TFtpClient ftp;
  Aim(ftp, server);
  ftp.Connect();
  EXPECT_EQ(ErrorOf([&] { ForceFtpDir(ftp, "/images/thumbs"); }), "");
  EXPECT_EQ(ftp.CurrentDir(), "/images/thumbs/");
  EXPECT_EQ(ErrorOf([&] { ForceFtpDir(ftp, "/images/thumbs/20261211/guest"); }), "");
  ftp.ChangeDir("/images");
  EXPECT_EQ(ErrorOf([&] { ForceFtpDir(ftp, "images/new"); }), "");  // from "/images/"
  EXPECT_TRUE(server.WorkCommands().contains("MKD guest"));         // folders were made, too
  EXPECT_TRUE(QFileInfo(server.Root() + "/images/thumbs/20261211/guest").isDir());
  EXPECT_TRUE(QFileInfo(server.Root() + "/images/images/new").isDir());
}

TEST(FtpClient, ReadsMsDosStyleListings) {
  TFtpTestServer server;
  ASSERT_TRUE(server.Start({"--msdos-list"}));
  server.Create({"my photos/", "a b.jpg", "20261211/"});
  TFtpClient ftp;
  Aim(ftp, server);
  ftp.Connect();
  QStringList names = ftp.List();
  names.sort();
  EXPECT_EQ(names, (QStringList{"20261211", "a b.jpg", "my photos"}));
  ASSERT_EQ(ftp.ListLines().size(), 3);
  EXPECT_TRUE(ftp.ListLines()[0].contains("M ")) << ftp.ListLines()[0].toStdString();
  // Existing folders are found, so the walk makes none.
  ForceFtpDir(ftp, QStringLiteral("/my photos"));
  EXPECT_FALSE(server.WorkCommands().join('\n').contains("MKD"));
}

TEST(FtpClient, RefusalsCarryTheServersText) {
  TFtpTestServer server;
  ASSERT_TRUE(server.Start({"--refuse", "MKD", "--refuse", "CWD=locked", "--refuse", "CWD=/locked",
                            "--refuse", "STOR"}));
  server.Create({"locked/"});
  TFtpClient ftp;
  Aim(ftp, server);
  ftp.Connect();
  EXPECT_EQ(ErrorOf([&] { ftp.MakeDir("x"); }), "Refused by test server.");
  EXPECT_EQ(ErrorOf([&] { ForceFtpDir(ftp, "/locked"); }), "Refused by test server.");
  QByteArray bytes("abc");
  QBuffer stream(&bytes);
  stream.open(QIODevice::ReadOnly);
  EXPECT_EQ(ErrorOf([&] { ftp.Put(stream, "f.jpg"); }), "Refused by test server.");
  // A refusal leaves the connection usable.
  EXPECT_TRUE(ftp.Connected());
  EXPECT_NO_THROW(ftp.ChangeDir("/"));

  TFtpClient wrong;
  Aim(wrong, server);
  wrong.Password = QStringLiteral("wrong12");
  const QString error = ErrorOf([&] { wrong.Connect(); });
  EXPECT_TRUE(error.contains("Authentication failed")) << error.toStdString();
  EXPECT_FALSE(wrong.Connected());

  TFtpClient nobody;
  nobody.Host = QStringLiteral("127.0.0.1");
  nobody.Port = 1;  // nothing listens there
  const QString refused = ErrorOf([&] { nobody.Connect(); });
  EXPECT_EQ(refused,
            "FTP 서버(127.0.0.1:1)에 연결할 수 없습니다: 서버가 연결을 거부했습니다 "
            "(FTP 서버가 꺼져 있거나 주소가 다릅니다)");
}

// A server that stops answering ends the call after the time limit, with the connection closed.
TEST(FtpClient, SilentServerTimesOut) {
  TTimeoutScope timeout(1);
  for (const char* hang : {"GREETING", "LIST", "STOR"}) {
    SCOPED_TRACE(hang);
    TFtpTestServer server;
    ASSERT_TRUE(server.Start({"--hang-on", hang}));
    TFtpClient ftp;
    Aim(ftp, server);
    QElapsedTimer timer;
    timer.start();
    const QString error = ErrorOf([&] {
      ftp.Connect();
      if (QByteArray(hang) == "LIST") ftp.List();
      QByteArray bytes("abc");
      QBuffer stream(&bytes);
      stream.open(QIODevice::ReadOnly);
      ftp.Put(stream, "x");
    });
    EXPECT_TRUE(error.contains("1초 동안 응답하지 않아")) << error.toStdString();
    EXPECT_LT(timer.elapsed(), 15000);
    EXPECT_FALSE(ftp.Connected());
  }
}

// A server that is not ready yet greets with 120 first, then 220: the client waits for the
// 220 and logs in.
TEST(FtpClient, APreliminaryGreetingIsFollowedByTheRealOne) {
  TFtpTestServer server;
  ASSERT_TRUE(server.Start({"--greeting-wait"}));
  TFtpClient ftp;
  Aim(ftp, server);
  EXPECT_NO_THROW(ftp.Connect());
  EXPECT_TRUE(ftp.Connected());
}

// A reply that keeps coming, too slowly to end, ends the call after the overall limit, with the
// connection closed; the idle limit alone would never end it.
TEST(FtpClient, AReplyThatTricklesEndsAfterTheOverallLimit) {
  qputenv("KESTRIN_NET_TOTAL_TIMEOUT", "2");
  TFtpTestServer server;
  ASSERT_TRUE(server.Start({"--trickle-greeting", "5"}));
  TFtpClient ftp;
  Aim(ftp, server);
  const QString error = ErrorOf([&] { ftp.Connect(); });
  qunsetenv("KESTRIN_NET_TOTAL_TIMEOUT");
  EXPECT_TRUE(error.contains("2초 안에 끝나지 않아 연결을 끊었습니다")) << error.toStdString();
  EXPECT_FALSE(ftp.Connected());
}

// Work called off through the cancel flag: a store under way ends at its next block, reading
// the server's answer, so that the connection stays usable and what arrived can be deleted (the
// server never takes it for the whole file); a command is not sent any more; a wait for a server
// that does not answer ends with the connection closed.
TEST(FtpClient, CalledOffWorkEndsAtTheNextCheck) {
  TTimeoutScope timeout(60);
  const auto cancelled = KestrinTest::EndsCalledOff;
  {
    TFtpTestServer server;
    ASSERT_TRUE(server.Start());
    TFtpClient ftp;
    Aim(ftp, server);
    std::atomic<bool> cancel{false};
    ftp.CancelFlag = &cancel;
    ftp.Connect();
    QByteArray payload(4 * 1024 * 1024, 'k');
    QBuffer stream(&payload);
    stream.open(QIODevice::ReadOnly);
    ftp.OnWork = [&](TWorkMode, qint64) { cancel = true; };
    EXPECT_TRUE(cancelled([&] { ftp.Put(stream, "big.jpg"); }));
    ASSERT_TRUE(ftp.Connected());
    EXPECT_TRUE(cancelled([&] { ftp.MakeDir("later"); }));
    cancel = false;
    qint64 size = 0;
    if (ftp.Probe("big.jpg", &size) == TRemoteFile::Present) {
      EXPECT_LT(size, payload.size());
      EXPECT_TRUE(ftp.Delete("big.jpg"));
    }
    EXPECT_FALSE(QFile::exists(server.Root() + "/big.jpg"));
    EXPECT_FALSE(server.Commands().contains("MKD later"));
  }
  {
    TFtpTestServer server;
    ASSERT_TRUE(server.Start({"--hang-on", "STOR"}));
    TFtpClient ftp;
    Aim(ftp, server);
    std::atomic<bool> cancel{false};
    ftp.CancelFlag = &cancel;
    ftp.Connect();
    QByteArray bytes("abc");
    QBuffer stream(&bytes);
    stream.open(QIODevice::ReadOnly);
    EXPECT_TRUE(KestrinTest::EndsCalledOffWhenRaised(cancel, 300, [&] { ftp.Put(stream, "x"); }));
    EXPECT_FALSE(ftp.Connected());
  }
  {
    // The network goes dead in the middle of a store: the server neither takes more data nor
    // answers the store's reset. Called off, the store waits a moment for that answer and
    // then leaves the connection, rather than waiting the whole time limit (here 120 s).
    TTimeoutScope longLimit(120);
    TFtpTestServer server;
    ASSERT_TRUE(server.Start({"--stall-stor-after", "65536"}));
    TFtpClient ftp;
    Aim(ftp, server);
    std::atomic<bool> cancel{false};
    ftp.CancelFlag = &cancel;
    ftp.Connect();
    QByteArray payload(16 * 1024 * 1024, 's');
    QBuffer stream(&payload);
    stream.open(QIODevice::ReadOnly);
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(
        KestrinTest::EndsCalledOffWhenRaised(cancel, 500, [&] { ftp.Put(stream, "dead.jpg"); }));
    EXPECT_LT(clock.elapsed(), 60000);  // within half the time limit: its grace, not the limit
    EXPECT_FALSE(ftp.Connected());
  }
}

// A port whose queue of connections is full: the kernel drops further connection requests, so
// a connection to it neither succeeds nor fails. The listening socket and the connection that
// fills the queue live as long as the object.
struct TFullListener {
  int Listener = -1, Filler = -1;
  quint16 Port = 0;
  TFullListener() {
    Listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(Listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(Listener, 0) != 0 ||
        ::getsockname(Listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    Port = ntohs(address.sin_port);
    Filler = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(Filler, reinterpret_cast<sockaddr*>(&address), length) != 0) Port = 0;
  }
  ~TFullListener() {
    if (Filler >= 0) ::close(Filler);
    if (Listener >= 0) ::close(Listener);
  }
};

// The server named by a host name: looked up (on a thread of its own, within the time limit),
// and connected to; a name that no resolver knows is said in Korean, naming the name.
TEST(FtpClient, AServerNameIsLookedUpAndAnUnknownOneIsNamed) {
  TTimeoutScope timeout(5);
  TFtpTestServer server;
  ASSERT_TRUE(server.Start());
  TFtpClient ftp;
  Aim(ftp, server);
  ftp.Host = QStringLiteral("localhost");
  EXPECT_EQ(ErrorOf([&] { ftp.Connect(); }), "");
  EXPECT_TRUE(ftp.Connected());
  TFtpClient unknown;
  unknown.Host = QStringLiteral("no-such-host.invalid");
  unknown.Port = server.Port();
  const QString error = ErrorOf([&] { unknown.Connect(); });
  EXPECT_TRUE(error.contains("서버 이름 no-such-host.invalid 을(를)")) << error.toStdString();
  EXPECT_FALSE(error.contains("Host not found")) << error.toStdString();
  EXPECT_FALSE(unknown.Connected());
}

// A server that never takes the connection: the time limit ends the attempt with a message, and
// a raised cancel flag ends it at once.
TEST(FtpClient, AConnectionThatNeverComesEndsByTheLimitOrTheCancel) {
  TFullListener full;
  ASSERT_NE(full.Port, 0);
  {
    TTimeoutScope timeout(1);
    TFtpClient ftp;
    ftp.Host = QStringLiteral("127.0.0.1");
    ftp.Port = full.Port;
    const QString error = ErrorOf([&] { ftp.Connect(); });
    EXPECT_TRUE(error.contains("1초 안에 응답이 없습니다")) << error.toStdString();
    EXPECT_FALSE(ftp.Connected());
  }
  TTimeoutScope timeout(600);
  TFtpClient ftp;
  ftp.Host = QStringLiteral("127.0.0.1");
  ftp.Port = full.Port;
  std::atomic<bool> cancel{false};
  ftp.CancelFlag = &cancel;
  EXPECT_TRUE(KestrinTest::EndsCalledOffWhenRaised(cancel, 300, [&] { ftp.Connect(); }));
  EXPECT_FALSE(ftp.Connected());
}

TEST(FtpClient, DroppedConnectionDuringStoreIsAnError) {
  TFtpTestServer server;
  ASSERT_TRUE(server.Start({"--drop-stor-after", "100000"}));
  TFtpClient ftp;
  Aim(ftp, server);
  ftp.Connect();
  QByteArray payload(4 * 1024 * 1024, 'k');
  QBuffer stream(&payload);
  stream.open(QIODevice::ReadOnly);
  const QString error = ErrorOf([&] { ftp.Put(stream, "big.jpg"); });
  EXPECT_TRUE(error.contains("연결이 끊어져") && error.contains("4194304")) << error.toStdString();
  EXPECT_FALSE(ftp.Connected());
}

// A listing that never ends is cut off with an error instead of filling the memory.
TEST(FtpClient, EndlessListingIsAnError) {
  TFtpTestServer server;
  ASSERT_TRUE(server.Start({"--endless-list"}));
  TFtpClient ftp;
  Aim(ftp, server);
  ftp.Connect();
  const QString error = ErrorOf([&] { ftp.List(); });
  EXPECT_EQ(error, "FTP 서버의 폴더 목록이 너무 깁니다");
  EXPECT_FALSE(ftp.Connected());
}

TEST(FtpClient, LineBreaksInArgumentsAreNeverSent) {
  TFtpTestServer server;
  ASSERT_TRUE(server.Start());
  TFtpClient ftp;
  Aim(ftp, server);
  ftp.Connect();
  for (const QString& bad :
       {QStringLiteral("a\r\nDELE b"), QStringLiteral("a\nRMD b"), QStringLiteral("a\rRMD b")}) {
    EXPECT_FALSE(ErrorOf([&] { ftp.MakeDir(bad); }).isEmpty());
    EXPECT_FALSE(ErrorOf([&] { ForceFtpDir(ftp, "/x/" + bad); }).isEmpty());
    QByteArray bytes("abc");
    QBuffer stream(&bytes);
    stream.open(QIODevice::ReadOnly);
    EXPECT_FALSE(ErrorOf([&] { ftp.Put(stream, bad); }).isEmpty());
  }
  EXPECT_TRUE(server.WorkCommands().isEmpty()) << server.WorkCommands().join('|').toStdString();
  EXPECT_TRUE(ftp.Connected());

  // An account with a line break (a settings file with Windows line ends) is refused before
  // anything is sent, and the message never shows the password.
  for (const bool inName : {false, true}) {
    TFtpClient account;
    Aim(account, server);
    account.Username = inName ? QStringLiteral("shop\r") : QStringLiteral("shop");
    account.Password = inName ? QStringLiteral("pw-4711") : QStringLiteral("pw-4711\r");
    const QString said = ErrorOf([&] { account.Connect(); });
    EXPECT_TRUE(said.contains(QStringLiteral("줄바꿈"))) << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("pw-4711"))) << said.toStdString();
    EXPECT_FALSE(account.Connected());
  }
}

// A server that ends the data connection early but still answers 226 keeps a part of the
// file: the store must not count as done.
TEST(FtpClient, StoreCutShortIsAnErrorEvenWithTransferComplete) {
  TFtpTestServer server;
  ASSERT_TRUE(server.Start({"--cut-stor-after", "300000"}));
  TFtpClient ftp;
  Aim(ftp, server);
  ftp.Connect();
  QByteArray payload(1800 * 1024, Qt::Uninitialized);
  for (int i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>((i * 131) ^ (i >> 9));
  QBuffer stream(&payload);
  stream.open(QIODevice::ReadOnly);
  const QString error = ErrorOf([&] { ftp.Put(stream, "sheet.jpg"); });
  EXPECT_FALSE(error.isEmpty());
  EXPECT_TRUE(error.contains("sheet.jpg")) << error.toStdString();
  const qint64 onServer = QFileInfo(server.Root() + "/sheet.jpg").size();
  EXPECT_LT(onServer, payload.size());
  // The message gives the file's size and what the server confirmed holding.
  EXPECT_TRUE(error.contains(QStringLiteral("파일 크기 %1 바이트 중 서버가 받은 것은 %2 바이트")
                                 .arg(payload.size())
                                 .arg(onServer)))
      << error.toStdString();
}

// A server in ASCII mode stores more bytes than it was sent (every LF becomes CR LF): the
// stored-size check refuses that as much as a shorter file.
TEST(FtpClient, StoredFileLargerThanSentIsAnError) {
  TFtpTestServer server;
  ASSERT_TRUE(server.Start({"--ascii-stor"}));
  TFtpClient ftp;
  Aim(ftp, server);
  ftp.Connect();
  QByteArray payload("\xFF\xD8 line\nbreaks\n inside\xFF\xD9");
  QBuffer stream(&payload);
  stream.open(QIODevice::ReadOnly);
  const QString error = ErrorOf([&] { ftp.Put(stream, "a.jpg"); });
  EXPECT_EQ(QFileInfo(server.Root() + "/a.jpg").size(), payload.size() + 2);
  EXPECT_TRUE(error.contains(QStringLiteral("보낸 크기 %1 바이트, 서버에 저장된 크기 %2 바이트")
                                 .arg(payload.size())
                                 .arg(payload.size() + 2)))
      << error.toStdString();
}

// When the active data connection cannot be made (PORT refused, or the server's connection
// never comes, whether the server answers PORT or not), listings and stores go over passive
// connections: EPSV, else PASV.
TEST(FtpClient, FallsBackToPassiveDataConnections) {
  TTimeoutScope timeout(10);  // a store that waits on a locked file ends within the test
  struct TCase {
    const char* Name;
    QStringList Args;
    const char* PassiveVerb;
    bool Reconnects;
  };
  const TCase cases[] = {
      {"PORT refused", {"--refuse", "PORT"}, "EPSV", false},
      {"PORT and EPSV refused", {"--refuse", "PORT", "--refuse", "EPSV"}, "PASV", false},
      {"the server's connection never comes", {"--hang-on", "PORT"}, "EPSV", true},
      {"PORT taken, but the connection and the store's answer never come",
       {"--unreachable-active"},
       "EPSV",
       true},
      {"the server's connection comes from another address",
       {"--active-from", "127.0.0.2"},
       "EPSV",
       true},
      {"PORT taken, the connection never comes, and the abandoned store keeps its file locked",
       {"--unreachable-active", "--lock-abandoned-stor"},
       "EPSV",
       true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFtpTestServer server;
    ASSERT_TRUE(server.Start(c.Args));
    server.Create({"images/"});
    TFtpClient ftp;
    Aim(ftp, server);
    ftp.Connect();
    ftp.ChangeDir("/images");
    QByteArray payload(200 * 1024 + 3, 'p');
    QBuffer stream(&payload);
    stream.open(QIODevice::ReadOnly);
    EXPECT_EQ(ErrorOf([&] { ftp.Put(stream, "sheet.jpg"); }), "");
    EXPECT_EQ(ftp.List(), QStringList{"sheet.jpg"});
    EXPECT_TRUE(ftp.Passive);
    QFile stored(server.Root() + "/images/sheet.jpg");
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), payload);
    const QStringList commands = server.Commands();
    EXPECT_EQ(commands.filter(QRegularExpression("^PORT ")).size(), 1);
    EXPECT_EQ(commands.filter(QRegularExpression(QString("^") + c.PassiveVerb)).size(), 2);
    // A connection given up is replaced by a new login that returns to the folder.
    EXPECT_EQ(commands.filter(QRegularExpression("^USER ")).size(), c.Reconnects ? 2 : 1);
  }
}

// No data connection at all: the message says what became of active mode as it was, refused,
// never arrived, or not tried (the client was in passive mode already).
TEST(FtpClient, NoDataConnectionSaysWhatEachModeDid) {
  struct TCase {
    const char* Name;
    QStringList Args;
    bool Passive;
    const char* Says;
  } const cases[] = {
      {"PORT refused", {"--refuse", "PORT"}, false, "능동 모드(PORT)는 거부되었고 수동 모드"},
      {"the active connection never came",
       {"--unreachable-active"},
       false,
       "능동 모드(PORT)의 데이터 연결은 도착하지 않았고 수동 모드"},
      {"passive only", {}, true, "만들 수 없습니다: 수동 모드(EPSV, PASV)가 거부되었습니다"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFtpTestServer server;
    ASSERT_TRUE(server.Start(c.Args + QStringList{"--refuse", "EPSV", "--refuse", "PASV"}));
    TFtpClient ftp;
    Aim(ftp, server);
    ftp.Passive = c.Passive;
    ftp.Connect();
    QByteArray bytes("abc");
    QBuffer stream(&bytes);
    stream.open(QIODevice::ReadOnly);
    const QString error = ErrorOf([&] { ftp.Put(stream, "x.jpg"); });
    EXPECT_TRUE(error.contains(QString::fromUtf8(c.Says))) << error.toStdString();
    EXPECT_TRUE(error.contains("Refused by test server")) << error.toStdString();
  }
}

// The server's own size of the stored file decides; servers without SIZE are still served.
TEST(FtpClient, StoreAsksTheServerForTheStoredSize) {
  TFtpTestServer server;
  ASSERT_TRUE(server.Start({"--refuse", "SIZE=small.bin"}));
  TFtpClient ftp;
  Aim(ftp, server);
  ftp.Connect();
  QByteArray bytes(70000, 'z');
  QBuffer stream(&bytes);
  stream.open(QIODevice::ReadOnly);
  ftp.Put(stream, "whole.bin");
  EXPECT_EQ(server.WorkCommands(), (QStringList{"STOR whole.bin", "SIZE whole.bin"}));
  // A server that says the file is not there (550) has not confirmed the store.
  const QString error = ErrorOf([&] { ftp.Put(stream, "small.bin"); });
  EXPECT_TRUE(error.contains("small.bin")) << error.toStdString();
  EXPECT_TRUE(error.contains("Refused by test server")) << error.toStdString();
}

// Over a slow link the work events follow the bytes the server took, not the bytes handed to
// the local socket buffer.
TEST(FtpClient, WorkEventsFollowTheBytesTheServerReceived) {
  TFtpTestServer server;
  ASSERT_TRUE(server.Start({"--throttle", "1000000"}));
  TFtpClient ftp;
  Aim(ftp, server);
  ftp.Connect();
  QByteArray payload(800 * 1024, 'q');
  QBuffer stream(&payload);
  stream.open(QIODevice::ReadOnly);
  const QString stored = server.Root() + "/slow.bin";
  qint64 worstLead = 0;
  int events = 0;
  ftp.OnWork = [&](TWorkMode, qint64 count) {
    ++events;
    worstLead = std::max(worstLead, count - QFileInfo(stored).size());
  };
  ftp.Put(stream, "slow.bin");
  EXPECT_EQ(QFileInfo(stored).size(), payload.size());
  EXPECT_GT(events, 5);
  // What the server's small receive buffer and one read can hold, far below the file.
  EXPECT_LT(worstLead, 256 * 1024) << "events " << events;
}

// A server that gives "~" a meaning of its own in CWD lands the walk elsewhere: the check of
// the current folder stops it before anything is stored there.
TEST(FtpClient, ForceFtpDirStopsWhenTheServerGoesElsewhere) {
  TFtpTestServer server;
  ASSERT_TRUE(server.Start({"--expand-tilde"}));
  TFtpClient ftp;
  Aim(ftp, server);
  ftp.Connect();
  const QString error = ErrorOf([&] { ForceFtpDir(ftp, "/test_images/20261211/~"); });
  EXPECT_TRUE(error.contains("\"/test_images/20261211/~\" 대신 \"/\"")) << error.toStdString();
  EXPECT_EQ(server.WorkCommands().mid(server.WorkCommands().size() - 3),
            (QStringList{"MKD ~", "CWD ~", "PWD"}));
  // "~x" goes to the root as well; a name that only contains "~" is an ordinary folder.
  EXPECT_FALSE(ErrorOf([&] { ForceFtpDir(ftp, "/a/~x"); }).isEmpty());
  EXPECT_TRUE(ErrorOf([&] { ForceFtpDir(ftp, "/a/x~"); }).isEmpty());
  EXPECT_TRUE(QFileInfo(server.Root() + "/a/x~").isDir());
}

// Listing lines as real servers write them, parsed by the fields' order: owners and groups
// that look like months or numbers, with and without a group, times and years, names with
// blanks, links, devices, MS-DOS style.
TEST(FtpClient, ParsesListingLinesByTheirFields) {
  struct TCase {
    const char* Line;
    const char* Name;  // nullptr: names no entry
  };
  const TCase cases[] = {
      // vsftpd (numeric owner and group)
      {"drwxr-xr-x    2 1000     1000         4096 Dec 11 15:20 20261211", "20261211"},
      {"-rw-r--r--    1 1000     1000      1834211 Jan 05  2025 old sheet.jpg", "old sheet.jpg"},
      // proftpd: owner that starts like a month, short group
      {"drwxr-xr-x 2 mark 50 4096 Dec 11 15:20 20261211", "20261211"},
      {"drwxr-xr-x   2 june     ftp          4096 Dec 11 15:20 guest", "guest"},
      {"drwxr-xr-x   2 decker   12           4096 Mar  1  2024 Dec 11 15:20 x", "Dec 11 15:20 x"},
      {"-rw-r--r--   1 may      1 7 Dec 11 15:20 mayday", "mayday"},
      // pure-ftpd, with and without the group
      {"drwxr-xr-x    2 1000       1000             4096 Dec 11 15:20 kim  chul ", "kim  chul "},
      {"drwxr-xr-x    2 mark        4096 Dec 11 15:20 20261211", "20261211"},
      {"-rw-r--r--    1 ftp        12 Sep  9  2019  leading blank", " leading blank"},
      // ACL mark, link, device, upper-case month
      {"drwxr-xr-x+  3 owner group 4096 DEC 11 15:20 acl", "acl"},
      {"lrwxrwxrwx   1 owner group    7 Dec 11 15:20 latest -> 20261211", "latest"},
      {"crw-rw-rw-   1 root  root  1,   3 Dec 11 15:20 null", "null"},
      // MS-DOS style
      {"12-11-26  03:20PM       <DIR>          20261211", "20261211"},
      {"12-11-2026  15:20             1834211 a b.jpg", "a b.jpg"},
      // lines that name nothing
      {"total 12", nullptr},
      {"", nullptr},
      {"drwxr-xr-x 2 owner group 4096 Dec 11 15:20", nullptr},
      {"drwxr-xr-x 2 owner group 4096 Dec 11 15:20 ", nullptr},
      {"drwxr-xr-x owner group 4096 Dec 11 15:20 nolinks", nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Line);
    QString name;
    const bool ok = TFtpClient::ParseListLine(QString::fromUtf8(c.Line), name);
    EXPECT_EQ(ok, c.Name != nullptr) << name.toStdString();
    if (ok && c.Name) {
      EXPECT_EQ(name, QString::fromUtf8(c.Name));
    }
  }
}

// A listing from a server whose owner reads like a month names the folders it holds.
TEST(FtpClient, ListsFoldersOfAnOwnerNamedLikeAMonth) {
  TFtpTestServer server;
  ASSERT_TRUE(server.Start({"--list-owner", "mark", "--list-group", "50"}));
  server.Create({"test_images/20261211/guest/", "test_images/20261211/kim lee/"});
  TFtpClient ftp;
  Aim(ftp, server);
  ftp.Connect();
  ftp.ChangeDir("/test_images/20261211");
  QStringList names = ftp.List();
  names.sort();
  EXPECT_EQ(names, (QStringList{"guest", "kim lee"}));
  EXPECT_TRUE(ftp.ListLines().value(0).contains(" mark "))
      << ftp.ListLines().join('|').toStdString();
}

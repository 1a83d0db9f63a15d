// THttpClient against a real HTTP server (tests/support/http_test_server.py).
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTest>
#include <atomic>

#include "CalledOff.h"
#include "TestSupport.h"
#include "common/uErrors.h"
#include "net/uHttpClient.h"

using namespace Kestrin;
using KestrinTest::SupportFile;
using KestrinTest::TServerProcess;

namespace {

class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FServer = new TServerProcess;
    ASSERT_TRUE(FServer->Start(SupportFile(QStringLiteral("http_test_server.py"))));
  }
  static void TearDownTestSuite() {
    delete FServer;
    FServer = nullptr;
  }
  void SetUp() override { qputenv("KESTRIN_NET_TIMEOUT", "2"); }
  void TearDown() override { qunsetenv("KESTRIN_NET_TIMEOUT"); }

  static THttpClient* NewClient() {
    auto* client = new THttpClient;
    client->SetServer(FServer->HostPort());
    return client;
  }

  // The error text of a request that must fail.
  static QString FailureOf(THttpClient& client, const QString& path) {
    try {
      const QByteArray body = client.Get(path);
      ADD_FAILURE() << "no error for " << path.toStdString() << ", body " << body.toStdString();
    } catch (const EKestrinError& e) {
      return e.Text();
    }
    return {};
  }

  static TServerProcess* FServer;
};

TServerProcess* HttpClientTest::FServer = nullptr;

TEST_F(HttpClientTest, SendsRequestLineAndHeadersExactly) {
  std::unique_ptr<THttpClient> client(NewClient());
  // Brackets, "&" and "#" go out as given; nothing is escaped or cut at the "#".
  const QString path = QStringLiteral("/echo?cartinfo=guest[20261211093000]_CartInfo.txt&p=a&b#c");
  const QByteArray body = client->Get(path);
  const QByteArray expected =
      "GET /echo?cartinfo=guest[20261211093000]_CartInfo.txt&p=a&b#c HTTP/1.1\r\n"
      "Host: " +
      FServer->HostPort().toLatin1() +
      "\r\n"
      "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
      "Accept: text/html, */*\r\n"
      "Content-Type: text/html\r\n";
  EXPECT_EQ(body.toStdString(), expected.toStdString());

  // Blanks and control characters would break the request line: they alone are encoded.
  const QByteArray encoded = client->Get(QStringLiteral("/echo?id=a b\r\nX: y"));
  EXPECT_TRUE(encoded.startsWith("GET /echo?id=a%20b%0D%0AX:%20y HTTP/1.1\r\n")) << encoded.data();
}

TEST_F(HttpClientTest, ReturnsBodyBytesUnchanged) {
  std::unique_ptr<THttpClient> client(NewClient());
  QByteArray expected;
  for (int i = 0; i < 256; ++i) expected += static_cast<char>(i);
  EXPECT_EQ(client->Get(QStringLiteral("/binary")), expected);
}

TEST_F(HttpClientTest, StatusOutside2xxIsErrorWithStatusLine) {
  std::unique_ptr<THttpClient> client(NewClient());
  const struct {
    const char* Path;
    const char* Text;
  } cases[] = {
      {"/status/500", "HTTP/1.1 500 Internal Server Error"},
      {"/status/404", "HTTP/1.1 404 Not Found"},
      {"/status/204", nullptr},  // 2xx: no error, empty body is fine
      {"/redirect", "HTTP/1.1 302 Found"},
      {"/status/301", "HTTP/1.1 301 Moved Permanently"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    if (c.Text) {
      EXPECT_EQ(FailureOf(*client, QString::fromLatin1(c.Path)), QString::fromLatin1(c.Text));
    } else {
      EXPECT_NO_THROW(client->Get(QString::fromLatin1(c.Path)));
    }
  }
  // The redirect was not followed: the server never saw a request for its target. A later
  // request of the same client marks the end: one for the target would come before it.
  EXPECT_NO_THROW(client->Get(QStringLiteral("/echo-after")));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return FServer->Log().contains(QStringLiteral("REQUEST GET /echo-after HTTP/1.1")); },
      60000));
  EXPECT_TRUE(FServer->Log().contains(QStringLiteral("REQUEST GET /redirect HTTP/1.1")));
  EXPECT_FALSE(FServer->Log().contains(QStringLiteral("REQUEST GET /echo HTTP/1.1")));
  // The client stays usable after errors.
  EXPECT_TRUE(client->Get(QStringLiteral("/echo")).startsWith("GET /echo HTTP/1.1"));
}

TEST_F(HttpClientTest, CookiesStayWithTheirClient) {
  std::unique_ptr<THttpClient> first(NewClient());
  std::unique_ptr<THttpClient> second(NewClient());
  EXPECT_EQ(first->Get(QStringLiteral("/checkcookie")), QByteArray());
  EXPECT_EQ(first->Get(QStringLiteral("/setcookie")), QByteArray("set"));
  EXPECT_EQ(first->Get(QStringLiteral("/checkcookie")), QByteArray("kestrin_session=abc123"));
  EXPECT_EQ(second->Get(QStringLiteral("/checkcookie")), QByteArray());
}

TEST_F(HttpClientTest, FailedConnectionsGiveKoreanErrors) {
  std::unique_ptr<THttpClient> client(NewClient());

  // Dropped without an answer.
  const QString dropped = FailureOf(*client, QStringLiteral("/drop"));
  EXPECT_TRUE(dropped.contains(QStringLiteral("연결이 응답 도중에 끊어졌습니다")))
      << dropped.toStdString();

  // Accepted, never answered: ends after the time limit with a clear text; also where the
  // whole request's limit is as long (as the shipped settings have it), for nothing came.
  for (const char* total : {"", "2"}) {
    SCOPED_TRACE(total);
    qputenv("KESTRIN_NET_TOTAL_TIMEOUT", total);
    std::unique_ptr<THttpClient> limited(NewClient());
    const QString hang = FailureOf(*limited, QStringLiteral("/hang"));
    // The address in brackets, so that the particle follows 서버 whatever the address ends in.
    EXPECT_TRUE(hang.contains(QRegularExpression(
        QStringLiteral("^웹 서버\\(127\\.0\\.0\\.1:\\d+\\)가 2초 동안 응답하지 않아"))))
        << hang.toStdString();
  }
  qunsetenv("KESTRIN_NET_TOTAL_TIMEOUT");

  // Nobody listening: a port that was just free.
  quint16 freePort = 0;
  {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    freePort = probe.serverPort();
  }
  client->SetServer(QStringLiteral("127.0.0.1:%1").arg(freePort));
  EXPECT_EQ(client->Server(), QStringLiteral("127.0.0.1:%1").arg(freePort));
  const QString refused = FailureOf(*client, QStringLiteral("/echo"));
  EXPECT_EQ(refused, QStringLiteral("웹 서버(127.0.0.1:%1)에 연결할 수 없습니다").arg(freePort));
}

// An answer that trickles in without ever stopping still ends after the overall limit, and
// says so, also when not even its status line has come whole (about 6 s in all).
TEST_F(HttpClientTest, AnAnswerTooSlowToEndInTheOverallLimitFails) {
  qputenv("KESTRIN_NET_TIMEOUT", "10");
  qputenv("KESTRIN_NET_TOTAL_TIMEOUT", "3");
  for (const char* path : {"/slow", "/trickle"}) {
    SCOPED_TRACE(path);
    std::unique_ptr<THttpClient> client(NewClient());
    const QString slow = FailureOf(*client, QString::fromLatin1(path));
    EXPECT_TRUE(slow.contains(QStringLiteral("응답이 3초 안에 끝나지 않아"))) << slow.toStdString();
  }
  qunsetenv("KESTRIN_NET_TOTAL_TIMEOUT");
}

TEST_F(HttpClientTest, SlowButSteadyAnswerSucceeds) {
  // About 5 s in all with the 2 s limit, but never 2 s without a byte.
  std::unique_ptr<THttpClient> client(NewClient());
  EXPECT_EQ(client->Get(QStringLiteral("/slow")), QByteArray("slow-answer!"));
}

// A request that is called off from another thread ends within a moment, however long the
// server would keep it: a server that never answers, and one that trickles its answer.
TEST_F(HttpClientTest, ACalledOffRequestEndsWithoutAnError) {
  qputenv("KESTRIN_NET_TIMEOUT", "60");
  for (const char* path : {"/hang", "/slow"}) {
    SCOPED_TRACE(path);
    std::unique_ptr<THttpClient> client(NewClient());
    std::atomic<bool> cancel{false};
    EXPECT_TRUE(KestrinTest::EndsCalledOffWhenRaised(
        cancel, 300, [&] { client->Get(QString::fromLatin1(path), &cancel); }));
  }
  // A flag that stays down changes nothing.
  std::unique_ptr<THttpClient> client(NewClient());
  std::atomic<bool> down{false};
  EXPECT_EQ(client->Get(QStringLiteral("/binary"), &down).size(), 256);
}

TEST(HttpClient, DefaultServerIsTheShopsWebServer) {
  qputenv("KESTRIN_WEB_SERVER", "shop.example:8123");
  THttpClient client;
  EXPECT_EQ(client.Server(), QStringLiteral("shop.example:8123"));
  qunsetenv("KESTRIN_WEB_SERVER");
}

TEST(HttpClient, EncodeQueryValue) {
  const struct {
    QString In;
    QString Out;
  } cases[] = {
      {QStringLiteral("abc-XYZ_0.9~"), QStringLiteral("abc-XYZ_0.9~")},
      {QStringLiteral("photo&#1"), QStringLiteral("photo%26%231")},
      {QStringLiteral("a b+c=d/e?f%"), QStringLiteral("a%20b%2Bc%3Dd%2Fe%3Ff%25")},
      {QStringLiteral("사진"), QStringLiteral("%EC%82%AC%EC%A7%84")},
      {QString(), QString()},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeQueryValue(c.In), c.Out) << c.In.toStdString();
}

}  // namespace

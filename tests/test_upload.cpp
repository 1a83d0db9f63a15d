// The order upload dialog with real widgets against a real FTP server and a real web server.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <csignal>

#include "FtpTestServer.h"
#include "JpegDecode.h"
#include "QueuedInput.h"
#include "TestSupport.h"
#include "app/uEndSignals.h"
#include "export/uJpegEncoder.h"
#include "gfx/GR32.h"
#include "order/uUploadForm.h"
#include "ui/uBusyInput.h"
#include "ui/uForms.h"
#include "ui/uMessages.h"

using namespace Kestrin;
using namespace KestrinTest;

// Readable failure output for Qt strings.
void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}

namespace {

struct TBox {
  QString Caption, Text;
  TMsgIcon Icon;
};

const char* kDefaultStamp = "20261211153000";

// One order's world: FTP server, web server with a fixed clock, a browser that records the
// address it was started with, and a hook that answers every message box.
class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FSheet.SetImage(MakePatternImage(1500, 2100, 5));
    FBrowser = FTemp.filePath("browser.sh");
    QFile script(FBrowser);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\n")
                     .arg(FTemp.filePath("urls.txt"))
                     .toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("KESTRIN_BROWSER", FBrowser.toUtf8());
    SetMessageHook([this](const TMessageBoxRequest& r) {
      FBoxes.push_back({r.Caption, r.Text, r.Icon});
      return QMessageBox::Ok;
    });
  }
  void TearDown() override {
    SetMessageHook(nullptr);
    for (const char* name : {"KESTRIN_BROWSER", "KESTRIN_FTP_SERVER", "KESTRIN_WEB_SERVER",
                             "KESTRIN_FTP_PASSWORD", "KESTRIN_NET_TIMEOUT"})
      qunsetenv(name);
  }

  bool StartServers(const QStringList& ftpArgs = {}, const QStringList& webArgs = {}) {
    return StartOrderServers(FFtp, FWeb, ftpArgs, webArgs);
  }

  std::unique_ptr<TUploadForm> MakeForm(const QString& user = "guest", const QString& format = "7",
                                        const QString& item = "Index") {
    auto form = std::make_unique<TUploadForm>();
    form->FUserID = user;
    form->FSheet = &FSheet;
    form->FCartFormat = format;
    form->FItemName = item;
    form->FHttpApp = "3";
    return form;
  }

  // Shows the dialog modally, types the quantity and presses Start.
  int RunOrder(TUploadForm& form, const QString& qty) {
    QTimer::singleShot(0, &form, [&form, qty] {
      form.txtQty->SetText(qty);
      QTest::mouseClick(form.btnStart, Qt::LeftButton);
      // A dialog that stays open would block the test: close it, which ends with Cancel.
      if (form.isVisible() && !form.Busy()) form.reject();
    });
    return form.exec();
  }

  QByteArray Remote(const QString& path) const {
    QFile f(FFtp.Root() + '/' + path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  }
  QStringList RemoteFiles() const {
    QStringList files;
    QDir root(FFtp.Root());
    std::function<void(const QString&)> walk = [&](const QString& rel) {
      QDir d(root.filePath(rel));
      for (const QFileInfo& fi :
           d.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QString r = rel.isEmpty() ? fi.fileName() : rel + '/' + fi.fileName();
        if (fi.isDir())
          walk(r);
        else
          files << r;
      }
    };
    walk(QString());
    files.sort();
    return files;
  }
  // The FTP commands from the first store on, each temporary name replaced by T1, T2, ... in
  // the order of their first appearance.
  QStringList StoreCommands() const {
    QStringList out;
    QStringList temps;
    static const QRegularExpression temp(QStringLiteral("\\.upload-[0-9a-f]{16}\\.part"));
    bool started = false;
    for (QString line : FFtp.WorkCommands()) {
      if (line.startsWith("STOR ")) started = true;
      if (!started) continue;
      const auto m = temp.match(line);
      if (m.hasMatch()) {
        if (!temps.contains(m.captured())) temps << m.captured();
        line.replace(m.captured(), QStringLiteral("T%1").arg(temps.indexOf(m.captured()) + 1));
      }
      out << line;
    }
    return out;
  }
  QByteArray SheetJpeg(const TBitmap32& sheet) const {
    QBuffer stream;
    BitmapToJpegStream(sheet, stream);
    return stream.data();
  }
  QStringList BrowserUrls() const {
    QFile f(FTemp.filePath("urls.txt"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
  }
  // The browser is started detached: wait until it has written.
  QStringList WaitForBrowser() const {
    EXPECT_TRUE(QTest::qWaitFor([&] { return !BrowserUrls().isEmpty(); }, 60000));
    return BrowserUrls();
  }

  TBitmap32 FSheet;
  QTemporaryDir FTemp;
  QString FBrowser;
  TFtpTestServer FFtp;
  TServerProcess FWeb;
  std::vector<TBox> FBoxes;
};

}  // namespace

TEST_F(UploadTest, OneOrderStoresSheetThumbnailAndCartRecordAndOpensTheCartPage) {
  ASSERT_TRUE(StartServers());
  auto form = MakeForm();
  EXPECT_EQ(form->windowTitle(), "사진 업로드");
  EXPECT_EQ(form->lblMessage->text(), "수량을 입력해주세요");
  EXPECT_EQ(form->btnStart->text(), "시 작");
  EXPECT_EQ(form->txtQty->Text(), "0");

  EXPECT_EQ(RunOrder(*form, "007"), mrOk);
  EXPECT_TRUE(FBoxes.empty()) << FBoxes.front().Text.toStdString();
  EXPECT_EQ(form->lblMessage->text(), "이미지 전송 완료. 장바구니로 이동합니다.");
  EXPECT_FALSE(form->txtQty->isVisibleTo(form.get()));
  EXPECT_FALSE(form->btnStart->isEnabled());
  EXPECT_EQ(form->FileGauge->text(), "100%");
  EXPECT_TRUE(form->lblSpeed->text().endsWith(" KB/s"));

  const QString sheetName = "20261211153000_guest_Index.jpg";
  const QString cartName = "guest[20261211153000]_CartInfo.txt";
  EXPECT_EQ(RemoteFiles(), (QStringList{"images/thumbs/20261211/guest/" + sheetName,
                                        "test_images/20261211/guest/" + sheetName,
                                        "test_images/20261211/guest/" + cartName}));
  // The sheet: exactly the encoder's bytes of the order image.
  QBuffer expected;
  BitmapToJpegStream(FSheet, expected);
  EXPECT_TRUE(Remote("test_images/20261211/guest/" + sheetName) == expected.data());
  // The thumbnail: 96 x 96, the sheet fitted into columns 14..81, white beside it.
  const QImage thumb = DecodeJpegPlain(Remote("images/thumbs/20261211/guest/" + sheetName));
  ASSERT_EQ(thumb.size(), QSize(96, 96));
  // Brightness is kept at full resolution (colour is subsampled), so the picture is compared
  // by it against the sheet pixel each thumbnail pixel takes.
  auto luma = [](QRgb c) { return 0.299 * qRed(c) + 0.587 * qGreen(c) + 0.114 * qBlue(c); };
  double pictureDiff = 0;
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 96; ++x) {
      const QRgb got = thumb.pixel(x, y);
      if (x >= 14 && x < 82) {
        const int sx = static_cast<int>((2LL * (x - 14) + 1) * 1500 / (2 * 68));
        const int sy = static_cast<int>((2LL * y + 1) * 2100 / (2 * 96));
        pictureDiff += std::abs(luma(got) - luma(FSheet.Pixel(sx, sy)));
      } else {
        EXPECT_GE(std::min({qRed(got), qGreen(got), qBlue(got)}), 250) << x << "," << y;
      }
    }
  EXPECT_LT(pictureDiff / (68 * 96), 3.0);
  EXPECT_EQ(Remote("test_images/20261211/guest/" + cartName),
            QByteArray("20261211153000_guest_Index.jpg:0:0:0:0:0:0:007:0:0:0:Y:N:N:Y:N:N:N"));
  // Each file goes under a temporary name of its own in its folder; once all three are there
  // and the final names are free, they are renamed into place.
  const QString thumbs = "/images/thumbs/20261211/guest/";
  EXPECT_EQ(
      StoreCommands(),
      (QStringList{"STOR T1", "SIZE T1", "STOR " + thumbs + "T2", "SIZE " + thumbs + "T2",
                   "STOR T3", "SIZE T3", "SIZE " + sheetName, "SIZE " + thumbs + sheetName,
                   "SIZE " + cartName, "RNFR T1", "RNTO " + sheetName, "RNFR " + thumbs + "T2",
                   "RNTO " + thumbs + sheetName, "RNFR T3", "RNTO " + cartName}));
  EXPECT_EQ(WaitForBrowser(),
            QStringList{"http://" + FWeb.HostPort() +
                        "/mymenu/newp_bsprocess_test.html?cartinfo=guest%5B20261211153000%5D_"
                        "CartInfo.txt&dir=20261211&id=guest&httpapp=3"});
}

TEST_F(UploadTest, NamesAndCartRecordsFollowTheOrdersValues) {
  struct TCase {
    QString User, Stamp, Format, Item, Qty;
    QString Record;    // expected content of the cart file
    QString Sheet;     // expected remote path of the sheet
    QString Thumb;     // expected remote path of the thumbnail
    QString UrlQuery;  // expected query of the cart page
  };
  const std::vector<TCase> cases = {
      {"guest", kDefaultStamp, "6", "Index", "12",
       "20261211153000_guest_Index.jpg:0:0:0:0:0:12:0:0:0:0:Y:N:N:Y:N:N:N",
       "test_images/20261211/guest/20261211153000_guest_Index.jpg",
       "images/thumbs/20261211/guest/20261211153000_guest_Index.jpg",
       "cartinfo=guest%5B20261211153000%5D_CartInfo.txt&dir=20261211&id=guest&httpapp=3"},
      {"member7", kDefaultStamp, "8", "Index", "1", "",
       "test_images/20261211/member7/20261211153000_member7_Index.jpg",
       "images/thumbs/20261211/member7/20261211153000_member7_Index.jpg",
       "cartinfo=member7%5B20261211153000%5D_CartInfo.txt&dir=20261211&id=member7&httpapp=3"},
      {"kim chul", "20261211 1530", "7", "My Item", "2",
       "20261211 1530_kim chul_My Item.jpg:0:0:0:0:0:0:2:0:0:0:Y:N:N:Y:N:N:N",
       "test_images/20261211/kim chul/20261211 1530_kim chul_My Item.jpg",
       "images/thumbs/20261211/kim_chul/20261211_1530_kim_chul_My_Item.jpg",
       "cartinfo=kim%20chul%5B20261211%201530%5D_CartInfo.txt&dir=20261211&id=kim%20chul&"
       "httpapp=3"},
      {"홍길동&x=1", kDefaultStamp, "7", "Index", "3",
       "20261211153000_홍길동&x=1_Index.jpg:0:0:0:0:0:0:3:0:0:0:Y:N:N:Y:N:N:N",
       "test_images/20261211/홍길동&x=1/20261211153000_홍길동&x=1_Index.jpg",
       "images/thumbs/20261211/홍길동&x=1/20261211153000_홍길동&x=1_Index.jpg",
       "cartinfo=%ED%99%8D%EA%B8%B8%EB%8F%99%26x%3D1%5B20261211153000%5D_CartInfo.txt&dir="
       "20261211&id=%ED%99%8D%EA%B8%B8%EB%8F%99%26x%3D1&httpapp=3"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.User.toStdString() + " / " + c.Format.toStdString());
    FBoxes.clear();
    QFile::remove(FTemp.filePath("urls.txt"));
    FWeb.Stop();
    FFtp.Stop();
    ASSERT_TRUE(StartServers({}, {"--stamp=" + c.Stamp}));
    auto form = MakeForm(c.User, c.Format, c.Item);
    EXPECT_EQ(RunOrder(*form, c.Qty), mrOk);
    EXPECT_TRUE(FBoxes.empty());
    const QString folder = QFileInfo(c.Sheet).path();
    const QString cartName = c.User + '[' + c.Stamp + "]_CartInfo.txt";
    EXPECT_EQ(Remote(folder + '/' + cartName), c.Record.toUtf8());
    EXPECT_NE(Remote(c.Sheet), "<missing>");
    EXPECT_NE(Remote(c.Thumb), "<missing>");
    const QStringList urls = WaitForBrowser();
    ASSERT_EQ(urls.size(), 1);
    EXPECT_EQ(urls[0].section('?', 1), c.UrlQuery);
  }
}

// Every failure shows its error and ends with Cancel, so that the sheet keeps its photo; nothing
// of the order stays on the server, and no cart page is opened.
TEST_F(UploadTest, FailuresShowTheErrorAndEndWithCancel) {
  struct TCase {
    const char* Name;
    QStringList FtpArgs, WebArgs;
    QByteArray Password;
    bool StopFtp;
    QString Caption, TextPart;
    QStringList Stored;
  };
  const QString title = AppTitle();
  const std::vector<TCase> cases = {
      {"login refused",
       {},
       {},
       "wrong12",
       false,
       "FTP 에러",
       "FTP Error : FTP 서버에 로그인할 수 없습니다",
       {}},
      {"no server", {}, {}, "", true, "FTP 에러", "FTP Error : FTP 서버(127.0.0.1:", {}},
      {"stamp request fails",
       {},
       {"--status=500"},
       "",
       false,
       title,
       "서버 시각을 받아오지 못했습니다: HTTP/1.",
       {}},
      {"stamp is garbage",
       {},
       {"--stamp=<html>oops</html>"},
       "",
       false,
       title,
       "날짜와 시각이 아닙니다",
       {}},
      {"stamp is empty", {}, {"--stamp="}, "", false, title, "응답이 비어 있습니다", {}},
      {"stamp is short", {}, {"--stamp=2026121"}, "", false, title, "날짜와 시각이 아닙니다", {}},
      {"stamp has a line break",
       {},
       {"--stamp=20261211153000\r\n"},
       "",
       false,
       title,
       "날짜와 시각이 아닙니다",
       {}},
      {"folder refused",
       {"--refuse", "MKD=test_images"},
       {},
       "",
       false,
       title,
       "폴더를 만들지 못했습니다 (/test_images/20261211/guest): Refused by test server.",
       {}},
      {"sheet store refused",
       {"--refuse", "STOR"},
       {},
       "",
       false,
       title,
       "인화 사진을 올리지 못했습니다",
       {}},
      {"cart store refused",
       {"--refuse-nth", "STOR=3"},
       {},
       "",
       false,
       title,
       "주문 정보를 올리지 못했습니다",
       {}},
      {"sheet cut short but answered 226",
       {"--cut-stor-after", "300000"},
       {},
       "",
       false,
       title,
       "인화 사진을 올리지 못했습니다",
       {}},
      {"server stores more than was sent (ASCII mode)",
       {"--ascii-stor"},
       {},
       "",
       false,
       title,
       "인화 사진을 올리지 못했습니다",
       {}},
      {"no data connection in any mode",
       {"--refuse", "PORT", "--refuse", "EPSV", "--refuse", "PASV"},
       {},
       "",
       false,
       title,
       "FTP 서버와 데이터 연결을 만들 수 없습니다",
       {}},
      {"connection dropped during the sheet",
       {"--drop-stor-after", "200000"},
       {},
       "",
       false,
       title,
       "연결이 끊어져",
       {}},
      // The sheet and the thumbnail in place, the cart record's rename refused: they are
      // taken away again, and so are they on a server that does not rename when the cart
      // record cannot be stored under its name.
      {"cart record rename refused",
       {"--refuse-nth", "RNTO=3"},
       {},
       "",
       false,
       title,
       "주문 정보를 올리지 못했습니다",
       {}},
      {"cart record's direct store refused",
       {"--refuse", "RNFR", "--refuse-nth", "STOR=6"},
       {},
       "",
       false,
       title,
       "주문 정보를 올리지 못했습니다",
       {}},
      // A server that does not rename gets the sheet under its own name; the connection is
      // lost as it answers: logged in again, the client deletes the sheet and the rest.
      {"connection dropped at the sheet's direct store",
       {"--refuse", "RNFR", "--drop-reply", "STOR=4"},
       {},
       "",
       false,
       title,
       "인화 사진을 올리지 못했습니다",
       {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FBoxes.clear();
    FWeb.Stop();
    FFtp.Stop();
    QDir(FFtp.Root()).removeRecursively();
    ASSERT_TRUE(StartServers(c.FtpArgs, c.WebArgs));
    if (!c.Password.isEmpty()) qputenv("KESTRIN_FTP_PASSWORD", c.Password);
    if (c.StopFtp) FFtp.Stop();
    auto form = MakeForm();
    EXPECT_EQ(RunOrder(*form, "1"), mrCancel);
    qunsetenv("KESTRIN_FTP_PASSWORD");
    ASSERT_EQ(FBoxes.size(), 1u);
    EXPECT_EQ(FBoxes[0].Caption, c.Caption);
    EXPECT_TRUE(FBoxes[0].Text.contains(c.TextPart)) << FBoxes[0].Text.toStdString();
    if (QByteArray(c.Name).startsWith("no data")) {
      EXPECT_TRUE(FBoxes[0].Text.startsWith(c.TextPart)) << FBoxes[0].Text.toStdString();
    }
    EXPECT_FALSE(form->OrderSent());
    // Nothing of a failed order stays under an order's name, and its temporary files are
    // deleted, also after a lost connection (the client logs in again for it).
    EXPECT_EQ(RemoteFiles(), c.Stored);
    QTest::qWait(50);
    EXPECT_TRUE(BrowserUrls().isEmpty());
  }
}

TEST_F(UploadTest, ASilentServerEndsTheOrderAfterTheTimeLimit) {
  qputenv("KESTRIN_NET_TIMEOUT", "1");
  ASSERT_TRUE(StartServers({"--hang-on", "STOR"}));
  auto form = MakeForm();
  EXPECT_EQ(RunOrder(*form, "1"), mrCancel);
  ASSERT_EQ(FBoxes.size(), 1u);
  EXPECT_EQ(FBoxes[0].Caption, AppTitle());
  EXPECT_TRUE(FBoxes[0].Text.contains("1초 동안 응답하지 않아")) << FBoxes[0].Text.toStdString();
  EXPECT_TRUE(BrowserUrls().isEmpty());
}

// Quantities that are not above 0 ask again and leave the dialog open; nothing is sent.
TEST_F(UploadTest, QuantityNotAboveZeroAsksAgain) {
  ASSERT_TRUE(StartServers());
  auto form = MakeForm();
  form->show();
  // Typing takes digits only; the down arrow goes below 0.
  form->txtQty->SetText("");
  QTest::keyClicks(form->txtQty, "1x2");
  EXPECT_EQ(form->txtQty->Text(), "12");
  form->txtQty->SetText("0");
  QTest::keyClick(form->txtQty, Qt::Key_Down);
  EXPECT_EQ(form->txtQty->Text(), "-1");
  form->txtQty->stepBy(2);
  EXPECT_EQ(form->txtQty->Text(), "1");

  for (const char* qty : {"0", "", "-1", "abc", "99999999999"}) {
    SCOPED_TRACE(qty);
    FBoxes.clear();
    form->txtQty->SetText(qty);
    QTest::mouseClick(form->btnStart, Qt::LeftButton);
    ASSERT_EQ(FBoxes.size(), 1u);
    EXPECT_EQ(FBoxes[0].Caption, AppTitle());  // no title of its own
    EXPECT_EQ(FBoxes[0].Text, "수량을 입력해주세요");
    EXPECT_EQ(FBoxes[0].Icon, TMsgIcon::None);
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->txtQty->isVisible());
    EXPECT_TRUE(form->btnStart->isEnabled());
  }
  EXPECT_TRUE(FFtp.Commands().isEmpty());
}

// The dialog opens with the keyboard on the quantity, its text selected: a number typed
// replaces it and Enter starts the order. It shows what is ordered, and "취소" leaves it
// without sending anything while it is idle.
TEST_F(UploadTest, TheQuantityTakesTheFirstKeysAndTheDialogSaysWhatIsOrdered) {
  ASSERT_TRUE(StartServers());
  {
    auto form = MakeForm();
    form->FOrderTitle = QStringLiteral("여권 ( 3.5cm x 4.5cm )");
    form->FPhotoName = QStringLiteral("증명사진.jpg");
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_TRUE(form->txtQty->hasFocus());
    EXPECT_EQ(form->lblOrderType->text(), "여권 ( 3.5cm x 4.5cm )");
    EXPECT_EQ(form->lblPhotoName->text(), "증명사진.jpg");
    ASSERT_FALSE(form->imgSheet->pixmap().isNull());
    EXPECT_LE(form->imgSheet->pixmap().height(), form->imgSheet->height());
    EXPECT_TRUE(form->btnCancel->isVisible());
    QTest::keyClicks(QApplication::focusWidget(), "2");
    EXPECT_EQ(form->txtQty->Text(), "2");
    QTest::mouseClick(form->btnCancel, Qt::LeftButton);
    EXPECT_EQ(form->result(), mrCancel);
    EXPECT_FALSE(form->isVisible());
  }
  EXPECT_TRUE(FFtp.Commands().isEmpty());
}

// A user ID that cannot name a folder, or would break the cart record's fields (":"), is
// refused before anything goes to a server.
TEST_F(UploadTest, BadUserIDsAreRefusedBeforeSending) {
  ASSERT_TRUE(StartServers());
  const QString longID(65, 'k');
  for (const QString& user :
       {QStringLiteral("a/b"), QStringLiteral(".."), QStringLiteral("."), QStringLiteral("a\\b"),
        QStringLiteral("a\tb"), QStringLiteral("a\r\nDELE x"), QStringLiteral("kim:1"), QString(),
        QStringLiteral("  "), longID, QString(22, QChar(0xD64D)),
        QString::fromUtf8("\xc8\xab\xb1\xe6\xb5\xbf")}) {  // 홍길동 in CP949, unread
    SCOPED_TRACE(user.toStdString());
    FBoxes.clear();
    auto form = MakeForm(user);
    EXPECT_EQ(RunOrder(*form, "1"), mrCancel);
    ASSERT_EQ(FBoxes.size(), 1u);
    EXPECT_TRUE(FBoxes[0].Text.contains("사용자 ID")) << FBoxes[0].Text.toStdString();
  }
  EXPECT_TRUE(FFtp.Commands().isEmpty());
  EXPECT_TRUE(RemoteFiles().isEmpty());
}

// On a server that takes "~" for a folder of its own, the order stops in the folder walk:
// nothing is stored outside the order's folders.
TEST_F(UploadTest, UserIDThatTheServerExpandsStopsTheOrder) {
  ASSERT_TRUE(StartServers({"--expand-tilde"}));
  auto form = MakeForm("~");
  EXPECT_EQ(RunOrder(*form, "1"), mrCancel);
  ASSERT_EQ(FBoxes.size(), 1u);
  EXPECT_EQ(FBoxes[0].Caption, AppTitle());
  EXPECT_TRUE(FBoxes[0].Text.contains("대신")) << FBoxes[0].Text.toStdString();
  EXPECT_TRUE(RemoteFiles().isEmpty()) << RemoteFiles().join('|').toStdString();
  EXPECT_FALSE(form->OrderSent());
  QTest::qWait(50);
  EXPECT_TRUE(BrowserUrls().isEmpty());
}

// The order runs on a worker; these run fn on the GUI thread from there and wait until it has
// run, so that what fn does happens at that point of the transfer.
void OnGuiThread(QObject* context, const std::function<void()>& fn) {
  QMetaObject::invokeMethod(context, fn, Qt::BlockingQueuedConnection);
}

// The title bar's close button during a transfer neither closes the dialog nor turns the sent
// order into a Cancel.
TEST_F(UploadTest, ClosingDuringTheTransferKeepsTheOrder) {
  ASSERT_TRUE(StartServers());
  auto form = MakeForm();
  int closeTries = 0, stillVisible = 0;
  auto original = form->FtpClient->OnWork;
  form->FtpClient->OnWork = [&](TWorkMode mode, qint64 count) {
    OnGuiThread(form.get(), [&] {
      ++closeTries;
      if (!form->close()) ++stillVisible;
    });
    original(mode, count);
  };
  EXPECT_EQ(RunOrder(*form, "1"), mrOk);
  EXPECT_GT(closeTries, 0);
  EXPECT_EQ(stillVisible, closeTries);
  EXPECT_TRUE(form->OrderSent());
  EXPECT_TRUE(FBoxes.empty());
  EXPECT_EQ(WaitForBrowser().size(), 1);

  // Before Start the close button ends the dialog with Cancel.
  auto idle = MakeForm();
  QTimer::singleShot(0, idle.get(), [&] { idle->close(); });
  EXPECT_EQ(idle->exec(), mrCancel);
}

// Esc or "취소" while the sheet is being sent calls the order off: the dialog ends with Cancel
// and says nothing, and nothing of the order stays on the server, not even its temporary file.
TEST_F(UploadTest, EscOrCancelDuringTheTransferCallsTheOrderOff) {
  for (const bool esc : {true, false}) {
    SCOPED_TRACE(esc ? "Esc" : "취소");
    FBoxes.clear();
    FWeb.Stop();
    FFtp.Stop();
    QDir(FFtp.Root()).removeRecursively();
    QFile::remove(FFtp.Dir().filePath("commands.log"));
    ASSERT_TRUE(StartServers());
    auto form = MakeForm();
    bool called = false;
    auto original = form->FtpClient->OnWork;
    form->FtpClient->OnWork = [&](TWorkMode mode, qint64 count) {
      if (!called) {
        called = true;
        OnGuiThread(form.get(), [&] {
          EXPECT_TRUE(form->btnCancel->isEnabled());
          if (esc)
            QTest::keyClick(form.get(), Qt::Key_Escape);
          else
            QTest::mouseClick(form->btnCancel, Qt::LeftButton);
          // Taken: the dialog waits for the order to end.
          EXPECT_TRUE(form->isVisible());
          EXPECT_FALSE(form->btnCancel->isEnabled());
        });
      }
      original(mode, count);
    };
    EXPECT_EQ(RunOrder(*form, "1"), mrCancel);
    EXPECT_TRUE(called);
    EXPECT_TRUE(FBoxes.empty()) << FBoxes.front().Text.toStdString();
    EXPECT_FALSE(form->OrderSent());
    EXPECT_TRUE(RemoteFiles().isEmpty()) << RemoteFiles().join('|').toStdString();
    EXPECT_EQ(FFtp.WorkCommands().filter(QRegularExpression("^(RNFR|RNTO)")).size(), 0);
    QTest::qWait(50);
    EXPECT_TRUE(BrowserUrls().isEmpty());
  }
}

// A logout or shutdown (SIGTERM) while the sheet is being sent calls the order off as "취소"
// does, and the program is ended only once it has: nothing of the order stays on the server.
TEST_F(UploadTest, ASignalToEndCallsTheOrderOffBeforeTheEnd) {
  ASSERT_TRUE(StartServers());
  auto form = MakeForm();
  struct TEnd {
    int Calls = 0, Code = 0;
    bool OrderBusy = false;
  };
  auto end = std::make_shared<TEnd>();
  TUploadForm* order = form.get();
  InstallEndSignals([end, order](int code) {
    ++end->Calls;
    end->Code = code;
    end->OrderBusy = order->Busy();
  });
  const auto restore = qScopeGuard([] {
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) std::signal(signal, SIG_DFL);
  });
  bool raised = false;
  auto original = form->FtpClient->OnWork;
  form->FtpClient->OnWork = [&](TWorkMode mode, qint64 count) {
    if (!raised) {
      raised = true;
      // The signal is taken by the window's event loop, which calls the order off.
      OnGuiThread(order, [&] {
        std::raise(SIGTERM);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !order->btnCancel->isEnabled(); }, 60000));
      });
    }
    original(mode, count);
  };
  EXPECT_EQ(RunOrder(*form, "1"), mrCancel);
  ASSERT_TRUE(QTest::qWaitFor([&] { return end->Calls > 0; }, 60000));
  EXPECT_EQ(end->Calls, 1);
  EXPECT_EQ(end->Code, 128 + SIGTERM);
  EXPECT_FALSE(end->OrderBusy);
  EXPECT_FALSE(form->OrderSent());
  EXPECT_TRUE(RemoteFiles().isEmpty()) << RemoteFiles().join('|').toStdString();
  EXPECT_EQ(FFtp.WorkCommands().filter(QRegularExpression("^(RNFR|RNTO)")).size(), 0);
}

// While the server is silent the dialog goes on: its event loop turns, and Esc ends the wait at
// once instead of after the time limit, with nothing said and nothing left on the server.
TEST_F(UploadTest, ASilentServerCanBeLeftWithEsc) {
  qputenv("KESTRIN_NET_TIMEOUT", "600");
  ASSERT_TRUE(StartServers({"--hang-on", "STOR"}));
  auto form = MakeForm();
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (form->lblMessage->text() != "전송중") return;
    poll.stop();
    QTest::keyClick(form.get(), Qt::Key_Escape);
  });
  QTimer::singleShot(0, form.get(), [&] {
    form->txtQty->SetText("1");
    QTest::mouseClick(form->btnStart, Qt::LeftButton);
    poll.start(10);
  });
  EXPECT_EQ(form->exec(), mrCancel);
  EXPECT_TRUE(FBoxes.empty()) << FBoxes.front().Text.toStdString();
  EXPECT_FALSE(form->OrderSent());
  EXPECT_TRUE(RemoteFiles().isEmpty()) << RemoteFiles().join('|').toStdString();
}

// A click on the window behind, given while the order is sent, is dropped: it does not run
// once the dialog has closed.
TEST_F(UploadTest, ClicksGivenDuringTheUploadDoNotRunAfterwards) {
  ASSERT_TRUE(StartServers());
  QPushButton behind(QStringLiteral("주문하기"));
  behind.resize(120, 40);
  behind.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&behind));
  int clicks = 0;
  QObject::connect(&behind, &QPushButton::clicked, [&] { ++clicks; });
  auto form = MakeForm();
  auto original = form->FtpClient->OnWork;
  int queued = 0;
  form->FtpClient->OnWork = [&](TWorkMode mode, qint64 count) {
    if (queued++ < 3) OnGuiThread(form.get(), [&] { QueueClick(&behind); });
    original(mode, count);
  };
  // A click still waiting in the queue as the order ends: it comes out after the dialog
  // has closed, where no modal dialog blocks the window any more.
  QObject::connect(form.get(), &QDialog::finished, [&] { QueueClick(&behind); });
  EXPECT_EQ(RunOrder(*form, "1"), mrOk);
  EXPECT_GT(queued, 0);
  ASSERT_TRUE(QTest::qWaitFor([] { return !TBusyInput::Dropping(); }, 60000));
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(clicks, 0);
  QTest::mouseClick(&behind, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
}

TEST_F(UploadTest, BrowserThatCannotStartShowsTheAddress) {
  ASSERT_TRUE(StartServers());
  qputenv("KESTRIN_BROWSER", FTemp.filePath("no-such-browser").toUtf8());
  auto form = MakeForm();
  EXPECT_EQ(RunOrder(*form, "1"), mrOk);
  ASSERT_EQ(FBoxes.size(), 1u);
  EXPECT_TRUE(FBoxes[0].Text.contains("웹 브라우저를 열 수 없습니다"));
  EXPECT_TRUE(FBoxes[0].Text.contains(form->CartUrl()));
  EXPECT_TRUE(form->CartUrl().startsWith("http://" + FWeb.HostPort() + "/mymenu/"));
}

TEST_F(UploadTest, GaugeAndSpeedFollowTheWorkEvents) {
  TUploadForm form;
  form.FtpClientWorkBegin(TWorkMode::wmWrite, 2000);
  form.FtpClientWork(TWorkMode::wmWrite, 999);
  EXPECT_EQ(form.FileGauge->text(), "49%");
  EXPECT_EQ(form.lblSpeed->text(), "0 KB/s");  // within the first whole second
  form.FtpClientWork(TWorkMode::wmWrite, 5000);
  EXPECT_EQ(form.FileGauge->text(), "100%");
  // Two whole seconds ago: the rate stays over two seconds for a pause of up to a second here.
  form.FStartTime = QDateTime::currentDateTime().addMSecs(-2000);
  form.FtpClientWork(TWorkMode::wmWrite, 1234LL * 1024 * 2 + 600);
  EXPECT_EQ(form.lblSpeed->text(), "1,234 KB/s");
  // A wide rate is shown whole, right-aligned where the label ends.
  EXPECT_GE(form.lblSpeed->width(), form.lblSpeed->fontMetrics().horizontalAdvance("1,234 KB/s"));
  EXPECT_EQ(form.lblSpeed->geometry().right() + 1, 329);
  form.FtpClientWorkBegin(TWorkMode::wmRead, 0);
  form.FtpClientWork(TWorkMode::wmRead, 4096);
  EXPECT_EQ(form.FileGauge->text(), "0%");
}

// A store cut short names the sheet's size and what the server confirmed holding, not the
// client's internal counts.
TEST_F(UploadTest, ACutSheetReportsItsSizeAndWhatTheServerHad) {
  ASSERT_TRUE(StartServers({"--cut-stor-after", "300000"}));
  auto form = MakeForm();
  EXPECT_EQ(RunOrder(*form, "1"), mrCancel);
  ASSERT_EQ(FBoxes.size(), 1u);
  const QString sheetSize = QString::number(SheetJpeg(FSheet).size());
  static const QRegularExpression said(
      QStringLiteral("파일 크기 (\\d+) 바이트 중 서버가 받은 것은 (\\d+) 바이트"));
  const auto m = said.match(FBoxes[0].Text);
  ASSERT_TRUE(m.hasMatch()) << FBoxes[0].Text.toStdString();
  EXPECT_EQ(m.captured(1), sheetSize);
  EXPECT_GE(m.captured(2).toLongLong(), 300000);
  EXPECT_LT(m.captured(2).toLongLong(), sheetSize.toLongLong());
  EXPECT_TRUE(FBoxes[0].Text.contains("20261211153000_guest_Index.jpg"));
  EXPECT_FALSE(FBoxes[0].Text.contains(".upload-")) << FBoxes[0].Text.toStdString();
  EXPECT_TRUE(FFtp.WorkCommands().filter(QRegularExpression("^DELE ")).size() == 1);
}

// Two guests order in the same second and get the same stamp: the second order starts while the
// first is still sending its sheet, and finishes first. Both arrive whole, under names of their
// own; the later one took a new stamp for all three of its files.
TEST_F(UploadTest, RacingOrdersNeverReplaceEachOther) {
  // The server's clock: the same second for the first two requests, then one second later.
  ASSERT_TRUE(StartServers({}, {"--advance-every=2"}));
  TBitmap32 otherSheet;
  otherSheet.SetImage(MakePatternImage(1500, 2100, 77));
  auto first = MakeForm();
  auto second = MakeForm();
  second->FSheet = &otherSheet;
  int secondResult = -1;
  auto original = first->FtpClient->OnWork;
  // The first order's worker waits, its sheet half sent, until the second order has ended.
  first->FtpClient->OnWork = [&](TWorkMode mode, qint64 count) {
    if (secondResult < 0) {
      secondResult = 0;
      OnGuiThread(first.get(), [&] { secondResult = RunOrder(*second, "2"); });
    }
    original(mode, count);
  };
  EXPECT_EQ(RunOrder(*first, "1"), mrOk);
  EXPECT_EQ(secondResult, mrOk);
  ASSERT_TRUE(FBoxes.empty()) << FBoxes.front().Text.toStdString();

  const QString stamp0 = "20261211153000", stamp1 = "20261211153001";
  const QString folder = "test_images/20261211/guest/", thumbs = "images/thumbs/20261211/guest/";
  auto sheet = [](const QString& stamp) { return stamp + "_guest_Index.jpg"; };
  auto cart = [](const QString& stamp) { return "guest[" + stamp + "]_CartInfo.txt"; };
  EXPECT_EQ(RemoteFiles(),
            (QStringList{thumbs + sheet(stamp0), thumbs + sheet(stamp1), folder + sheet(stamp0),
                         folder + sheet(stamp1), folder + cart(stamp0), folder + cart(stamp1)}));
  // The second order (started later, finished first) kept the first stamp; each cart record
  // names its own sheet, whose bytes are that order's.
  EXPECT_EQ(Remote(folder + sheet(stamp0)), SheetJpeg(otherSheet));
  EXPECT_EQ(Remote(folder + sheet(stamp1)), SheetJpeg(FSheet));
  EXPECT_EQ(Remote(folder + cart(stamp0)),
            (sheet(stamp0) + ":0:0:0:0:0:0:2:0:0:0:Y:N:N:Y:N:N:N").toUtf8());
  EXPECT_EQ(Remote(folder + cart(stamp1)),
            (sheet(stamp1) + ":0:0:0:0:0:0:1:0:0:0:Y:N:N:Y:N:N:N").toUtf8());
  EXPECT_NE(Remote(thumbs + sheet(stamp0)), Remote(thumbs + sheet(stamp1)));
  EXPECT_EQ(second->SheetFileName(), sheet(stamp0));
  EXPECT_EQ(first->SheetFileName(), sheet(stamp1));
  EXPECT_TRUE(first->CartUrl().contains("cartinfo=guest%5B" + stamp1 + "%5D_CartInfo.txt"))
      << first->CartUrl().toStdString();
  // No name was renamed onto twice.
  const QStringList renames = FFtp.WorkCommands().filter(QRegularExpression("^RNTO "));
  EXPECT_EQ(renames.size(), 6);
  EXPECT_EQ(QSet<QString>(renames.begin(), renames.end()).size(), 6);
}

// When the server keeps giving the stamp whose names are taken, the order stops with a message
// after a few tries; the earlier order stays as it was and nothing of the later one remains.
TEST_F(UploadTest, TakenNamesWithoutANewStampStopTheOrder) {
  ASSERT_TRUE(StartServers());
  auto first = MakeForm();
  EXPECT_EQ(RunOrder(*first, "1"), mrOk);
  const QStringList before = RemoteFiles();
  const QByteArray sheetBefore =
      Remote("test_images/20261211/guest/20261211153000_guest_Index.jpg");
  TBitmap32 otherSheet;
  otherSheet.SetImage(MakePatternImage(1500, 2100, 78));
  auto second = MakeForm();
  second->FSheet = &otherSheet;
  EXPECT_EQ(RunOrder(*second, "5"), mrCancel);
  ASSERT_EQ(FBoxes.size(), 1u);
  EXPECT_TRUE(FBoxes[0].Text.contains("다른 주문이 이미 쓰고 있고"))
      << FBoxes[0].Text.toStdString();
  ASSERT_EQ(FBoxes.size(), 1u);
  EXPECT_EQ(RemoteFiles(), before);
  EXPECT_EQ(Remote("test_images/20261211/guest/20261211153000_guest_Index.jpg"), sheetBefore);
  EXPECT_FALSE(second->OrderSent());
}

// A server that does not rename gets the files under their final names directly, but only
// after the check that the names are free: a taken name still leads to a new stamp, and the
// file already there stays untouched.
TEST_F(UploadTest, AServerThatRefusesRenamingGetsDirectStoresAfterTheCheck) {
  ASSERT_TRUE(StartServers({"--refuse", "RNFR"}, {"--advance-every=1"}));
  FFtp.Create({"test_images/20261211/guest/20261211153000_guest_Index.jpg"}, "earlier order");
  auto form = MakeForm();
  EXPECT_EQ(RunOrder(*form, "3"), mrOk);
  EXPECT_TRUE(FBoxes.empty()) << FBoxes.front().Text.toStdString();
  const QString sheetName = "20261211153001_guest_Index.jpg";
  const QString cartName = "guest[20261211153001]_CartInfo.txt";
  const QString thumbs = "/images/thumbs/20261211/guest/";
  EXPECT_EQ(Remote("test_images/20261211/guest/20261211153000_guest_Index.jpg"), "earlier order");
  EXPECT_EQ(Remote("test_images/20261211/guest/" + sheetName), SheetJpeg(FSheet));
  EXPECT_EQ(Remote("test_images/20261211/guest/" + cartName),
            (sheetName + ":0:0:0:0:0:0:3:0:0:0:Y:N:N:Y:N:N:N").toUtf8());
  EXPECT_EQ(RemoteFiles(), (QStringList{"images/thumbs/20261211/guest/" + sheetName,
                                        "test_images/20261211/guest/20261211153000_guest_Index.jpg",
                                        "test_images/20261211/guest/" + sheetName,
                                        "test_images/20261211/guest/" + cartName}));
  // The stamp's names were taken: the cart record (which names the sheet) went again under a
  // new temporary name; then the free-name check, the refused rename and direct stores.
  EXPECT_EQ(StoreCommands(), (QStringList{"STOR T1",
                                          "SIZE T1",
                                          "STOR " + thumbs + "T2",
                                          "SIZE " + thumbs + "T2",
                                          "STOR T3",
                                          "SIZE T3",
                                          "SIZE 20261211153000_guest_Index.jpg",
                                          "DELE T3",
                                          "STOR T4",
                                          "SIZE T4",
                                          "SIZE " + sheetName,
                                          "SIZE " + thumbs + sheetName,
                                          "SIZE " + cartName,
                                          "RNFR T1",
                                          "DELE T1",
                                          "STOR " + sheetName,
                                          "SIZE " + sheetName,
                                          "DELE " + thumbs + "T2",
                                          "STOR " + thumbs + sheetName,
                                          "SIZE " + thumbs + sheetName,
                                          "DELE T4",
                                          "STOR " + cartName,
                                          "SIZE " + cartName}));
  EXPECT_TRUE(form->CartUrl().contains("%5B20261211153001%5D")) << form->CartUrl().toStdString();
}

// The connection is lost right after the server renamed a file into place, before its answer
// came: logged in again, the client sees the rename done and goes on. The order is in place
// whole and succeeds, instead of being reported lost and sent again as a second order (the
// cart record's rename, the last), or left half in place (the thumbnail's, in the middle).
TEST_F(UploadTest, AConnectionLostAtARenameStillPlacesTheWholeOrder) {
  for (const char* nth : {"RNTO=3", "RNTO=2"}) {
    SCOPED_TRACE(nth);
    FBoxes.clear();
    FWeb.Stop();
    FFtp.Stop();
    QDir(FFtp.Root()).removeRecursively();
    ASSERT_TRUE(StartServers({"--drop-reply", nth}));
    const auto logins = [&] { return FFtp.Commands().filter(QRegularExpression("^USER ")).size(); };
    const qsizetype loginsBefore = logins();
    auto form = MakeForm();
    EXPECT_EQ(RunOrder(*form, "2"), mrOk);
    EXPECT_TRUE(FBoxes.empty()) << FBoxes.front().Text.toStdString();
    const QString sheetName = "20261211153000_guest_Index.jpg";
    const QString cartName = "guest[20261211153000]_CartInfo.txt";
    EXPECT_EQ(RemoteFiles(), (QStringList{"images/thumbs/20261211/guest/" + sheetName,
                                          "test_images/20261211/guest/" + sheetName,
                                          "test_images/20261211/guest/" + cartName}));
    EXPECT_EQ(Remote("test_images/20261211/guest/" + sheetName), SheetJpeg(FSheet));
    EXPECT_EQ(Remote("test_images/20261211/guest/" + cartName),
              (sheetName + ":0:0:0:0:0:0:2:0:0:0:Y:N:N:Y:N:N:N").toUtf8());
    EXPECT_EQ(logins() - loginsBefore, 2);  // logged in again after the lost connection
    EXPECT_TRUE(form->OrderSent());
  }
}

// The connection is lost as the server renames the cart record into place, and the server
// refuses every later login: whether the order went in cannot be known (here it did). The
// customer is told to look at the cart before ordering again, not that the order failed,
// and the files in place stay.
TEST_F(UploadTest, AnOrderWhoseCartRecordMayBeInPlaceIsNotReportedLost) {
  ASSERT_TRUE(StartServers({"--drop-reply", "RNTO=3", "--refuse-nth", "USER=2", "--refuse-nth",
                            "USER=3", "--refuse-nth", "USER=4"}));
  auto form = MakeForm();
  EXPECT_EQ(RunOrder(*form, "2"), mrCancel);
  ASSERT_EQ(FBoxes.size(), 1u);
  EXPECT_TRUE(FBoxes[0].Text.contains("장바구니에서 이 주문이 있는지 확인해 주세요"))
      << FBoxes[0].Text.toStdString();
  EXPECT_FALSE(form->OrderSent());
  const QString sheetName = "20261211153000_guest_Index.jpg";
  const QString cartName = "guest[20261211153000]_CartInfo.txt";
  EXPECT_EQ(RemoteFiles(), (QStringList{"images/thumbs/20261211/guest/" + sheetName,
                                        "test_images/20261211/guest/" + sheetName,
                                        "test_images/20261211/guest/" + cartName}));
}

// On a server that does not replace files, another order may take a name between the check
// and the rename: the refused rename leads to a new stamp, and files already renamed go back
// under their temporary names first. The other order's file stays as it is.
TEST_F(UploadTest, ANameTakenJustBeforeTheRenameLeadsToANewStamp) {
  const QString sheet0 = "20261211153000_guest_Index.jpg";
  const QString thumbs = "/images/thumbs/20261211/guest/";
  struct TCase {
    const char* Name;
    QString TakenAt;  // RNTO argument the other order takes
    QStringList Renames;
  };
  const std::vector<TCase> cases = {
      {"the sheet's name",
       sheet0,
       {"RNFR T1", "RNTO " + sheet0, "RNFR T1", "RNTO 20261211153001_guest_Index.jpg"}},
      {"the thumbnail's name",
       thumbs + sheet0,
       {"RNFR T1", "RNTO " + sheet0, "RNFR " + thumbs + "T2", "RNTO " + thumbs + sheet0,
        "RNFR " + sheet0, "RNTO T1", "RNFR T1", "RNTO 20261211153001_guest_Index.jpg"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FBoxes.clear();
    FWeb.Stop();
    FFtp.Stop();
    QDir(FFtp.Root()).removeRecursively();
    QFile::remove(FFtp.Dir().filePath("commands.log"));
    ASSERT_TRUE(StartServers({"--rnto-taken", c.TakenAt}, {"--advance-every=1"}));
    auto form = MakeForm();
    EXPECT_EQ(RunOrder(*form, "1"), mrOk);
    EXPECT_TRUE(FBoxes.empty()) << FBoxes.front().Text.toStdString();
    const QString taken =
        c.TakenAt.startsWith('/') ? c.TakenAt.mid(1) : "test_images/20261211/guest/" + c.TakenAt;
    EXPECT_EQ(Remote(taken), "another order");
    const QString sheet1 = "test_images/20261211/guest/20261211153001_guest_Index.jpg";
    EXPECT_EQ(Remote(sheet1), SheetJpeg(FSheet));
    EXPECT_EQ(Remote("test_images/20261211/guest/guest[20261211153001]_CartInfo.txt"),
              ("20261211153001_guest_Index.jpg:0:0:0:0:0:0:1:0:0:0:Y:N:N:Y:N:N:N"));
    EXPECT_EQ(RemoteFiles().size(), 4) << RemoteFiles().join('|').toStdString();
    EXPECT_EQ(StoreCommands().filter(QRegularExpression("^RN")).mid(0, c.Renames.size()),
              c.Renames);
  }
}

// A server that refuses active data connections gets the order over passive ones.
TEST_F(UploadTest, RefusedActiveModeFallsBackToPassive) {
  ASSERT_TRUE(StartServers({"--refuse", "PORT"}));
  auto form = MakeForm();
  EXPECT_EQ(RunOrder(*form, "1"), mrOk);
  EXPECT_TRUE(FBoxes.empty()) << FBoxes.front().Text.toStdString();
  EXPECT_EQ(Remote("test_images/20261211/guest/20261211153000_guest_Index.jpg"), SheetJpeg(FSheet));
  // One refused PORT, then every listing and store over its own passive connection.
  const QStringList commands = FFtp.Commands();
  EXPECT_EQ(commands.filter(QRegularExpression("^PORT ")).size(), 1);
  EXPECT_EQ(commands.filter(QRegularExpression("^EPSV")).size(),
            commands.filter(QRegularExpression("^(LIST|STOR)")).size());
}

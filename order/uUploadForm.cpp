#include "order/uUploadForm.h"

#include <unistd.h>
#include <QBuffer>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QShowEvent>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>
#include <limits>
#include <optional>

#include "common/uErrors.h"
#include "common/uSettings.h"
#include "export/uJpegEncoder.h"
#include "gfx/GR32.h"
#include "net/uHttpClient.h"
#include "net/uNetCancelled.h"
#include "order/uUtils.h"
#include "sheet/uUtils.h"
#include "ui/uBusyInput.h"
#include "ui/uFormSizes.h"
#include "ui/uForms.h"
#include "ui/uMessages.h"

namespace Kestrin {

namespace {

const QString kAskQty = QStringLiteral("수량을 입력해주세요");
const QString kCartTemplate6 = QStringLiteral("[FILENAME]:0:0:0:0:0:[QTY]:0:0:0:0:Y:N:N:Y:N:N:N");
const QString kCartTemplate7 = QStringLiteral("[FILENAME]:0:0:0:0:0:0:[QTY]:0:0:0:Y:N:N:Y:N:N:N");
constexpr int kThumbSize = 96;
constexpr qsizetype kMaxUserIDBytes = 64;

// How often the worker hands the transfer's progress to the GUI thread at most: the gauge
// moves smoothly, and the GUI thread is not flooded with a call for every block.
constexpr qint64 kWorkPostMs = 20;

// Replaces the first "[FILENAME]" and the first "[QTY]" of the template. Both places are
// found in the template itself, so a name that happens to contain "[QTY]" stays intact.
QString FillCartRecord(const QString& tmpl, const QString& fileName, const QString& qty) {
  const QString fileTag = QStringLiteral("[FILENAME]");
  const QString qtyTag = QStringLiteral("[QTY]");
  const qsizetype filePos = tmpl.indexOf(fileTag);
  const qsizetype qtyPos = tmpl.indexOf(qtyTag);
  if (filePos < 0 && qtyPos < 0) return tmpl;
  QString out;
  qsizetype at = 0;
  auto put = [&](qsizetype pos, const QString& tag, const QString& value) {
    out += tmpl.mid(at, pos - at);
    out += value;
    at = pos + tag.size();
  };
  if (filePos >= 0 && (qtyPos < 0 || filePos < qtyPos)) {
    put(filePos, fileTag, fileName);
    if (qtyPos >= 0) put(qtyPos, qtyTag, qty);
  } else {
    put(qtyPos, qtyTag, qty);
    if (filePos >= 0) put(filePos, fileTag, fileName);
  }
  out += tmpl.mid(at);
  return out;
}

}  // namespace

// --- TSpinEdit -----------------------------------------------------------------------------

TSpinEdit::TSpinEdit(QWidget* parent) : QAbstractSpinBox(parent) {
  setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  lineEdit()->setText(QStringLiteral("0"));
}

QString TSpinEdit::Text() const {
  return lineEdit()->text();
}

void TSpinEdit::SetText(const QString& text) {
  lineEdit()->setText(text);
}

int TSpinEdit::Value() const {
  bool ok = false;
  const int v = Text().toInt(&ok, 10);
  return ok ? v : 0;
}

void TSpinEdit::stepBy(int steps) {
  const qint64 next = static_cast<qint64>(Value()) + steps;
  const qint64 clamped =
      std::clamp<qint64>(next, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  SetText(QString::number(clamped));
}

QAbstractSpinBox::StepEnabled TSpinEdit::stepEnabled() const {
  return StepUpEnabled | StepDownEnabled;
}

QValidator::State TSpinEdit::validate(QString& input, int& /*pos*/) const {
  for (qsizetype i = 0; i < input.size(); ++i) {
    const QChar c = input[i];
    if (c >= '0' && c <= '9') continue;
    if (c == '-' && i == 0) continue;
    return QValidator::Invalid;
  }
  return QValidator::Acceptable;
}

// --- TGauge ----------------------------------------------------------------------------------

TGauge::TGauge(QWidget* parent) : QProgressBar(parent) {
  setRange(0, 100);
  setValue(0);
  setTextVisible(true);
}

void TGauge::SetMaxValue(qint64 max) {
  FMaxValue = std::max<qint64>(0, max);
  FProgress = std::clamp<qint64>(FProgress, 0, FMaxValue);
  Update();
}

void TGauge::SetProgress(qint64 progress) {
  FProgress = std::clamp<qint64>(progress, 0, FMaxValue);
  Update();
}

int TGauge::Percent() const {
  if (FMaxValue <= 0) return 0;
  return static_cast<int>(FProgress * 100 / FMaxValue);
}

QString TGauge::text() const {
  return QString::number(Percent()) + Suffix;
}

void TGauge::Update() {
  setValue(Percent());
  update();
}

// --- TUploadForm ---------------------------------------------------------------------------

TUploadForm::TUploadForm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                         Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint),
      FtpClient(std::make_unique<TFtpClient>()),
      HttpClient(std::make_unique<THttpClient>()) {
  setObjectName(QStringLiteral("TUploadForm"));
  setWindowTitle(QStringLiteral("사진 업로드"));
  sPanel1 = new QFrame(this);
  sPanel1->setObjectName(QStringLiteral("sPanel1"));

  imgSheet = new QLabel(sPanel1);
  imgSheet->setObjectName(QStringLiteral("imgSheet"));
  imgSheet->setFrameShape(QFrame::Box);
  imgSheet->setAlignment(Qt::AlignCenter);
  lblOrderType = new QLabel(sPanel1);
  lblOrderType->setObjectName(QStringLiteral("lblOrderType"));
  QFont bold = lblOrderType->font();
  bold.setBold(true);
  lblOrderType->setFont(bold);
  lblPhotoName = new QLabel(sPanel1);
  lblPhotoName->setObjectName(QStringLiteral("lblPhotoName"));
  lblPhotoName->setTextFormat(Qt::PlainText);  // the photo's name as it is, tags and all

  lblMessage = new QLabel(kAskQty, sPanel1);
  lblMessage->setObjectName(QStringLiteral("lblMessage"));

  // lblSpeed lies under txtQty and shows once the quantity field is hidden.
  lblSpeed = new QLabel(sPanel1);
  lblSpeed->setObjectName(QStringLiteral("lblSpeed"));
  lblSpeed->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  txtQty = new TSpinEdit(sPanel1);
  txtQty->setObjectName(QStringLiteral("txtQty"));
  txtQty->setAccessibleName(QStringLiteral("수량"));

  FileGauge = new TGauge(sPanel1);
  FileGauge->setObjectName(QStringLiteral("FileGauge"));
  FileGauge->setAccessibleName(QStringLiteral("보낸 양"));

  btnCancel = new QPushButton(QStringLiteral("취소"), sPanel1);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  btnCancel->setAutoDefault(false);

  btnStart = new QPushButton(QStringLiteral("시 작"), sPanel1);
  btnStart->setObjectName(QStringLiteral("btnStart"));
  btnStart->setAccessibleName(QStringLiteral("시작"));
  btnStart->setDefault(true);

  PlaceControls();

  setTabOrder(txtQty, btnStart);
  setTabOrder(btnStart, btnCancel);
  txtQty->setFocus();

  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });

  connect(btnStart, &QPushButton::clicked, this,
          [this] { GuardHandler(this, [this] { btnStartClick(); }); });
  // The client's work events come on the order's worker: they go to the GUI thread as queued
  // calls, the beginning of each transfer always, its progress at most every kWorkPostMs and
  // at its end.
  FtpClient->OnWorkBegin = [this](TWorkMode mode, qint64 max) {
    FWorkMax = max;
    FWorkPosted.start();
    TJob::Post(this, [this, mode, max] { FtpClientWorkBegin(mode, max); });
  };
  FtpClient->OnWork = [this](TWorkMode mode, qint64 count) {
    const bool last = FWorkMax > 0 && count >= FWorkMax;
    if (!last && FWorkPosted.isValid() && FWorkPosted.elapsed() < kWorkPostMs) return;
    FWorkPosted.start();
    TJob::Post(this, [this, mode, count] { FtpClientWork(mode, count); });
  };

  if (owner) {
    const QRect o = owner->frameGeometry();
    move(o.center() - QPoint(width() / 2, height() / 2));
  }
}

void TUploadForm::PlaceControls() {
  // At the program's font the dialog is 337 x 184: a strip of 84 that shows what is ordered
  // (the sheet's picture 50 x 70 at (8, 8), the type and the photo's name 261 x 21 at x 68),
  // then the order's controls as the dialog of 337 x 100 has them, 84 lower: the status line
  // 257 x 21 at (8, 8), the quantity 49 x 21 at (281, 5) with the speed (57 x 17) under it,
  // the gauge 321 x 25 at (8, 32) and the buttons 75 x 25 at y 67, right-aligned. These sizes
  // are the least; a larger font or a longer message makes the controls as large as their
  // texts need and the dialog grows with them.
  imgSheet->setFixedSize(50, 70);  // the sheet's 5 : 7
  for (QLabel* label : {lblOrderType, lblPhotoName}) label->setMinimumSize(261, 21);
  // The status line takes what the quantity (or the speed) leaves of the gauge's width.
  lblMessage->setMinimumHeight(21);
  lblSpeed->setMinimumSize(57, 17);
  txtQty->setFixedWidth(49);
  txtQty->setMinimumHeight(21);
  txtQty->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  FileGauge->setMinimumSize(321, 25);
  FileGauge->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
  FitButton(btnCancel, QSize(75, 25));
  FitButton(btnStart, QSize(75, 25));

  auto* names = new QVBoxLayout;
  names->setContentsMargins(0, 6, 0, 0);
  names->setSpacing(5);
  names->addWidget(lblOrderType);
  names->addWidget(lblPhotoName);
  names->addStretch(1);
  auto* strip = new QHBoxLayout;
  strip->setSpacing(10);
  strip->addWidget(imgSheet, 0, Qt::AlignTop);
  strip->addLayout(names, 1);

  // The quantity and the speed share one place at the right of the status line; the
  // quantity field reaches 3 pixels higher than the two labels.
  auto* message = new QVBoxLayout;
  message->setContentsMargins(0, 3, 0, 0);
  message->addWidget(lblMessage);
  auto* speed = new QVBoxLayout;
  speed->setContentsMargins(0, 3, 0, 0);
  speed->addWidget(lblSpeed, 0, Qt::AlignRight | Qt::AlignTop);
  speed->addStretch(1);
  auto* status = new QGridLayout;
  status->setContentsMargins(0, 0, 0, 0);
  status->setHorizontalSpacing(7);
  status->addLayout(message, 0, 0);
  status->addLayout(speed, 0, 1);
  status->addWidget(txtQty, 0, 1, Qt::AlignRight | Qt::AlignTop);
  status->setColumnStretch(0, 1);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 0, 1, 0);
  buttons->setSpacing(8);
  buttons->addStretch(1);
  buttons->addWidget(btnCancel);
  buttons->addWidget(btnStart);

  auto* column = new QVBoxLayout(sPanel1);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(0);
  column->addLayout(strip);
  column->addSpacing(11);
  column->addLayout(status);
  column->addSpacing(3);
  column->addWidget(FileGauge);
  column->addSpacing(10);
  column->addLayout(buttons);

  auto* whole = new QVBoxLayout(this);
  whole->setContentsMargins(0, 0, 0, 0);
  whole->addWidget(sPanel1);
  // A dialog frame of fixed size: the size its controls need, at least the one above.
  whole->setSizeConstraint(QLayout::SetFixedSize);
  // The places hold before the dialog is first shown.
  whole->activate();
  column->activate();
}

TUploadForm::~TUploadForm() = default;

QString TUploadForm::UserIDProblem(const QString& userID) {
  if (userID.isEmpty()) return QStringLiteral("사용자 ID가 비어 있어 주문할 수 없습니다");
  // Only blanks would name no folder at all: the folder walk skips such a name, and the
  // order would land in the day folder instead of the user's.
  if (userID.trimmed().isEmpty() || userID == QLatin1String(".") || userID == QLatin1String(".."))
    return QStringLiteral("사용자 ID \"%1\"(으)로는 주문 폴더를 만들 수 없습니다").arg(userID);
  // The ID names two folders and three files; servers refuse or stall on very long names.
  if (userID.toUtf8().size() > kMaxUserIDBytes)
    return QStringLiteral("사용자 ID가 너무 깁니다 (최대 %1바이트). 주문할 수 없습니다")
        .arg(kMaxUserIDBytes);
  for (QChar c : userID) {
    if (c == '/' || c == '\\')
      return QStringLiteral("사용자 ID에 \"/\" 또는 \"\\\" 문자가 있어 주문할 수 없습니다");
    if (c.unicode() < 32 || c.unicode() == 127)
      return QStringLiteral("사용자 ID에 제어 문자가 있어 주문할 수 없습니다");
    // The ID goes into the sheet's name, which the cart record carries among fields
    // separated by ":": one more would shift every field after it.
    if (c == ':') return QStringLiteral("사용자 ID에 \":\" 문자가 있어 주문할 수 없습니다");
    // What could not be read (an ID given on the command line in CP949, from a terminal that
    // is not UTF-8) would file the order under question marks.
    if (c == QChar::ReplacementCharacter)
      return QStringLiteral("사용자 ID에 읽을 수 없는 글자가 있어 주문할 수 없습니다");
  }
  return QString();
}

void TUploadForm::SetMessage(const QString& text) {
  lblMessage->setText(text);
}

void TUploadForm::PostMessage(const QString& text) {
  TJob::Post(this, [this, text] { SetMessage(text); });
}

// What the order's job hands back to the dialog.
struct TUploadForm::TOrderOutcome {
  enum class TKind {
    Sent,          // the cart record is on the server
    Cancelled,     // called off: nothing to say
    FtpError,      // connecting or logging in failed
    NotConnected,  // no connection after connecting
    Failed         // a later step failed
  };
  TKind Kind = TKind::Failed;
  QString Text;  // the error's text
  QString SheetName;
  QString CartUrl;
  QString BrowserProblem;
};

void TUploadForm::btnStartClick() {
  if (FBusy) return;
  // Zero, a negative number, an empty text or one that is no number: ask again.
  if (txtQty->Value() <= 0) {
    ShowInfo(this, QString(), kAskQty);
    return;
  }
  QString problem = UserIDProblem(FUserID);
  if (problem.isEmpty() && (!FSheet || FSheet->Empty()))
    problem = QStringLiteral("주문할 인화 시트가 없습니다");
  if (!problem.isEmpty()) {
    ShowInfo(this, QString(), problem);
    done(mrCancel);
    return;
  }

  FBusy = true;
  btnStart->setEnabled(false);
  txtQty->hide();
  // The keyboard goes to the dialog itself: a key meant for the quantity does nothing, and
  // Esc calls the order off. "취소" stays for the same.
  setFocus(Qt::OtherFocusReason);
  SetMessage(QStringLiteral("서버에 연결 중 입니다."));
  auto outcome = std::make_shared<TOrderOutcome>();
  const QString qty = txtQty->Text();
  FJob.Start(
      this, [this, qty, outcome] { RunOrder(qty, *outcome); },
      [this, outcome] { OrderFinished(*outcome); });
}

void TUploadForm::RunOrder(const QString& qty, TOrderOutcome& outcome) {
  using TKind = TOrderOutcome::TKind;
  FtpClient->CancelFlag = &FJob.CancelFlag();
  try {
    bool connected = true;
    try {
      FtpClient->Connect();
    } catch (const ENetCancelled&) {
      throw;
    } catch (const EKestrinError& e) {
      outcome.Kind = TKind::FtpError;
      outcome.Text = e.Text();
      connected = false;
    }
    if (connected) {
      if (FtpClient->Connected())
        SendOrder(qty, outcome);
      else
        outcome.Kind = TKind::NotConnected;
    }
  } catch (const ENetCancelled&) {
    outcome.Kind = TKind::Cancelled;
  } catch (const std::exception& e) {
    outcome.Kind = TKind::Failed;
    outcome.Text = ErrorText(e);
  } catch (...) {
    outcome.Kind = TKind::Failed;
    outcome.Text = QStringLiteral("알 수 없는 오류가 발생했습니다");
  }
  FtpClient->Disconnect();
  FtpClient->CancelFlag = nullptr;
}

void TUploadForm::OrderFinished(const TOrderOutcome& outcome) {
  using TKind = TOrderOutcome::TKind;
  FBusy = false;
  // A click or key given during the order that the event loop has not delivered yet goes too:
  // it must not reach the window behind once the dialog has closed.
  TBusyInput::DropPendingInput();
  FSheetName = outcome.SheetName;
  const bool sent = outcome.Kind == TKind::Sent;
  if (sent) {
    FOrderSent = true;
    FCartUrl = outcome.CartUrl;
  }
  switch (outcome.Kind) {
    case TKind::FtpError:
      ShowMessageBox(this,
                     {QStringLiteral("FTP 에러"), QStringLiteral("FTP Error : ") + outcome.Text,
                      TMsgIcon::None, QMessageBox::Ok, QMessageBox::Ok});
      break;
    case TKind::NotConnected:
      ShowMessageBox(this, {QStringLiteral("네트워크 에러"),
                            QStringLiteral("인터넷 연결을 확인 후 다시 시도해주세요"),
                            TMsgIcon::None, QMessageBox::Ok, QMessageBox::Ok});
      break;
    case TKind::Failed:
      ShowStandardError(this, outcome.Text);
      break;
    case TKind::Sent:
      if (!outcome.BrowserProblem.isEmpty()) ShowInfo(this, QString(), outcome.BrowserProblem);
      break;
    case TKind::Cancelled:
      break;
  }
  // Only an order whose cart record is on the server counts as sent; otherwise the caller
  // keeps the sheet's photo so that the order can be tried again.
  done(sent ? mrOk : mrCancel);
}

QString TUploadForm::FetchServerStamp() {
  QByteArray body;
  try {
    body = HttpClient->Get(QStringLiteral("/OneClick/NowDateTime.html"), &FJob.CancelFlag());
  } catch (const ENetCancelled&) {
    throw;
  } catch (const EKestrinError& e) {
    throw EKestrinError(QStringLiteral("서버 시각을 받아오지 못했습니다: ") + e.Text());
  }
  const QString stamp = QString::fromUtf8(body);
  // The stamp names the day folder (its first 8 characters) and the order's files, so it
  // must look like one: 8 digits first, then only digits, blanks, "-", "_" or ".".
  bool ok = stamp.size() >= 8 && stamp.size() <= 32;
  for (qsizetype i = 0; ok && i < stamp.size(); ++i) {
    const QChar c = stamp[i];
    const bool digit = c >= '0' && c <= '9';
    ok = digit || (i >= 8 && (c == ' ' || c == '-' || c == '_' || c == '.'));
  }
  if (!ok) {
    QString shown = stamp.left(40);
    for (QChar& c : shown)
      if (c.unicode() < 32) c = ' ';
    throw EKestrinError(
        stamp.isEmpty()
            ? QStringLiteral("서버 시각을 받아오지 못했습니다: 웹 서버의 응답이 비어 있습니다")
            : QStringLiteral("서버 시각을 받아오지 못했습니다: 웹 서버의 응답(\"%1\")이 "
                             "날짜와 시각이 아닙니다")
                  .arg(shown));
  }
  return stamp;
}

void TUploadForm::SendOrder(const QString& qty, TOrderOutcome& outcome) {
  const QString tmpl = FCartFormat == QLatin1String("6")   ? kCartTemplate6
                       : FCartFormat == QLatin1String("7") ? kCartTemplate7
                                                           : QString();
  if (!FtpClient->Connected())
    throw EKestrinError(
        QStringLiteral("FTP 서버와의 연결이 끊어져 주문을 마치지 못했습니다. 다시 시도해 주세요"));
  // The sheet and its thumbnail do not depend on the stamp: encoded once, whatever names the
  // order ends up with.
  const QByteArray sheetBytes = SheetJpeg();
  const QByteArray thumbBytes = ThumbnailJpeg();

  TOrderStoreHooks hooks;
  hooks.FetchStamp = [this] { return FetchServerStamp(); };
  hooks.Layout = [&](const QString& stamp) {
    const QString day = stamp.left(8);
    const QString thumbFolder = QStringLiteral("/images/thumbs/") + day + '/' + FUserID;
    const QString orderFolder = QStringLiteral("/test_images/") + day + '/' + FUserID;
    // The thumbnail is stored under its path with blanks made "_", so that is the folder it
    // needs; with a blank in the user ID the two differ.
    const QString thumbStoreFolder = QString(thumbFolder).replace(' ', '_');
    const QString sheetName = QStringLiteral("%1_%2_%3.jpg").arg(stamp, FUserID, FItemName);
    const QString thumbPath = QString(thumbFolder + '/' + sheetName).replace(' ', '_');
    const QString cartName = QStringLiteral("%1[%2]_CartInfo.txt").arg(FUserID, stamp);
    const QString folderError = QStringLiteral("FTP 서버에 폴더를 만들지 못했습니다 (%1)");
    TOrderLayout layout;
    layout.Stamp = stamp;
    // The order folder last: the client stands in it afterwards.
    layout.Folders = {thumbStoreFolder, orderFolder};
    layout.FolderFailTexts = {folderError.arg(thumbStoreFolder), folderError.arg(orderFolder)};
    layout.Files = {{orderFolder + '/' + sheetName, sheetBytes,
                     QStringLiteral("인화 사진을 올리지 못했습니다 (%1)").arg(sheetName)},
                    {thumbPath, thumbBytes,
                     QStringLiteral("미리보기 사진을 올리지 못했습니다 (%1)").arg(thumbPath)},
                    {orderFolder + '/' + cartName, FillCartRecord(tmpl, sheetName, qty).toUtf8(),
                     QStringLiteral("주문 정보를 올리지 못했습니다 (%1)").arg(cartName)}};
    outcome.SheetName = sheetName;
    return layout;
  };
  hooks.OnSending = [this] { PostMessage(QStringLiteral("전송중")); };
  hooks.Pause = [this](int ms) {
    // The worker waits; calling the order off ends the wait.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
      if (FJob.CancelRequested()) throw ENetCancelled();
      QThread::msleep(20);
    }
  };
  const TOrderLayout placed = StoreOrderFiles(*FtpClient, hooks);
  outcome.Kind = TOrderOutcome::TKind::Sent;
  PostMessage(QStringLiteral("이미지 전송 완료. 장바구니로 이동합니다."));

  const QString day = placed.Stamp.left(8);
  const QString cartName = QStringLiteral("%1[%2]_CartInfo.txt").arg(FUserID, placed.Stamp);
  outcome.CartUrl = QStringLiteral("http://") + WebServer() +
                    QStringLiteral("/mymenu/newp_bsprocess_test.html") +
                    QStringLiteral("?cartinfo=%1&dir=%2&id=%3&httpapp=%4")
                        .arg(EncodeQueryValue(cartName), EncodeQueryValue(day),
                             EncodeQueryValue(FUserID), EncodeQueryValue(FHttpApp));
  outcome.BrowserProblem = StartBrowser(outcome.CartUrl);
}

QByteArray TUploadForm::SheetJpeg() const {
  QBuffer stream;
  stream.open(QIODevice::ReadWrite);
  BitmapToJpegStream(*FSheet, stream);
  return stream.data();
}

QByteArray TUploadForm::ThumbnailJpeg() const {
  TBitmap32 thumb(kThumbSize, kThumbSize);
  thumb.Clear(clWhite32);
  TRect fit;
  FitRect(FSheet->BoundsRect(), thumb.BoundsRect(), fit);
  // Each thumbnail pixel takes one sheet pixel; the rest stays white.
  const QImage scaled = ScaleImagePart(FSheet->Image(), FSheet->BoundsRect(), fit.Width(),
                                       fit.Height(), TResamplerKind::Nearest);
  BlitImage(thumb.Image(), fit.Left, fit.Top, scaled, thumb.BoundsRect());
  QBuffer stream;
  stream.open(QIODevice::ReadWrite);
  BitmapToJpegStream(thumb, stream);
  return stream.data();
}

QString TUploadForm::StartBrowser(const QString& url) {
  const QString tail =
      QStringLiteral("아래 주소를 웹 브라우저에서 직접 열어 주문을 마쳐 주세요.\n\n") + url;
  const QString cannotStart =
      QStringLiteral("주문은 전송되었지만 웹 브라우저를 열 수 없습니다.\n") + tail;
  QString program = BrowserProgram();
  if (program.isEmpty()) {
    for (const char* name : {"google-chrome", "chromium", "chromium-browser"}) {
      program = QStandardPaths::findExecutable(QString::fromLatin1(name));
      if (!program.isEmpty()) break;
    }
    // Else the desktop's own opener, watched as a browser is: Qt's openUrl would count its
    // mere start as success, also where it finds nothing to open the page with.
    if (program.isEmpty()) program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (program.isEmpty())
      return QDesktopServices::openUrl(QUrl(url, QUrl::StrictMode)) ? QString() : cannotStart;
  }
  const QString executable =
      program.contains('/') ? program : QStandardPaths::findExecutable(program);
  const QFileInfo info(executable);
  if (executable.isEmpty() || !info.isFile() || !info.isExecutable()) return cannotStart;

  QStringList args;
  // Chrome and Chromium refuse to run as root without their sandbox switched off, and then
  // want a profile folder of their own.
  const QString base = info.fileName().toLower();
  if (geteuid() == 0 && (base.contains(QLatin1String("chrom")))) {
    const QString profile =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
        QStringLiteral("/kestrin/browser-profile");
    QDir().mkpath(profile);
    args << QStringLiteral("--no-sandbox") << QStringLiteral("--user-data-dir=") + profile;
  }
  args << url;

  // The browser runs detached, under a small shell that notes its exit code in a file while
  // the program is still watching (the marker file exists). Its own output goes to a file of
  // its own: it would otherwise fill the terminal the program was started from. The files lie
  // in a folder of their own that only this user can enter, not loose in the shared temporary
  // folder; whoever sees the watch end last removes it (the shell when the browser ends after
  // the watch, the program otherwise).
  // Without room for those files (a temporary folder that is missing, read-only or full) the
  // browser is started all the same, only unwatched: the watch is no reason to leave the
  // customer without the cart page.
  const auto startDetached = [](const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    return process.startDetached();
  };
  const auto unwatched = [&] { return startDetached(executable, args) ? QString() : cannotStart; };
  QTemporaryDir box(QDir::tempPath() + QStringLiteral("/kestrin-browser-XXXXXX"));
  if (!box.isValid()) return unwatched();
  box.setAutoRemove(false);
  const QString dir = box.path();
  const QString statusPath = dir + QStringLiteral("/status");
  const QString marker = dir + QStringLiteral("/wait");
  const QString errors = dir + QStringLiteral("/err");
  {
    QFile m(marker);
    if (!m.open(QIODevice::WriteOnly)) {
      QDir(dir).removeRecursively();
      return unwatched();
    }
  }
  const QString script = QStringLiteral(
      "\"$@\" >/dev/null 2>\"$0/err\"; c=$?; "
      "if [ -e \"$0/wait\" ]; then echo $c >\"$0/tmp\" && mv \"$0/tmp\" \"$0/status\"; fi; "
      "[ -e \"$0/wait\" ] || rm -rf \"$0\"");
  if (!startDetached(QStringLiteral("/bin/sh"),
                     QStringList{QStringLiteral("-c"), script, dir, executable} + args)) {
    QDir(dir).removeRecursively();
    return cannotStart;
  }

  // A browser that cannot run (no display, a bad option, a broken installation) ends within
  // a moment; one that runs, or hands the page to a browser already open, does not, or ends
  // with 0. Watch for up to two seconds.
  constexpr int kWatchMs = 2000;
  QString code;
  const auto readCode = [&] {
    QFile f(statusPath);
    if (f.open(QIODevice::ReadOnly)) code = QString::fromUtf8(f.readAll()).trimmed();
    return !code.isEmpty();
  };
  for (int waited = 0; waited < kWatchMs && !readCode(); waited += 50) QThread::msleep(50);
  QFile::remove(marker);
  // A browser that ended just as the watch did has noted its code all the same: the shell
  // checked the marker before it went, and leaves the folder to the program.
  if (code.isEmpty()) readCode();
  QString said;
  {
    QFile f(errors);
    if (f.open(QIODevice::ReadOnly)) said = QString::fromUtf8(f.read(4096));
  }
  if (!code.isEmpty()) QDir(dir).removeRecursively();
  if (code.isEmpty() || code == QLatin1String("0")) return QString();
  if (code == QLatin1String("126") || code == QLatin1String("127")) return cannotStart;
  // The browser's last line of complaint says why; it is shown as it came, cut short.
  QString reason;
  const QStringList lines = said.split('\n', Qt::SkipEmptyParts);
  if (!lines.isEmpty()) reason = lines.last().trimmed().left(200);
  return QStringLiteral(
             "주문은 전송되었지만 웹 브라우저(%1)가 시작된 뒤 바로 종료되었습니다 "
             "(종료 코드 %2).\n")
             .arg(info.fileName(), code) +
         (reason.isEmpty() ? QString() : QStringLiteral("브라우저의 메시지: ") + reason + '\n') +
         tail;
}

void TUploadForm::FtpClientWorkBegin(TWorkMode /*mode*/, qint64 workCountMax) {
  FileGauge->SetProgress(0);
  FileGauge->SetMaxValue(workCountMax);
  FStartTime = QDateTime::currentDateTime();
}

void TUploadForm::FtpClientWork(TWorkMode /*mode*/, qint64 workCount) {
  FileGauge->SetProgress(workCount);
  const qint64 seconds = std::abs(QDateTime::currentDateTime().msecsTo(FStartTime)) / 1000;
  float rate = 0;
  if (seconds != 0) rate = static_cast<float>(workCount) / 1024.0f / static_cast<float>(seconds);
  const QLocale grouped(QLocale::English, QLocale::UnitedStates);
  // Kilobytes per second.
  lblSpeed->setText(grouped.toString(static_cast<qlonglong>(std::llround(rate))) +
                    QStringLiteral(" KB/s"));
  // The label keeps its right edge and grows to the left when a rate needs more room; it
  // takes its place at once, also while the dialog is not shown.
  sPanel1->layout()->invalidate();
  sPanel1->layout()->activate();
}

void TUploadForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (event->spontaneous()) return;
  lblOrderType->setText(FOrderTitle);
  lblPhotoName->setText(
      lblPhotoName->fontMetrics().elidedText(FPhotoName, Qt::ElideMiddle, lblPhotoName->width()));
  lblPhotoName->setToolTip(PlainToolTip(FPhotoName));
  if (FSheet && !FSheet->Empty()) {
    const QSize box = imgSheet->contentsRect().size();
    QImage small = FSheet->Image();
    small.reinterpretAsFormat(QImage::Format_RGB32);
    imgSheet->setPixmap(
        QPixmap::fromImage(small.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  }
  if (!FBusy) {
    txtQty->setFocus(Qt::OtherFocusReason);
    txtQty->selectAll();
  }
}

void TUploadForm::closeEvent(QCloseEvent* event) {
  // The title bar's close button lets the order run to its end; the dialog closes with the
  // result of the order afterwards.
  if (FBusy) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void TUploadForm::reject() {
  if (FBusy) {
    FJob.Cancel();
    btnCancel->setEnabled(false);  // taken: the order ends as soon as it can
    return;
  }
  done(mrCancel);
}

}  // namespace Kestrin

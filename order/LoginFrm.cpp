#include "order/LoginFrm.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProxyStyle>
#include <QPushButton>
#include <QStringDecoder>
#include <QVBoxLayout>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/uErrors.h"
#include "common/uSettings.h"
#include "export/uSheetFiles.h"
#include "net/uNetCancelled.h"
#include "order/uUploadForm.h"
#include "ui/uBusyInput.h"
#include "ui/uFormSizes.h"
#include "ui/uForms.h"
#include "ui/uMessages.h"

namespace Kestrin {

const QString CfgFileName = QStringLiteral("Kestrin.cfg");

namespace {

const QByteArray IdName = "UserID";
const QByteArray Utf8Bom = "\xEF\xBB\xBF";
// The file holds a line or two; anything far larger is not our settings file.
constexpr qint64 MaxCfgSize = 64 * 1024;

// Blanks and control characters (everything up to U+0020) off both ends.
QString TrimBlanks(const QString& text) {
  qsizetype first = 0;
  qsizetype last = text.size();
  while (first < last && text[first].unicode() <= 0x20) ++first;
  while (last > first && text[last - 1].unicode() <= 0x20) --last;
  return text.mid(first, last - first);
}

// The saved-ID file as lines of bytes. Lines may end in CR, LF or CR LF; a line break at the
// very end does not start another line. Lines other than the "UserID" entry are rewritten
// byte for byte, so nothing in them is lost by decoding.
struct TCfgLines {
  bool HasBom = false;
  QList<QByteArray> Lines;
};

TCfgLines ReadCfgFile(const QString& path) {
  // Opened without blocking and read only when it is a regular file: a pipe or a device under
  // the file's name would otherwise hold the program before the login dialog for ever.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    throw EKestrinError(QStringLiteral("설정 파일 %1 을(를) 읽을 수 없습니다: %2")
                            .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw EKestrinError(
        QStringLiteral("설정 파일 %1 이(가) 일반 파일이 아니어서 읽을 수 없습니다").arg(path));
  }
  QFile file;
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    throw EKestrinError(
        QStringLiteral("설정 파일 %1 을(를) 읽을 수 없습니다: %2").arg(path, file.errorString()));
  }
  if (file.size() > MaxCfgSize)
    throw EKestrinError(
        QStringLiteral("설정 파일 %1 이(가) 너무 커서 설정 파일로 읽을 수 없습니다").arg(path));
  QByteArray data = file.read(MaxCfgSize + 1);
  if (file.error() != QFileDevice::NoError)
    throw EKestrinError(
        QStringLiteral("설정 파일 %1 을(를) 읽을 수 없습니다: %2").arg(path, file.errorString()));

  // A file that is not UTF-8 text (binary data, another encoding) is refused rather than
  // guessed at, and it is never overwritten: the user decides what happens to it.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  (void)decoder.decode(data);
  if (decoder.hasError() || data.contains('\0'))
    throw EKestrinError(
        QStringLiteral("설정 파일 %1 의 내용이 올바른 텍스트가 아닙니다. 파일을 확인해 주세요")
            .arg(path));

  TCfgLines cfg;
  if (data.startsWith(Utf8Bom)) {
    cfg.HasBom = true;
    data.remove(0, Utf8Bom.size());
  }
  qsizetype start = 0;
  for (qsizetype i = 0; i < data.size(); ++i) {
    const char c = data[i];
    if (c != '\r' && c != '\n') continue;
    cfg.Lines << data.mid(start, i - start);
    if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < data.size()) cfg.Lines << data.mid(start);
  return cfg;
}

// Index of the first "UserID" entry (name compared without regard to case), or -1.
qsizetype FindIdEntry(const QList<QByteArray>& lines) {
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const qsizetype eq = lines[i].indexOf('=');
    if (eq >= 0 && lines[i].left(eq).compare(IdName, Qt::CaseInsensitive) == 0) return i;
  }
  return -1;
}

// Replaces the file as a whole: either the complete new content is there afterwards, or the
// old file is left as it was.
void WriteCfgFile(const QString& path, const TCfgLines& cfg) {
  // The user's configuration folder may not exist yet.
  const QString folder = QFileInfo(path).absolutePath();
  if (!QDir().mkpath(folder))
    throw EKestrinError(QStringLiteral("설정 파일 %1 을(를) 저장할 폴더 %2 을(를) 만들 수 없습니다")
                            .arg(path, folder));
  QByteArray data;
  if (cfg.HasBom) data += Utf8Bom;
  for (const QByteArray& line : cfg.Lines) data += line + "\r\n";
  if (const QString why = SaveWholeFile(path, data); !why.isEmpty())
    throw EKestrinError(
        QStringLiteral("설정 파일 %1 을(를) 저장할 수 없습니다: %2").arg(path, why));
}

// The application's style, except that password fields mask with "*".
class TPasswordStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return '*';
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

}  // namespace

TfrmLogin::TfrmLogin(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("frmLogin"));
  setWindowTitle(QStringLiteral("로그인 1.2"));
  // A dialog frame: a title and a close button (which cancels), nothing to minimise or
  // maximise.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  sPanel1 = new QFrame(this);
  sPanel1->setObjectName(QStringLiteral("sPanel1"));
  sPanel1->setFrameShape(QFrame::StyledPanel);
  sPanel1->setFrameShadow(QFrame::Raised);

  sLabel1 = new QLabel(QStringLiteral("아  이  디"), sPanel1);
  sLabel1->setObjectName(QStringLiteral("sLabel1"));
  sLabel1->setAlignment(Qt::AlignCenter);

  sLabel2 = new QLabel(QStringLiteral("패스워드"), sPanel1);
  sLabel2->setObjectName(QStringLiteral("sLabel2"));
  sLabel2->setAlignment(Qt::AlignCenter);

  edtID = new QLineEdit(sPanel1);
  edtID->setObjectName(QStringLiteral("edtID"));
  // Names for a screen reader: the captions' letters are spread out for the eye only.
  edtID->setAccessibleName(QStringLiteral("아이디"));

  edtPW = new QLineEdit(sPanel1);
  edtPW->setObjectName(QStringLiteral("edtPW"));
  edtPW->setAccessibleName(QStringLiteral("패스워드"));
  edtPW->setEchoMode(QLineEdit::Password);
  // The password shows as "*". (The style sheet property for it does not take a number in
  // Qt 6, so the style says it.)
  auto* passwordStyle = new TPasswordStyle;
  passwordStyle->setParent(this);
  edtPW->setStyle(passwordStyle);

  cbSave = new QCheckBox(QStringLiteral("ID저장"), sPanel1);
  cbSave->setObjectName(QStringLiteral("cbSave"));
  cbSave->setChecked(false);

  btnLogin = new QPushButton(QStringLiteral("로 그 인"), this);
  btnLogin->setObjectName(QStringLiteral("btnLogin"));
  btnLogin->setAccessibleName(QStringLiteral("로그인"));
  btnLogin->setAutoDefault(false);

  btnGuest = new QPushButton(QStringLiteral("비회원 주문"), this);
  btnGuest->setObjectName(QStringLiteral("btnGuest"));
  btnGuest->setAutoDefault(false);

  PlaceControls();

  setTabOrder(edtID, edtPW);
  setTabOrder(edtPW, cbSave);
  setTabOrder(cbSave, btnLogin);
  setTabOrder(btnLogin, btnGuest);

  connect(btnLogin, &QPushButton::clicked, this, [this] { btnLoginClick(); });
  connect(btnGuest, &QPushButton::clicked, this, [this] { btnGuestClick(); });

  // Key preview: the dialog sees every key before the focused control does.
  for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);

  FormCreate();
}

void TfrmLogin::PlaceControls() {
  // At the program's font the dialog is 282 x 120: the panel at (8, 8), 265 x 73, with the
  // labels at x 14 (51 wide), the fields at x 72 (113 x 20, rows at y 10 and 42) and the check
  // box beside the ID; the two buttons (65 and 83 x 25) at y 88, right-aligned. These sizes
  // are the least; a larger font makes every control as large as its caption needs and the
  // dialog grows with them.
  for (QLabel* label : {sLabel1, sLabel2}) label->setMinimumSize(51, 13);
  for (QLineEdit* edit : {edtID, edtPW}) {
    edit->setMinimumSize(113, 20);
    edit->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
  }
  FitButton(btnLogin, QSize(65, 25));
  FitButton(btnGuest, QSize(83, 25));

  // The panel's places are measured from its outer edge, its frame included.
  sPanel1->ensurePolished();
  const int frame = sPanel1->frameWidth();
  auto* fields = new QGridLayout(sPanel1);
  fields->setContentsMargins(14 - frame, 10 - frame, 12 - frame, 11 - frame);
  fields->setHorizontalSpacing(7);
  fields->setVerticalSpacing(12);
  fields->addWidget(sLabel1, 0, 0);
  fields->addWidget(edtID, 0, 1);
  fields->addWidget(cbSave, 0, 2, Qt::AlignLeft | Qt::AlignTop);
  fields->addWidget(sLabel2, 1, 0);
  fields->addWidget(edtPW, 1, 1);
  fields->setColumnStretch(1, 1);
  fields->setRowMinimumHeight(0, 20);
  fields->setRowMinimumHeight(1, 20);
  sPanel1->setMinimumSize(265, 73);

  // The panel keeps 2 pixels more to the dialog's right edge than the buttons do.
  auto* panelRow = new QHBoxLayout;
  panelRow->setContentsMargins(0, 0, 2, 0);
  panelRow->addWidget(sPanel1);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(7);
  buttons->addStretch(1);
  buttons->addWidget(btnLogin);
  buttons->addWidget(btnGuest);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 8, 7, 7);
  column->setSpacing(7);
  column->addLayout(panelRow);
  column->addLayout(buttons);
  // A dialog frame of fixed size: the size its controls need, at least the one above.
  column->setSizeConstraint(QLayout::SetFixedSize);
  // The places hold before the dialog is first shown.
  column->activate();
  fields->activate();
}

TfrmLogin::~TfrmLogin() = default;

void TfrmLogin::FormCreate() {
  FAppDir = AppDir();
  // Beside the executable when the program may write there, else in the user's
  // configuration folder (an installed program).
  FCfgFile = SettingsFilePath(CfgFileName, FAppDir);
}

void TfrmLogin::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (event->spontaneous() || FShown) return;
  FShown = true;
  GuardHandler(this, [this] { FormShow(); });
}

void TfrmLogin::FormShow() {
  const QString id = LoadSavedID();
  if (!id.isEmpty()) {
    edtID->setText(id);
    cbSave->setChecked(true);
    edtPW->setFocus(Qt::OtherFocusReason);
  } else {
    edtID->setFocus(Qt::OtherFocusReason);
  }
}

bool TfrmLogin::eventFilter(QObject* watched, QEvent* event) {
  if (FLoginJob.Running() && InputDuringLogin(event)) return true;
  if (event->type() == QEvent::KeyPress) {
    bool handled = false;
    GuardHandler(this, [&] { handled = FormKeyDown(watched, static_cast<QKeyEvent*>(event)); });
    if (handled) return true;
  }
  return QDialog::eventFilter(watched, event);
}

bool TfrmLogin::IsWithinDialog(const QObject* object) const {
  for (const QObject* o = object; o; o = o->parent())
    if (o == this) return true;
  return false;
}

bool TfrmLogin::FormKeyDown(QObject* sender, QKeyEvent* key) {
  if (key->key() == Qt::Key_Escape) {
    done(mrCancel);
    return true;
  }
  if (sender == edtID) return edtIDKeyDown(key);
  if (sender == edtPW) return edtPWKeyDown(key);
  if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
  // Enter on a focused button presses it, as Space does; anywhere else (the "ID저장" box) it
  // logs in, as it does in the two fields.
  if (sender == btnGuest) {
    btnGuest->click();
    return true;
  }
  if (sender != this && !IsWithinDialog(sender)) return false;
  btnLogin->click();
  return true;
}

bool TfrmLogin::edtIDKeyDown(QKeyEvent* key) {
  if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
  btnLogin->click();
  return true;
}

bool TfrmLogin::edtPWKeyDown(QKeyEvent* key) {
  if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
  btnLogin->click();
  return true;
}

bool TfrmLogin::InputDuringLogin(QEvent* event) {
  // Esc calls the request off; the dialog waits for the user again.
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
    FLoginJob.Cancel();
  return FDroppedInput.Drop(event);
}

void TfrmLogin::reject() {
  FLoginJob.Cancel();
  done(mrCancel);
}

struct TfrmLogin::TLoginOutcome {
  bool Accepted = false;
  bool Cancelled = false;
  QString Error;  // the request failed with this text
};

void TfrmLogin::btnLoginClick() {
  GuardHandler(this, [this] {
    const QString id = TrimBlanks(edtID->text());
    const QString password = TrimBlanks(edtPW->text());
    if (id.isEmpty()) {
      edtID->setFocus(Qt::OtherFocusReason);
      return;
    }
    if (password.isEmpty()) {
      edtPW->setFocus(Qt::OtherFocusReason);
      return;
    }
    if (FLoginJob.Running()) return;
    // The request runs on a worker; the dialog shows that it waits, and takes no input but
    // Esc meanwhile.
    setCursor(Qt::BusyCursor);
    auto outcome = std::make_shared<TLoginOutcome>();
    FLoginJob.Start(
        this,
        [this, id, password, outcome] {
          try {
            outcome->Accepted = CheckLogin(id, password, &FLoginJob.CancelFlag());
          } catch (const ENetCancelled&) {
            outcome->Cancelled = true;
          } catch (const std::exception& e) {
            outcome->Error = ErrorText(e);
          } catch (...) {
            outcome->Error = QStringLiteral("알 수 없는 오류가 발생했습니다");
          }
        },
        [this, id, outcome] { LoginFinished(id, *outcome); });
  });
}

void TfrmLogin::LoginFinished(const QString& id, const TLoginOutcome& outcome) {
  unsetCursor();
  FDroppedInput.Clear();
  // A click or key given during the request that the event loop has not delivered yet goes
  // too: it must not act on what the dialog shows now.
  TBusyInput::DropPendingInput();
  // Called off (Esc, or the dialog closed meanwhile): whatever the answer, nothing happens.
  if (outcome.Cancelled || FLoginJob.CancelRequested()) return;
  GuardHandler(this, [&] {
    if (!outcome.Error.isEmpty()) throw EKestrinError(outcome.Error);
    if (!outcome.Accepted) {
      ShowMessageBox(this, {AppTitle(), QStringLiteral("아이디 또는 패스워드 를 찾을 수 없습니다."),
                            TMsgIcon::None, QMessageBox::Ok, QMessageBox::Ok});
      edtID->setFocus(Qt::OtherFocusReason);
      return;
    }
    // An ID the shop accepts but no order can be filed under (a ":" or "/" in it, too long
    // for the server's names) is said now, while the customer can still choose to order as a
    // guest, rather than after the editing, when the order would be refused.
    if (const QString problem = TUploadForm::UserIDProblem(id); !problem.isEmpty()) {
      ShowMessageBox(this,
                     {AppTitle(), problem + QStringLiteral(".\n비회원 주문으로 주문해 주세요."),
                      TMsgIcon::None, QMessageBox::Ok, QMessageBox::Ok});
      edtID->setFocus(Qt::OtherFocusReason);
      return;
    }
    FUserID = id;
    if (cbSave->isChecked()) SaveID(FUserID);
    done(mrOk);
  });
}

void TfrmLogin::btnGuestClick() {
  FUserID = QStringLiteral("guest");
  done(mrOk);
}

bool TfrmLogin::CheckLogin(const QString& id, const QString& password,
                           const std::atomic<bool>* cancel) {
  // The values are percent-encoded so that "&", "#", "+", "=" or blanks in a password reach
  // the server as typed instead of splitting or cutting the query.
  const QString path = QStringLiteral("/app_login.php?userid=") + EncodeQueryValue(id) +
                       QStringLiteral("&pass=") + EncodeQueryValue(password);
  return httpLogin.Get(path, cancel) == QByteArray("OK");
}

QString TfrmLogin::LoadSavedID() {
  if (!QFile::exists(FCfgFile)) return {};
  const TCfgLines cfg = ReadCfgFile(FCfgFile);
  const qsizetype index = FindIdEntry(cfg.Lines);
  if (index < 0) return {};
  const QByteArray& line = cfg.Lines[index];
  return QString::fromUtf8(line.mid(line.indexOf('=') + 1));
}

void TfrmLogin::SaveID(const QString& id) {
  const QByteArray entry = IdName + '=' + id.toUtf8();
  TCfgLines cfg;
  if (QFile::exists(FCfgFile)) cfg = ReadCfgFile(FCfgFile);
  const qsizetype index = FindIdEntry(cfg.Lines);
  if (index >= 0)
    cfg.Lines[index] = entry;
  else
    cfg.Lines << entry;
  WriteCfgFile(FCfgFile, cfg);
}

}  // namespace Kestrin

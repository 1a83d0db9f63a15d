// kestrin_screenshots OUTDIR: walks the program through one order against the shop that the
// environment names (tools/screenshots.sh starts the demo shop and a virtual display) and
// saves what the screen shows on the way as PNG files in OUTDIR: the main window with a
// finished sheet, the same at the smallest window size, the editor, the upload dialog and
// the window after the order. For the README; re-run it when the look changes.
#include <unistd.h>
#include <QApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QWebEngineView>
#include <cstdio>
#include <functional>

#include "app/uFaceAssist.h"
#include "app/uLook.h"
#include "app/uMain.h"
#include "editor/uTrimmingForm.h"
#include "order/uUploadForm.h"
#include "ui/uMessages.h"

using namespace Kestrin;

namespace {

QString gOutDir;
int gFailures = 0;

// Lets the event loop run for ms milliseconds.
void Wait(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// What the display shows of widget's window (frame included when there is one).
void Shoot(QWidget* widget, const QString& name) {
  Wait(400);
  QWidget* window = widget->window();
  QScreen* screen = window->screen();
  QPixmap shot =
      screen->grabWindow(0, window->frameGeometry().x(), window->frameGeometry().y(),
                         window->frameGeometry().width(), window->frameGeometry().height());
  if (shot.isNull()) shot = window->grab();
  const QString path = QDir(gOutDir).filePath(name);
  if (!shot.save(path)) {
    std::fprintf(stderr, "could not write %s\n", qPrintable(path));
    ++gFailures;
    return;
  }
  std::printf("%s\n", qPrintable(path));
}

// Runs action on the next modal dialog of type T once it is shown.
template <typename T>
void OnDialog(std::function<void(T*)> action) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, action] {
    auto* dlg = qobject_cast<T*>(QApplication::activeModalWidget());
    if (!dlg) return;
    poll->stop();
    poll->deleteLater();
    action(dlg);
  });
  poll->start(50);
}

// A real photograph to order when one is installed: the astronaut portrait of
// scikit-image's data (public domain), three times enlarged in front of a light wall, as a
// customer's photo would be. Without it, a person drawn here.
QImage DrawnPortrait();
QImage Portrait() {
  const QImage astronaut(
      QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/astronaut.png"));
  if (astronaut.isNull()) return DrawnPortrait();
  QImage img(2400, 2600, QImage::Format_RGB32);
  img.fill(QColor(0xC4, 0xBA, 0xB2));
  QPainter p(&img);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(QRect(500, 600, 1536, 1536), astronaut);
  return img;
}

QImage DrawnPortrait() {
  QImage img(1200, 1500, QImage::Format_RGB32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient back(0, 0, 0, 1500);
  back.setColorAt(0, QColor(0xE9, 0xF0, 0xF8));
  back.setColorAt(1, QColor(0xC9, 0xD8, 0xEA));
  p.fillRect(img.rect(), back);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x2F, 0x3E, 0x56));
  p.drawEllipse(QPointF(600, 1640), 560, 520);  // shoulders
  p.setBrush(QColor(0xF0, 0xC8, 0xA8));
  p.drawRect(QRectF(520, 820, 160, 260));      // neck
  p.drawEllipse(QPointF(600, 640), 250, 310);  // face
  p.setBrush(QColor(0x3A, 0x2A, 0x22));
  QPainterPath hair;
  hair.moveTo(350, 640);
  hair.cubicTo(330, 250, 870, 250, 850, 640);
  hair.cubicTo(800, 420, 400, 420, 350, 640);
  p.drawPath(hair);
  p.setBrush(QColor(0x2A, 0x2A, 0x2A));
  p.drawEllipse(QPointF(510, 640), 22, 16);
  p.drawEllipse(QPointF(690, 640), 22, 16);
  p.setPen(QPen(QColor(0xB0, 0x60, 0x60), 10, Qt::SolidLine, Qt::RoundCap));
  p.drawArc(QRectF(530, 720, 140, 80), 200 * 16, 140 * 16);
  return img;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--log-level=3");
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  // Rules of the user's own (QT_LOGGING_RULES, QT_LOGGING_CONF) still come first.
  QLoggingCategory::setFilterRules(QStringLiteral(
      "js.*=false\nqt.webenginecontext.debug=false\nqt.webenginecontext.info=false"));
  if (argc < 2) {
    std::fprintf(stderr, "usage: kestrin_screenshots OUTDIR\n");
    return 2;
  }
  gOutDir = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(gOutDir);
  QApplication::setApplicationName(QStringLiteral("Kestrin 증명사진"));
  InstallTranslations(app);
  ApplyLook(app);

  // A message box on the way means something went wrong: say it and go on.
  SetMessageHook([](const TMessageBoxRequest& r) {
    std::fprintf(stderr, "message: %s\n", qPrintable(r.Text));
    ++gFailures;
    return r.Buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
  });
  // The photo waits in the user's Pictures folder, as a customer's would.
  const QString photos = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  QDir().mkpath(photos);
  Portrait().save(QDir(photos).filePath(QStringLiteral("증명사진_원본.jpg")), "JPEG", 92);

  TKestrin_Index w;
  w.FCommandLine = {QStringLiteral("KestrinIndex"), QStringLiteral("demo")};
  w.show();
  w.activateWindow();
  for (int i = 0; i < 40 && w.FUserID.isEmpty(); ++i) Wait(50);
  // Without a window manager the window may never be activated: settle the user ID and the
  // banner as the first activation would.
  if (w.FUserID.isEmpty()) w.FormActivate();
  Wait(2500);  // the banner

  // A finished sheet.
  w.btnTypes[1]->click();
  w.SelectFolder(photos);
  Wait(500);
  w.ImageSelector->setCurrentIndex(w.ImageSelector->Model()->index(0));
  w.ImageSelectorImageSelect(0);
  for (int i = 0; i < 200 && w.PhotoLoading(); ++i) Wait(50);  // loaded on a worker
  // The face follows from its worker; the bar's "얼굴에 맞추기" fits every tile to it.
  for (int i = 0; i < 100 && !w.FFaceAssist->Face().has_value(); ++i) Wait(50);
  Shoot(&w, QStringLiteral("face-found.png"));
  if (w.FFaceAssist->btnFaceFit->isVisible()) w.FFaceAssist->btnFaceFit->click();
  for (int i = 0; i < 200 && w.FFaceAssist->Fitting(); ++i) Wait(50);  // straightened on a worker
  Shoot(&w, QStringLiteral("main-window.png"));

  // The editor with the frame fitted to the face and the standard's guide lines in it.
  OnDialog<TTrimmingForm>([](TTrimmingForm* f) {
    QTimer::singleShot(300, f, [f] {
      Shoot(f, QStringLiteral("editor.png"));
      f->reject();
    });
  });
  w.btnTrimmingClick();

  // The upload dialog with a quantity, then the order.
  OnDialog<TUploadForm>([](TUploadForm* f) {
    QTimer::singleShot(300, f, [f] {
      f->txtQty->SetText(QStringLiteral("2"));
      Shoot(f, QStringLiteral("upload.png"));
      f->btnStart->click();
    });
  });
  w.btnOrderClick();
  Shoot(&w, QStringLiteral("order-sent.png"));

  // The smallest window, the left panel as wide as it goes: every command still there.
  w.btnTypes[3]->click();
  w.ImageSelectorImageSelect(0);
  for (int i = 0; i < 200 && w.PhotoLoading(); ++i) Wait(50);
  w.resize(800, 600);
  Wait(300);
  w.sSplitter1->setSizes({10000, 0});
  Shoot(&w, QStringLiteral("main-window-800x600.png"));
  return gFailures ? 1 : 0;
}

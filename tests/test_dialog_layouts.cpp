// The dialogs under a larger font, with real widgets on the offscreen platform and the
// program's own look: at the program's font each dialog opens at its usual size, and with the
// font half as large again every caption, text field, check box and button still gets the room
// it asks for and lies whole inside its dialog (no Korean caption is cut).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>

#include "ProgramLook.h"
#include "TestSupport.h"
#include "WindowFixture.h"
#include "app/uLook.h"
#include "app/uMain.h"
#include "app/uNoticeBar.h"
#include "app/uPhotoFileForm.h"
#include "editor/uTrimmingForm.h"
#include "gfx/GR32.h"
#include "order/LoginFrm.h"
#include "order/uUploadForm.h"

using namespace Kestrin;

namespace {

// The program's look and translations, as main() sets them up.
const auto* const kLook = KestrinTest::UseProgramLook();

// The application's font scaled by a factor while the object lives, as a user's larger
// system font makes it.
class TScaledFont {
 public:
  explicit TScaledFont(qreal factor) : FWas(QApplication::font()) {
    QFont font = FWas;
    if (font.pixelSize() > 0)
      font.setPixelSize(qRound(font.pixelSize() * factor));
    else
      font.setPointSizeF(font.pointSizeF() * factor);
    QApplication::setFont(font);
  }
  ~TScaledFont() { QApplication::setFont(FWas); }
  TScaledFont(const TScaledFont&) = delete;
  TScaledFont& operator=(const TScaledFont&) = delete;

 private:
  QFont FWas;
};

// A widget whose size is measured: the kinds that show a caption or text of their own. The
// parts inside a spin box or a combo box are sized by it.
bool ShowsText(const QWidget* w) {
  if (qobject_cast<const QAbstractSpinBox*>(w->parentWidget()) ||
      qobject_cast<const QComboBox*>(w->parentWidget()))
    return false;
  return qobject_cast<const QLabel*>(w) || qobject_cast<const QAbstractButton*>(w) ||
         qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w);
}

QString Describe(const QWidget* w) {
  QString text;
  if (const auto* l = qobject_cast<const QLabel*>(w)) text = l->text();
  if (const auto* b = qobject_cast<const QAbstractButton*>(w)) text = b->text();
  return QStringLiteral("%1 %2 \"%3\"")
      .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(), text.left(20));
}

// What is cut in a window: a child in view smaller than its size hint (a word-wrapped label:
// lower than its text at its width), or one that reaches outside a parent (and so outside the
// window). A tool bar's "»" must stay hidden: no tool is put away behind it. What lies in
// skip is not looked at.
QStringList Clipped(QWidget& window, const QWidget* skip = nullptr) {
  QStringList problems;
  for (QWidget* w : window.findChildren<QWidget*>()) {
    if (!ShowsText(w) || !w->isVisibleTo(&window) || (skip && skip->isAncestorOf(w))) continue;
    const QString name = Describe(w);
    if (w->objectName() == QLatin1String("qt_toolbar_ext_button")) {
      problems << QStringLiteral("tools behind the \"»\"");
      continue;
    }
    const auto* label = qobject_cast<const QLabel*>(w);
    QSize need = w->sizeHint();
    if (label && label->wordWrap())
      need = QSize(w->minimumSizeHint().width(), w->heightForWidth(w->width()));
    if (w->width() < need.width() || w->height() < need.height())
      problems << QStringLiteral("%1 is %2 x %3, needs %4 x %5")
                      .arg(name)
                      .arg(w->width())
                      .arg(w->height())
                      .arg(need.width())
                      .arg(need.height());
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
      const QRect inParent(w->mapTo(p, QPoint()), w->size());
      if (!p->rect().contains(inParent)) {
        problems << QStringLiteral("%1 reaches out of %2").arg(name, Describe(p));
        break;
      }
      if (p == &window) break;
    }
  }
  return problems;
}

struct TDialogCase {
  const char* Name;
  QSize Size;  // at the program's font
  std::function<std::unique_ptr<QDialog>(const QString& folder)> Make;
  // Brings the open dialog into a later state whose texts are measured too.
  std::function<void(QDialog&)> Later;
};

const TDialogCase kDialogs[] = {
    {"login",
     {282, 120},
     [](const QString& folder) {
       auto dlg = std::make_unique<TfrmLogin>(nullptr);
       dlg->FCfgFile = folder + QStringLiteral("/Kestrin.cfg");
       return std::unique_ptr<QDialog>(std::move(dlg));
     }},
    {"upload",
     {337, 184},
     [](const QString&) {
       static TBitmap32 sheet;
       sheet.SetSize(1500, 2100);
       sheet.Clear(0xFFFFFFFF);
       auto dlg = std::make_unique<TUploadForm>(nullptr);
       dlg->FSheet = &sheet;
       dlg->FUserID = QStringLiteral("guest");
       dlg->FOrderTitle = QStringLiteral("미국여권 ( 5cm x 5cm )");
       dlg->FPhotoName = QStringLiteral("가족사진_2026년_여름_제주도_바닷가에서_찍은_사진.jpg");
       return std::unique_ptr<QDialog>(std::move(dlg));
     },
     // The order sent: the longest status line, and the speed where the quantity was.
     [](QDialog& d) {
       auto& dlg = dynamic_cast<TUploadForm&>(d);
       dlg.txtQty->hide();
       dlg.lblMessage->setText(QStringLiteral("이미지 전송 완료. 장바구니로 이동합니다."));
       dlg.FtpClientWorkBegin(TWorkMode::wmWrite, 4000000);
       dlg.FStartTime = QDateTime::currentDateTime().addSecs(-2);
       dlg.FtpClientWork(TWorkMode::wmWrite, 3900000);
     }},
    {"editor",
     {614, 467},
     [](const QString&) {
       auto dlg = std::make_unique<TTrimmingForm>(nullptr);
       dlg->ImgView->Bitmap().SetSize(900, 1200);
       dlg->ImgView->Bitmap().Clear(0xFF808080);
       dlg->ImgView->BitmapChanged();
       dlg->SetPhotoStandard(2, 413, 531);
       return std::unique_ptr<QDialog>(std::move(dlg));
     }},
    {"photo file",
     {},
     [](const QString&) {
       return std::unique_ptr<QDialog>(
           std::make_unique<TPhotoFileForm>(nullptr, QStringLiteral("미국여권"), 600, 600));
     }},
};

TEST(DialogLayouts, OpenAtTheirSizeAndCutNoCaptionAtALargerFont) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  for (const qreal factor : {1.0, 1.5}) {
    const TScaledFont font(factor);
    for (const TDialogCase& c : kDialogs) {
      SCOPED_TRACE(testing::Message() << c.Name << " at " << factor * 100 << " %");
      std::unique_ptr<QDialog> dlg = c.Make(folder.path());
      dlg->show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
      if (c.Size.isValid()) {
        if (factor == 1.0)
          EXPECT_TRUE(dlg->size() == c.Size) << dlg->width() << " x " << dlg->height();
        else
          EXPECT_TRUE(dlg->width() >= c.Size.width() && dlg->height() >= c.Size.height())
              << dlg->width() << " x " << dlg->height();
      }
      QStringList problems = Clipped(*dlg);
      EXPECT_TRUE(problems.isEmpty()) << problems.size() << " cut:\n"
                                      << problems.join('\n').toStdString();
      if (c.Later) {
        c.Later(*dlg);
        // The dialog takes its new size from the event loop: wait for it a while, then say
        // what is still cut.
        (void)QTest::qWaitFor([&] { return Clipped(*dlg).isEmpty(); }, 2000);
        problems = Clipped(*dlg);
        EXPECT_TRUE(problems.isEmpty()) << problems.size() << " cut later:\n"
                                        << problems.join('\n').toStdString();
      }
      dlg->reject();
    }
  }
}

// The main window's own captions at 150 %: the title, the user, the wait indicator and the
// notice after an order. (The tool bar's commands keep their own font and sizes; the usability
// test checks that each shows its caption whole.)
class MainWindowLayout : public KestrinTest::TWindowTest {};

TEST_F(MainWindowLayout, CutsNoCaptionAtALargerFont) {
  const TScaledFont font(1.5);
  StartUserWindow(QStringLiteral("guest"));
  ASSERT_FALSE(HasFatalFailure());
  QTest::mouseClick(W->btnTypes[3], Qt::LeftButton);
  W->OrderNotice->ShowNotice(QStringLiteral("주문을 보냈습니다: 미국여권 2장"),
                             QStringLiteral("장바구니 열기"), [] {});
  W->BeginWait();
  ASSERT_TRUE(QTest::qWaitFor([&] {
    return W->WaitPanel->isVisible() && W->lblUser->isVisible() && W->OrderNotice->isVisible();
  }));
  QApplication::processEvents();
  const QStringList problems = Clipped(*W, W->ToolBar);
  EXPECT_TRUE(problems.isEmpty()) << problems.size() << " cut:\n"
                                  << problems.join('\n').toStdString();
  W->EndWait();
}

}  // namespace

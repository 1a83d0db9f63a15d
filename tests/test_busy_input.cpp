// Clicks and keys given while an operation blocks the GUI thread are dropped, never delivered
// to whatever is on screen afterwards. The input is queued the way the window system queues
// a real mouse's and keyboard's (tests/support/QueuedInput).
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include "QueuedInput.h"
#include "TestSupport.h"
#include "editor/uTrimmingForm.h"
#include "gfx/GR32.h"
#include "ui/uBusyInput.h"
#include "ui/uMessages.h"

using namespace Kestrin;
using namespace KestrinTest;

namespace {

// A window with two buttons, shown and exposed.
struct TButtons {
  QWidget Window;
  QPushButton* First = new QPushButton(QStringLiteral("first"), &Window);
  QPushButton* Second = new QPushButton(QStringLiteral("second"), &Window);
  QSignalSpy FirstClicks{First, &QPushButton::clicked};
  QSignalSpy SecondClicks{Second, &QPushButton::clicked};
  TButtons() {
    auto* column = new QVBoxLayout(&Window);
    column->addWidget(First);
    column->addWidget(Second);
    Window.resize(200, 100);
    Window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&Window));
  }
};

// The event loop goes on after a scope and drops the input that waited as it comes; waits
// until it has caught up.
void WaitUntilCaughtUp() {
  EXPECT_TRUE(QTest::qWaitFor([] { return !TBusyInput::Dropping(); }, 60000));
}

}  // namespace

TEST(BusyInput, InputQueuedDuringAScopeIsDroppedAndLaterInputIsNot) {
  TButtons b;
  // Without a scope the queued click is delivered: the way the fault showed.
  QueueClick(b.First);
  QCoreApplication::processEvents();
  EXPECT_EQ(b.FirstClicks.count(), 1);

  // Outlives the scope: the queued call runs after it, once the event loop turns.
  bool queuedCallRan = false;
  {
    TBusyInput busy;
    QueueClick(b.First);
    QueueKey(b.First, Qt::Key_Space);
    {
      TBusyInput nested;  // only the outermost scope ends the busy time
      QueueClick(b.Second);
    }
    EXPECT_TRUE(TBusyInput::Active());
    // Nothing runs inside the operation: a queued call waits for the event loop.
    QTimer::singleShot(0, [&] { queuedCallRan = true; });
    QueueClick(b.Second);
    EXPECT_FALSE(queuedCallRan);
  }
  EXPECT_FALSE(TBusyInput::Active());
  WaitUntilCaughtUp();
  EXPECT_TRUE(QTest::qWaitFor([&] { return queuedCallRan; }, 60000));
  EXPECT_EQ(b.FirstClicks.count(), 1);
  EXPECT_EQ(b.SecondClicks.count(), 0);

  // Input after the scope is delivered as usual.
  QueueClick(b.Second);
  QCoreApplication::processEvents();
  EXPECT_EQ(b.SecondClicks.count(), 1);
}

// The wheel turned while the program is busy scrolls nothing afterwards.
TEST(BusyInput, WheelTurnedDuringAScopeIsDropped) {
  QWidget window;
  auto* bar = new QScrollBar(Qt::Vertical, &window);
  bar->setRange(0, 100);
  bar->setGeometry(0, 0, 20, 200);
  window.resize(40, 200);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  {
    TBusyInput busy;
    QueueWheelNotch(bar);
  }
  WaitUntilCaughtUp();
  EXPECT_EQ(bar->value(), 0);
  // The same notch afterwards scrolls: the way a dropped turn would have shown.
  QueueWheelNotch(bar);
  QCoreApplication::processEvents();
  EXPECT_GT(bar->value(), 0);
}

// A press delivered before the operation keeps its release, so that the widget that took the
// press is not left pressed; a release whose press was dropped goes with it.
TEST(BusyInput, ReleasesFollowTheirPresses) {
  TButtons b;
  QueuePress(b.First);
  QCoreApplication::processEvents();
  EXPECT_TRUE(b.First->isDown());
  {
    TBusyInput busy;
    QueueRelease(b.First);
  }
  WaitUntilCaughtUp();
  EXPECT_FALSE(b.First->isDown());
  EXPECT_EQ(b.FirstClicks.count(), 1);

  {
    TBusyInput busy;
    QueuePress(b.Second);
  }
  WaitUntilCaughtUp();
  QueueRelease(b.Second);
  QCoreApplication::processEvents();
  EXPECT_FALSE(b.Second->isDown());
  EXPECT_EQ(b.SecondClicks.count(), 0);
}

// A message box shown during the operation is answered by the user, not by a key or click
// given before it appeared.
TEST(BusyInput, AMessageBoxInsideTheScopeStartsWithoutWaitingInput) {
  TButtons b;
  int boxes = 0;
  SetMessageHook([&](const TMessageBoxRequest&) {
    ++boxes;
    // The click that waited is gone before the box is there.
    QCoreApplication::processEvents();
    EXPECT_EQ(b.FirstClicks.count(), 0);
    return QMessageBox::Ok;
  });
  {
    TBusyInput busy;
    QueueClick(b.First);
    ShowInfo(&b.Window, QString(), QStringLiteral("안내"));
  }
  SetMessageHook(nullptr);
  EXPECT_EQ(boxes, 1);
}

// An editor operation: a click on another tool given while one runs does not run after it.
TEST(BusyInput, EditorOperationsDropClicksGivenMeanwhile) {
  TBitmap32 photo;
  photo.SetImage(MakePatternImage(1200, 900, 3));
  TTrimmingForm form(nullptr);
  form.ImgView->Bitmap().Assign(photo);
  form.ImgView->BitmapChanged();
  form.SetCropFrame(TRect{100, 100, 400, 500});
  form.SetMinCropSize(50, 60);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  QSignalSpy flips(form.btnFlipHorz, &QAbstractButton::clicked);
  QSignalSpy rotations(form.btnRotateCW, &QAbstractButton::clicked);
  // The rotation is clicked, and the flip's click waits in the queue while it works.
  QueueClick(form.btnFlipHorz);
  QTest::mouseClick(form.btnRotateCW, Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_EQ(rotations.count(), 1);
  EXPECT_EQ(flips.count(), 0);
  EXPECT_EQ(form.ImgView->Bitmap().Width(), 900);
}

/*
 * Helpers for window tests. TBoxes installs a message-box hook that records each request and
 * answers from its queue. TWindowTest points HOME and the config folder at temporary folders,
 * starts the window, and waits out the listing and photo-load workers. A Start call must come
 * before the other helpers, which all use W.
 */
#include "WindowFixture.h"

#include <QTest>

#include "gfx/GR32.h"

namespace KestrinTest {

TBoxes::TBoxes() {
  Kestrin::SetMessageHook([this](const Kestrin::TMessageBoxRequest& r) {
    Seen.push_back(r);
    if (!Answers.empty()) {
      const auto a = Answers.front();
      Answers.pop_front();
      return a;
    }
    // With the queue empty, Yes is returned if the box offers it, otherwise Ok.
    return r.Buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
  });
}

TBoxes::~TBoxes() {
  // The hook's lambda captures this, so it is cleared before the recorder goes away.
  Kestrin::SetMessageHook(nullptr);
}

void TWindowTest::SetUp() {
  qputenv("KESTRIN_NO_BANNER", "1");
  ASSERT_TRUE(FHome.isValid());
  // The tree starts at the desktop, else the home folder: keep that a small empty folder.
  qputenv("HOME", FHome.path().toUtf8());
  // Settings are then read from and written under the temporary home, so none carry over between
  // tests.
  qputenv("XDG_CONFIG_HOME", FHome.filePath("config").toUtf8());
  ASSERT_TRUE(FPhotos.isValid());
}

void TWindowTest::TearDown() {
  W.reset();
  for (const char* name : {"KESTRIN_FTP_SERVER", "KESTRIN_WEB_SERVER", "KESTRIN_BROWSER"})
    qunsetenv(name);
}

void TWindowTest::StartWindow(const QStringList& commandLine) {
  W = std::make_unique<Kestrin::TKestrin_Index>();
  W->FCommandLine = commandLine;
  W->show();
  W->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(W.get()));
  // The start folder's photos are read on a thread of their own.
  WaitForListing();
}

void TWindowTest::SelectFolder(const QString& folder) {
  W->SelectFolder(folder);
  WaitForListing();
}

void TWindowTest::WaitForListing() {
  // The wait is 60 s. An EXPECT, not an ASSERT, so a hung listing fails the test without stopping
  // it here.
  EXPECT_TRUE(QTest::qWaitFor([this] { return !W->ImageSelector->Listing(); }, 60000))
      << "the folder listing did not end";
}

void TWindowTest::StartUserWindow(const QString& user) {
  StartWindow({QStringLiteral("KestrinIndex"), user});
  // An ASSERT failure in StartWindow only returns from that helper, so W must not be used when it
  // has failed.
  if (HasFatalFailure()) return;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !W->FUserID.isEmpty(); }));
}

void TWindowTest::ChoosePhoto(int idx) {
  W->ImageSelectorImageSelect(idx);
  WaitForPhotoLoad();
}

void TWindowTest::WaitForPhotoLoad() {
  EXPECT_TRUE(QTest::qWaitFor([this] { return !W->PhotoLoading(); }, 60000))
      << "the photo load did not end";
}

int TWindowTest::EntryOf(const QString& caption) const {
  for (int i = 0; i < W->ImageSelector->Model()->Count(); ++i)
    if (W->ImageSelector->Model()->Entry(i).Caption == caption) return i;
  // -1 also when the list is empty.
  return -1;
}

QImage TWindowTest::RenderSheet() {
  Kestrin::TBitmap32 out(W->ImgView->Bitmap().Width(), W->ImgView->Bitmap().Height());
  W->ImgView->PaintTo(out, out.BoundsRect());
  return out.Image().copy();
}

}  // namespace KestrinTest

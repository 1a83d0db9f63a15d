// Helpers for tests that drive the main window and its modal dialogs with real widgets: a
// recorder that answers message boxes, an actor on modal dialogs of one type, and a fixture
// that starts the window in a home folder of its own with a folder for test photos.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "app/uMain.h"
#include "ui/uMessages.h"

namespace KestrinTest {

// Records every message box and answers from a queue (Ok / Yes when empty). The hook is in
// place for the object's lifetime.
struct TBoxes {
  std::vector<Kestrin::TMessageBoxRequest> Seen;
  std::deque<QMessageBox::StandardButton> Answers;

  TBoxes();
  ~TBoxes();
  TBoxes(const TBoxes&) = delete;
  TBoxes& operator=(const TBoxes&) = delete;
};

// Runs action on the first modal dialog of type T that comes up (polling from the event loop
// that the dialog's exec() runs); counts the dialogs seen.
template <typename T>
struct TOnDialog {
  int Seen = 0;
  QTimer Poll;
  explicit TOnDialog(std::function<void(T*)> action) {
    QObject::connect(&Poll, &QTimer::timeout, [this, action] {
      auto* dlg = qobject_cast<T*>(QApplication::activeModalWidget());
      if (!dlg || dlg->property("kestrinTestSeen").toBool()) return;
      dlg->setProperty("kestrinTestSeen", true);
      ++Seen;
      action(dlg);
    });
    Poll.start(10);
  }
};

// The main window without the web banner, in a fresh home (so the folder tree starts at a
// small empty folder and no saved setting leaks in), with an empty folder for test photos.
class TWindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Closes the window and drops the server and browser settings a test may have set.
  void TearDown() override;

  // Shows a window started with commandLine (program name, user ID) and waits until it is
  // active.
  void StartWindow(const QStringList& commandLine = {QStringLiteral("KestrinIndex"),
                                                     QStringLiteral("X")});
  // A window started with user as the ID on the command line, once it has taken the ID.
  void StartUserWindow(const QString& user = QStringLiteral("X"));

  // Selects the folder in the tree as the user does and waits until its photos are listed.
  void SelectFolder(const QString& folder);
  // Waits until the folder last asked for has been read into the photo list.
  void WaitForListing();
  // Chooses the list's entry idx as the user does (the photo is loaded on a worker) and waits
  // until the load has ended, with the photo on the sheet or refused.
  void ChoosePhoto(int idx);
  // Waits until no photo load is under way.
  void WaitForPhotoLoad();
  // The photo list's entry with this caption, or -1.
  int EntryOf(const QString& caption) const;
  // What the sheet view shows, rendered into an image of its bitmap's size.
  QImage RenderSheet();

  QTemporaryDir FHome;
  QTemporaryDir FPhotos;
  std::unique_ptr<Kestrin::TKestrin_Index> W;
};

}  // namespace KestrinTest

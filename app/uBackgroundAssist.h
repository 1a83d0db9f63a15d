// TBackgroundAssist: "배경 바꾸기" beside "얼굴에 맞추기" in the main window's face bar. It
// replaces the background of the sheet's photo with a plain colour: the button itself takes
// the type's usual colour (흰색 for 여권 and 미국여권, else 연하늘색), its menu offers 흰색,
// 연회색, 연하늘색, a picked colour and "원래대로" (the file's photo again). The person's matte
// is made on a worker while the wait indicator shows; the replaced photo becomes the sheet's
// photo as an editor operation does (the crop kept), and the photo check then measures the
// new background and notes that it was replaced.
#pragma once

#include <QAction>
#include <QColor>
#include <QFutureWatcher>
#include <QImage>
#include <QObject>
#include <QString>
#include <QToolButton>
#include <functional>

#include "face/uMatte.h"
#include "gfx/uPhotoLoader.h"

namespace Kestrin {

class TKestrin_Index;

class TBackgroundAssist : public QObject {
  Q_OBJECT

 public:
  explicit TBackgroundAssist(TKestrin_Index* owner);
  ~TBackgroundAssist() override;

  QToolButton* btnBackground = nullptr;  // "배경 바꾸기"
  QAction* actWhite = nullptr;           // "흰색"
  QAction* actGrey = nullptr;            // "연회색"
  QAction* actBlue = nullptr;            // "연하늘색"
  QAction* actPick = nullptr;            // "다른 색…": a colour dialog
  QAction* actRevert = nullptr;          // "원래대로"

  // The colour the button itself takes for photo type `type`.
  static QColor DefaultColour(int type);

  // Replaces the sheet photo's background with colour, on a worker.
  void ReplaceWith(const QColor& colour);
  // The photo of the file again, on a worker.
  void Revert();
  // Waits for a running job and takes its result (tests).
  void WaitForJob();
  // A job is under way and its result still to be taken (not called off by Esc).
  bool Running() const { return !FTaken; }
  // The worker of the last job has not ended yet (even if the job was called off).
  bool WorkerBusy() const { return FWatcher.isRunning(); }

 private:
  // The new sheet photo (null when nothing is replaced, Problem says why) and the sheet
  // photo the job started from; Reverted for the file's photo read again.
  struct TJobResult : TReplacedPhoto {
    bool Reverted = false;
    TFileStamp Stamp;  // of the file a revert read
  };
  // Runs job on the shared pool; a job that reads a file (which may never answer, on a
  // network share gone away) runs on a thread of its own instead, which nothing waits for.
  void Start(std::function<TJobResult()> job, bool readsFile = false);
  void JobDone();

  TKestrin_Index* FOwner;
  QFutureWatcher<TJobResult> FWatcher;
  bool FTaken = true;       // the last job's result was taken
  bool FReadsFile = false;  // the last job reads a file on a thread of its own
};

}  // namespace Kestrin

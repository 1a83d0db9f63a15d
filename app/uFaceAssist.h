// TFaceAssist: the main window's face help. When a photo comes onto the sheet it looks for
// the face on a worker thread; once a single face is found, a slim bar above the sheet
// offers "얼굴에 맞추기" (the crop of the size's standard for every tile). The "사진 점검" list
// beside the title says, after every change of photo, crop or type, what an office would
// say about the photo; ordering a photo that an office would refuse asks once.
#pragma once

#include <QFrame>
#include <QFutureWatcher>
#include <QLabel>
#include <QListWidget>
#include <QObject>
#include <QPushButton>
#include <memory>
#include <optional>

#include "face/uFaceFinder.h"
#include "face/uPhotoCheck.h"
#include "face/uStraighten.h"

namespace Kestrin {

class TKestrin_Index;

class TFaceAssist : public QObject {
  Q_OBJECT

 public:
  explicit TFaceAssist(TKestrin_Index* owner);
  ~TFaceAssist() override;

  // Controls, children of the window's sheet panel.
  QFrame* FaceBar = nullptr;  // the slim bar above the sheet
  QLabel* FaceBarText = nullptr;
  QPushButton* btnFaceFit = nullptr;  // "얼굴에 맞추기"
  QFrame* CheckPanel = nullptr;       // "사진 점검" beside the title
  QLabel* CheckTitle = nullptr;
  QListWidget* CheckList = nullptr;

  // The sheet's photo was replaced (chosen, edited, emptied) or the type changed. offerFit:
  // show the bar when a single face is found (not after an edit that set its own crop).
  void PhotoChanged(bool offerFit = true);
  // Whether "얼굴에 맞추기" is offered for the sheet's photo (or will be, once its face is
  // found): not after the crop was set by a fit or an edit.
  bool OffersFit() const { return FOfferFit; }
  // The sheet's crop was changed by something else than the bar: the offer goes (the bar
  // stays for "배경 바꾸기" while the photo has its one face).
  void CropChanged();
  // Before an order: true to go on. Asks once when the check finds what an office refuses.
  bool ConfirmOrder();

  // The face result for the sheet's current photo, once found.
  const std::optional<TFaceResult>& Face() const { return FFace; }
  const TPhotoCheck& Check() const { return FCheck; }
  // Waits for a running search and takes its result (used before an order, and by tests).
  void WaitForFace();

  void btnFaceFitClick();
  // True while "얼굴에 맞추기" straightens the photo on a worker.
  bool Fitting() const { return FFitKey != 0; }
  // True until the worker of the last straightening has ended (also one called off).
  bool FitRunning() const { return FFitWatcher.isRunning(); }

  // The sheet photo whose background was replaced (its cache key; 0: none): the check says
  // so while that photo is on the sheet. Edits of it (the editor's, the straightened fit)
  // hand the mark on to the photo they make.
  void SetBackgroundReplaced(qint64 photoKey) { FBackgroundReplacedKey = photoKey; }
  // True when the sheet's photo is one whose background was replaced.
  bool BackgroundReplaced() const;
  // Where the own pixels of the sheet photo with the cache key lie once turns (the editor's,
  // the straightened fit) have filled its corners: fits keep their crop clear of the rest.
  void SetOwnArea(const TOwnArea& own, qint64 photoKey);
  // The own area of the sheet's current photo (none: the photo is all its own).
  TOwnArea OwnArea() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FaceFound();
  // The bar without the fit's offer: shown while the sheet's photo has one known face, for
  // the background button that sits in it; hidden otherwise.
  void ShowBackgroundBar();
  // Hides widget. The keyboard focus, where it was in widget, goes to the editor's button
  // rather than on to the next control in the window (a second Space on a fit would press
  // "배경 바꾸기"; a hidden bar would hand the arrow keys to the folder tree).
  void HideKeepingFocus(QWidget* widget);
  // The straightened fit has come back from the worker.
  void FitDone();
  // Puts a fit onto the sheet's tiles and says what it could not do.
  void ApplyFit(const TFaceFit& fit);
  void RunCheck();
  // Lets go of the photo of a search no worker has taken up yet: it will not run.
  void DropQueuedSearch();
  void ShowCheck();
  void PlaceControls();
  // Gives each line of the check list the height of its text wrapped at listWidth.
  void SizeCheckLines(int listWidth);
  // The height that shows every line of the check list.
  int CheckLinesHeight() const;

  TKestrin_Index* FOwner;
  QFutureWatcher<TFaceResult> FWatcher;
  qint64 FSearchKey = 0;  // the photo the running search looks at
  // The photo of the last search started, until a worker takes it up.
  std::shared_ptr<class TSearchInput> FSearchInput;
  bool FOfferFit = false;
  bool FModelProblemTold = false;  // the landmark model's absence was said
  std::optional<TFaceResult> FFace;
  QFutureWatcher<TStraightFit> FFitWatcher;
  qint64 FFitKey = 0;  // the photo the running straightening started from (0: none)
  TPhotoCheck FCheck;
  qint64 FBackgroundReplacedKey = 0;
  TOwnArea FOwnArea;
  qint64 FOwnAreaKey = 0;
};

}  // namespace Kestrin

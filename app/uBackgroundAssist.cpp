#include "app/uBackgroundAssist.h"

#include <QColorDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QMenu>

#include "app/uFaceAssist.h"
#include "app/uLook.h"
#include "app/uMain.h"
#include "common/uErrors.h"
#include "common/uWorkers.h"
#include "face/uMatte.h"
#include "gfx/uPhotoFiles.h"
#include "gfx/uPhotoLoader.h"
#include "sheet/uSheetImage.h"
#include "ui/uMenuKeys.h"
#include "ui/uMessages.h"

namespace Kestrin {

TBackgroundAssist::TBackgroundAssist(TKestrin_Index* owner) : QObject(owner), FOwner(owner) {
  QFrame* bar = owner->FFaceAssist->FaceBar;
  btnBackground = new QToolButton(bar);
  btnBackground->setObjectName(QStringLiteral("btnBackground"));
  btnBackground->setText(QStringLiteral("배경 바꾸기"));
  btnBackground->setFont(owner->FFaceAssist->btnFaceFit->font());
  btnBackground->setPopupMode(QToolButton::MenuButtonPopup);
  auto* menu = new QMenu(btnBackground);
  actWhite = menu->addAction(QStringLiteral("흰색"));
  actGrey = menu->addAction(QStringLiteral("연회색"));
  actBlue = menu->addAction(QStringLiteral("연하늘색"));
  actPick = menu->addAction(QStringLiteral("다른 색…"));
  menu->addSeparator();
  actRevert = menu->addAction(QStringLiteral("원래대로"));
  btnBackground->setMenu(menu);
  OpenMenuByKeyboard(btnBackground);
  if (auto* row = qobject_cast<QHBoxLayout*>(bar->layout())) row->addWidget(btnBackground);

  const auto guarded = [this](std::function<void()> f) {
    return [this, f = std::move(f)] { GuardHandler(FOwner, f); };
  };
  connect(btnBackground, &QToolButton::clicked, this,
          guarded([this] { ReplaceWith(DefaultColour(FOwner->FCurrentType)); }));
  connect(actWhite, &QAction::triggered, this, guarded([this] { ReplaceWith(BackgroundWhite()); }));
  connect(actGrey, &QAction::triggered, this,
          guarded([this] { ReplaceWith(BackgroundLightGrey()); }));
  connect(actBlue, &QAction::triggered, this,
          guarded([this] { ReplaceWith(BackgroundLightBlue()); }));
  connect(actPick, &QAction::triggered, this, guarded([this] {
            const QColor colour =
                QColorDialog::getColor(BackgroundWhite(), FOwner, QStringLiteral("배경색 고르기"));
            if (colour.isValid()) ReplaceWith(colour);
          }));
  connect(actRevert, &QAction::triggered, this, guarded([this] { Revert(); }));
  connect(&FWatcher, &QFutureWatcher<TJobResult>::finished, this, &TBackgroundAssist::JobDone);
}

TBackgroundAssist::~TBackgroundAssist() {
  // The matte's work ends by itself and is awaited; a file read that does not answer is not
  // (its job holds nothing of this object).
  if (!FReadsFile) FWatcher.waitForFinished();
}

QColor TBackgroundAssist::DefaultColour(int type) {
  return BackgroundForType(type);
}

void TBackgroundAssist::Start(std::function<TJobResult()> job, bool readsFile) {
  if (Running()) return;
  // Like the other jobs on the sheet's photo: the window takes no input until it ends (an
  // edit, a fit or a new photo begun meanwhile would be undone by its result, or undo it),
  // and Esc calls it off, the sheet staying as it was. A job called off runs to its end
  // unseen; the next one replaces it in the watcher.
  FOwner->BeginPhotoJob([this] {
    FTaken = true;
    FOwner->EndPhotoJob();
  });
  FTaken = false;
  FReadsFile = readsFile;
  if (!readsFile) {
    FWatcher.setFuture(RunForResult<TJobResult>(JobPool(), std::move(job)));
    return;
  }
  FWatcher.setFuture(RunDetachedForResult<TJobResult>(std::move(job)));
}

void TBackgroundAssist::ReplaceWith(const QColor& colour) {
  const TTileLayer* layer = FOwner->CurrentTileLayer();
  if (!layer || layer->FPhoto().Empty()) return;
  const QImage photo = layer->FPhoto().Image();
  // The face found for these pixels already, else the worker looks for it.
  const std::optional<TFaceResult> face = FOwner->FFaceAssist->Face();
  Start([photo, face, colour] { return TJobResult{ReplacePhotoBackground(photo, face, colour)}; });
}

void TBackgroundAssist::Revert() {
  const TTileLayer* layer = FOwner->CurrentTileLayer();
  if (!layer || layer->FPhoto().Empty() || FOwner->FPhotoFile.isEmpty()) return;
  const qint64 key = layer->FPhoto().CacheKey();
  const QString file = FOwner->FPhotoFile;
  const QImage::Format format = layer->FPhoto().Image().format();
  Start(
      [key, file, format, read = FOwner->PhotoReader()] {
        TJobResult r;
        r.SourceKey = key;
        r.Reverted = true;
        TPhotoResult loaded = read(file, nullptr);
        if (loaded.Status == TPhotoStatus::Ok) {
          r.Photo = loaded.Image.convertToFormat(format);
          r.Stamp = loaded.Stamp;
          if (r.Photo.isNull())
            r.Problem = PhotoProblemText(TPhotoStatus::NoMemory, DisplayBaseName(file));
        } else {
          r.Problem = loaded.Problem;
        }
        return r;
      },
      true);
}

void TBackgroundAssist::WaitForJob() {
  FWatcher.waitForFinished();
  JobDone();
}

void TBackgroundAssist::JobDone() {
  if (FTaken || !FWatcher.future().isValid() || !FWatcher.isFinished()) return;
  FTaken = true;
  // The window takes input again however the job ended.
  FOwner->EndPhotoJob();
  if (FWatcher.future().resultCount() == 0) {
    // The worker ended on an error it did not catch: the sheet stays as it was.
    ShowInfo(FOwner, QStringLiteral("안내"),
             FReadsFile ? QStringLiteral("사진을 원래대로 되돌리지 못했습니다")
                        : QStringLiteral("배경을 바꾸지 못했습니다"));
    return;
  }
  const TJobResult r = TakeFinishedResult(FWatcher);
  TTileLayer* layer = FOwner->CurrentTileLayer();
  // A photo replaced or emptied meanwhile stays as it is.
  if (!layer || layer->FPhoto().Empty() || layer->FPhoto().CacheKey() != r.SourceKey) return;
  if (r.Photo.isNull()) {
    ShowInfo(FOwner, QStringLiteral("안내"), r.Problem);
    return;
  }
  // The file read again for "원래대로" may have changed since it was chosen: a picture
  // smaller than a tile is refused as when it is chosen.
  const QSize tile(layer->TileWidth(), layer->TileHeight());
  if (r.Reverted && !PhotoFillsTile(r.Photo.size(), tile)) {
    ShowInfo(FOwner, QStringLiteral("안내"), PhotoTooSmallText(r.Photo.size(), tile));
    return;
  }
  // The sheet's photo as an edit makes it: the drawing properties and the crop kept.
  TBitmap32 photo;
  photo.Assign(layer->FPhoto());
  photo.SetImage(r.Photo);
  const TRect crop = layer->FCropRect();
  const bool sameSize = r.Photo.size() == layer->FPhoto().Image().size();
  // A new background keeps the photo's turned corners where they were; the file's photo has
  // none.
  const TOwnArea own = r.Reverted ? TOwnArea() : FOwner->FFaceAssist->OwnArea();
  // The crop stays with a new background, and with the file's photo brought back where the
  // sheet's lay as the file's does; the file's photo after a mirror or a turn gets the
  // automatic crop instead, as a newly chosen photo does, and so does a file written since
  // the photo was chosen (another photo of the same size under its name).
  const bool asFile = layer->FPhoto().CacheKey() == FOwner->FFileGeometryKey &&
                      (!r.Reverted || r.Stamp == FOwner->FPhotoFileStamp);
  const bool cropKept = sameSize && (asFile || !r.Reverted);
  // With the crop kept, "얼굴에 맞추기" is offered as it was: not again after a fit or an
  // edit that set the crop. The automatic crop gets the offer, as a newly chosen photo does.
  const bool offerFit = !cropKept || FOwner->FFaceAssist->OffersFit();
  // The editor's last frame stays with a kept crop: its pixels lie where they did, and a
  // session started from the rounded crop instead would widen it by a pixel each round.
  const bool frameKept = cropKept && FOwner->FEditorFrame.PhotoKey == layer->FPhoto().CacheKey() &&
                         FOwner->FEditorFrame.Crop == crop;
  layer->SetPhoto(photo);
  if (cropKept) layer->SetCropRect(crop);
  if (frameKept) FOwner->FEditorFrame.PhotoKey = layer->FPhoto().CacheKey();
  FOwner->FFileGeometryKey = r.Reverted || asFile ? layer->FPhoto().CacheKey() : 0;
  FOwner->FFaceAssist->SetBackgroundReplaced(r.Reverted ? 0 : layer->FPhoto().CacheKey());
  FOwner->FFaceAssist->SetOwnArea(own, layer->FPhoto().CacheKey());
  if (r.Reverted) {
    // The file's own pixels again: the editor's "원래대로" can take them back undecoded.
    FOwner->FPhotoFileKey = layer->FPhoto().CacheKey();
    FOwner->FPhotoFileStamp = r.Stamp;
  }
  FOwner->FFaceAssist->PhotoChanged(offerFit);
}

}  // namespace Kestrin

// TTrimmingForm: the photo editor. It shows a copy of the sheet's photo over a grey
// checkerboard with a crop frame on top, and rotates, mirrors, brightens, darkens or
// reloads the photo. "확인" hands the edited photo back in FResult and the frame through
// GetCropRect; "취소" discards everything.
#pragma once

#include <QColor>
#include <QDialog>
#include <QFutureWatcher>
#include <QImage>
#include <QString>
#include <QTransform>
#include <atomic>
#include <memory>
#include <optional>

#include "editor/uLightness.h"
#include "face/uFaceFinder.h"
#include "face/uMatte.h"
#include "face/uStraighten.h"
#include "gfx/GR32.h"
#include "gfx/uPhotoLoader.h"
#include "view/GR32_Image.h"
#include "view/GR32_Rubberband.h"

class QAction;
class QFrame;
class QPushButton;
class QToolBar;
class QToolButton;

namespace Kestrin {

class TFaceGuideLayer;

class TTrimmingForm : public QDialog {
  Q_OBJECT

 public:
  explicit TTrimmingForm(QWidget* owner);
  ~TTrimmingForm() override;

  // Controls.
  QFrame* sPanel1 = nullptr;
  QToolBar* sToolBar1 = nullptr;
  TImgView32* ImgView = nullptr;
  QToolButton* btnRotateCW = nullptr;
  QToolButton* btnRotateCCW = nullptr;
  QToolButton* btnFlipHorz = nullptr;
  QToolButton* FlipVert = nullptr;
  QPushButton* btnBrightUp = nullptr;
  QPushButton* btnBrightDown = nullptr;
  QPushButton* btnRevert = nullptr;
  QPushButton* btnStraighten = nullptr;  // "기울기 바로잡기"
  QPushButton* btnFaceFit = nullptr;     // "얼굴 맞춤"
  // "배경 바꾸기": the button takes the type's colour; its menu offers the main window's.
  QToolButton* btnBackground = nullptr;
  QAction* actWhite = nullptr;             // "흰색"
  QAction* actGrey = nullptr;              // "연회색"
  QAction* actBlue = nullptr;              // "연하늘색"
  QAction* actPick = nullptr;              // "다른 색…"
  QAction* actBackgroundRevert = nullptr;  // "원래대로", as btnRevert
  QPushButton* BtnOK = nullptr;
  QPushButton* btnCancel = nullptr;

  // The crop frame; owned by the view's layer collection.
  TRubberbandLayer* FCropFrame = nullptr;
  // The edited photo, filled by "확인".
  TBitmap32 FResult;
  // The photo's file on disk, reloaded by "원래대로".
  QString FSourceFile;
  // Guide lines of the sheet's standard inside the frame; owned by the view's collection.
  TFaceGuideLayer* FFaceGuides = nullptr;
  // The sheet's photo type and tile size, for "얼굴 맞춤" and the guides (-1: none).
  int FPhotoType = -1;
  int FTileWidth = 0, FTileHeight = 0;
  // The face of the photo as last found (its PhotoKey tells which pixels it belongs to).
  std::optional<TFaceResult> FFace;
  // The photo as "원래대로" last loaded it (its cache key) and the file as it was then.
  struct TRevertedPhoto {
    qint64 Key = 0;
    TFileStamp Stamp;
  } FReverted;
  // The photo handed in when it is the file's own decoded pixels (shared with the sheet, so
  // holding it costs nothing) and the file as it was when they were decoded.
  struct TFilesOwnPhoto {
    QImage Pixels;
    TFileStamp Stamp;
  } FFilesOwn;

  // The photo's file, which "원래대로" loads again. filesOwn, when valid, says that the photo
  // handed in is that file's own decoded pixels, read when the file had that stamp: while the
  // file keeps it, "원래대로" takes the handed-in pixels back instead of decoding the file.
  // Called after the photo is handed in.
  void SetSourceFile(const QString& FileName, const TFileStamp& filesOwn = {});
  // Places the frame on rect (photo pixels) exactly as given.
  void SetCropFrame(const TRect& Rect);
  // Places the frame where an earlier session of the editor left it, between whole pixels.
  void SetFloatCropFrame(const TFloatRect& Frame);
  // Where the frame is, between whole pixels.
  TFloatRect CropFrame() const;
  // The frame rounded outward to whole pixels.
  void GetCropRect(TRect& Rect) const;
  TRect GetCropRect() const;
  // Smallest frame a sizing drag may produce; also the limit of the rotation guard.
  void SetMinCropSize(float MinWidth, float MinHeight);
  // The sheet's photo type and tile size: "얼굴 맞춤" fits to its standard and the guides
  // show its bands.
  void SetPhotoStandard(int type, int tileWidth, int tileHeight);
  // A face already found on the photo handed in (used while the pixels stay the same).
  void SetFace(const TFaceResult& face);

  // Paint stages of the view: the checkerboard behind the photo (stage 0), and after the
  // photo the shade that dims it outside the crop frame.
  void ImgViewPaintStage(TBitmap32& Buffer, unsigned StageNum);
  // Darkens the photo outside the crop frame, so that the crop shows at a glance.
  void DimOutsideFrame(TBitmap32& Buffer);
  // Corrects each drag step of the frame: keeps it inside the photo and its shape as it was
  // when the drag began.
  void RBResizing(TRubberbandLayer* Sender, const TFloatRect& OldLocation, TFloatRect& NewLocation,
                  TDragState DragState, Qt::KeyboardModifiers Shift);

  // Event handlers. They may throw; the buttons run them through GuardHandler.
  void btnRotateCWClick();
  void btnRotateCCWClick();
  // Fine turns by half a degree about the frame's middle, on the keys "[" (counter-clockwise)
  // and "]" (clockwise); they add up, and the photo is turned once from the photo before the
  // first of them, so that steps blur nothing.
  void btnTurnLeftFineClick();
  void btnTurnRightFineClick();
  // Turns the photo so that the eyes are level (the face searched when not known).
  void btnStraightenClick();
  // The turn (in degrees, clockwise positive on screen) the fine turns and straightening have
  // given the photo since the last other operation.
  double TurnedDegrees() const { return FTurning ? -FTurnDegrees : 0.0; }
  // The fine turns' map from the photo before them to the photo's pixels now.
  const QTransform& TurnMap() const { return FTurnMap; }
  // Where the photo's own pixels lie, the corners that turns filled left out: set by the
  // caller for the photo it hands in, carried along by every edit and cleared by "원래대로".
  // Crops that the frame is moved to or fitted to keep clear of the filled corners.
  void SetOwnArea(const TOwnArea& own) { FOwnArea = own; }
  const TOwnArea& OwnArea() const { return FOwnArea; }
  // Whether the photo's pixels lie where its file's do: set by the caller for the photo it
  // hands in; a mirror, quarter or fine turn clears it and "원래대로" sets it.
  void SetFileGeometry(bool asFile) { FFileGeometry = asFile; }
  bool FileGeometry() const { return FFileGeometry; }
  void btnFlipHorzClick();
  void FlipVertClick();
  void btnBrightUpClick();
  void btnBrightDownClick();
  // "원래대로": the file's photo again, read on a worker while the tools wait.
  void btnRevertClick();
  // Waits for the file's read and takes its result (tests).
  void WaitForRevert();
  // How "원래대로" decodes the file (the window hands its own, which tests may replace).
  void SetPhotoReader(TPhotoReader reader) { FPhotoReader = std::move(reader); }
  // Sets the frame to the standard's crop around the face.
  void btnFaceFitClick();
  void BtnOKClick();
  void FormHide();

  // "배경 바꾸기": the person's matte is made on a worker while the tools wait; the photo then
  // has the plain colour behind the person (its size and the frame kept). A photo on which
  // the person cannot be told apart is left as it was, with the reason said.
  void btnBackgroundClick();
  void ReplaceBackgroundWith(const QColor& colour);
  // True while the worker makes the matte.
  bool BackgroundRunning() const { return FBackgroundWatcher.isRunning(); }
  // Waits for the worker and takes its result (tests).
  void WaitForBackground();
  // Whether the photo shown has a replaced background: set by the caller for the photo it
  // hands in, by "배경 바꾸기", cleared by "원래대로"; other edits keep it.
  void SetBackgroundReplaced(bool replaced) { FBackgroundReplaced = replaced; }
  bool BackgroundReplaced() const { return FBackgroundReplaced; }

  // Esc ends the dialog like "취소".
  void reject() override;

  // The keyboard's crop frame: the arrow keys move it by one screen pixel (Shift: ten), in
  // photo pixels as many as one screen pixel shows; Ctrl+arrows resize it from its bottom-right
  // corner, its shape kept, by the drag rules. Returns false for other keys.
  bool FrameKey(int key, Qt::KeyboardModifiers modifiers);

 protected:
  void hideEvent(QHideEvent* event) override;
  void showEvent(QShowEvent* event) override;
  // Fits the dialog, frame included, into its screen's free area.
  void FitScreen();
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate();
  void BuildControls();
  // Lays out the panel, tool bar and view; their sizes at the program's font are the least.
  void PlaceControls();
  // Rotates by 90 degrees after the size guard, then re-fits the frame.
  void Rotate(bool clockwise);
  // The frame becomes the largest rectangle of its shape centred in the photo.
  void RefitCropFrame();
  // The photo turned from FTurnBase so that a roll of `degrees` about `about` (base photo
  // pixels) is undone.
  void TurnBy(double degrees, const QPointF& about);
  // Another operation: the fine turns so far stay in the photo as it is now.
  void EndTurn();
  // A frame that takes in corners a turn filled is moved the shortest way, or made smaller
  // about its middle, to show the photo's own pixels alone.
  void KeepFrameOnOwnPixels();
  TBitmap32 FTurnBase;  // the photo before the first fine turn (shares its pixels)
  bool FTurning = false;
  double FTurnDegrees = 0;  // the roll undone, as StraightenPhoto takes it
  QPointF FTurnAbout;       // the turn's centre, base photo pixels
  QTransform FTurnMap;      // base photo pixels to the photo's pixels
  TOwnArea FOwnArea;        // where the photo's own pixels lie now
  TOwnArea FOwnBeforeTurn;  // and where they lay on FTurnBase
  bool FFileGeometry = false;
  bool FFileGeometryBeforeTurn = false;  // FTurnBase's

  void BuildBackgroundButton();
  void BackgroundDone();
  // The tools wait (or work again) while a worker makes the matte or reads the file.
  void SetWaiting(bool waiting);
  // Whether the photo's standard (type and tile) is known: "얼굴 맞춤" needs it.
  bool StandardKnown() const;
  QFutureWatcher<TReplacedPhoto> FBackgroundWatcher;
  bool FBackgroundTaken = true;  // the last job's result was taken
  bool FWaiting = false;         // the tools wait for the matte or the file under the wait cursor
  // "원래대로" as read on its worker: what the file now is beside the photo.
  struct TRevertRead {
    enum { FilesOwn, AlreadyShown, Decoded } Kind = Decoded;
    // Decoded: the file's photo, taken out on the GUI thread (the worker's side of the
    // result then holds no pixels).
    std::shared_ptr<QImage> Pixels;
    TFileStamp Stamp;
    QString Problem;  // the read failed: why
  };
  void RevertDone();
  QFutureWatcher<TRevertRead> FRevertWatcher;
  TPhotoReader FPhotoReader = [](const QString& file, const std::atomic<bool>* cancel) {
    return LoadPhoto(file, cancel);
  };
  bool FRevertTaken = true;     // the last read's result was taken (or dropped)
  qint64 FRevertSourceKey = 0;  // the photo the read started from
  bool FBackgroundReplaced = false;
};

}  // namespace Kestrin

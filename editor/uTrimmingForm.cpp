#include "editor/uTrimmingForm.h"

#include <QApplication>
#include <QColorDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "common/uErrors.h"
#include "common/uWorkers.h"
#include "editor/uFaceGuides.h"
#include "face/uMatte.h"
#include "gfx/uPhotoLoader.h"
#include "sheet/uSheetImage.h"
#include "sheet/uUtils.h"
#include "ui/uBusyInput.h"
#include "ui/uFormSizes.h"
#include "ui/uForms.h"
#include "ui/uMenuKeys.h"
#include "ui/uMessages.h"

namespace Kestrin {

namespace {

using LD = long double;

// ---------------------------------------------------------------------------------------
// Icons of the tool bar, drawn here so that they need no files.

enum TEditorIcon { iiRotateCW, iiRotateCCW, iiFlipHorz, iiFlipVert, iiOK, iiCancel, iiBackground };

QIcon MakeEditorIcon(TEditorIcon kind) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor ink(0x1E, 0x3F, 0x7A);
  switch (kind) {
    case iiRotateCW:
    case iiRotateCCW: {
      const bool cw = kind == iiRotateCW;
      p.setPen(QPen(ink, 1.6));
      // Five sixths of a circle ending at the top, with the arrow head there pointing the way
      // it turns.
      p.drawArc(QRectF(3, 3, 10, 10), cw ? 30 * 16 : 150 * 16, cw ? -300 * 16 : 300 * 16);
      QPainterPath head;
      const qreal base = cw ? 6.5 : 9.5, tip = cw ? 11 : 5;
      head.moveTo(base, 0.5);
      head.lineTo(tip, 3);
      head.lineTo(base, 5.5);
      head.closeSubpath();
      p.fillPath(head, ink);
      break;
    }
    case iiFlipHorz:
    case iiFlipVert: {
      if (kind == iiFlipVert) {
        p.translate(16, 0);
        p.rotate(90);
      }
      QPainterPath left, right;
      left.moveTo(6.5, 3);
      left.lineTo(6.5, 13);
      left.lineTo(1.5, 13);
      left.closeSubpath();
      right.moveTo(9.5, 3);
      right.lineTo(9.5, 13);
      right.lineTo(14.5, 13);
      right.closeSubpath();
      p.fillPath(left, ink);
      p.setPen(QPen(ink, 1));
      p.drawPath(right);
      p.setPen(QPen(QColor(0xC0, 0x30, 0x30), 1, Qt::DotLine));
      p.drawLine(QPointF(8, 1), QPointF(8, 15));
      break;
    }
    case iiOK: {
      p.setPen(QPen(QColor(0x1E, 0x90, 0x2E), 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPolyline(QPolygonF({QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4)}));
      break;
    }
    case iiBackground: {
      // A head and shoulders in front of a plain light blue field.
      p.fillRect(QRectF(1, 1, 14, 14), QColor(0xD6, 0xE8, 0xF5));
      p.setPen(QPen(ink, 1));
      p.drawRect(QRectF(1.5, 1.5, 13, 13));
      p.setPen(Qt::NoPen);
      p.setBrush(ink);
      p.drawEllipse(QPointF(8, 6.5), 2.6, 3.0);
      QPainterPath body;
      body.moveTo(2.5, 14.5);
      body.cubicTo(3, 10.5, 5.5, 10, 8, 10);
      body.cubicTo(10.5, 10, 13, 10.5, 13.5, 14.5);
      body.closeSubpath();
      p.fillPath(body, ink);
      break;
    }
    case iiCancel: {
      p.setPen(QPen(QColor(0xC8, 0x28, 0x28), 2.4, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(4, 4), QPointF(12, 12));
      p.drawLine(QPointF(12, 4), QPointF(4, 12));
      break;
    }
  }
  p.end();
  return QIcon(pm);
}

// The editor's tool bar asks for the room of all its tools in one row: none is put away
// behind its "»", and the dialog grows when a larger font widens them.
class TToolRow : public QToolBar {
 public:
  using QToolBar::QToolBar;
  QSize minimumSizeHint() const override { return sizeHint(); }
};

QWidget* Spacer(QWidget* parent, int width) {
  auto* w = new QWidget(parent);
  w->setFixedSize(width, 1);
  return w;
}

}  // namespace

// ---------------------------------------------------------------------------------------

TTrimmingForm::TTrimmingForm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowMaximizeButtonHint) {
  BuildControls();
  FormCreate();
}

TTrimmingForm::~TTrimmingForm() {
  // A matte still being made works on its own copies of the photo, the face and the colour,
  // and a file read for "원래대로" on its own name and stamps: neither is waited for (the main
  // window would hang until it ends), and a result, with no watcher left to take it, is
  // dropped. The wait cursor goes with the dialog.
  if (FWaiting) QApplication::restoreOverrideCursor();
}

void TTrimmingForm::BuildControls() {
  setObjectName(QStringLiteral("TrimmingForm"));
  setWindowTitle(QStringLiteral("트리밍"));
  // 614 x 467 at first and at least (more when a larger font needs it); larger (or
  // maximised), the view takes the room.
  resize(614, 467);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(0xD1, 0xD1, 0xD1));
  setPalette(pal);

  sPanel1 = new QFrame(this);
  sPanel1->setObjectName(QStringLiteral("sPanel1"));
  sPanel1->setFrameShape(QFrame::StyledPanel);

  sToolBar1 = new TToolRow(sPanel1);
  sToolBar1->setObjectName(QStringLiteral("sToolBar1"));

  sToolBar1->setMovable(false);
  sToolBar1->setFloatable(false);
  sToolBar1->setIconSize(QSize(16, 16));
  sToolBar1->setContentsMargins(2, 2, 2, 2);

  const auto iconButton = [this](const char* name, TEditorIcon icon, const QString& tip) {
    auto* b = new QToolButton(sToolBar1);
    b->setObjectName(QLatin1String(name));
    b->setIcon(MakeEditorIcon(icon));
    b->setToolTip(tip);
    b->setAccessibleName(tip);  // the button shows only its icon
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::TabFocus);
    sToolBar1->addWidget(b);
    return b;
  };
  const auto textButton = [this](const char* name, const QString& caption, int width) {
    auto* b = new QPushButton(caption, sToolBar1);
    b->setObjectName(QLatin1String(name));
    b->setAutoDefault(false);
    FitButton(b, QSize(width, 22));
    sToolBar1->addWidget(b);
    return b;
  };

  // At the dialog's first width every tool fits in one row, none behind the bar's "»": the
  // groups are 4 pixels apart, "배경 바꾸기" is an icon beside "얼굴 맞춤".
  btnRotateCW = iconButton("btnRotateCW", iiRotateCW, QStringLiteral("오른쪽으로 회전"));
  btnRotateCCW = iconButton("btnRotateCCW", iiRotateCCW, QStringLiteral("왼쪽으로 회전"));
  sToolBar1->addWidget(Spacer(sToolBar1, 4));
  btnFlipHorz = iconButton("btnFlipHorz", iiFlipHorz, QStringLiteral("좌우 뒤집기"));
  FlipVert = iconButton("FlipVert", iiFlipVert, QStringLiteral("상하 뒤집기"));
  sToolBar1->addWidget(Spacer(sToolBar1, 4));
  btnBrightUp = textButton("btnBrightUp", QStringLiteral("밝게"), 34);
  btnBrightDown = textButton("btnBrightDown", QStringLiteral("어둡게"), 48);
  sToolBar1->addWidget(Spacer(sToolBar1, 4));
  btnRevert = textButton("btnRevert", QStringLiteral("원래대로"), 56);
  sToolBar1->addWidget(Spacer(sToolBar1, 4));
  btnStraighten = textButton("btnStraighten", QStringLiteral("기울기 바로잡기"), 92);
  btnStraighten->setToolTip(
      QStringLiteral("눈이 수평이 되도록 사진을 돌립니다\n[ ]: 0.5°씩 왼쪽, 오른쪽으로 돌리기"));
  sToolBar1->addWidget(Spacer(sToolBar1, 4));
  btnFaceFit = textButton("btnFaceFit", QStringLiteral("얼굴 맞춤"), 64);
  btnFaceFit->setToolTip(QStringLiteral("얼굴을 찾아 사진 규격에 맞게 자릅니다"));
  btnFaceFit->setEnabled(false);
  BuildBackgroundButton();
  sToolBar1->addWidget(Spacer(sToolBar1, 4));
  BtnOK = textButton("BtnOK", QStringLiteral("확인"), 56);
  BtnOK->setIcon(MakeEditorIcon(iiOK));
  FitButton(BtnOK, QSize(56, 22));  // again, with its icon
  sToolBar1->addWidget(Spacer(sToolBar1, 4));
  btnCancel = textButton("btnCancel", QStringLiteral("취소"), 56);
  btnCancel->setIcon(MakeEditorIcon(iiCancel));
  FitButton(btnCancel, QSize(56, 22));

  ImgView = new TImgView32(sPanel1);
  ImgView->setObjectName(QStringLiteral("ImgView"));
  PlaceControls();

  // Each operation blocks while it works on the photo; input given meanwhile is dropped.
  const auto bind = [this](auto* button, void (TTrimmingForm::*handler)()) {
    connect(button, &QAbstractButton::clicked, this, [this, handler] {
      TBusyInput busy;
      GuardHandler(this, [this, handler] { (this->*handler)(); });
    });
  };
  bind(btnRotateCW, &TTrimmingForm::btnRotateCWClick);
  bind(btnRotateCCW, &TTrimmingForm::btnRotateCCWClick);
  bind(btnStraighten, &TTrimmingForm::btnStraightenClick);
  bind(btnFlipHorz, &TTrimmingForm::btnFlipHorzClick);
  bind(FlipVert, &TTrimmingForm::FlipVertClick);
  bind(btnBrightUp, &TTrimmingForm::btnBrightUpClick);
  bind(btnBrightDown, &TTrimmingForm::btnBrightDownClick);
  bind(btnRevert, &TTrimmingForm::btnRevertClick);
  bind(btnFaceFit, &TTrimmingForm::btnFaceFitClick);
  // The modal result is set before the handler runs; the dialog closes after it.
  connect(BtnOK, &QPushButton::clicked, this, [this] {
    setResult(mrOk);
    bool done = false;
    TBusyInput busy;
    GuardHandler(this, [this, &done] {
      BtnOKClick();
      done = true;
    });
    if (done) this->done(mrOk);
  });
  connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });

  // Enter is "확인" wherever the focus is; Esc is "취소" (reject).
  BtnOK->setDefault(true);
  BtnOK->setToolTip(QStringLiteral("확인 (Enter)"));
  btnCancel->setToolTip(QStringLiteral("취소 (Esc)"));
  // The view takes the focus, so the arrow keys reach the crop frame; they do from any other
  // control too (see eventFilter).
  ImgView->setFocusPolicy(Qt::StrongFocus);
  ImgView->setToolTip(
      QStringLiteral("방향키: 자르기 틀 이동 (Shift: 10화소)\nCtrl+방향키: 자르기 틀 크기 조절\n"
                     "[ ]: 사진을 0.5°씩 돌리기"));
  setTabOrder(ImgView, btnRotateCW);
  setTabOrder(btnRotateCW, btnRotateCCW);
  setTabOrder(btnRotateCCW, btnFlipHorz);
  setTabOrder(btnFlipHorz, FlipVert);
  setTabOrder(FlipVert, btnBrightUp);
  setTabOrder(btnBrightUp, btnBrightDown);
  setTabOrder(btnBrightDown, btnRevert);
  setTabOrder(btnRevert, btnStraighten);
  setTabOrder(btnStraighten, btnFaceFit);
  setTabOrder(btnFaceFit, btnBackground);
  setTabOrder(btnBackground, BtnOK);
  setTabOrder(BtnOK, btnCancel);
  for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
}

void TTrimmingForm::PlaceControls() {
  // At the first size (614 x 467): the panel at (8, 8) 599 x 450, the tool bar across its top
  // at (1, 1), 40 high, the view at (8, 48) 583 x 394. That size is the least; a larger
  // dialog gives the room to the view, and a larger font that widens the tools widens the
  // dialog.
  sPanel1->ensurePolished();
  const int frame = sPanel1->frameWidth();  // the places are measured from the panel's edge
  ImgView->setMinimumSize(583, 394);
  sToolBar1->setMinimumHeight(40);
  sToolBar1->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  ImgView->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

  auto* view = new QHBoxLayout;
  view->setContentsMargins(7, 0, 7, 0);
  view->addWidget(ImgView);
  auto* panel = new QVBoxLayout(sPanel1);
  panel->setContentsMargins(1 - frame, 1 - frame, 1 - frame, 8 - frame);
  panel->setSpacing(7);
  panel->addWidget(sToolBar1);
  panel->addLayout(view, 1);

  auto* whole = new QVBoxLayout(this);
  whole->setContentsMargins(8, 8, 7, 9);
  whole->addWidget(sPanel1);
  whole->setSizeConstraint(QLayout::SetMinimumSize);
  // The places hold before the dialog is first shown.
  whole->activate();
  panel->activate();
}

bool TTrimmingForm::eventFilter(QObject* watched, QEvent* event) {
  // While the matte is made (until its result is taken), and while the frame is dragged, only
  // Esc (which ends the dialog) is taken: an operation from the keyboard in the middle of a
  // drag would be undone by the drag's next step, which starts from the frame as it was. The
  // shortcuts of the buttons are kept from firing too.
  const bool keyEvent =
      event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride;
  if (keyEvent && (FWaiting || (FCropFrame && FCropFrame->IsDragging())) &&
      static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape) {
    event->accept();  // a shortcut override accepted: the key comes as a key press, taken here
    return true;
  }
  // A popup of the dialog's own (the background button's menu) takes its keys itself: the
  // arrows choose among its entries rather than move the frame behind it.
  if (const auto* widget = qobject_cast<QWidget*>(watched); widget && widget->window() != this)
    return QDialog::eventFilter(watched, event);
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // The background button's menu, by the keyboard (the arrows would move the frame).
    if (watched == btnBackground && IsMenuKey(*key)) {
      btnBackground->showMenu();
      return true;
    }
    // A key whose operation failed (its message shown) counts as taken too: passed on, the
    // panel's filter would try it again and show a second message.
    bool handled = false, failed = true;
    GuardHandler(this, [&] {
      handled = FrameKey(key->key(), key->modifiers());
      failed = false;
    });
    if (handled || failed) return true;
  }
  return QDialog::eventFilter(watched, event);
}

void TTrimmingForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (event->spontaneous()) return;
  FitScreen();
  ImgView->setFocus(Qt::OtherFocusReason);
}

void TTrimmingForm::FitScreen() {
  const QScreen* screen = this->screen();
  if (!screen) return;
  // The screen's free area less the window's frame (a title bar and borders, as the window
  // system draws them).
  const QRect avail = screen->availableGeometry();
  const QSize room = avail.size() - kFrameAllowance;
  const QSize over = (size() - room).expandedTo(QSize(0, 0));
  if (over.width() > 0 || over.height() > 0) {
    // On a small screen (1280 x 720 at 150 %) the view gives up the room the dialog lacks, so
    // that its bottom (the photo's, the frame's handles, the buttons) is not cut off.
    ImgView->setMinimumSize((ImgView->minimumSize() - over).expandedTo(QSize(240, 160)));
    for (QLayout* l : {sPanel1->layout(), layout()}) {
      l->invalidate();
      l->activate();
    }
    resize(size().boundedTo(room).expandedTo(minimumSize()));
  }
  MoveWithin(this, avail);
}

bool TTrimmingForm::FrameKey(int key, Qt::KeyboardModifiers modifiers) {
  int dx = 0, dy = 0;
  switch (key) {
    case Qt::Key_BracketLeft:
    case Qt::Key_BracketRight: {
      // Like the buttons' operations: input given while the photo turns is dropped.
      TBusyInput busy;
      if (key == Qt::Key_BracketLeft)
        btnTurnLeftFineClick();
      else
        btnTurnRightFineClick();
      return true;
    }
    case Qt::Key_Left:
      dx = -1;
      break;
    case Qt::Key_Right:
      dx = 1;
      break;
    case Qt::Key_Up:
      dy = -1;
      break;
    case Qt::Key_Down:
      dy = 1;
      break;
    default:
      return false;
  }
  // One screen pixel a press (Shift: ten), whatever the photo's size: on a large photo shown
  // reduced, a photo pixel would be a fraction of a screen pixel.
  const float scale = ImgView->LayerScale();
  const float step = (modifiers.testFlag(Qt::ShiftModifier) ? 10.0f : 1.0f) /
                     (scale > 0 && std::isfinite(scale) ? scale : 1.0f);
  if (!modifiers.testFlag(Qt::ControlModifier)) {
    FCropFrame->KeyStep(static_cast<float>(dx * step), static_cast<float>(dy * step), false,
                        modifiers);
    return true;
  }
  // Resizing: the corner moves along the frame's diagonal, so that the arrow's side changes
  // by the step and the other side follows in proportion; the drag rules (minimum size, the
  // photo's edges, the shape) then correct it as they correct a drag of the handle.
  const TFloatRect loc = FCropFrame->Location();
  const LD w = static_cast<LD>(loc.Right) - loc.Left, h = static_cast<LD>(loc.Bottom) - loc.Top;
  if (!(w > 0) || !(h > 0)) return true;
  LD cx = 0, cy = 0;
  if (dx != 0) {
    cx = static_cast<LD>(dx) * step;
    cy = cx * h / w;
  } else {
    cy = static_cast<LD>(dy) * step;
    cx = cy * w / h;
  }
  FCropFrame->KeyStep(static_cast<float>(cx), static_cast<float>(cy), true, modifiers);
  return true;
}

void TTrimmingForm::FormCreate() {
  // The checkerboard replaces the plain background; photo and frame are drawn over it.
  auto& stages = ImgView->PaintStages();
  if (!stages.empty() && stages.front() == TImgView32::PST_CLEAR_BACKGND)
    stages.front() = TImgView32::PST_CUSTOM;
  // The shade outside the frame goes over the photo and under the frame.
  const auto layers = std::find(stages.begin(), stages.end(), TImgView32::PST_DRAW_LAYERS);
  stages.insert(layers, TImgView32::PST_CUSTOM);
  ImgView->OnPaintStage = [this](TBitmap32& buffer, unsigned stageNum) {
    ImgViewPaintStage(buffer, stageNum);
  };
  ImgView->Bitmap().SetResampler(TResamplerKind::Draft);
  // A turn after a turn writes into the memory the one before it left, instead of mapping
  // fresh pages each time: the photo, the sheet's copy and that spare are the most the
  // editor holds. FormHide gives it back.
  ImgView->Bitmap().SetKeepSpare(true);
  ImgView->SetRepaintMode(TImgView32::rmOptimizer);
  ImgView->SetScale(1.0);
  ImgView->SetScaleMode(TImgView32::smOptimal);
  ImgView->SetCentered(true);

  FCropFrame = new TRubberbandLayer(ImgView->Layers());
  FCropFrame->SetScaled(true);
  FCropFrame->OnResizing = [this](TRubberbandLayer* sender, const TFloatRect& oldLocation,
                                  TFloatRect& newLocation, TDragState dragState,
                                  Qt::KeyboardModifiers shift) {
    RBResizing(sender, oldLocation, newLocation, dragState, shift);
  };
  FCropFrame->SetFrameStipple({0xFFFF0000});
  FCropFrame->SetHandles(1805);
  FCropFrame->SetHandleSize(5);
  FCropFrame->SetHandleFrame(0xFFFF0000);
  FCropFrame->SetHandleFill(0xFFFFFF00);
  FFaceGuides = new TFaceGuideLayer(ImgView->Layers(), FCropFrame);

  FResult.SetSize(0, 0);
}

void TTrimmingForm::SetSourceFile(const QString& FileName, const TFileStamp& filesOwn) {
  FSourceFile = FileName;
  FFilesOwn = {};
  if (filesOwn.Valid() && !ImgView->Bitmap().Empty())
    FFilesOwn = {ImgView->Bitmap().Image(), filesOwn};
}

void TTrimmingForm::SetCropFrame(const TRect& Rect) {
  FCropFrame->SetLocation(TFloatRect::FromRect(Rect));
}

void TTrimmingForm::SetFloatCropFrame(const TFloatRect& Frame) {
  FCropFrame->SetLocation(Frame);
}

TFloatRect TTrimmingForm::CropFrame() const {
  return FCropFrame->Location();
}

void TTrimmingForm::GetCropRect(TRect& Rect) const {
  OutwardRect(FCropFrame->Location(), Rect);
}

TRect TTrimmingForm::GetCropRect() const {
  TRect r;
  GetCropRect(r);
  return r;
}

void TTrimmingForm::SetMinCropSize(float MinWidth, float MinHeight) {
  FCropFrame->SetMinWidth(MinWidth);
  FCropFrame->SetMinHeight(MinHeight);
}

void TTrimmingForm::SetPhotoStandard(int type, int tileWidth, int tileHeight) {
  FPhotoType = type;
  FTileWidth = tileWidth;
  FTileHeight = tileHeight;
  const bool known = StandardKnown();
  FFaceGuides->SetStandard(known ? std::optional(IdStandard(type, tileWidth, tileHeight))
                                 : std::nullopt);
  btnFaceFit->setEnabled(known);
}

bool TTrimmingForm::StandardKnown() const {
  return FPhotoType >= 0 && FTileWidth > 0 && FTileHeight > 0;
}

void TTrimmingForm::SetFace(const TFaceResult& face) {
  FFace = face;
}

void TTrimmingForm::btnFaceFitClick() {
  if (FPhotoType < 0 || FTileWidth <= 0 || FTileHeight <= 0) return;
  const TBitmap32& photo = ImgView->Bitmap();
  if (photo.Empty()) return;
  // The face is searched again when the pixels have changed (turned, mirrored, reverted).
  if (!FFace || FFace->PhotoKey != photo.CacheKey()) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    FFace = FindFaces(photo.Image());
    QApplication::restoreOverrideCursor();
  }
  if (!FFace->Available) {
    ShowInfo(this, QString(), FFace->Problem);
    return;
  }
  if (FFace->FaceCount == 0) {
    ShowInfo(this, QString(), QStringLiteral("사진에서 얼굴을 찾을 수 없습니다."));
    return;
  }
  // A turned photo's crop keeps clear of the corners the turns uncovered, also after other
  // edits since.
  const TFaceFit fit = FOwnArea ? FitTurnedCrop(FFace->Marks, *FOwnArea, photo.Width(),
                                                photo.Height(), FTileWidth, FTileHeight, FPhotoType)
                                : FitCropToFace(FFace->Marks, photo.Width(), photo.Height(),
                                                FTileWidth, FTileHeight, FPhotoType);
  if (!fit.Valid) {
    ShowInfo(this, QString(), fit.Message);
    return;
  }
  SetCropFrame(fit.Crop);
  QStringList notes;
  if (FFace->FaceCount > 1)
    notes << QStringLiteral("얼굴이 %1개 있어 가장 큰 얼굴에 맞췄습니다.").arg(FFace->FaceCount);
  if (!fit.Message.isEmpty()) notes << fit.Message;
  if (!notes.isEmpty()) ShowInfo(this, QString(), notes.join(QLatin1Char('\n')));
}

void TTrimmingForm::ImgViewPaintStage(TBitmap32& Buffer, unsigned StageNum) {
  if (StageNum != 0) {
    DimOutsideFrame(Buffer);
    return;
  }
  static constexpr TColor32 table[2] = {0xFFAAAAAA, 0xFFEEEEEE};
  constexpr int kSquare = 13;
  const int cols = Buffer.Width() / kSquare, rows = Buffer.Height() / kSquare;
  // Only the squares that meet the clip rectangle can change a pixel.
  const TRect clip = Buffer.ClipRect();
  if (clip.IsEmpty()) return;
  const int col0 = std::max(0, clip.Left / kSquare),
            col1 = std::min(cols, (clip.Right - 1) / kSquare);
  const int row0 = std::max(0, clip.Top / kSquare),
            row1 = std::min(rows, (clip.Bottom - 1) / kSquare);
  for (int row = row0; row <= row1; ++row) {
    for (int col = col0; col <= col1; ++col) {
      Buffer.FillRectS(
          {col * kSquare, row * kSquare, col * kSquare + kSquare, row * kSquare + kSquare},
          table[(col & 1) == (row & 1) ? 1 : 0]);
    }
  }
}

void TTrimmingForm::DimOutsideFrame(TBitmap32& Buffer) {
  const TBitmap32& photo = ImgView->Bitmap();
  if (photo.Empty() || !FCropFrame) return;
  const TRect shown = ImgView->GetBitmapRect().Intersected(Buffer.ClipRect());
  if (shown.IsEmpty()) return;
  const TRect frame = RoundRect(FCropFrame->GetAdjustedLocation());
  // Every pixel of the photo outside the frame keeps 55 % of its colour.
  QImage& image = Buffer.Image();
  for (int y = shown.Top; y < shown.Bottom; ++y) {
    auto* row = reinterpret_cast<TColor32*>(image.scanLine(y));
    const bool rowInFrame = y >= frame.Top && y < frame.Bottom;
    for (int x = shown.Left; x < shown.Right; ++x) {
      if (rowInFrame && x >= frame.Left && x < frame.Right) {
        x = frame.Right - 1;
        continue;
      }
      const TColor32 c = row[x];
      const TColor32 r = ((c >> 16) & 0xFF) * 141 >> 8, g = ((c >> 8) & 0xFF) * 141 >> 8,
                     b = (c & 0xFF) * 141 >> 8;
      row[x] = (c & 0xFF000000u) | r << 16 | g << 8 | b;
    }
  }
}

void TTrimmingForm::RBResizing(TRubberbandLayer*, const TFloatRect& OldLocation,
                               TFloatRect& NewLocation, TDragState DragState,
                               Qt::KeyboardModifiers) {
  const float W = static_cast<float>(ImgView->Bitmap().Width());
  const float H = static_cast<float>(ImgView->Bitmap().Height());
  const float wo = static_cast<float>(static_cast<LD>(OldLocation.Right) - OldLocation.Left);
  const float ho = static_cast<float>(static_cast<LD>(OldLocation.Bottom) - OldLocation.Top);
  TFloatRect& N = NewLocation;

  if (DragState == dsMove) {
    // Pushed back inside with its size unchanged.
    if (!(N.Top >= 0)) {
      N.Top = 0;
      N.Bottom = ho;
    }
    if (!(H >= N.Bottom)) {
      N.Bottom = H;
      N.Top = static_cast<float>(static_cast<LD>(H) - ho);
    }
    if (!(N.Left >= 0)) {
      N.Left = 0;
      N.Right = wo;
    }
    if (!(W >= N.Right)) {
      N.Right = W;
      N.Left = static_cast<float>(static_cast<LD>(W) - wo);
    }
  } else {
    // Each edge clipped to the photo on its own.
    if (!(N.Top >= 0)) N.Top = 0;
    if (!(H >= N.Bottom)) N.Bottom = H;
    if (!(N.Left >= 0)) N.Left = 0;
    if (!(W >= N.Right)) N.Right = W;
  }

  // Back to the shape the frame had when the drag began: the side that has grown relatively
  // gives way, moving only the right or the bottom edge. A frame without area has no shape.
  if (!(wo > 0) || !(ho > 0)) return;
  const float wn = static_cast<float>(static_cast<LD>(N.Right) - N.Left);
  const float hn = static_cast<float>(static_cast<LD>(N.Bottom) - N.Top);
  if (static_cast<LD>(ho) * wn >= static_cast<LD>(wo) * hn)
    N.Right = static_cast<float>(N.Right + (static_cast<LD>(hn) / ho * wo - wn));
  else
    N.Bottom = static_cast<float>(N.Bottom + (static_cast<LD>(wn) / wo * ho - hn));
}

void TTrimmingForm::RefitCropFrame() {
  const TBitmap32& photo = ImgView->Bitmap();
  TFloatRect r;
  const TFloatRect bounds{0, 0, static_cast<float>(photo.Width()),
                          static_cast<float>(photo.Height())};
  FitFloatRect(FCropFrame->Location(), bounds, r);
  // The fit lies inside the photo; a frame of the photo's own shape can still come out a
  // rounding error beyond an edge (-5.6e-17), which the outward rounding of the crop would
  // turn into a whole row or column outside the photo.
  r = {std::max(r.Left, bounds.Left), std::max(r.Top, bounds.Top), std::min(r.Right, bounds.Right),
       std::min(r.Bottom, bounds.Bottom)};
  FCropFrame->SetLocation(r);
}

void TTrimmingForm::Rotate(bool clockwise) {
  EndTurn();
  TBitmap32& photo = ImgView->Bitmap();
  // The turned photo must still hold the smallest crop.
  if (photo.Width() < FCropFrame->MinHeight() || photo.Height() < FCropFrame->MinWidth()) {
    ShowInfo(this, QString(), QStringLiteral("회전하면 최소사이즈보다 작아집니다"));
    return;
  }
  const QSize size(photo.Width(), photo.Height());
  if (clockwise)
    photo.Rotate90();
  else
    photo.Rotate270();
  FOwnArea =
      FollowQuarterOp(FOwnArea, size, clockwise ? TQuarterOp::Rotate90 : TQuarterOp::Rotate270);
  FFileGeometry = false;
  ImgView->BitmapChanged();
  RefitCropFrame();
  KeepFrameOnOwnPixels();
}

void TTrimmingForm::btnRotateCWClick() {
  Rotate(true);
}
void TTrimmingForm::btnRotateCCWClick() {
  Rotate(false);
}

void TTrimmingForm::btnFlipHorzClick() {
  EndTurn();
  TBitmap32& photo = ImgView->Bitmap();
  const QSize size(photo.Width(), photo.Height());
  photo.FlipHorz();
  FOwnArea = FollowQuarterOp(FOwnArea, size, TQuarterOp::MirrorX);
  FFileGeometry = false;
  ImgView->BitmapChanged();
  KeepFrameOnOwnPixels();
}

void TTrimmingForm::FlipVertClick() {
  EndTurn();
  TBitmap32& photo = ImgView->Bitmap();
  const QSize size(photo.Width(), photo.Height());
  photo.FlipVert();
  FOwnArea = FollowQuarterOp(FOwnArea, size, TQuarterOp::MirrorY);
  FFileGeometry = false;
  ImgView->BitmapChanged();
  KeepFrameOnOwnPixels();
}

void TTrimmingForm::btnBrightUpClick() {
  EndTurn();
  AdjustLightness(ImgView->Bitmap(), 1);
  ImgView->Invalidate();
}

void TTrimmingForm::btnBrightDownClick() {
  EndTurn();
  AdjustLightness(ImgView->Bitmap(), -1);
  ImgView->Invalidate();
}

void TTrimmingForm::btnRevertClick() {
  if (FSourceFile.isEmpty())
    throw EKestrinError(QStringLiteral("원본 사진 파일을 알 수 없어 원래대로 되돌릴 수 없습니다"));
  if (FWaiting) return;
  TBitmap32& photo = ImgView->Bitmap();
  // The file is looked at, and decoded when it must be, on a thread of its own: a file on a
  // network share that stopped answering would otherwise hold the whole program, with the
  // edits in it. The tools wait meanwhile; "취소" and Esc still end the dialog, and nothing
  // waits for the read. The spare goes first, so that the photo, the sheet's copy and a
  // decoded picture are the most held at once.
  photo.ReleaseSpare();
  const QString file = FSourceFile;
  const TFileStamp filesOwn = FFilesOwn.Stamp;
  // The pixels last decoded from the file, while they are still the photo.
  const TFileStamp decoded =
      FReverted.Key != 0 && !photo.Empty() && FReverted.Key == photo.CacheKey() ? FReverted.Stamp
                                                                                : TFileStamp{};
  FRevertSourceKey = photo.CacheKey();
  FRevertTaken = false;
  SetWaiting(true);
  FRevertWatcher.setFuture(
      RunDetachedForResult<TRevertRead>([file, filesOwn, decoded, read = FPhotoReader] {
        TRevertRead r;
        try {
          const TFileStamp now = FileStampOf(file);
          if (now.Valid() && now == filesOwn) {
            r.Kind = TRevertRead::FilesOwn;
          } else if (now.Valid() && now == decoded) {
            r.Kind = TRevertRead::AlreadyShown;
          } else {
            // Decoded aside: a file that has gone or no longer decodes changes nothing.
            TPhotoResult loaded = read(file, nullptr);
            if (loaded.Status != TPhotoStatus::Ok)
              throw EKestrinError(loaded.Problem.isEmpty()
                                      ? QStringLiteral("사진 파일을 읽지 못했습니다")
                                      : loaded.Problem);
            r.Pixels = std::make_shared<QImage>(std::move(loaded.Image));
            r.Stamp = loaded.Stamp;
            r.Kind = TRevertRead::Decoded;
          }
        } catch (const std::exception& e) {
          r.Problem = ErrorText(e);
        } catch (...) {
          r.Problem = QStringLiteral("알 수 없는 오류가 발생했습니다");
        }
        return r;
      }));
}

void TTrimmingForm::WaitForRevert() {
  FRevertWatcher.waitForFinished();
  RevertDone();
}

void TTrimmingForm::RevertDone() {
  if (FRevertTaken || !FRevertWatcher.future().isValid() || !FRevertWatcher.isFinished()) return;
  FRevertTaken = true;
  SetWaiting(false);
  TBitmap32& photo = ImgView->Bitmap();
  // The spare was given back before the read; a decoded photo brings a new one with it, and
  // wherever nothing was replaced it is made ready again for the next edit.
  struct TRearmSpare {
    TBitmap32& Photo;
    ~TRearmSpare() { Photo.SetKeepSpare(true); }
  } rearm{photo};
  if (FRevertWatcher.future().resultCount() == 0 || photo.CacheKey() != FRevertSourceKey) return;
  TRevertRead r = TakeFinishedResult(FRevertWatcher);
  if (!r.Problem.isEmpty()) {
    ShowStandardError(this, r.Problem);
    return;
  }
  if (r.Kind == TRevertRead::FilesOwn) {
    // The photo handed in is the file's own, and the file has not been written since: those
    // pixels come back, shared with the sheet. Nothing is decoded and no memory is taken.
    if (photo.CacheKey() != FFilesOwn.Pixels.cacheKey()) {
      EndTurn();
      photo.ReplacePixels(FFilesOwn.Pixels);
    }
  } else if (r.Kind == TRevertRead::Decoded) {
    // The file may have been replaced meanwhile: a photo that no longer covers one tile is
    // refused as the window refuses it, and the photo being edited stays.
    QImage pixels = std::move(*r.Pixels);
    const QSize tile(FTileWidth, FTileHeight);
    const QSize size = pixels.size();
    if (!tile.isEmpty() && !PhotoFillsTile(size, tile)) {
      ShowInfo(this, QStringLiteral("안내"), PhotoTooSmallText(size, tile));
      return;
    }
    EndTurn();
    photo.ReplacePixels(std::move(pixels));
    FReverted = {photo.CacheKey(), r.Stamp};
  }
  // Also where the photo already was the file's: the frame is set anew, and a later fine turn
  // starts a series about its new middle.
  EndTurn();
  FBackgroundReplaced = false;
  FOwnArea.reset();
  FFileGeometry = true;
  RefitCropFrame();
  ImgView->Invalidate();
}

void TTrimmingForm::EndTurn() {
  FTurning = false;
  FTurnDegrees = 0;
  FTurnMap = QTransform();
  FTurnBase.SetImage(QImage());
}

void TTrimmingForm::TurnBy(double degrees, const QPointF& about) {
  TBitmap32& photo = ImgView->Bitmap();
  // A series of turns starts from the photo as it is; the first turn of a series that fails
  // starts none, so that the next one turns about the frame's middle again.
  const QImage base = FTurning ? FTurnBase.Image() : photo.Image();  // shared, not copied
  TStraightened turned;
  if (std::abs(degrees) >= 1e-6) {
    turned = StraightenPhoto(base, degrees, about);
    if (turned.Photo.isNull())
      throw EKestrinError(QStringLiteral("메모리가 부족하여 사진을 돌릴 수 없습니다."));
  }
  if (!FTurning) {
    FTurnBase.SetImage(base);
    FOwnBeforeTurn = FOwnArea;
    FFileGeometryBeforeTurn = FFileGeometry;
    FTurning = true;
  }
  if (turned.Photo.isNull()) {
    photo.SetImage(FTurnBase.Image());
    FTurnMap = QTransform();
    FOwnArea = FOwnBeforeTurn;
    FFileGeometry = FFileGeometryBeforeTurn;
  } else {
    photo.SetImage(turned.Photo);
    FTurnMap = turned.Map;
    FOwnArea = FollowTurn(FOwnBeforeTurn, FTurnBase.Image().size(), FTurnMap);
    FFileGeometry = false;
  }
  FTurnDegrees = degrees;
  FTurnAbout = about;
  ImgView->BitmapChanged();
  // The photo keeps its size and the frame its place: the turn is about the frame's middle or
  // the eyes, so what the user framed stays framed.
  KeepFrameOnOwnPixels();
}

void TTrimmingForm::KeepFrameOnOwnPixels() {
  const TBitmap32& photo = ImgView->Bitmap();
  const TRect frame = GetCropRect();
  if (!FOwnArea || CropInsideOriginal(frame, *FOwnArea, photo.Width(), photo.Height())) return;
  const QSize least(static_cast<int>(std::ceil(FCropFrame->MinWidth())),
                    static_cast<int>(std::ceil(FCropFrame->MinHeight())));
  if (const std::optional<TRect> inside =
          NearestCropInsideOriginal(frame, *FOwnArea, photo.Width(), photo.Height(), least))
    SetCropFrame(*inside);
}

void TTrimmingForm::btnTurnLeftFineClick() {
  if (ImgView->Bitmap().Empty()) return;
  // Counter-clockwise on screen undoes a roll to the other side: the roll grows.
  const TFloatRect f = FCropFrame->Location();
  const QPointF middle((f.Left + f.Right) / 2.0, (f.Top + f.Bottom) / 2.0);
  TurnBy(FTurnDegrees + 0.5, FTurning ? FTurnAbout : middle);
}

void TTrimmingForm::btnTurnRightFineClick() {
  if (ImgView->Bitmap().Empty()) return;
  const TFloatRect f = FCropFrame->Location();
  const QPointF middle((f.Left + f.Right) / 2.0, (f.Top + f.Bottom) / 2.0);
  TurnBy(FTurnDegrees - 0.5, FTurning ? FTurnAbout : middle);
}

void TTrimmingForm::btnStraightenClick() {
  TBitmap32& photo = ImgView->Bitmap();
  if (photo.Empty()) return;
  if (!FFace || FFace->PhotoKey != photo.CacheKey()) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    FFace = FindFaces(photo.Image());
    QApplication::restoreOverrideCursor();
  }
  const TFaceResult face = *FFace;
  QString problem;
  if (!face.Available)
    problem = face.Problem;
  else if (face.FaceCount == 0)
    problem = QStringLiteral("사진에서 얼굴을 찾을 수 없습니다.");
  else if (!face.EyesFound)
    problem = QStringLiteral("눈을 찾지 못해 기울기를 바로잡을 수 없습니다.");
  else if (face.TurnedAway)
    problem = QStringLiteral("얼굴이 옆으로 돌아가 있어 기울기를 바로잡을 수 없습니다.");
  else if (std::abs(face.RollDegrees) < 0.1)
    problem = QStringLiteral("눈이 이미 수평입니다.");
  if (!problem.isEmpty()) {
    ShowInfo(this, QString(), problem);
    return;
  }
  // Turned from the photo before any fine turn, by the turns so far and the roll left, about
  // the eyes: one resampling however the angle was reached.
  const QPointF eyes((face.LeftEyeX + face.RightEyeX) / 2, (face.LeftEyeY + face.RightEyeY) / 2);
  const QTransform before = FTurnMap;
  TurnBy(FTurnDegrees + face.RollDegrees, FTurnMap.inverted().map(eyes));
  // The face goes along with the photo: "얼굴 맞춤" needs no new search.
  TStraightened step;
  step.Degrees = face.RollDegrees;
  step.About = eyes;
  step.Map = before.inverted() * FTurnMap;
  FFace = CarryFace(face, step);
  FFace->PhotoKey = photo.CacheKey();
  try {
    MeasureCrown(photo.Image(), *FFace);
  } catch (const std::exception&) {
    // Without the memory for it, the carried crown stays.
  }
}

void TTrimmingForm::BtnOKClick() {
  FResult.Assign(ImgView->Bitmap());
}

void TTrimmingForm::FormHide() {
  // A matte still being made is not waited for: its result will find no photo to change.
  if (!FBackgroundTaken) {
    FBackgroundTaken = true;
    SetWaiting(false);
  }
  // Nor a file still being read for "원래대로".
  if (!FRevertTaken) {
    FRevertTaken = true;
    SetWaiting(false);
  }
  EndTurn();
  ImgView->Bitmap().SetSize(0, 0);
  ImgView->BitmapChanged();
}

// ---------------------------------------------------------------------------------------
// Background replacement

void TTrimmingForm::BuildBackgroundButton() {
  btnBackground = new QToolButton(sToolBar1);
  btnBackground->setObjectName(QStringLiteral("btnBackground"));
  btnBackground->setText(QStringLiteral("배경 바꾸기"));
  btnBackground->setToolTip(
      QStringLiteral("배경 바꾸기: 사람 뒤의 배경을 단색으로 바꿉니다 (여권, 미국여권: 흰색)\n"
                     "▾ 또는 F4: 다른 색, 원래대로"));
  btnBackground->setAccessibleName(QStringLiteral("배경 바꾸기"));
  btnBackground->setPopupMode(QToolButton::MenuButtonPopup);
  btnBackground->setToolButtonStyle(Qt::ToolButtonIconOnly);
  btnBackground->setIcon(MakeEditorIcon(iiBackground));
  btnBackground->setAutoRaise(true);
  btnBackground->setFocusPolicy(Qt::TabFocus);
  btnBackground->setMinimumSize(32, 22);
  auto* menu = new QMenu(btnBackground);
  actWhite = menu->addAction(QStringLiteral("흰색"));
  actGrey = menu->addAction(QStringLiteral("연회색"));
  actBlue = menu->addAction(QStringLiteral("연하늘색"));
  actPick = menu->addAction(QStringLiteral("다른 색…"));
  menu->addSeparator();
  actBackgroundRevert = menu->addAction(QStringLiteral("원래대로"));
  btnBackground->setMenu(menu);
  sToolBar1->addWidget(btnBackground);

  const auto guarded = [this](std::function<void()> f) {
    return [this, f = std::move(f)] { GuardHandler(this, f); };
  };
  connect(btnBackground, &QToolButton::clicked, this, guarded([this] { btnBackgroundClick(); }));
  connect(actWhite, &QAction::triggered, this,
          guarded([this] { ReplaceBackgroundWith(BackgroundWhite()); }));
  connect(actGrey, &QAction::triggered, this,
          guarded([this] { ReplaceBackgroundWith(BackgroundLightGrey()); }));
  connect(actBlue, &QAction::triggered, this,
          guarded([this] { ReplaceBackgroundWith(BackgroundLightBlue()); }));
  connect(actPick, &QAction::triggered, this, guarded([this] {
            const QColor colour =
                QColorDialog::getColor(BackgroundWhite(), this, QStringLiteral("배경색 고르기"));
            if (colour.isValid()) ReplaceBackgroundWith(colour);
          }));
  connect(actBackgroundRevert, &QAction::triggered, this, [this] {
    TBusyInput busy;
    GuardHandler(this, [this] { btnRevertClick(); });
  });
  connect(&FBackgroundWatcher, &QFutureWatcher<TReplacedPhoto>::finished, this,
          &TTrimmingForm::BackgroundDone);
  connect(&FRevertWatcher, &QFutureWatcher<TRevertRead>::finished, this,
          [this] { GuardHandler(this, [this] { RevertDone(); }); });
}

void TTrimmingForm::btnBackgroundClick() {
  ReplaceBackgroundWith(BackgroundForType(FPhotoType));
}

void TTrimmingForm::SetWaiting(bool waiting) {
  if (waiting == FWaiting) return;
  FWaiting = waiting;
  // The tools and the frame wait; the dialog stays painted, and "취소" and Esc still end it.
  // (The bar's own "»" stays usable: "취소" may sit behind it in a narrow dialog.)
  for (QWidget* tool : sToolBar1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (tool != btnCancel && tool->objectName() != QLatin1String("qt_toolbar_ext_button"))
      tool->setEnabled(!waiting);
  // "얼굴 맞춤" needs the photo's standard, waiting or not.
  if (!StandardKnown()) btnFaceFit->setEnabled(false);
  ImgView->setEnabled(!waiting);
  if (waiting) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
    if (isVisible()) ImgView->setFocus(Qt::OtherFocusReason);
  }
}

void TTrimmingForm::ReplaceBackgroundWith(const QColor& colour) {
  if (BackgroundRunning() || FWaiting) return;
  TBitmap32& photo = ImgView->Bitmap();
  if (photo.Empty()) return;
  // The fine turns so far stay in the photo, as after any other operation.
  EndTurn();
  const QImage image = photo.Image();  // shares the pixels; the worker only reads them
  const std::optional<TFaceResult> face = FFace;
  SetWaiting(true);
  FBackgroundTaken = false;
  FBackgroundWatcher.setFuture(RunForResult<TReplacedPhoto>(
      JobPool(), [image, face, colour] { return ReplacePhotoBackground(image, face, colour); }));
}

void TTrimmingForm::WaitForBackground() {
  FBackgroundWatcher.waitForFinished();
  BackgroundDone();
}

void TTrimmingForm::BackgroundDone() {
  if (FBackgroundTaken || !FBackgroundWatcher.future().isValid() ||
      !FBackgroundWatcher.isFinished())
    return;
  FBackgroundTaken = true;
  // The tools come back however the worker ended.
  SetWaiting(false);
  if (FBackgroundWatcher.future().resultCount() == 0) {
    // It ended on an error it did not catch: the photo stays as it was.
    ShowInfo(this, QString(), QStringLiteral("배경을 바꾸지 못했습니다"));
    return;
  }
  const TReplacedPhoto r = TakeFinishedResult(FBackgroundWatcher);
  TBitmap32& photo = ImgView->Bitmap();
  // The dialog closed meanwhile: nothing to change.
  if (photo.Empty() || photo.CacheKey() != r.SourceKey) return;
  if (r.Photo.isNull()) {
    ShowInfo(this, QString(), r.Problem);
    return;
  }
  // Same size: the frame stays where it is; the face stays where it was found.
  photo.SetImage(r.Photo);
  ImgView->BitmapChanged();
  FBackgroundReplaced = true;
  if (FFace && FFace->PhotoKey == r.SourceKey) FFace->PhotoKey = photo.CacheKey();
}

void TTrimmingForm::reject() {
  done(mrCancel);
}

void TTrimmingForm::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  // Only the dialog's own closing, not a minimised owner window.
  if (!event->spontaneous()) FormHide();
}

}  // namespace Kestrin

#include "app/uFaceAssist.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QStyle>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <mutex>
#include <utility>

#include "app/uLook.h"
#include "app/uMain.h"
#include "common/uWorkers.h"
#include "sheet/uStandards.h"
#include "ui/uMessages.h"

namespace Kestrin {

// The photo a queued face search is to look at, where the window can let go of it: a search
// that a newer photo replaced before a worker took it up then neither holds the old photo's
// pixels while it waits (a customer going through a folder with the arrow keys queues one for
// every photo, each of 50 to 100 MB) nor runs at all.
class TSearchInput {
 public:
  explicit TSearchInput(QImage photo) : FPhoto(std::move(photo)) {}
  QImage Take() {
    const std::lock_guard lock(FMutex);
    return std::exchange(FPhoto, QImage());
  }
  void Drop() {
    const std::lock_guard lock(FMutex);
    FPhoto = QImage();
  }

 private:
  std::mutex FMutex;
  QImage FPhoto;
};

namespace {

constexpr int kBarHeight = 30;
// The narrowest room beside the sheet in which the check list is placed there.
constexpr int kCheckBesideMinWidth = 110;

QString OfferText() {
  return QStringLiteral("얼굴을 찾았습니다. 사진 규격에 맞게 자를 수 있습니다.");
}

QString BackgroundText() {
  return QStringLiteral("배경을 단색으로 바꿀 수 있습니다.");
}

QIcon LevelIcon(TCheckLevel level) {
  QStyle* style = QApplication::style();
  switch (level) {
    case TCheckLevel::Refuse:
      return style->standardIcon(QStyle::SP_MessageBoxCritical);
    case TCheckLevel::Warning:
      return style->standardIcon(QStyle::SP_MessageBoxWarning);
    case TCheckLevel::Info:
      return style->standardIcon(QStyle::SP_MessageBoxInformation);
    case TCheckLevel::Ok:
      break;
  }
  return style->standardIcon(QStyle::SP_DialogApplyButton);
}

// The level in words, for a screen reader (the list shows it by its icon).
QString LevelWord(TCheckLevel level) {
  switch (level) {
    case TCheckLevel::Refuse:
      return QStringLiteral("문제");
    case TCheckLevel::Warning:
      return QStringLiteral("주의");
    case TCheckLevel::Info:
      return QStringLiteral("확인");
    case TCheckLevel::Ok:
      break;
  }
  return QStringLiteral("통과");
}

// Refusals first, then warnings, notes and what passes.
int LevelOrder(TCheckLevel level) {
  switch (level) {
    case TCheckLevel::Refuse:
      return 0;
    case TCheckLevel::Warning:
      return 1;
    case TCheckLevel::Info:
      return 2;
    case TCheckLevel::Ok:
      break;
  }
  return 3;
}

}  // namespace

TFaceAssist::TFaceAssist(TKestrin_Index* owner) : QObject(owner), FOwner(owner) {
  QWidget* panel = owner->Panel1;
  QFont small(KoreanFontFamily());
  small.setPixelSize(11);

  // The bar takes its own row between the tool bar and the sheet area, so that it never
  // covers part of the sheet.
  FaceBar = new QFrame(panel->parentWidget());
  FaceBar->setObjectName(QStringLiteral("FaceBar"));
  FaceBar->setStyleSheet(
      QStringLiteral("#FaceBar { background: #FFF6D5; border: 1px solid #C9A94B; }"
                     "#FaceBar QLabel { color: #3B5A82; background: transparent; }"));
  auto* row = new QHBoxLayout(FaceBar);
  row->setContentsMargins(8, 2, 4, 2);
  FaceBarText = new QLabel(OfferText(), FaceBar);
  FaceBarText->setObjectName(QStringLiteral("FaceBarText"));
  FaceBarText->setFont(small);
  btnFaceFit = new QPushButton(QStringLiteral("얼굴에 맞추기"), FaceBar);
  btnFaceFit->setObjectName(QStringLiteral("btnFaceFit"));
  btnFaceFit->setFont(small);
  btnFaceFit->setAutoDefault(false);
  row->addWidget(FaceBarText, 1);
  row->addWidget(btnFaceFit);
  FaceBar->setFixedHeight(kBarHeight);
  FaceBar->hide();
  if (auto* column = qobject_cast<QBoxLayout*>(panel->parentWidget()->layout()))
    column->insertWidget(column->indexOf(panel), FaceBar);

  CheckPanel = new QFrame(panel);
  CheckPanel->setObjectName(QStringLiteral("CheckPanel"));
  CheckPanel->setStyleSheet(
      QStringLiteral("#CheckPanel { background: transparent; }"
                     // The title on the list's light colour in both places: on the sheet area's
                     // grey its dark blue would not read.
                     "#CheckTitle { color: #3B5A82; background: #EAF2FB; }"
                     "#CheckTitle[beside=\"true\"] { background: #EAF2FB; padding-left: 3px;"
                     " border: 1px solid #C0C0C0; border-bottom: none; }"
                     "#CheckList { background: #EAF2FB; border: 1px solid #C0C0C0; }"
                     "#CheckList:focus { border: 2px solid #15428B; }"));
  CheckTitle = new QLabel(QStringLiteral("사진 점검"), CheckPanel);
  CheckTitle->setObjectName(QStringLiteral("CheckTitle"));
  QFont bold = small;
  bold.setBold(true);
  CheckTitle->setFont(bold);
  CheckList = new QListWidget(CheckPanel);
  CheckList->setObjectName(QStringLiteral("CheckList"));
  CheckList->setAccessibleName(QStringLiteral("사진 점검"));
  CheckList->setFont(small);
  CheckList->setIconSize(QSize(12, 12));
  CheckList->setSelectionMode(QAbstractItemView::NoSelection);
  CheckList->setFocusPolicy(Qt::NoFocus);
  // One line below the other, each wrapped at the list's width; what does not fit scrolls.
  CheckList->setFlow(QListView::TopToBottom);
  CheckList->setWordWrap(true);
  CheckList->setTextElideMode(Qt::ElideNone);
  CheckList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  CheckList->setResizeMode(QListView::Adjust);
  CheckList->setSpacing(0);
  CheckPanel->hide();

  connect(btnFaceFit, &QPushButton::clicked, this,
          [this] { GuardHandler(FOwner, [this] { btnFaceFitClick(); }); });
  connect(&FWatcher, &QFutureWatcher<TFaceResult>::finished, this, &TFaceAssist::FaceFound);
  connect(&FFitWatcher, &QFutureWatcher<TStraightFit>::finished, this, &TFaceAssist::FitDone);
  panel->installEventFilter(this);
  owner->lblTitle->installEventFilter(this);
  owner->ImgView->installEventFilter(this);
  PlaceControls();

  // Load the cascades and the landmark model on a worker while the window comes up, so that
  // the first photo does not wait and the GUI thread never reads the model.
  (void)QtConcurrent::run(JobPool(), [] { FaceFinderAvailable(); });
}

TFaceAssist::~TFaceAssist() {
  FWatcher.waitForFinished();
  FFitWatcher.waitForFinished();
}

bool TFaceAssist::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize || event->type() == QEvent::Move) PlaceControls();
  return QObject::eventFilter(watched, event);
}

void TFaceAssist::PlaceControls() {
  const QWidget* panel = FOwner->Panel1;
  const QRect view = FOwner->ImgView->geometry();
  // Where the whole sheet shows in the view (fitted and centred): the list may take the room
  // to its right, from the strip above the sheet down to the view's bottom, and grows there
  // as far as its lines need. Without that room it keeps to the strip beside the title, and
  // its own scroll bar shows what does not fit.
  const TBitmap32& sheet = FOwner->ImgView->Bitmap();
  const int sheetWidth = static_cast<int>(std::lround(sheet.Width() * FOwner->ImgView->FitScale()));
  const int sheetRight = view.left() + (view.width() + sheetWidth) / 2;
  const int titleRight = FOwner->lblTitle->geometry().right() + 12;
  const int besideLeft = std::max(titleRight, sheetRight + 12);
  const int right = panel->width() - 8;
  const bool beside = right - besideLeft >= kCheckBesideMinWidth;
  const int left = beside ? besideLeft : titleRight;
  const int width = beside ? right - left : std::max(160, right - left);
  const int strip = std::max(16, view.top() - 4);
  if (CheckTitle->property("beside").toBool() != beside) {
    CheckTitle->setProperty("beside", beside);
    CheckTitle->style()->unpolish(CheckTitle);
    CheckTitle->style()->polish(CheckTitle);
  }
  if (beside) {
    // The title on a strip of the list's colour above it.
    CheckTitle->setGeometry(0, 2, width, 16);
    const int listWidth = width;
    SizeCheckLines(listWidth);
    const int most = std::max(strip, view.bottom() - 2 - 18);
    const int height = std::min(most, CheckLinesHeight());
    CheckList->setGeometry(0, 18, listWidth, height);
    CheckPanel->setGeometry(left, 2, width, 18 + height);
  } else {
    CheckTitle->setGeometry(0, 2, 56, 14);
    const int listWidth = std::max(40, width - 58);
    SizeCheckLines(listWidth);
    CheckList->setGeometry(58, 0, listWidth, strip);
    CheckPanel->setGeometry(left, 2, width, strip);
  }
  CheckPanel->raise();
}

void TFaceAssist::SizeCheckLines(int listWidth) {
  // Each line as tall as its text wrapped at the list's width (less its frame, its icon and
  // room for a scroll bar): nothing is cut at the right.
  const QFontMetrics metrics(CheckList->font());
  const int frame = 2 * CheckList->frameWidth();
  const int text = std::max(40, listWidth - frame - CheckList->iconSize().width() - 10 -
                                    CheckList->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
  for (int i = 0; i < CheckList->count(); ++i) {
    QListWidgetItem* item = CheckList->item(i);
    const QRect r = metrics.boundingRect(QRect(0, 0, text, 100000), Qt::TextWordWrap, item->text());
    item->setSizeHint(
        QSize(listWidth - frame, std::max(CheckList->iconSize().height(), r.height()) + 4));
  }
}

int TFaceAssist::CheckLinesHeight() const {
  int height = 2 * CheckList->frameWidth();
  for (int i = 0; i < CheckList->count(); ++i) height += CheckList->item(i)->sizeHint().height();
  return height;
}

void TFaceAssist::PhotoChanged(bool offerFit) {
  const TTileLayer* layer = FOwner->CurrentTileLayer();
  FOfferFit = offerFit;
  HideKeepingFocus(FaceBar);
  if (!layer || layer->FPhoto().Empty()) {
    DropQueuedSearch();
    FFace.reset();
    FSearchKey = 0;
    FCheck = {};
    ShowCheck();
    return;
  }
  const QImage photo = layer->FPhoto().Image();
  if (FFace && FFace->PhotoKey == photo.cacheKey()) {
    // The same pixels (an edit that changed only the crop): the face is known.
    ShowBackgroundBar();
    RunCheck();
    return;
  }
  FFace.reset();
  FSearchKey = photo.cacheKey();
  // The worker takes its own reference to the pixels; the sheet may change meanwhile.
  DropQueuedSearch();
  FSearchInput = std::make_shared<TSearchInput>(photo);
  FWatcher.setFuture(RunForResult<TFaceResult>(JobPool(), [input = FSearchInput] {
    const QImage queued = input->Take();
    return queued.isNull() ? TFaceResult() : FindFaces(queued);
  }));
  RunCheck();
}

void TFaceAssist::DropQueuedSearch() {
  if (FSearchInput) FSearchInput->Drop();
  FSearchInput.reset();
}

void TFaceAssist::CropChanged() {
  FOfferFit = false;
  ShowBackgroundBar();
  RunCheck();
}

void TFaceAssist::ShowBackgroundBar() {
  const TTileLayer* layer = FOwner->CurrentTileLayer();
  const bool oneFace = FFace && FFace->Available && FFace->FaceCount == 1 && layer &&
                       !layer->FPhoto().Empty() && layer->FPhoto().CacheKey() == FFace->PhotoKey;
  HideKeepingFocus(btnFaceFit);
  FaceBarText->setText(BackgroundText());
  FaceBar->setVisible(oneFace);
  if (oneFace) FaceBar->raise();
}

void TFaceAssist::HideKeepingFocus(QWidget* widget) {
  const QWidget* focus = QApplication::focusWidget();
  const bool holds = focus && (focus == widget || widget->isAncestorOf(focus));
  widget->hide();
  if (holds) FOwner->btnTrimming->setFocus(Qt::OtherFocusReason);
}

void TFaceAssist::WaitForFace() {
  // Also when the search has ended but its end has not been delivered yet.
  if (FSearchKey == 0 || (FFace && FFace->PhotoKey == FSearchKey)) return;
  // A search just started on a large photo takes a tenth of a second or more (a second on the
  // first photo, with the landmark model still loading): under the wait indicator, the input
  // meanwhile held, as for any other wait of the window.
  FOwner->WhileWaiting([this] { FWatcher.waitForFinished(); });
  FaceFound();
}

void TFaceAssist::FaceFound() {
  if (FWatcher.isCanceled() || !FWatcher.future().isValid() || FWatcher.future().resultCount() == 0)
    return;
  const TFaceResult result = FWatcher.result();
  const TTileLayer* layer = FOwner->CurrentTileLayer();
  // A result for a photo that has gone since the search began is dropped.
  if (result.PhotoKey != FSearchKey || !layer || layer->FPhoto().Empty() ||
      layer->FPhoto().CacheKey() != result.PhotoKey)
    return;
  if (FFace && FFace->PhotoKey == result.PhotoKey) return;  // already taken
  FFace = result;
  const bool offer = FOfferFit && result.Available && result.FaceCount == 1;
  // A missing or damaged landmark model is said once, in the bar; the face help goes on
  // with the older estimates.
  const bool tell = !result.ModelProblem.isEmpty() && !FModelProblemTold;
  if (tell) FModelProblemTold = true;
  const bool oneFace = result.Available && result.FaceCount == 1;
  FaceBarText->setText(tell ? result.ModelProblem : offer ? OfferText() : BackgroundText());
  btnFaceFit->setVisible(offer);
  // Without the offer, the bar stays for the background button while there is one face.
  FaceBar->setVisible(offer || tell || oneFace);
  if (FaceBar->isVisible()) FaceBar->raise();
  RunCheck();
}

void TFaceAssist::SetOwnArea(const TOwnArea& own, qint64 photoKey) {
  FOwnArea = own;
  FOwnAreaKey = own ? photoKey : 0;
}

TOwnArea TFaceAssist::OwnArea() const {
  const TTileLayer* layer = FOwner->CurrentTileLayer();
  if (!layer || layer->FPhoto().Empty() || FOwnAreaKey == 0 ||
      layer->FPhoto().CacheKey() != FOwnAreaKey)
    return std::nullopt;
  return FOwnArea;
}

bool TFaceAssist::BackgroundReplaced() const {
  const TTileLayer* layer = FOwner->CurrentTileLayer();
  return layer && !layer->FPhoto().Empty() && FBackgroundReplacedKey != 0 &&
         layer->FPhoto().CacheKey() == FBackgroundReplacedKey;
}

void TFaceAssist::RunCheck() {
  const TTileLayer* layer = FOwner->CurrentTileLayer();
  if (!layer || layer->FPhoto().Empty()) {
    FCheck = {};
  } else {
    FCheck = CheckPhoto(layer->FPhoto().Image(), layer->FCropRect(), FOwner->FCurrentType,
                        layer->TileWidth(), layer->TileHeight(), FFace ? &*FFace : nullptr);
    // Some offices take no photo with an edited background: the customer decides.
    if (BackgroundReplaced())
      FCheck.Items.push_back({TCheckLevel::Warning, ReplacedBackgroundNote()});
  }
  ShowCheck();
}

void TFaceAssist::ShowCheck() {
  CheckList->clear();
  std::vector<TCheckItem> items = FCheck.Items;
  std::stable_sort(items.begin(), items.end(), [](const TCheckItem& a, const TCheckItem& b) {
    return LevelOrder(a.Level) < LevelOrder(b.Level);
  });
  for (const TCheckItem& item : items) {
    // A number and its unit stay on one line where the narrow panel wraps the text.
    const QString shown =
        QString(item.Text).replace(QStringLiteral(" mm"), QStringLiteral("\u00A0mm"));
    auto* entry = new QListWidgetItem(LevelIcon(item.Level), shown, CheckList);
    entry->setToolTip(item.Text);
    // The level in words before the line, unless the line begins with it already.
    const QString level = LevelWord(item.Level) + QStringLiteral(": ");
    entry->setData(Qt::AccessibleTextRole,
                   item.Text.startsWith(level) ? item.Text : level + item.Text);
    entry->setData(Qt::UserRole, static_cast<int>(item.Level));
  }
  CheckPanel->setVisible(!items.empty());
  PlaceControls();
}

void TFaceAssist::btnFaceFitClick() {
  TTileLayer* layer = FOwner->CurrentTileLayer();
  if (!layer || layer->FPhoto().Empty() || !FFace || !FFace->HasFace() || Fitting()) return;
  // A photo turned before keeps its crop clear of the corners the turn filled.
  const TOwnArea own = OwnArea();
  if (!NeedsStraightening(*FFace)) {
    const int w = layer->FPhoto().Width(), h = layer->FPhoto().Height();
    ApplyFit(own ? FitTurnedCrop(FFace->Marks, *own, w, h, layer->TileWidth(), layer->TileHeight(),
                                 FOwner->FCurrentType)
                 : FitCropToFace(FFace->Marks, w, h, layer->TileWidth(), layer->TileHeight(),
                                 FOwner->FCurrentType));
    return;
  }
  // A tilted head: the photo is turned level on a worker (a few hundred milliseconds on a
  // large photo) under the wait indicator; Esc calls it off and the sheet stays as it was.
  const QImage photo = layer->FPhoto().Image();
  const TFaceResult face = *FFace;
  const int type = FOwner->FCurrentType, tw = layer->TileWidth(), th = layer->TileHeight();
  FFitKey = photo.cacheKey();
  FOwner->BeginPhotoJob([this] {
    FFitKey = 0;
    FOwner->EndPhotoJob();
  });
  FFitWatcher.setFuture(RunForResult<TStraightFit>(JobPool(), [photo, face, type, tw, th, own] {
    return StraightenAndFit(photo, face, type, tw, th, own);
  }));
}

void TFaceAssist::FitDone() {
  // A finished signal of a job called off can still be queued when the next one starts.
  if (!FFitWatcher.future().isFinished()) return;
  if (FFitKey == 0) return;  // called off
  const qint64 from = FFitKey;
  FFitKey = 0;
  FOwner->EndPhotoJob();
  if (FFitWatcher.future().resultCount() == 0) {
    // The worker ended on an error it did not catch (memory for the turned copy): the sheet
    // stays as it was, and the customer is told rather than left with a button that did
    // nothing.
    ShowInfo(FOwner, QStringLiteral("안내"), QStringLiteral("얼굴에 맞추지 못했습니다"));
    return;
  }
  GuardHandler(FOwner, [this, from] {
    const TStraightFit result = TakeFinishedResult(FFitWatcher);
    TTileLayer* layer = FOwner->CurrentTileLayer();
    if (!layer || layer->FPhoto().Empty() || layer->FPhoto().CacheKey() != from) return;
    if (result.Turned && result.Fit.Valid) {
      // The level photo becomes the sheet's photo, as an edit does; the face goes along
      // with it, so that the check needs no new search.
      TBitmap32 turned;
      turned.SetResampler(TResamplerKind::Draft);
      turned.SetImage(result.Photo);
      const bool replaced = FBackgroundReplacedKey == from;
      layer->SetPhoto(turned);
      if (replaced) FBackgroundReplacedKey = layer->FPhoto().CacheKey();
      SetOwnArea(result.Own, layer->FPhoto().CacheKey());
      FFace = result.Face;
      FFace->PhotoKey = layer->FPhoto().CacheKey();
      FSearchKey = FFace->PhotoKey;
    }
    ApplyFit(result.Fit);
  });
}

void TFaceAssist::ApplyFit(const TFaceFit& fit) {
  TTileLayer* layer = FOwner->CurrentTileLayer();
  if (!layer) return;
  if (!fit.Valid) {
    ShowInfo(FOwner, QStringLiteral("안내"), fit.Message);
    return;
  }
  layer->SetCropRect(fit.Crop);
  CropChanged();
  if (!fit.Message.isEmpty()) ShowInfo(FOwner, QStringLiteral("안내"), fit.Message);
}

bool TFaceAssist::ConfirmOrder() {
  WaitForFace();
  RunCheck();
  if (!FCheck.Refusable()) return true;
  TMessageBoxRequest ask;
  ask.Caption = QStringLiteral("사진 점검");
  // The question names what an office would refuse, so that the customer decides knowingly.
  QStringList problems;
  for (const TCheckItem& item : FCheck.Items)
    if (item.Level == TCheckLevel::Refuse) problems << QStringLiteral("• ") + item.Text;
  ask.Text = QStringLiteral("사진에 문제가 있습니다.\n%1\n그래도 주문하시겠습니까?")
                 .arg(problems.join(QLatin1Char('\n')));
  ask.Icon = TMsgIcon::Warning;
  ask.Buttons = QMessageBox::Yes | QMessageBox::No;
  ask.DefaultButton = QMessageBox::No;
  return ShowMessageBox(FOwner, ask) == QMessageBox::Yes;
}

}  // namespace Kestrin

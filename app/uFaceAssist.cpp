#include "uFaceAssist.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QStyle>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

#include "app/uLook.h"
#include "app/uMain.h"
#include "sheet/uStandards.h"
#include "ui/uMessages.h"

namespace Kestrin {

namespace {

constexpr int kBarHeight = 30;

QString OfferText() {
  return QStringLiteral("얼굴을 찾았습니다. 사진 규격에 맞게 자를 수 있습니다.");
}

QString ReplacedBackgroundNote() {
  return QStringLiteral(
      "배경을 바꾼 사진입니다. 편집한 배경을 받지 않는 기관도 있으니 제출처에 "
      "확인하세요.");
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
                     "#CheckTitle { color: #3B5A82; background: transparent; }"
                     "#CheckList { background: #EAF2FB; border: 1px solid #C0C0C0; }"
                     "#CheckList:focus { border: 2px solid #15428B; }"));
  CheckTitle = new QLabel(QStringLiteral("사진 점검"), CheckPanel);
  CheckTitle->setObjectName(QStringLiteral("CheckTitle"));
  QFont bold = small;
  bold.setBold(true);
  CheckTitle->setFont(bold);
  CheckList = new QListWidget(CheckPanel);
  CheckList->setObjectName(QStringLiteral("CheckList"));
  CheckList->setFont(small);
  CheckList->setIconSize(QSize(12, 12));
  CheckList->setSelectionMode(QAbstractItemView::NoSelection);
  CheckList->setFocusPolicy(Qt::NoFocus);
  // Short lines side by side, wrapping onto the next row; more rows scroll.
  CheckList->setFlow(QListView::LeftToRight);
  CheckList->setWrapping(true);
  CheckList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  CheckList->setResizeMode(QListView::Adjust);
  CheckList->setSpacing(0);
  CheckPanel->hide();

  connect(btnFaceFit, &QPushButton::clicked, this,
          [this] { GuardHandler(FOwner, [this] { btnFaceFitClick(); }); });
  connect(&FWatcher, &QFutureWatcher<TFaceResult>::finished, this, &TFaceAssist::FaceFound);
  panel->installEventFilter(this);
  owner->lblTitle->installEventFilter(this);
  PlaceControls();

  // Load the cascades and the landmark model on a worker while the window comes up, so that
  // the first photo does not wait and the GUI thread never reads the model.
  (void)QtConcurrent::run([] { FaceFinderAvailable(); });
}

TFaceAssist::~TFaceAssist() {
  FWatcher.waitForFinished();
}

bool TFaceAssist::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize || event->type() == QEvent::Move) PlaceControls();
  return QObject::eventFilter(watched, event);
}

void TFaceAssist::PlaceControls() {
  const QWidget* panel = FOwner->Panel1;
  const QRect view = FOwner->ImgView->geometry();
  // Beside the title, over the rest of the strip above the sheet.
  const int left = FOwner->lblTitle->geometry().right() + 12;
  const int width = std::max(160, panel->width() - left - 8);
  const int height = std::max(16, view.top() - 4);
  CheckPanel->setGeometry(left, 2, width, height);
  CheckTitle->setGeometry(0, 2, 56, 14);
  CheckList->setGeometry(58, 0, std::max(40, width - 58), height);
}

void TFaceAssist::PhotoChanged(bool offerFit) {
  const TTileLayer* layer = FOwner->CurrentTileLayer();
  FOfferFit = offerFit;
  FaceBar->hide();
  if (!layer || layer->FPhoto().Empty()) {
    FFace.reset();
    FSearchKey = 0;
    FCheck = {};
    ShowCheck();
    return;
  }
  const QImage photo = layer->FPhoto().Image();
  if (FFace && FFace->PhotoKey == photo.cacheKey()) {
    // The same pixels (an edit that changed only the crop): the face is known.
    RunCheck();
    return;
  }
  FFace.reset();
  FSearchKey = photo.cacheKey();
  // The worker reads its own reference to the pixels; the sheet may change meanwhile.
  FWatcher.setFuture(QtConcurrent::run([photo] { return FindFaces(photo); }));
  RunCheck();
}

void TFaceAssist::CropChanged() {
  FOfferFit = false;
  FaceBar->hide();
  RunCheck();
}

void TFaceAssist::WaitForFace() {
  // Also when the search has ended but its end has not been delivered yet.
  if (FSearchKey == 0 || (FFace && FFace->PhotoKey == FSearchKey)) return;
  FWatcher.waitForFinished();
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
  FaceBarText->setText(tell ? result.ModelProblem : OfferText());
  btnFaceFit->setVisible(offer);
  FaceBar->setVisible(offer || tell);
  if (FaceBar->isVisible()) FaceBar->raise();
  RunCheck();
}

void TFaceAssist::RunCheck() {
  const TTileLayer* layer = FOwner->CurrentTileLayer();
  if (!layer || layer->FPhoto().Empty()) {
    FCheck = {};
  } else {
    FCheck = CheckPhoto(layer->FPhoto().Image(), layer->FCropRect(), FOwner->FCurrentType,
                        layer->TileWidth(), layer->TileHeight(), FFace ? &*FFace : nullptr);
    // Some offices take no photo with an edited background: the customer decides.
    if (FBackgroundReplacedKey != 0 && layer->FPhoto().CacheKey() == FBackgroundReplacedKey)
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
    auto* entry = new QListWidgetItem(LevelIcon(item.Level), item.Text, CheckList);
    entry->setToolTip(item.Text);
    entry->setData(Qt::UserRole, static_cast<int>(item.Level));
  }
  CheckPanel->setVisible(!items.empty());
}

void TFaceAssist::btnFaceFitClick() {
  TTileLayer* layer = FOwner->CurrentTileLayer();
  if (!layer || layer->FPhoto().Empty() || !FFace || !FFace->HasFace()) return;
  const TFaceFit fit =
      FitCropToFace(FFace->Marks, layer->FPhoto().Width(), layer->FPhoto().Height(),
                    layer->TileWidth(), layer->TileHeight(), FOwner->FCurrentType);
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

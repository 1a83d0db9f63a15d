#include "app/uMain.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QResizeEvent>
#include <QScopedValueRollback>
#include <QScreen>
#include <QShortcut>
#include <QStandardPaths>
#include <QTime>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <QWindow>
#include <chrono>

#include "app/uBackgroundAssist.h"
#include "app/uFaceAssist.h"
#include "app/uLook.h"
#include "app/uPhotoFileForm.h"
#include "common/uErrors.h"
#include "common/uSettings.h"
#include "editor/uTrimmingForm.h"
#include "export/uSheetFiles.h"
#include "gfx/uPhotoFiles.h"
#include "gfx/uPhotoLoader.h"
#include "order/LoginFrm.h"
#include "order/uUploadForm.h"
#include "sheet/uSheetImage.h"
#include "sheet/uSheetLayout.h"
#include "ui/uFormSizes.h"
#include "ui/uForms.h"
#include "ui/uMessages.h"

namespace Kestrin {

// One load of a chosen photo: what the worker reads, its cancel flag and its result.
struct TKestrin_Index::TPhotoLoad {
  QString FileName;
  std::atomic<bool> Cancel{false};
  TPhotoResult Result;
  // When its worker took it up (ms on a steady clock; 0: waiting) and whether it has ended.
  std::atomic<qint64> StartedMs{0};
  std::atomic<bool> Ended{false};
};

namespace {

// Photo loads at once; a load called off this long ago and still running is taken as stuck
// in a file read; at the end, running loads are waited for this long at most.
constexpr int kLoadWorkers = 2;
constexpr qint64 kLoadStuckMs = 3000;
constexpr int kLoadExitWaitMs = 2000;

// The load pools of windows that ended while a load was stuck: kept (never freed, since their
// threads may still use them) and known, rather than lost.
std::vector<QThreadPool*>& AbandonedLoadPools() {
  static auto* pools = new std::vector<QThreadPool*>();  // outlives the program's end too
  return *pools;
}

qint64 LoadClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

const QString kInitialTitle = QStringLiteral("메뉴에서 증명사진 종류를 선택해주세요");

// The left panel is never narrower than this (and the splitter handle is this wide): the
// sheet side then has at least the window's minimum width less these two, and the tool bar
// never asks for more than that.
constexpr int kLeftPanelMinWidth = 170;
// The sheet side's width at the window's initial size (900 x 700).
constexpr int kSheetSideWidth = 724;
constexpr int kSplitterHandle = 6;
constexpr int kMinWindowWidth = 800;

// Where the sheet view sits in Panel1 at the window's initial size (900 x 700): 9, 48,
// 694 x 449. It keeps these distances to the four sides when the window is resized.
const QMargins kImgViewAnchors(9, 48, 21, 44);

bool BannerDisabled() {
  return qEnvironmentVariableIntValue("KESTRIN_NO_BANNER") == 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TSheetPanel

void TSheetPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (Shape) Shape->setGeometry(rect());
  if (Anchored) {
    const QRect r(AnchorMargins.left(), AnchorMargins.top(),
                  std::max(0, width() - AnchorMargins.left() - AnchorMargins.right()),
                  std::max(0, height() - AnchorMargins.top() - AnchorMargins.bottom()));
    Anchored->setGeometry(r);
  }
  if (BottomRight && BottomRight->isVisibleTo(this)) {
    const int w = BottomRight->sizeHint().width();
    const int h = std::min(28, std::max(0, AnchorMargins.bottom() - 12));
    BottomRight->setGeometry(width() - AnchorMargins.right() - w,
                             height() - AnchorMargins.bottom() + 6, w, h);
  }
}

// ---------------------------------------------------------------------------------------
// Construction

TKestrin_Index::TKestrin_Index(QWidget* parent)
    : QMainWindow(parent),
      FLoadPool(new QThreadPool()),
      FLoadPost(std::make_shared<TPostBox>(this)) {
  FLoadPool->setMaxThreadCount(kLoadWorkers);
  FPhotoReader = [](const QString& file, const std::atomic<bool>* cancel) {
    return LoadPhoto(file, cancel);
  };
  setObjectName(QStringLiteral("Kestrin_Index"));
  FCommandLine = QCoreApplication::arguments();
  CreateComponents();
  FormCreate();
}

TKestrin_Index::~TKestrin_Index() {
  // A photo load still running is called off; its result finds no window. It is awaited a
  // moment (it ends within a few rows of the decoder); one stuck in a file read keeps its
  // pool, which is left behind rather than waited for without end.
  if (FLoad) FLoad->Cancel.store(true);
  for (const auto& load : FLoadsRunning) load->Cancel.store(true);
  FLoadPost->Close();
  FLoad.reset();
  FLoadInput.reset();
  if (FLoadPool->waitForDone(kLoadExitWaitMs))
    delete FLoadPool;
  else
    AbandonedLoadPools().push_back(FLoadPool);
  // The face help watches the panels and may wait for its worker: it goes first.
  delete FFaceAssist;
  FFaceAssist = nullptr;
  // The layers refer to the view; free them while it still exists.
  if (ImgView) ImgView->Layers()->Clear();
}

QToolButton* TKestrin_Index::MakeToolButton(const QString& name, const QString& caption,
                                            const QIcon& icon, const QKeySequence& shortcut) {
  auto* b = new QToolButton(ToolBar);
  b->setObjectName(name);
  b->setText(caption);
  b->setAccessibleName(CaptionName(caption));
  b->setIcon(icon);
  b->setIconSize(QSize(32, 32));
  b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  // 65 x 52 when there is room; where there is not, as narrow as its caption allows.
  b->setFixedHeight(52);
  b->setMaximumWidth(65);
  b->ensurePolished();
  b->setMinimumWidth(std::min(65, std::max(40, b->fontMetrics().horizontalAdvance(caption) + 8)));
  b->setAutoRaise(true);
  // Reachable with Tab (a click does not move the focus away from the lists).
  b->setFocusPolicy(Qt::TabFocus);
  if (!shortcut.isEmpty()) {
    // The key clicks the button at once. (A button's own shortcut presses it and clicks it
    // a tenth of a second later, from a timer that also fires inside a dialog opened by
    // another key meanwhile: Alt+3 right after Ctrl+E changed the type under the open
    // editor.) Held down, the key clicks once.
    auto* key = new QShortcut(shortcut, this);
    key->setAutoRepeat(false);
    connect(key, &QShortcut::activated, b, &QAbstractButton::click);
    b->setToolTip(QStringLiteral("%1 (%2)").arg(CaptionName(caption),
                                                shortcut.toString(QKeySequence::NativeText)));
  } else {
    b->setToolTip(CaptionName(caption));
  }
  ToolBar->addWidget(b);
  return b;
}

void TKestrin_Index::CreateComponents() {
  setWindowTitle(QStringLiteral("Kestrin 증명사진 1.2.1"));
  // 900 x 700 at first and 800 x 600 at least, but never more than the screen's free area
  // (its panels left out) holds with the window's frame: on a small screen the window opens
  // whole, title bar included. showEvent corrects for the frame's real size.
  QSize size(900, 700), minimum(800, 600);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect avail = screen->availableGeometry();
    const QSize room = (avail.size() - kFrameAllowance).expandedTo(QSize(320, 240));
    size = size.boundedTo(room);
    minimum = minimum.boundedTo(room);
    setMinimumSize(minimum);
    resize(size);
    const QPoint centred = avail.center() - QPoint(size.width() / 2, size.height() / 2);
    move(std::max(centred.x(), avail.left()), std::max(centred.y(), avail.top()));
  } else {
    setMinimumSize(minimum);
    resize(size);
  }

  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("ClientArea"));
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  setCentralWidget(central);

  // Banner across the top.
  if (BannerDisabled()) {
    WebBanner = new QWidget(central);
  } else {
    FBannerView = new QWebEngineView(central);
    WebBanner = FBannerView;
  }
  WebBanner->setObjectName(QStringLiteral("WebBanner"));
  WebBanner->setFixedHeight(97);
  column->addWidget(WebBanner);

  // Left panel and sheet side, with a splitter between.
  sSplitter1 = new QSplitter(Qt::Horizontal, central);
  sSplitter1->setObjectName(QStringLiteral("sSplitter1"));
  sSplitter1->setHandleWidth(kSplitterHandle);
  sSplitter1->setChildrenCollapsible(false);
  column->addWidget(sSplitter1, 1);

  sPanel2 = new QWidget(sSplitter1);
  sPanel2->setObjectName(QStringLiteral("sPanel2"));
  sPanel2->setMinimumWidth(kLeftPanelMinWidth);
  auto* leftCol = new QVBoxLayout(sPanel2);
  leftCol->setContentsMargins(2, 2, 2, 2);
  leftCol->setSpacing(0);

  sSplitter2 = new QSplitter(Qt::Vertical, sPanel2);
  sSplitter2->setObjectName(QStringLiteral("sSplitter2"));
  sSplitter2->setHandleWidth(6);
  sSplitter2->setChildrenCollapsible(false);
  leftCol->addWidget(sSplitter2);

  FFolderModel = new TFolderTreeModel(this);
  sShellTreeView = new QTreeView(sSplitter2);
  sShellTreeView->setAccessibleName(QStringLiteral("폴더"));
  sShellTreeView->setObjectName(QStringLiteral("sShellTreeView"));
  sShellTreeView->setModel(FFolderModel);
  sShellTreeView->setHeaderHidden(true);
  sShellTreeView->setIndentation(19);
  sShellTreeView->setFrameShape(QFrame::NoFrame);
  sShellTreeView->setSelectionMode(QAbstractItemView::SingleSelection);
  sShellTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Choosing a folder opens it; the second click of a double-click must not close it again.
  sShellTreeView->setExpandsOnDoubleClick(false);
  sShellTreeView->setMinimumHeight(40);

  ImageSelector = new TImageSelector(sSplitter2);
  ImageSelector->setAccessibleName(QStringLiteral("사진 목록"));
  ImageSelector->setObjectName(QStringLiteral("ImageSelector"));
  sSplitter2->addWidget(sShellTreeView);
  sSplitter2->addWidget(ImageSelector);
  sSplitter2->setStretchFactor(0, 0);
  sSplitter2->setStretchFactor(1, 1);
  sSplitter2->setSizes({153, 400});

  sPanel1 = new QWidget(sSplitter1);
  sPanel1->setObjectName(QStringLiteral("sPanel1"));
  auto* rightCol = new QVBoxLayout(sPanel1);
  rightCol->setContentsMargins(0, 0, 0, 0);
  rightCol->setSpacing(0);
  sSplitter1->addWidget(sPanel2);
  sSplitter1->addWidget(sPanel1);
  sSplitter1->setStretchFactor(0, 0);
  sSplitter1->setStretchFactor(1, 1);
  sSplitter1->setSizes({170, 724});
  // Only the user's drags move it: setSizes does not.
  connect(sSplitter1, &QSplitter::splitterMoved, this, [this] { FLeftPanelMoved = true; });

  // Tool bar: seven photo types, a separator, edit, order, save sheet.
  // 62 high with its one row of buttons. It keeps every command in view: at the window's
  // minimum width, with the left panel as wide as the splitter allows, the buttons give way
  // down to their captions' widths, and only if that is not enough it wraps.
  ToolBar = new TToolBar(sPanel1);
  ToolBar->setObjectName(QStringLiteral("ToolBar"));
  ToolBar->Layout()->SetMinimumWidthLimit(kMinWindowWidth - kLeftPanelMinWidth - kSplitterHandle);
  rightCol->addWidget(ToolBar);

  FTypeGroup = new QButtonGroup(this);
  FTypeGroup->setExclusive(true);
  for (int i = 0; i < kPhotoTypeCount; ++i) {
    QToolButton* b =
        MakeToolButton(QStringLiteral("btnType%1").arg(i + 1), PhotoTypeCaption(i), ToolIcon(i),
                       QKeySequence(Qt::ALT | static_cast<Qt::Key>(Qt::Key_1 + i)));
    b->setCheckable(true);
    b->setProperty("Tag", i);
    FTypeGroup->addButton(b, i);
    btnTypes[i] = b;
  }
  ToolButton1 = new QFrame(ToolBar);
  ToolButton1->setObjectName(QStringLiteral("ToolButton1"));
  ToolButton1->setFrameShape(QFrame::VLine);
  ToolButton1->setFrameShadow(QFrame::Sunken);
  ToolButton1->setFixedHeight(40);
  ToolButton1->setMinimumWidth(7);
  ToolButton1->setMaximumWidth(21);
  ToolBar->addWidget(ToolButton1);
  btnTrimming = MakeToolButton(QStringLiteral("btnTrimming"), QStringLiteral("이미지 편집"),
                               ToolIcon(kIconEdit), QKeySequence(Qt::CTRL | Qt::Key_E));
  btnOrder = MakeToolButton(QStringLiteral("btnOrder"), QStringLiteral("주문하기"),
                            ToolIcon(kIconOrder), QKeySequence(Qt::CTRL | Qt::Key_O));
  btnSaveSheet = MakeToolButton(QStringLiteral("btnSaveSheet"), QStringLiteral("시트 저장"),
                                ToolIcon(kIconSaveSheet));
  // Its key is the window's Save shortcut (below); the tool tip names it.
  btnSaveSheet->setToolTip(
      QStringLiteral("시트 저장 (%1)\n▾: 사진 파일 저장 (%2)")
          .arg(QKeySequence(QKeySequence::Save).toString(QKeySequence::NativeText),
               QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S).toString(QKeySequence::NativeText)));
  // Its menu also saves one photo of the type as a file (online applications).
  auto* saveMenu = new QMenu(btnSaveSheet);
  // The keys are the window's shortcuts (below); the menu only shows them, since a second
  // action on the same key would make both ambiguous.
  saveMenu->addAction(QStringLiteral("시트 저장\t%1")
                          .arg(QKeySequence(QKeySequence::Save).toString(QKeySequence::NativeText)),
                      this, &TKestrin_Index::btnSaveSheetClick);
  actSavePhoto = saveMenu->addAction(
      QStringLiteral("사진 파일 저장\t%1")
          .arg(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S).toString(QKeySequence::NativeText)),
      this, &TKestrin_Index::btnSavePhotoClick);
  btnSaveSheet->setMenu(saveMenu);
  btnSaveSheet->setPopupMode(QToolButton::MenuButtonPopup);
  // The menu's part takes its width beside the caption, not out of it.
  constexpr int kMenuPart = 14;
  btnSaveSheet->setMaximumWidth(btnSaveSheet->maximumWidth() + kMenuPart);
  btnSaveSheet->setMinimumWidth(btnSaveSheet->minimumWidth() + kMenuPart);

  // What the last order sent, between the tool bar and the sheet.
  OrderNotice = new TNoticeBar(sPanel1);
  OrderNotice->setObjectName(QStringLiteral("OrderNotice"));
  rightCol->addWidget(OrderNotice);

  // The sheet area.
  Panel1 = new TSheetPanel(sPanel1);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  rightCol->addWidget(Panel1, 1);
  Shape = new QFrame(Panel1);
  Shape->setObjectName(QStringLiteral("Shape"));
  Shape->setFrameShape(QFrame::Box);
  Shape->setLineWidth(1);
  Shape->setAutoFillBackground(true);
  Shape->setStyleSheet(
      QStringLiteral("#Shape { background-color: #808080; border: 1px solid #C0C0C0; }"));
  Panel1->Shape = Shape;

  lblTitle = new QLabel(kInitialTitle, Panel1);
  lblTitle->setObjectName(QStringLiteral("lblTitle"));
  QFont titleFont;
  titleFont.setFamilies({QStringLiteral("Arial"), KoreanFontFamily()});
  titleFont.setPixelSize(19);
  titleFont.setBold(true);
  lblTitle->setFont(titleFont);
  // The title's blue on a light backdrop: on the grey sheet area it would be hard to read.
  lblTitle->setStyleSheet(
      QStringLiteral("#lblTitle { color: #3B5A82; background: #F4F8FD; border: 1px solid #C0C0C0;"
                     " border-radius: 3px; padding: 0px 6px; }"));
  // At least 295 wide; wider when the title needs it (the Korean glyphs run wider).
  lblTitle->setGeometry(8, 10, std::max(295, lblTitle->sizeHint().width()), 30);

  // Who orders, under the sheet's right corner (the title row holds the photo check).
  lblUser = new QLabel(Panel1);
  lblUser->setObjectName(QStringLiteral("lblUser"));
  lblUser->setTextFormat(Qt::PlainText);  // the ID as it is, whatever characters it holds
  QFont userFont(KoreanFontFamily());
  userFont.setPixelSize(13);
  userFont.setBold(true);
  lblUser->setFont(userFont);
  lblUser->setAlignment(Qt::AlignCenter);
  lblUser->setStyleSheet(
      QStringLiteral("#lblUser { color: #3B5A82; background: #F4F8FD; border: 1px solid #C0C0C0;"
                     " border-radius: 3px; padding: 0px 8px; }"));
  lblUser->hide();
  Panel1->BottomRight = lblUser;

  ImgView = new TImgView32(Panel1);
  ImgView->setObjectName(QStringLiteral("ImgView"));
  ImgView->setGeometry(9, 48, 694, 449);
  Panel1->Anchored = ImgView;
  Panel1->AnchorMargins = kImgViewAnchors;
  // The sheet can be looked at closely: Ctrl+wheel, Ctrl+plus/minus zoom, Ctrl+0 fits it
  // again, a double-click shows 100 %. Only the screen changes; the order image does not.
  ImgView->SetZoomable(true);
  ImgView->setToolTip(QStringLiteral(
      "Ctrl+휠, Ctrl++ / Ctrl+-: 확대·축소\nCtrl+0: 화면에 맞춤\n두 번 클릭: 100 %"));
  const auto zoomKey = [this](const QKeySequence& key, auto slot) {
    auto* sc = new QShortcut(key, this);
    connect(sc, &QShortcut::activated, this, slot);
  };
  zoomKey(QKeySequence(Qt::CTRL | Qt::Key_Plus), [this] { ZoomSheet(1.25); });
  zoomKey(QKeySequence(Qt::CTRL | Qt::Key_Equal), [this] { ZoomSheet(1.25); });
  zoomKey(QKeySequence(Qt::CTRL | Qt::Key_Minus), [this] { ZoomSheet(0.8); });
  zoomKey(QKeySequence(Qt::CTRL | Qt::Key_0), [this] { ImgView->ZoomToFit(); });

  // Tab order: the folder tree, the thumbnail list, the type buttons, edit, order.
  QWidget* previous = sShellTreeView;
  for (QWidget* next : TabChain()) {
    if (next == previous) continue;
    setTabOrder(previous, next);
    previous = next;
  }

  // The wait indicator, fixed in the client area.
  WaitPanel = new QFrame(this);
  WaitPanel->setObjectName(QStringLiteral("WaitPanel"));
  WaitPanel->setFrameShape(QFrame::StyledPanel);
  WaitPanel->setAutoFillBackground(true);
  WaitPanel->setGeometry(328, 288, 217, 57);
  WaitImage = new QLabel(WaitPanel);
  WaitImage->setObjectName(QStringLiteral("WaitImage"));
  WaitImage->setGeometry(20, 13, 32, 32);
  WaitImage->setPixmap(WaitPicture());
  sLabelFX12 = new QLabel(QStringLiteral("처리중입니다.\n잠시만 기다려 주세요."), WaitPanel);
  sLabelFX12->setObjectName(QStringLiteral("sLabelFX12"));
  QFont waitFont(KoreanFontFamily());
  waitFont.setPixelSize(11);
  waitFont.setBold(true);
  sLabelFX12->setFont(waitFont);
  sLabelFX12->setStyleSheet(QStringLiteral("#sLabelFX12 { color: #3B5A82; }"));
  sLabelFX12->setGeometry(66, 12, 145, 34);
  WaitPanel->hide();

  FFaceAssist = new TFaceAssist(this);
  FBackgroundAssist = new TBackgroundAssist(this);

  // Event bindings.
  connect(FTypeGroup, &QButtonGroup::buttonClicked, this, &TKestrin_Index::btnTypeClick);
  // A click checks its button and then reports the click; the check alone is looked at once
  // the toggle has ended, when a click would have been handled.
  connect(FTypeGroup, &QButtonGroup::buttonToggled, this, [this](QAbstractButton*, bool on) {
    if (on) QTimer::singleShot(0, this, &TKestrin_Index::TypeToggledAlone);
  });
  connect(
      sShellTreeView->selectionModel(), &QItemSelectionModel::currentChanged, this,
      [this](const QModelIndex& current, const QModelIndex&) { sShellTreeViewChange(current); });
  // A folder opened again is read again: folders made or removed meanwhile show.
  connect(sShellTreeView, &QTreeView::expanded, FFolderModel, &TFolderTreeModel::Refresh);
  connect(ImageSelector, &TImageSelector::ImageSelect, this,
          &TKestrin_Index::ImageSelectorImageSelect);
  connect(ImageSelector, &TImageSelector::SelectedEntryChosen, this,
          &TKestrin_Index::ImageSelectorSelectedEntryChosen);
  connect(ImageSelector, &TImageSelector::MouseEnter, this,
          &TKestrin_Index::ImageSelectorMouseEnter);
  // A folder read only in part lists what was read; the notice says that more may be there
  // (with none read, the list itself says it).
  connect(ImageSelector, &TImageSelector::FolderListed, this, [this] {
    if (ImageSelector->ReadProblem().isEmpty() || ImageSelector->Model()->Count() == 0) return;
    OrderNotice->setToolTip(QString());
    OrderNotice->ShowNotice(ImageSelector->ReadProblem());
  });
  connect(btnTrimming, &QToolButton::clicked, this, &TKestrin_Index::btnTrimmingClick);
  connect(btnOrder, &QToolButton::clicked, this, &TKestrin_Index::btnOrderClick);
  connect(btnSaveSheet, &QToolButton::clicked, this, &TKestrin_Index::btnSaveSheetClick);
  // Ctrl+S saves the sheet too, also while a narrow window hides the button.
  auto* saveSheet = new QShortcut(QKeySequence::Save, this);
  connect(saveSheet, &QShortcut::activated, this, &TKestrin_Index::btnSaveSheetClick);
  auto* savePhoto = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), this);
  connect(savePhoto, &QShortcut::activated, this, &TKestrin_Index::btnSavePhotoClick);
  if (FBannerView) {
    // loadProgress reaches 100 before a page has finished, so the end of loading counts too.
    connect(FBannerView, &QWebEngineView::loadProgress, this,
            [this](int progress) { WebBannerProgressChange(progress, 100); });
    connect(FBannerView, &QWebEngineView::loadFinished, this, [this](bool ok) {
      WebBannerLoadFinished(ok);
      WebBannerProgressChange(100, 100);
    });
  }
}

// ---------------------------------------------------------------------------------------
// Start-up

void TKestrin_Index::FormCreate() {
  GuardHandler(this, [this] {
    ImgView->SetScale(1);
    ImgView->SetScaleMode(TImgView32::smOptimal);
    ImgView->SetCentered(true);
    ImgView->SetColor(0xFF808080);
    ImgView->Bitmap().SetDrawMode(TDrawMode::dmBlend);
    FCurrentType = -1;
    InitPhotoTypes(PhotoTypes);
  });
}

QString TKestrin_Index::StartFolder() {
  const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  if (!desktop.isEmpty() && QFileInfo(desktop).isDir()) return QDir::cleanPath(desktop);
  return QDir::homePath();
}

void TKestrin_Index::SelectFolder(const QString& folder) {
  const QModelIndex index = FFolderModel->index(QDir::cleanPath(folder));
  if (!index.isValid()) return;
  sShellTreeView->setCurrentIndex(index);
  RevealFolder(index);
}

void TKestrin_Index::RevealFolder(const QModelIndex& index) {
  for (QModelIndex p = index.parent(); p.isValid(); p = p.parent()) sShellTreeView->expand(p);
  sShellTreeView->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

void TKestrin_Index::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (FShownOnce) return;
  FShownOnce = true;
  KeepOnScreen();
  if (QWindow* window = windowHandle()) {
    connect(window, &QWindow::screenChanged, this, &TKestrin_Index::FollowScreen);
    FollowScreen(window->screen());
  }
  // The tree fills itself and selects its start folder, which lists that folder's photos.
  SelectFolder(StartFolder());
}

void TKestrin_Index::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  FitLeftPanel();
}

void TKestrin_Index::FitLeftPanel() {
  if (FLeftPanelMoved || !sSplitter1 || !ImageSelector) return;
  // Two thumbnail cells with their spacing, the list's frame and scroll bar, and the panel's
  // own margins around the list.
  const int list = 2 * (kThumbWidth + kThumbCellSpacing) + kThumbCellSpacing +
                   2 * ImageSelector->frameWidth() +
                   ImageSelector->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 4;
  const int margins = sPanel2->width() - ImageSelector->width();
  const int twoColumns = list + std::max(0, margins);
  const int total = sSplitter1->width() - kSplitterHandle;
  // Only a maximised (or full-screen) window: an ordinary resize gives all its width to the
  // sheet side, as at the initial size.
  const bool large = isMaximized() || isFullScreen();
  const int left = large && total - twoColumns >= kSheetSideWidth ? twoColumns : kLeftPanelMinWidth;
  if (sSplitter1->sizes().value(0) != left) sSplitter1->setSizes({left, std::max(0, total - left)});
}

void TKestrin_Index::ForgetHover() {
  // A button the pointer was over when a dialog opened never heard it leave: it would keep
  // its hover light beside the selected type's, two buttons looking chosen.
  const QPoint pointer = QCursor::pos();
  for (QAbstractButton* b : ToolBar->findChildren<QAbstractButton*>()) {
    const bool under = b->isVisible() && b->rect().contains(b->mapFromGlobal(pointer));
    if (b->testAttribute(Qt::WA_UnderMouse) == under) continue;
    b->setAttribute(Qt::WA_UnderMouse, under);
    b->update();
  }
}

void TKestrin_Index::KeepOnScreen() {
  const QScreen* screen = this->screen();
  if (!screen || isMaximized() || isFullScreen()) return;
  const QRect avail = screen->availableGeometry();
  const QRect frame = frameGeometry();
  if (avail.contains(frame)) return;
  // The frame as it really is: the window shrinks by what sticks out and moves inside.
  const QSize margins = frame.size() - size();
  const QSize fits = size().boundedTo(avail.size() - margins);
  setMinimumSize(minimumSize().boundedTo(fits));
  resize(fits);
  MoveWithin(this, avail);
}

void TKestrin_Index::FollowScreen(QScreen* screen) {
  disconnect(FScreenWatch);
  if (!screen) return;
  // Only a window larger than the free area is changed: one that fits is left where the user
  // put it (part of it on another screen, as while it is dragged across).
  const auto fit = [this] {
    const QScreen* now = this->screen();
    if (!now) return;
    const QSize room = now->availableGeometry().size();
    const QSize frame = frameGeometry().size();
    if (frame.width() > room.width() || frame.height() > room.height()) KeepOnScreen();
  };
  FScreenWatch = connect(screen, &QScreen::availableGeometryChanged, this, fit);
  fit();
}

void TKestrin_Index::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow() && !FActivatedOnce) {
    // Settled once per run; the login dialog runs after the activation event has finished.
    FActivatedOnce = true;
    QMetaObject::invokeMethod(this, &TKestrin_Index::FormActivate, Qt::QueuedConnection);
  }
}

void TKestrin_Index::FormActivate() {
  GuardHandler(this, [this] {
    if (FBannerView)
      FBannerView->setUrl(QUrl(QStringLiteral("http://") + WebServer() +
                               QStringLiteral("/clients/index_top.html")));
    FUserID.clear();
    const QString argument = FCommandLine.value(1);
    // An ID no order can be filed under (a ":" or "/" in it, too long for the server's names)
    // is said now, and the login asked for, rather than after the editing, when the order
    // would be refused and no other ID could be given without starting again.
    const QString problem = argument.isEmpty() ? QString() : TUploadForm::UserIDProblem(argument);
    if (!problem.isEmpty())
      ShowMessageBox(this, {AppTitle(),
                            problem + QStringLiteral(".\n다른 ID로 로그인하거나 비회원으로 "
                                                     "주문해 주세요."),
                            TMsgIcon::None, QMessageBox::Ok, QMessageBox::Ok});
    if (!argument.isEmpty() && problem.isEmpty()) {
      FUserID = argument;
    } else {
      {
        TfrmLogin login(this);
        if (login.exec() == mrOk) FUserID = login.FUserID;
      }
      if (FUserID.isEmpty()) {
        FTerminateRequested = true;
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        return;
      }
    }
    ShowUser();
    sShellTreeView->setFocus(Qt::OtherFocusReason);
  });
}

void TKestrin_Index::ShowUser() {
  lblUser->setText(FUserID == QLatin1String("guest") ? QStringLiteral("비회원")
                                                     : FUserID + QStringLiteral(" 님"));
  lblUser->setVisible(!FUserID.isEmpty());
  // Place it now: the panel lays it out on resizing.
  QResizeEvent resize(Panel1->size(), Panel1->size());
  QCoreApplication::sendEvent(Panel1, &resize);
}

void TKestrin_Index::NextAction() {
  OrderNotice->HideNotice();
}

QList<QWidget*> TKestrin_Index::TabChain() const {
  QList<QWidget*> chain{sShellTreeView, ImageSelector};
  for (QToolButton* b : btnTypes) chain << b;
  chain << btnTrimming << btnOrder << btnSaveSheet << OrderNotice->btnAction;
  return chain;
}

void TKestrin_Index::ZoomSheet(double factor) {
  const QPoint pointer = ImgView->mapFromGlobal(QCursor::pos());
  const QPointF anchor =
      ImgView->rect().contains(pointer) ? QPointF(pointer) : QRectF(ImgView->rect()).center();
  ImgView->ZoomBy(factor, anchor);
}

void TKestrin_Index::WebBannerProgressChange(int progress, int progressMax) {
  if (progress != progressMax || !FBannerView) return;
  // Both settings in one trap: the first failure (no document yet) ends the attempt quietly.
  FBannerView->page()->runJavaScript(
      QStringLiteral("try { document.body.style.overflowX = 'hidden';"
                     " document.body.style.overflowY = 'hidden'; } catch (e) {}"));
}

void TKestrin_Index::WebBannerLoadFinished(bool ok) {
  if (ok || !FBannerView || FBannerOffline) return;
  QFile page(QStringLiteral(":/banner-offline.html"));
  if (!page.open(QIODevice::ReadOnly)) return;
  FBannerOffline = true;
  FBannerView->setHtml(QString::fromUtf8(page.readAll()), QUrl(QStringLiteral("qrc:/")));
}

// ---------------------------------------------------------------------------------------
// Wait indicator

void TKestrin_Index::BeginWait() {
  if (!FBusyInput) FBusyInput.emplace();
  ShowWaitIndicator();
}

void TKestrin_Index::ShowWaitIndicator() {
  WaitPanel->show();
  WaitPanel->raise();
  if (QApplication::overrideCursor())
    QApplication::changeOverrideCursor(Qt::WaitCursor);
  else
    QApplication::setOverrideCursor(Qt::WaitCursor);
  // Paint the panel before the work starts, and do nothing else: the panel is painted at
  // once and the other pending repaints are delivered. A click, a key or a queued call that
  // is waiting runs after the operation, never nested inside it (processEvents, even without
  // user input, would deliver posted input events and queued calls too).
  QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
  WaitPanel->repaint();
}

void TKestrin_Index::EndWait() {
  HideWaitIndicator();
  // Clicks and keys given during the wait are dropped here.
  FBusyInput.reset();
}

void TKestrin_Index::WhileWaiting(const std::function<void()>& work) {
  BeginWait();
  try {
    work();
  } catch (...) {
    EndWait();
    throw;
  }
  EndWait();
}

void TKestrin_Index::HideWaitIndicator() {
  // A photo load still under way keeps the indicator.
  if (FLoad) return;
  WaitPanel->hide();
  // No nesting count: one EndWait lowers the indicator however often it was raised.
  while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
}

// ---------------------------------------------------------------------------------------
// Photo type selection

TTileLayer* TKestrin_Index::CurrentTileLayer() const {
  if (ImgView->Layers()->Count() == 0) return nullptr;
  return dynamic_cast<TTileLayer*>(ImgView->Layers()->Items(0));
}

void TKestrin_Index::ApplyPhotoType(std::int32_t index) {
  const PhotoType& t = PhotoTypes.at(index);
  FCurrentType = index;
  lblTitle->setText(t.Title);
  lblTitle->resize(std::max(295, lblTitle->sizeHint().width()), 30);
  FPhotoFile.clear();
  FPhotoFileKey = 0;
  // The same layout the command-line sheet maker uses, so both make the same sheet.
  NewSheet(*ImgView, t);
  FFaceAssist->PhotoChanged();
}

void TKestrin_Index::TypeToggledAlone() {
  // While a click's question is open, its handler decides.
  if (FTypeClickRunning) return;
  QAbstractButton* checked = FTypeGroup->checkedButton();
  if (checked && checked->property("Tag").toInt() != FCurrentType) btnTypeClick(checked);
}

void TKestrin_Index::btnTypeClick(QAbstractButton* sender) {
  const QScopedValueRollback running(FTypeClickRunning, true);
  GuardHandler(this, [this, sender] {
    NextAction();
    const int tag = sender->property("Tag").toInt();
    const TTileLayer* layer = CurrentTileLayer();
    if (layer && !layer->FPhoto().Empty()) {
      const auto answer =
          AskWarningYesNo(this, QStringLiteral("Warning"),
                          QStringLiteral("작성중인 증명사진이 취소됩니다.\r\n취소하시겠습니까?"));
      if (answer != QMessageBox::Yes) {
        // Press the current type's button again; the group releases the clicked one.
        if (FCurrentType >= 0 && FCurrentType < kPhotoTypeCount)
          btnTypes[FCurrentType]->setChecked(true);
        return;
      }
    }
    ApplyPhotoType(tag);
    // Its button lit, whatever was checked meanwhile (an assistive tool's toggle while the
    // question was open).
    btnTypes[tag]->setChecked(true);
  });
}

// ---------------------------------------------------------------------------------------
// Photo browser

void TKestrin_Index::sShellTreeViewChange(const QModelIndex& node) {
  GuardHandler(this, [this, node] {
    if (!node.isValid()) return;
    // A folder open already (one read without subfolders shows no arrow and counts as open)
    // raises no "expanded": it is read again here, so that subfolders made since show.
    if (sShellTreeView->isExpanded(node)) FFolderModel->Refresh(node);
    sShellTreeView->expand(node);
    // The entries come at once and their thumbnails follow from worker threads: no wait.
    ImageSelector->ListFolder(FFolderModel->filePath(node));
  });
}

void TKestrin_Index::ImageSelectorImageSelect(int idx) {
  GuardHandler(this, [this, idx] {
    NextAction();
    if (!CurrentTileLayer()) {
      ShowInfo(this, QStringLiteral("안내"), QStringLiteral("증명사진 종류를 먼저 선택해 주세요"));
      return;
    }
    // Loaded on a worker: the window stays responsive, another choice or Esc calls the load
    // off, and a photo file that takes long (a huge or hostile one) never holds the window.
    StartPhotoLoad(ImageSelector->FileNameOf(idx));
  });
}

namespace {

// True when object is widget or lies inside it (never for no widget).
bool IsWithin(QObject* object, const QWidget* widget) {
  if (!widget) return false;
  for (auto* w = qobject_cast<QWidget*>(object); w; w = w->parentWidget())
    if (w == widget) return true;
  return false;
}

// The input rule while a photo loads: the photo list stays usable (choosing another photo
// calls the load off) and Esc calls it off; everything else the user does meanwhile (type
// buttons, commands, their shortcuts) is dropped, so that nothing works on the sheet's photo
// while it is being replaced.
class TLoadInput : public QObject {
 public:
  TLoadInput(const QWidget* list, std::function<void()> cancel)
      : FList(list), FCancel(std::move(cancel)) {
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~TLoadInput() override { QCoreApplication::instance()->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A dialog that came up meanwhile (a message box) takes its own input, Esc included.
    if (const QWidget* modal = QApplication::activeModalWidget(); modal && IsWithin(watched, modal))
      return false;
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && watched->isWidgetType()) {
          if (event->type() == QEvent::KeyPress) FCancel();
          return true;
        }
        [[fallthrough]];
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::Wheel:
      case QEvent::ContextMenu:
      case QEvent::ShortcutOverride:
        // Decided where the event reaches a widget; the window passes it on to one.
        if (!watched->isWidgetType()) return false;
        return !IsWithin(watched, FList);
      case QEvent::Shortcut:
        return true;
      default:
        return false;
    }
  }

 private:
  const QWidget* FList;
  std::function<void()> FCancel;
};

}  // namespace

void TKestrin_Index::StartPhotoLoad(const QString& fileName) {
  if (FLoad) FLoad->Cancel.store(true);
  auto load = std::make_shared<TPhotoLoad>();
  load->FileName = fileName;
  FLoad = load;
  if (!FLoadInput)
    FLoadInput = std::make_unique<TLoadInput>(ImageSelector, [this] { CancelPhotoLoad(); });
  ShowWaitIndicator();
  // Loads called off long ago and still running are stuck in a file read: each gets a thread
  // more, so that this one does not queue behind them.
  const qint64 now = LoadClockMs();
  std::erase_if(FLoadsRunning, [](const auto& l) { return l->Ended.load(); });
  int stuck = 0;
  for (const auto& l : FLoadsRunning) {
    const qint64 started = l->StartedMs.load();
    stuck += l->Cancel.load() && started > 0 && now - started > kLoadStuckMs;
  }
  FLoadPool->setMaxThreadCount(kLoadWorkers + stuck);
  FLoadsRunning.push_back(load);
  FLoadPool->start([this, post = FLoadPost, read = FPhotoReader, load] {
    load->StartedMs.store(LoadClockMs());
    // Upright; a file cut short or damaged is refused with its reason, never shown grey (and
    // a lack of memory is a result of LoadPhoto's too).
    load->Result = read(load->FileName, &load->Cancel);
    load->Ended.store(true);
    // The window is only reached through the box, which it closes as it goes.
    post->Post([this, load] { PhotoLoaded(load); });
  });
}

void TKestrin_Index::BeginPhotoJob(std::function<void()> cancel) {
  // No list either: the job's result is for the photo on the sheet now.
  FLoadInput = std::make_unique<TLoadInput>(nullptr, std::move(cancel));
  ShowWaitIndicator();
}

void TKestrin_Index::EndPhotoJob() {
  DropLoadInput();
  HideWaitIndicator();
}

void TKestrin_Index::DropLoadInput() {
  if (!FLoadInput) return;
  // Esc reaches CancelPhotoLoad from inside the filter's own event handler: the filter stops
  // filtering now and goes once that handler has returned.
  QCoreApplication::instance()->removeEventFilter(FLoadInput.get());
  FLoadInput.release()->deleteLater();
}

void TKestrin_Index::CancelPhotoLoad() {
  if (!FLoad) return;
  FLoad->Cancel.store(true);
  FLoad.reset();
  DropLoadInput();
  HideWaitIndicator();
  ReselectSheetPhoto();
}

void TKestrin_Index::PhotoLoaded(const std::shared_ptr<TPhotoLoad>& load) {
  if (load != FLoad) return;  // called off, or replaced by a later choice
  FLoad.reset();
  DropLoadInput();
  HideWaitIndicator();
  GuardHandler(this, [this, load] {
    TPhotoResult& r = load->Result;
    if (r.Status == TPhotoStatus::Cancelled) {
      ReselectSheetPhoto();
      return;
    }
    if (r.Status != TPhotoStatus::Ok) {
      ReselectSheetPhoto();
      throw EKestrinError(r.Problem);
    }
    TTileLayer* layer = CurrentTileLayer();
    if (!layer) return;
    const QSize tile(layer->TileWidth(), layer->TileHeight());
    if (!PhotoFillsTile(r.Image.size(), tile)) {
      ReselectSheetPhoto();
      ShowInfo(this, QStringLiteral("안내"), PhotoTooSmallText(r.Image.size(), tile));
      return;
    }
    TBitmap32 photo;
    photo.SetResampler(TResamplerKind::Draft);
    photo.SetImage(std::move(r.Image));
    layer->SetPhoto(photo);
    FPhotoFile = load->FileName;
    FPhotoFileKey = layer->FPhoto().CacheKey();
    FFileGeometryKey = FPhotoFileKey;
    FPhotoFileStamp = r.Stamp;
    FFaceAssist->PhotoChanged();
  });
}

void TKestrin_Index::ReselectSheetPhoto() {
  int index = -1;
  if (!FPhotoFile.isEmpty())
    for (int i = 0; i < ImageSelector->Model()->Count(); ++i)
      if (ImageSelector->FileNameOf(i) == FPhotoFile) index = i;
  ImageSelector->SetSelectedIndex(index);
}

void TKestrin_Index::ImageSelectorSelectedEntryChosen(int idx) {
  // The selected entry chosen again (click, double click, Enter): it is loaded unless its
  // photo is the one on the sheet. Without this, the only photo of a folder (selected by
  // the listing), a photo chosen before a type was selected, or one whose sheet was emptied
  // by a type change could never be chosen.
  const TTileLayer* layer = CurrentTileLayer();
  if (layer && !layer->FPhoto().Empty() && FPhotoFile == ImageSelector->FileNameOf(idx)) return;
  if (FLoad && FLoad->FileName == ImageSelector->FileNameOf(idx)) return;  // on its way
  ImageSelectorImageSelect(idx);
}

void TKestrin_Index::ImageSelectorMouseEnter() {
  GuardHandler(this, [this] { ImageSelector->setFocus(Qt::MouseFocusReason); });
}

// ---------------------------------------------------------------------------------------
// Edit and order commands

void TKestrin_Index::btnTrimmingClick() {
  GuardHandler(this, [this] {
    NextAction();
    TTileLayer* layer = CurrentTileLayer();
    if (!layer || layer->FPhoto().Empty()) return;
    TTrimmingForm form(this);
    {
      // Copying a large photo takes a moment; input given meanwhile is dropped.
      TBusyInput busy;
      // The editor works on a copy: pixels and drawing properties (the draft resampler).
      form.ImgView->Bitmap().Assign(layer->FPhoto());
      form.ImgView->BitmapChanged();
    }
    // The photo's own file, remembered when it was chosen: a later listing of another folder
    // changes the list's selection, but revert must reload this photo.
    form.SetSourceFile(
        FPhotoFile, layer->FPhoto().CacheKey() == FPhotoFileKey ? FPhotoFileStamp : TFileStamp{});
    form.SetPhotoReader(FPhotoReader);
    if (FEditorFrame.PhotoKey == layer->FPhoto().CacheKey() &&
        FEditorFrame.Crop == layer->FCropRect())
      form.SetFloatCropFrame(FEditorFrame.Frame);
    else
      form.SetCropFrame(layer->FCropRect());
    // Half a tile: the rule kestrin-sheet's --crop is held to as well.
    const QSize minimum = MinCropSize({layer->TileWidth(), layer->TileHeight()});
    form.SetMinCropSize(static_cast<float>(minimum.width()), static_cast<float>(minimum.height()));
    // The editor's "얼굴 맞춤" fits to this type's standard, with the face found already: a
    // search still under way is awaited rather than run again there.
    form.SetPhotoStandard(FCurrentType, layer->TileWidth(), layer->TileHeight());
    FFaceAssist->WaitForFace();
    if (FFaceAssist->Face()) form.SetFace(*FFaceAssist->Face());
    // Whether the photo handed in has a replaced background: the editor keeps the mark
    // through its edits, sets it with its own "배경 바꾸기" and clears it with "원래대로".
    form.SetBackgroundReplaced(FFaceAssist->BackgroundReplaced());
    form.SetOwnArea(FFaceAssist->OwnArea());
    form.SetFileGeometry(layer->FPhoto().CacheKey() == FFileGeometryKey);
    const int result = form.exec();
    ForgetHover();
    if (result == mrOk) {
      layer->SetPhoto(form.FResult);
      layer->SetCropRect(form.GetCropRect());
      FEditorFrame = {layer->FPhoto().CacheKey(), layer->FCropRect(), form.CropFrame()};
      FFaceAssist->SetBackgroundReplaced(form.BackgroundReplaced() ? layer->FPhoto().CacheKey()
                                                                   : 0);
      FFaceAssist->SetOwnArea(form.OwnArea(), layer->FPhoto().CacheKey());
      FFileGeometryKey = form.FileGeometry() ? layer->FPhoto().CacheKey() : 0;
      // The editor's "원래대로" read the file again: the photo now stands for the file as it
      // was then (it may have been written since it was chosen).
      if (form.FReverted.Key != 0) {
        FPhotoFileKey = form.FReverted.Key;
        FPhotoFileStamp = form.FReverted.Stamp;
      }
      FFaceAssist->PhotoChanged(false);
    }
  });
}

void TKestrin_Index::btnOrderClick() {
  GuardHandler(this, [this] {
    NextAction();
    TTileLayer* layer = CurrentTileLayer();
    if (!layer || layer->FPhoto().Empty()) {
      ShowInfo(this, QString(), QStringLiteral("주문전에 편집을 완료하세요"));
      return;
    }
    // A photo that an office would refuse is ordered only when the customer says so.
    if (!FFaceAssist->ConfirmOrder()) return;
    // Declared before the dialog, which borrows it, so that the dialog goes first.
    TBitmap32 order;
    {
      // A click given while the sheet renders must not press a button of the dialog.
      TBusyInput busy;
      order = OrderImage();
    }
    TUploadForm form(this);
    form.FUserID = FUserID;
    form.FSheet = &order;
    form.FCartFormat = QStringLiteral("7");
    form.FItemName = QStringLiteral("Index");
    form.FHttpApp = QStringLiteral("3");
    form.FOrderTitle = PhotoTypes.at(FCurrentType).Title;
    form.FPhotoName = DisplayBaseName(FPhotoFile);
    const int result = form.exec();
    ForgetHover();
    if (result == mrOk) {
      // The order is on its way: empty the sheet's photo for the next one. The type and the
      // crop rectangle stay.
      layer->Changing();
      layer->FPhoto().SetSize(0, 0);
      layer->Changed();
      FFaceAssist->PhotoChanged();
      // Say what went, until the next action, and keep the cart page at hand.
      const QString url = form.CartUrl();
      // In the customer's words: what, how many, when. The file sent stays in the tool tip
      // for the shop's support.
      const QString typeName = CaptionName(PhotoTypeCaption(FCurrentType));
      OrderNotice->setToolTip(PlainToolTip(form.SheetFileName()));
      // The quantity counts printed sheets, as a number ("007" is 7).
      OrderNotice->ShowNotice(QStringLiteral("%1 시트 %2장 주문을 보냈습니다 (%3)")
                                  .arg(typeName, QString::number(form.txtQty->Value()),
                                       QTime::currentTime().toString(QStringLiteral("HH:mm"))),
                              QStringLiteral("장바구니 열기"), [this, url] { OpenCart(url); });
    }
  });
}

void TKestrin_Index::OpenCart(const QString& url) {
  // The browser is watched for a moment after its start, on a worker: the window goes on
  // meanwhile. A second press while one start is watched is the same request.
  if (FCartJob.Running()) return;
  auto problem = std::make_shared<QString>();
  FCartJob.Start(
      this, [url, problem] { *problem = TUploadForm::StartBrowser(url); },
      [this, problem] {
        if (!problem->isEmpty()) ShowInfo(this, QString(), *problem);
      });
}

TBitmap32 TKestrin_Index::OrderImage() {
  // The view rendered at scale 1: the full-resolution sheet, whatever the zoom on screen.
  TBitmap32 order(ImgView->Bitmap().Width(), ImgView->Bitmap().Height());
  ImgView->PaintTo(order, order.BoundsRect());
  return order;
}

QString TKestrin_Index::PicturesFolder() {
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (!pictures.isEmpty() && QFileInfo(pictures).isDir()) return QDir::cleanPath(pictures);
  return QDir::homePath();
}

std::optional<TKestrin_Index::TSaveChoice> TKestrin_Index::AskSaveFile(
    const QString& title, const QString& objectName, const std::vector<TSheetFormat>& formats,
    const QString& proposed) {
  QStringList filters;
  for (const TSheetFormat f : formats)
    filters << (f == TSheetFormat::Png   ? QStringLiteral("PNG 사진 (*.png)")
                : f == TSheetFormat::Pdf ? QStringLiteral("PDF 문서 (*.pdf)")
                                         : QStringLiteral("JPEG 사진 (*.jpg *.jpeg)"));
  const auto offered = [&formats](const QString& name) -> std::optional<TSheetFormat> {
    const auto byName = SheetFormatOfFile(name);
    if (byName && std::find(formats.begin(), formats.end(), *byName) != formats.end())
      return byName;
    return std::nullopt;
  };
  QFileDialog dialog(this, title, PicturesFolder());
  dialog.setObjectName(objectName);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setNameFilters(filters);
  dialog.selectFile(proposed);
  // A name typed without a suffix gets the chosen type's inside the dialog, so that the
  // dialog's question before replacing a file also covers it.
  dialog.setDefaultSuffix(SheetFormatSuffix(formats.front()).mid(1));
  // Choosing another type changes the suffix of the name in the dialog, keeping the rest.
  connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString& filter) {
    const auto i = filters.indexOf(filter);
    if (i < 0) return;
    const QString suffix = SheetFormatSuffix(formats[static_cast<size_t>(i)]);
    dialog.setDefaultSuffix(suffix.mid(1));
    const QString current = QFileInfo(dialog.selectedFiles().value(0)).fileName();
    if (!current.isEmpty() && offered(current))
      dialog.selectFile(QFileInfo(current).completeBaseName() + suffix);
  });
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  // The name's own suffix decides the format; a name without one of the offered suffixes
  // ("passport.2024") takes the chosen type's.
  const QString named = dialog.selectedFiles().constFirst();
  TSaveChoice choice{named, formats[static_cast<size_t>(std::max<qsizetype>(
                                filters.indexOf(dialog.selectedNameFilter()), 0))]};
  if (const auto byName = offered(choice.File))
    choice.Format = *byName;
  else
    choice.File += SheetFormatSuffix(choice.Format);
  // The dialog asked before replacing the name it returned; a name that has become another
  // one here is asked about here, so that no existing file is replaced without the question.
  if (choice.File != named && QFileInfo(choice.File).exists()) {
    TMessageBoxRequest ask;
    ask.Caption = title;
    ask.Text = QStringLiteral("%1 이(가) 이미 있습니다.\n바꾸시겠습니까?")
                   .arg(QDir::toNativeSeparators(choice.File));
    ask.Icon = TMsgIcon::Warning;
    ask.Buttons = QMessageBox::Yes | QMessageBox::No;
    ask.DefaultButton = QMessageBox::No;
    if (ShowMessageBox(this, ask) != QMessageBox::Yes) return std::nullopt;
  }
  // The file of the sheet's photo is the customer's own photo, which "원래대로" reads again:
  // never replaced by a sheet or a tile, whatever the dialog's question was answered. It is
  // known by the file, not the name: a link, another spelling, or the name in other letter
  // case on a memory card or a share, where that names the same file.
  if (!FPhotoFile.isEmpty() && SameFile(choice.File, FPhotoFile)) {
    ShowInfo(this, title,
             QStringLiteral("%1 은(는) 시트에 쓴 사진의 파일이어서 그 위에 저장할 수 없습니다. "
                            "다른 이름을 고르세요")
                 .arg(QDir::toNativeSeparators(choice.File)));
    return std::nullopt;
  }
  return choice;
}

void TKestrin_Index::ShowSavedNotice(const QString& text, const QString& file) {
  // Say where the file went, with the way to its folder.
  const QString folder = QFileInfo(file).absolutePath();
  OrderNotice->setToolTip(PlainToolTip(QDir::toNativeSeparators(file)));
  OrderNotice->ShowNotice(text, QStringLiteral("폴더 열기"), [this, folder] {
    // Without a program that opens folders (no file manager, no xdg-open) the button says
    // where the file is rather than doing nothing.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
      ShowInfo(
          this, QString(),
          QStringLiteral("폴더를 열 프로그램을 찾을 수 없습니다. 파일은 이 폴더에 있습니다:\n%1")
              .arg(QDir::toNativeSeparators(folder)));
  });
}

void TKestrin_Index::btnSaveSheetClick() {
  GuardHandler(this, [this] {
    TTileLayer* layer = CurrentTileLayer();
    if (!layer || layer->FPhoto().Empty()) {
      ShowInfo(
          this, QString(),
          !layer ? QStringLiteral("저장할 시트가 없습니다. 증명사진 종류와 사진을 먼저 선택하세요")
                 : QStringLiteral("저장할 시트가 없습니다. 사진을 먼저 선택하세요"));
      return;
    }
    // A copy to keep or print at home: not an order, and the sheet stays as it is.
    const auto choice =
        AskSaveFile(QStringLiteral("시트 저장"), QStringLiteral("dlgSaveSheet"),
                    {TSheetFormat::Jpeg, TSheetFormat::Png, TSheetFormat::Pdf},
                    SheetFileName(FPhotoFile, SheetFormatSuffix(TSheetFormat::Jpeg)));
    if (!choice) return;
    WhileWaiting([&] { SaveSheetCopy(OrderImage(), choice->File, choice->Format); });
    ShowSavedNotice(
        QStringLiteral("시트를 저장했습니다: %1").arg(QDir::toNativeSeparators(choice->File)),
        choice->File);
  });
}

void TKestrin_Index::btnSavePhotoClick() {
  GuardHandler(this, [this] {
    TTileLayer* layer = CurrentTileLayer();
    if (!layer || layer->FPhoto().Empty()) {
      ShowInfo(
          this, QString(),
          !layer ? QStringLiteral("저장할 사진이 없습니다. 증명사진 종류와 사진을 먼저 선택하세요")
                 : QStringLiteral("저장할 사진이 없습니다. 사진을 먼저 선택하세요"));
      return;
    }
    // One photo of the type, as a tile of the sheet shows it, for online applications; an
    // optional file-size limit (JPEG).
    TPhotoFileForm form(this, PhotoTypeCaption(FCurrentType), layer->TileWidth(),
                        layer->TileHeight());
    if (form.exec() != QDialog::Accepted) return;
    const int limitKb = form.LimitKb();
    const auto choice =
        AskSaveFile(QStringLiteral("사진 파일 저장"), QStringLiteral("dlgSavePhoto"),
                    limitKb > 0 ? std::vector{TSheetFormat::Jpeg}
                                : std::vector{TSheetFormat::Jpeg, TSheetFormat::Png},
                    SinglePhotoFileName(FPhotoFile, SheetFormatSuffix(TSheetFormat::Jpeg)));
    if (!choice) return;
    TEncodedPhoto encoded;
    WhileWaiting([&] {
      const TBitmap32 tile =
          RenderTile(layer->FPhoto(), layer->FCropRect(), layer->TileWidth(), layer->TileHeight());
      encoded = EncodePhotoFile(tile, choice->Format, static_cast<qint64>(limitKb) * 1024);
      WriteFileAtomically(choice->File, encoded.Data);
    });
    const QString size = KilobyteText(encoded.Data.size());
    ShowSavedNotice(
        // Size and quality first: a long path is cut off at the end of the bar, and these
        // are what an application form asks for.
        QStringLiteral("사진 파일을 저장했습니다 (%1): %2")
            .arg(limitKb > 0 ? QStringLiteral("품질 %1, %2").arg(encoded.Quality).arg(size) : size,
                 QDir::toNativeSeparators(choice->File)),
        choice->File);
  });
}

}  // namespace Kestrin

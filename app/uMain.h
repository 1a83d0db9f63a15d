// TKestrin_Index: the program's main window. Web banner on top; on the left the folder tree
// and the thumbnail list (the photo browser); on the right the tool bar with the seven
// photo-type buttons and the edit and order commands, above the view of the print sheet.
#pragma once

#include <QButtonGroup>
#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QSplitter>
#include <QStringList>
#include <QThreadPool>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/uFolderTree.h"
#include "app/uImageSelector.h"
#include "app/uNoticeBar.h"
#include "app/uToolBar.h"
#include "export/uSheetFiles.h"
#include "gfx/uPhotoLoader.h"
#include "sheet/uPhotoTypes.h"
#include "ui/uBusyInput.h"
#include "ui/uJob.h"
#include "view/GR32_Image.h"
#include "view/uTileLayer.h"

class QWebEngineView;

namespace Kestrin {

class TFaceAssist;
class TBackgroundAssist;

// The panel that holds the sheet area: the grey backdrop, the title and the view, which keeps
// its distance to all four sides when the panel grows or shrinks.
class TSheetPanel : public QWidget {
  Q_OBJECT

 public:
  explicit TSheetPanel(QWidget* parent = nullptr) : QWidget(parent) {}
  QFrame* Shape = nullptr;
  QWidget* Anchored = nullptr;
  QMargins AnchorMargins;          // distances of Anchored to the panel's four sides
  QWidget* BottomRight = nullptr;  // kept under Anchored's bottom-right corner

 protected:
  void resizeEvent(QResizeEvent* event) override;
};

class TKestrin_Index : public QMainWindow {
  Q_OBJECT

 public:
  explicit TKestrin_Index(QWidget* parent = nullptr);
  ~TKestrin_Index() override;

  // Components. Public so that tests can drive and inspect them.
  QWidget* WebBanner = nullptr;           // the banner, or a placeholder without web engine
  QWebEngineView* FBannerView = nullptr;  // the banner's browser, null with KESTRIN_NO_BANNER=1
  QSplitter* sSplitter1 = nullptr;        // between the left panel and the sheet side
  QWidget* sPanel2 = nullptr;
  QSplitter* sSplitter2 = nullptr;  // between the folder tree and the thumbnail list
  QTreeView* sShellTreeView = nullptr;
  TFolderTreeModel* FFolderModel = nullptr;
  TImageSelector* ImageSelector = nullptr;
  QWidget* sPanel1 = nullptr;
  TToolBar* ToolBar = nullptr;  // never hides a command: its buttons give way, or it wraps
  std::array<QToolButton*, kPhotoTypeCount> btnTypes{};  // btnType1 ... btnType7
  QButtonGroup* FTypeGroup = nullptr;
  QFrame* ToolButton1 = nullptr;
  QToolButton* btnTrimming = nullptr;
  QToolButton* btnOrder = nullptr;
  QToolButton* btnSaveSheet = nullptr;  // "시트 저장": a copy of the sheet, not an order
  QAction* actSavePhoto = nullptr;      // its menu's "사진 파일 저장": one photo as a file
  TSheetPanel* Panel1 = nullptr;
  QFrame* Shape = nullptr;
  QLabel* lblTitle = nullptr;
  QLabel* lblUser = nullptr;  // who orders: "<ID> 님", or "비회원" for a guest order
  // Above the sheet: what the last order sent, until the next action.
  TNoticeBar* OrderNotice = nullptr;
  TImgView32* ImgView = nullptr;
  QFrame* WaitPanel = nullptr;
  QLabel* WaitImage = nullptr;
  QLabel* sLabelFX12 = nullptr;
  // Face help: the "얼굴에 맞추기" bar above the sheet and the "사진 점검" list.
  TFaceAssist* FFaceAssist = nullptr;
  // "배경 바꾸기" beside "얼굴에 맞추기".
  TBackgroundAssist* FBackgroundAssist = nullptr;

  // Fields.
  TPhotoTypes PhotoTypes;
  std::int32_t FCurrentType = -1;
  QString FUserID;
  // The file of the photo on the sheet: set when a chosen photo is accepted, kept through
  // edits and orders. The editor's revert reloads this file.
  QString FPhotoFile;
  // The pixels of FPhotoFile as decoded (their cache key) and the file as it was read: while
  // the sheet's photo has that key it is the file's own, which the editor's revert reuses.
  qint64 FPhotoFileKey = 0;
  TFileStamp FPhotoFileStamp;
  // The sheet's photo (its cache key) whose pixels lie where the file's do: the file's own, or
  // with only colours or the background changed. A crop of it still fits the file's photo
  // that "원래대로" brings back; one of a mirrored or turned photo does not.
  qint64 FFileGeometryKey = 0;
  // Where the editor's frame was at its last "확인", between whole pixels, for the sheet's
  // photo (its cache key) and the crop rounded out from it. The next session starts from
  // there while both are unchanged: starting from the rounded crop would let each session
  // that moves the frame by a fraction of a pixel widen it by one more pixel, and the frame
  // keeps the shape it starts with, so the photo would be squeezed a little more each time.
  struct TEditorFrame {
    qint64 PhotoKey = 0;
    TRect Crop;
    TFloatRect Frame;
  } FEditorFrame;

  // The command line the first activation reads (argument 1 is the user ID). Taken from the
  // application at creation; tests may replace it before the window is activated.
  QStringList FCommandLine;
  // Set while the banner shows the program's own page because the shop's was unreachable.
  bool FBannerOffline = false;
  // Set when the first activation found no user ID and asked the application to end.
  bool FTerminateRequested = false;

  // Routines of the window.
  void ApplyPhotoType(std::int32_t index);
  TTileLayer* CurrentTileLayer() const;
  void BeginWait();
  void EndWait();
  // work under the wait indicator, lowered again however work ends.
  void WhileWaiting(const std::function<void()>& work);
  // True while a chosen photo is loaded on a worker; the sheet keeps its photo until the load
  // has succeeded.
  bool PhotoLoading() const { return FLoad != nullptr; }
  // Calls off the photo load under way (Esc does so too): the sheet keeps its photo, and the
  // list's selection returns to it.
  void CancelPhotoLoad();
  // A short job on the sheet's photo (the straightening of "얼굴에 맞추기") runs on a worker
  // under the wait indicator; meanwhile input is dropped and Esc calls cancel.
  void BeginPhotoJob(std::function<void()> cancel);
  void EndPhotoJob();
  // The order image: the view rendered at scale 1 into a bitmap of the sheet's size.
  TBitmap32 OrderImage();
  // Opens the cart page of the last order in the browser (its start is watched on a worker);
  // a browser that cannot start is said in a message.
  void OpenCart(const QString& url);
  // Where "시트 저장" starts: the user's Pictures folder, else the home folder.
  static QString PicturesFolder();
  // Zoom of the sheet view from the keyboard: around the pointer when it is over the view,
  // else around the view's centre.
  void ZoomSheet(double factor);
  // The window's own controls in tab order, for tests.
  QList<QWidget*> TabChain() const;
  // Selects folder in the tree (which lists it through sShellTreeViewChange).
  void SelectFolder(const QString& folder);
  // The folder the tree starts at: the desktop folder, else the home folder.
  static QString StartFolder();

 public slots:
  void FormCreate();
  void FormActivate();
  void WebBannerProgressChange(int progress, int progressMax);
  // The end of a banner load: a page that could not be loaded is replaced by the program's
  // own banner (bundled, no network); the next start tries the shop's page again.
  void WebBannerLoadFinished(bool ok);
  void btnTypeClick(QAbstractButton* sender);
  void sShellTreeViewChange(const QModelIndex& node);
  void ImageSelectorImageSelect(int idx);
  void ImageSelectorSelectedEntryChosen(int idx);
  void ImageSelectorMouseEnter();
  void btnTrimmingClick();
  void btnOrderClick();
  void btnSaveSheetClick();
  // "사진 파일 저장" (Ctrl+Shift+S): one photo of the type as a JPEG or PNG file, with an
  // optional file-size limit.
  void btnSavePhotoClick();

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void CreateComponents();
  QToolButton* MakeToolButton(const QString& name, const QString& caption, const QIcon& icon,
                              const QKeySequence& shortcut = {});
  // The user ID as shown in the window.
  void ShowUser();
  // The save dialog of the sheet's and the photo's copies: formats offered (the first is the
  // default), the name proposed. Asks before replacing a file; nothing when called off.
  struct TSaveChoice {
    QString File;
    TSheetFormat Format;
  };
  std::optional<TSaveChoice> AskSaveFile(const QString& title, const QString& objectName,
                                         const std::vector<TSheetFormat>& formats,
                                         const QString& proposed);
  // The bar that says where a copy went, with "폴더 열기".
  void ShowSavedNotice(const QString& text, const QString& file);
  // A new action begins: the notice of the last order goes.
  void NextAction();
  // A type button turned on other than by a click (an assistive tool's toggle action sets the
  // check alone): handled as a click of it, unless a click's handler has taken it.
  void TypeToggledAlone();
  bool FTypeClickRunning = false;

  bool FShownOnce = false;
  // The left panel at its default width: two thumbnail columns in a maximised window where
  // the sheet side keeps its initial width beside them, else the narrow panel. Stops once the
  // user has moved the divider.
  void FitLeftPanel();
  bool FLeftPanelMoved = false;
  // After a dialog: the tool bar's buttons light up only where the pointer is now.
  void ForgetHover();
  // Moves and, if need be, shrinks the window so that it lies, frame included, within the
  // screen's free area.
  void KeepOnScreen();
  // Follows the window's screen: when its free area becomes smaller than the window (a
  // larger scale set, a panel added, the window taken to a smaller screen), KeepOnScreen.
  void FollowScreen(QScreen* screen);
  QMetaObject::Connection FScreenWatch;
  void RevealFolder(const QModelIndex& index);
  bool FActivatedOnce = false;
  // Open while the wait indicator shows: input given meanwhile is dropped at EndWait.
  std::optional<TBusyInput> FBusyInput;

  // The chosen photo's load: a job on FLoadPool with a cancel flag. Only the latest load's
  // result is taken; one called off ends as soon as its decoder sees the flag. A load whose
  // file read never returns (a network share that stopped answering) holds its thread but
  // neither the next loads (the pool grows past it) nor the program's end (the window hands
  // no pointer to it and does not wait for it).
  struct TPhotoLoad;
  void StartPhotoLoad(const QString& fileName);
  void PhotoLoaded(const std::shared_ptr<TPhotoLoad>& load);
  void ShowWaitIndicator();
  void HideWaitIndicator();
  // Ends the input rule of a photo load.
  void DropLoadInput();
  // The list's selection back on the photo on the sheet (none when the sheet has none), after
  // a choice that was refused or called off.
  void ReselectSheetPhoto();
  std::shared_ptr<TPhotoLoad> FLoad;
  std::unique_ptr<QObject> FLoadInput;  // the input filter while a load runs
  QThreadPool* FLoadPool;               // left behind at the end while a load is stuck
  std::shared_ptr<TPostBox> FLoadPost;  // where the loads hand their results
  std::vector<std::shared_ptr<TPhotoLoad>> FLoadsRunning;

 public:
  // What reads a chosen photo (LoadPhoto unless set; for tests, a reader that stands for a
  // file that does not answer). It runs on a load worker.
  void SetPhotoReader(TPhotoReader reader) { FPhotoReader = std::move(reader); }
  const TPhotoReader& PhotoReader() const { return FPhotoReader; }
  // True when no photo load runs on a worker: each one's result has been handed over (posted
  // to the window, taken or dropped as the event loop gets to it).
  bool PhotoLoadsIdle() const { return FLoadPool->activeThreadCount() == 0; }

 private:
  TPhotoReader FPhotoReader;
  // "장바구니 열기" after an order: the browser is started and watched for a moment on a worker.
  TJob FCartJob;
};

}  // namespace Kestrin

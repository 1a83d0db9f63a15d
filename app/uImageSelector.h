// The thumbnail list of the photo browser: a list model that holds small thumbnails with
// their captions and file paths, the view that shows them in a grid of cells, and the
// listing of one folder's photos. The listing shows every entry at once; the thumbnails are
// decoded on worker threads, the entries in view first, and fill in as they arrive.
#pragma once

#include <QAbstractListModel>
#include <QFutureWatcher>
#include <QImage>
#include <QListView>
#include <QStyledItemDelegate>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "gfx/uPhotoFiles.h"
#include "gfx/uPhotoLoader.h"

namespace Kestrin {

// Largest thumbnail side and the layout of one cell.
constexpr int kThumbWidth = 130;
constexpr int kThumbHeight = 130;
constexpr int kThumbUpperGap = 5;
constexpr int kThumbBottomGap = 5;
constexpr int kThumbCellSpacing = 4;
constexpr int kThumbCaptionPointSize = 9;

struct TThumbEntry {
  QImage Thumb;          // null while pending or when the file could not be decoded: a placeholder
  QString Caption;       // the file's name without folder, as shown (names in any encoding)
  QString FileName;      // the full path (uPhotoFiles: opens the file by its bytes)
  bool Pending = false;  // the thumbnail has not been decoded yet
};

class TThumbnailModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Roles { FileNameRole = Qt::UserRole + 1, ThumbRole, DecodedRole, PendingRole };

  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  void Clear();
  // Appends entries at the end, in the given order; returns the index of the first.
  int Append(std::vector<TThumbEntry> entries);
  int Count() const { return static_cast<int>(FEntries.size()); }
  const TThumbEntry& Entry(int index) const { return FEntries.at(index); }
  // Stores the decoded thumbnail of entry index (a null image: the file shows no picture).
  // Tells the views only through NotifyThumbsChanged, so that many arrivals cost one repaint.
  void SetThumb(int index, QImage thumb);
  // Drops the thumbnail of entry index: it is pending again.
  void DropThumb(int index);
  void NotifyThumbsChanged(int first, int last);

 private:
  std::vector<TThumbEntry> FEntries;
};

// Paints one cell: the thumbnail centred in its 130 x 130 box below the upper gap, the caption
// under it (9 pt, shortened from its start with "..." when too wide), a one-pixel outline.
class TThumbnailDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  static QFont CaptionFont(const QFont& base);
  // The caption as it fits into width pixels: unchanged when it fits, otherwise shortened
  // from its start one character at a time, with "..." in front, until it fits.
  static QString FittedCaption(const QString& caption, const QFontMetrics& fm, int width);
  // The picture shown for files that cannot be decoded.
  static const QImage& Placeholder();
  // The picture shown while a thumbnail is still being decoded.
  static const QImage& PendingPlaceholder();

 private:
  void PaintCell(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const;
  // Set after a cell failed to paint until one paints again, so that the error shows once.
  mutable bool FPaintFailed = false;
};

// Thumbnails are decoded for the entries in view and up to this many on either side; a
// folder of tens of thousands of photos is not decoded whole in the background.
constexpr int kThumbsAround = 1000;
// Once more thumbnails than this are kept (the user scrolled far), those outside the entries
// in view and around them are dropped, to be decoded again if they come back into view.
// 3,000 thumbnails take about 110 MB.
constexpr int kThumbsKept = 3000;

// The thumbnail work of one listing, shared by the list (on the GUI thread) and the workers.
// The workers take entries in view first, then the rest around them in list order, and leave
// finished thumbnails here; the list collects them on a timer. Cancelling makes the workers
// stop after the file they are decoding. Workers leave when the entries around the view are
// done; the list enlists new ones when the view moves.
class TThumbJob {
 public:
  explicit TThumbJob(QStringList paths)
      : FPaths(std::move(paths)), FTaken(static_cast<std::size_t>(FPaths.size()), 0) {}

  const QStringList& Paths() const { return FPaths; }

  bool Take(int& index) {
    if (FCancelled.load()) return false;
    const std::lock_guard lock(FLock);
    return TakeLocked(index);
  }

  // Take for a worker: one that finds nothing to take leaves, counted out in the same step,
  // so that the list never counts on a worker that is on its way out.
  bool TakeOrLeave(int& index) {
    const std::lock_guard lock(FLock);
    if (!FCancelled.load() && TakeLocked(index)) return true;
    --FWorkers;
    return false;
  }
  // A worker that stops for another reason (cancelled) leaves.
  void Leave() {
    const std::lock_guard lock(FLock);
    --FWorkers;
  }
  // How many more workers (at most `most` in all) have entries to take; they count as
  // working from here on.
  int Enlist(int most) {
    const std::lock_guard lock(FLock);
    if (FCancelled.load()) return 0;
    const auto [from, to] = WindowLocked();
    int open = 0;
    for (int i = from; i <= to && FWorkers + open < most; ++i) open += !FTaken[i];
    FWorkers += open;
    return open;
  }
  bool Working() const {
    const std::lock_guard lock(FLock);
    return FWorkers > 0;
  }
  // Workers enlisted and not yet left (queued or decoding).
  int Workers() const {
    const std::lock_guard lock(FLock);
    return FWorkers;
  }
  // Entry index is to be decoded again (its thumbnail was dropped).
  void Release(int index) {
    const std::lock_guard lock(FLock);
    if (index >= 0 && index < static_cast<int>(FTaken.size())) FTaken[index] = 0;
  }
  // The entries in view and around them, first and last index.
  std::pair<int, int> Window() const {
    const std::lock_guard lock(FLock);
    return WindowLocked();
  }

  void Deliver(int index, QImage thumb) {
    const std::lock_guard lock(FLock);
    FDone.emplace_back(index, std::move(thumb));
  }

  std::vector<std::pair<int, QImage>> Collect() {
    const std::lock_guard lock(FLock);
    return std::exchange(FDone, {});
  }

  void SetVisible(int first, int last) {
    const std::lock_guard lock(FLock);
    FFirst = first;
    FLast = last;
  }

  void Cancel() { FCancelled.store(true); }
  bool Cancelled() const { return FCancelled.load(); }
  const std::atomic<bool>* CancelFlag() const { return &FCancelled; }

 private:
  // The entries in view first, then those around them.
  bool TakeLocked(int& index) {
    const auto [from, to] = WindowLocked();
    return TakeFirstFree(std::max(FFirst, 0), std::min(FLast, to), index) ||
           TakeFirstFree(from, to, index);
  }
  bool TakeFirstFree(int from, int to, int& index) {
    for (int i = from; i <= to; ++i)
      if (!FTaken[i]) {
        FTaken[i] = 1;
        index = i;
        return true;
      }
    return false;
  }
  std::pair<int, int> WindowLocked() const {
    const int n = static_cast<int>(FTaken.size());
    const int first = std::max(FFirst, 0), last = std::max(FLast, first);
    return {std::max(0, first - kThumbsAround), std::min(n - 1, last + kThumbsAround)};
  }

  const QStringList FPaths;
  mutable std::mutex FLock;
  std::vector<char> FTaken;
  int FWorkers = 0;
  int FFirst = 0, FLast = -1;
  std::vector<std::pair<int, QImage>> FDone;
  std::atomic<bool> FCancelled{false};
};

// The list view. ImageSelect is raised only for the user's own selections: a left-button
// press on an entry that is not selected yet, or a keyboard move of the selection. Setting
// the selection from code (after a listing) raises nothing. SelectedEntryChosen is raised
// when the user chooses the entry that is already selected: a left click or a double click
// on it, or Enter.
class TImageSelector : public QListView {
  Q_OBJECT

 public:
  explicit TImageSelector(QWidget* parent = nullptr);
  ~TImageSelector() override;

  TThumbnailModel* Model() const { return FModel; }
  // Index of the selected entry, or -1.
  int SelectedIndex() const;
  void SetSelectedIndex(int index);
  // The full path stored with an entry; empty for an index out of range.
  QString FileNameOf(int index) const;

  // Clears the list and reads the folder's photos (gfx/uPhotoFiles: PhotoFilesOf) on a thread of
  // its own, so that a folder that answers slowly or never (a network share gone away) holds
  // neither the window nor the thumbnail workers. When the reading ends, every entry comes at
  // once with a placeholder, the last one selected, and FolderListed is raised. The
  // thumbnails are decoded on worker threads, the entries in view first, and replace the
  // placeholders as they arrive. Listing another folder calls off the reading and the
  // thumbnail work of this one (CancelThumbnails calls off only the thumbnails).
  void ListFolder(const QString& folder);
  // The folder last asked for is still being read.
  bool Listing() const { return FListing != nullptr; }
  // What reads a folder's photos (PhotoFilesOf unless set; for tests, a reader that stands
  // for a folder that does not answer or fails part-way). It runs on the listing's own
  // thread, and sets its last argument to the error (errno) that ended the reading early.
  using TFolderReader = std::function<std::vector<TPhotoFile>(
      const QString&, const std::function<bool()>&, int* readError)>;
  void SetFolderReader(TFolderReader reader) { FReader = std::move(reader); }
  // What decodes the thumbnails of every list (DecodeThumbnail unless set; for tests, a
  // decoder that stands for a file on a share that does not answer). It runs on the workers.
  using TThumbnailDecoder =
      std::function<TPhotoResult(const QString&, int, int, const std::atomic<bool>*)>;
  static void SetThumbnailDecoder(TThumbnailDecoder decoder);
  // Cancels the thumbnail work of the current listing.
  void CancelThumbnails();
  // What the list says while it has no entries: before any folder (EmptyText), for a folder
  // read without photos (NoPhotosText), for one that could not be opened (UnreadableText),
  // for one whose reading failed before its end (ReadProblem); and while a folder is being
  // read.
  static QString EmptyText();
  static QString NoPhotosText();
  static QString UnreadableText();
  static QString ListingText();
  // The one of those the list shows now (empty when it has entries).
  QString ShownText() const;
  // Why the last folder read ended before the folder's end (a failing USB stick, a share
  // gone away part-way): "폴더를 끝까지 읽지 못했습니다: ..."; empty when it was read whole.
  // The photos read until then are listed.
  QString ReadProblem() const { return FReadProblem; }
  // Number of entries whose thumbnails have not arrived yet.
  int PendingThumbnails() const;
  // No thumbnail is being decoded (all done, or all around the entries in view).
  bool ThumbnailsResting() const { return !FJob || !FJob->Working(); }

 signals:
  void ImageSelect(int idx);
  void SelectedEntryChosen(int idx);
  // The folder asked for has been read and its entries are in the list.
  void FolderListed();
  void MouseEnter();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  // An empty list says where photos come from.
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // The selection is never dropped by the user: neither a Ctrl+click on the selected entry nor
  // a press beside the entries leaves the list without one.
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                       const QEvent* event) const override;

 public:
  // Typing letters does not jump through the list: only the keys above move the selection.
  void keyboardSearch(const QString& search) override { (void)search; }

 private:
  // Calls off the reading of a folder that has not ended; its result is never shown.
  void AbandonListing();
  // Fills the list with a folder's photos and starts their thumbnails.
  void ShowListing(const std::vector<TPhotoFile>& files);
  // Takes the thumbnails the workers have finished into the model; tells the workers which
  // entries are in view.
  void CollectThumbnails();
  void UpdateVisibleRange();
  // Starts workers for the entries around the view that wait for them.
  void StartThumbWorkers();
  // Drops the thumbnails far from the view once more than kThumbsKept are kept.
  void DropFarThumbnails();

  TThumbnailModel* FModel;
  int FWheelAngle = 0;  // wheel turn not yet worth a whole notch, in eighths of a degree
  std::shared_ptr<TThumbJob> FJob;
  QTimer FCollectTimer;
  // The reading of the folder last asked for, while it runs.
  // A folder's photos as read, and whether the folder could not be opened at all.
  struct TListed {
    std::vector<TPhotoFile> Files;
    bool Unreadable = false;
    int ReadError = 0;
  };
  QFutureWatcher<TListed>* FListing = nullptr;
  // What the last folder read gave when it had no photos: none read yet, none there, or the
  // folder not to be opened.
  enum class TEmptyReason { NoFolder, NoPhotos, Unreadable, ReadFailed };
  TEmptyReason FEmptyReason = TEmptyReason::NoFolder;
  QString FReadProblem;
  TFolderReader FReader = [](const QString& folder, const std::function<bool()>& cancelled,
                             int* readError) { return PhotoFilesOf(folder, cancelled, readError); };
};

}  // namespace Kestrin

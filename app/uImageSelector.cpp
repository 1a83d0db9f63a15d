#include "app/uImageSelector.h"

#include <QDir>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPromise>
#include <QScrollBar>
#include <QThreadPool>
#include <atomic>
#include <mutex>

#include "common/uErrors.h"
#include "common/uWorkers.h"
#include "gfx/uPhotoLoader.h"
#include "ui/uMessages.h"

#include <sys/resource.h>
#include <unistd.h>

namespace Kestrin {

// ---------------------------------------------------------------------------------------
// TThumbnailModel

int TThumbnailModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : Count();
}

QVariant TThumbnailModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= Count()) return {};
  const TThumbEntry& e = FEntries[index.row()];
  switch (role) {
    case Qt::DisplayRole:
      return e.Caption;
    case Qt::ToolTipRole:
      // Names in another encoding (CP949) shown readable, as the caption shows them.
      return PlainToolTip(DisplayPath(e.FileName));
    case FileNameRole:
      return e.FileName;
    case ThumbRole:
      return e.Thumb;
    case DecodedRole:
      return !e.Thumb.isNull();
    case PendingRole:
      return e.Pending;
    default:
      return {};
  }
}

void TThumbnailModel::Clear() {
  if (FEntries.empty()) return;
  beginResetModel();
  FEntries.clear();
  FEntries.shrink_to_fit();
  endResetModel();
}

void TThumbnailModel::SetThumb(int index, QImage thumb) {
  if (index < 0 || index >= Count()) return;
  FEntries[index].Thumb = std::move(thumb);
  FEntries[index].Pending = false;
}

void TThumbnailModel::DropThumb(int index) {
  if (index < 0 || index >= Count()) return;
  FEntries[index].Thumb = QImage();
  FEntries[index].Pending = true;
}

void TThumbnailModel::NotifyThumbsChanged(int first, int last) {
  first = std::max(first, 0);
  last = std::min(last, Count() - 1);
  if (first > last) return;
  emit dataChanged(index(first), index(last), {ThumbRole, DecodedRole, PendingRole});
}

int TThumbnailModel::Append(std::vector<TThumbEntry> entries) {
  const int first = Count();
  if (entries.empty()) return first;
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(entries.size()) - 1);
  for (TThumbEntry& e : entries) FEntries.push_back(std::move(e));
  endInsertRows();
  return first;
}

// ---------------------------------------------------------------------------------------
// TThumbnailDelegate

QFont TThumbnailDelegate::CaptionFont(const QFont& base) {
  QFont f(base);
  f.setPointSize(kThumbCaptionPointSize);
  return f;
}

const QImage& TThumbnailDelegate::Placeholder() {
  // A grey card with a crossed-out picture frame: "this file shows no picture".
  static const QImage image = [] {
    QImage img(96, 72, QImage::Format_ARGB32);
    img.fill(0xFFE4E7EE);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x9A, 0xA3, 0xB5), 2));
    p.drawRect(QRectF(1, 1, 94, 70));
    p.setBrush(QColor(0xC5, 0xCC, 0xDA));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(16, 14, 14, 14));
    QPolygonF hills;
    hills << QPointF(8, 64) << QPointF(34, 34) << QPointF(52, 52) << QPointF(66, 40)
          << QPointF(88, 64);
    p.drawPolygon(hills);
    p.setPen(QPen(QColor(0xC0, 0x39, 0x2B), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(30, 18), QPointF(66, 54));
    p.drawLine(QPointF(66, 18), QPointF(30, 54));
    return img;
  }();
  return image;
}

const QImage& TThumbnailDelegate::PendingPlaceholder() {
  // A quiet empty frame: the picture is on its way.
  static const QImage image = [] {
    QImage img(96, 72, QImage::Format_ARGB32);
    img.fill(0xFFF1F3F7);
    QPainter p(&img);
    p.setPen(QPen(QColor(0xC9, 0xD0, 0xDC), 1, Qt::DashLine));
    p.drawRect(QRectF(0.5, 0.5, 95, 71));
    return img;
  }();
  return image;
}

QString TThumbnailDelegate::FittedCaption(const QString& caption, const QFontMetrics& fm,
                                          int width) {
  if (fm.horizontalAdvance(caption) <= width) return caption;
  const QString dots = QStringLiteral("...");
  for (qsizetype cut = 1; cut < caption.size(); ++cut) {
    const QString shown = dots + caption.mid(cut);
    if (fm.horizontalAdvance(shown) <= width) return shown;
  }
  return dots;
}

QSize TThumbnailDelegate::sizeHint(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
  (void)index;
  const QFontMetrics fm(CaptionFont(option.font));
  // The lower gap grows to the caption's height plus 2 pixels.
  const int bottom = std::max(kThumbBottomGap, fm.height() + 2);
  return {kThumbWidth, kThumbUpperGap + kThumbHeight + bottom};
}

void TThumbnailDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
  // An exception must not leave a paint handler (it would end the program): a cell that
  // cannot be painted, for lack of memory say, stays empty and the error is shown once.
  try {
    PaintCell(painter, option, index);
    FPaintFailed = false;
  } catch (const std::exception& e) {
    painter->restore();
    if (!FPaintFailed) {
      FPaintFailed = true;
      ShowStandardErrorLater(qobject_cast<QWidget*>(parent()), ErrorText(e));
    }
  }
}

void TThumbnailDelegate::PaintCell(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
  painter->save();
  const QRect cell = option.rect;
  const bool selected = option.state & QStyle::State_Selected;
  const QPalette& pal = option.palette;
  painter->fillRect(cell, selected ? QColor(0xDC, 0xE9, 0xFA) : pal.color(QPalette::Base));

  // Thumbnail, centred in its box.
  const QRect box(cell.left() + (cell.width() - kThumbWidth) / 2, cell.top() + kThumbUpperGap,
                  kThumbWidth, kThumbHeight);
  const QImage thumb = index.data(TThumbnailModel::ThumbRole).value<QImage>();
  const bool pending = index.data(TThumbnailModel::PendingRole).toBool();
  const QImage& shown = !thumb.isNull() ? thumb : pending ? PendingPlaceholder() : Placeholder();
  const QRect target(box.left() + (box.width() - shown.width()) / 2,
                     box.top() + (box.height() - shown.height()) / 2, shown.width(),
                     shown.height());
  painter->drawImage(target, shown);

  // Caption under the picture, no background, shortened from its start.
  const QFont font = CaptionFont(option.font);
  const QFontMetrics fm(font);
  const QString caption = index.data(Qt::DisplayRole).toString();
  const QRect textRect(cell.left() + 2, box.bottom() + 1, cell.width() - 4,
                       cell.bottom() - box.bottom());
  painter->setFont(font);
  painter->setPen(pal.color(QPalette::Text));
  painter->drawText(textRect, Qt::AlignHCenter | Qt::AlignVCenter,
                    FittedCaption(caption, fm, textRect.width()));

  // Outline: the selected cell in the active caption colour, the others in a quiet grey.
  painter->setPen(selected ? pal.color(QPalette::Highlight) : QColor(0xB4, 0xBD, 0xCC));
  painter->setBrush(Qt::NoBrush);
  painter->drawRect(cell.adjusted(0, 0, -1, -1));
  painter->restore();
}

// ---------------------------------------------------------------------------------------
// Listing

namespace {

// At the list's end, workers still decoding are waited for this long at most.
constexpr int kThumbExitWaitMs = 2000;

// A worker per core but the window's (at most four) keeps the cores busy without piling up
// decode buffers for very large photos.
int ThumbnailWorkers() {
  return std::min(4, BackgroundWorkers());
}
// Threads the pool takes on at most for workers held by listings called off.
constexpr int kMostHeldWorkers = 16;

QThreadPool& ThumbnailPool() {
  // A private pool: decoding is CPU-bound.
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool();
    p->setMaxThreadCount(ThumbnailWorkers());
    return p;
  }();
  return *pool;
}

// The listings called off whose workers may not all have left (GUI thread only).
std::vector<std::weak_ptr<TThumbJob>>& CalledOffJobs() {
  static std::vector<std::weak_ptr<TThumbJob>> jobs;
  return jobs;
}

// The decoder the workers use, when one is set (tests). Each worker holds its own reference
// while it decodes: setting another one meanwhile never takes it away from under a worker.
std::mutex gDecoderLock;
std::shared_ptr<const TImageSelector::TThumbnailDecoder> gDecoder;

std::shared_ptr<const TImageSelector::TThumbnailDecoder> ThumbnailDecoder() {
  const std::lock_guard lock(gDecoderLock);
  return gDecoder;
}

// One worker: decodes thumbnails of the job until it has none left or is cancelled. The list
// keeps them in 3 bytes a pixel (1,000 thumbnails of 130 x 98 in 37 MB instead of 49 MB).
void RunThumbWorker(const std::shared_ptr<TThumbJob>& job) {
  // The workers yield to the GUI thread: on a busy machine the window keeps repainting and
  // answering while thumbnails are decoded. (A per-thread nice value on Linux; the pool's
  // threads are ours alone, so it is set once per thread.)
  static thread_local const bool lowered = [] {
    return setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 5) == 0;
  }();
  (void)lowered;
  int index = 0;
  while (job->TakeOrLeave(index)) {
    // Nothing may leave a pool thread (it would end the program): an entry whose thumbnail
    // cannot be made, for lack of memory say, keeps the placeholder of a file not decoded.
    QImage thumb;
    try {
      // Another folder listed, or the list gone: the decoder lets go within a few rows.
      const QString& path = job->Paths()[index];
      const auto decoder = ThumbnailDecoder();
      TPhotoResult r = decoder && *decoder
                           ? (*decoder)(path, kThumbWidth, kThumbHeight, job->CancelFlag())
                           : DecodeThumbnail(path, kThumbWidth, kThumbHeight, job->CancelFlag());
      if (r.Status == TPhotoStatus::Ok) thumb = r.Image.convertToFormat(QImage::Format_RGB888);
    } catch (...) {
      thumb = QImage();
    }
    if (job->Cancelled()) {
      job->Leave();
      return;
    }
    try {
      job->Deliver(index, std::move(thumb));
    } catch (...) {
      job->Leave();
      return;  // no room to keep it: the entry stays pending and the others go on
    }
  }
}

// How often finished thumbnails are taken into the list while they arrive.
constexpr int kCollectIntervalMs = 15;

}  // namespace

// ---------------------------------------------------------------------------------------
// TImageSelector

TImageSelector::TImageSelector(QWidget* parent) : QListView(parent) {
  FModel = new TThumbnailModel(this);
  setModel(FModel);
  setItemDelegate(new TThumbnailDelegate(this));
  setViewMode(QListView::IconMode);
  setFlow(QListView::LeftToRight);
  setWrapping(true);
  setResizeMode(QListView::Adjust);
  setMovement(QListView::Static);
  setUniformItemSizes(true);
  setSpacing(kThumbCellSpacing / 2);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  setDragEnabled(false);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setMouseTracking(true);
  FCollectTimer.setInterval(kCollectIntervalMs);
  connect(&FCollectTimer, &QTimer::timeout, this, &TImageSelector::CollectThumbnails);
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this,
          &TImageSelector::UpdateVisibleRange);
}

TImageSelector::~TImageSelector() {
  AbandonListing();
  CancelThumbnails();
  // The workers finish the file they are decoding (they hold the job, not the list). One stuck
  // in a file read that never returns is not waited for without end.
  ThumbnailPool().waitForDone(kThumbExitWaitMs);
}

int TImageSelector::SelectedIndex() const {
  const QModelIndex cur = currentIndex();
  if (!cur.isValid() || !selectionModel()->isSelected(cur)) return -1;
  return cur.row();
}

void TImageSelector::SetSelectedIndex(int index) {
  if (index < 0 || index >= FModel->Count()) {
    selectionModel()->clearCurrentIndex();
    clearSelection();
    return;
  }
  const QModelIndex mi = FModel->index(index);
  selectionModel()->setCurrentIndex(mi, QItemSelectionModel::ClearAndSelect);
}

QString TImageSelector::FileNameOf(int index) const {
  if (index < 0 || index >= FModel->Count()) return QString();
  return FModel->Entry(index).FileName;
}

void TImageSelector::CancelThumbnails() {
  if (FJob) {
    FJob->Cancel();
    CalledOffJobs().push_back(FJob);  // its workers may still be in a read
  }
  FJob.reset();
  FCollectTimer.stop();
}

int TImageSelector::PendingThumbnails() const {
  int pending = 0;
  for (int i = 0; i < FModel->Count(); ++i) pending += FModel->Entry(i).Pending;
  return pending;
}

void TImageSelector::ListFolder(const QString& folder) {
  CancelThumbnails();
  AbandonListing();
  FModel->Clear();
  FReadProblem.clear();
  auto* watcher = new QFutureWatcher<TListed>(this);
  FListing = watcher;
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
    watcher->deleteLater();
    if (watcher != FListing) return;
    FListing = nullptr;
    QFuture<TListed> done = watcher->future();
    const TListed listed = done.resultCount() > 0 ? done.takeResult() : TListed();
    FReadProblem = listed.ReadError == 0 ? QString()
                                         : QStringLiteral("폴더를 끝까지 읽지 못했습니다: %1")
                                               .arg(ReadErrorText(listed.ReadError));
    FEmptyReason = listed.Unreadable         ? TEmptyReason::Unreadable
                   : !FReadProblem.isEmpty() ? TEmptyReason::ReadFailed
                                             : TEmptyReason::NoPhotos;
    ShowListing(listed.Files);
    emit FolderListed();
  });
  QPromise<TListed> promise;
  watcher->setFuture(promise.future());
  // A thread of its own rather than one of a pool: a read that never returns holds this
  // thread only.
  RunDetached([promise = std::move(promise), folder, read = FReader]() mutable {
    promise.start();
    try {
      TListed listed;
      listed.Files = read(
          folder, [&promise] { return promise.isCanceled(); }, &listed.ReadError);
      // Found empty: whether the folder could be opened at all (gone, no permission) is asked
      // here too, where a share that does not answer holds nobody.
      listed.Unreadable = listed.Files.empty() && FolderOpenError(folder) != 0;
      promise.addResult(std::move(listed));
    } catch (const std::exception&) {
      // No memory for the names: the folder shows as empty rather than ending the program.
    }
    promise.finish();
  });
  viewport()->update();
}

void TImageSelector::AbandonListing() {
  if (!FListing) return;
  FListing->disconnect(this);
  FListing->future().cancel();
  FListing->deleteLater();
  FListing = nullptr;
}

QString TImageSelector::ListingText() {
  return QStringLiteral("사진 목록을 읽는 중입니다...");
}

void TImageSelector::ShowListing(const std::vector<TPhotoFile>& files) {
  if (files.empty()) {
    SetSelectedIndex(-1);
    viewport()->update();
    return;
  }
  // Every entry at once, with a placeholder; names and paths are taken here.
  QStringList paths;
  paths.reserve(static_cast<qsizetype>(files.size()));
  std::vector<TThumbEntry> entries;
  entries.reserve(files.size());
  for (const TPhotoFile& file : files) {
    paths << file.Path;
    entries.push_back({QImage(), file.Name, file.Path, true});
  }
  FModel->Append(std::move(entries));
  // The last entry is the selected one; no selection event.
  SetSelectedIndex(FModel->Count() - 1);
  scrollTo(FModel->index(FModel->Count() - 1));

  FJob = std::make_shared<TThumbJob>(paths);
  // The selected last entry is in view; the view's own range follows once it is laid out.
  FJob->SetVisible(FModel->Count() - 1, FModel->Count() - 1);
  UpdateVisibleRange();
  StartThumbWorkers();
  FCollectTimer.start();
}

void TImageSelector::SetThumbnailDecoder(TThumbnailDecoder decoder) {
  auto held = decoder ? std::make_shared<const TThumbnailDecoder>(std::move(decoder)) : nullptr;
  const std::lock_guard lock(gDecoderLock);
  gDecoder = std::move(held);
}

void TImageSelector::StartThumbWorkers() {
  if (!FJob) return;
  // Workers of listings called off leave after the file they are decoding; one inside a read
  // of a share that stopped answering holds its thread for as long as the share likes. The
  // pool takes on as many threads more, so that this folder's thumbnails still come.
  auto& called = CalledOffJobs();
  called.erase(std::remove_if(called.begin(), called.end(),
                              [](const std::weak_ptr<TThumbJob>& w) {
                                const auto job = w.lock();
                                return !job || job->Workers() == 0;
                              }),
               called.end());
  int held = 0;
  for (const auto& w : called)
    if (const auto job = w.lock()) held += job->Workers();
  ThumbnailPool().setMaxThreadCount(ThumbnailWorkers() + std::min(held, kMostHeldWorkers));
  const int workers = FJob->Enlist(ThumbnailWorkers());
  for (int i = 0; i < workers; ++i) ThumbnailPool().start([job = FJob] { RunThumbWorker(job); });
  if (workers > 0) FCollectTimer.start();
}

void TImageSelector::DropFarThumbnails() {
  if (!FJob || FModel->Count() - PendingThumbnails() <= kThumbsKept) return;
  const auto [from, to] = FJob->Window();
  for (int i = 0; i < FModel->Count(); ++i) {
    if ((i >= from && i <= to) || FModel->Entry(i).Pending) continue;
    FModel->DropThumb(i);
    FJob->Release(i);
  }
  FModel->NotifyThumbsChanged(0, FModel->Count() - 1);
}

void TImageSelector::CollectThumbnails() {
  if (!FJob) {
    FCollectTimer.stop();
    return;
  }
  // Asked before collecting: a worker delivers before it leaves, so that when none works any
  // more, what they delivered is all in this collection.
  const bool working = FJob->Working();
  auto done = FJob->Collect();
  int first = FModel->Count(), last = -1;
  for (auto& [index, thumb] : done) {
    // The job belongs to this listing, whose entries stand in the job's order.
    if (index >= FModel->Count() || FModel->Entry(index).FileName != FJob->Paths()[index]) continue;
    FModel->SetThumb(index, std::move(thumb));
    first = std::min(first, index);
    last = std::max(last, index);
  }
  FModel->NotifyThumbsChanged(first, last);
  DropFarThumbnails();
  if (PendingThumbnails() == 0) {
    FJob.reset();
    FCollectTimer.stop();
    return;
  }
  // The view lays its entries out after the listing; the range in view is known from then on.
  UpdateVisibleRange();
  // Everything around the view is done: nothing to collect until the view moves (which
  // enlists workers and starts the timer again).
  if (done.empty() && !working && !FJob->Working()) FCollectTimer.stop();
}

void TImageSelector::UpdateVisibleRange() {
  if (!FJob || FModel->Count() == 0) return;
  // The first entry in view: the first cell met going down the left edge of the view.
  const QRect area = viewport()->rect();
  QModelIndex top;
  for (int y = 0; y < area.height() && !top.isValid(); y += 8)
    for (int x = kThumbWidth / 2; x < area.width() && !top.isValid(); x += kThumbWidth / 2)
      top = indexAt(QPoint(x, y));
  if (!top.isValid()) return;
  const QRect cell = visualRect(top);
  const int perRow = std::max(1, area.width() / std::max(1, cell.width() + spacing() * 2));
  const int rows = area.height() / std::max(1, cell.height() + spacing() * 2) + 2;
  FJob->SetVisible(top.row(), top.row() + perRow * rows - 1);
  StartThumbWorkers();
}

void TImageSelector::resizeEvent(QResizeEvent* event) {
  QListView::resizeEvent(event);
  UpdateVisibleRange();
}

void TImageSelector::mousePressEvent(QMouseEvent* event) {
  // Only the left button selects; the others leave the list as it is.
  if (event->button() != Qt::LeftButton) {
    event->accept();
    return;
  }
  const int before = SelectedIndex();
  const QModelIndex hit = indexAt(event->position().toPoint());
  QListView::mousePressEvent(event);
  const int after = SelectedIndex();
  if (after >= 0 && after != before)
    emit ImageSelect(after);
  else if (after >= 0 && hit.isValid() && hit.row() == after &&
           !(event->modifiers() & Qt::ControlModifier))
    emit SelectedEntryChosen(after);  // a click on the entry that was selected already
}

void TImageSelector::mouseMoveEvent(QMouseEvent* event) {
  // Dragging with a button down must not move the selection behind the user's back.
  if (event->buttons() != Qt::NoButton) {
    event->accept();
    return;
  }
  QListView::mouseMoveEvent(event);
}

void TImageSelector::mouseDoubleClickEvent(QMouseEvent* event) {
  // The first click has selected the entry (and chosen it, if it was not selected); the
  // second one chooses the selected entry.
  event->accept();
  if (event->button() != Qt::LeftButton) return;
  const QModelIndex hit = indexAt(event->position().toPoint());
  if (hit.isValid() && hit.row() == SelectedIndex()) emit SelectedEntryChosen(hit.row());
}

void TImageSelector::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End: {
      const int before = SelectedIndex();
      QListView::keyPressEvent(event);
      const int after = SelectedIndex();
      if (after >= 0 && after != before) emit ImageSelect(after);
      return;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (SelectedIndex() >= 0) {
        event->accept();
        emit SelectedEntryChosen(SelectedIndex());
        return;
      }
      QListView::keyPressEvent(event);
      return;
    default:
      QListView::keyPressEvent(event);
  }
}

QString TImageSelector::EmptyText() {
  return QStringLiteral("왼쪽에서 사진이 있는 폴더를 고르세요");
}

QString TImageSelector::NoPhotosText() {
  return QStringLiteral("이 폴더에는 JPEG·HEIC 사진이 없습니다. 왼쪽에서 다른 폴더를 고르세요");
}

QString TImageSelector::UnreadableText() {
  return QStringLiteral("이 폴더를 열 수 없습니다 (없어졌거나 읽을 권한이 없습니다)");
}

QString TImageSelector::ShownText() const {
  if (FModel->Count() > 0) return QString();
  if (Listing()) return ListingText();
  switch (FEmptyReason) {
    case TEmptyReason::NoPhotos:
      return NoPhotosText();
    case TEmptyReason::Unreadable:
      return UnreadableText();
    case TEmptyReason::ReadFailed:
      return FReadProblem;
    case TEmptyReason::NoFolder:
      break;
  }
  return EmptyText();
}

void TImageSelector::paintEvent(QPaintEvent* event) {
  QListView::paintEvent(event);
  if (FModel->Count() > 0) return;
  QPainter p(viewport());
  // Darker than the placeholder grey, which reads at under 4.5 : 1 on white.
  p.setPen(QColor(0x5F, 0x5F, 0x5F));
  const QRect area = viewport()->rect().adjusted(12, 24, -12, -12);
  p.drawText(area, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, ShownText());
}

void TImageSelector::wheelEvent(QWheelEvent* event) {
  // One row of cells per notch (the scroll bar's single step is one row with its spacing).
  // A turn the other way starts afresh: what was left of a touchpad's small steps one way
  // must not swallow a notch the other way.
  const int angle = event->angleDelta().y();
  if ((angle > 0 && FWheelAngle < 0) || (angle < 0 && FWheelAngle > 0)) FWheelAngle = 0;
  FWheelAngle += angle;
  const int notches = FWheelAngle / 120;
  FWheelAngle -= notches * 120;
  if (notches != 0) {
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->value() - notches * bar->singleStep());
  }
  event->accept();
}

QItemSelectionModel::SelectionFlags TImageSelector::selectionCommand(const QModelIndex& index,
                                                                     const QEvent* event) const {
  if (!index.isValid()) return QItemSelectionModel::NoUpdate;
  const QItemSelectionModel::SelectionFlags command = QListView::selectionCommand(index, event);
  if (command.testFlag(QItemSelectionModel::Deselect)) return QItemSelectionModel::NoUpdate;
  return command;
}

void TImageSelector::enterEvent(QEnterEvent* event) {
  QListView::enterEvent(event);
  emit MouseEnter();
}

}  // namespace Kestrin

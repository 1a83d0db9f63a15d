#include "app/uFolderTree.h"

#include <QDir>
#include <QFileIconProvider>
#include <QStandardPaths>
#include <QTimer>
#include <deque>
#include <mutex>

#include "app/uImageSelector.h"
#include "common/uWorkers.h"
#include "gfx/uPhotoFiles.h"
#include "ui/uJob.h"
#include "ui/uMessages.h"

namespace Kestrin {

struct TFolderTreeModel::TNode {
  QString Name;
  QString Path;
  QIcon Icon;
  TNode* Parent = nullptr;
  int Row = 0;
  bool Listed = false;
  // Before it is read: whether a first look found a subfolder (-1: not looked yet).
  mutable int HasSubfolder = -1;
  std::vector<std::unique_ptr<TNode>> Children;
};

namespace {

QString ChildPath(const QString& parent, const QString& name) {
  return parent.endsWith(u'/') ? parent + name : parent + u'/' + name;
}

}  // namespace

struct TFolderTreeModel::TProber {
  explicit TProber(TFolderTreeModel* model) : Model(model), Box(model) {}
  TFolderTreeModel* const Model;  // reached only in the calls the box hands to it
  TPostBox Box;                   // closed once the model has gone
  std::mutex Lock;                // the queue, Running and Look
  std::deque<std::pair<const TNode*, QString>> Queue;
  bool Running = false;  // a thread works through the queue
  std::function<bool(const QString&)> Look = [](const QString& path) {
    return HasSubfolder(path);  // hidden ones stay out
  };
};

void TFolderTreeModel::SetSubfolderLook(std::function<bool(const QString&)> look) {
  const std::lock_guard lock(FProber->Lock);
  FProber->Look = std::move(look);
}

TFolderTreeModel::TFolderTreeModel(QObject* parent)
    : QAbstractItemModel(parent), FProber(std::make_shared<TProber>(this)) {
  const QFileIconProvider provider;
  FFolderIcon =
      QIcon::fromTheme(QStringLiteral("folder"), provider.icon(QFileIconProvider::Folder));
  for (const TPlace& place : Places()) {
    auto node = std::make_unique<TNode>();
    node->Name = place.Label;
    node->Path = place.Path;
    node->Icon = QIcon::fromTheme(place.IconName, FFolderIcon);
    node->Row = static_cast<int>(FRoots.size());
    FRoots.push_back(std::move(node));
  }
}

TFolderTreeModel::~TFolderTreeModel() {
  FProber->Box.Close();
  const std::lock_guard lock(FProber->Lock);
  FProber->Queue.clear();
}

void TFolderTreeModel::StartProbe(const TNode* node) const {
  FProbing.insert(node);
  {
    const std::lock_guard lock(FProber->Lock);
    FProber->Queue.emplace_back(node, node->Path);
    if (FProber->Running) return;
    FProber->Running = true;
  }
  RunDetached([prober = FProber] {
    for (;;) {
      std::pair<const TNode*, QString> next;
      std::function<bool(const QString&)> look;
      {
        const std::lock_guard held(prober->Lock);
        if (prober->Queue.empty() || !prober->Box.Open()) {
          prober->Running = false;
          return;
        }
        next = std::move(prober->Queue.front());
        prober->Queue.pop_front();
        look = prober->Look;
      }
      const bool has = look(next.second);
      prober->Box.Post([model = prober->Model, node = next.first, path = next.second, has] {
        model->ProbeDone(node, path, has);
      });
    }
  });
}

void TFolderTreeModel::ProbeDone(const TNode* node, const QString& path, bool has) {
  // Only for a node that is still there (removed nodes are forgotten) and still this folder.
  if (FProbing.erase(node) == 0 || node->Path != path) return;
  node->HasSubfolder = has ? 1 : 0;
  if (!has && !node->Listed) Relayout();
}

void TFolderTreeModel::Relayout() {
  if (FRelayoutPending) return;
  FRelayoutPending = true;
  QTimer::singleShot(0, this, [this] {
    FRelayoutPending = false;
    emit layoutAboutToBeChanged();
    emit layoutChanged();
  });
}

void TFolderTreeModel::Forget(const TNode* node) {
  FProbing.erase(node);
  FReading.erase(node);
  for (const auto& child : node->Children) Forget(child.get());
}

void TFolderTreeModel::SetSubfolderReader(TSubfolderReader reader) {
  FReader = std::move(reader);
}

TFolderTreeModel::TSubfolderReader TFolderTreeModel::Reader() const {
  if (FReader) return FReader;
  return [](const QString& path) { return SubfolderNamesOf(path); };
}

void TFolderTreeModel::StartRead(TNode* node) {
  if (!FReading.insert(node).second) return;  // one reading per folder at a time
  // The answer goes through the probes' post box, which closes when the model goes.
  RunDetached([prober = FProber, reader = Reader(), node, path = node->Path] {
    std::optional<QStringList> names = reader(path);
    prober->Box.Post([model = prober->Model, node, path, names = std::move(names)]() mutable {
      model->ReadDone(node, path, std::move(names));
    });
  });
}

void TFolderTreeModel::ReadDone(TNode* node, const QString& path,
                                std::optional<QStringList> names) {
  // Only for a node that is still there (removed nodes are forgotten) and still this folder.
  if (FReading.erase(node) == 0 || node->Path != path) return;
  Apply(node, std::move(names));
}

std::vector<TFolderTreeModel::TPlace> TFolderTreeModel::Places() {
  const auto location = [](QStandardPaths::StandardLocation l) {
    return QStandardPaths::writableLocation(l);
  };
  const std::vector<TPlace> wanted = {
      {QStringLiteral("바탕 화면"), location(QStandardPaths::DesktopLocation),
       QStringLiteral("user-desktop")},
      {QStringLiteral("홈 폴더"), QDir::homePath(), QStringLiteral("user-home")},
      {QStringLiteral("사진"), location(QStandardPaths::PicturesLocation),
       QStringLiteral("folder-pictures")},
      {QStringLiteral("다운로드"), location(QStandardPaths::DownloadLocation),
       QStringLiteral("folder-download")},
      {QStringLiteral("파일 시스템"), QDir::rootPath(), QStringLiteral("drive-harddisk")},
  };
  std::vector<TPlace> places;
  for (TPlace p : wanted) {
    if (p.Path.isEmpty() || !QFileInfo(p.Path).isDir()) continue;
    p.Path = QDir::cleanPath(p.Path);
    // Without a desktop folder the home folder stands in for it: shown once.
    const bool seen = std::any_of(places.begin(), places.end(),
                                  [&](const TPlace& q) { return q.Path == p.Path; });
    if (!seen) places.push_back(p);
  }
  return places;
}

TFolderTreeModel::TNode* TFolderTreeModel::NodeOf(const QModelIndex& index) const {
  return index.isValid() ? static_cast<TNode*>(index.internalPointer()) : nullptr;
}

QModelIndex TFolderTreeModel::IndexOf(const TNode* node) const {
  return node ? createIndex(node->Row, 0, const_cast<TNode*>(node)) : QModelIndex();
}

QModelIndex TFolderTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0) return {};
  const TNode* p = NodeOf(parent);
  const auto& list = p ? p->Children : FRoots;
  if (row >= static_cast<int>(list.size())) return {};
  return createIndex(row, 0, list[static_cast<std::size_t>(row)].get());
}

QModelIndex TFolderTreeModel::parent(const QModelIndex& child) const {
  const TNode* n = NodeOf(child);
  return n ? IndexOf(n->Parent) : QModelIndex();
}

int TFolderTreeModel::rowCount(const QModelIndex& parent) const {
  if (parent.column() > 0) return 0;
  const TNode* p = NodeOf(parent);
  return static_cast<int>(p ? p->Children.size() : FRoots.size());
}

int TFolderTreeModel::columnCount(const QModelIndex&) const {
  return 1;
}

QVariant TFolderTreeModel::data(const QModelIndex& index, int role) const {
  const TNode* n = NodeOf(index);
  if (!n) return {};
  switch (role) {
    case Qt::DisplayRole:
      return n->Parent ? DisplayFileName(n->Name) : n->Name;
    case Qt::DecorationRole:
      return n->Icon;
    case Qt::ToolTipRole:
      return PlainToolTip(DisplayPath(n->Path));
    default:
      return {};
  }
}

bool TFolderTreeModel::hasChildren(const QModelIndex& parent) const {
  const TNode* p = NodeOf(parent);
  if (!p) return !FRoots.empty();
  if (p->Listed) return !p->Children.empty();
  // Not read yet: one look for a first visible subfolder decides whether the expand arrow
  // shows, so that an empty folder has none; opening it reads it in full. The look runs on
  // the probe thread; until it answers, the arrow shows.
  if (p->HasSubfolder < 0 && !FProbing.count(p)) StartProbe(p);
  return p->HasSubfolder != 0;
}

bool TFolderTreeModel::canFetchMore(const QModelIndex& parent) const {
  const TNode* p = NodeOf(parent);
  return p && !p->Listed && !FReading.count(p);
}

void TFolderTreeModel::fetchMore(const QModelIndex& parent) {
  TNode* p = NodeOf(parent);
  if (p && !p->Listed) StartRead(p);
}

QStringList TFolderTreeModel::ShownOf(const TNode* node, QStringList names) const {
  // Sorted by name as file managers sort (SubfolderNamesOf does); names in any encoding (kept
  // as the file system holds them, shown decoded).
  // A folder that has its own entry on top (사진, 다운로드, 바탕 화면) is not shown a second
  // time in the first level of another top entry (홈 폴더).
  if (!node->Parent)
    names.removeIf([&](const QString& name) {
      const QString path = ChildPath(node->Path, name);
      return std::any_of(FRoots.begin(), FRoots.end(),
                         [&](const auto& root) { return root->Path == path; });
    });
  return names;
}

void TFolderTreeModel::ListNow(TNode* node) {
  Apply(node, Reader()(node->Path));
}

void TFolderTreeModel::Apply(TNode* node, std::optional<QStringList> read) {
  // A folder read before that cannot be opened now (a share or a stick away for a moment)
  // keeps the subfolders it showed: taken for empty, they would all go, and the selection
  // with them, from one folder to the next.
  if (!read && node->Listed) return;
  const QStringList names = ShownOf(node, read ? std::move(*read) : QStringList());
  const QModelIndex index = IndexOf(node);
  if (node->Listed) {
    Update(node, index, names);
    return;
  }
  node->Listed = true;
  if (names.isEmpty()) {
    Relayout();  // the expand arrow goes
    return;
  }
  beginInsertRows(index, 0, static_cast<int>(names.size()) - 1);
  for (const QString& name : names) {
    auto child = std::make_unique<TNode>();
    child->Name = name;
    child->Path = ChildPath(node->Path, name);
    child->Icon = FFolderIcon;
    child->Parent = node;
    child->Row = static_cast<int>(node->Children.size());
    node->Children.push_back(std::move(child));
  }
  endInsertRows();
}

void TFolderTreeModel::Refresh(const QModelIndex& index) {
  TNode* node = NodeOf(index);
  if (node && node->Listed) StartRead(node);
}

void TFolderTreeModel::Update(TNode* node, const QModelIndex& index, const QStringList& names) {
  // Removed folders go, from the end so that the rows stay valid.
  for (int row = static_cast<int>(node->Children.size()) - 1; row >= 0; --row) {
    if (names.contains(node->Children[static_cast<std::size_t>(row)]->Name)) continue;
    beginRemoveRows(index, row, row);
    Forget(node->Children[static_cast<std::size_t>(row)].get());
    node->Children.erase(node->Children.begin() + row);
    for (std::size_t i = static_cast<std::size_t>(row); i < node->Children.size(); ++i)
      node->Children[i]->Row = static_cast<int>(i);
    endRemoveRows();
  }
  // New folders come in at their place in the order.
  for (const QString& name : names) {
    const auto& kids = node->Children;
    const auto found =
        std::find_if(kids.begin(), kids.end(), [&](const auto& c) { return c->Name == name; });
    if (found != kids.end()) continue;
    const auto at = std::find_if(kids.begin(), kids.end(), [&](const auto& c) {
      return NaturalLess(DisplayFileName(name), DisplayFileName(c->Name));
    });
    const int row = static_cast<int>(at - kids.begin());
    beginInsertRows(index, row, row);
    auto child = std::make_unique<TNode>();
    child->Name = name;
    child->Path = ChildPath(node->Path, name);
    child->Icon = FFolderIcon;
    child->Parent = node;
    node->Children.insert(node->Children.begin() + row, std::move(child));
    for (std::size_t i = static_cast<std::size_t>(row); i < node->Children.size(); ++i)
      node->Children[i]->Row = static_cast<int>(i);
    endInsertRows();
  }
}

QString TFolderTreeModel::filePath(const QModelIndex& index) const {
  const TNode* n = NodeOf(index);
  return n ? n->Path : QString();
}

QModelIndex TFolderTreeModel::index(const QString& path) {
  const QString wanted = QDir::cleanPath(path);
  if (!IsFolder(wanted)) return {};
  // The top entry that holds the folder most closely.
  TNode* best = nullptr;
  for (const auto& root : FRoots) {
    const QString& p = root->Path;
    const bool holds = wanted == p || p == QLatin1String("/") || wanted.startsWith(p + u'/');
    if (holds && (!best || p.size() > best->Path.size())) best = root.get();
  }
  if (!best) return {};
  TNode* node = best;
  const QString rest = wanted.mid(best->Path.size());
  for (const QString& name : rest.split(u'/', Qt::SkipEmptyParts)) {
    const auto find = [&]() -> TNode* {
      for (const auto& c : node->Children)
        if (c->Name == name) return c.get();
      return nullptr;
    };
    if (!node->Listed) ListNow(node);
    TNode* next = find();
    if (!next) {  // made since the folder was read: read it again
      ListNow(node);
      next = find();
    }
    if (!next) return {};
    node = next;
  }
  return IndexOf(node);
}

}  // namespace Kestrin

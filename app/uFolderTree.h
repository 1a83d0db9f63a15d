// The folder model of the photo browser's tree: the user's own folders on top (Desktop,
// Home, Pictures, Downloads, as far as they exist, under their Korean names), then the whole
// file system. Folders only, hidden folders left out, each folder's subfolders read when it
// is first opened (and again whenever it is opened later) and sorted as file managers sort;
// icons from the desktop's icon theme. Reading a folder that is opened runs on a thread of
// its own, so that a folder that does not answer (a network share gone away) never holds the
// window.
#pragma once

#include <QAbstractItemModel>
#include <QIcon>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace Kestrin {

class TFolderTreeModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  explicit TFolderTreeModel(QObject* parent = nullptr);
  ~TFolderTreeModel() override;

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

  // The folder of a node: its full path without a trailing "/" (only the root is "/").
  QString filePath(const QModelIndex& index) const;
  // The node that shows path: under the top entry that holds it most closely (a photo in
  // ~/Pictures/Trip is found under Pictures), its folders read on the way. Invalid when the
  // path is no folder the tree shows (gone, or inside a hidden folder).
  QModelIndex index(const QString& path);
  // Reads the node's subfolders again on the reading thread: once they are read, new ones
  // appear and removed ones go.
  void Refresh(const QModelIndex& index);
  // The readings of opened folders still out (see fetchMore and Refresh).
  int PendingReads() const { return static_cast<int>(FReading.size()); }
  // What reads a folder's subfolder names (SubfolderNamesOf unless set; for tests, a reader
  // that stands for a folder that does not answer). It runs on a reading thread; none
  // (nullopt) says that the folder could not be opened.
  using TSubfolderReader = std::function<std::optional<QStringList>(const QString&)>;
  void SetSubfolderReader(TSubfolderReader reader);
  // The looks for a first subfolder still out (see hasChildren).
  int PendingProbes() const { return static_cast<int>(FProbing.size()); }
  // What looks for a first subfolder (HasSubfolder unless set; for tests, a look that stands
  // for a folder that does not answer). It runs on the probe thread.
  void SetSubfolderLook(std::function<bool(const QString&)> look);

  // The top entries: label and folder, in the order shown.
  struct TPlace {
    QString Label;
    QString Path;
    QString IconName;
  };
  static std::vector<TPlace> Places();

 private:
  struct TNode;
  TNode* NodeOf(const QModelIndex& index) const;
  QModelIndex IndexOf(const TNode* node) const;
  // Reads node's subfolders here and now (finding a folder by its path needs them at once).
  void ListNow(TNode* node);
  // Starts reading node's subfolders on a thread of its own; ReadDone takes the answer.
  void StartRead(TNode* node);
  void ReadDone(TNode* node, const QString& path, std::optional<QStringList> names);
  // Takes names (as read from the folder) as node's subfolders: the first time, its rows;
  // later, new ones appear and removed ones go.
  void Apply(TNode* node, std::optional<QStringList> names);
  void Update(TNode* node, const QModelIndex& index, const QStringList& names);
  TSubfolderReader Reader() const;
  // Of the names read in node's folder, those the tree shows under node.
  QStringList ShownOf(const TNode* node, QStringList names) const;
  // The view keeps each row's expand arrow from its last layout: arrows taken away are
  // shown by one relayout for all the changes that come together.
  void Relayout();

  // The looks for a first subfolder run on a thread of their own, one after another: a
  // folder that does not answer (a network share gone away) holds that thread, never the
  // window. Until its answer comes, a folder shows the expand arrow.
  struct TProber;
  void StartProbe(const TNode* node) const;
  void ProbeDone(const TNode* node, const QString& path, bool has);
  // Forgets the probes and readings of node and of everything under it (being removed).
  void Forget(const TNode* node);

  std::vector<std::unique_ptr<TNode>> FRoots;
  QIcon FFolderIcon;
  std::shared_ptr<TProber> FProber;
  mutable std::set<const TNode*> FProbing;
  std::set<const TNode*> FReading;
  TSubfolderReader FReader;
  bool FRelayoutPending = false;  // answers that took arrows away: one relayout for them all
};

}  // namespace Kestrin

// The folder model of the photo browser's tree: the user's own folders on top (Desktop,
// Home, Pictures, Downloads, as far as they exist, under their Korean names), then the whole
// file system. Folders only, hidden folders left out, each folder's subfolders read when it
// is first opened and sorted as file managers sort; icons from the desktop's icon theme.
#pragma once

#include <QAbstractItemModel>
#include <QIcon>
#include <functional>
#include <memory>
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
  // Reads the node's subfolders again: new ones appear, removed ones go.
  void Refresh(const QModelIndex& index);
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
  void List(TNode* node, const QModelIndex& index);
  // The subfolders the tree shows under node, in name order.
  QStringList ShownSubfolders(const TNode* node) const;

  // The looks for a first subfolder run on a thread of their own, one after another: a
  // folder that does not answer (a network share gone away) holds that thread, never the
  // window. Until its answer comes, a folder shows the expand arrow.
  struct TProber;
  void StartProbe(const TNode* node) const;
  void ProbeDone(const TNode* node, const QString& path, bool has);
  // Forgets the probes of node and of everything under it (they are being removed).
  void ForgetProbes(const TNode* node);

  std::vector<std::unique_ptr<TNode>> FRoots;
  QIcon FFolderIcon;
  std::shared_ptr<TProber> FProber;
  mutable std::set<const TNode*> FProbing;
  bool FRelayoutPending = false;  // answers that took arrows away: one relayout for them all
};

}  // namespace Kestrin

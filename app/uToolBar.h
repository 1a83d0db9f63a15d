// TToolBar: the main window's tool bar. Its commands never hide behind an overflow button:
// every control has a preferred width (a full tool button, 65) and a smallest width that
// still shows its caption whole. When the bar is narrower than all preferred widths, the
// controls give way evenly down to their smallest widths; when even that is too wide, the
// bar wraps into a second row and grows in height.
#pragma once

#include <QFrame>
#include <QLayout>
#include <QList>

namespace Kestrin {

class TToolBarLayout : public QLayout {
  Q_OBJECT

 public:
  explicit TToolBarLayout(QWidget* parent = nullptr);
  ~TToolBarLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(FItems.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

  // Width of one row with every control at its smallest width (margins included).
  int OneRowMinimumWidth() const;
  // The bar asks its parent for at most this width, so that it can never make the window
  // wider than its minimum size; below OneRowMinimumWidth() it wraps instead.
  void SetMinimumWidthLimit(int width);

 private:
  // Lays the items out in width (or only measures when apply is false); returns the height.
  int DoLayout(const QRect& rect, bool apply) const;

  QList<QLayoutItem*> FItems;
  int FMinimumWidthLimit = QWIDGETSIZE_MAX;
};

class TToolBar : public QFrame {
  Q_OBJECT

 public:
  explicit TToolBar(QWidget* parent = nullptr);
  // Appends a control at the end of the bar.
  void addWidget(QWidget* widget);
  TToolBarLayout* Layout() const { return FLayout; }

 private:
  TToolBarLayout* FLayout;
};

}  // namespace Kestrin

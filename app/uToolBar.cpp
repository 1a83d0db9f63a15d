/*
 * Arranges the tool bar's visible controls in one or more rows. DoLayout first breaks the items
 * into rows where their smallest widths fit. It then shares each row's spare width among its
 * items, in proportion to how far each one's preferred width exceeds its smallest, so no item
 * grows past its preferred width. heightForWidth, sizeHint and minimumSize run DoLayout only to
 * measure, while setGeometry runs it to place the items. SetMinimumWidthLimit caps minimumSize and
 * invalidates the layout so that Qt asks for the sizes again.
 */
#include "app/uToolBar.h"

#include <QWidget>
#include <algorithm>
#include <vector>

namespace Kestrin {

namespace {

// A control's preferred width is its maximum width when it has one (the tool buttons are 65
// wide at most), else its size hint; its smallest width is its minimum width when set, else
// its minimum size hint.
int PreferredWidth(const QLayoutItem* item) {
  if (const QWidget* w = item->widget(); w && w->maximumWidth() < QWIDGETSIZE_MAX)
    return w->maximumWidth();
  return item->sizeHint().width();
}

// Both results are capped at PreferredWidth, so a control with minimum width 80 and maximum width
// 65 gets 65, and the extra width it wishes for in DoLayout is never negative.
int SmallestWidth(const QLayoutItem* item) {
  if (const QWidget* w = item->widget(); w && w->minimumWidth() > 0)
    return std::min(w->minimumWidth(), PreferredWidth(item));
  return std::min(item->minimumSize().width(), PreferredWidth(item));
}

int ItemHeight(const QLayoutItem* item) {
  return item->sizeHint().height();
}

}  // namespace

TToolBarLayout::TToolBarLayout(QWidget* parent) : QLayout(parent) {}

// takeAt returns nullptr once the list is empty, which ends the loop; the layout deletes the items
// it holds, and no widget is deleted here.
TToolBarLayout::~TToolBarLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void TToolBarLayout::addItem(QLayoutItem* item) {
  FItems.append(item);
}

QLayoutItem* TToolBarLayout::itemAt(int index) const {
  return FItems.value(index);
}

QLayoutItem* TToolBarLayout::takeAt(int index) {
  // Out-of-range indices give nullptr rather than failing, as QLayout's callers expect.
  if (index < 0 || index >= FItems.size()) return nullptr;
  return FItems.takeAt(index);
}

int TToolBarLayout::heightForWidth(int width) const {
  return DoLayout(QRect(0, 0, width, 0), false);
}

int TToolBarLayout::OneRowMinimumWidth() const {
  const QMargins m = contentsMargins();
  int width = m.left() + m.right();
  int visible = 0;
  for (const QLayoutItem* item : FItems) {
    if (item->isEmpty()) continue;
    width += SmallestWidth(item);
    ++visible;
  }
  // n visible items need n-1 gaps; with none visible, only the margins count.
  return width + std::max(0, visible - 1) * spacing();
}

void TToolBarLayout::SetMinimumWidthLimit(int width) {
  FMinimumWidthLimit = width;
  invalidate();
}

QSize TToolBarLayout::sizeHint() const {
  const QMargins m = contentsMargins();
  int width = m.left() + m.right();
  int visible = 0;
  for (const QLayoutItem* item : FItems) {
    if (item->isEmpty()) continue;
    width += PreferredWidth(item);
    ++visible;
  }
  width += std::max(0, visible - 1) * spacing();
  return {width, heightForWidth(width)};
}

QSize TToolBarLayout::minimumSize() const {
  // The height is measured at the capped width, so a limit below the one-row width reports the
  // taller, wrapped height.
  const int width = std::min(OneRowMinimumWidth(), FMinimumWidthLimit);
  return {width, heightForWidth(width)};
}

void TToolBarLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  DoLayout(rect, true);
}

int TToolBarLayout::DoLayout(const QRect& rect, bool apply) const {
  const QMargins m = contentsMargins();
  const QRect area = rect.marginsRemoved(m);
  const int gap = spacing();
  std::vector<const QLayoutItem*> items;
  for (const QLayoutItem* item : FItems)
    if (!item->isEmpty()) items.push_back(item);

  // Rows of items that fit at their smallest widths; usually there is just one.
  std::vector<std::pair<size_t, size_t>> rows;  // [first, last)
  size_t first = 0;
  int used = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    const int w = SmallestWidth(items[i]);
    const int needed = (i == first ? 0 : used + gap) + w;
    // The i > first test keeps at least one item in every row, even one wider than the area. For
    // example, with a width of 100, a gap of 1 and three items 40 wide, the third would need 122,
    // so it starts a second row.
    if (i > first && needed > area.width()) {
      rows.emplace_back(first, i);
      first = i;
      used = w;
    } else {
      used = needed;
    }
  }
  if (first < items.size()) rows.emplace_back(first, items.size());

  int y = area.top();
  for (size_t r = 0; r < rows.size(); ++r) {
    const auto [begin, end] = rows[r];
    int minTotal = 0, prefTotal = 0, rowHeight = 0;
    for (size_t i = begin; i < end; ++i) {
      minTotal += SmallestWidth(items[i]);
      prefTotal += PreferredWidth(items[i]);
      rowHeight = std::max(rowHeight, ItemHeight(items[i]));
    }
    const int gaps = static_cast<int>(end - begin - 1) * gap;
    // What the row may spend above its smallest widths, shared in proportion to what each
    // control would like to have more.
    const int room = std::clamp(area.width() - gaps - minTotal, 0, prefTotal - minTotal);
    const int wish = prefTotal - minTotal;
    int x = area.left();
    int given = 0, wished = 0;
    for (size_t i = begin; i < end; ++i) {
      const int minW = SmallestWidth(items[i]);
      const int extraWish = PreferredWidth(items[i]) - minW;
      // Cumulative rounding, so that the row's total is exactly what was available.
      wished += extraWish;
      // With room 10 and three wishes of 1, the items get 3, 3 and 4, which sum to exactly 10; the
      // qint64 product keeps room times wished from overflowing.
      const int extra =
          wish > 0 ? static_cast<int>(static_cast<qint64>(room) * wished / wish) - given : 0;
      given += extra;
      const int w = minW + extra;
      const int h = ItemHeight(items[i]);
      if (apply)
        const_cast<QLayoutItem*>(items[i])->setGeometry(QRect(x, y + (rowHeight - h) / 2, w, h));
      x += w + gap;
    }
    y += rowHeight + (r + 1 < rows.size() ? gap : 0);
  }
  // With no visible items there are no rows, and the height is just the top and bottom margins.
  return y - area.top() + m.top() + m.bottom();
}

TToolBar::TToolBar(QWidget* parent) : QFrame(parent), FLayout(new TToolBarLayout(this)) {
  FLayout->setContentsMargins(3, 5, 3, 5);
  FLayout->setSpacing(1);
}

void TToolBar::addWidget(QWidget* widget) {
  // The widget is shown explicitly because a widget added to a parent that is already visible
  // would otherwise stay hidden.
  widget->setParent(this);
  FLayout->addWidget(widget);
  widget->show();
}

}  // namespace Kestrin

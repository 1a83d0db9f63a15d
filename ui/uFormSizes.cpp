/*
 * Measures and places dialog widgets. CaptionSize rebuilds a button's style option from its flags
 * and icon, adds up icon, gap and caption, and lets the style add its margins. FitButton fixes a
 * button at the given size, grown to that measure where it is smaller, and MoveWithin shifts a
 * window's frame back inside an area.
 */
#include "ui/uFormSizes.h"

#include <QFontMetrics>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>
#include <algorithm>

namespace Kestrin {

QSize CaptionSize(const QPushButton* button) {
  button->ensurePolished();
  QStyleOptionButton opt;
  opt.initFrom(button);
  // The option's features are set from the button's own flags, since the style's margins can
  // depend on them.
  opt.features = QStyleOptionButton::None;
  if (button->isFlat()) opt.features |= QStyleOptionButton::Flat;
  if (button->menu()) opt.features |= QStyleOptionButton::HasMenu;
  if (button->autoDefault()) opt.features |= QStyleOptionButton::AutoDefaultButton;
  if (button->isDefault()) opt.features |= QStyleOptionButton::DefaultButton;
  opt.icon = button->icon();
  opt.iconSize = button->iconSize();
  // The contents as the button measures them: the icon with its gap, then the caption.
  int w = 0, h = 0;
  if (!button->icon().isNull()) {
    // With a 16 x 16 icon and a caption of 60 x 18, the contents come to 16 + 4 + 60 = 80 wide and
    // max(16, 18) = 18 high before the style adds its margins.
    w += opt.iconSize.width() + 4;
    h = opt.iconSize.height();
  }
  const QSize text = button->fontMetrics().size(Qt::TextShowMnemonic, button->text());
  w += text.width();
  h = std::max(h, text.height());
  opt.rect.setSize(QSize(w, h));
  if (button->menu())
    w += button->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &opt, button);
  // The caption stays out of the option: styles use it only for their least width.
  return button->style()->sizeFromContents(QStyle::CT_PushButton, &opt, QSize(w, h), button);
}

void FitButton(QPushButton* button, QSize size) {
  button->setFixedSize(size.expandedTo(CaptionSize(button)));
}

void MoveWithin(QWidget* window, const QRect& area) {
  const QRect frame = window->frameGeometry();
  // With an area from 0 to 1919 and a frame 400 wide at x = 1700, the bound is 1920 - 400 = 1520,
  // so the window moves to 1520; a frame wider than the area gets area.left().
  window->move(std::clamp(frame.left(), area.left(),
                          std::max(area.left(), area.right() + 1 - frame.width())),
               std::clamp(frame.top(), area.top(),
                          std::max(area.top(), area.bottom() + 1 - frame.height())));
}

}  // namespace Kestrin

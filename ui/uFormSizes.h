// Sizes of the dialogs' push buttons in their layouts: a button keeps the size its dialog
// gives it and grows when its caption needs more room (a larger system font).
#pragma once

#include <QRect>
#include <QSize>

class QPushButton;
class QWidget;

namespace Kestrin {

// The size a push button needs to show its icon and caption whole, as its style draws them.
// Unlike the button's size hint it leaves out the least width that some styles give every
// button with a caption, so that a small button keeps the width its dialog gives it.
QSize CaptionSize(const QPushButton* button);

// Fixes button at least at size, larger where its caption needs it (CaptionSize).
void FitButton(QPushButton* button, QSize size);

// Room left for a window frame (borders and title bar) before the frame's real size is known.
constexpr QSize kFrameAllowance(16, 40);

// Moves window so that its frame lies within area, as far as its size allows (its left and top
// edges first).
void MoveWithin(QWidget* window, const QRect& area);

}  // namespace Kestrin

// The menu of a button with a menu arrow (a colour to choose, "원래대로"), opened from the
// keyboard: Qt opens it only when the arrow is clicked.
#pragma once

class QKeyEvent;
class QToolButton;

namespace Kestrin {

// F4, the menu key or Alt+Down: the keys that open a focused button's menu.
bool IsMenuKey(const QKeyEvent& key);
// Opens button's menu when one of those keys is pressed while it has the focus.
void OpenMenuByKeyboard(QToolButton* button);

}  // namespace Kestrin

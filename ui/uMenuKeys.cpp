/*
 * Opens a tool button's menu from the keyboard: OpenMenuByKeyboard installs on the button a filter
 * object that the button owns, and the filter shows the menu on a key press for which IsMenuKey
 * holds and swallows that key.
 */
#include "ui/uMenuKeys.h"

#include <QKeyEvent>
#include <QToolButton>

namespace Kestrin {

namespace {

class TMenuKeys : public QObject {
 public:
  explicit TMenuKeys(QToolButton* button) : QObject(button), FButton(button) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == FButton && event->type() == QEvent::KeyPress &&
        IsMenuKey(*static_cast<QKeyEvent*>(event))) {
      FButton->showMenu();
      return true;
    }
    return false;
  }

 private:
  QToolButton* FButton;
};

}  // namespace

bool IsMenuKey(const QKeyEvent& key) {
  // The keypad flag is masked out, so Alt with the keypad's Down counts too.
  const Qt::KeyboardModifiers mods = key.modifiers() & ~Qt::KeypadModifier;
  return (key.key() == Qt::Key_F4 && mods == Qt::NoModifier) ||
         (key.key() == Qt::Key_Menu && mods == Qt::NoModifier) ||
         (key.key() == Qt::Key_Down && mods == Qt::AltModifier);
}

void OpenMenuByKeyboard(QToolButton* button) {
  button->installEventFilter(new TMenuKeys(button));
}

}  // namespace Kestrin

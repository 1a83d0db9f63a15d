// TNoticeBar: a slim bar above the sheet that tells the user something until the next
// action: a line of text and, when there is something to do about it, one button.
#pragma once

#include <QFrame>
#include <functional>

class QLabel;
class QPushButton;

namespace Kestrin {

class TNoticeBar : public QFrame {
  Q_OBJECT

 public:
  explicit TNoticeBar(QWidget* parent = nullptr);

  QLabel* lblText = nullptr;
  QPushButton* btnAction = nullptr;

  // Shows text; with a caption, the button runs action when pressed.
  void ShowNotice(const QString& text, const QString& actionCaption = QString(),
                  std::function<void()> action = {});
  void HideNotice();

 private:
  std::function<void()> FAction;
};

}  // namespace Kestrin

#include "app/uNoticeBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "ui/uMessages.h"

namespace Kestrin {

TNoticeBar::TNoticeBar(QWidget* parent) : QFrame(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 3, 6, 3);
  row->setSpacing(8);
  lblText = new QLabel(this);
  lblText->setObjectName(QStringLiteral("lblNotice"));
  lblText->setTextFormat(Qt::PlainText);  // file names and folders as they are
  lblText->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // A long file name must not widen the window: the text is cut at the bar's width.
  lblText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(lblText, 1);
  btnAction = new QPushButton(this);
  btnAction->setObjectName(QStringLiteral("btnNoticeAction"));
  btnAction->setAutoDefault(false);
  row->addWidget(btnAction);
  connect(btnAction, &QPushButton::clicked, this, [this] {
    if (FAction) FAction();
  });
  hide();
}

void TNoticeBar::ShowNotice(const QString& text, const QString& actionCaption,
                            std::function<void()> action) {
  lblText->setText(text);
  lblText->setToolTip(PlainToolTip(text));
  btnAction->setText(actionCaption);
  btnAction->setVisible(!actionCaption.isEmpty());
  FAction = std::move(action);
  show();
}

void TNoticeBar::HideNotice() {
  hide();
  FAction = nullptr;
}

}  // namespace Kestrin

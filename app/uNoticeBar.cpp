#include "app/uNoticeBar.h"

#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "ui/uMessages.h"

namespace Kestrin {

namespace {

// A notice bar is an alert to a screen reader, which reads it out as it shows (it takes no
// focus, and nothing else would say that it came).
QAccessibleInterface* NoticeBarAccessible(const QString& className, QObject* object) {
  if (className != QLatin1String(TNoticeBar::staticMetaObject.className()) || !object ||
      !object->isWidgetType())
    return nullptr;
  return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::AlertMessage);
}

}  // namespace

TNoticeBar::TNoticeBar(QWidget* parent) : QFrame(parent) {
  static const bool installed = [] {
    QAccessible::installFactory(NoticeBarAccessible);
    return true;
  }();
  (void)installed;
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
  setAccessibleName(text);
  btnAction->setText(actionCaption);
  btnAction->setVisible(!actionCaption.isEmpty());
  FAction = std::move(action);
  show();
  // Read out also where the bar was showing already (a second save in a row).
  QAccessibleEvent alert(this, QAccessible::Alert);
  QAccessible::updateAccessibility(&alert);
}

void TNoticeBar::HideNotice() {
  hide();
  FAction = nullptr;
}

}  // namespace Kestrin

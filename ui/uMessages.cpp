#include "ui/uMessages.h"

#include <QApplication>
#include <QPointer>
#include <QTextDocument>
#include <QWidget>
#include <algorithm>

#include "common/uErrors.h"
#include "ui/uBusyInput.h"

namespace Kestrin {

namespace {
TMessageHook& Hook() {
  static TMessageHook hook;
  return hook;
}
}  // namespace

QString AppTitle() {
  return QStringLiteral("Kestrin 증명사진");
}

void SetMessageHook(TMessageHook hook) {
  Hook() = std::move(hook);
}

QMessageBox::StandardButton ShowMessageBox(QWidget* parent, const TMessageBoxRequest& asked) {
  // A click or key that waited behind the busy operation must not answer the box.
  if (TBusyInput::Active()) TBusyInput::DropPendingInput();
  // A box without a title of its own says whose it is: the program's title.
  TMessageBoxRequest request = asked;
  if (request.Caption.trimmed().isEmpty()) request.Caption = AppTitle();
  if (Hook()) return Hook()(request);
  if (!parent) parent = QApplication::activeWindow();
  QMessageBox box(parent);
  box.setWindowTitle(request.Caption);
  // Texts come from servers and file names too: "<b>x.jpg" is a name, not markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(request.Text);
  switch (request.Icon) {
    case TMsgIcon::None:
      box.setIcon(QMessageBox::NoIcon);
      break;
    case TMsgIcon::Information:
      box.setIcon(QMessageBox::Information);
      break;
    case TMsgIcon::Warning:
      box.setIcon(QMessageBox::Warning);
      break;
    case TMsgIcon::Error:
      box.setIcon(QMessageBox::Critical);
      break;
  }
  box.setStandardButtons(request.Buttons);
  if (request.DefaultButton != QMessageBox::NoButton) box.setDefaultButton(request.DefaultButton);
  // The box must stay reachable even when the cursor was set to busy around it.
  const bool overridden = QApplication::overrideCursor() != nullptr;
  if (overridden) QApplication::setOverrideCursor(Qt::ArrowCursor);
  const int r = box.exec();
  if (overridden) QApplication::restoreOverrideCursor();
  return static_cast<QMessageBox::StandardButton>(r);
}

void ShowInfo(QWidget* parent, const QString& caption, const QString& text) {
  ShowMessageBox(parent, {caption, text, TMsgIcon::None, QMessageBox::Ok, QMessageBox::Ok});
}

QMessageBox::StandardButton AskWarningYesNo(QWidget* parent, const QString& caption,
                                            const QString& text) {
  return ShowMessageBox(parent, {caption, text, TMsgIcon::Warning,
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes});
}

QString PlainToolTip(const QString& text) {
  // Text that Qt does not take for rich text is shown as it is already.
  if (!Qt::mightBeRichText(text)) return text;
  return QStringLiteral("<p style='white-space:pre-wrap'>%1</p>").arg(text.toHtmlEscaped());
}

QString CaptionName(const QString& caption) {
  const QStringList parts = caption.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  const bool spread =
      std::all_of(parts.begin(), parts.end(), [](const QString& p) { return p.size() == 1; });
  return spread ? QString(caption).remove(QLatin1Char(' ')) : caption;
}

QString StandardErrorText(const QString& text) {
  if (!text.isEmpty() && text.back() > QChar('.')) return text + '.';
  return text;
}

void ShowStandardError(QWidget* parent, const QString& text) {
  ShowMessageBox(parent, {AppTitle(), StandardErrorText(text), TMsgIcon::Error, QMessageBox::Ok,
                          QMessageBox::Ok});
}

void ShowStandardErrorLater(QWidget* widget, const QString& text) {
  QPointer<QWidget> owner(widget);
  QMetaObject::invokeMethod(
      widget, [owner, text] { ShowStandardError(owner ? owner->window() : nullptr, text); },
      Qt::QueuedConnection);
}

void GuardHandler(QWidget* parent, const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    ShowStandardError(parent, ErrorText(e));
  } catch (...) {
    ShowStandardError(parent, QStringLiteral("알 수 없는 오류가 발생했습니다"));
  }
}

}  // namespace Kestrin

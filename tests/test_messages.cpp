// The program's message boxes as the user sees them (no hook): texts shown as they are.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include "ui/uMessages.h"

using namespace Kestrin;

namespace {

struct TSeenBox {
  QString Title, Text;
  Qt::TextFormat Format = Qt::AutoText;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  bool Seen = false;
};

// Reads the box that the next modal showing brings up, then presses its OK button.
void ReadNextBox(TSeenBox& seen) {
  QTimer::singleShot(0, [&seen] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    seen.Seen = true;
    seen.Title = box->windowTitle();
    seen.Text = box->text();
    seen.Format = box->textFormat();
    seen.Icon = box->icon();
    box->button(QMessageBox::Ok)->click();
  });
}

}  // namespace

// Server texts and file names may look like markup; they are shown as plain text.
TEST(MessageBoxes, ShowTheirTextAsPlainText) {
  const QString texts[] = {
      QStringLiteral("<b>x.jpg</b> 파일을 읽을 수 없습니다"),
      QStringLiteral("서버 응답: <a href=\"http://example.invalid/\">여기</a>"),
      QStringLiteral("a &amp; b <br> c"),
  };
  for (const QString& text : texts) {
    SCOPED_TRACE(text.toStdString());
    TSeenBox seen;
    ReadNextBox(seen);
    ShowStandardError(nullptr, text);
    ASSERT_TRUE(seen.Seen);
    EXPECT_EQ(seen.Format, Qt::PlainText);
    EXPECT_EQ(seen.Text, StandardErrorText(text));
    EXPECT_EQ(seen.Title, AppTitle());
    EXPECT_EQ(seen.Icon, QMessageBox::Critical);

    TSeenBox info;
    ReadNextBox(info);
    ShowInfo(nullptr, QStringLiteral("안내"), text);
    ASSERT_TRUE(info.Seen);
    EXPECT_EQ(info.Format, Qt::PlainText);
    EXPECT_EQ(info.Text, text);
  }
}

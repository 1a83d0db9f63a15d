// The program's look: a blue office-style theme on the Fusion style, the Korean font, and
// the pictures of the tool bar and the wait indicator, drawn by the program itself.
#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>

class QApplication;

namespace Kestrin {

// Number of tool bar icons: the seven photo types (0-6), the editor (7), the order (8), saving
// the sheet (9).
constexpr int kToolIconCount = 10;
constexpr int kIconEdit = 7;
constexpr int kIconOrder = 8;
constexpr int kIconSaveSheet = 9;

// Tool bar icon index, 32 x 32 (with a 64 x 64 version for high-density screens).
QIcon ToolIcon(int index);
// One icon at the given size (for tests and screenshots).
QPixmap ToolIconPixmap(int index, int size);
// The program's icon (a print sheet of ID photos) at size x size, for the window and the
// desktop menu.
QImage AppIconImage(int size);
// The program's icon in the sizes a window manager picks from.
QIcon AppIcon();
// The 32 x 32 picture of the wait indicator.
QPixmap WaitPicture();

// The family used for Korean text (Nanum Gothic when installed).
QString KoreanFontFamily();
// The theme's style sheet, from the program's resources.
QString StyleSheetText();
// Loads Qt's own Korean translations (qtbase_ko), so that standard buttons ("확인", "예",
// "아니요"), spin boxes, edit menus and dialogs speak Korean. Returns false when they are not
// installed (the texts then stay English).
bool InstallTranslations(QApplication& app);
// Fusion style, the theme's palette, font and style sheet for the whole application.
void ApplyLook(QApplication& app);
// Paint failures of the image views reach the user as the standard error box (shown after the
// paint, never inside it).
void ReportViewPaintFailures();

}  // namespace Kestrin

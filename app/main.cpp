// KestrinIndex: the program's entry. Sets up the application and its look, shows the main
// window and runs the event loop until the window closes.
#include <unistd.h>
#include <QApplication>
#include <QLoggingCategory>

#include "app/uLook.h"
#include "app/uMain.h"
#include "gfx/uPhotoLoader.h"

int main(int argc, char* argv[]) {
  // The banner's browser engine refuses to start its sandbox as root.
  if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  // The banner's browser engine shares OpenGL contexts with the widgets; this must be said
  // before the application object exists.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // Keep the terminal quiet: the banner's browser engine reports its inner workings (GPU set
  // up, page console messages) at length. Of the engine's own log only fatal errors are let
  // through (unless the user sets the engine's flags), and Qt's warnings stay.
  if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--log-level=3");
  QApplication app(argc, argv);
  // Rules of the user's own (QT_LOGGING_RULES, QT_LOGGING_CONF) still come first.
  // Photos that are refused get the program's own message; the readers' warnings stay away.
  QLoggingCategory::setFilterRules(
      QStringLiteral(
          "js.*=false\nqt.webenginecontext.debug=false\nqt.webenginecontext.info=false\n") +
      QLatin1String(Kestrin::kQuietPhotoReaderRules));
  // The application title. (A display name would be appended to every window caption.)
  QApplication::setApplicationName(QStringLiteral("Kestrin 증명사진"));
  Kestrin::InstallTranslations(app);
  Kestrin::ApplyLook(app);
  QApplication::setWindowIcon(Kestrin::AppIcon());
  // The desktop entry's name, so that a window manager ties the window to its menu entry.
  QGuiApplication::setDesktopFileName(QStringLiteral("io.kestrin.KestrinIndex"));

  Kestrin::TKestrin_Index mainWindow;
  mainWindow.show();
  // Ask for the focus as well: without a window manager no one else hands it over, and the
  // first activation settles the user ID.
  mainWindow.activateWindow();
  return app.exec();
}

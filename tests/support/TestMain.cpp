// main() of every test program: Qt on the offscreen platform, then GoogleTest.
#include <gtest/gtest.h>

#include <QApplication>

#include "app/uLook.h"

int main(int argc, char** argv) {
  // The offscreen platform with the screen of a common laptop (1280 x 800) instead of its own
  // 800 x 800, so that the window opens at its usual size; a test may shrink the screen.
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (platform.isEmpty() || platform == "offscreen")
    qputenv("QT_QPA_PLATFORM",
            "offscreen:configfile=" KESTRIN_TEST_SUPPORT_DIR "/offscreen-screen.json");
  qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  // As the program does: a view that cannot paint says so in the standard error box.
  Kestrin::ReportViewPaintFailures();
  return RUN_ALL_TESTS();
}

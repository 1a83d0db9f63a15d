// Renders the program's icon as PNG files in the hicolor theme's sizes, for the package:
//   make_icons OUTDIR   ->  OUTDIR/<n>x<n>/apps/io.kestrin.KestrinIndex.png
#include <QDir>
#include <QGuiApplication>
#include <cstdio>

#include "app/uLook.h"

int main(int argc, char* argv[]) {
  qputenv("QT_QPA_PLATFORM", "offscreen");  // drawing only: no display
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_icons OUTDIR\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    const QString dir = QStringLiteral("%1/%2x%2/apps").arg(out).arg(size);
    const QString file = dir + QStringLiteral("/io.kestrin.KestrinIndex.png");
    if (!QDir().mkpath(dir) || !Kestrin::AppIconImage(size).save(file)) {
      std::fprintf(stderr, "cannot write %s\n", file.toLocal8Bit().constData());
      return 1;
    }
  }
  return 0;
}

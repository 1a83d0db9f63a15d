#include "FacePortrait.h"

#include <QFileInfo>
#include <QPainter>

namespace KestrinTest {

QString AstronautFile() {
  const QString path = QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/astronaut.png");
  return QFileInfo(path).isFile() ? path : QString();
}

QImage PlacePortrait(const QImage& portrait, const TPortraitPlacement& p, QTransform* map,
                     unsigned canvas) {
  QImage out(p.CanvasWidth, p.CanvasHeight, QImage::Format_ARGB32);
  out.fill(canvas);
  QTransform t;
  t.translate(p.X, p.Y);
  t.scale(p.Scale, p.Scale);
  const double cx = portrait.width() / 2.0, cy = portrait.height() / 2.0;
  t.translate(cx, cy);
  t.rotate(p.Rotation);
  if (p.Mirrored) t.scale(-1, 1);
  t.translate(-cx, -cy);
  QPainter painter(&out);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setTransform(t);
  painter.drawImage(0, 0, portrait);
  painter.end();
  if (map) *map = t;
  return out;
}

}  // namespace KestrinTest

#include "face/uStraighten.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>

#include "sheet/uSheetImage.h"

namespace Kestrin {

namespace {

// Puts note before what message says already, a space between.
void PrependNote(QString& message, const QString& note) {
  message = message.isEmpty() ? note : note + QLatin1Char(' ') + message;
}

// The resampler takes pictures below 32767 pixels a side: a longer photo (a panorama) is
// turned in destination tiles of kTurnTile pixels, each from the part of the photo it maps
// from, a few pixels wider for the interpolation. Where that part is cut by the photo's edge
// the edge repeats, as it does for the whole photo.
constexpr int kMaxResampledSide = 32766;
constexpr int kTurnTile = 4096;

void WarpInTiles(const cv::Mat& from, cv::Mat& to, const cv::Mat& m, int interpolation) {
  cv::Mat inverse;
  cv::invertAffineTransform(m, inverse);
  for (int ty = 0; ty < to.rows; ty += kTurnTile)
    for (int tx = 0; tx < to.cols; tx += kTurnTile) {
      const cv::Rect tile(tx, ty, std::min(kTurnTile, to.cols - tx),
                          std::min(kTurnTile, to.rows - ty));
      double x0 = std::numeric_limits<double>::max(), y0 = x0, x1 = -x0, y1 = -x0;
      for (const cv::Point2d corner :
           {cv::Point2d(tile.x, tile.y), cv::Point2d(tile.br().x, tile.y),
            cv::Point2d(tile.x, tile.br().y), cv::Point2d(tile.br().x, tile.br().y)}) {
        const double sx = inverse.at<double>(0, 0) * corner.x +
                          inverse.at<double>(0, 1) * corner.y + inverse.at<double>(0, 2);
        const double sy = inverse.at<double>(1, 0) * corner.x +
                          inverse.at<double>(1, 1) * corner.y + inverse.at<double>(1, 2);
        x0 = std::min(x0, sx), x1 = std::max(x1, sx), y0 = std::min(y0, sy), y1 = std::max(y1, sy);
      }
      // At least one pixel of the photo even where the whole tile lies beyond its edge: the
      // edge then repeats over the tile.
      constexpr int kMargin = 4;
      const auto clampTo = [](double v, int lo, int hi) {
        return static_cast<int>(std::clamp(v, static_cast<double>(lo), static_cast<double>(hi)));
      };
      const int left = clampTo(std::floor(x0) - kMargin, 0, from.cols - 1);
      const int top = clampTo(std::floor(y0) - kMargin, 0, from.rows - 1);
      const cv::Rect part(cv::Point(left, top),
                          cv::Point(clampTo(std::ceil(x1) + kMargin + 1, left + 1, from.cols),
                                    clampTo(std::ceil(y1) + kMargin + 1, top + 1, from.rows)));
      // The tile's own map: from the part's pixels to the tile's.
      cv::Mat local = m.clone();
      local.at<double>(0, 2) += m.at<double>(0, 0) * part.x + m.at<double>(0, 1) * part.y - tile.x;
      local.at<double>(1, 2) += m.at<double>(1, 0) * part.x + m.at<double>(1, 1) * part.y - tile.y;
      cv::Mat into = to(tile);
      cv::warpAffine(from(part), into, local, tile.size(), interpolation, cv::BORDER_REPLICATE);
    }
}

}  // namespace

TStraightened StraightenPhoto(const QImage& photo, double degrees, const QPointF& about) {
  TStraightened out;
  out.Degrees = degrees;
  out.About = about;
  if (photo.isNull()) return out;
  // A head tilted clockwise by `degrees` (the photo's right eye lower) is turned back
  // counter-clockwise by as much, about the eye midpoint.
  out.Map.translate(about.x(), about.y());
  out.Map.rotate(-degrees);
  out.Map.translate(-about.x(), -about.y());
  try {
    const QImage src = photo.convertToFormat(QImage::Format_ARGB32);
    QImage dst(src.size(), QImage::Format_ARGB32);
    if (src.isNull() || dst.isNull()) return out;
    const cv::Mat from(src.height(), src.width(), CV_8UC4, const_cast<uchar*>(src.constBits()),
                       static_cast<size_t>(src.bytesPerLine()));
    cv::Mat to(dst.height(), dst.width(), CV_8UC4, dst.bits(),
               static_cast<size_t>(dst.bytesPerLine()));
    const cv::Mat m = (cv::Mat_<double>(2, 3) << out.Map.m11(), out.Map.m21(), out.Map.dx(),
                       out.Map.m12(), out.Map.m22(), out.Map.dy());
    // Bicubic up to 8 MP. A larger photo is reduced about three times or more on the sheet
    // (a tile is at most 708 pixels wide), where bilinear and bicubic differ by a quarter of a
    // grey level on average (at most 3, measured on a grainy 18 MP portrait), at a third of
    // the cost (about 330 ms of CPU against 1.1 s on 24 MP).
    const bool large = static_cast<qint64>(src.width()) * src.height() > kBicubicUpToPixels;
    const int interpolation = large ? cv::INTER_LINEAR : cv::INTER_CUBIC;
    if (std::max(src.width(), src.height()) > kMaxResampledSide)
      WarpInTiles(from, to, m, interpolation);
    else
      cv::warpAffine(from, to, m, to.size(), interpolation, cv::BORDER_REPLICATE);
    out.Photo = dst;
  } catch (const std::exception&) {
    out.Photo = QImage();
  }
  return out;
}

TFaceMarks StraightenMarks(const TFaceResult& face, const TStraightened& turned) {
  TFaceMarks m = face.Marks;
  const QPointF eyes = turned.About;
  const double r = face.RollDegrees * M_PI / 180.0;
  // The face's upward direction in the photo, turned with the head.
  const QPointF up(std::sin(r), -std::cos(r));
  const double crownDistance = (eyes.y() - face.Marks.CrownY) / std::cos(r);
  const QPointF crown = eyes + crownDistance * up;
  const QPointF chin = face.Landmarks.Valid
                           ? face.Landmarks.Chin
                           : eyes - ((face.Marks.ChinY - eyes.y()) / std::cos(r)) * up;
  m.CrownY = turned.Map.map(crown).y();
  m.ChinY = turned.Map.map(chin).y();
  const QPointF e = turned.Map.map(eyes);
  m.EyeY = e.y();
  m.CentreX = e.x();
  return m;
}

bool CropInsideOriginal(const TRect& crop, const TStraightened& turned, int photoWidth,
                        int photoHeight) {
  if (turned.Original.isValid()) {
    photoWidth = turned.Original.width();
    photoHeight = turned.Original.height();
  }
  const QTransform back = turned.Map.inverted();
  for (const QPointF& corner :
       {QPointF(crop.Left, crop.Top), QPointF(crop.Right, crop.Top),
        QPointF(crop.Right, crop.Bottom), QPointF(crop.Left, crop.Bottom)}) {
    const QPointF p = back.map(corner);
    if (p.x() < -0.5 || p.y() < -0.5 || p.x() > photoWidth + 0.5 || p.y() > photoHeight + 0.5)
      return false;
  }
  return true;
}

namespace {

// The original photo's sides that the crop (turned photo pixels) reaches past.
QStringList SidesPast(const TRect& crop, const TStraightened& turned, int photoWidth,
                      int photoHeight) {
  if (turned.Original.isValid()) {
    photoWidth = turned.Original.width();
    photoHeight = turned.Original.height();
  }
  const QTransform back = turned.Map.inverted();
  bool past[4] = {};  // the original's top, bottom, left and right side
  for (const QPointF& corner :
       {QPointF(crop.Left, crop.Top), QPointF(crop.Right, crop.Top),
        QPointF(crop.Right, crop.Bottom), QPointF(crop.Left, crop.Bottom)}) {
    const QPointF p = back.map(corner);
    past[0] = past[0] || p.y() < -0.5;
    past[1] = past[1] || p.y() > photoHeight + 0.5;
    past[2] = past[2] || p.x() < -0.5;
    past[3] = past[3] || p.x() > photoWidth + 0.5;
  }
  // Each side of the original as the photo now shows it, which a quarter turn or a mirror
  // since has moved: the way outward from the original's middle, mapped.
  const QPointF middle(photoWidth / 2.0, photoHeight / 2.0);
  const QPointF outward[4] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}};
  bool shown[4] = {};  // the photo's top, bottom, left and right
  for (int i = 0; i < 4; ++i) {
    if (!past[i]) continue;
    const QPointF d = turned.Map.map(middle + outward[i]) - turned.Map.map(middle);
    if (std::abs(d.y()) >= std::abs(d.x()))
      shown[d.y() < 0 ? 0 : 1] = true;
    else
      shown[d.x() < 0 ? 2 : 3] = true;
  }
  QStringList sides;
  if (shown[0]) sides << QStringLiteral("위쪽");
  if (shown[1]) sides << QStringLiteral("아래쪽");
  if (shown[2]) sides << QStringLiteral("왼쪽");
  if (shown[3]) sides << QStringLiteral("오른쪽");
  return sides;
}

}  // namespace

TFaceResult CarryFace(const TFaceResult& face, const TStraightened& turned) {
  TFaceResult out = face;
  const QTransform& t = turned.Map;
  out.Marks = StraightenMarks(face, turned);
  const auto carry = [&t](double& x, double& y) {
    const QPointF p = t.map(QPointF(x, y));
    x = p.x();
    y = p.y();
  };
  carry(out.LeftEyeX, out.LeftEyeY);
  carry(out.RightEyeX, out.RightEyeY);
  out.FaceBox = t.mapRect(face.FaceBox);
  out.RollDegrees = face.RollDegrees - turned.Degrees;
  // Rows measured along the face (the crown's range, the second eye line) keep their distance
  // from the eye line, which the turn has made level.
  const double eyeY = (face.LeftEyeY + face.RightEyeY) / 2;
  const double r = face.RollDegrees * M_PI / 180.0;
  const double c = std::cos(r) != 0 ? std::cos(r) : 1.0;
  const auto alongFace = [&](double row) { return out.Marks.EyeY + (row - eyeY) / c; };
  out.CrownRangeTop = alongFace(face.CrownRangeTop);
  out.CrownRangeBottom = alongFace(face.CrownRangeBottom);
  if (face.HasSecondEyeLine) out.SecondEyeY = alongFace(face.SecondEyeY);
  if (face.Landmarks.Valid) {
    TLandmarks& l = out.Landmarks;
    for (QPointF& p : l.Points) p = t.map(p);
    l.Box = t.mapRect(face.Landmarks.Box);
    l.LeftEye = t.map(face.Landmarks.LeftEye);
    l.RightEye = t.map(face.Landmarks.RightEye);
    l.Chin = t.map(face.Landmarks.Chin);
    l.RollDegrees = face.Landmarks.RollDegrees - turned.Degrees;
  }
  return out;
}

std::optional<TRect> NearestCropInsideOriginal(const TRect& aimed, const TStraightened& turned,
                                               int photoWidth, int photoHeight,
                                               const QSize& least) {
  const int w = aimed.Right - aimed.Left, h = aimed.Bottom - aimed.Top;
  if (w < 1 || h < 1) return std::nullopt;
  // Moved first, and reduced about its middle by 2 % steps only where no move is enough.
  std::optional<TRect> best;
  for (int percent = 100; percent >= 50 && !best; percent -= 2) {
    const int kw = static_cast<int>(std::lround(w * percent / 100.0));
    const int kh = static_cast<int>(std::lround(static_cast<double>(kw) * h / w));
    // The least size limits the reduction only: a crop smaller already may still be moved.
    if (kw < 1 || kh < 1 || (percent < 100 && (kw < least.width() || kh < least.height()))) break;
    const int left0 = aimed.Left + (w - kw) / 2, top0 = aimed.Top + (h - kh) / 2;
    const int step = std::max(1, kw / 200);
    const int reachX = kw / 4, reachY = kh / 4;
    double nearest = std::numeric_limits<double>::max();
    for (int dy = -reachY; dy <= reachY; dy += step) {
      for (int dx = -reachX; dx <= reachX; dx += step) {
        const double distance = std::hypot(dx, dy);
        if (distance >= nearest) continue;
        const TRect c{left0 + dx, top0 + dy, left0 + dx + kw, top0 + dy + kh};
        if (c.Left < 0 || c.Top < 0 || c.Right > photoWidth || c.Bottom > photoHeight) continue;
        if (!CropInsideOriginal(c, turned, photoWidth, photoHeight)) continue;
        nearest = distance;
        best = c;
      }
    }
  }
  return best;
}

TFaceFit FitTurnedCrop(const TFaceMarks& marks, const TStraightened& turned, int photoWidth,
                       int photoHeight, int tileWidth, int tileHeight, int type) {
  TFaceFit fit = FitCropToFace(marks, photoWidth, photoHeight, tileWidth, tileHeight, type);
  if (!fit.Valid || CropInsideOriginal(fit.Crop, turned, photoWidth, photoHeight)) return fit;
  const TRect aimed = fit.Crop;
  const std::optional<TRect> best = NearestCropInsideOriginal(
      aimed, turned, photoWidth, photoHeight, MinCropSize({tileWidth, tileHeight}));
  const QStringList sides = SidesPast(aimed, turned, photoWidth, photoHeight);
  if (best) fit.Crop = *best;
  // Without a crop clear of the filled corners the one aimed at is kept, and its sides said.
  if (best && MeetsStandard(marks, fit.Crop, tileWidth, tileHeight, type)) {
    fit.ShortLeft = fit.ShortTop = fit.ShortRight = fit.ShortBottom = false;
    fit.Message.clear();
    return fit;
  }
  fit.ShortTop = fit.ShortTop || sides.contains(QStringLiteral("위쪽"));
  fit.ShortBottom = fit.ShortBottom || sides.contains(QStringLiteral("아래쪽"));
  fit.ShortLeft = fit.ShortLeft || sides.contains(QStringLiteral("왼쪽"));
  fit.ShortRight = fit.ShortRight || sides.contains(QStringLiteral("오른쪽"));
  QStringList all;
  if (fit.ShortTop) all << QStringLiteral("위쪽");
  if (fit.ShortBottom) all << QStringLiteral("아래쪽");
  if (fit.ShortLeft) all << QStringLiteral("왼쪽");
  if (fit.ShortRight) all << QStringLiteral("오른쪽");
  fit.Message = QStringLiteral(
                    "사진의 %1 여백이 부족하여 규격대로 자를 수 없습니다. "
                    "사진 안에서 가장 가깝게 맞췄습니다.")
                    .arg(all.join(QStringLiteral(", ")));
  return fit;
}

bool NeedsStraightening(const TFaceResult& face) {
  const double roll = std::abs(face.RollDegrees);
  // More than 45 degrees is a photo stored sideways or a face lying down, not a tilt.
  return face.HasFace() && face.EyesFound && !face.TurnedAway && roll > kStraightenAboveDegrees &&
         roll <= 45;
}

TStraightened FollowTurn(const TOwnArea& before, const QSize& photoSize, const QTransform& turn) {
  TStraightened out;
  out.Map = before ? before->Map * turn : turn;
  out.Original = before && before->Original.isValid() ? before->Original : photoSize;
  return out;
}

TOwnArea FollowQuarterOp(const TOwnArea& before, const QSize& photoSize, TQuarterOp op) {
  if (!before) return std::nullopt;
  const double w = photoSize.width(), h = photoSize.height();
  QTransform t;  // the photo's pixels before the operation to those after it
  switch (op) {
    case TQuarterOp::Rotate90:
      t = QTransform(0, 1, -1, 0, h, 0);  // (x, y) -> (h - y, x)
      break;
    case TQuarterOp::Rotate270:
      t = QTransform(0, -1, 1, 0, 0, w);  // (x, y) -> (y, w - x)
      break;
    case TQuarterOp::MirrorX:
      t = QTransform(-1, 0, 0, 1, w, 0);
      break;
    case TQuarterOp::MirrorY:
      t = QTransform(1, 0, 0, -1, 0, h);
      break;
  }
  return FollowTurn(before, photoSize, t);
}

TStraightFit StraightenAndFit(const QImage& photo, const TFaceResult& face, int type, int tileWidth,
                              int tileHeight, const TOwnArea& own) {
  TStraightFit out;
  out.Photo = photo;
  out.Face = face;
  out.Found = face;
  const int w = photo.width(), h = photo.height();
  if (NeedsStraightening(face)) {
    const QPointF eyes((face.LeftEyeX + face.RightEyeX) / 2, (face.LeftEyeY + face.RightEyeY) / 2);
    TStraightened turned = StraightenPhoto(photo, face.RollDegrees, eyes);
    // Without the memory for the turned copy, the fit goes on unturned.
    if (!turned.Photo.isNull()) {
      out.Face = CarryFace(face, turned);
      out.Face.PhotoKey = turned.Photo.cacheKey();
      // The crown read again on the level head: on the tilted one the top of the hair above
      // the eyes is not the top along the face. Without the memory for it, the carried crown
      // stays.
      try {
        MeasureCrown(turned.Photo, out.Face);
      } catch (const std::exception&) {
      }
      // Clear of the corners this turn fills and of those an earlier one filled.
      out.Own = FollowTurn(own, photo.size(), turned.Map);
      out.Fit = FitTurnedCrop(out.Face.Marks, *out.Own, w, h, tileWidth, tileHeight, type);
      out.Photo = turned.Photo;
      out.Turned = true;
      out.Degrees = turned.Degrees;
      out.Map = turned.Map;
      return out;
    }
  }
  out.Own = own;
  out.Fit = own ? FitTurnedCrop(face.Marks, *own, w, h, tileWidth, tileHeight, type)
                : FitCropToFace(face.Marks, w, h, tileWidth, tileHeight, type);
  // A tilt that should have been undone is said, not printed without a word.
  if (NeedsStraightening(face)) {
    const QString unturned =
        QStringLiteral("메모리가 부족하여 %1° 기울어진 머리를 바로잡지 못했습니다.")
            .arg(std::abs(face.RollDegrees), 0, 'f', 1);
    PrependNote(out.Fit.Message, unturned);
  }
  return out;
}

TStraightFit FitPhotoToFace(const QImage& photo, int type, int tileWidth, int tileHeight) {
  const TFaceResult face = FindFaces(photo);
  if (!face.Available || face.FaceCount == 0) {
    TStraightFit out;
    out.Photo = photo;
    out.Face = face;
    out.Found = face;
    out.Fit.Message =
        !face.Available ? face.Problem : QStringLiteral("사진에서 얼굴을 찾을 수 없습니다.");
    return out;
  }
  TStraightFit out = StraightenAndFit(photo, face, type, tileWidth, tileHeight);
  if (face.FaceCount > 1) {
    const QString several =
        QStringLiteral("얼굴이 %1개 있어 가장 큰 얼굴에 맞췄습니다.").arg(face.FaceCount);
    PrependNote(out.Fit.Message, several);
  }
  return out;
}

}  // namespace Kestrin

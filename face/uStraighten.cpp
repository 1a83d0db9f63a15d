#include "uStraighten.h"

#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace Kestrin {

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
    cv::warpAffine(from, to, m, to.size(), cv::INTER_CUBIC, cv::BORDER_REPLICATE);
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

}  // namespace Kestrin

#include "face/uPersonMask.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace Kestrin {

namespace {

// The face's width in mask pixels: enough for the hair's outline, cheap for GrabCut.
constexpr double kMaskFaceWidth = 50.0;
constexpr int kGrabCutRounds = 3;

}  // namespace

bool TPersonMask::IsPerson(const QPointF& p) const {
  if (!Valid) return false;
  const int x = static_cast<int>((p.x() - Area.left()) * Scale);
  const int y = static_cast<int>((p.y() - Area.top()) * Scale);
  if (x < 0 || y < 0 || x >= Mask.width() || y >= Mask.height()) return false;
  return Mask.constScanLine(y)[x] != 0;
}

TPersonMask SeparatePerson(const QImage& photo, const TPersonSeeds& seeds) {
  TPersonMask out;
  const double fw = seeds.FaceWidth;
  if (photo.isNull() || fw < 8) return out;
  try {
    const QPointF eyes = (seeds.LeftEye + seeds.RightEye) / 2;
    const double cx = eyes.x();
    // From well above any head to below the chin, and well beside the head.
    const QRect wanted(static_cast<int>(cx - 1.6 * fw), static_cast<int>(eyes.y() - 2.0 * fw),
                       static_cast<int>(3.2 * fw),
                       static_cast<int>(seeds.Chin.y() + 0.4 * fw - (eyes.y() - 2.0 * fw)));
    const QRect area = wanted & photo.rect();
    if (area.width() < 16 || area.height() < 16) return out;
    const double q = kMaskFaceWidth / fw;
    const cv::Size size(std::max(8, static_cast<int>(std::lround(area.width() * q))),
                        std::max(8, static_cast<int>(std::lround(area.height() * q))));
    // The area reduced straight from the photo's pixels: a large reduction first keeps
    // every n-th pixel down to four times the size, then averages.
    const QImage bgra = photo.depth() == 32 ? photo : photo.convertToFormat(QImage::Format_RGB32);
    const cv::Mat whole(bgra.height(), bgra.width(), CV_8UC4, const_cast<uchar*>(bgra.constBits()),
                        static_cast<size_t>(bgra.bytesPerLine()));
    const cv::Mat src = whole(cv::Rect(area.left(), area.top(), area.width(), area.height()));
    cv::Mat reduced, rgb;
    if (std::min(src.cols / size.width, src.rows / size.height) >= 8) {
      cv::Mat sub;
      cv::resize(src, sub, cv::Size(4 * size.width, 4 * size.height), 0, 0, cv::INTER_NEAREST);
      cv::resize(sub, reduced, size, 0, 0, cv::INTER_AREA);
    } else {
      cv::resize(src, reduced, size, 0, 0,
                 src.cols > size.width ? cv::INTER_AREA : cv::INTER_LINEAR);
    }
    cv::cvtColor(reduced, rgb, cv::COLOR_BGRA2BGR);
    const auto X = [&](double x) { return (x - area.left()) * q; };
    const auto Y = [&](double y) { return (y - area.top()) * q; };
    const double w = kMaskFaceWidth, mx = X(cx), ey = Y(eyes.y()), chin = Y(seeds.Chin.y());

    cv::Mat mask(size, CV_8U, cv::Scalar(cv::GC_PR_BGD));
    // Probably the person: the head's oval above the face and the neck below the chin.
    cv::ellipse(mask, cv::Point(static_cast<int>(mx), static_cast<int>(ey - 0.3 * w)),
                cv::Size(static_cast<int>(0.6 * w), static_cast<int>(0.85 * w)), 0, 0, 360,
                cv::Scalar(cv::GC_PR_FGD), cv::FILLED);
    cv::rectangle(mask,
                  cv::Point(static_cast<int>(mx - 0.45 * w), static_cast<int>(chin - 0.2 * w)),
                  cv::Point(static_cast<int>(mx + 0.45 * w), size.height - 1),
                  cv::Scalar(cv::GC_PR_FGD), cv::FILLED);
    // Surely the person: the face inside its outline, and the forehead above the brows.
    if (seeds.Face.size() >= 3) {
      std::vector<cv::Point> pts;
      for (const QPointF& p : seeds.Face)
        pts.emplace_back(static_cast<int>(X(p.x())), static_cast<int>(Y(p.y())));
      std::vector<cv::Point> hull;
      cv::convexHull(pts, hull);
      // Shrunk a little towards its middle, so that no background at the cheeks is seeded.
      const cv::Moments mo = cv::moments(hull);
      if (mo.m00 > 0) {
        const cv::Point2d c(mo.m10 / mo.m00, mo.m01 / mo.m00);
        for (cv::Point& p : hull)
          p = cv::Point(static_cast<int>(c.x + 0.85 * (p.x - c.x)),
                        static_cast<int>(c.y + 0.85 * (p.y - c.y)));
      }
      cv::fillConvexPoly(mask, hull, cv::Scalar(cv::GC_FGD));
    }
    cv::rectangle(mask, cv::Point(static_cast<int>(mx - 0.25 * w), static_cast<int>(ey - 0.45 * w)),
                  cv::Point(static_cast<int>(mx + 0.25 * w), static_cast<int>(ey)),
                  cv::Scalar(cv::GC_FGD), cv::FILLED);
    // Surely background: above the shoulders, whatever lies outside a generous oval around
    // any head (far beside it and high above it).
    const int shoulders = std::min(size.height, static_cast<int>(ey + 0.3 * w));
    const double ox = mx, oy = ey - 0.3 * w, ax = 0.85 * w, ay = 1.5 * w;
    for (int y = 0; y < shoulders; ++y) {
      uchar* row = mask.ptr<uchar>(y);
      for (int x = 0; x < size.width; ++x) {
        const double u = (x - ox) / ax, v = (y - oy) / ay;
        if (u * u + v * v > 1) row[x] = cv::GC_BGD;
      }
    }

    // GrabCut needs both kinds among its seeds.
    if (cv::countNonZero(mask == cv::GC_BGD) < 8 || cv::countNonZero(mask == cv::GC_FGD) < 8)
      return out;
    cv::Mat bgModel, fgModel;
    // GrabCut seeds its colour models from the thread's random generator: a fixed start
    // gives the same photo the same mask on every call.
    cv::theRNG().state = 0x4B657374;
    cv::grabCut(rgb, mask, cv::Rect(), bgModel, fgModel, kGrabCutRounds, cv::GC_INIT_WITH_MASK);
    cv::Mat person = (mask == cv::GC_FGD) | (mask == cv::GC_PR_FGD);
    // Small islands and holes (a highlight in the hair, a speck on the wall) go.
    cv::morphologyEx(person, person, cv::MORPH_OPEN,
                     cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3)));
    cv::morphologyEx(person, person, cv::MORPH_CLOSE,
                     cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5)));

    out.Mask = QImage(size.width, size.height, QImage::Format_Grayscale8);
    for (int y = 0; y < size.height; ++y)
      std::copy_n(person.ptr<uchar>(y), size.width, out.Mask.scanLine(y));
    out.Area = area;
    out.Scale = q;
    out.AreaAtPhotoTop = area.top() == 0;
    out.Valid = true;
  } catch (const std::exception&) {
    out = TPersonMask();  // OpenCV's failures and running out of memory: no mask
  }
  return out;
}

double TopOfPerson(const TPersonMask& mask, double centreX, double halfBand, bool* atTop) {
  if (atTop) *atTop = false;
  if (!mask.Valid) return -1;
  const QImage& m = mask.Mask;
  const int x0 =
      std::max(0, static_cast<int>((centreX - halfBand - mask.Area.left()) * mask.Scale));
  const int x1 = std::min(
      m.width(), static_cast<int>((centreX + halfBand - mask.Area.left()) * mask.Scale) + 1);
  if (x1 - x0 < 2) return -1;
  std::vector<char> full(static_cast<size_t>(m.height()));
  for (int y = 0; y < m.height(); ++y) {
    const uchar* row = m.constScanLine(y);
    int n = 0;
    for (int x = x0; x < x1; ++x) n += row[x] != 0;
    full[static_cast<size_t>(y)] = n >= 0.2 * (x1 - x0);
  }
  // A run of person rows, so that a stray strand or speck does not count.
  const int run = std::max(2, static_cast<int>(0.08 * kMaskFaceWidth));
  for (int y = 0; y + run <= m.height(); ++y) {
    int n = 0;
    for (int i = y; i < y + run; ++i) n += full[static_cast<size_t>(i)];
    if (!full[static_cast<size_t>(y)] || n < run) continue;
    if (y == 0 && mask.AreaAtPhotoTop) {
      if (atTop) *atTop = true;
      return -1;
    }
    // The boundary between the last background row and the first person row.
    return mask.Area.top() + y / mask.Scale;
  }
  return -1;
}

double RefineTop(const QImage& photo, const TPersonMask& mask, double top, double centreX,
                 double halfBand) {
  if (!mask.Valid || top < 0 || photo.isNull()) return top;
  // A mask pixel is this many photo rows: the edge lies within about one of them.
  const double cell = 1 / mask.Scale;
  const int x0 = std::max(0, static_cast<int>(centreX - halfBand));
  const int x1 = std::min(photo.width(), static_cast<int>(centreX + halfBand) + 1);
  const int from = std::max(0, static_cast<int>(top - 2 * cell));
  const int to = std::min(photo.height() - 1, static_cast<int>(top + 2 * cell));
  const int bgFrom = std::max(0, static_cast<int>(top - 4 * cell));
  if (x1 - x0 < 4 || to - from < 2 || from - bgFrom < 1) return top;
  // Mean colours of the background above the edge and of the hair below it.
  // Photos are opaque: the premultiplied form has the same values.
  const QImage rgb = photo.depth() == 32 ? photo : photo.convertToFormat(QImage::Format_RGB32);
  const auto mean = [&](int y0, int y1) {
    double r = 0, g = 0, b = 0;
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(rgb.height(), y1); ++y) {
      const auto* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
      for (int x = x0; x < x1; ++x, ++n) {
        r += qRed(row[x]);
        g += qGreen(row[x]);
        b += qBlue(row[x]);
      }
    }
    return n ? std::array<double, 3>{r / n, g / n, b / n} : std::array<double, 3>{};
  };
  const auto bg = mean(bgFrom, from);
  const auto hair = mean(static_cast<int>(top + 1.5 * cell), static_cast<int>(top + 3 * cell));
  const auto d = [](QRgb c, const std::array<double, 3>& m) {
    return std::abs(qRed(c) - m[0]) + std::abs(qGreen(c) - m[1]) + std::abs(qBlue(c) - m[2]);
  };
  if (std::abs(bg[0] - hair[0]) + std::abs(bg[1] - hair[1]) + std::abs(bg[2] - hair[2]) < 30)
    return top;  // no clear contrast to refine with
  // The first row, going down, where a fifth of the band is nearer to the hair.
  for (int y = from; y <= to; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    int n = 0;
    for (int x = x0; x < x1; ++x) n += d(row[x], hair) < d(row[x], bg);
    if (n >= 0.2 * (x1 - x0)) return y;
  }
  return top;
}

double PersonWidthAt(const TPersonMask& mask, double y, double x) {
  if (!mask.Valid) return 0;
  const QImage& m = mask.Mask;
  const int my = static_cast<int>((y - mask.Area.top()) * mask.Scale);
  const int mx = static_cast<int>((x - mask.Area.left()) * mask.Scale);
  if (my < 0 || my >= m.height() || mx < 0 || mx >= m.width()) return 0;
  const uchar* row = m.constScanLine(my);
  if (!row[mx]) return 0;
  int left = mx, right = mx;
  while (left > 0 && row[left - 1]) --left;
  while (right + 1 < m.width() && row[right + 1]) ++right;
  return (right - left + 1) / mask.Scale;
}

}  // namespace Kestrin

// The matting test set: the development portraits with their reference mattes
// (tests/data/mattes, made once by hand: trimap and matting, checked by eye), each person
// composited at test time onto new backgrounds of the kinds a customer's home gives: white and
// grey walls in uneven light, light blue, beige with a soft shadow, a gradient, a mild plaster
// texture, a busy room. Since the composite is made from the matte, the matte is its true
// alpha. Also the measures the matte is judged by. Used by the tests and the benchmark.
#pragma once

#include <QHash>
#include <QImage>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

namespace KestrinMatteSet {

struct TCase {
  QString Portrait, Kind;  // "astronaut", "white wall"
  QImage Photo;            // the composite, Format_RGB32
  QImage Alpha;            // its true alpha, Format_Grayscale8
  QImage Person;           // the person's colours used for the composite, Format_RGB32
};

inline const QStringList& Portraits() {
  static const QStringList list{"astronaut", "curly", "beard", "navy"};
  return list;
}

inline const QStringList& Kinds() {
  static const QStringList list{"white wall", "grey wall", "light blue", "beige shadow",
                                "gradient",   "plaster",   "busy room"};
  return list;
}

inline cv::Mat Bgr(const QImage& rgb32) {
  cv::Mat m(rgb32.height(), rgb32.width(), CV_8UC4, const_cast<uchar*>(rgb32.constBits()),
            static_cast<size_t>(rgb32.bytesPerLine()));
  cv::Mat out;
  cv::cvtColor(m, out, cv::COLOR_BGRA2BGR);
  return out;
}

inline QImage ToImage(const cv::Mat& bgr) {
  cv::Mat bgra;
  cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
  QImage out(bgra.cols, bgra.rows, QImage::Format_RGB32);
  for (int y = 0; y < bgra.rows; ++y)
    std::copy_n(bgra.ptr<uchar>(y), 4 * bgra.cols, out.scanLine(y));
  return out;
}

inline cv::Mat Grey(const QImage& grey8) {
  cv::Mat m(grey8.height(), grey8.width(), CV_8U, const_cast<uchar*>(grey8.constBits()),
            static_cast<size_t>(grey8.bytesPerLine()));
  return m.clone();
}

inline QImage ToGreyImage(const cv::Mat& m) {
  QImage out(m.cols, m.rows, QImage::Format_Grayscale8);
  for (int y = 0; y < m.rows; ++y) std::copy_n(m.ptr<uchar>(y), m.cols, out.scanLine(y));
  return out;
}

// The person's colours: where the matte is solid, the photo's own; at the soft edge the colour
// of the nearest solid pixel (the reference matte has no colours of its own, and the photo's
// edge pixels carry its old background).
inline cv::Mat PersonColours(const cv::Mat& photo, const cv::Mat& alpha) {
  const cv::Mat notSolid = alpha < 250;
  cv::Mat dist, labels;
  cv::distanceTransform(notSolid, dist, labels, cv::DIST_L2, 3, cv::DIST_LABEL_PIXEL);
  std::vector<cv::Vec3b> byLabel(static_cast<size_t>(photo.total()) + 1);
  for (int y = 0; y < photo.rows; ++y)
    for (int x = 0; x < photo.cols; ++x)
      if (!notSolid.at<uchar>(y, x))
        byLabel[static_cast<size_t>(labels.at<int>(y, x))] = photo.at<cv::Vec3b>(y, x);
  cv::Mat out = photo.clone();
  for (int y = 0; y < photo.rows; ++y)
    for (int x = 0; x < photo.cols; ++x)
      if (notSolid.at<uchar>(y, x))
        out.at<cv::Vec3b>(y, x) = byLabel[static_cast<size_t>(labels.at<int>(y, x))];
  return out;
}

// Smooth random texture in -1..1: noise averaged at a few scales.
inline cv::Mat Texture(cv::Size size, unsigned seed, double scale) {
  cv::Mat sum(size, CV_32F, cv::Scalar(0));
  std::mt19937 rng(seed);
  for (double s : {scale, scale / 3, scale / 9}) {
    const cv::Size small(std::max(2, static_cast<int>(size.width / s)),
                         std::max(2, static_cast<int>(size.height / s)));
    cv::Mat n(small, CV_32F);
    std::uniform_real_distribution<float> u(-1, 1);
    for (int i = 0; i < static_cast<int>(n.total()); ++i) n.at<float>(i) = u(rng);
    cv::Mat up;
    cv::resize(n, up, size, 0, 0, cv::INTER_CUBIC);
    sum += up * static_cast<float>(s / scale);
  }
  return sum / 1.5;
}

// A background of the kind for a picture of size, with the person's alpha (for a shadow).
inline cv::Mat Background(const QString& kind, cv::Size size, const cv::Mat& alpha, unsigned seed) {
  cv::Mat out(size, CV_32FC3);
  const double w = size.width, h = size.height;
  const auto fill = [&](auto&& colourAt) {
    for (int y = 0; y < size.height; ++y)
      for (int x = 0; x < size.width; ++x) out.at<cv::Vec3f>(y, x) = colourAt(x / w, y / h);
  };
  if (kind == "white wall") {
    // A lamp at the upper left: brightest there, a fifth darker at the far corner.
    fill([](double u, double v) {
      const double light = 1.0 - 0.2 * std::hypot(u - 0.15, v - 0.1) / 1.2;
      return cv::Vec3f(236 * light, 242 * light, 246 * light);
    });
  } else if (kind == "grey wall") {
    fill([](double u, double v) {
      const double light = 0.85 + 0.3 * u - 0.1 * v;
      return cv::Vec3f(150 * light, 152 * light, 155 * light);
    });
  } else if (kind == "light blue") {
    fill([](double, double v) {
      const double light = 1.0 - 0.06 * v;
      return cv::Vec3f(240 * light, 222 * light, 198 * light);
    });
  } else if (kind == "beige shadow") {
    // The person's shadow, soft, thrown to the right and down by a lamp at the left.
    cv::Mat a, shadow;
    alpha.convertTo(a, CV_32F, 1 / 255.0);
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 0.08 * w, 0, 1, 0.03 * h);
    cv::warpAffine(a, shadow, shift, size);
    const int k = 2 * static_cast<int>(0.04 * w) + 1;
    cv::GaussianBlur(shadow, shadow, cv::Size(k, k), 0);
    fill([&](double u, double v) {
      const float s =
          1.0f - 0.3f * shadow.at<float>(static_cast<int>(v * h), static_cast<int>(u * w));
      return cv::Vec3f(185 * s, 210 * s, 228 * s);
    });
  } else if (kind == "gradient") {
    fill([](double u, double v) {
      const double t = std::clamp(0.7 * v + 0.3 * u, 0.0, 1.0);
      return cv::Vec3f(static_cast<float>(170 + (200 - 170) * t),
                       static_cast<float>(120 + (220 - 120) * t),
                       static_cast<float>(90 + (230 - 90) * t));
    });
  } else if (kind == "plaster") {
    const cv::Mat t = Texture(size, seed, std::max(8.0, w / 40));
    fill([&](double u, double v) {
      const float n = 10 * t.at<float>(static_cast<int>(v * h), static_cast<int>(u * w));
      return cv::Vec3f(220 + n, 228 + n, 234 + n);
    });
  } else {
    // A busy room: a wall, a window, shelves with books, a lamp, a picture, a plant, the
    // edge of a door; a little out of focus, as behind a portrait.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> c(20, 235);
    out.setTo(cv::Scalar(170, 190, 205));
    cv::Mat img(size, CV_8UC3);
    out.convertTo(img, CV_8UC3);
    const auto R = [&](double x0, double y0, double x1, double y1, cv::Scalar colour) {
      cv::rectangle(img, cv::Point(static_cast<int>(x0 * w), static_cast<int>(y0 * h)),
                    cv::Point(static_cast<int>(x1 * w), static_cast<int>(y1 * h)), colour,
                    cv::FILLED);
    };
    R(0.62, 0.05, 0.95, 0.5, cv::Scalar(235, 225, 210));  // window
    R(0.78, 0.05, 0.8, 0.5, cv::Scalar(90, 90, 90));
    R(0.62, 0.27, 0.95, 0.29, cv::Scalar(90, 90, 90));
    R(0.0, 0.0, 0.12, 1.0, cv::Scalar(60, 90, 130));  // door
    for (int shelf = 0; shelf < 3; ++shelf) {         // shelves with books
      const double y = 0.25 + 0.22 * shelf;
      R(0.12, y, 0.45, y + 0.02, cv::Scalar(40, 70, 100));
      double x = 0.13;
      while (x < 0.44) {
        const double bw = 0.01 + 0.02 * (rng() % 100) / 100.0;
        const double bh = 0.1 + 0.08 * (rng() % 100) / 100.0;
        R(x, y - bh, std::min(0.44, x + bw), y, cv::Scalar(c(rng), c(rng), c(rng)));
        x += bw + 0.003;
      }
    }
    R(0.5, 0.08, 0.6, 0.2, cv::Scalar(30, 40, 50));  // a picture
    R(0.51, 0.09, 0.59, 0.19, cv::Scalar(60, 150, 200));
    cv::circle(img, cv::Point(static_cast<int>(0.88 * w), static_cast<int>(0.7 * h)),
               static_cast<int>(0.08 * w), cv::Scalar(40, 120, 50), cv::FILLED);  // plant
    for (int i = 0; i < 40; ++i)                                                  // its leaves
      cv::ellipse(img,
                  cv::Point(static_cast<int>((0.8 + 0.16 * (rng() % 100) / 100.0) * w),
                            static_cast<int>((0.55 + 0.25 * (rng() % 100) / 100.0) * h)),
                  cv::Size(static_cast<int>(0.02 * w) + 1, static_cast<int>(0.008 * w) + 1),
                  rng() % 180, 0, 360, cv::Scalar(30 + rng() % 40, 100 + rng() % 80, 40),
                  cv::FILLED);
    const int k = 2 * static_cast<int>(0.004 * w) + 3;
    cv::GaussianBlur(img, img, cv::Size(k, k), 0);
    img.convertTo(out, CV_32FC3);
    const cv::Mat t = Texture(size, seed + 1, std::max(4.0, w / 80));
    for (int y = 0; y < size.height; ++y)
      for (int x = 0; x < size.width; ++x)
        out.at<cv::Vec3f>(y, x) += cv::Vec3f::all(6 * t.at<float>(y, x));
  }
  return out;
}

// photo = alpha · person + (1 − alpha) · background, rounded to 8 bits.
inline cv::Mat Composite(const cv::Mat& person, const cv::Mat& alpha, const cv::Mat& background) {
  cv::Mat out(person.size(), CV_8UC3);
  for (int y = 0; y < person.rows; ++y)
    for (int x = 0; x < person.cols; ++x) {
      const float a = alpha.at<uchar>(y, x) / 255.0f;
      const cv::Vec3b f = person.at<cv::Vec3b>(y, x);
      const cv::Vec3f b = background.at<cv::Vec3f>(y, x);
      for (int i = 0; i < 3; ++i)
        out.at<cv::Vec3b>(y, x)[i] = cv::saturate_cast<uchar>(a * f[i] + (1 - a) * b[i]);
    }
  return out;
}

// The case of a portrait on a background kind; scale > 1 enlarges the portrait first (as a
// larger photo of the same scene).
inline TCase MakeCase(const QString& dataDir, const QString& portrait, const QString& kind,
                      double scale = 1) {
  TCase c;
  c.Portrait = portrait;
  c.Kind = kind;
  const QImage photo =
      QImage(dataDir + "/portraits/" + portrait + ".jpg").convertToFormat(QImage::Format_RGB32);
  const QImage matte =
      QImage(dataDir + "/mattes/" + portrait + ".png").convertToFormat(QImage::Format_Grayscale8);
  if (photo.isNull() || matte.isNull() || photo.size() != matte.size()) return c;
  cv::Mat bgr = Bgr(photo), alpha = Grey(matte);
  cv::Mat person = PersonColours(bgr, alpha);
  if (scale != 1) {
    cv::resize(person, person, cv::Size(), scale, scale, cv::INTER_CUBIC);
    cv::resize(alpha, alpha, cv::Size(), scale, scale, cv::INTER_LINEAR);
  }
  const unsigned seed = static_cast<unsigned>(qHash(portrait + kind) & 0xFFFF);
  const cv::Mat back = Background(kind, alpha.size(), alpha, seed);
  c.Photo = ToImage(Composite(person, alpha, back));
  c.Alpha = ToGreyImage(alpha);
  c.Person = ToImage(person);
  return c;
}

struct TScores {
  double EdgeError = 0;  // mean |alpha error| where the true alpha is soft, widened by 5 px
  double Mse = 0;        // mean squared alpha error over the whole picture
  double Halo = 0;       // mean ΔE (CIE76) 3–12 px outside the person on a white background
};

// The white result that the true matte gives.
inline cv::Mat TrueOnWhite(const TCase& c) {
  const cv::Mat white(c.Alpha.height(), c.Alpha.width(), CV_32FC3, cv::Scalar::all(255));
  return Composite(Bgr(c.Person), Grey(c.Alpha), white);
}

inline TScores Score(const TCase& c, const cv::Mat& alpha, const cv::Mat& onWhite) {
  TScores s;
  const cv::Mat truth = Grey(c.Alpha);
  cv::Mat t, a;
  truth.convertTo(t, CV_32F, 1 / 255.0);
  alpha.convertTo(a, CV_32F, 1 / 255.0);
  const cv::Mat diff = cv::abs(a - t);
  cv::Mat band = (t > 0.02) & (t < 0.98);
  cv::dilate(band, band, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(11, 11)));
  s.EdgeError = cv::mean(diff, band)[0];
  s.Mse = cv::mean(diff.mul(diff))[0];
  // The ring outside the person: no true alpha, 3 to 12 px from where it starts.
  cv::Mat dist;
  cv::distanceTransform(truth <= 5, dist, cv::DIST_L2, 3);
  const cv::Mat ring = (dist >= 3) & (dist <= 12);
  cv::Mat labOurs, labTrue, f;
  onWhite.convertTo(f, CV_32FC3, 1 / 255.0);
  cv::cvtColor(f, labOurs, cv::COLOR_BGR2Lab);
  TrueOnWhite(c).convertTo(f, CV_32FC3, 1 / 255.0);
  cv::cvtColor(f, labTrue, cv::COLOR_BGR2Lab);
  cv::Mat d = labOurs - labTrue, d2;
  cv::multiply(d, d, d2);
  std::vector<cv::Mat> ch;
  cv::split(d2, ch);
  cv::Mat de;
  cv::sqrt(ch[0] + ch[1] + ch[2], de);
  s.Halo = cv::countNonZero(ring) ? cv::mean(de, ring)[0] : 0;
  return s;
}

}  // namespace KestrinMatteSet

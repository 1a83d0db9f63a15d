#include "face/uFaceFinder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <new>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

#include "face/uPersonMask.h"

namespace Kestrin {

namespace {

// The face is searched on a copy whose longer side is at most this many pixels: an ID
// photo's face is large, and the reduction keeps a 24 MP photo within the time budget.
constexpr int kWorkSide = 240;
constexpr int kSmallFaceSide = 1400;
// The shortest short side of a search copy: reducing a long strip by its long side alone
// would leave a head that fills its short side smaller than the detector's smallest face
// (20 px); at this size one filling a third of it is still larger.
constexpr int kMinSearchShortSide = 96;
// The eyes are searched in the upper face, cut from the full photo at this width.
constexpr int kEyeRoiWidth = 240;
// A second face counts when it is at least this share of the largest face's width; smaller
// hits are people far behind or false hits on texture.
constexpr double kSecondFaceShare = 0.5;

// Proportions of the face box of the frontal cascade, measured on portraits: where the eye
// line and the chin lie below the box's top, and the crown above the eye line when the hair
// cannot be told from the background. In box heights.
constexpr double kEyeInBox = 0.37;
constexpr double kChinBelowEyes = 0.78;
constexpr double kCrownAboveEyes = 0.90;
// The same in distances between the pupils, used when both eyes are found.
constexpr double kChinBelowEyesIod = 1.80;
constexpr double kCrownAboveEyesIod = 2.0;
// The widest the person may be a little below a head's top (0.15 of the eye-chin distance),
// in widths of the face's jaw line: a head with its hair measures 0.4-0.85 there, a cap
// 0.55-1.1 (a wide dome); the top of something behind the head is wider.
constexpr double kRoundTopWidth = 1.1;

const char* const kFaceCascades[] = {"haarcascade_frontalface_alt2.xml",
                                     "haarcascade_frontalface_default.xml"};
const char* const kEyeCascades[] = {"haarcascade_eye.xml", "haarcascade_eye_tree_eyeglasses.xml"};

// The classifiers keep scratch buffers of their own: one lock serialises their use. Face
// finding runs on one worker at a time, so nobody waits in practice.
struct TCascades {
  std::mutex Lock;
  bool Loaded = false;
  bool Ok = false;
  QString Problem;
  cv::CascadeClassifier Face;
  // The plain eye cascade, then the one that also knows eyes behind glasses.
  std::vector<cv::CascadeClassifier> Eyes;
};

TCascades& Cascades() {
  static TCascades c;
  return c;
}

QString FindCascade(const char* name) {
  for (const QString& folder : CascadeFolders()) {
    const QDir dir(folder);
    for (const QString& sub :
         {QString(), QStringLiteral("haarcascades"), QStringLiteral("lbpcascades")}) {
      const QString path = sub.isEmpty()
                               ? dir.filePath(QLatin1String(name))
                               : dir.filePath(sub + QLatin1Char('/') + QLatin1String(name));
      if (QFileInfo(path).isFile()) return path;
    }
  }
  return {};
}

// Reads one cascade file; false where it is missing or damaged (OpenCV throws on a file it
// cannot parse, rather than saying false).
bool LoadCascade(cv::CascadeClassifier& into, const QString& path) {
  if (path.isEmpty()) return false;
  try {
    return into.load(path.toStdString());
  } catch (const cv::Exception&) {
    into = cv::CascadeClassifier();
    return false;
  }
}

// Loads the cascades once; the caller holds the lock. A damaged file is passed over for the
// next one, as a missing one is.
void LoadCascades(TCascades& c) {
  if (c.Loaded) return;
  c.Loaded = true;
  for (const char* name : kFaceCascades) {
    const QString path = FindCascade(name);
    if (LoadCascade(c.Face, path)) {
      c.Ok = true;
      break;
    }
  }
  if (!c.Ok) {
    c.Problem = QStringLiteral(
        "얼굴 인식 데이터(opencv-data 패키지)를 찾을 수 없어 얼굴에 맞추기, 사진 점검, 배경 "
        "바꾸기를 쓸 수 없습니다.");
    return;
  }
  for (const char* name : kEyeCascades) {
    const QString path = FindCascade(name);
    cv::CascadeClassifier eyes;
    if (LoadCascade(eyes, path)) c.Eyes.push_back(eyes);
  }
}

// The photo as 8-bit BGRA pixels that OpenCV can read in place (QImage's 32-bit formats
// are B, G, R, A in memory on little-endian machines).
QImage AsBgra(const QImage& photo) {
  switch (photo.format()) {
    case QImage::Format_ARGB32:
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32_Premultiplied:
      return photo;
    default:
      return photo.convertToFormat(QImage::Format_RGB32);
  }
}

cv::Mat Wrap(const QImage& bgra) {
  return cv::Mat(bgra.height(), bgra.width(), CV_8UC4, const_cast<uchar*>(bgra.constBits()),
                 static_cast<size_t>(bgra.bytesPerLine()));
}

// Reduces src to size by averaging. A large reduction first keeps every n-th pixel, so that
// four times the target size is left to average: it reads a fraction of the photo and
// changes nothing that matters for finding a face or the hair's edge.
cv::Mat Reduce(const cv::Mat& src, cv::Size size) {
  cv::Mat out;
  if (size.width < 1 || size.height < 1) throw std::invalid_argument("empty reduction");
  if (std::min(src.cols / size.width, src.rows / size.height) >= 8) {
    cv::Mat sub;
    cv::resize(src, sub, cv::Size(4 * size.width, 4 * size.height), 0, 0, cv::INTER_NEAREST);
    cv::resize(sub, out, size, 0, 0, cv::INTER_AREA);
  } else {
    cv::resize(src, out, size, 0, 0, cv::INTER_AREA);
  }
  return out;
}

struct TEye {
  double X, Y, Size;  // centre and width, photo pixels
};

// The darkest spot (the pupil) in the middle of an eye box of a grey picture, in the
// picture's pixels; the box's own centre when the box is too small to look into.
cv::Point2d Pupil(const cv::Mat& grey, const cv::Rect& eye) {
  const cv::Rect inner = cv::Rect(eye.x + eye.width / 5, eye.y + eye.height * 3 / 10,
                                  eye.width * 3 / 5, eye.height / 2) &
                         cv::Rect(0, 0, grey.cols, grey.rows);
  if (inner.width < 5 || inner.height < 5)
    return {eye.x + eye.width / 2.0, eye.y + eye.height / 2.0};
  cv::Mat smooth;
  cv::GaussianBlur(grey(inner), smooth, cv::Size(5, 5), 0);
  cv::Point at;
  cv::minMaxLoc(smooth, nullptr, nullptr, &at, nullptr);
  return {inner.x + at.x + 0.5, inner.y + at.y + 0.5};
}

// The most plausible pair of eye boxes (found in a cut-out of the photo at roi, enlarged by
// scale): one on each side, level, of like size, a face's eye distance apart.
bool PairEyes(const cv::Mat& grey, const std::vector<cv::Rect>& hits, const cv::Rect& roi,
              double scale, double fw, TEye& left, TEye& right) {
  std::vector<TEye> lefts, rights;
  const double mid = grey.cols / 2.0;
  for (const cv::Rect& r : hits) {
    const cv::Point2d p = Pupil(grey, r);
    const TEye e{roi.x + p.x / scale, roi.y + p.y / scale, r.width / scale};
    (r.x + r.width / 2.0 < mid ? lefts : rights).push_back(e);
  }
  double best = 1e9;
  for (const TEye& l : lefts) {
    for (const TEye& r : rights) {
      const double dx = (r.X - l.X) / fw, dy = std::abs(r.Y - l.Y) / fw;
      const double sizes = std::max(l.Size, r.Size) / std::min(l.Size, r.Size);
      if (dx < 0.2 || dx > 0.7 || dy > 0.2 || sizes > 1.7) continue;
      const double score = dy + std::abs(dx - 0.42) + (sizes - 1) * 0.2;
      if (score < best) {
        best = score;
        left = l;
        right = r;
      }
    }
  }
  return best < 1e9;
}

// Finds the two eyes in the upper part of the face box, cut from the full photo; true with
// left (photo left) and right set when a plausible pair was found. Each eye cascade is tried
// in turn until one gives a pair.
bool FindEyes(TCascades& c, const cv::Mat& photo, const QRectF& face, TEye& left, TEye& right) {
  if (c.Eyes.empty()) return false;
  const cv::Rect roi =
      cv::Rect(static_cast<int>(face.left()), static_cast<int>(face.top() + 0.15 * face.height()),
               static_cast<int>(face.width()), static_cast<int>(0.45 * face.height())) &
      cv::Rect(0, 0, photo.cols, photo.rows);
  if (roi.width < 8 || roi.height < 4) return false;
  const double scale = static_cast<double>(kEyeRoiWidth) / roi.width;
  cv::Mat part, grey, equal;
  cv::resize(photo(roi), part, cv::Size(), scale, scale,
             scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
  cv::cvtColor(part, grey, cv::COLOR_BGRA2GRAY);
  cv::equalizeHist(grey, equal);
  for (cv::CascadeClassifier& cascade : c.Eyes) {
    std::vector<cv::Rect> hits;
    cascade.detectMultiScale(equal, hits, 1.1, 3, 0, cv::Size(kEyeRoiWidth / 10, kEyeRoiWidth / 10),
                             cv::Size(kEyeRoiWidth / 3, kEyeRoiWidth / 3));
    if (PairEyes(grey, hits, roi, scale, face.width(), left, right)) return true;
  }
  return false;
}

// Per-channel median of the pixels of a few rectangles of a BGR picture, and the largest
// median absolute deviation of a channel (how much the area varies).
bool MedianColour(const cv::Mat& bgr, const std::vector<cv::Rect>& rects, cv::Vec3b& out,
                  double& spread) {
  std::vector<uchar> ch[3];
  const cv::Rect bounds(0, 0, bgr.cols, bgr.rows);
  for (cv::Rect r : rects) {
    r &= bounds;
    for (int y = r.y; y < r.y + r.height; ++y) {
      const auto* row = bgr.ptr<cv::Vec3b>(y);
      for (int x = r.x; x < r.x + r.width; ++x)
        for (int k = 0; k < 3; ++k) ch[k].push_back(row[x][k]);
    }
  }
  if (ch[0].size() < 16) return false;
  spread = 0;
  for (int k = 0; k < 3; ++k) {
    auto mid = ch[k].begin() + static_cast<std::ptrdiff_t>(ch[k].size() / 2);
    std::nth_element(ch[k].begin(), mid, ch[k].end());
    out[k] = *mid;
    std::vector<uchar> dev(ch[k].size());
    for (size_t i = 0; i < ch[k].size(); ++i)
      dev[i] = static_cast<uchar>(std::abs(ch[k][i] - out[k]));
    auto dmid = dev.begin() + static_cast<std::ptrdiff_t>(dev.size() / 2);
    std::nth_element(dev.begin(), dmid, dev.end());
    spread = std::max(spread, static_cast<double>(*dmid));
  }
  return true;
}

// Searches the crown above the face. The area above the eyes is cut from the full photo and
// brought to a fixed scale. The hair's colour is taken from just above the forehead, over the
// head's middle, and the background's from beside the head; going down from the top, the
// crown is the first row from which on a good share of the pixels over the head's middle are
// nearer to the hair than to the background, and go on being so. Comparing
// with the hair rather than with a background colour passes over edges inside the background
// (a wall's edge, a stripe of another colour). Returns the row in photo pixels, or -1 without
// a clear edge; atEdge tells that the hair already fills the photo's top row.
double FindCrown(const cv::Mat& photo, double cx, double eyeY, double faceW, double faceH,
                 bool& atEdge) {
  atEdge = false;
  const cv::Rect roi =
      cv::Rect(static_cast<int>(cx - 1.4 * faceW), static_cast<int>(eyeY - 1.5 * faceH),
               static_cast<int>(2.8 * faceW), static_cast<int>(1.5 * faceH)) &
      cv::Rect(0, 0, photo.cols, photo.rows);
  if (roi.width < 8 || roi.height < 8) return -1;
  // 100 pixels to the face's width.
  const double q = 100.0 / faceW;
  const cv::Size size(std::max(1, static_cast<int>(std::lround(roi.width * q))),
                      std::max(1, static_cast<int>(std::lround(roi.height * q))));
  cv::Mat part, bgr;
  if (q < 1)
    part = Reduce(photo(roi), size);
  else
    cv::resize(photo(roi), part, size, 0, 0, cv::INTER_LINEAR);
  cv::cvtColor(part, bgr, cv::COLOR_BGRA2BGR);
  const double fw = 100.0, fh = faceH * q;
  const double mx = (cx - roi.x) * q, ey = (eyeY - roi.y) * q;
  const int x0 = std::max(0, static_cast<int>(mx - 0.2 * fw));
  const int x1 = std::min(bgr.cols, static_cast<int>(mx + 0.2 * fw) + 1);
  const int yEnd = std::min(bgr.rows, static_cast<int>(ey - 0.4 * fh));
  if (x1 - x0 < 3 || yEnd < 8) return -1;

  const auto distance = [](const cv::Vec3b& a, const cv::Vec3b& b) {
    return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
  };
  cv::Vec3b hair, side;
  double hairSpread = 0, sideSpread = 0;
  const int hairTop = std::max(0, static_cast<int>(ey - 0.55 * fh));
  if (!MedianColour(bgr, {cv::Rect(x0, hairTop, x1 - x0, std::max(2, yEnd - hairTop))}, hair,
                    hairSpread))
    return -1;
  const double threshold = std::max(35.0, 3.0 * hairSpread);
  const int sideH = std::max(2, static_cast<int>(ey - 0.3 * fh));
  const bool haveSide = MedianColour(
      bgr,
      {cv::Rect(static_cast<int>(mx - 1.35 * fw), 0, static_cast<int>(0.4 * fw), sideH),
       cv::Rect(static_cast<int>(mx + 0.95 * fw), 0, static_cast<int>(0.4 * fw), sideH)},
      side, sideSpread);

  std::vector<char> hairLike(static_cast<size_t>(yEnd));
  for (int y = 0; y < yEnd; ++y) {
    const auto* row = bgr.ptr<cv::Vec3b>(y);
    int n = 0;
    for (int x = x0; x < x1; ++x) {
      // Nearer to the hair than to the background beside the head: the hair's lighter
      // strands at its top count as hair too.
      const int d = distance(row[x], hair);
      n += haveSide ? d < distance(row[x], side) : d < threshold;
    }
    hairLike[static_cast<size_t>(y)] = n >= 0.3 * (x1 - x0);
  }
  const int run = std::max(3, static_cast<int>(0.2 * fh));
  for (int y = 0; y + run <= yEnd; ++y) {
    if (!hairLike[static_cast<size_t>(y)]) continue;
    int n = 0;
    for (int i = y; i < y + run; ++i) n += hairLike[static_cast<size_t>(i)];
    if (n < 0.8 * run) continue;
    if (y < 2) {
      // Hair from the very top. At the photo's edge, and with a background beside the head
      // that does not look like the hair, the head is cut off; otherwise nothing is known.
      atEdge = roi.y == 0 && haveSide && distance(side, hair) > threshold;
      return -1;
    }
    return roi.y + y / q;
  }
  return -1;
}

bool OnGuiThread() {
  const auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  return app && QThread::currentThread() == app->thread();
}

}  // namespace

QStringList CascadeFolders() {
  const QString own = qEnvironmentVariable("KESTRIN_CASCADE_DIR");
  if (!own.isEmpty()) return {own};
  return {QStringLiteral("/usr/share/opencv4"), QStringLiteral("/usr/share/opencv")};
}

void ResetFaceFinder() {
  TCascades& c = Cascades();
  const std::lock_guard<std::mutex> guard(c.Lock);
  c.Loaded = c.Ok = false;
  c.Problem.clear();
  c.Face = cv::CascadeClassifier();
  c.Eyes.clear();
}

bool FaceFinderAvailable(QString* problem) {
  bool ok = false;
  {
    TCascades& c = Cascades();
    const std::lock_guard<std::mutex> guard(c.Lock);
    LoadCascades(c);
    if (problem) *problem = c.Problem;
    ok = c.Ok;
  }
  // The landmark model is read too, except on the GUI thread; its absence only makes the
  // measurement less exact.
  if (ok && !OnGuiThread()) LoadLandmarkModel();
  return ok;
}

void MeasureCrown(const QImage& photo, TFaceResult& result) {
  const TLandmarks& l = result.Landmarks;
  if (!l.Valid) return;
  TFaceMarks& m = result.Marks;
  result.CrownMeasured = result.CrownFromHair = result.CrownUncertain = false;
  // The crown: the top of the person in the picture, held against the range the landmarks
  // allow (measured along the face, carried onto the photo's rows).
  const QPointF eyes = (l.LeftEye + l.RightEye) / 2;
  const double depth = std::hypot(l.Chin.x() - eyes.x(), l.Chin.y() - eyes.y());
  const double roll = std::cos(l.RollDegrees * M_PI / 180.0);
  result.CrownRangeTop = m.EyeY - kCrownRatioMax * depth * roll;
  result.CrownRangeBottom = m.EyeY - kCrownRatioMin * depth * roll;
  m.CrownY = m.EyeY - kCrownRatioUsual * depth * roll;
  const QImage bgraImage = AsBgra(photo);
  if (bgraImage.isNull()) throw std::bad_alloc();
  TPersonSeeds seeds;
  seeds.LeftEye = l.LeftEye;
  seeds.RightEye = l.RightEye;
  seeds.Chin = l.Chin;
  seeds.FaceWidth =
      std::hypot(l.Points[16].x() - l.Points[0].x(), l.Points[16].y() - l.Points[0].y());
  seeds.Face.assign(l.Points.begin(), l.Points.begin() + 27);
  const TPersonMask person = SeparatePerson(bgraImage, seeds);
  bool atTop = false;
  double top = TopOfPerson(person, m.CentreX, 0.15 * seeds.FaceWidth, &atTop);
  top = RefineTop(bgraImage, person, top, m.CentreX, 0.15 * seeds.FaceWidth);
  result.CrownAtEdge = atTop;
  // A head is round: just below its top the person is not much wider than the face (a cap's
  // dome, full hair). A wide flat top is the edge of something else (a dark backdrop pasted
  // on a wall, a door).
  const double depthRows = depth * roll;
  const bool round =
      PersonWidthAt(person, top + 0.15 * depthRows, m.CentreX) < kRoundTopWidth * seeds.FaceWidth;
  if (top >= 0 && round && top >= result.CrownRangeTop && top <= result.CrownRangeBottom) {
    m.CrownY = top;
    result.CrownMeasured = result.CrownFromHair = true;
  } else {
    result.CrownUncertain = true;
  }
}

cv::Rect LargestFace(const std::vector<cv::Rect>& faces) {
  if (faces.empty()) return {};
  return *std::max_element(faces.begin(), faces.end(), [](const cv::Rect& a, const cv::Rect& b) {
    return std::make_tuple(a.width, a.height, -a.y, -a.x) <
           std::make_tuple(b.width, b.height, -b.y, -b.x);
  });
}

TFaceResult FindFaces(const QImage& photo) {
  TFaceResult result;
  result.PhotoWidth = photo.width();
  result.PhotoHeight = photo.height();
  result.PhotoKey = photo.cacheKey();
  TCascades& c = Cascades();
  const std::lock_guard<std::mutex> guard(c.Lock);
  try {
    LoadCascades(c);
    if (!c.Ok) {
      result.Problem = c.Problem;
      return result;
    }
    result.Available = true;
    if (photo.width() < 24 || photo.height() < 24) return result;

    const QImage bgraImage = AsBgra(photo);
    if (bgraImage.isNull()) throw std::bad_alloc();
    const cv::Mat full = Wrap(bgraImage);
    // Faces are searched on a small copy first; only when none is found there, on one twice
    // as large, which finds faces half the size (a group, a person far away) at four times
    // the cost.
    // A third pass on a copy of kSmallFaceSide pixels looks only for the faces too small
    // for the second (down to about 80 px in a 4032 x 3024 photo): few scales, little cost.
    int k = 1, sw = 0, sh = 0, smallestSeen = 0;
    // The smallest face (full photo pixels) the pass that found the faces could find.
    int smallestFound = 0;
    std::vector<cv::Rect> faces;
    for (const int side : {kWorkSide, 2 * kWorkSide, kSmallFaceSide}) {
      // Reduced by a whole factor, over a whole number of blocks, the short side kept
      // searchable.
      const int kk = std::max(1, std::min((std::max(full.cols, full.rows) + side - 1) / side,
                                          std::min(full.cols, full.rows) / kMinSearchShortSide));
      if (kk == k && side != kWorkSide) break;  // no finer copy than the last one
      k = kk;
      sw = full.cols / k;
      sh = full.rows / k;
      // A strip narrower than the reduction (30 x 8000 pixels) leaves nothing to search; no
      // face fits in it anyway.
      if (sw < 1 || sh < 1) break;
      cv::Mat small, grey;
      if (k == 1)
        small = full;
      else
        small = Reduce(full(cv::Rect(0, 0, sw * k, sh * k)), cv::Size(sw, sh));
      // No histogram equalisation: on photos with a plain background it costs faces.
      cv::cvtColor(small, grey, cv::COLOR_BGRA2GRAY);
      if (side == kSmallFaceSide) {
        const int largest = std::max(24, smallestSeen / k + 4);
        c.Face.detectMultiScale(grey, faces, 1.1, 3, 0, cv::Size(20, 20),
                                cv::Size(largest, largest));
        smallestFound = 20 * k;
      } else {
        const int minFace = std::max(20, static_cast<int>(0.04 * std::min(sw, sh)));
        smallestSeen = minFace * k;
        smallestFound = smallestSeen;
        c.Face.detectMultiScale(grey, faces, 1.1, 3, 0, cv::Size(minFace, minFace));
      }
      if (!faces.empty() || k == 1) break;
    }
    if (faces.empty()) return result;
    const cv::Rect largest = LargestFace(faces);
    for (const cv::Rect& f : faces)
      if (f.width >= kSecondFaceShare * largest.width) ++result.FaceCount;
    // A second person's face that counts (half the largest's width or more) may be smaller
    // than the copy that found the largest one can show: looked for on a copy fine enough,
    // only at the sizes between, so that a photo of two is not taken for one.
    const double counts = kSecondFaceShare * largest.width * k;
    if (counts < smallestFound) {
      const int kf = std::max(1, static_cast<int>(counts / 20));
      if (kf < k) {
        const int fw = full.cols / kf, fh = full.rows / kf;
        cv::Mat finer = kf == 1 ? full : Reduce(full(cv::Rect(0, 0, fw * kf, fh * kf)), {fw, fh});
        cv::Mat grey;
        cv::cvtColor(finer, grey, cv::COLOR_BGRA2GRAY);
        const int least = std::max(20, static_cast<int>(counts / kf));
        const int most = std::max(least + 1, smallestFound / kf + 4);
        std::vector<cv::Rect> more;
        c.Face.detectMultiScale(grey, more, 1.1, 3, 0, cv::Size(least, least),
                                cv::Size(most, most));
        for (const cv::Rect& f : more) {
          // Not a part of a face already found (a hit within the largest one).
          const cv::Point2d centre((f.x + f.width / 2.0) * kf, (f.y + f.height / 2.0) * kf);
          const bool within = std::any_of(faces.begin(), faces.end(), [&](const cv::Rect& g) {
            return centre.x >= g.x * k && centre.x <= (g.x + g.width) * k && centre.y >= g.y * k &&
                   centre.y <= (g.y + g.height) * k;
          });
          if (!within && f.width * kf >= counts && f.width * kf < smallestFound) ++result.FaceCount;
        }
      }
    }

    const double fx = largest.x * k, fy = largest.y * k, fw = largest.width * k,
                 fh = largest.height * k;
    result.FaceBox = QRectF(fx, fy, fw, fh);
    result.FaceAtEdge = largest.x <= 1 || largest.y <= 1 || largest.x + largest.width >= sw - 1 ||
                        largest.y + largest.height >= sh - 1;

    TFaceMarks& m = result.Marks;
    // The landmark model is read here when nobody has yet; on the GUI thread (the editor
    // asks there) by a thread of its own, so that the GUI thread never reads the file. The
    // window starts reading it on a worker when it opens, so this rarely waits.
    if (!LandmarkModelReady() && !LandmarkModelFailed()) {
      if (OnGuiThread()) {
        std::thread loader([] { LoadLandmarkModel(); });
        loader.join();
      } else {
        LoadLandmarkModel();
      }
    }
    LandmarkModelFailed(&result.ModelProblem);
    result.Landmarks = PlaceLandmarks(full, result.FaceBox);
    TEye le{}, re{};
    const bool cascadeEyes = FindEyes(c, full, result.FaceBox, le, re);
    if (result.Landmarks.Valid) {
      const TLandmarks& l = result.Landmarks;
      result.EyesFound = true;
      result.ChinMeasured = true;
      result.LeftEyeX = l.LeftEye.x();
      result.LeftEyeY = l.LeftEye.y();
      result.RightEyeX = l.RightEye.x();
      result.RightEyeY = l.RightEye.y();
      result.RollDegrees = l.RollDegrees;
      result.TurnedAway = l.Asymmetry > kTurnedAwayAsymmetry;
      m.EyeY = (l.LeftEye.y() + l.RightEye.y()) / 2;
      m.CentreX = (l.LeftEye.x() + l.RightEye.x()) / 2;
      m.HasEyes = true;
      m.ChinY = l.Chin.y();
      if (cascadeEyes) {
        result.HasSecondEyeLine = true;
        result.SecondEyeY = (le.Y + re.Y) / 2;
      }
      MeasureCrown(bgraImage, result);
    } else if (cascadeEyes) {
      result.EyesFound = true;
      result.LeftEyeX = le.X;
      result.LeftEyeY = le.Y;
      result.RightEyeX = re.X;
      result.RightEyeY = re.Y;
      result.RollDegrees = std::atan2(re.Y - le.Y, re.X - le.X) * 180.0 / M_PI;
      m.EyeY = (le.Y + re.Y) / 2;
      m.CentreX = (le.X + re.X) / 2;
      m.HasEyes = true;
      // The distance between the pupils is the steadiest measure of the face's size.
      const double eyes = std::hypot(re.X - le.X, re.Y - le.Y);
      m.ChinY = m.EyeY + kChinBelowEyesIod * eyes;
      m.CrownY = m.EyeY - kCrownAboveEyesIod * eyes;
    } else {
      m.EyeY = fy + kEyeInBox * fh;
      m.CentreX = fx + fw / 2;
      m.ChinY = m.EyeY + kChinBelowEyes * fh;
      m.CrownY = m.EyeY - kCrownAboveEyes * fh;
    }

    if (!result.Landmarks.Valid) {
      // Without landmarks: the older colour model of hair and background, an estimate.
      bool atEdge = false;
      const double crown = FindCrown(full, m.CentreX, m.EyeY, fw, fh, atEdge);
      result.CrownAtEdge = atEdge;
      if (crown >= 0 && crown < m.EyeY - 0.45 * fh && crown > m.EyeY - 1.5 * fh) {
        m.CrownY = crown;
        result.CrownFromHair = true;
      }
    }
  } catch (const std::exception& e) {
    // A failure inside OpenCV or out of memory on a huge photo leaves the photo unexamined,
    // which is not the same as a photo without a face. Nothing escapes to the worker.
    result.Available = false;
    result.FaceCount = 0;
    const auto* cvError = dynamic_cast<const cv::Exception*>(&e);
    const bool memory = dynamic_cast<const std::bad_alloc*>(&e) != nullptr ||
                        (cvError && cvError->code == cv::Error::StsNoMem);
    result.Problem = memory ? QStringLiteral("메모리가 부족하여 사진에서 얼굴을 찾지 못했습니다.")
                            : QStringLiteral("사진을 분석하지 못해 사진 점검을 할 수 없습니다.");
  }
  return result;
}

}  // namespace Kestrin

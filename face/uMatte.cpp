#include "face/uMatte.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace Kestrin {

namespace {

// The hard separation's copy: its long side. GrabCut's cost grows with its pixels.
constexpr int kCoarseLongSide = 320;
constexpr int kGrabCutRounds = 4;
// The working copy of the soft matte: about this many pixels at most.
constexpr double kWorkPixels = 1.2e6;
// Below this share of background pixels there is nothing to replace.
constexpr double kMinBackgroundShare = 0.04;
// Colours closer than this (RGB distance, 0..255) cannot tell person from background.
constexpr double kLowContrast = 24.0;
// The share of the head's edge with such colours above which the head cannot be told apart.
constexpr double kLowContrastShare = 0.25;
// A background with more than this share of its seeds on edges stronger than kStrongEdge
// (Sobel magnitude of the grey levels) is a busy room, not a wall.
constexpr double kStrongEdge = 60.0;
constexpr double kBusyEdgeShare = 0.005;
// On a plain wall, the share of the way from the eyes to the chin below which clothes may
// rise beside the neck.
constexpr double kCollarRise = 0.3;
// How far beside the jaw line (face widths) an ear is looked for.
constexpr double kEarReach = 0.12;
// What the separation gave the background kEarRestoreReach face widths beside the jaw is an
// ear where its colour is within kEarColour (Lab, lightness weighted by kEarLightness) of the
// face's nearby and kEarApart times as far from the background's beyond kEarClear face widths
// around that strip (kEarClearRows above and below it).
constexpr double kEarRestoreReach = 0.25;
constexpr double kEarColour = 15.0;
constexpr double kEarLightness = 0.3;
constexpr double kEarApart = 1.5;
constexpr double kEarClear = 0.06;
constexpr double kEarClearRows = 0.2;
// Beside the head in a busy room: a person pixel whose colour is farther than this (RGB
// distance) from every surely-person pixel within kLocalReach face widths, and nearer to a
// background pixel there, is background.
constexpr double kForeignColour = 30.0;
constexpr double kLocalReach = 0.3;
// What GrabCut gave the background in the head's area is the person's where its colour is
// farther than kOwnColourApart from every surely-background pixel within kOwnReach face widths
// (and much nearer to a surely-person one).
constexpr double kOwnReach = 1.2;
constexpr double kOwnColourApart = 20.0;
// Looked for only this many face widths above the eyes (above the brows, where a cap sits;
// beside the eyes a room's wall of skin's colour shows between books).
constexpr double kOwnAboveEyes = 0.4;
// A colour farther than this from every surely-person pixel there (a book's red or blue
// spine beside a cheek) is background even where no background pixel near it shows it.
constexpr double kAlienColour = 60.0;
// Those looked at: person pixels within this many face widths of the separation's edge (looking
// deeper takes a cap's light top too), down to kForeignRows face widths below the chin (books
// and shelves stand beside the neck too), in a few passes, each learning from the background
// the last one found.
constexpr double kForeignDepth = 0.12;
constexpr double kForeignRows = 0.6;
constexpr int kForeignPasses = 3;
// Upright bars beside the head in a room: at least kBarReach face widths long, with another
// colour kBarWidth face widths to either side; their pixels are taken out of the person up to
// kBarDepth face widths inside its edge.
constexpr double kBarReach = 0.3;
constexpr double kBarWidth = 0.06;
constexpr double kBarDepth = 0.15;
// Clothes that the colour models gave a plain wall: the wall is followed by steps of at most
// kWallStep (RGB distance between neighbours, on the small copy); what it does not reach
// beside the person, off the photo's edge, at least kCutOffThickness pixels thick, at most
// kCutOffArea face widths squared and farther than kOwnColour from the wall around it, is the
// person's.
constexpr double kWallStep = 8.0;
constexpr float kCutOffThickness = 2.0f;
constexpr double kCutOffArea = 0.1;
constexpr double kOwnColour = 15.0;
// Where the face measurement read the top of the head with confidence, the head is surely the
// person from this many face widths below it down to the forehead, over this many face widths
// either side of the middle: a cap's light top or hair before a window of its colour is kept.
constexpr double kCrownSeedMargin = 0.1;
constexpr double kCrownSeedHalfWidth = 0.15;
// The fewest sure-background pixels (a share of the photo) to learn the background's colours
// from; with fewer, the ovals around the head shrink by a step at a time, down to a limit.
constexpr double kFewestSeeds = 0.002;
constexpr double kOvalStep = 0.05;
constexpr double kTightestOvals = 0.75;
// How far (face widths) the soft matte's band reaches on either side of the hair's edge on
// a wall, where strands reach out, and in a room into the hair (outward there it is no wider
// than elsewhere).
constexpr double kHairBand = 0.05;
constexpr double kRoomHairBand = 0.04;
// The soft matte trusts a pixel's colour by how far apart the person's and the background's
// colours are: the weight is d²/(d² + kColourNoise²).
constexpr double kColourNoise = 16.0;
// A part of a room is plain where fewer than kPlainEdgeShare of its pixels within kPlainReach
// face widths lie on strong edges.
constexpr double kPlainReach = 0.1;
constexpr double kPlainEdgeShare = 0.02;

// The face's geometry in some copy's pixels.
struct TFaceGeometry {
  cv::Point2d Eyes, Chin;
  double Width = 0;
  std::vector<cv::Point2d> Outline;  // jaw and brows, when the landmarks are there
  double Crown = -1;                 // the top of the head's row, when measured surely

  TFaceGeometry Scaled(double s) const {
    TFaceGeometry g;
    g.Eyes = Eyes * s;
    g.Chin = Chin * s;
    g.Width = Width * s;
    g.Crown = Crown < 0 ? Crown : Crown * s;
    for (const cv::Point2d& p : Outline) g.Outline.push_back(p * s);
    return g;
  }
};

bool GeometryOf(const TFaceResult& face, TFaceGeometry& g) {
  if (face.Landmarks.Valid) {
    const auto& p = face.Landmarks.Points;
    // The middle of the two eye openings (not the pupils): the seeds are laid out from it.
    cv::Point2d eyes;
    for (int i = 36; i <= 47; ++i) eyes += cv::Point2d(p[i].x(), p[i].y()) / 12.0;
    g.Eyes = eyes;
    g.Chin = cv::Point2d(face.Landmarks.Chin.x(), face.Landmarks.Chin.y());
    g.Width = std::hypot(p[16].x() - p[0].x(), p[16].y() - p[0].y());
    for (int i = 0; i < 27; ++i) g.Outline.emplace_back(p[i].x(), p[i].y());
  } else {
    // The older estimates: the face box, the eye line and the chin of the marks.
    const QRectF& b = face.FaceBox;
    g.Eyes = cv::Point2d(face.Marks.CentreX, face.Marks.EyeY);
    g.Chin = cv::Point2d(face.Marks.CentreX, face.Marks.ChinY);
    g.Width = b.width();
  }
  if (face.CrownMeasured && !face.CrownUncertain) g.Crown = face.Marks.CrownY;
  return g.Width >= 8 && g.Chin.y > g.Eyes.y;
}

// The photo as an 8-bit BGRA matrix over its own pixels (converted when it has another format).
cv::Mat Wrap(const QImage& image, QImage& keep) {
  keep = image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32
             ? image
             : image.convertToFormat(QImage::Format_RGB32);
  return cv::Mat(keep.height(), keep.width(), CV_8UC4, const_cast<uchar*>(keep.constBits()),
                 static_cast<size_t>(keep.bytesPerLine()));
}

// Spreads the colours of the pixels where weight > 0 over the whole picture: each pixel
// without weight gets the colours of the nearest weighted pixels, smoothly (a pyramid that
// averages down and fills up).
cv::Mat Spread(const cv::Mat& colours, const cv::Mat& weight) {
  cv::Mat weight3;
  cv::merge(std::vector<cv::Mat>{weight, weight, weight}, weight3);
  std::vector<cv::Mat> sums{colours.mul(weight3)};
  std::vector<cv::Mat> weights{weight.clone()};
  while (sums.back().cols > 1 || sums.back().rows > 1) {
    const cv::Size half((sums.back().cols + 1) / 2, (sums.back().rows + 1) / 2);
    cv::Mat s, w;
    cv::resize(sums.back(), s, half, 0, 0, cv::INTER_AREA);
    cv::resize(weights.back(), w, half, 0, 0, cv::INTER_AREA);
    sums.push_back(s);
    weights.push_back(w);
  }
  cv::Mat filled;
  for (int level = static_cast<int>(sums.size()) - 1; level >= 0; --level) {
    const cv::Mat& s = sums[static_cast<size_t>(level)];
    const cv::Mat& w = weights[static_cast<size_t>(level)];
    cv::Mat up;
    if (!filled.empty()) cv::resize(filled, up, s.size(), 0, 0, cv::INTER_LINEAR);
    cv::Mat out(s.size(), CV_32FC3);
    for (int y = 0; y < s.rows; ++y) {
      const auto* sr = s.ptr<cv::Vec3f>(y);
      const float* wr = w.ptr<float>(y);
      const cv::Vec3f* ur = up.empty() ? nullptr : up.ptr<cv::Vec3f>(y);
      auto* o = out.ptr<cv::Vec3f>(y);
      for (int x = 0; x < s.cols; ++x) {
        const float a = std::min(1.0f, wr[x] * 4);
        const cv::Vec3f own = wr[x] > 1e-6f ? sr[x] / wr[x] : cv::Vec3f();
        o[x] = ur ? a * own + (1 - a) * ur[x] : own;
      }
    }
    filled = out;
  }
  return filled;
}

// The alpha a colour c has between the background b and the person f, and how far it can be
// trusted (0..1).
inline void Unmix(const cv::Vec3f& c, const cv::Vec3f& b, const cv::Vec3f& f, float& alpha,
                  float& trust) {
  const cv::Vec3f d = f - b;
  const float dd = d.dot(d);
  alpha = dd > 1e-3f ? std::clamp((c - b).dot(d) / dd, 0.0f, 1.0f) : 0.5f;
  trust = dd / (dd + static_cast<float>(kColourNoise * kColourNoise));
}

// Bilinear sample of a CV_32FC3 picture at (x, y), clamped to its edge.
inline cv::Vec3f Sample(const cv::Mat& m, float x, float y) {
  x = std::clamp(x, 0.0f, static_cast<float>(m.cols - 1));
  y = std::clamp(y, 0.0f, static_cast<float>(m.rows - 1));
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  const int x1 = std::min(x0 + 1, m.cols - 1), y1 = std::min(y0 + 1, m.rows - 1);
  const float fx = x - x0, fy = y - y0;
  const auto* r0 = m.ptr<cv::Vec3f>(y0);
  const auto* r1 = m.ptr<cv::Vec3f>(y1);
  return (1 - fy) * ((1 - fx) * r0[x0] + fx * r0[x1]) + fy * ((1 - fx) * r1[x0] + fx * r1[x1]);
}

QImage ToQImage(const cv::Mat& bgrFloat) {
  QImage out(bgrFloat.cols, bgrFloat.rows, QImage::Format_RGB32);
  for (int y = 0; y < bgrFloat.rows; ++y) {
    const auto* s = bgrFloat.ptr<cv::Vec3f>(y);
    auto* d = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < bgrFloat.cols; ++x) {
      const auto c = [&](int i) { return std::clamp(static_cast<int>(s[x][i] + 0.5f), 0, 255); };
      d[x] = qRgb(c(2), c(1), c(0));
    }
  }
  return out;
}

cv::Mat FromQImage(const QImage& image) {
  cv::Mat out(image.height(), image.width(), CV_32FC3);
  for (int y = 0; y < image.height(); ++y) {
    const auto* s = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    auto* d = out.ptr<cv::Vec3f>(y);
    for (int x = 0; x < image.width(); ++x)
      d[x] = cv::Vec3f(static_cast<float>(qBlue(s[x])), static_cast<float>(qGreen(s[x])),
                       static_cast<float>(qRed(s[x])));
  }
  return out;
}

// 255 where the grey levels have an edge stronger than kStrongEdge (Sobel magnitude).
cv::Mat StrongEdges(const cv::Mat& bgr) {
  cv::Mat grey, gx, gy, magnitude;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  cv::Sobel(grey, gx, CV_32F, 1, 0);
  cv::Sobel(grey, gy, CV_32F, 0, 1);
  cv::magnitude(gx, gy, magnitude);
  return magnitude > kStrongEdge;
}

// True when the background seeds show a room rather than a wall: more than a few of them
// on strong edges.
bool BusyBackground(const cv::Mat& bgr, const cv::Mat& backgroundSeeds) {
  const int seeds = cv::countNonZero(backgroundSeeds);
  if (seeds == 0) return false;
  const int edges = cv::countNonZero(StrongEdges(bgr) & backgroundSeeds);
  return edges > kBusyEdgeShare * seeds;
}

// The strips just outside the jaw line from the eyes' height to below the nose (landmarks 0-3
// and 13-16), reaching `reach` face widths out, where the ears are; with toBrows they reach up
// to the brows' height, where an ear's top may be. Empty without landmarks.
cv::Mat EarZone(const cv::Size& size, const TFaceGeometry& g, double reach, bool toBrows) {
  cv::Mat zone(size, CV_8U, cv::Scalar(0));
  if (g.Outline.size() < 27) return zone;
  const auto P = [](double x, double y) {
    return cv::Point(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
  };
  for (int side = 0; side < 2; ++side) {
    const int first = side == 0 ? 0 : 13;
    const int top = side == 0 ? 0 : 16;    // the jaw's point at the eyes' height
    const int brow = side == 0 ? 17 : 26;  // the brow's outer end
    const double out = (side == 0 ? -reach : reach) * g.Width;
    std::vector<cv::Point> strip;
    for (int i = first; i < first + 4; ++i) strip.push_back(P(g.Outline[i].x, g.Outline[i].y));
    const double browY = std::min(g.Outline[top].y, g.Outline[brow].y);
    if (toBrows) {
      // Listed from the jaw's lowest point up (left) or from the eyes' height down (right):
      // the brow's corner goes next to the point at the eyes' height.
      const cv::Point up = P(g.Outline[top].x, browY), upOut = P(g.Outline[top].x + out, browY);
      if (side == 0) {
        strip.insert(strip.begin(), up);
        strip.insert(strip.begin(), upOut);
      } else {
        strip.push_back(up);
        strip.push_back(upOut);
      }
    }
    for (int i = first + 3; i >= first; --i)
      strip.push_back(P(g.Outline[i].x + out, g.Outline[i].y));
    cv::fillPoly(zone, std::vector<std::vector<cv::Point>>{strip}, cv::Scalar(255));
  }
  return zone;
}

// Marks as probably the person the pixels of the face's colours in the ears' strips, and lets
// the person reach there.
void SeedEars(const cv::Mat& bgr, const TFaceGeometry& g, cv::Mat& mask, cv::Mat& possible) {
  const cv::Mat zone = EarZone(mask.size(), g, kEarReach, false);
  if (cv::countNonZero(zone) == 0) return;
  // The person's colours: their mean and spread over the surely-person seeds (face, neck).
  cv::Scalar mean, sd;
  cv::meanStdDev(bgr, mean, sd, mask == cv::GC_FGD);
  const double spread = std::sqrt(sd[0] * sd[0] + sd[1] * sd[1] + sd[2] * sd[2]) + 8;
  for (int y = 0; y < mask.rows; ++y) {
    const uchar* z = zone.ptr<uchar>(y);
    const auto* c = bgr.ptr<cv::Vec3b>(y);
    uchar* m = mask.ptr<uchar>(y);
    uchar* p = possible.ptr<uchar>(y);
    for (int x = 0; x < mask.cols; ++x) {
      if (!z[x]) continue;
      const double d0 = c[x][0] - mean[0], d1 = c[x][1] - mean[1], d2 = c[x][2] - mean[2];
      if (std::sqrt(d0 * d0 + d1 * d1 + d2 * d2) < spread) {
        m[x] = cv::GC_PR_FGD;
        p[x] = 255;
      }
    }
  }
}

// The least apart(colour at (x, y), colour of a pixel of set) over the pixels of set within
// r of (x, y), looked at on every step-th row and column (a fifteenth of the reach: the sets
// are areas, not lines); none where set has no pixel there.
template <class D, class F>
D NearestInSet(const cv::Mat& colours, const cv::Mat& set, int x, int y, int r, D none, F&& apart) {
  D best = none;
  const int step = std::max(1, r / 15);
  const cv::Vec3b c = colours.at<cv::Vec3b>(y, x);
  for (int v = std::max(0, y - r); v <= std::min(colours.rows - 1, y + r); v += step) {
    const uchar* sr = set.ptr<uchar>(v);
    const auto* cc = colours.ptr<cv::Vec3b>(v);
    for (int u = std::max(0, x - r); u <= std::min(colours.cols - 1, x + r); u += step)
      if (sr[u]) best = std::min(best, apart(c, cc[u]));
  }
  return best;
}

// Adds to the person the parts of found that touch it.
void AddTouching(const cv::Mat& found, cv::Mat& person) {
  cv::Mat labels;
  const int n = cv::connectedComponents(found, labels, 8);
  if (n < 2) return;
  std::vector<char> touches(static_cast<size_t>(n), 0);
  cv::Mat grown;
  cv::dilate(person, grown, cv::Mat());
  for (int y = 0; y < person.rows; ++y)
    for (int x = 0; x < person.cols; ++x)
      if (labels.at<int>(y, x) && grown.at<uchar>(y, x))
        touches[static_cast<size_t>(labels.at<int>(y, x))] = 1;
  for (int y = 0; y < person.rows; ++y)
    for (int x = 0; x < person.cols; ++x) {
      const int k = labels.at<int>(y, x);
      if (k && touches[static_cast<size_t>(k)]) person.at<uchar>(y, x) = 255;
    }
}

// Beside the jaw up to the brows, what the separation gave the background but whose colour is
// much nearer to the face's close by than to the background's around the ear is an ear. Before
// a wall of nearly the skin's colour (a beige room) GrabCut's colour models take a lit ear for
// the wall; its tint still sets it apart: an ear is pink where such a wall is yellow, so the
// colours are compared in Lab with lightness counting for less than the tint. The background
// is looked at beyond the ear's reach, where no part of the ear can stand for it. Only what
// touches the person is taken.
void RestoreEars(const cv::Mat& bgr, cv::Mat& person, const cv::Mat& mask, const TFaceGeometry& g) {
  const cv::Size size = bgr.size();
  const cv::Mat zone = EarZone(size, g, kEarRestoreReach, true);
  const cv::Mat lost = zone & (person == 0);
  if (cv::countNonZero(lost) == 0) return;
  // Around the ear: the zone a little wider, and higher and lower.
  const int grow = std::max(1, static_cast<int>(kEarClear * g.Width));
  const int rise = std::max(1, static_cast<int>(kEarClearRows * g.Width));
  cv::Mat around;
  cv::dilate(zone, around, cv::getStructuringElement(cv::MORPH_RECT, {2 * grow + 1, 2 * grow + 1}));
  cv::dilate(around, around, cv::getStructuringElement(cv::MORPH_RECT, {1, 2 * rise + 1}));
  const cv::Mat face = mask == cv::GC_FGD;
  const cv::Mat wall = (person == 0) & (around == 0);
  cv::Mat lab;
  cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab);
  const auto apart = [](const cv::Vec3b& p, const cv::Vec3b& q) {
    // 8-bit lightness counts 100/255 Lab units a step, weighted by kEarLightness.
    constexpr double kL = kEarLightness * 100.0 / 255.0;
    const double dl = (p[0] - q[0]) * kL, da = p[1] - q[1], db = p[2] - q[2];
    return dl * dl + da * da + db * db;
  };
  const auto nearest = [&](const cv::Mat& set, int x, int y, int r) {
    return NearestInSet(lab, set, x, y, r, 1e18, apart);
  };
  const int rFace = std::max(3, static_cast<int>(kLocalReach * g.Width));
  const int rWall = 2 * rFace;
  cv::Mat ear(size, CV_8U, cv::Scalar(0));
  cv::parallel_for_(cv::Range(0, size.height), [&](const cv::Range& range) {
    for (int y = range.start; y < range.end; ++y) {
      const uchar* l = lost.ptr<uchar>(y);
      uchar* e = ear.ptr<uchar>(y);
      for (int x = 0; x < size.width; ++x) {
        if (!l[x]) continue;
        const double toFace = nearest(face, x, y, rFace);
        if (toFace >= kEarColour * kEarColour) continue;
        if (kEarApart * kEarApart * toFace < nearest(wall, x, y, rWall)) e[x] = 255;
      }
    }
  });
  // An ear ends with background beyond it. On each row, outward of the last pixel of the strip
  // that the background's colours keep, nothing is taken: a wall that takes the skin's tint
  // (a gradient's cream end beside the ear, up to the photo's edge) leaves none there.
  const int middle = static_cast<int>(std::lround(g.Eyes.x));
  for (int y = 0; y < size.height; ++y) {
    const uchar* l = lost.ptr<uchar>(y);
    uchar* e = ear.ptr<uchar>(y);
    for (int side = 0; side < 2; ++side) {
      const int from = side == 0 ? 0 : size.width - 1, to = std::clamp(middle, 0, size.width - 1);
      const int dir = side == 0 ? 1 : -1;
      int x = from;
      while (x != to && !(l[x] && !e[x])) x += dir;  // outermost background of the strip
      for (int u = from; u != x; u += dir) e[u] = 0;
    }
  }
  AddTouching(ear, person);
}

// Above the given row, the separation's person pixels near its edge whose colour no nearby
// surely-person pixel has, while a nearby background pixel has it, are background seen
// beside the head (books, a window bar): GrabCut's one colour model for the whole photo
// cannot tell them from the hair. The local models here are the pixels around each one.
void DropForeignColours(const cv::Mat& bgr, cv::Mat& person, const cv::Mat& seeds,
                        const TFaceGeometry& g, int lastRow) {
  const cv::Size size = bgr.size();
  const int r = std::max(3, static_cast<int>(kLocalReach * g.Width));
  // Surely person: the seeds, and what lies deep inside the separation's person.
  cv::Mat inside;
  cv::distanceTransform(person, inside, cv::DIST_L2, 3);
  const double deep = kForeignDepth * g.Width;
  const cv::Mat core = (seeds == cv::GC_FGD) | (inside > deep);
  cv::Mat outside;
  cv::distanceTransform(255 - person, outside, cv::DIST_L2, 3);
  const cv::Mat back = (outside > 2) & (person == 0);
  const int step = std::max(1, r / 10);
  const int rows = std::clamp(lastRow, 0, size.height);
  cv::Mat drop(size, CV_8U, cv::Scalar(0));
  cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& range) {
    for (int y = range.start; y < range.end; ++y) {
      const uchar* p = person.ptr<uchar>(y);
      const float* in = inside.ptr<float>(y);
      const cv::Vec3b* c = bgr.ptr<cv::Vec3b>(y);
      for (int x = 0; x < size.width; ++x) {
        if (!p[x] || in[x] > deep || seeds.at<uchar>(y, x) == cv::GC_FGD) continue;
        int bestCore = INT_MAX, bestBack = INT_MAX;
        for (int v = std::max(0, y - r); v <= std::min(size.height - 1, y + r); v += step) {
          const uchar* cr = core.ptr<uchar>(v);
          const uchar* br = back.ptr<uchar>(v);
          const cv::Vec3b* cc = bgr.ptr<cv::Vec3b>(v);
          for (int u = std::max(0, x - r); u <= std::min(size.width - 1, x + r); u += step) {
            if (!cr[u] && !br[u]) continue;
            const int d0 = c[x][0] - cc[u][0], d1 = c[x][1] - cc[u][1], d2 = c[x][2] - cc[u][2];
            const int d = d0 * d0 + d1 * d1 + d2 * d2;
            if (cr[u])
              bestCore = std::min(bestCore, d);
            else
              bestBack = std::min(bestBack, d);
          }
        }
        if (bestCore > kForeignColour * kForeignColour &&
            (bestBack < bestCore || bestCore > kAlienColour * kAlienColour))
          drop.at<uchar>(y, x) = 255;
      }
    }
  });
  person.setTo(0, drop);
}

// Above the given row, what GrabCut gave the background within the head's probable area
// whose colour lies much nearer to a surely-person pixel close by than to any surely-background
// pixel (the seeds outside the head's oval) within a wider reach is the person's: a cap's
// white rim before a light window of another tint, which the one colour model for the whole
// photo cannot tell from the window. Only what touches the person is taken.
void RestoreHeadColours(const cv::Mat& bgr, cv::Mat& person, const cv::Mat& mask,
                        const TFaceGeometry& g, int lastRow) {
  const cv::Size size = bgr.size();
  const int rows = std::clamp(lastRow, 0, size.height);
  cv::Mat lost = (mask == cv::GC_PR_BGD) & (person == 0);
  lost.rowRange(rows, size.height).setTo(0);
  if (cv::countNonZero(lost) == 0) return;
  const int rCore = std::max(3, static_cast<int>(kLocalReach * g.Width));
  const int rBack = std::max(3, static_cast<int>(kOwnReach * g.Width));
  cv::Mat inside;
  cv::distanceTransform(person, inside, cv::DIST_L2, 3);
  const cv::Mat core = (mask == cv::GC_FGD) | (inside > kForeignDepth * g.Width);
  const cv::Mat back = mask == cv::GC_BGD;
  cv::Mat own(size, CV_8U, cv::Scalar(0));
  cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& range) {
    for (int y = range.start; y < range.end; ++y) {
      const uchar* l = lost.ptr<uchar>(y);
      for (int x = 0; x < size.width; ++x) {
        if (!l[x]) continue;
        const auto nearest = [&](const cv::Mat& set, int r) {
          return NearestInSet(bgr, set, x, y, r, INT_MAX,
                              [](const cv::Vec3b& p, const cv::Vec3b& q) {
                                const int d0 = p[0] - q[0], d1 = p[1] - q[1], d2 = p[2] - q[2];
                                return d0 * d0 + d1 * d1 + d2 * d2;
                              });
        };
        const int bestCore = nearest(core, rCore);
        if (bestCore > kForeignColour * kForeignColour) continue;
        const int bestBack = nearest(back, rBack);
        if (bestBack > kOwnColourApart * kOwnColourApart && 4 * bestCore < bestBack)
          own.at<uchar>(y, x) = 255;
      }
    }
  });
  AddTouching(own, person);
}

// Above the given row in a room: person pixels near the separation's edge (kBarDepth face
// widths) that lie on a thin upright bar are background: a window bar or a door frame of the
// hair's colour beside the head, which the cut joins to the hair. A bar is found where a
// pixel's colour (within kForeignColour) runs on straight up and down for kBarReach face
// widths with another colour kBarWidth face widths to its left and right, both outside the
// person (a line of shade at the face's edge has the face on one side). From there it is
// followed up and down as long as one side still has another colour outside the person: the
// hair against a window bar has the bar's colour on the other side. Where the bar goes behind
// the hair it is left. Level bars (a rail, a shelf) are left alone: they run into the hair
// across its edge, where hair of their colour cannot be told from them.
void DropUprightBars(const cv::Mat& bgr, cv::Mat& person, const cv::Mat& seeds,
                     const TFaceGeometry& g, int lastRow) {
  const cv::Size size = bgr.size();
  const int reach = std::max(3, static_cast<int>(kBarReach * g.Width));
  const int side = std::max(2, static_cast<int>(kBarWidth * g.Width));
  const double deep = kBarDepth * g.Width;
  const int limit = static_cast<int>(kForeignColour * kForeignColour);
  const int rows = std::clamp(lastRow, 0, size.height);
  cv::Mat inside;
  cv::distanceTransform(person, inside, cv::DIST_L2, 3);
  const auto near = [&](const cv::Vec3b& a, const cv::Vec3b& b) {
    const int d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
    return d0 * d0 + d1 * d1 + d2 * d2 <= limit;
  };
  cv::Mat drop(size, CV_8U, cv::Scalar(0));
  for (int y = 0; y < rows; ++y)
    for (int x = side; x < size.width - side; ++x) {
      const cv::Vec3b own = bgr.at<cv::Vec3b>(y, x);
      // Whether row v has another colour side pixels to the left (-1) or right (+1), and
      // whether that is outside the person too.
      const auto differs = [&](int v, int to) {
        return !near(bgr.at<cv::Vec3b>(v, x + to * side), own);
      };
      const auto open = [&](int v, int to) {
        return differs(v, to) && !person.at<uchar>(v, x + to * side);
      };
      if (!open(y, -1) || !open(y, 1)) continue;
      int run = 1;
      for (int dir = -1; dir <= 1 && run < reach; dir += 2)
        for (int v = y + dir; run < reach && v >= 0 && v < size.height; v += dir) {
          if (!near(bgr.at<cv::Vec3b>(v, x), own) || !differs(v, -1) || !differs(v, 1)) break;
          ++run;
        }
      if (run < reach) continue;
      for (int dir = -1; dir <= 1; dir += 2)
        for (int v = y; v >= 0 && v < rows; v += dir) {
          if (!near(bgr.at<cv::Vec3b>(v, x), own) || !(open(v, -1) || open(v, 1))) break;
          if (person.at<uchar>(v, x) && inside.at<float>(v, x) <= deep &&
              seeds.at<uchar>(v, x) != cv::GC_FGD)
            drop.at<uchar>(v, x) = 255;
        }
    }
  person.setTo(0, drop);
}

// On a plain wall, below the given row: what the cut gave the background, but what the wall
// does not reach from the surely-background seeds by small colour steps, is thicker than an
// edge's blur, is no larger than a collar, stays off the photo's edge and has a colour of its
// own beside the wall around it, is the person's. A collar ring of nearly the wall's grey, cut
// off by the colour models, stands apart from the wall by a clear edge; a soft shadow and the
// wall's light do not, a patch of wall that a thin line cuts off has the wall's colour, and a
// thing beside the shoulder that the frame cuts (a flag, a door) goes on beyond the photo.
void RestoreCutOffClothes(const cv::Mat& bgr, const cv::Mat& mask, cv::Mat& person, int fromRow,
                          double faceWidth) {
  const cv::Size size = bgr.size();
  const auto step2 = [&](cv::Point p, cv::Point q) {
    const cv::Vec3b a = bgr.at<cv::Vec3b>(p), b = bgr.at<cv::Vec3b>(q);
    const int d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
    return d0 * d0 + d1 * d1 + d2 * d2;
  };
  constexpr int kLimit = static_cast<int>(kWallStep * kWallStep);
  cv::Mat reached = (mask == cv::GC_BGD) & (person == 0);
  std::vector<cv::Point> queue;
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x)
      if (reached.at<uchar>(y, x)) queue.emplace_back(x, y);
  const cv::Point steps[4] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  const cv::Rect frame(cv::Point(), size);
  while (!queue.empty()) {
    const cv::Point p = queue.back();
    queue.pop_back();
    for (const cv::Point& d : steps) {
      const cv::Point q = p + d;
      if (!frame.contains(q) || reached.at<uchar>(q) || person.at<uchar>(q) || step2(p, q) > kLimit)
        continue;
      reached.at<uchar>(q) = 255;
      queue.push_back(q);
    }
  }
  cv::Mat cutOff = (person == 0) & (reached == 0);
  cutOff.rowRange(0, std::clamp(fromRow, 0, size.height)).setTo(0);
  cv::Mat labels, depth;
  const int n = cv::connectedComponents(cutOff, labels, 4);
  cv::distanceTransform(cutOff, depth, cv::DIST_L2, 3);
  struct TPart {
    float Depth = 0;
    cv::Vec3d Own, Wall;
    int OwnCount = 0, WallCount = 0;
    bool Touches = false, AtBorder = false;
  };
  std::vector<TPart> parts(static_cast<size_t>(n));
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x) {
      const int l = labels.at<int>(y, x);
      if (l == 0) continue;
      TPart& part = parts[static_cast<size_t>(l)];
      part.Depth = std::max(part.Depth, depth.at<float>(y, x));
      part.Own += cv::Vec3d(bgr.at<cv::Vec3b>(y, x));
      ++part.OwnCount;
      for (const cv::Point& d : steps) {
        const cv::Point q(x + d.x, y + d.y);
        if (!frame.contains(q)) {
          part.AtBorder = true;
          continue;
        }
        if (person.at<uchar>(q)) part.Touches = true;
        if (reached.at<uchar>(q)) {
          part.Wall += cv::Vec3d(bgr.at<cv::Vec3b>(q));
          ++part.WallCount;
        }
      }
    }
  std::vector<char> restore(static_cast<size_t>(n), 0);
  const double largest = kCutOffArea * faceWidth * faceWidth;
  for (size_t i = 1; i < parts.size(); ++i) {
    const TPart& part = parts[i];
    if (!part.Touches || part.AtBorder || part.WallCount == 0 || part.Depth < kCutOffThickness ||
        part.OwnCount > largest)
      continue;
    const cv::Vec3d d = part.Own / part.OwnCount - part.Wall / part.WallCount;
    restore[i] = std::sqrt(d.dot(d)) > kOwnColour;
  }
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x)
      if (restore[static_cast<size_t>(labels.at<int>(y, x))]) person.at<uchar>(y, x) = 255;
}

// The hard separation on the small copy: 255 person, 0 background.
// Empty when it fails; noBackground is set when no part of the photo is surely background,
// busy when the background is a room rather than a wall.
cv::Mat SeparateCoarse(const cv::Mat& bgr, const TFaceGeometry& g, bool& noBackground, bool& busy) {
  noBackground = false;
  busy = false;
  const cv::Size size = bgr.size();
  const double w = g.Width, ex = g.Eyes.x, ey = g.Eyes.y, cy = g.Chin.y;
  const auto P = [](double x, double y) {
    return cv::Point(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
  };
  cv::Mat mask(size, CV_8U, cv::Scalar(cv::GC_PR_BGD));
  // Probably the person: the head with its hair, the neck, and shoulders widening below it.
  cv::ellipse(mask, P(ex, ey - 0.3 * w), cv::Size(static_cast<int>(0.8 * w), static_cast<int>(w)),
              0, 0, 360, cv::Scalar(cv::GC_PR_FGD), cv::FILLED);
  // The shoulders can rise to the mouth's height.
  const int shoulders = std::min(size.height, static_cast<int>(ey + 0.5 * (cy - ey)));
  const std::vector<cv::Point> body{P(ex - 0.5 * w, shoulders),    P(ex + 0.5 * w, shoulders),
                                    P(ex + 1.8 * w, cy + 0.6 * w), P(ex + 1.8 * w, size.height),
                                    P(ex - 1.8 * w, size.height),  P(ex - 1.8 * w, cy + 0.6 * w)};
  cv::fillConvexPoly(mask, body, cv::Scalar(cv::GC_PR_FGD));
  // Surely the person: the face inside its outline (shrunk, so no background at the cheeks),
  // the forehead (up to the measured crown's margin), the neck and the chest below it.
  if (g.Outline.size() >= 3) {
    std::vector<cv::Point> pts, hull;
    for (const cv::Point2d& p : g.Outline) pts.push_back(P(p.x, p.y));
    cv::convexHull(pts, hull);
    const cv::Moments mo = cv::moments(hull);
    if (mo.m00 > 0) {
      const cv::Point2d c(mo.m10 / mo.m00, mo.m01 / mo.m00);
      for (cv::Point& p : hull) p = P(c.x + 0.95 * (p.x - c.x), c.y + 0.95 * (p.y - c.y));
    }
    cv::fillConvexPoly(mask, hull, cv::Scalar(cv::GC_FGD));
  } else {
    cv::ellipse(mask, P(ex, (ey + cy) / 2),
                cv::Size(static_cast<int>(0.3 * w), static_cast<int>(0.45 * (cy - ey))), 0, 0, 360,
                cv::Scalar(cv::GC_FGD), cv::FILLED);
  }
  cv::rectangle(mask, P(ex - 0.25 * w, ey - 0.4 * w), P(ex + 0.25 * w, ey), cv::Scalar(cv::GC_FGD),
                cv::FILLED);
  if (g.Crown >= 0 && g.Crown + kCrownSeedMargin * w < ey - 0.4 * w)
    cv::rectangle(mask, P(ex - kCrownSeedHalfWidth * w, g.Crown + kCrownSeedMargin * w),
                  P(ex + kCrownSeedHalfWidth * w, ey - 0.4 * w), cv::Scalar(cv::GC_FGD),
                  cv::FILLED);
  cv::rectangle(mask, P(ex - 0.2 * w, cy), P(ex + 0.2 * w, cy + 0.35 * w), cv::Scalar(cv::GC_FGD),
                cv::FILLED);
  cv::rectangle(mask, P(ex - 0.8 * w, cy + 0.8 * w), P(ex + 0.8 * w, size.height),
                cv::Scalar(cv::GC_FGD), cv::FILLED);
  // Where the person may be at all: below the shoulders' height anywhere; above it what is
  // probably the person and a margin around it.
  cv::Mat possible(size, CV_8U, cv::Scalar(0));
  cv::ellipse(possible, P(ex, ey - 0.3 * w),
              cv::Size(static_cast<int>(0.92 * w), static_cast<int>(1.25 * w)), 0, 0, 360,
              cv::Scalar(255), cv::FILLED);
  possible.rowRange(shoulders, size.height).setTo(255);
  // Surely background: above the shoulders whatever lies outside a generous oval around any
  // head, the photo's edge beside and above the head (a tight portrait leaves little else; not
  // at the ears' height, where an ear may touch it), and everything far beside the shoulders.
  const double ox = ex, oy = ey - 0.3 * w;
  const auto inOval = [&](int x, int y, double ax, double ay) {
    const double u = (x - ox) / ax, v = (y - oy) / ay;
    return u * u + v * v <= 1;
  };
  const int border = std::max(2, static_cast<int>(0.03 * w));
  // A tight portrait leaves few pixels outside the ovals, and from a handful GrabCut learns no
  // background and takes the whole photo for the person: there the ovals shrink until the
  // background has enough seeds.
  const cv::Mat unseeded = mask.clone();
  const int fewestSeeds = static_cast<int>(kFewestSeeds * static_cast<double>(mask.total()));
  for (int step = 0;; ++step) {
    const double k = 1 - kOvalStep * step;
    unseeded.copyTo(mask);
    for (int y = 0; y < size.height; ++y) {
      uchar* row = mask.ptr<uchar>(y);
      for (int x = 0; x < size.width; ++x) {
        // The top edge, and the side edges above the ears.
        const bool atEdge =
            y < border || (y < ey - 0.15 * w && (x < border || x >= size.width - border));
        if ((y < shoulders && !inOval(x, y, k * 0.95 * w, k * 1.3 * w)) ||
            (atEdge && !inOval(x, y, k * 0.88 * w, k * w)) || std::abs(x - ex) > 2.8 * w)
          row[x] = cv::GC_BGD;
      }
    }
    if (cv::countNonZero(mask == cv::GC_BGD) >= fewestSeeds || k <= kTightestOvals + 1e-9) break;
  }
  // A plain wall shows almost no strong edges; shelves, windows and furniture do.
  busy = BusyBackground(bgr, mask == cv::GC_BGD);
  // What has the face's colours just beside the jaw at the ears' height is the ears (GrabCut
  // alone loses a lit ear on a light wall, and one before a room's wall of skin's colour).
  SeedEars(bgr, g, mask, possible);
  // On a plain wall, clothes may rise beside the neck above the mouth's height (a high
  // collar, a raised shoulder): there, from a third of the way from the eyes to the chin, the
  // wall is left to the colours, and the shoulders probably reach up to the chin's height.
  if (!busy) {
    const int low = std::clamp(static_cast<int>(ey + kCollarRise * (cy - ey)), 0, shoulders);
    for (int y = low; y < shoulders; ++y) {
      uchar* row = mask.ptr<uchar>(y);
      for (int x = 0; x < size.width; ++x)
        if (row[x] == cv::GC_BGD && std::abs(x - ex) <= 2.8 * w) row[x] = cv::GC_PR_BGD;
    }
    possible.rowRange(low, shoulders).setTo(255);
    const std::vector<cv::Point> raised{
        P(ex - 0.5 * w, shoulders),   P(ex + 0.5 * w, shoulders),   P(ex + 1.8 * w, cy + 0.3 * w),
        P(ex + 1.8 * w, size.height), P(ex - 1.8 * w, size.height), P(ex - 1.8 * w, cy + 0.3 * w)};
    cv::Mat shoulderArea(size, CV_8U, cv::Scalar(0));
    cv::fillConvexPoly(shoulderArea, raised, cv::Scalar(255));
    mask.setTo(cv::GC_PR_FGD, shoulderArea & (mask == cv::GC_PR_BGD));
  }
  noBackground = cv::countNonZero(mask == cv::GC_BGD) < 16;
  if (noBackground || cv::countNonZero(mask == cv::GC_FGD) < 16) return {};
  cv::Mat bgModel, fgModel;
  // GrabCut starts its colour models from the thread's random generator: a fixed start gives
  // the same photo the same matte every time.
  cv::theRNG().state = 0x4B657374;
  cv::grabCut(bgr, mask, cv::Rect(), bgModel, fgModel, kGrabCutRounds, cv::GC_INIT_WITH_MASK);

  cv::Mat person = ((mask == cv::GC_FGD) | (mask == cv::GC_PR_FGD)) & possible;
  if (busy) {
    const int lastRow = std::max(shoulders, static_cast<int>(cy + kForeignRows * w));
    for (int pass = 0; pass < kForeignPasses; ++pass)
      DropForeignColours(bgr, person, mask, g, lastRow);
    DropUprightBars(bgr, person, mask, g, static_cast<int>(cy));
    RestoreHeadColours(bgr, person, mask, g, static_cast<int>(ey - kOwnAboveEyes * w));
  } else {
    RestoreCutOffClothes(bgr, mask, person, static_cast<int>(ey + kCollarRise * (cy - ey)), w);
  }
  RestoreEars(bgr, person, mask, g);
  // Only what is joined to the face by more than thin bridges (a window bar, a shelf edge of
  // the hair's colour), without islands of background colour in it. A plain wall has no such
  // things, while a thin part of the clothes (a collar's rim) may stand out beside the neck.
  const int thin = 2 * std::max(1, static_cast<int>(0.05 * w)) + 1;
  const cv::Mat round = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(thin, thin));
  cv::Mat thick, labels;
  if (busy)
    cv::morphologyEx(person, thick, cv::MORPH_OPEN, round);
  else
    thick = person;
  cv::connectedComponents(thick, labels, 4);
  const cv::Point face = P(ex, (ey + cy) / 2);
  const int faceLabel = face.inside(cv::Rect(cv::Point(), size)) ? labels.at<int>(face) : 0;
  if (faceLabel == 0) return {};
  cv::Mat joined = labels == faceLabel;
  cv::dilate(joined, joined, round);
  person &= joined;
  cv::connectedComponents(person, labels, 4);
  person = labels == labels.at<int>(face);
  cv::Mat background = 255 - person, bgLabels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(background, bgLabels, stats, centroids, 4);
  const int small = std::max(4, static_cast<int>(0.05 * w * w));
  for (int i = 1; i < n; ++i) {
    const cv::Rect r(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                     stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
    const bool atBorder = r.x == 0 || r.y == 0 || r.br().x == size.width || r.br().y == size.height;
    if (!atBorder && stats.at<int>(i, cv::CC_STAT_AREA) < small) person.setTo(255, bgLabels == i);
  }
  return person;
}

}  // namespace

QColor BackgroundWhite() {
  return QColor(255, 255, 255);
}
QColor BackgroundLightGrey() {
  return QColor(0xDC, 0xDC, 0xDC);
}
QColor BackgroundLightBlue() {
  return QColor(0xD6, 0xE8, 0xF5);
}

QColor BackgroundForType(int type) {
  // Catalog indexes of the types whose standard asks for a white background.
  constexpr int kPassportType = 2, kUsPassportType = 3;
  return type == kPassportType || type == kUsPassportType ? BackgroundWhite()
                                                          : BackgroundLightBlue();
}

TMatte MattePerson(const QImage& photo, const TFaceResult& face) {
  TMatte out;
  try {
    if (photo.isNull() || photo.width() < 32 || photo.height() < 32) {
      out.Problem = QStringLiteral("사진이 너무 작아 배경을 바꿀 수 없습니다");
      return out;
    }
    if (!face.HasFace()) {
      out.Problem = face.Available ? QStringLiteral("얼굴을 찾지 못해 배경을 바꿀 수 없습니다")
                                   : face.Problem;
      return out;
    }
    if (face.FaceCount > 1) {
      out.Problem = QStringLiteral("사진에 얼굴이 여럿 있어 배경을 바꿀 수 없습니다");
      return out;
    }
    TFaceGeometry geometry;
    if (!GeometryOf(face, geometry)) {
      out.Problem = QStringLiteral("얼굴이 너무 작아 배경을 바꿀 수 없습니다");
      return out;
    }
    QImage keep;
    const cv::Mat full = Wrap(photo, keep);
    if (full.empty()) throw std::bad_alloc();  // the conversion found no memory
    const double pixels = static_cast<double>(full.cols) * full.rows;
    // A whole reduction factor: the reduction then averages whole blocks of pixels, fast.
    const int factor = std::max(1, static_cast<int>(std::ceil(std::sqrt(pixels / kWorkPixels))));
    const cv::Size workSize(std::max(1, full.cols / factor), std::max(1, full.rows / factor));
    const double workScale = 1.0 / factor;
    cv::Mat work4, work, workF;
    // The whole blocks of the photo: a last partial row or column of blocks is left out.
    const cv::Rect blocks(0, 0, workSize.width * factor, workSize.height * factor);
    if (factor > 1)
      cv::resize(full(blocks), work4, workSize, 0, 0, cv::INTER_AREA);
    else
      work4 = full;
    cv::cvtColor(work4, work, cv::COLOR_BGRA2BGR);
    work.convertTo(workF, CV_32FC3);
    const double coarseScale =
        std::min(1.0, kCoarseLongSide / static_cast<double>(std::max(work.cols, work.rows)));
    cv::Mat coarse;
    if (coarseScale < 1)
      cv::resize(work, coarse, cv::Size(), coarseScale, coarseScale, cv::INTER_AREA);
    else
      coarse = work;

    const TFaceGeometry g = geometry.Scaled(workScale * coarseScale);
    bool noBackground = false, busy = false;
    const cv::Mat personCoarse = SeparateCoarse(coarse, g, noBackground, busy);
    if (personCoarse.empty() && !noBackground) {
      out.Problem = QStringLiteral("사람과 배경을 나누지 못해 배경을 바꿀 수 없습니다");
      return out;
    }
    const double share = noBackground ? 0
                                      : 1.0 - cv::countNonZero(personCoarse) /
                                                  static_cast<double>(personCoarse.total());
    if (share < kMinBackgroundShare) {
      out.Problem = QStringLiteral("사진에 배경이 거의 보이지 않아 사람과 배경을 나눌 수 없습니다");
      return out;
    }

    // The edge band on the working copy: as wide as the small copy's pixels make the edge
    // uncertain, and wider over the hair, where strands reach out. In a room only on the
    // person's side where the room beyond is busy: there are shelves, books and window bars,
    // and a band reaching out there gives those of the hair's colour to the person, while one
    // reaching in still clears the room's bits the separation took into the hair.
    cv::Mat personWork;
    if (coarseScale < 1) {
      cv::Mat up;
      cv::resize(personCoarse, up, work.size(), 0, 0, cv::INTER_LINEAR);
      personWork = up > 127;
    } else {
      personWork = personCoarse;
    }
    const TFaceGeometry gw = geometry.Scaled(workScale);
    const double cell = 1 / coarseScale;
    const float edgeBand = static_cast<float>(std::max({2.5, 1.2 * cell, 0.015 * gw.Width}));
    const float hairBand = static_cast<float>(
        std::max<double>(edgeBand, (busy ? kRoomHairBand : kHairBand) * gw.Width));
    const float hairBandOut = busy ? edgeBand : hairBand;
    cv::Mat inside, outside;
    cv::distanceTransform(personWork, inside, cv::DIST_L2, 3);
    cv::distanceTransform(255 - personWork, outside, cv::DIST_L2, 3);
    const int hairRows = static_cast<int>(gw.Chin.y - 0.2 * gw.Width);
    // In a room, the parts of it beside the hair that are plain (a stretch of wall above the
    // head, between the shelves) take the wall's wider band outward, where strands reach out:
    // plain where few of the room's pixels within kPlainReach face widths, beyond the band,
    // lie on strong edges.
    cv::Mat plainRoom;
    if (busy) {
      const cv::Mat room = outside > hairBand;
      cv::Mat edges, roomF;
      const cv::Mat roomEdges = StrongEdges(work) & room;
      roomEdges.convertTo(edges, CV_32F, 1 / 255.0);
      room.convertTo(roomF, CV_32F, 1 / 255.0);
      const int reach = 2 * std::max(1, static_cast<int>(kPlainReach * gw.Width)) + 1;
      cv::boxFilter(edges, edges, -1, cv::Size(reach, reach), cv::Point(-1, -1), false);
      cv::boxFilter(roomF, roomF, -1, cv::Size(reach, reach), cv::Point(-1, -1), false);
      plainRoom = (edges < kPlainEdgeShare * roomF) & (roomF > 0);
    }
    cv::Mat fgWeight(work.size(), CV_32F), bgWeight(work.size(), CV_32F);
    cv::Mat band(work.size(), CV_8U);
    for (int y = 0; y < work.rows; ++y) {
      const float r = y < hairRows ? hairBand : edgeBand;
      const uchar* plain = busy ? plainRoom.ptr<uchar>(y) : nullptr;
      const float* in = inside.ptr<float>(y);
      const float* ou = outside.ptr<float>(y);
      float* fw = fgWeight.ptr<float>(y);
      float* bw = bgWeight.ptr<float>(y);
      uchar* b = band.ptr<uchar>(y);
      for (int x = 0; x < work.cols; ++x) {
        const float rOut = y >= hairRows ? edgeBand : plain && plain[x] ? hairBand : hairBandOut;
        fw[x] = in[x] > r ? 1.0f : 0.0f;
        bw[x] = ou[x] > rOut ? 1.0f : 0.0f;
        b[x] = fw[x] == 0 && bw[x] == 0;
      }
    }
    // Without clear background beyond the band, the edge would be unmixed against nothing.
    if (cv::countNonZero(bgWeight) == 0) {
      out.Problem = QStringLiteral("사진에 배경이 거의 보이지 않아 사람과 배경을 나눌 수 없습니다");
      return out;
    }
    // The hard edge, smoothed over one small-copy pixel: the matte where colours cannot tell.
    cv::Mat prior;
    personWork.convertTo(prior, CV_32F, 1 / 255.0);
    const int blur = 2 * static_cast<int>(std::ceil(cell / 2)) + 1;
    if (blur > 1) cv::blur(prior, prior, cv::Size(blur, blur));

    cv::Mat alpha(work.size(), CV_32F);
    cv::Mat back, fore;
    int lowContrast = 0, headBand = 0;
    for (int round = 0; round < 2; ++round) {
      back = Spread(workF, bgWeight);
      fore = Spread(workF, fgWeight);
      lowContrast = headBand = 0;
      for (int y = 0; y < work.rows; ++y) {
        const auto* c = workF.ptr<cv::Vec3f>(y);
        const auto* b = back.ptr<cv::Vec3f>(y);
        const auto* f = fore.ptr<cv::Vec3f>(y);
        const float* fw = fgWeight.ptr<float>(y);
        const float* pr = prior.ptr<float>(y);
        const uchar* inBand = band.ptr<uchar>(y);
        float* a = alpha.ptr<float>(y);
        for (int x = 0; x < work.cols; ++x) {
          if (!inBand[x]) {
            a[x] = fw[x];
            continue;
          }
          float unmixed, trust;
          Unmix(c[x], b[x], f[x], unmixed, trust);
          a[x] = trust * unmixed + (1 - trust) * pr[x];
          if (y < hairRows) {
            ++headBand;
            const cv::Vec3f d = f[x] - b[x];
            if (d.dot(d) < kLowContrast * kLowContrast) ++lowContrast;
          }
        }
      }
      // The second round learns the colours from the band's clear pixels as well.
      for (int y = 0; y < work.rows; ++y) {
        const float* a = alpha.ptr<float>(y);
        const uchar* inBand = band.ptr<uchar>(y);
        float* fw = fgWeight.ptr<float>(y);
        float* bw = bgWeight.ptr<float>(y);
        for (int x = 0; x < work.cols; ++x) {
          if (!inBand[x]) continue;
          fw[x] = a[x] > 0.97f ? 1.0f : 0.0f;
          bw[x] = a[x] < 0.03f ? 1.0f : 0.0f;
        }
      }
    }
    if (headBand > 0 && lowContrast > kLowContrastShare * headBand) {
      out.Problem = QStringLiteral(
          "배경이 사람(머리카락, 얼굴)과 색이 비슷해 사람과 배경을 나눌 수 없습니다");
      return out;
    }
    // Noise at the two ends is no person and no background.
    cv::threshold(alpha, alpha, 0.02, 0, cv::THRESH_TOZERO);
    alpha.setTo(1.0f, alpha > 0.98f);

    // Carried to the photo's size; in the edge band the alpha is measured again on the full
    // pixels, with the colours spread on the working copy.
    cv::Mat alpha8;
    alpha.convertTo(alpha8, CV_8U, 255);
    QImage alphaFull(full.cols, full.rows, QImage::Format_Grayscale8);
    if (alphaFull.isNull()) throw std::bad_alloc();
    cv::Mat a8(alphaFull.height(), alphaFull.width(), CV_8U, alphaFull.bits(),
               static_cast<size_t>(alphaFull.bytesPerLine()));
    if (factor > 1) {
      cv::Mat inBlocks = a8(blocks);
      cv::resize(alpha8, inBlocks, blocks.size(), 0, 0, cv::INTER_LINEAR);
      // The pixels beyond the whole blocks repeat the last ones.
      for (int y = 0; y < blocks.height; ++y) {
        uchar* row = a8.ptr<uchar>(y);
        std::fill(row + blocks.width, row + a8.cols, row[blocks.width - 1]);
      }
      for (int y = blocks.height; y < a8.rows; ++y) a8.row(blocks.height - 1).copyTo(a8.row(y));
      const float s = static_cast<float>(workScale);
      cv::parallel_for_(cv::Range(0, full.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
          const auto* c = full.ptr<cv::Vec4b>(y);
          uchar* a = a8.ptr<uchar>(y);
          for (int x = 0; x < full.cols; ++x) {
            if (a[x] == 0 || a[x] == 255) continue;
            const float wx = (x + 0.5f) * s - 0.5f, wy = (y + 0.5f) * s - 0.5f;
            const cv::Vec3f b = Sample(back, wx, wy), f = Sample(fore, wx, wy);
            float unmixed, trust;
            Unmix(cv::Vec3f(c[x][0], c[x][1], c[x][2]), b, f, unmixed, trust);
            const float v = trust * unmixed + (1 - trust) * (a[x] / 255.0f);
            a[x] = static_cast<uchar>(std::clamp(v * 255.0f + 0.5f, 0.0f, 255.0f));
          }
        }
      });
    } else {
      alpha8.copyTo(a8);
    }
    out.Alpha = alphaFull;
    out.Background = ToQImage(back);
    out.Foreground = ToQImage(fore);
    out.WorkScale = workScale;
    out.BackgroundShare = 1.0 - cv::countNonZero(a8) / static_cast<double>(a8.total());
    out.Valid = true;
  } catch (const std::exception&) {
    out = TMatte();
    out.Problem =
        QStringLiteral("메모리가 부족하거나 사진을 처리할 수 없어 배경을 바꾸지 못했습니다");
  }
  return out;
}

TMatte MattePerson(const QImage& photo) {
  return MattePerson(photo, FindFaces(photo));
}

namespace {

bool Fits(const QImage& photo, const TMatte& matte) {
  return matte.Valid && !photo.isNull() && matte.Alpha.size() == photo.size() &&
         !matte.Background.isNull() && !matte.Foreground.isNull();
}

// For each pixel: the alpha, the photo's colour, and (in the edge band) the old background's
// and the person's colours there, to the callback, row by row on every core.
template <typename F>
void ForEachPixel(const QImage& photo, const TMatte& matte, QImage& out, F&& each) {
  QImage keep;
  const cv::Mat src = Wrap(photo, keep);
  if (src.empty()) throw std::bad_alloc();  // the conversion found no memory
  const cv::Mat back = FromQImage(matte.Background), fore = FromQImage(matte.Foreground);
  const float s = static_cast<float>(matte.WorkScale);
  // The output's rows found before the threads start: QImage's own row access is no call for
  // several threads at once (it notes each one as a change).
  uchar* const outBits = out.bits();
  const qsizetype outStride = out.bytesPerLine();
  cv::parallel_for_(cv::Range(0, photo.height()), [&](const cv::Range& rows) {
    for (int y = rows.start; y < rows.end; ++y) {
      const auto* c = src.ptr<cv::Vec4b>(y);
      const uchar* a = matte.Alpha.constScanLine(y);
      auto* o = reinterpret_cast<QRgb*>(outBits + y * outStride);
      for (int x = 0; x < photo.width(); ++x) {
        const float wx = (x + 0.5f) * s - 0.5f, wy = (y + 0.5f) * s - 0.5f;
        o[x] = each(a[x], c[x], back, fore, wx, wy);
      }
    }
  });
}

// The person's part of colour c at alpha a (0..1) over the old background b: c − (1 − a)·b,
// kept between 0 and a (what a person part can be).
inline cv::Vec3f PersonPart(const cv::Vec4b& c, float a, const cv::Vec3f& b) {
  cv::Vec3f p;
  for (int i = 0; i < 3; ++i) p[i] = std::clamp(c[i] - (1 - a) * b[i], 0.0f, 255.0f * a);
  return p;
}

inline int Byte(float v) {
  return std::clamp(static_cast<int>(v + 0.5f), 0, 255);
}

}  // namespace

QImage ReplaceBackground(const QImage& photo, const TMatte& matte, const QColor& colour) {
  if (!Fits(photo, matte)) return {};
  try {
    QImage out(photo.size(), QImage::Format_RGB32);
    if (out.isNull()) return {};
    const QRgb plain = colour.rgb() | 0xFF000000u;
    const cv::Vec3f n(static_cast<float>(qBlue(plain)), static_cast<float>(qGreen(plain)),
                      static_cast<float>(qRed(plain)));
    ForEachPixel(photo, matte, out,
                 [&](uchar a8, const cv::Vec4b& c, const cv::Mat& back, const cv::Mat&, float wx,
                     float wy) -> QRgb {
                   if (a8 == 0) return plain;
                   if (a8 == 255) return qRgb(c[2], c[1], c[0]);
                   const float a = a8 / 255.0f;
                   const cv::Vec3f p = PersonPart(c, a, Sample(back, wx, wy)) + (1 - a) * n;
                   return qRgb(Byte(p[2]), Byte(p[1]), Byte(p[0]));
                 });
    return out;
  } catch (const std::exception&) {
    return {};
  }
}

QImage CutOutPerson(const QImage& photo, const TMatte& matte) {
  if (!Fits(photo, matte)) return {};
  try {
    QImage out(photo.size(), QImage::Format_ARGB32);
    if (out.isNull()) return {};
    // The photo's density goes with its pixels: placed in a document, the cut-out has the
    // photo's size.
    out.setDotsPerMeterX(photo.dotsPerMeterX());
    out.setDotsPerMeterY(photo.dotsPerMeterY());
    ForEachPixel(photo, matte, out,
                 [&](uchar a8, const cv::Vec4b& c, const cv::Mat& back, const cv::Mat& fore,
                     float wx, float wy) -> QRgb {
                   if (a8 == 255) return qRgba(c[2], c[1], c[0], 255);
                   const cv::Vec3f f = Sample(fore, wx, wy);
                   if (a8 == 0) return qRgba(Byte(f[2]), Byte(f[1]), Byte(f[0]), 0);
                   const float a = a8 / 255.0f;
                   // The colour unmixed from its person part; at a faint alpha the unmixing
                   // is unsteady and the spread person colour takes over.
                   const cv::Vec3f own = PersonPart(c, a, Sample(back, wx, wy)) / a;
                   const float t = std::min(1.0f, a / 0.25f);
                   const cv::Vec3f p = t * own + (1 - t) * f;
                   return qRgba(Byte(p[2]), Byte(p[1]), Byte(p[0]), a8);
                 });
    return out;
  } catch (const std::exception&) {
    return {};
  }
}

TReplacedPhoto ReplacePhotoBackground(const QImage& photo, const std::optional<TFaceResult>& face,
                                      const QColor& colour) {
  TReplacedPhoto out;
  out.SourceKey = photo.cacheKey();
  const bool faceFits = face && face->PhotoKey == photo.cacheKey();
  const TMatte matte = faceFits ? MattePerson(photo, *face) : MattePerson(photo);
  if (!matte.Valid) {
    out.Problem = matte.Problem;
    return out;
  }
  out.Photo = ReplaceBackground(photo, matte, colour).convertToFormat(photo.format());
  if (out.Photo.isNull())
    out.Problem = QStringLiteral("메모리가 부족하여 배경을 바꾸지 못했습니다");
  return out;
}

}  // namespace Kestrin

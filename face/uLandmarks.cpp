#include "face/uLandmarks.h"

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/opencv/cv_image.h>
#include <dlib/serialize.h>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <opencv2/imgproc.hpp>

namespace Kestrin {

namespace {

// The face is brought to about this many pixels across for the detector and the predictor:
// above the HOG detector's smallest face (80 px), small enough to take a few milliseconds.
constexpr double kWorkFaceWidth = 130.0;
// A head tilted by more than this is placed a second time, turned upright.
constexpr double kSecondPassDegrees = 2.0;
// How far the pupil sits above the middle of the eye's opening, in the opening's heights.
constexpr double kPupilAboveMiddle = 0.25;

enum TModelState { kNotTried, kReady, kFailed };

struct TModel {
  std::mutex Lock;  // held while the file is read
  std::atomic<int> State{kNotTried};
  QString Problem;
  std::unique_ptr<dlib::shape_predictor> Predictor;
  // dlib's HOG face detector, made with the model (unpacking it takes a while) and shared:
  // it keeps scratch state, so one caller at a time uses it.
  std::mutex DetectorLock;
  std::unique_ptr<dlib::frontal_face_detector> Detector;
};

TModel& Model() {
  static TModel m;
  return m;
}

QPointF Mean(const std::array<QPointF, kLandmarkCount>& p, int from, int to) {
  QPointF sum;
  for (int i = from; i <= to; ++i) sum += p[static_cast<size_t>(i)];
  return sum / (to - from + 1);
}

double Dot(const QPointF& a, const QPointF& b) {
  return a.x() * b.x() + a.y() * b.y();
}

}  // namespace

QString LandmarkModelFile() {
  const QString own = qEnvironmentVariable("KESTRIN_LANDMARK_MODEL");
  if (!own.isEmpty()) return own;
  return QStringLiteral("/usr/share/dlib/shape_predictor_68_face_landmarks.dat");
}

bool LoadLandmarkModel(QString* problem) {
  TModel& m = Model();
  const std::lock_guard<std::mutex> guard(m.Lock);
  if (m.State.load() == kNotTried) {
    const QString file = LandmarkModelFile();
    auto predictor = std::make_unique<dlib::shape_predictor>();
    bool ok = false;
    if (QFileInfo(file).isFile()) {
      try {
        dlib::deserialize(QFile::encodeName(file).toStdString()) >> *predictor;
        ok = predictor->num_parts() == kLandmarkCount;
      } catch (const std::exception&) {
        ok = false;  // a damaged or cut file
      }
    }
    if (ok) {
      m.Detector = std::make_unique<dlib::frontal_face_detector>(dlib::get_frontal_face_detector());
      m.Predictor = std::move(predictor);
      m.State = kReady;
    } else {
      m.Problem = QStringLiteral(
          "얼굴 특징점 모델(libdlib-data 패키지)을 읽을 수 없어 얼굴 측정이 덜 정확합니다.");
      m.State = kFailed;
    }
  }
  if (problem) *problem = m.Problem;
  return m.State.load() == kReady;
}

bool LandmarkModelReady() {
  return Model().State.load() == kReady;
}

bool LandmarkModelFailed(QString* problem) {
  TModel& m = Model();
  if (m.State.load() != kFailed) return false;
  if (problem) {
    const std::lock_guard<std::mutex> guard(m.Lock);
    *problem = m.Problem;
  }
  return true;
}

void ResetLandmarkModel() {
  TModel& m = Model();
  const std::lock_guard<std::mutex> guard(m.Lock);
  m.State = kNotTried;
  m.Problem.clear();
  m.Predictor.reset();
  const std::lock_guard<std::mutex> detector(m.DetectorLock);
  m.Detector.reset();
}

TLandmarks PlaceLandmarks(const cv::Mat& photo, const QRectF& box) {
  TLandmarks out;
  TModel& model = Model();
  if (model.State.load() != kReady || photo.empty() || box.width() < 8) return out;
  const dlib::shape_predictor& predictor = *model.Predictor;

  // A cut-out of twice the box's size around it, with the face at the working width.
  const cv::Rect area =
      cv::Rect(static_cast<int>(box.center().x() - box.width()),
               static_cast<int>(box.center().y() - box.height()), static_cast<int>(2 * box.width()),
               static_cast<int>(2 * box.height())) &
      cv::Rect(0, 0, photo.cols, photo.rows);
  if (area.width < 8 || area.height < 8) return out;
  const double s = kWorkFaceWidth / box.width();
  cv::Mat scaled, part;
  const cv::Size size(std::max(1, static_cast<int>(std::lround(area.width * s))),
                      std::max(1, static_cast<int>(std::lround(area.height * s))));
  if (s < 1.0 / 8) {
    // A large reduction keeps every n-th pixel down to four times the size, then averages:
    // it reads a fraction of the photo and changes nothing the predictor sees.
    cv::Mat sub;
    cv::resize(photo(area), sub, cv::Size(4 * size.width, 4 * size.height), 0, 0,
               cv::INTER_NEAREST);
    cv::resize(sub, scaled, size, 0, 0, cv::INTER_AREA);
  } else {
    cv::resize(photo(area), scaled, size, 0, 0, s < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
  }
  if (scaled.channels() == 4)
    cv::cvtColor(scaled, part, cv::COLOR_BGRA2GRAY);
  else if (scaled.channels() == 3)
    cv::cvtColor(scaled, part, cv::COLOR_BGR2GRAY);
  else
    part = scaled;
  const dlib::cv_image<unsigned char> image(part);

  const QPointF mid((box.center().x() - area.x) * s, (box.center().y() - area.y) * s);
  dlib::rectangle rect(
      std::lround(mid.x() - kWorkFaceWidth / 2), std::lround(mid.y() - kWorkFaceWidth / 2),
      std::lround(mid.x() + kWorkFaceWidth / 2), std::lround(mid.y() + kWorkFaceWidth / 2));
  double nearest = 0.5 * kWorkFaceWidth;  // a detection farther off is another face
  std::vector<dlib::rectangle> found;
  {
    const std::lock_guard<std::mutex> guard(model.DetectorLock);
    if (model.Detector) found = (*model.Detector)(image);
  }
  for (const dlib::rectangle& r : found) {
    const dlib::point c = dlib::center(r);
    const double d = std::hypot(c.x() - mid.x(), c.y() - mid.y());
    if (d < nearest) {
      nearest = d;
      rect = r;
    }
  }
  const dlib::full_object_detection shape = predictor(image, rect);
  if (shape.num_parts() != kLandmarkCount) return out;
  std::array<cv::Point2d, kLandmarkCount> local;
  for (unsigned i = 0; i < kLandmarkCount; ++i)
    local[i] = cv::Point2d(shape.part(i).x() + 0.5, shape.part(i).y() + 0.5);
  // The predictor leans towards an upright face: a tilted head is placed a second time on
  // the cut-out turned upright by the first roll, and the marks are turned back.
  const auto corners = [&] {
    const cv::Point2d l = (local[36] + local[39]) / 2, r = (local[42] + local[45]) / 2;
    return std::atan2(r.y - l.y, r.x - l.x) * 180.0 / M_PI;
  };
  const double firstRoll = corners();
  if (std::abs(firstRoll) > kSecondPassDegrees) {
    const dlib::point c = dlib::center(rect);
    const cv::Mat turn = cv::getRotationMatrix2D(cv::Point2f(c.x(), c.y()), firstRoll, 1.0);
    cv::Mat upright, back;
    cv::warpAffine(part, upright, turn, part.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::invertAffineTransform(turn, back);
    const dlib::cv_image<unsigned char> uprightImage(upright);
    const dlib::full_object_detection second = predictor(uprightImage, rect);
    if (second.num_parts() == kLandmarkCount) {
      for (unsigned i = 0; i < kLandmarkCount; ++i) {
        const double x = second.part(i).x() + 0.5, y = second.part(i).y() + 0.5;
        local[i] = cv::Point2d(
            back.at<double>(0, 0) * x + back.at<double>(0, 1) * y + back.at<double>(0, 2),
            back.at<double>(1, 0) * x + back.at<double>(1, 1) * y + back.at<double>(1, 2));
      }
    }
  }
  for (unsigned i = 0; i < kLandmarkCount; ++i)
    out.Points[i] = QPointF(area.x + local[i].x / s, area.y + local[i].y / s);
  out.Box = QRectF(area.x + rect.left() / s, area.y + rect.top() / s, rect.width() / s,
                   rect.height() / s);

  const auto& p = out.Points;
  // The eye centres: the pupils. The upper lid covers the top of the iris, so the pupil sits
  // above the middle of the eye's opening, by about a quarter of the opening's height
  // (measured on the development portraits: 0.1-0.3, up to 0.7 under hooded lids).
  {
    const QPointF l = (p[36] + p[39]) / 2, r = (p[42] + p[45]) / 2;
    const double span = std::max(1e-9, std::hypot(r.x() - l.x(), r.y() - l.y()));
    const QPointF down(-(r.y() - l.y()) / span, (r.x() - l.x()) / span);
    const auto pupil = [&](size_t first) {
      const QPointF upper = (p[first + 1] + p[first + 2]) / 2;
      const QPointF lower = (p[first + 4] + p[first + 5]) / 2;
      const double opening = std::max(0.0, Dot(lower - upper, down));
      const int from = static_cast<int>(first);
      return Mean(p, from, from + 5) - down * (kPupilAboveMiddle * opening);
    };
    out.LeftEye = pupil(36);
    out.RightEye = pupil(42);
  }
  // The chin: the lowest of the jaw's three middle points (the middle one on an upright face).
  out.Chin = p[8];
  for (int i : {7, 9})
    if (p[static_cast<size_t>(i)].y() > out.Chin.y()) out.Chin = p[static_cast<size_t>(i)];
  // The roll from the eye corners: the middle of each eye's two corners.
  const QPointF l = (p[36] + p[39]) / 2, r = (p[42] + p[45]) / 2;
  out.RollDegrees = std::atan2(r.y() - l.y(), r.x() - l.x()) * 180.0 / M_PI;
  // The nose tip against the jaw's sides, along the eye line.
  const QPointF axis = (r - l) / std::max(1e-9, std::hypot(r.x() - l.x(), r.y() - l.y()));
  const double toLeft = Dot(p[30] - p[0], axis), toRight = Dot(p[16] - p[30], axis);
  const double small = std::min(toLeft, toRight), large = std::max(toLeft, toRight);
  out.Asymmetry = small > 1e-6 ? large / small : 100.0;
  out.Valid = true;
  return out;
}

}  // namespace Kestrin

// The 68 facial landmarks of dlib's shape predictor (jaw 0-16, brows 17-26, nose 27-35, eyes
// 36-47, mouth 48-67), placed on a face that the face finder found. The model file (about
// 95 MB) is read once, in place, and kept; loading it takes about a second, so the program
// loads it on a worker and never on the GUI thread.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QString>
#include <array>
#include <opencv2/core.hpp>

namespace Kestrin {

constexpr int kLandmarkCount = 68;

struct TLandmarks {
  bool Valid = false;
  QRectF Box;  // the face box the marks were placed in, photo pixels
  std::array<QPointF, kLandmarkCount> Points;
  // Derived measures, photo pixels.
  QPointF LeftEye, RightEye;  // centres of the eye contours, as seen (photo left, right)
  QPointF Chin;               // the lowest point of the jaw
  double RollDegrees = 0;     // from the eye corners; positive: the photo's right eye lower
  // How far the nose tip sits off the middle between the jaw's two sides: 1 for a face that
  // looks straight at the camera, larger the more it is turned away.
  double Asymmetry = 1;
};

// The model file: $KESTRIN_LANDMARK_MODEL when set, else Debian's libdlib-data file.
QString LandmarkModelFile();

// Reads the model once (later calls return at once) on the calling thread; false when it is
// missing or damaged, with the Korean message to show once in problem.
bool LoadLandmarkModel(QString* problem = nullptr);
// Whether the model is read and ready (never reads it).
bool LandmarkModelReady();
// Whether reading the model was tried and failed; problem receives why.
bool LandmarkModelFailed(QString* problem = nullptr);
// For tests: forget the model so that the next load reads the file again.
void ResetLandmarkModel();

// Places the marks on the face near box (photo pixels) of an 8-bit photo (grey, BGR or BGRA). The
// box is first refined by dlib's HOG face detector on a small cut-out, which is the box the shape
// predictor was trained on; without a detection there, the finder's box is used. Not Valid
// when the model is not ready. Safe to call from several threads.
TLandmarks PlaceLandmarks(const cv::Mat& photo, const QRectF& box);

}  // namespace Kestrin

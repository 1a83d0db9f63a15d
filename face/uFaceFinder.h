// Face finding on a photo: how many faces it shows and, for the main face, the eye line,
// the chin, the crown (top of the hair) and the roll angle of the eyes. Works on a reduced
// copy of the photo; safe to call from any thread.
#pragma once

#include <QImage>
#include <QRectF>
#include <QString>
#include <vector>

#include "face/uLandmarks.h"
#include "sheet/uStandards.h"

namespace Kestrin {

struct TFaceResult {
  // False when the face finder could not run (its cascade files are missing); Problem then
  // says why, in Korean, and nothing else is known about the photo.
  bool Available = false;
  QString Problem;

  int PhotoWidth = 0, PhotoHeight = 0;  // the photo the result describes
  qint64 PhotoKey = 0;                  // its cache key, to match result and photo

  int FaceCount = 0;  // faces of comparable size found
  // The main (largest) face, in the photo's pixels; valid when FaceCount > 0.
  QRectF FaceBox;
  TFaceMarks Marks;
  bool EyesFound = false;  // both eyes found: Marks.EyeY and RollDegrees are measured
  double LeftEyeX = 0, LeftEyeY = 0, RightEyeX = 0, RightEyeY = 0;  // as seen in the photo
  double RollDegrees = 0;      // positive: the photo's right eye (the face's left) is lower
  bool CrownFromHair = false;  // the crown was found where hair meets the background
  bool CrownAtEdge = false;    // the hair reaches the photo's top edge (head cut off)
  bool FaceAtEdge = false;     // the face box touches the photo's edge

  // The 68 landmarks, when the model was ready: then the eyes (from their contours), the
  // chin (from the jaw), the centre and the roll (from the eye corners) are measured.
  TLandmarks Landmarks;
  bool ChinMeasured = false;
  // The crown was read from the picture (the person told from the background) and lies in
  // the range that the landmarks allow for a human head: measured with confidence.
  bool CrownMeasured = false;
  // The picture's crown and the landmarks' range disagree (or the picture shows none): the
  // crown is the landmarks' estimate and uncertain.
  bool CrownUncertain = false;
  double CrownRangeTop = 0, CrownRangeBottom = 0;  // the range the landmarks allow, rows
  // The nose sits far off the middle between the jaw's sides: the face is turned away.
  bool TurnedAway = false;
  // A second, independent eye line (the eye classifier's pupils), when it found a pair.
  bool HasSecondEyeLine = false;
  double SecondEyeY = 0;
  // Why the landmarks could not be used (model missing or damaged), in Korean; the marks
  // are then the older estimates. Empty when the model works.
  QString ModelProblem;

  // Head size, crown (or eye line) and centre all rest on measurements.
  bool MarksMeasured() const { return EyesFound && ChinMeasured && CrownMeasured; }

  bool HasFace() const { return Available && FaceCount > 0; }
};

// Finds the faces of an upright photo (any QImage format). Never throws: a photo too small
// or without a face gives FaceCount 0.
TFaceResult FindFaces(const QImage& photo);

// The face taken among the detector's finds: the widest; between faces as wide (common on
// the small copy searched, where sizes come in steps of a tenth) the tallest, then the
// highest, then the leftmost. The same for any order of faces: the detector hands its finds
// over in the order its threads end, and one photo must give one fit. Empty for none.
cv::Rect LargestFace(const std::vector<cv::Rect>& faces);

// Reads the crown of a face whose landmarks are placed from the picture (the person told from
// the background), held against the range the landmarks allow; sets the crown's marks and
// flags. Used by FindFaces, and again on a straightened photo, where the top of the head lies
// straight above the eyes. May throw (out of memory, OpenCV).
void MeasureCrown(const QImage& photo, TFaceResult& result);

// Whether the cascade files are there; when not, the Korean message to show once.
bool FaceFinderAvailable(QString* problem = nullptr);

// The folders searched for the cascade files: $KESTRIN_CASCADE_DIR when set, else the
// folders of Debian's opencv-data.
QStringList CascadeFolders();

// For tests: forget the loaded cascades so that the next call looks for the files again.
void ResetFaceFinder();

// Ratios of the crown's height above the eye line to the chin's depth below it (along the
// face) that a human head with its hair or headwear can have, and the usual one.
constexpr double kCrownRatioMin = 0.8;
constexpr double kCrownRatioMax = 1.75;
constexpr double kCrownRatioUsual = 1.15;
// The face counts as turned away when the nose is this many times nearer to one side of the
// jaw than to the other.
constexpr double kTurnedAwayAsymmetry = 2.8;

}  // namespace Kestrin

// Straightening a tilted head: the photo turned about the eye midpoint so that the eyes are
// level, with bicubic resampling, and the face's marks carried onto the turned photo. The
// turned photo keeps its size; the corners the turn uncovers are filled with the nearest
// edge pixels, and a crop is checked to stay clear of them.
#pragma once

#include <QImage>
#include <QPointF>
#include <QTransform>

#include "face/uFaceFinder.h"
#include "gfx/GR32Types.h"

namespace Kestrin {

// Heads tilted by more than this are straightened by the fit.
constexpr double kStraightenAboveDegrees = 1.0;

struct TStraightened {
  QImage Photo;        // the turned photo (Format_ARGB32), null when nothing was turned
  double Degrees = 0;  // the roll undone (the face's RollDegrees)
  QPointF About;       // the eye midpoint, photo pixels
  QTransform Map;      // original photo pixels to turned photo pixels
};

// The photo turned about `about` so that a roll of `degrees` is undone. Never throws: a null
// Photo on failure (out of memory).
TStraightened StraightenPhoto(const QImage& photo, double degrees, const QPointF& about);

// The face's marks (eye line, chin, crown, centre) on the turned photo.
TFaceMarks StraightenMarks(const TFaceResult& face, const TStraightened& turned);

// Whether crop (turned photo pixels) shows only pixels of the original photo, none of the
// filled corners.
bool CropInsideOriginal(const TRect& crop, const TStraightened& turned, int photoWidth,
                        int photoHeight);

}  // namespace Kestrin

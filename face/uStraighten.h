// Straightening a tilted head: the photo turned about the eye midpoint so that the eyes are
// level, with bicubic resampling (bilinear above kBicubicUpToPixels), and the face's marks
// carried onto the turned photo. The turned photo keeps its size; the corners the turn
// uncovers are filled with the nearest edge pixels, and a crop is kept clear of them.
#pragma once

#include <QImage>
#include <QPointF>
#include <QSize>
#include <QTransform>
#include <optional>

#include "face/uFaceFinder.h"
#include "gfx/GR32Types.h"

namespace Kestrin {

// Heads tilted by more than this are straightened by the fit.
constexpr double kStraightenAboveDegrees = 1.0;
// Photos up to this many pixels are turned with bicubic resampling, larger ones bilinear.
constexpr qint64 kBicubicUpToPixels = 8'000'000;

struct TStraightened {
  QImage Photo;        // the turned photo (Format_ARGB32), null when nothing was turned
  double Degrees = 0;  // the roll undone (the face's RollDegrees)
  QPointF About;       // the eye midpoint, photo pixels
  QTransform Map;      // original photo pixels to turned photo pixels
  // The original photo's size, where it is not the turned photo's own (a photo turned by
  // 90 degrees since): empty for the same size.
  QSize Original;
};

// Where a photo's own pixels lie once it has been turned: none (all of the photo is its own)
// or the map from the photo before its first turn onto it. Later edits carry it along.
using TOwnArea = std::optional<TStraightened>;

// The own area after the photo (photoSize, own area before) was turned by turn.
TStraightened FollowTurn(const TOwnArea& before, const QSize& photoSize, const QTransform& turn);

// The own area after a quarter turn or a mirror of a photo of photoSize (before the
// operation): rotate90 clockwise, rotate270 counter-clockwise, mirrorX left to right,
// mirrorY top to bottom.
enum class TQuarterOp { Rotate90, Rotate270, MirrorX, MirrorY };
TOwnArea FollowQuarterOp(const TOwnArea& before, const QSize& photoSize, TQuarterOp op);

// The photo turned about `about` so that a roll of `degrees` is undone. Never throws: a null
// Photo on failure (out of memory).
TStraightened StraightenPhoto(const QImage& photo, double degrees, const QPointF& about);

// The face's marks (eye line, chin, crown, centre) on the turned photo.
TFaceMarks StraightenMarks(const TFaceResult& face, const TStraightened& turned);

// Whether crop (turned photo pixels) shows only pixels of the original photo, none of the
// filled corners.
bool CropInsideOriginal(const TRect& crop, const TStraightened& turned, int photoWidth,
                        int photoHeight);

// The crop nearest to aimed (turned photo pixels), of its shape, that shows only the original
// photo: moved the shortest way (by up to a quarter of its size), else also reduced about its
// middle in 2 % steps, never below least. None where that does not reach.
std::optional<TRect> NearestCropInsideOriginal(const TRect& aimed, const TStraightened& turned,
                                               int photoWidth, int photoHeight, const QSize& least);

// The face result carried onto the turned photo: the marks, eyes, landmarks and face box
// mapped, and the roll that is left after the turn. The caller sets PhotoKey to the turned
// photo's key.
TFaceResult CarryFace(const TFaceResult& face, const TStraightened& turned);

// The standard's crop around marks (turned photo pixels) kept clear of the filled corners:
// moved the shortest way until it shows only the original photo, else also reduced about its
// middle. The short-side message when the result misses a band, as FitCropToFace gives it.
TFaceFit FitTurnedCrop(const TFaceMarks& marks, const TStraightened& turned, int photoWidth,
                       int photoHeight, int tileWidth, int tileHeight, int type);

// What "얼굴에 맞추기" does with a found face: a head tilted by more than
// kStraightenAboveDegrees (eyes measured, not turned away) is straightened first, then the
// crop of the type's standard is fitted.
struct TStraightFit {
  TFaceFit Fit;         // the crop, in Photo's pixels
  QImage Photo;         // the photo the crop belongs to: the turned one, or the input
  bool Turned = false;  // Photo is the input turned by Degrees
  double Degrees = 0;   // the roll undone
  QTransform Map;       // input photo pixels to Photo pixels (identity when not turned)
  TFaceResult Face;     // the face on Photo (PhotoKey: Photo's cache key)
  TFaceResult Found;    // the face on the input photo, as found
  TOwnArea Own;         // where the original photo's own pixels lie on Photo
};
// own: where the input photo's own pixels lie when it was turned before; its crop keeps clear
// of the rest, and the result's Own says where they lie on Photo.
TStraightFit StraightenAndFit(const QImage& photo, const TFaceResult& face, int type, int tileWidth,
                              int tileHeight, const TOwnArea& own = std::nullopt);

// Finds the face and does what "얼굴에 맞추기" does, in one call for callers without a
// window. Without a usable face the fit is not Valid and its Message says why (cascades
// missing, no face); with several faces it fits the largest and says so.
TStraightFit FitPhotoToFace(const QImage& photo, int type, int tileWidth, int tileHeight);

// Whether the face's tilt is one that the fit straightens.
bool NeedsStraightening(const TFaceResult& face);

}  // namespace Kestrin

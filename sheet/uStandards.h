// The ID-photo standard of each photo type (how large the head must be and where it sits in
// the tile) and the crop that puts a found face to that standard. Plain functions on numbers,
// usable without windows or the face finder.
#pragma once

#include <QString>

#include "gfx/GR32Types.h"

namespace Kestrin {

// Sheets are printed at 300 pixels per inch.
constexpr double kPrintPpi = 300.0;
inline double PixelsToMm(double px) {
  return px * 25.4 / kPrintPpi;
}

// A band of positions or sizes, as fractions of the tile's height.
struct TBand {
  double Min = 0, Max = 0;
  double Mid() const { return (Min + Max) / 2; }
  bool Contains(double v) const { return v >= Min && v <= Max; }
};

struct TIdStandard {
  TBand Head;          // crown to chin
  double HeadAim = 0;  // the head size the fitted crop aims at
  TBand Crown;         // crown below the tile's top edge
  TBand Chin;          // chin below the tile's top edge (where the allowed heads end)
  bool HasEyeBand = false;
  TBand Eyes;  // eye line above the tile's bottom edge (only with HasEyeBand)
  // Largest distance of the face's middle from the tile's middle, as a fraction of the
  // tile's width, that still counts as centred.
  double CentreTolerance = 0.04;
  // The bands in millimetres on the print, for messages ("32–36 mm").
  double TileHeightMm = 0;
};

// The standard of photo type `type` (0 to 6) for a tile of tileWidth x tileHeight pixels.
TIdStandard IdStandard(int type, int tileWidth, int tileHeight);

// Where a face lies in a photo, in the photo's pixels.
struct TFaceMarks {
  double CrownY = 0;     // top of the hair
  double ChinY = 0;      // bottom of the chin
  double EyeY = 0;       // the eye line (middle between the eyes)
  double CentreX = 0;    // the face's middle, left to right
  bool HasEyes = false;  // EyeY comes from found eyes (otherwise it is an estimate)
};

// The crop that puts the face to the standard.
struct TFaceFit {
  TRect Crop;              // in photo pixels, inside the photo, of the tile's shape
  bool Valid = false;      // false when the marks give no head (chin not below crown)
  bool ShortLeft = false;  // the standard's crop reaches outside the photo on these sides
  bool ShortTop = false;
  bool ShortRight = false;
  bool ShortBottom = false;
  bool Fits() const { return Valid && !ShortLeft && !ShortTop && !ShortRight && !ShortBottom; }
  // Korean text that says which side of the photo is short, empty when it fits.
  QString Message;
};

// The crop of the tile's shape with the head at the middle of the standard's head band,
// the crown (or, with an eye band, the eyes) at the middle of its band and the face centred
// left to right. Where the photo has too little room, the crop is moved (and if need be
// shrunk, keeping its shape) to lie inside the photo; the short sides are reported only when
// the crop so placed misses a band of the standard.
TFaceFit FitCropToFace(const TFaceMarks& face, int photoWidth, int photoHeight, int tileWidth,
                       int tileHeight, int type);

// Whether `crop` puts the face inside every band of the standard: head size, crown (with an
// eye band: the eye line, and the crown not cut), the chin not cut, and centred.
bool MeetsStandard(const TFaceMarks& face, const TRect& crop, int tileWidth, int tileHeight,
                   int type);

// The face as it would appear in one printed tile when `crop` of the photo fills the tile.
struct THeadMeasure {
  double HeadMm = 0;       // crown to chin
  double CrownMm = 0;      // crown below the tile's top edge (negative: cut off)
  double ChinMm = 0;       // chin below the tile's top edge
  double EyesMm = 0;       // eye line above the tile's bottom edge
  double OffCentreMm = 0;  // face middle minus tile middle (positive: right of middle)
  double TileWidthMm = 0, TileHeightMm = 0;
  double EffectivePpi = 0;  // photo pixels per inch of print
};
THeadMeasure MeasureHead(const TFaceMarks& face, const TRect& crop, int tileWidth, int tileHeight);

}  // namespace Kestrin

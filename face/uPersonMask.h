// Separation of a person (face, hair, headwear, neck) from the background around one face,
// seeded by the face's landmarks: the face itself is surely the person, the photo area far
// beside and above the head surely background, and GrabCut decides the rest from the colours
// of both. The mask is what the crown is read from, and what a background replacement uses.
#pragma once

#include <QImage>
#include <QPointF>
#include <QRect>
#include <vector>

namespace Kestrin {

// Where the face lies, photo pixels: what the separation is seeded with.
struct TPersonSeeds {
  QPointF LeftEye, RightEye;  // eye centres, as seen
  QPointF Chin;
  double FaceWidth = 0;       // the jaw's width at the ears
  std::vector<QPointF> Face;  // outline points of the face (jaw and brows)
};

struct TPersonMask {
  bool Valid = false;
  QRect Area;                   // the part of the photo that was separated, photo pixels
  double Scale = 1;             // mask pixels per photo pixel
  QImage Mask;                  // Format_Grayscale8 over Area at Scale: 255 person, 0 background
  bool AreaAtPhotoTop = false;  // Area starts at the photo's top edge
  // Whether the photo point p (photo pixels) is taken for the person; false outside Area.
  bool IsPerson(const QPointF& p) const;
};

// Separates the person around the face. Works on a reduced copy (the face about 50 pixels
// wide), so its cost does not grow with the photo. Not Valid when the face is too small or
// lies outside the photo. Never throws.
TPersonMask SeparatePerson(const QImage& photo, const TPersonSeeds& seeds);

// The top of the person in a column band of half-width halfBand around centreX (photo
// pixels): the first row from the top from which on a fifth of the band or more is person. -1 when
// none is found; atTop is set when the person already fills the mask's first row at the
// photo's top edge (the head is cut off).
double TopOfPerson(const TPersonMask& mask, double centreX, double halfBand, bool* atTop);

// The top found in the mask (a row of photo pixels) made exact on the photo itself: the
// first row near it where a fifth of the band is nearer to the hair's colour (just below)
// than to the background's (just above). top unchanged without a clear contrast.
double RefineTop(const QImage& photo, const TPersonMask& mask, double top, double centreX,
                 double halfBand);

// The width (photo pixels) of the person's run through the photo point (x, y) along its
// row; 0 when that point is not the person.
double PersonWidthAt(const TPersonMask& mask, double y, double x);

}  // namespace Kestrin

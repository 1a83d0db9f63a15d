// The person's alpha matte: how much of each photo pixel is the person (hair, ears, shoulders,
// clothes) and how much the background, for replacing the background with a plain colour and
// for the transparent cut-out.
//
// Three stages, each at the size it needs:
//  1. a hard separation on a small copy (GrabCut seeded by the face's landmarks and the photo's
//     border: the face is surely the person, far beside and above the head surely background);
//  2. a soft matte across the separation's edge on a working copy (about 1.2 MP): the old
//     background's and the person's colours are spread into the edge band from both sides,
//     and each pixel's alpha is where its colour lies between the two;
//  3. the matte carried to the full photo, the edge band's alpha measured again on the full
//     pixels (single hairs), and the colours at the edge freed from the old background's tint.
//
// Safe to call from any thread; nothing throws.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <optional>

#include "face/uFaceFinder.h"

namespace Kestrin {

struct TMatte {
  bool Valid = false;
  QString Problem;  // why there is no matte, in Korean, when not Valid
  QImage Alpha;     // Format_Grayscale8, the photo's size: 255 person, 0 background
  // Smooth estimates at the working size (Format_RGB32): the old background's colour and the
  // person's colour at every pixel, spread from where each is seen alone.
  QImage Background, Foreground;
  double WorkScale = 1;  // working pixels per photo pixel
  // The share of the photo's pixels that are background; a check of how much was replaced.
  double BackgroundShare = 0;
};

// The matte of the person whose face the finder found on the same (upright) photo. Not Valid,
// with a Korean Problem, when there is no face or several, when the photo shows (almost) no
// background, or when the background has the person's own colours all around.
TMatte MattePerson(const QImage& photo, const TFaceResult& face);
// The same, finding the face first.
TMatte MattePerson(const QImage& photo);

// The photo with its background replaced by colour: each pixel's person part kept (its colour
// freed from the old background's tint) over the new colour. Format_RGB32, the photo's size;
// a null image when the matte does not fit the photo.
QImage ReplaceBackground(const QImage& photo, const TMatte& matte, const QColor& colour);

// The whole replacement as the window, the editor and kestrin-sheet do it: the matte (with
// face when it was found on these pixels, its PhotoKey the photo's cache key; else the face
// is searched), then the new background. Photo is in the input's format; when it is null,
// Problem says why in Korean.
// SourceKey is the input's cache key, for a caller that takes the result later to see
// whether its photo is still the one the result was made from.
struct TReplacedPhoto {
  QImage Photo;
  QString Problem;
  qint64 SourceKey = 0;
};
TReplacedPhoto ReplacePhotoBackground(const QImage& photo, const std::optional<TFaceResult>& face,
                                      const QColor& colour);

// The person alone: Format_ARGB32 (not premultiplied), alpha the matte, colours the person's
// freed colours (where the alpha is 0 the colour is the nearest person colour). Null when the
// matte does not fit the photo.
QImage CutOutPerson(const QImage& photo, const TMatte& matte);

// The plain colours offered for a new background, and the one a photo type's standard asks.
QColor BackgroundWhite();
QColor BackgroundLightGrey();
QColor BackgroundLightBlue();
// The colour "배경 바꾸기" takes by itself for photo type `type` (a catalog index; -1 none):
// 흰색 where the standard asks for a white background (여권, 미국여권), else 연하늘색.
QColor BackgroundForType(int type);

}  // namespace Kestrin

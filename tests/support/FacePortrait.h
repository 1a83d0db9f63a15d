// Test portraits made from a real photograph that Debian ships under a free licence: the
// astronaut portrait of scikit-image's data (python3-skimage), read from the installed package
// and placed at a scale, offset, small rotation or mirrored on a larger canvas. The face's
// landmarks were measured by hand once on the original and follow the placement.
#pragma once

#include <QImage>
#include <QPointF>
#include <QString>
#include <QTransform>

namespace KestrinTest {

// The installed portrait, or an empty path when python3-skimage is not installed.
QString AstronautFile();

// Landmarks of the original 512 x 512 portrait, measured by hand.
constexpr double kAstronautCrownX = 232, kAstronautCrownY = 15.5;  // top of the hair
constexpr double kAstronautChinX = 222, kAstronautChinY = 177.5;   // bottom of the chin
constexpr double kAstronautLeftEyeX = 203, kAstronautLeftEyeY = 101;
constexpr double kAstronautRightEyeX = 246.5, kAstronautRightEyeY = 103;

// A light wall colour close to the portrait's own background.
constexpr unsigned kCanvasColour = 0xFFC4BAB2;

struct TPortraitPlacement {
  const char* Name;
  int CanvasWidth, CanvasHeight;
  double Scale;     // of the portrait
  int X, Y;         // where the portrait's top-left corner goes (before rotation)
  double Rotation;  // degrees clockwise, about the portrait's middle
  bool Mirrored;    // left and right swapped
};

// The portrait drawn on a canvas (Format_ARGB32, opaque); map receives the transform from
// the original portrait's pixels to the canvas.
QImage PlacePortrait(const QImage& portrait, const TPortraitPlacement& p, QTransform* map,
                     unsigned canvas = kCanvasColour);

}  // namespace KestrinTest

#include "sheet/uStandards.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <optional>

namespace Kestrin {

namespace {

constexpr double kInch = 25.4;

// Photo types by index (see the catalog): 2 is the Korean passport, 3 the US passport.
constexpr int kTypePassport = 2;
constexpr int kTypeUsPassport = 3;

// Without a crown rule of its own (the US passport places the eyes), the crown and chin
// bands show where the head ends for the allowed head sizes when the eye line sits in the
// middle of its band and halves the head.
constexpr double kEyeToCrownShare = 0.5;

// Steps across the head band and across the placement band (the eyes', or the crown's) when
// a head size and placement other than the aimed ones are looked for.
constexpr int kBandSteps = 24;

// The crop of the tile's shape, its middle on the face's, for a head of `share` of the tile
// height placed at `place` (the eyes' height from the bottom, or the crown's from the top,
// as shares of the tile height).
struct TPlacedCrop {
  double Left, Top, Width, Height;
};
TPlacedCrop PlaceCrop(const TFaceMarks& face, const TIdStandard& s, double share, double place,
                      int tileWidth, int tileHeight) {
  const double h = (face.ChinY - face.CrownY) / share;
  const double w = h * tileWidth / tileHeight;
  const double top =
      s.HasEyeBand && face.HasEyes ? face.EyeY + place * h - h : face.CrownY - place * h;
  return {face.CentreX - w / 2, top, w, h};
}

// How far a head size and placement lie from the aimed ones, each measured by its band.
double AimCost(const TIdStandard& s, const TBand& band, double share, double place) {
  return std::pow((share - s.HeadAim) / (s.Head.Max - s.Head.Min), 2) +
         std::pow((place - band.Mid()) / (band.Max - band.Min), 2);
}

// Where the crop aimed at does not fit the photo (a face near its bottom edge), the head size
// and placement nearest the aims whose crop, in whole pixels, lies inside the photo and meets
// every band: sliding the aimed crop into the photo instead would move the eyes or the crown
// out of theirs. None where no such crop exists.
std::optional<TRect> NearestCropWithinPhoto(const TFaceMarks& face, const TIdStandard& s,
                                            int photoWidth, int photoHeight, int tileWidth,
                                            int tileHeight, int type) {
  const TBand& band = s.HasEyeBand && face.HasEyes ? s.Eyes : s.Crown;
  std::optional<TRect> best;
  double bestCost = 0;
  for (int i = 0; i <= kBandSteps; ++i) {
    const double share = s.Head.Min + (s.Head.Max - s.Head.Min) * i / kBandSteps;
    for (int j = 0; j <= kBandSteps; ++j) {
      const double place = band.Min + (band.Max - band.Min) * j / kBandSteps;
      const double cost = AimCost(s, band, share, place);
      if (best && cost >= bestCost) continue;
      const TPlacedCrop c = PlaceCrop(face, s, share, place, tileWidth, tileHeight);
      const TRect r{static_cast<int>(std::lround(c.Left)), static_cast<int>(std::lround(c.Top)),
                    static_cast<int>(std::lround(c.Left + c.Width)),
                    static_cast<int>(std::lround(c.Top + c.Height))};
      if (r.Left < 0 || r.Top < 0 || r.Right > photoWidth || r.Bottom > photoHeight) continue;
      if (!MeetsStandard(face, r, tileWidth, tileHeight, type)) continue;
      best = r;
      bestCost = cost;
    }
  }
  return best;
}

}  // namespace

TIdStandard IdStandard(int type, int /*tileWidth*/, int tileHeight) {
  TIdStandard s;
  const double h = std::max(1.0, PixelsToMm(tileHeight));
  s.TileHeightMm = h;
  if (type == kTypePassport) {
    // Head 3.2-3.6 cm aimed at 3.4 cm, the crown 3-5 mm below the top edge.
    s.Head = {32 / h, 36 / h};
    s.HeadAim = 34 / h;
    s.Crown = {3 / h, 5 / h};
  } else if (type == kTypeUsPassport) {
    // Head 1 to 1 3/8 in aimed at 1 3/16 in; eyes 1 1/8 to 1 3/8 in above the bottom edge.
    s.Head = {1.0 * kInch / h, 1.375 * kInch / h};
    s.HeadAim = 1.1875 * kInch / h;
    s.HasEyeBand = true;
    s.Eyes = {1.125 * kInch / h, 1.375 * kInch / h};
    const double eyesFromTop = 1 - s.Eyes.Mid();
    s.Crown = {eyesFromTop - kEyeToCrownShare * s.Head.Max,
               eyesFromTop - kEyeToCrownShare * s.Head.Min};
    s.Chin = {eyesFromTop + (1 - kEyeToCrownShare) * s.Head.Min,
              eyesFromTop + (1 - kEyeToCrownShare) * s.Head.Max};
    return s;
  } else {
    // The passport's proportions of the tile height.
    s.Head = {0.71, 0.80};
    s.HeadAim = (s.Head.Min + s.Head.Max) / 2;
    s.Crown = {0.07, 0.11};
  }
  s.Chin = {s.Crown.Mid() + s.Head.Min, s.Crown.Mid() + s.Head.Max};
  return s;
}

TFaceFit FitCropToFace(const TFaceMarks& face, int photoWidth, int photoHeight, int tileWidth,
                       int tileHeight, int type) {
  TFaceFit fit;
  const double head = face.ChinY - face.CrownY;
  if (!(head > 0) || photoWidth <= 0 || photoHeight <= 0 || tileWidth <= 0 || tileHeight <= 0) {
    fit.Message = QStringLiteral("얼굴의 크기를 알 수 없어 맞출 수 없습니다.");
    return fit;
  }
  const TIdStandard s = IdStandard(type, tileWidth, tileHeight);
  double h = head / s.HeadAim;
  double w = h * tileWidth / tileHeight;
  double top = s.HasEyeBand && face.HasEyes ? face.EyeY + s.Eyes.Mid() * h - h
                                            : face.CrownY - s.Crown.Mid() * h;
  // The US passport places the eyes, not the crown: a tall head of hair can reach past the
  // top edge with the eyes in the middle of their band and the head at its aimed size. Then
  // the head size and eye height nearest to those aims, within their bands, that keep the
  // crown inside the crop are taken instead.
  if (s.HasEyeBand && face.HasEyes && face.CrownY < top) {
    double best = -1;
    for (int i = 0; i <= kBandSteps; ++i) {
      const double share = s.Head.Min + (s.Head.Max - s.Head.Min) * i / kBandSteps;
      for (int j = 0; j <= kBandSteps; ++j) {
        const double eyes = s.Eyes.Min + (s.Eyes.Max - s.Eyes.Min) * j / kBandSteps;
        const TPlacedCrop c = PlaceCrop(face, s, share, eyes, tileWidth, tileHeight);
        // The crown inside, by a hair more than rounding to whole pixels can take away.
        if (face.CrownY - c.Top < 1.0 + 0.002 * c.Height) continue;
        const double cost = AimCost(s, s.Eyes, share, eyes);
        if (best >= 0 && cost >= best) continue;
        best = cost;
        h = c.Height;
        top = c.Top;
      }
    }
    w = h * tileWidth / tileHeight;
  }
  double left = face.CentreX - w / 2;

  // Half a pixel of slack: rounding must not turn a crop that fits into a short side.
  constexpr double kSlack = 0.5;
  const double W = photoWidth, H = photoHeight;
  fit.ShortLeft = left < -kSlack;
  fit.ShortTop = top < -kSlack;
  fit.ShortRight = left + w > W + kSlack;
  fit.ShortBottom = top + h > H + kSlack;
  if (fit.ShortLeft || fit.ShortTop || fit.ShortRight || fit.ShortBottom) {
    if (const auto within =
            NearestCropWithinPhoto(face, s, photoWidth, photoHeight, tileWidth, tileHeight, type)) {
      fit.Crop = *within;
      fit.Valid = true;
      fit.ShortLeft = fit.ShortTop = fit.ShortRight = fit.ShortBottom = false;
      return fit;
    }
  }

  if (w > W || h > H) {
    // Larger than the photo: the largest crop of the shape, around the same middle.
    const double k = std::min(W / w, H / h);
    const double cx = left + w / 2, cy = top + h / 2;
    w *= k;
    h *= k;
    left = cx - w / 2;
    top = cy - h / 2;
  }
  // W - w may come out a rounding step below 0 after the shrink; clamp needs hi >= lo.
  left = std::clamp(left, 0.0, std::max(0.0, W - w));
  top = std::clamp(top, 0.0, std::max(0.0, H - h));

  const int iw = std::clamp(static_cast<int>(std::lround(w)), 1, photoWidth);
  const int ih = std::clamp(static_cast<int>(std::lround(h)), 1, photoHeight);
  const int il = std::clamp(static_cast<int>(std::lround(left)), 0, photoWidth - iw);
  const int it = std::clamp(static_cast<int>(std::lround(top)), 0, photoHeight - ih);
  fit.Crop = {il, it, il + iw, it + ih};
  fit.Valid = true;
  // Moved or shrunk to fit the photo, the crop may still meet every band: then no side is
  // short, since the result is what counts.
  if (fit.ShortLeft || fit.ShortTop || fit.ShortRight || fit.ShortBottom) {
    if (MeetsStandard(face, fit.Crop, tileWidth, tileHeight, type))
      fit.ShortLeft = fit.ShortTop = fit.ShortRight = fit.ShortBottom = false;
  }

  QStringList sides;
  if (fit.ShortTop) sides << QStringLiteral("위쪽");
  if (fit.ShortBottom) sides << QStringLiteral("아래쪽");
  if (fit.ShortLeft) sides << QStringLiteral("왼쪽");
  if (fit.ShortRight) sides << QStringLiteral("오른쪽");
  if (!sides.isEmpty())
    fit.Message = QStringLiteral(
                      "사진의 %1 여백이 부족하여 규격대로 자를 수 없습니다. "
                      "사진 안에서 가장 가깝게 맞췄습니다.")
                      .arg(sides.join(QStringLiteral(", ")));
  return fit;
}

bool MeetsStandard(const TFaceMarks& face, const TRect& crop, int tileWidth, int tileHeight,
                   int type) {
  if (crop.IsEmpty() || !(face.ChinY > face.CrownY)) return false;
  const TIdStandard s = IdStandard(type, tileWidth, tileHeight);
  const THeadMeasure m = MeasureHead(face, crop, tileWidth, tileHeight);
  const double h = s.TileHeightMm;
  const bool placed = s.HasEyeBand ? s.Eyes.Contains(m.EyesMm / h) && m.CrownMm >= 0
                                   : s.Crown.Contains(m.CrownMm / h);
  return s.Head.Contains(m.HeadMm / h) && placed && m.ChinMm <= m.TileHeightMm &&
         std::abs(m.OffCentreMm) <= s.CentreTolerance * m.TileWidthMm;
}

THeadMeasure MeasureHead(const TFaceMarks& face, const TRect& crop, int tileWidth, int tileHeight) {
  THeadMeasure m;
  m.TileWidthMm = PixelsToMm(tileWidth);
  m.TileHeightMm = PixelsToMm(tileHeight);
  if (crop.IsEmpty() || tileWidth <= 0 || tileHeight <= 0) return m;
  // Tile pixels per photo pixel, each direction on its own (the crop is scaled to the cell).
  const double sx = static_cast<double>(tileWidth) / crop.Width();
  const double sy = static_cast<double>(tileHeight) / crop.Height();
  m.HeadMm = PixelsToMm((face.ChinY - face.CrownY) * sy);
  m.CrownMm = PixelsToMm((face.CrownY - crop.Top) * sy);
  m.ChinMm = PixelsToMm((face.ChinY - crop.Top) * sy);
  m.EyesMm = PixelsToMm((crop.Bottom - face.EyeY) * sy);
  m.OffCentreMm = PixelsToMm((face.CentreX - (crop.Left + crop.Right) / 2.0) * sx);
  m.EffectivePpi = kPrintPpi * std::min(1 / sx, 1 / sy);
  return m;
}

}  // namespace Kestrin

/*
 * Works out the guide rows from the frame's rectangle and the standard's fractions of its height,
 * then paints them as dashed lines plus a dotted middle line. GuideRows and Paint both call Guides
 * on the frame's current adjusted location, so the rows reported are the rows drawn.
 */
#include "editor/uFaceGuides.h"

#include <algorithm>
#include <cmath>

#include "view/GR32_Rubberband.h"

namespace Kestrin {

namespace {

struct TGuide {
  int Row;
  TColor32 Color;
};

// The lines for a frame rectangle a (view pixels) and a standard.
std::vector<TGuide> Guides(const TFloatRect& a, const TIdStandard& s) {
  std::vector<TGuide> g;
  const double h = a.Bottom - a.Top;
  // Fractions count from the frame's top: with Top 100 and Bottom 300 (h 200), a fraction of 0.1
  // gives row 120.
  const auto fromTop = [&](double f, TColor32 c) {
    g.push_back({static_cast<int>(std::lround(a.Top + f * h)), c});
  };
  // Fractions count up from the bottom: with the same frame, 0.6 gives row 300 - 120 = 180.
  const auto fromBottom = [&](double f, TColor32 c) {
    g.push_back({static_cast<int>(std::lround(a.Bottom - f * h)), c});
  };
  fromTop(s.Crown.Min, kGuideHeadColor);
  fromTop(s.Crown.Max, kGuideHeadColor);
  if (s.HasEyeBand) {
    // Max comes first because a larger fraction from the bottom is a higher row.
    fromBottom(s.Eyes.Max, kGuideEyeColor);
    fromBottom(s.Eyes.Min, kGuideEyeColor);
  }
  fromTop(s.Chin.Min, kGuideHeadColor);
  fromTop(s.Chin.Max, kGuideHeadColor);
  return g;
}

}  // namespace

TFaceGuideLayer::TFaceGuideLayer(TLayerCollection* owner, const TRubberbandLayer* frame)
    : TCustomLayer(owner), FFrame(frame) {}

void TFaceGuideLayer::SetStandard(const std::optional<TIdStandard>& standard) {
  Changing();
  FStandard = standard;
  Changed();
}

std::vector<int> TFaceGuideLayer::GuideRows() const {
  std::vector<int> rows;
  // With no standard or no frame, the result is empty.
  if (!FStandard || !FFrame) return rows;
  for (const TGuide& g : Guides(FFrame->GetAdjustedLocation(), *FStandard)) rows.push_back(g.Row);
  return rows;
}

void TFaceGuideLayer::Paint(TBitmap32& buffer) {
  if (!FStandard || !FFrame) return;
  const TFloatRect a = FFrame->GetAdjustedLocation();
  // Inset one pixel on each side, so the lines stay inside the frame's border.
  const int left = static_cast<int>(std::lround(a.Left)) + 1;
  const int right = static_cast<int>(std::lround(a.Right)) - 1;
  // Frames narrower than 4 pixels or shorter than 8 get no guides.
  if (right - left < 4 || a.Bottom - a.Top < 8) return;
  // Dashed lines, so that the photo shows between the dashes.
  for (const TGuide& g : Guides(a, *FStandard))
    for (int x = left; x < right; x += 6)
      buffer.FillRectS({x, g.Row, std::min(x + 4, right), g.Row + 1}, g.Color);
  // The frame's middle, dotted.
  const int mid = static_cast<int>(std::lround((a.Left + a.Right) / 2));
  // Dots are 2 pixels long, one every 4 rows, kept inside the top and bottom border.
  for (int y = static_cast<int>(std::lround(a.Top)) + 1; y < std::lround(a.Bottom) - 1; y += 4)
    buffer.FillRectS({mid, y, mid + 1, y + 2}, kGuideMiddleColor);
}

}  // namespace Kestrin

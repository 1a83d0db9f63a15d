// TFaceGuideLayer: thin guide lines drawn inside the editor's crop frame for the sheet's
// ID-photo standard: where the crown and the chin must lie and, where the standard places
// the eyes, the eye band; a dotted line marks the frame's middle. The lines follow the frame
// on every drag, since the frame's area is repainted with all layers.
#pragma once

#include <optional>

#include "sheet/uStandards.h"
#include "view/GR32_Layers.h"

namespace Kestrin {

class TRubberbandLayer;

constexpr TColor32 kGuideHeadColor = 0xFF1E90FF;  // crown and chin bands
constexpr TColor32 kGuideEyeColor = 0xFF20B040;   // eye band
constexpr TColor32 kGuideMiddleColor = 0xFFFFFFFF;

class TFaceGuideLayer : public TCustomLayer {
 public:
  TFaceGuideLayer(TLayerCollection* owner, const TRubberbandLayer* frame);

  // The standard whose bands are drawn; none draws nothing.
  void SetStandard(const std::optional<TIdStandard>& standard);
  const std::optional<TIdStandard>& Standard() const { return FStandard; }

  // The rows (view pixels) of the lines for the frame's current place, top to bottom.
  std::vector<int> GuideRows() const;

  void Paint(TBitmap32& buffer) override;

 private:
  const TRubberbandLayer* FFrame;
  std::optional<TIdStandard> FStandard;
};

}  // namespace Kestrin

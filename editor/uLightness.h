// Brightness of a whole photo, as the editor's "밝게" / "어둡게" change it.
#pragma once

#include "gfx/GR32.h"

namespace Kestrin {

// Brightens (step > 0) or darkens (step < 0) every pixel by step tenths of its value, with
// hue and saturation kept and the largest channel capped at 255. Alpha becomes 255.
void AdjustLightness(TBitmap32& Bitmap, int Step);
// AdjustLightness takes eight pixels at a time where the processor can (AVX2); false keeps it
// to one at a time, as on other processors. For comparing the two.
extern bool LightnessVectorised;
// With LightnessVectorised, AdjustLightness takes sixteen pixels at a time where the processor
// can (AVX-512); false keeps it to eight. For comparing the two.
extern bool LightnessSixteen;
// Whether AdjustLightness takes eight pixels at a time for this step on this processor.
bool LightnessEightAtATime(int Step);
// Whether AdjustLightness takes sixteen pixels at a time for this step on this processor.
bool LightnessSixteenAtATime(int Step);

}  // namespace Kestrin

// The print sheet as plain data and functions: where its cells lie, how big one tile is, the
// automatic crop, and the sheet's pixels (white, every cell showing the same tile, outlined
// in grey). No view and no layer: the main view's tile layer, the order image and the
// command-line sheet maker all draw through these, so they produce the same pixels.
#pragma once

#include <QSize>
#include <cstdint>

#include "gfx/GR32.h"
#include "gfx/GR32Types.h"
#include "sheet/uPhotoTypes.h"

namespace Kestrin {

constexpr TColor32 kCellColor = 0xFF999999;

// A grid of equal cells on a sheet of Width x Height pixels.
struct TSheetLayout {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::int32_t Cols = 0;
  std::int32_t Rows = 0;
  TRect Margins;  // widths of the blank strips: Left, Top, Right, Bottom
  std::int32_t HorzGap = 0;
  std::int32_t VertGap = 0;
};

// The layout of a catalog type's sheet.
TSheetLayout SheetLayoutOf(const PhotoType& type);

// Size of one tile: the sheet less its margins and gaps, divided among the cells, rounded
// toward zero. 0 in a direction without cells.
QSize TileSize(const TSheetLayout& layout);

// The cell in column col and row row (from 0), in sheet pixels.
TRect CellRect(const TSheetLayout& layout, int col, int row);

// The automatic crop: the largest area of the tile's shape centred in the photo.
TRect AutoCropRect(const QSize& tileSize, const TBitmap32& photo);

// One tile's picture: the crop of photo scaled to tileWidth x tileHeight on white, as every
// cell of the sheet shows it (before the sheet's grey outline). Also the digital ID photo.
TBitmap32 RenderTile(const TBitmap32& photo, const TRect& crop, int tileWidth, int tileHeight);

// The sheet of width x height pixels: white, every cell of the layout showing the tile of
// photo's crop (through the photo's resampler) and outlined in kCellColor. Without a photo the
// cells are grey; an empty crop leaves them white inside their outline. The crop is drawn
// clipped to the photo, so that a crop reaching outside it never reads outside the bitmap.
TBitmap32 RenderSheet(const TSheetLayout& layout, const TBitmap32& photo, const TRect& crop,
                      int width, int height);

}  // namespace Kestrin

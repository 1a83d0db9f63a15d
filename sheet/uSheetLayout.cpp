#include "sheet/uSheetLayout.h"

#include <algorithm>

#include "sheet/uUtils.h"

namespace Kestrin {

TSheetLayout SheetLayoutOf(const PhotoType& type) {
  return {type.SheetWidth, type.SheetHeight, type.Cols, type.Rows,
          type.Margins,    type.Gap,         type.Gap};
}

QSize TileSize(const TSheetLayout& l) {
  const std::int32_t w =
      l.Cols <= 0
          ? 0
          : (l.Width - l.Margins.Right - l.Margins.Left - (l.Cols - 1) * l.HorzGap) / l.Cols;
  const std::int32_t h =
      l.Rows <= 0
          ? 0
          : (l.Height - l.Margins.Top - l.Margins.Bottom - (l.Rows - 1) * l.VertGap) / l.Rows;
  return {w, h};
}

TRect CellRect(const TSheetLayout& l, int col, int row) {
  const QSize tile = TileSize(l);
  const std::int32_t left = col * (tile.width() + l.HorzGap) + l.Margins.Left;
  const std::int32_t top = row * (tile.height() + l.VertGap) + l.Margins.Top;
  return {left, top, left + tile.width(), top + tile.height()};
}

TRect AutoCropRect(const QSize& tileSize, const TBitmap32& photo) {
  TRect crop;
  FitRect({0, 0, tileSize.width(), tileSize.height()}, photo.BoundsRect(), crop);
  return crop;
}

TBitmap32 RenderTile(const TBitmap32& photo, const TRect& crop, int tileWidth, int tileHeight) {
  TBitmap32 cell;
  if (tileWidth <= 0 || tileHeight <= 0) return cell;
  cell.SetSize(tileWidth, tileHeight);
  cell.Clear(clWhite32);
  if (!photo.Empty()) cell.Draw(cell.BoundsRect(), crop, photo);
  return cell;
}

TBitmap32 RenderSheet(const TSheetLayout& layout, const TBitmap32& photo, const TRect& crop,
                      int width, int height) {
  TBitmap32 sheet(std::max(width, 0), std::max(height, 0));
  sheet.Clear(clWhite32);
  if (sheet.Empty() || layout.Rows <= 0 || layout.Cols <= 0) return sheet;
  const QSize tile = TileSize(layout);
  // The one scaled cell that every tile shows.
  TBitmap32 cell;
  const bool hasPhoto = !photo.Empty();
  if (hasPhoto && tile.width() > 0 && tile.height() > 0)
    cell = RenderTile(photo, crop, tile.width(), tile.height());
  for (int r = 0; r < layout.Rows; ++r) {
    for (int c = 0; c < layout.Cols; ++c) {
      const TRect cellRect = CellRect(layout, c, r);
      if (!hasPhoto) {
        sheet.FillRectS(cellRect, kCellColor);
      } else if (!cell.Empty() && !crop.IsEmpty()) {
        // Cells are drawn by copy from the scaled cell; an empty crop draws nothing and
        // leaves the cell white inside its outline.
        BlitImage(sheet.Image(), cellRect.Left, cellRect.Top, cell.Image(), sheet.ClipRect());
      }
      sheet.FrameRectS(cellRect, kCellColor);
    }
  }
  return sheet;
}

}  // namespace Kestrin

/*
 * Keeps the photo, crop and grid of a print sheet, builds the full sheet image from them only when
 * needed, and draws it into the view's buffer. Each setter wraps its change in Changing() and
 * Changed(). The Changed override marks the built sheet stale, so the next SheetImage call
 * rebuilds it through BuildSheet. A rebuild also happens when the photo's cache key differs from
 * the one recorded at the last build. Free helpers start a new sheet in a view, lay a layer out
 * for a photo type, and render a layer off screen at scale 1.
 */
#include "view/uTileLayer.h"

#include <cstring>

#include "common/uErrors.h"
#include "sheet/uSheetImage.h"
#include "sheet/uUtils.h"

namespace Kestrin {

TTileLayer::TTileLayer(TLayerCollection* owner) : TPositionedLayer(owner) {}

TTileLayer::~TTileLayer() = default;

// The size is rounded from the location's width, not from its rounded edges: Left 0.4 and Right
// 100.9 give 100.5, which rounds half to even to 100. BuildSheet's bitmap would be 101 wide (0 to
// 101).
TSheetLayout TTileLayer::Layout() const {
  TSheetLayout layout = FGrid;
  layout.Width = RoundHalfEven(static_cast<long double>(Location().Right) - Location().Left);
  layout.Height = RoundHalfEven(static_cast<long double>(Location().Bottom) - Location().Top);
  return layout;
}

std::int32_t TTileLayer::TileWidth() const {
  return TileSize(Layout()).width();
}

std::int32_t TTileLayer::TileHeight() const {
  return TileSize(Layout()).height();
}

void TTileLayer::SetPhoto(const TBitmap32& photo) {
  Changing();
  FPhoto_.Assign(photo);
  // The auto crop uses the tile size at this moment, so a later grid, gap or location change
  // leaves the crop as it is.
  FCropRect_ = AutoCropRect(TileSize(Layout()), FPhoto_);
  Changed();
}

void TTileLayer::SetGrid(std::int32_t cols, std::int32_t rows) {
  Changing();
  FGrid.Cols = cols;
  FGrid.Rows = rows;
  Changed();
}

void TTileLayer::SetMargins(const TRect& margins) {
  Changing();
  FGrid.Margins = margins;
  Changed();
}

void TTileLayer::SetGaps(std::int32_t horzGap, std::int32_t vertGap) {
  Changing();
  FGrid.HorzGap = horzGap;
  FGrid.VertGap = vertGap;
  Changed();
}

void TTileLayer::SetCropRect(const TRect& cropRect) {
  Changing();
  FCropRect_ = cropRect;
  Changed();
}

void TTileLayer::Changed() {
  FSheetValid = false;
  TPositionedLayer::Changed();
}

void TTileLayer::BuildSheet() {
  // The bitmap has the location's rounded size; the tiles are laid out on its exact width.
  const TFloatRect loc = Location();
  const std::int32_t w = RoundHalfEven(loc.Right) - RoundHalfEven(loc.Left);
  const std::int32_t h = RoundHalfEven(loc.Bottom) - RoundHalfEven(loc.Top);
  FSheet = RenderSheet(Layout(), FPhoto_, FCropRect_, w, h).Image();
  FSheetPhotoKey = FPhoto_.CacheKey();
  FSheetValid = true;
}

const QImage& TTileLayer::SheetImage() {
  // The key comparison catches edits made directly through FPhoto() that never called Changed().
  if (!FSheetValid || FSheetPhotoKey != FPhoto_.CacheKey()) BuildSheet();
  return FSheet;
}

void TTileLayer::Paint(TBitmap32& buffer) {
  const QImage& sheet = SheetImage();
  if (sheet.isNull()) return;
  const TRect dst = RoundRect(GetAdjustedLocation());
  if (dst.IsEmpty()) return;
  const TRect clip = buffer.ClipRect();
  // The cached sheet is copied unscaled only when the rounded destination matches its size
  // exactly. Any other size goes through FScreen.
  if (dst.Width() == sheet.width() && dst.Height() == sheet.height()) {
    BlitImage(buffer.Image(), dst.Left, dst.Top, sheet, clip);  // one to one
    return;
  }
  // The sheet reaches the screen through the photo's resampler.
  BlitImage(buffer.Image(), dst.Left, dst.Top,
            FScreen.Get(sheet, dst.Width(), dst.Height(), FPhoto_.Resampler()), clip);
}

TTileLayer* NewSheet(TImgView32& view, const PhotoType& type) {
  view.Layers()->Clear();
  view.Bitmap().SetSize(type.SheetWidth, type.SheetHeight);
  view.Bitmap().Clear(clWhite32);
  view.BitmapChanged();
  auto* layer = new TTileLayer(view.Layers());
  ApplyPhotoTypeGeometry(*layer, type);
  return layer;
}

void ApplyPhotoTypeGeometry(TTileLayer& layer, const PhotoType& type) {
  layer.SetScaled(true);
  layer.SetMargins(type.Margins);
  layer.SetGrid(type.Cols, type.Rows);
  layer.SetGaps(type.Gap, type.Gap);
  layer.SetLocation(
      {0, 0, static_cast<float>(type.SheetWidth), static_cast<float>(type.SheetHeight)});
}

TBitmap32 RenderOrderImage(TTileLayer& layer, int sheetWidth, int sheetHeight) {
  // What the view paints into an off-screen bitmap at scale 1: its white sheet bitmap, then
  // the layer, whose location maps one to one onto the bitmap.
  TBitmap32 order(sheetWidth, sheetHeight);
  order.Clear(clWhite32);
  // An invisible layer leaves the bitmap plain white.
  if (layer.Visible()) layer.Paint(order);
  return order;
}

}  // namespace Kestrin

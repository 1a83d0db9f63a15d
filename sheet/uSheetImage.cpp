#include "uSheetImage.h"

#include <QFileInfo>
#include <cmath>

#include "gfx/uPhotoFiles.h"

#include "sheet/uTileLayer.h"
#include "sheet/uUtils.h"
#include "uErrors.h"

namespace Kestrin {

void ApplyPhotoTypeGeometry(TTileLayer& layer, const PhotoType& type) {
  layer.SetScaled(true);
  layer.SetMargins(type.Margins);
  layer.SetGrid(type.Cols, type.Rows);
  layer.SetGaps(type.Gap, type.Gap);
  layer.SetLocation(
      {0, 0, static_cast<float>(type.SheetWidth), static_cast<float>(type.SheetHeight)});
}

QSize TileSizeOf(const PhotoType& type) {
  TLayerCollection layers(nullptr);
  auto* layer = new TTileLayer(&layers);
  ApplyPhotoTypeGeometry(*layer, type);
  return {layer->TileWidth(), layer->TileHeight()};
}

TBitmap32 RenderOrderImage(TTileLayer& layer, int sheetWidth, int sheetHeight) {
  // What the view paints into an off-screen bitmap at scale 1: its white sheet bitmap, then
  // the layer, whose location maps one to one onto the bitmap.
  TBitmap32 order(sheetWidth, sheetHeight);
  order.Clear(clWhite32);
  if (layer.Visible()) layer.Paint(order);
  return order;
}

TRect SheetCrop(const PhotoType& type, const TBitmap32& photo, const std::optional<TRect>& cropRect,
                const QString& photoName) {
  const QSize tile = TileSizeOf(type);
  if (photo.Width() < tile.width() || photo.Height() < tile.height())
    throw EKestrinError(
        QStringLiteral("%1: 이미지의 크기가 최소 요구 크기보다 작습니다 (%2 x %3, 최소 %4 x %5)")
            .arg(photoName)
            .arg(photo.Width())
            .arg(photo.Height())
            .arg(tile.width())
            .arg(tile.height()));
  if (cropRect) {
    const TRect& c = *cropRect;
    if (c.IsEmpty() || c.Left < 0 || c.Top < 0 || c.Right > photo.Width() ||
        c.Bottom > photo.Height())
      throw EKestrinError(
          QStringLiteral("%1: 자르기 영역 %2,%3,%4,%5 이(가) 사진(%6 x %7) 안에 있지 않습니다")
              .arg(photoName)
              .arg(c.Left)
              .arg(c.Top)
              .arg(c.Right)
              .arg(c.Bottom)
              .arg(photo.Width())
              .arg(photo.Height()));
    return c;
  }
  // The tile layer's automatic crop: the largest area of the tile's shape, centred.
  TRect automatic;
  FitRect({0, 0, tile.width(), tile.height()}, photo.BoundsRect(), automatic);
  return automatic;
}

TBitmap32 MakeOrderImage(const PhotoType& type, const TBitmap32& photo,
                         const std::optional<TRect>& cropRect, const QString& photoName,
                         TRect* usedCrop) {
  const TRect crop = SheetCrop(type, photo, cropRect, photoName);
  TLayerCollection layers(nullptr);  // no view: scale 1, no offset
  auto* layer = new TTileLayer(&layers);
  ApplyPhotoTypeGeometry(*layer, type);
  layer->SetPhoto(photo);
  layer->SetCropRect(crop);
  if (usedCrop) *usedCrop = layer->FCropRect();
  return RenderOrderImage(*layer, type.SheetWidth, type.SheetHeight);
}

TBitmap32 MakeSinglePhoto(const PhotoType& type, const TBitmap32& photo,
                          const std::optional<TRect>& cropRect, const QString& photoName,
                          TRect* usedCrop) {
  const TRect crop = SheetCrop(type, photo, cropRect, photoName);
  if (usedCrop) *usedCrop = crop;
  const QSize tile = TileSizeOf(type);
  return RenderTile(photo, crop, tile.width(), tile.height());
}

QSize MinCropSize(const QSize& tileSize) {
  return {tileSize.width() / 2, tileSize.height() / 2};
}

QString CropRuleProblem(const TRect& cropRect, const QSize& tileSize) {
  const double w = cropRect.Width(), h = cropRect.Height();
  const double tw = tileSize.width(), th = tileSize.height();
  if (w <= 0 || h <= 0 || tw <= 0 || th <= 0) return QStringLiteral("자르기 영역이 비어 있습니다");
  // The frame is rounded outward to whole pixels: each side may grow by less than 2 pixels.
  constexpr double kRounding = 2.0;
  if (std::abs(w - h * tw / th) > kRounding && std::abs(h - w * th / tw) > kRounding)
    return QStringLiteral("자르기 영역 %1x%2 이(가) 칸의 모양(%3x%4 화소와 같은 비율)과 다릅니다")
        .arg(cropRect.Width())
        .arg(cropRect.Height())
        .arg(tileSize.width())
        .arg(tileSize.height());
  const QSize minimum = MinCropSize(tileSize);
  if (cropRect.Width() < minimum.width() || cropRect.Height() < minimum.height())
    return QStringLiteral("자르기 영역 %1x%2 이(가) 칸의 절반(%3x%4 화소)보다 작습니다")
        .arg(cropRect.Width())
        .arg(cropRect.Height())
        .arg(minimum.width())
        .arg(minimum.height());
  return {};
}

QString SheetFileName(const QString& photoFile, const QString& suffix) {
  // The name as it reads: a photo named in another encoding gives a sheet named in UTF-8.
  QString base = QFileInfo(DisplayBaseName(photoFile)).completeBaseName();
  if (base.isEmpty()) base = QStringLiteral("sheet");
  return base + QStringLiteral("-sheet") + suffix;
}

QString SinglePhotoFileName(const QString& photoFile, const QString& suffix) {
  QString base = QFileInfo(DisplayBaseName(photoFile)).completeBaseName();
  if (base.isEmpty()) base = QStringLiteral("photo");
  return base + QStringLiteral("-photo") + suffix;
}

}  // namespace Kestrin

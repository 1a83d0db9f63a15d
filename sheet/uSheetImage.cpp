#include "sheet/uSheetImage.h"

#include <QFileInfo>
#include <cmath>

#include "gfx/uPhotoFiles.h"

#include "common/uErrors.h"
#include "sheet/uSheetLayout.h"

namespace Kestrin {

QSize TileSizeOf(const PhotoType& type) {
  return TileSize(SheetLayoutOf(type));
}

bool PhotoFillsTile(const QSize& photoSize, const QSize& tileSize) {
  return photoSize.width() >= tileSize.width() && photoSize.height() >= tileSize.height();
}

QString PhotoTooSmallText(const QSize& photoSize, const QSize& tileSize) {
  return QStringLiteral("이미지의 크기가 최소 요구 크기보다 작습니다. (사진 %1 x %2, 최소 %3 x %4)")
      .arg(photoSize.width())
      .arg(photoSize.height())
      .arg(tileSize.width())
      .arg(tileSize.height());
}

TRect SheetCrop(const PhotoType& type, const TBitmap32& photo, const std::optional<TRect>& cropRect,
                const QString& photoName) {
  const QSize tile = TileSizeOf(type);
  if (!PhotoFillsTile({photo.Width(), photo.Height()}, tile))
    throw EKestrinError(
        QStringLiteral("%1: 이미지의 크기가 최소 요구 크기보다 작습니다 (%2 x %3, 최소 %4 x %5)")
            .arg(photoName, QString::number(photo.Width()), QString::number(photo.Height()),
                 QString::number(tile.width()), QString::number(tile.height())));
  if (cropRect) {
    const TRect& c = *cropRect;
    if (c.IsEmpty() || c.Left < 0 || c.Top < 0 || c.Right > photo.Width() ||
        c.Bottom > photo.Height())
      throw EKestrinError(
          QStringLiteral("%1: 자르기 영역 %2,%3,%4,%5 이(가) 사진(%6 x %7) 안에 있지 않습니다")
              .arg(photoName, QString::number(c.Left), QString::number(c.Top),
                   QString::number(c.Right), QString::number(c.Bottom),
                   QString::number(photo.Width()), QString::number(photo.Height())));
    return c;
  }
  return AutoCropRect(tile, photo);
}

TBitmap32 MakeOrderImage(const PhotoType& type, const TBitmap32& photo,
                         const std::optional<TRect>& cropRect, const QString& photoName,
                         TRect* usedCrop) {
  const TRect crop = SheetCrop(type, photo, cropRect, photoName);
  if (usedCrop) *usedCrop = crop;
  return RenderSheet(SheetLayoutOf(type), photo, crop, type.SheetWidth, type.SheetHeight);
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

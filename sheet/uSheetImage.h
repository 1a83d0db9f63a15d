// The order image made without a window: the sheet of a catalog type rendered at full
// resolution by the same plain functions the main window's tile layer draws with, so that the
// window and the command-line sheet maker produce the same pixels. Also the rules a photo and
// a crop must keep, and the names of the sheet files made from a photo.
#pragma once

#include <QSize>
#include <QString>
#include <optional>

#include "gfx/GR32.h"
#include "sheet/uPhotoTypes.h"

namespace Kestrin {

// The size of one tile of a type's sheet, in sheet pixels (what the tile layer computes).
QSize TileSizeOf(const PhotoType& type);

// The photo-size rule, the same for the window, the editor's revert and the command line: a
// photo must cover one tile at full resolution (a tile is never enlarged from fewer pixels).
bool PhotoFillsTile(const QSize& photoSize, const QSize& tileSize);
// What the window and the editor say about a photo that does not:
// "이미지의 크기가 최소 요구 크기보다 작습니다. (사진 W x H, 최소 w x h)".
QString PhotoTooSmallText(const QSize& photoSize, const QSize& tileSize);

// The order image of photo on a sheet of the given type. The photo keeps its drawing
// properties (the window's photos carry the draft resampler). Without cropRect the crop is the
// automatic one (the largest area of the tile's shape, centred). Throws EKestrinError, naming
// photoName, when the photo is smaller than one tile or cropRect is empty or reaches outside
// the photo. usedCrop, when given, receives the crop the tiles show.
TBitmap32 MakeOrderImage(const PhotoType& type, const TBitmap32& photo,
                         const std::optional<TRect>& cropRect, const QString& photoName,
                         TRect* usedCrop = nullptr);

// The crop the sheet of type shows of photo: cropRect, or the automatic one. Throws as
// MakeOrderImage does for a photo smaller than a tile or a crop outside the photo.
TRect SheetCrop(const PhotoType& type, const TBitmap32& photo, const std::optional<TRect>& cropRect,
                const QString& photoName);

// The digital ID photo: one tile of the type's sheet (the crop scaled to the tile's pixel size,
// 300 ppi), as every cell of the sheet shows it. Throws as MakeOrderImage does; usedCrop, when
// given, receives the crop.
TBitmap32 MakeSinglePhoto(const PhotoType& type, const TBitmap32& photo,
                          const std::optional<TRect>& cropRect, const QString& photoName,
                          TRect* usedCrop = nullptr);

// The crop rules of the photo editor for tiles of tileSize. Its frame keeps the shape it starts
// with (the tile's: the automatic crop and the face fit have it) and cannot be resized below
// half a tile, each side halved toward zero. MinCropSize gives that minimum, as the editor
// receives it.
QSize MinCropSize(const QSize& tileSize);
// Why cropRect is not a crop the editor could give for tiles of tileSize, in Korean, or an
// empty string. The shape may differ from the tile's by the rounding of the frame to whole
// pixels: up to 2 pixels in width or in height.
QString CropRuleProblem(const TRect& cropRect, const QSize& tileSize);

// The file name of the sheet made from photoFile: the photo's base name, "-sheet" and the
// suffix (".jpg", ".png", ".pdf"), without a folder. "IMG_0001.JPG" -> "IMG_0001-sheet.jpg".
QString SheetFileName(const QString& photoFile, const QString& suffix);
// The same for the digital ID photo: "IMG_0001.JPG" -> "IMG_0001-photo.jpg".
QString SinglePhotoFileName(const QString& photoFile, const QString& suffix);

}  // namespace Kestrin

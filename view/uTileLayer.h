// TTileLayer: the layer of the main view that draws the whole print sheet: a grid of cells
// on white, each showing the same crop of the photo scaled to the cell and outlined in grey.
// The layout and the pixels come from the sheet's plain functions (sheet/uSheetLayout); the
// layer keeps the photo, the crop and the built sheet, and brings it to the screen.
#pragma once

#include <QImage>

#include "sheet/uPhotoTypes.h"
#include "sheet/uSheetLayout.h"
#include "view/GR32_Image.h"
#include "view/GR32_Layers.h"

namespace Kestrin {

class TTileLayer : public TPositionedLayer {
 public:
  explicit TTileLayer(TLayerCollection* owner);
  ~TTileLayer() override;

  // Size of one tile in sheet pixels; valid once the grid and the location are set.
  std::int32_t TileWidth() const;
  std::int32_t TileHeight() const;

  // Copies the bitmap (pixels and drawing properties) and sets the automatic crop: the
  // largest area of the tile's shape centred in the photo.
  void SetPhoto(const TBitmap32& photo);
  void SetGrid(std::int32_t cols, std::int32_t rows);
  void SetMargins(const TRect& margins);
  void SetGaps(std::int32_t horzGap, std::int32_t vertGap);
  void SetCropRect(const TRect& cropRect);

  // The owner may empty FPhoto directly (SetSize(0, 0)) and then call Changed().
  TBitmap32& FPhoto() { return FPhoto_; }
  const TBitmap32& FPhoto() const { return FPhoto_; }
  const TRect& FCropRect() const { return FCropRect_; }

  void Paint(TBitmap32& buffer) override;
  void Changed() override;

  // The full-resolution sheet as Paint's first two steps build it (white, cells, photo,
  // outlines), of the location's rounded size.
  const QImage& SheetImage();

 private:
  // The grid on a sheet of the location's size.
  TSheetLayout Layout() const;
  void BuildSheet();

  TBitmap32 FPhoto_;
  TRect FCropRect_;
  TSheetLayout FGrid;  // columns, rows, margins and gaps; the size follows the location

  // Caches: every cell shows the same crop at the same size, so the sheet is built from one
  // scaled cell and kept until something it depends on changes; the screen image is kept
  // per destination size. The output equals a rebuild on every paint, pixel for pixel.
  QImage FSheet;
  bool FSheetValid = false;
  qint64 FSheetPhotoKey = 0;
  TScaledImageCache FScreen;
};

// Starts an empty print sheet of type in view: the view's bitmap becomes the white sheet of
// the type's size, every layer goes, and one tile layer laid out by ApplyPhotoTypeGeometry
// (uSheetImage) covers the whole sheet. The main window, the sheet renderer, the sheet tests
// and the sheet benchmark start their sheets here; the command-line sheet maker lays its
// layer out with the same ApplyPhotoTypeGeometry. Returns the layer, owned by the view's
// layer collection.
TTileLayer* NewSheet(TImgView32& view, const PhotoType& type);

// Lays a new tile layer out for type: scaled flag on, margins, grid, gaps, and the location
// (0, 0, SheetWidth, SheetHeight), in the order the main window uses.
void ApplyPhotoTypeGeometry(TTileLayer& layer, const PhotoType& type);

// Renders a tile layer into a new sheetWidth x sheetHeight bitmap at scale 1 over a white
// sheet, as the view paints it off screen.
TBitmap32 RenderOrderImage(TTileLayer& layer, int sheetWidth, int sheetHeight);

}  // namespace Kestrin

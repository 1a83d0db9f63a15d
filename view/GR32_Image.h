// TImgView32: a widget that shows one bitmap with layers on top, scaled and centred, and
// can render the same picture into any bitmap at scale 1. Painting goes through stages
// (background or a custom stage, the bitmap, the layers) into a buffer of the widget's size.
#pragma once

#include <QRegion>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "gfx/GR32.h"
#include "view/GR32_Layers.h"

namespace Kestrin {

// Told once about a run of paint failures of a view (out of memory for a large photo, say):
// the view and the failure's text in Korean. The view library shows no message itself; the
// program hands the text to its standard error box. Without a handler the failure is logged.
using TPaintFailureHandler = std::function<void(QWidget* view, const QString& text)>;
void SetPaintFailureHandler(TPaintFailureHandler handler);

class TImgView32 : public QWidget {
  Q_OBJECT

 public:
  enum TScaleMode {
    smNormal,   // the bitmap at Scale
    smOptimal,  // at Scale when it fits, otherwise shrunk uniformly to fit ("fit" mode)
  };
  enum TRepaintMode {
    rmFull,       // every repaint renders the whole buffer
    rmOptimizer,  // only the areas that changed are rendered, each with all stages
  };
  enum TPaintStageKind { PST_CUSTOM, PST_CLEAR_BACKGND, PST_DRAW_BITMAP, PST_DRAW_LAYERS };
  using TPaintStageEvent = std::function<void(TBitmap32& buffer, unsigned stageNum)>;

  explicit TImgView32(QWidget* parent = nullptr);
  ~TImgView32() override;

  // The shown bitmap. After changing it in place call BitmapChanged().
  TBitmap32& Bitmap() { return FBitmap; }
  const TBitmap32& Bitmap() const { return FBitmap; }
  void BitmapChanged();

  TLayerCollection* Layers() { return FLayers.get(); }
  std::vector<TPaintStageKind>& PaintStages() { return FPaintStages; }
  TPaintStageEvent OnPaintStage;

  // Background colour around and under the bitmap.
  TColor32 Color() const { return FColor; }
  void SetColor(TColor32 color);

  double Scale() const { return FScale; }
  void SetScale(double scale);
  TScaleMode ScaleMode() const { return FScaleMode; }
  void SetScaleMode(TScaleMode mode);
  bool Centered() const { return FCentered; }
  void SetCentered(bool centered);
  TRepaintMode RepaintMode() const { return FRepaintMode; }
  void SetRepaintMode(TRepaintMode mode) { FRepaintMode = mode; }

  // Current mapping of bitmap pixels to view pixels: view = bitmap * LayerScale + offset.
  float LayerScale() const;
  float LayerOffsetX() const;
  float LayerOffsetY() const;
  // The bitmap's rectangle on screen (rounded).
  TRect GetBitmapRect() const;
  // The area the bitmap is shown in (the widget's size).
  QSize ViewportSize() const { return size(); }

  // Zoom, for a view whose picture the user looks at closely (the main window's sheet):
  // Ctrl+wheel zooms around the pointer, a double-click shows the bitmap at 100 % (and a
  // second one fits it again), and a zoomed picture moves with the wheel (Shift+wheel:
  // sideways) or by dragging it. Off by default; it changes only what the screen shows, never
  // PaintTo.
  void SetZoomable(bool zoomable) { FZoomable = zoomable; }
  bool Zoomable() const { return FZoomable; }
  // Shows the bitmap at scale, limited to the range from the fitted size to 100 %, with the
  // bitmap point under anchor (view pixels) kept where it is. At the fitted size or below,
  // the view fits again.
  void ZoomAt(double scale, QPointF anchor);
  void ZoomBy(double factor, QPointF anchor);
  void ZoomToFit();
  // Back to the fit where the zoom is no larger than it.
  void FitWhereZoomedBelowFit();
  bool Zoomed() const { return FZoomed; }
  // The scale at which the whole bitmap fits the view (at most 1).
  double FitScale() const;
  // Moves a zoomed picture by (dx, dy) view pixels.
  void PanBy(double dx, double dy);

  // Renders background, bitmap and layers at scale 1, the bitmap's origin at destRect's
  // top-left, into dest, clipped to destRect.
  void PaintTo(TBitmap32& dest, const TRect& destRect);

  // The buffer as last rendered (for tests and benchmarks). RenderBuffer() brings it up
  // to date without going through the window system.
  const TBitmap32& Buffer() const { return FBuffer; }
  void RenderBuffer();

  void Invalidate();
  void InvalidateRect(const TRect& r);
  void LayerRemoved(TCustomLayer* layer);

 signals:
  void Resized();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  struct TMapping {
    double Scale = 1;
    double OffsetX = 0, OffsetY = 0;
    int DrawWidth = 0, DrawHeight = 0;  // the bitmap's size on screen
  };
  TMapping ComputeMapping() const;
  void RenderStages(TBitmap32& target, const TRect& clip);
  void DrawBitmapStage(TBitmap32& target);
  TCustomLayer* LayerAt(int x, int y) const;

  TBitmap32 FBitmap;
  TBitmap32 FBuffer;
  std::unique_ptr<TLayerCollection> FLayers;
  std::vector<TPaintStageKind> FPaintStages{PST_CLEAR_BACKGND, PST_DRAW_BITMAP, PST_DRAW_LAYERS};
  TColor32 FColor = 0xFF808080;
  double FScale = 1;
  TScaleMode FScaleMode = smNormal;
  bool FCentered = true;
  TRepaintMode FRepaintMode = rmFull;

  bool FBufferValid = false;
  // The last paint failed and its message is out: the next failures stay quiet.
  bool FPaintFailed = false;
  QRegion FInvalid;
  // A mapping forced while PaintTo renders at scale 1.
  std::optional<TMapping> FRenderMapping;
  // The bitmap scaled to the screen, kept while the bitmap and its drawn size stay.
  TScaledImageCache FScaledBitmap;

  TCustomLayer* FMouseLayer = nullptr;

  bool FZoomable = false;
  bool FZoomed = false;
  double FZoomScale = 1;
  double FPanX = 0, FPanY = 0;  // the bitmap's top-left in view pixels while zoomed
  bool FPanning = false;
  QPointF FPanGrab;
};

}  // namespace Kestrin

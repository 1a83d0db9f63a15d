/*
 * TImgView32 is a widget that shows a bitmap and its layers by painting them into an off-screen
 * TBitmap32 buffer and copying that buffer to the screen. The paint stages in FPaintStages run in
 * order for each clip rectangle. ComputeMapping places the bitmap in the view, and during PaintTo
 * a fixed mapping in FRenderMapping takes its place. Invalidate marks the whole buffer stale,
 * while InvalidateRect collects dirty rectangles unless the repaint mode is rmFull. Mouse presses
 * go to the visible layer under the pointer, and that layer keeps the mouse until every button is
 * up.
 */
#include "GR32_Image.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "common/uErrors.h"
#include "ui/uMessages.h"

namespace Kestrin {

TImgView32::TImgView32(QWidget* parent)
    : QWidget(parent), FLayers(std::make_unique<TLayerCollection>(this)) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
}

TImgView32::~TImgView32() {
  FMouseLayer = nullptr;
  FLayers->Clear();
}

void TImgView32::BitmapChanged() {
  Invalidate();
}

void TImgView32::SetColor(TColor32 color) {
  FColor = color;
  Invalidate();
}
void TImgView32::SetScale(double scale) {
  // A zero or negative scale falls back to 1.
  FScale = scale > 0 ? scale : 1;
  Invalidate();
}
void TImgView32::SetScaleMode(TScaleMode mode) {
  FScaleMode = mode;
  Invalidate();
}
void TImgView32::SetCentered(bool centered) {
  FCentered = centered;
  Invalidate();
}

TImgView32::TMapping TImgView32::ComputeMapping() const {
  // While PaintTo runs, its fixed mapping wins over the view's own size and scale.
  if (FRenderMapping) return *FRenderMapping;
  TMapping m;
  const int bw = FBitmap.Width(), bh = FBitmap.Height();
  const int vw = width(), vh = height();
  m.Scale = FScale;
  m.DrawWidth = RoundHalfEven(bw * FScale);
  m.DrawHeight = RoundHalfEven(bh * FScale);
  // Only shrinks, never enlarges. Example: a 4000 x 2000 bitmap at scale 1 in an 800 x 600 view
  // gives sx 0.2 and sy 0.3, so the sx branch sets scale 0.2 and draws it at 800 x 400.
  if (FScaleMode == smOptimal && bw > 0 && bh > 0 && vw > 0 && vh > 0 &&
      (m.DrawWidth > vw || m.DrawHeight > vh)) {
    // Shrunk to fit with the aspect ratio kept: the tighter direction fills the view, the
    // other is the photo's size at that scale to the nearest pixel.
    const double sx = static_cast<double>(vw) / bw, sy = static_cast<double>(vh) / bh;
    if (sx >= sy) {
      m.Scale = sy;
      m.DrawWidth = RoundHalfEven(bw * sy);
      m.DrawHeight = vh;
    } else {
      m.Scale = sx;
      m.DrawWidth = vw;
      m.DrawHeight = RoundHalfEven(bh * sx);
    }
  }
  if (FCentered) {
    // Whole pixels, so that the bitmap and the layers mapped with it share their edges.
    m.OffsetX = (vw - m.DrawWidth) / 2;
    m.OffsetY = (vh - m.DrawHeight) / 2;
  }
  return m;
}

float TImgView32::LayerScale() const {
  return static_cast<float>(ComputeMapping().Scale);
}
float TImgView32::LayerOffsetX() const {
  return static_cast<float>(ComputeMapping().OffsetX);
}
float TImgView32::LayerOffsetY() const {
  return static_cast<float>(ComputeMapping().OffsetY);
}

TRect TImgView32::GetBitmapRect() const {
  const TMapping m = ComputeMapping();
  const int left = RoundHalfEven(m.OffsetX), top = RoundHalfEven(m.OffsetY);
  return {left, top, left + m.DrawWidth, top + m.DrawHeight};
}

void TImgView32::Invalidate() {
  FBufferValid = false;
  // The whole buffer will be redrawn, so collected rectangles are dropped.
  FInvalid = QRegion();
  update();
}

void TImgView32::InvalidateRect(const TRect& r) {
  if (FRepaintMode == rmFull) {
    Invalidate();
    return;
  }
  const QRect q = r.ToQRect().intersected(rect());
  if (q.isEmpty()) return;
  FInvalid += q;
  update(q);
}

void TImgView32::LayerRemoved(TCustomLayer* layer) {
  if (FMouseLayer == layer) FMouseLayer = nullptr;
}

void TImgView32::DrawBitmapStage(TBitmap32& target) {
  if (FBitmap.Empty()) return;
  const TRect r = GetBitmapRect();
  // At the bitmap's own size it is copied one to one, without the scaled-image cache.
  if (r.Width() == FBitmap.Width() && r.Height() == FBitmap.Height()) {
    target.Draw(r, FBitmap.BoundsRect(), FBitmap);
    return;
  }
  if (r.IsEmpty()) return;
  // Scaling the whole bitmap is the expensive part of a repaint: keep the result while
  // neither the bitmap nor its drawn size change.
  BlitImage(target.Image(), r.Left, r.Top,
            FScaledBitmap.Get(FBitmap.Image(), r.Width(), r.Height(), FBitmap.Resampler()),
            target.ClipRect());
}

void TImgView32::RenderStages(TBitmap32& target, const TRect& clip) {
  for (unsigned i = 0; i < FPaintStages.size(); ++i) {
    // The clip is reset before each stage because a stage or OnPaintStage may have changed it.
    target.SetClipRect(clip);
    switch (FPaintStages[i]) {
      case PST_CUSTOM:
        if (OnPaintStage) OnPaintStage(target, i);
        break;
      case PST_CLEAR_BACKGND:
        target.FillRectS(clip, FColor);
        break;
      case PST_DRAW_BITMAP:
        DrawBitmapStage(target);
        break;
      case PST_DRAW_LAYERS:
        for (int l = 0; l < FLayers->Count(); ++l) {
          TCustomLayer* layer = FLayers->Items(l);
          if (layer->Visible()) {
            // The clip is reset again before each layer, since a layer's Paint may narrow it for
            // the next one.
            target.SetClipRect(clip);
            layer->Paint(target);
          }
        }
        break;
    }
  }
  target.ResetClipRect();
}

void TImgView32::RenderBuffer() {
  // SetSize clears the pixels to 0, so a resized buffer must be rendered in full.
  if (FBuffer.Width() != width() || FBuffer.Height() != height()) {
    FBuffer.SetSize(width(), height());
    FBufferValid = false;
  }
  if (FBuffer.Empty()) return;
  if (!FBufferValid) {
    RenderStages(FBuffer, FBuffer.BoundsRect());
    FBufferValid = true;
  } else {
    // On a valid buffer, only the collected rectangles are rendered again.
    for (const QRect& q : FInvalid) RenderStages(FBuffer, TRect::FromQRect(q));
  }
  FInvalid = QRegion();
}

void TImgView32::PaintTo(TBitmap32& dest, const TRect& destRect) {
  // Draws the bitmap unscaled with its top-left at destRect's corner. The mapping is reset even
  // when a stage throws, so the view gets its own mapping back.
  FRenderMapping = TMapping{1.0, static_cast<double>(destRect.Left),
                            static_cast<double>(destRect.Top), FBitmap.Width(), FBitmap.Height()};
  try {
    RenderStages(dest, destRect.Intersected(dest.BoundsRect()));
  } catch (...) {
    FRenderMapping.reset();
    throw;
  }
  FRenderMapping.reset();
}

void TImgView32::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  try {
    RenderBuffer();
  } catch (const std::exception& e) {
    // Out of memory for a large photo, say. An exception must not leave a paint handler: the
    // view shows its background, says once what failed, and tries again at the next paint.
    FBufferValid = false;
    painter.fillRect(rect(), QColor::fromRgba(FColor));
    if (!FPaintFailed) {
      FPaintFailed = true;
      ShowStandardErrorLater(this, ErrorText(e));
    }
    return;
  }
  FPaintFailed = false;
  if (FBuffer.Empty()) return;
  // Only the rectangles this paint event asks for are copied from the buffer.
  for (const QRect& r : event->region()) painter.drawImage(r, FBuffer.Image(), r);
}

void TImgView32::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Invalidate();
  emit Resized();
}

TCustomLayer* TImgView32::LayerAt(int x, int y) const {
  // Searched from the last layer, the one painted on top, down to the first.
  for (int i = FLayers->Count() - 1; i >= 0; --i) {
    TCustomLayer* layer = FLayers->Items(i);
    if (layer->Visible() && layer->HitTest(x, y)) return layer;
  }
  return nullptr;
}

void TImgView32::mousePressEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  // A layer that already holds the mouse keeps it on a second button's press.
  if (!FMouseLayer) FMouseLayer = LayerAt(p.x(), p.y());
  if (FMouseLayer) FMouseLayer->MouseDown(event->button(), event->modifiers(), p.x(), p.y());
  event->accept();
}

void TImgView32::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  if (FMouseLayer) {
    FMouseLayer->MouseMove(event->modifiers(), p.x(), p.y());
  } else {
    std::optional<Qt::CursorShape> shape;
    // The cursor comes from the layer under the pointer; without a layer or a shape, the widget's
    // default cursor returns.
    if (TCustomLayer* layer = LayerAt(p.x(), p.y())) shape = layer->CursorAt(p.x(), p.y());
    if (shape)
      setCursor(*shape);
    else
      unsetCursor();
  }
  event->accept();
}

void TImgView32::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  if (TCustomLayer* layer = FMouseLayer) {
    // The mouse is released only when no button is held any more. The pointer is cleared before
    // MouseUp is called.
    if (event->buttons() == Qt::NoButton) FMouseLayer = nullptr;
    layer->MouseUp(event->button(), event->modifiers(), p.x(), p.y());
  }
  event->accept();
}

}  // namespace Kestrin

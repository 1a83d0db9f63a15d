#include "view/GR32_Image.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "common/uErrors.h"

namespace Kestrin {

namespace {

TPaintFailureHandler& PaintFailureHandler() {
  static TPaintFailureHandler handler;
  return handler;
}

}  // namespace

void SetPaintFailureHandler(TPaintFailureHandler handler) {
  PaintFailureHandler() = std::move(handler);
}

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
  FitWhereZoomedBelowFit();
  Invalidate();
}

void TImgView32::FitWhereZoomedBelowFit() {
  // A zoom no larger than the fit (the view grew, or the picture shrank) is the fit: zooming
  // out from it would otherwise make the picture larger.
  if (FZoomed && FZoomScale <= FitScale() + 1e-9) ZoomToFit();
}

void TImgView32::SetColor(TColor32 color) {
  FColor = color;
  Invalidate();
}
void TImgView32::SetScale(double scale) {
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
  if (FRenderMapping) return *FRenderMapping;
  TMapping m;
  const int bw = FBitmap.Width(), bh = FBitmap.Height();
  const int vw = width(), vh = height();
  if (FZoomed && bw > 0 && bh > 0) {
    // Zoomed: centred in a direction where the picture is smaller than the view, otherwise
    // where the user moved it, but never so far that the view shows beyond its edge.
    m.Scale = FZoomScale;
    m.DrawWidth = RoundHalfEven(bw * FZoomScale);
    m.DrawHeight = RoundHalfEven(bh * FZoomScale);
    const auto place = [](int view, int drawn, double pan) {
      if (drawn <= view) return static_cast<double>((view - drawn) / 2);
      return std::clamp(std::round(pan), static_cast<double>(view - drawn), 0.0);
    };
    m.OffsetX = place(vw, m.DrawWidth, FPanX);
    m.OffsetY = place(vh, m.DrawHeight, FPanY);
    return m;
  }
  m.Scale = FScale;
  m.DrawWidth = RoundHalfEven(bw * FScale);
  m.DrawHeight = RoundHalfEven(bh * FScale);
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

double TImgView32::FitScale() const {
  const int bw = FBitmap.Width(), bh = FBitmap.Height();
  if (bw <= 0 || bh <= 0 || width() <= 0 || height() <= 0) return 1;
  return std::min({1.0, static_cast<double>(width()) / bw, static_cast<double>(height()) / bh});
}

void TImgView32::ZoomAt(double scale, QPointF anchor) {
  if (FBitmap.Empty()) return;
  const TMapping m = ComputeMapping();
  // The bitmap point under the anchor stays there.
  const double bx = (anchor.x() - m.OffsetX) / m.Scale;
  const double by = (anchor.y() - m.OffsetY) / m.Scale;
  scale = std::min(scale, 1.0);
  if (scale <= FitScale() + 1e-9) {
    ZoomToFit();
    return;
  }
  FZoomed = true;
  FZoomScale = scale;
  FPanX = anchor.x() - bx * scale;
  FPanY = anchor.y() - by * scale;
  // Keep the stored position within the edges, so that a later move starts from what is seen.
  const TMapping z = ComputeMapping();
  FPanX = z.OffsetX;
  FPanY = z.OffsetY;
  Invalidate();
}

void TImgView32::ZoomBy(double factor, QPointF anchor) {
  if (FBitmap.Empty()) return;
  ZoomAt(ComputeMapping().Scale * factor, anchor);
}

void TImgView32::ZoomToFit() {
  FZoomed = false;
  FPanning = false;
  Invalidate();
}

void TImgView32::PanBy(double dx, double dy) {
  if (!FZoomed) return;
  const TMapping before = ComputeMapping();
  FPanX = before.OffsetX + dx;
  FPanY = before.OffsetY + dy;
  const TMapping after = ComputeMapping();
  FPanX = after.OffsetX;
  FPanY = after.OffsetY;
  if (after.OffsetX != before.OffsetX || after.OffsetY != before.OffsetY) Invalidate();
}

void TImgView32::Invalidate() {
  FBufferValid = false;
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
  if (FBuffer.Width() != width() || FBuffer.Height() != height()) {
    FBuffer.SetSize(width(), height());
    FBufferValid = false;
  }
  if (FBuffer.Empty()) return;
  if (!FBufferValid) {
    RenderStages(FBuffer, FBuffer.BoundsRect());
    FBufferValid = true;
  } else {
    for (const QRect& q : FInvalid) RenderStages(FBuffer, TRect::FromQRect(q));
  }
  FInvalid = QRegion();
}

void TImgView32::PaintTo(TBitmap32& dest, const TRect& destRect) {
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
      const QString text = ErrorText(e);
      if (PaintFailureHandler())
        PaintFailureHandler()(this, text);
      else
        qWarning("%s", qUtf8Printable(text));
    }
    return;
  }
  FPaintFailed = false;
  if (FBuffer.Empty()) return;
  for (const QRect& r : event->region()) painter.drawImage(r, FBuffer.Image(), r);
}

void TImgView32::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FitWhereZoomedBelowFit();
  Invalidate();
  emit Resized();
}

TCustomLayer* TImgView32::LayerAt(int x, int y) const {
  for (int i = FLayers->Count() - 1; i >= 0; --i) {
    TCustomLayer* layer = FLayers->Items(i);
    if (layer->Visible() && layer->HitTest(x, y)) return layer;
  }
  return nullptr;
}

void TImgView32::mousePressEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  if (!FMouseLayer) FMouseLayer = LayerAt(p.x(), p.y());
  if (FMouseLayer) {
    FMouseLayer->MouseDown(event->button(), event->modifiers(), p.x(), p.y());
  } else if (FZoomed && event->button() == Qt::LeftButton) {
    // A zoomed picture follows the pointer.
    FPanning = true;
    FPanGrab = event->position();
    setCursor(Qt::ClosedHandCursor);
  }
  event->accept();
}

void TImgView32::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  // A move with no button held while a drag or a pan goes on: its release never came here (a
  // message box that opened meanwhile took it). The drag ends now rather than go on following
  // the pointer with no button held.
  if (event->buttons() == Qt::NoButton) {
    if (FPanning) {
      FPanning = false;
      unsetCursor();
    }
    if (TCustomLayer* layer = FMouseLayer) {
      FMouseLayer = nullptr;
      layer->MouseUp(Qt::LeftButton, event->modifiers(), p.x(), p.y());
    }
  }
  if (FPanning) {
    const QPointF d = event->position() - FPanGrab;
    FPanGrab = event->position();
    PanBy(d.x(), d.y());
  } else if (FMouseLayer) {
    FMouseLayer->MouseMove(event->modifiers(), p.x(), p.y());
  } else {
    std::optional<Qt::CursorShape> shape;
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
  if (FPanning && event->button() == Qt::LeftButton) {
    FPanning = false;
    unsetCursor();
  }
  if (TCustomLayer* layer = FMouseLayer) {
    if (event->buttons() == Qt::NoButton) FMouseLayer = nullptr;
    layer->MouseUp(event->button(), event->modifiers(), p.x(), p.y());
  }
  event->accept();
}

void TImgView32::mouseDoubleClickEvent(QMouseEvent* event) {
  if (!FZoomable || FBitmap.Empty() || event->button() != Qt::LeftButton) {
    QWidget::mouseDoubleClickEvent(event);
    return;
  }
  // 100 % around the pointer; at 100 % already, the whole picture again.
  if (FZoomed && FZoomScale >= 1.0)
    ZoomToFit();
  else
    ZoomAt(1.0, event->position());
  event->accept();
}

void TImgView32::wheelEvent(QWheelEvent* event) {
  if (!FZoomable || FBitmap.Empty()) {
    QWidget::wheelEvent(event);
    return;
  }
  const QPoint delta = event->angleDelta();
  if (event->modifiers().testFlag(Qt::ControlModifier)) {
    // One notch (120) zooms by a quarter.
    if (delta.y() != 0) ZoomBy(std::pow(1.25, delta.y() / 120.0), event->position());
    event->accept();
    return;
  }
  if (!FZoomed) {
    QWidget::wheelEvent(event);
    return;
  }
  // One notch moves the picture by a fifth of the view, both ways at once for a touchpad's
  // diagonal strokes; with Shift the wheel's turn moves it sideways.
  const auto step = [](int angle, int size) { return angle / 120.0 * size / 5.0; };
  if (event->modifiers().testFlag(Qt::ShiftModifier))
    PanBy(step(delta.y() != 0 ? delta.y() : delta.x(), width()), 0);
  else
    PanBy(step(delta.x(), width()), step(delta.y(), height()));
  event->accept();
}

}  // namespace Kestrin

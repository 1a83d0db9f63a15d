/*
 * A rubber band frame drawn over the view, with optional handles on its corners, its sides and its
 * inside. Mouse presses are hit-tested against the frame's rounded on-screen rectangle. A drag
 * maps the pointer back into location units and rebuilds the location from the one held at the
 * press. Key steps move the frame, or size it from its bottom-right corner. Size limits move only
 * the edges being dragged. Handles are drawn as squares shifted to stay inside the view, and hit
 * testing knows about that shift for the bottom-right handle.
 */
#include "view/GR32_Rubberband.h"

#include <cstdlib>

#include "view/GR32_Image.h"

namespace Kestrin {

namespace {

using LD = long double;

// These say which edges a drag state moves; a corner state counts for two edges.
bool AffectsLeft(TDragState s) {
  return s == dsSizeL || s == dsSizeTL || s == dsSizeBL;
}
bool AffectsRight(TDragState s) {
  return s == dsSizeR || s == dsSizeTR || s == dsSizeBR;
}
bool AffectsTop(TDragState s) {
  return s == dsSizeT || s == dsSizeTL || s == dsSizeTR;
}
bool AffectsBottom(TDragState s) {
  return s == dsSizeB || s == dsSizeBL || s == dsSizeBR;
}

}  // namespace

TRubberbandLayer::TRubberbandLayer(TLayerCollection* owner) : TPositionedLayer(owner) {}

void TRubberbandLayer::SetHandles(TRBHandles handles) {
  if (handles == FHandles) return;
  Changing();
  FHandles = handles;
  Changed();
}

void TRubberbandLayer::SetHandleSize(int size) {
  // A size below 1 is raised to 1.
  if (size < 1) size = 1;
  if (size == FHandleSize) return;
  Changing();
  FHandleSize = size;
  Changed();
}

void TRubberbandLayer::SetHandleFrame(TColor32 color) {
  if (color == FHandleFrame) return;
  // No Changing() is needed because colours leave the area unchanged. With no recorded area,
  // Changed() repaints the whole view.
  FHandleFrame = color;
  Changed();
}

void TRubberbandLayer::SetHandleFill(TColor32 color) {
  if (color == FHandleFill) return;
  FHandleFill = color;
  Changed();
}

void TRubberbandLayer::SetFrameStipple(const std::vector<TColor32>& pattern) {
  // The pattern is copied and the view repaints even when the new pattern equals the old one.
  FFrameStipple = pattern;
  Changed();
}

bool TRubberbandLayer::HasHandle(TDragState state) const {
  // A corner handle needs rhCorners and no exclusion flag for that corner; a side handle works the
  // same way with rhSides. The move state needs rhCenter.
  const auto corner = [this](unsigned notFlag) {
    return (FHandles & rhCorners) != 0 && (FHandles & notFlag) == 0;
  };
  const auto side = [this](unsigned notFlag) {
    return (FHandles & rhSides) != 0 && (FHandles & notFlag) == 0;
  };
  switch (state) {
    case dsMove:
      return (FHandles & rhCenter) != 0;
    case dsSizeL:
      return side(rhNotLeftSide);
    case dsSizeR:
      return side(rhNotRightSide);
    case dsSizeT:
      return side(rhNotTopSide);
    case dsSizeB:
      return side(rhNotBottomSide);
    case dsSizeTL:
      return corner(rhNotTLCorner);
    case dsSizeTR:
      return corner(rhNotTRCorner);
    case dsSizeBL:
      return corner(rhNotBLCorner);
    case dsSizeBR:
      return corner(rhNotBRCorner);
    case dsNone:
      break;
  }
  return false;
}

TRect TRubberbandLayer::ScreenRect() const {
  return RoundRect(GetAdjustedLocation());
}

int TRubberbandLayer::UpdateMargin() const {
  // Handle squares reach FHandleSize past the rounded edge; one more pixel for rounding.
  if ((FHandles & (rhCorners | rhSides)) == 0) return 1;
  return FHandleSize + 2;
}

TDragState TRubberbandLayer::GetDragState(int x, int y) const {
  const TRect s = ScreenRect();
  // The tolerance t reaches one pixel past the handle's half-size. r and b are the last pixels
  // inside the rectangle. For example, with Right 50 and handle size 3, r is 49 and x from 45 to
  // 53 counts as near it.
  const int t = FHandleSize + 1;
  const int l = s.Left, r = s.Right - 1, top = s.Top, b = s.Bottom - 1;
  const auto near = [t](int a, int b) { return std::abs(a - b) <= t; };
  // Corners first, so that a corner wins over the side and the inside next to it.
  if (HasHandle(dsSizeBR)) {
    // Only the bottom-right handle is also tested at its shifted place.
    if (near(x, r) && near(y, b)) return dsSizeBR;
    // A handle pushed inside the view at its edge is grabbed where it is drawn.
    const TRect h = HandleRect(s.Right, s.Bottom, ViewBounds());
    if (x >= h.Left && x < h.Right && y >= h.Top && y < h.Bottom) return dsSizeBR;
  }
  if (HasHandle(dsSizeBL) && near(x, l) && near(y, b)) return dsSizeBL;
  if (HasHandle(dsSizeTR) && near(x, r) && near(y, top)) return dsSizeTR;
  if (HasHandle(dsSizeTL) && near(x, l) && near(y, top)) return dsSizeTL;
  // A side hit needs the pointer within the span of that side, so nothing near the frame's
  // extended line counts beyond its ends.
  const bool inX = x >= l && x <= r, inY = y >= top && y <= b;
  if (HasHandle(dsSizeL) && near(x, l) && inY) return dsSizeL;
  if (HasHandle(dsSizeR) && near(x, r) && inY) return dsSizeR;
  if (HasHandle(dsSizeT) && near(y, top) && inX) return dsSizeT;
  if (HasHandle(dsSizeB) && near(y, b) && inX) return dsSizeB;
  // The inside excludes the last column and row, so those pixels belong to the right and bottom
  // sides.
  if (HasHandle(dsMove) && x >= s.Left && x < s.Right - 1 && y >= s.Top && y < s.Bottom - 1)
    return dsMove;
  return dsNone;
}

bool TRubberbandLayer::HitTest(int x, int y) const {
  return GetDragState(x, y) != dsNone;
}

std::optional<Qt::CursorShape> TRubberbandLayer::CursorAt(int x, int y) const {
  switch (GetDragState(x, y)) {
    case dsNone:
      return std::nullopt;
    case dsMove:
      return Qt::ArrowCursor;
    case dsSizeL:
    case dsSizeR:
      return Qt::SizeHorCursor;
    case dsSizeT:
    case dsSizeB:
      return Qt::SizeVerCursor;
    case dsSizeTL:
    case dsSizeBR:
      return Qt::SizeFDiagCursor;
    case dsSizeTR:
    case dsSizeBL:
      return Qt::SizeBDiagCursor;
  }
  return std::nullopt;
}

void TRubberbandLayer::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers, int x, int y) {
  // A press while a drag is going on, or with any button but the left, is ignored.
  if (FIsDragging || button != Qt::LeftButton) return;
  const TDragState state = GetDragState(x, y);
  if (state == dsNone) return;
  FDragState = state;
  FIsDragging = true;
  FOldLocation = Location();
  // Where the pointer holds the frame, relative to its unrounded on-screen corner (a move) or
  // to the edges it sizes: a handle grabbed a few pixels off its edge (where the view's border
  // pushes it inside) sizes from there, so the frame does not jump to the pointer.
  const TFloatRect a = GetAdjustedLocation();
  // For example, a press at 52 on a right edge at 50.4 gives a grab of 1.6. Later the pointer less
  // 1.6 puts the edge back at 50.4.
  const auto offset = [](int at, float edge) {
    return static_cast<float>(at - static_cast<LD>(edge));
  };
  if (state == dsMove) {
    FGrabX = offset(x, a.Left);
    FGrabY = offset(y, a.Top);
  } else {
    // An axis that the state does not size keeps a grab of 0.
    FGrabX = AffectsLeft(state) ? offset(x, a.Left) : AffectsRight(state) ? offset(x, a.Right) : 0;
    FGrabY = AffectsTop(state) ? offset(y, a.Top) : AffectsBottom(state) ? offset(y, a.Bottom) : 0;
  }
}

void TRubberbandLayer::MouseMove(Qt::KeyboardModifiers shift, int x, int y) {
  if (!FIsDragging) return;
  const TFloatRect a = GetAdjustedLocation();
  const TFloatRect loc = Location();
  const LD aw = static_cast<LD>(a.Right) - a.Left, ah = static_cast<LD>(a.Bottom) - a.Top;
  // A zero or negative on-screen width or height would divide by zero below.
  if (!(aw > 0) || !(ah > 0)) return;  // nothing on screen to map the pointer through

  // The pointer (less the grab offset) in location units.
  float mx = static_cast<float>(x - static_cast<LD>(FGrabX));
  float my = static_cast<float>(y - static_cast<LD>(FGrabY));
  // This is screen to location through the ratio of the two widths. For example, a.Left 20, an
  // on-screen width of 100 and a location from 0 to 200 map pointer 70 to 100.
  mx = static_cast<float>(
      (mx - static_cast<LD>(a.Left)) / aw * (static_cast<LD>(loc.Right) - loc.Left) + loc.Left);
  my = static_cast<float>(
      (my - static_cast<LD>(a.Top)) / ah * (static_cast<LD>(loc.Bottom) - loc.Top) + loc.Top);

  // Every move starts from the location at the press, so rounding errors do not build up over the
  // drag.
  TFloatRect n = FOldLocation;
  const float w = static_cast<float>(static_cast<LD>(n.Right) - n.Left);
  const float h = static_cast<float>(static_cast<LD>(n.Bottom) - n.Top);
  // A move keeps the width and height the frame had at the press.
  if (FDragState == dsMove) {
    n.Left = mx;
    n.Top = my;
    n.Right = static_cast<float>(static_cast<LD>(n.Left) + w);
    n.Bottom = static_cast<float>(static_cast<LD>(n.Top) + h);
  } else {
    if (AffectsLeft(FDragState)) n.Left = mx;
    if (AffectsRight(FDragState)) n.Right = mx;
    if (AffectsTop(FDragState)) n.Top = my;
    if (AffectsBottom(FDragState)) n.Bottom = my;
    LimitSize(n, FDragState);
  }

  // The handler is called before the location is set.
  if (OnResizing) OnResizing(this, FOldLocation, n, FDragState, shift);
  // Setting only a changed location avoids a repaint for a move that ends where the frame already
  // is.
  if (!(n == Location())) SetLocation(n);
}

void TRubberbandLayer::LimitSize(TFloatRect& n, TDragState state) const {
  // A maximum applies only when it is at least the minimum; otherwise only the minimum holds.
  const bool maxW = FMaxWidth >= FMinWidth, maxH = FMaxHeight >= FMinHeight;
  if (AffectsLeft(state)) {
    const LD width = static_cast<LD>(n.Right) - n.Left;
    // The limit moves the dragged edge and leaves the opposite edge fixed. For example, right 100,
    // left 95 and a minimum of 10 give a left of 90.
    if (width < FMinWidth)
      n.Left = static_cast<float>(static_cast<LD>(n.Right) - FMinWidth);
    else if (maxW && width > FMaxWidth)
      n.Left = static_cast<float>(static_cast<LD>(n.Right) - FMaxWidth);
  }
  if (AffectsRight(state)) {
    const LD width = static_cast<LD>(n.Right) - n.Left;
    if (width < FMinWidth)
      n.Right = static_cast<float>(static_cast<LD>(n.Left) + FMinWidth);
    else if (maxW && width > FMaxWidth)
      n.Right = static_cast<float>(static_cast<LD>(n.Left) + FMaxWidth);
  }
  if (AffectsTop(state)) {
    const LD height = static_cast<LD>(n.Bottom) - n.Top;
    if (height < FMinHeight)
      n.Top = static_cast<float>(static_cast<LD>(n.Bottom) - FMinHeight);
    else if (maxH && height > FMaxHeight)
      n.Top = static_cast<float>(static_cast<LD>(n.Bottom) - FMaxHeight);
  }
  if (AffectsBottom(state)) {
    const LD height = static_cast<LD>(n.Bottom) - n.Top;
    if (height < FMinHeight)
      n.Bottom = static_cast<float>(static_cast<LD>(n.Top) + FMinHeight);
    else if (maxH && height > FMaxHeight)
      n.Bottom = static_cast<float>(static_cast<LD>(n.Top) + FMaxHeight);
  }
}

void TRubberbandLayer::KeyStep(float dx, float dy, bool resize, Qt::KeyboardModifiers shift) {
  // Not in the middle of a mouse drag: that drag owns the frame until the button is released.
  if (FIsDragging) return;
  // dx and dy are in location units. Resizing needs the bottom-right handle and moving needs the
  // centre handle.
  const TDragState state = resize ? dsSizeBR : dsMove;
  if (!HasHandle(state)) return;
  const TFloatRect old = Location();
  TFloatRect n = old;
  if (resize) {
    n.Right = static_cast<float>(static_cast<LD>(n.Right) + dx);
    n.Bottom = static_cast<float>(static_cast<LD>(n.Bottom) + dy);
    LimitSize(n, state);
  } else {
    n.Left = static_cast<float>(static_cast<LD>(n.Left) + dx);
    n.Top = static_cast<float>(static_cast<LD>(n.Top) + dy);
    n.Right = static_cast<float>(static_cast<LD>(n.Right) + dx);
    n.Bottom = static_cast<float>(static_cast<LD>(n.Bottom) + dy);
  }
  if (OnResizing) OnResizing(this, old, n, state, shift);
  if (!(n == Location())) SetLocation(n);
}

TRect TRubberbandLayer::ViewBounds() const {
  const TImgView32* view = LayerCollection() ? LayerCollection()->Owner() : nullptr;
  // With no view the bounds are empty, so HandleRect does not shift the handles.
  if (!view) return {0, 0, 0, 0};
  const QSize size = view->ViewportSize();
  return {0, 0, size.width(), size.height()};
}

TRect TRubberbandLayer::HandleRect(int cx, int cy, const TRect& bounds) const {
  const int hs = FHandleSize;
  // The square spans twice the handle size around the point.
  TRect h{cx - hs, cy - hs, cx + hs, cy + hs};
  if (bounds.IsEmpty()) return h;
  // Shifting keeps the square's size. For example, with cx 100, size 3 and a right bound of 101,
  // the square runs from 95 to 101.
  const auto shift = [](int& lo, int& hi, int min, int max) {
    if (hi > max) {
      lo -= hi - max;
      hi = max;
    }
    if (lo < min) {
      hi += min - lo;
      lo = min;
    }
  };
  shift(h.Left, h.Right, bounds.Left, bounds.Right);
  shift(h.Top, h.Bottom, bounds.Top, bounds.Bottom);
  return h;
}

void TRubberbandLayer::MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers, int, int) {
  // Only the left button's release ends the drag it began (a right click during it does not).
  if (button != Qt::LeftButton) return;
  // Any left release ends the drag, whatever the pointer's position.
  FIsDragging = false;
  FDragState = dsNone;
}

void TRubberbandLayer::Paint(TBitmap32& buffer) {
  const TRect s = ScreenRect();
  // The frame is drawn only with rhFrame set, a non-empty rectangle and a non-empty pattern; one
  // colour is drawn as a plain frame.
  if ((FHandles & rhFrame) != 0 && !s.IsEmpty() && !FFrameStipple.empty()) {
    if (FFrameStipple.size() == 1) {
      buffer.FrameRectS(s, FFrameStipple.front());
    } else {
      // The pattern runs clockwise round the outline from the top-left pixel.
      const TRect clip = buffer.ClipRect();
      const size_t n = FFrameStipple.size();
      size_t i = 0;
      const auto plot = [&](int x, int y) {
        if (x >= clip.Left && x < clip.Right && y >= clip.Top && y < clip.Bottom)
          buffer.SetPixel(x, y, FFrameStipple[i % n]);
        // The count also advances for clipped pixels, so the pattern keeps its phase whatever part
        // is repainted.
        ++i;
      };
      const int r = s.Right - 1, b = s.Bottom - 1;
      for (int x = s.Left; x <= r; ++x) plot(x, s.Top);
      for (int y = s.Top + 1; y <= b; ++y) plot(r, y);
      // These guards stop a rectangle one pixel high or wide from plotting its pixels twice.
      if (b > s.Top)
        for (int x = r - 1; x >= s.Left; --x) plot(x, b);
      if (r > s.Left)
        for (int y = b - 1; y > s.Top; --y) plot(s.Left, y);
    }
  }

  // Without a view the handles stay inside the buffer.
  const TRect bounds = ViewBounds().IsEmpty() ? buffer.BoundsRect() : ViewBounds();
  const auto handle = [&](int cx, int cy) {
    const TRect h = HandleRect(cx, cy, bounds);
    buffer.FillRectS(h, FHandleFill);
    buffer.FrameRectS(h, FHandleFrame);
  };
  const int mx = s.Left + (s.Right - s.Left) / 2, my = s.Top + (s.Bottom - s.Top) / 2;
  if (HasHandle(dsSizeL)) handle(s.Left, my);
  if (HasHandle(dsSizeR)) handle(s.Right, my);
  if (HasHandle(dsSizeT)) handle(mx, s.Top);
  if (HasHandle(dsSizeB)) handle(mx, s.Bottom);
  // Corners are drawn after sides, so they lie on top where the two overlap.
  if (HasHandle(dsSizeTL)) handle(s.Left, s.Top);
  if (HasHandle(dsSizeTR)) handle(s.Right, s.Top);
  if (HasHandle(dsSizeBL)) handle(s.Left, s.Bottom);
  if (HasHandle(dsSizeBR)) handle(s.Right, s.Bottom);
}

}  // namespace Kestrin

/*
 * Layers join their collection when constructed and are owned by it from then on, each through a
 * unique_ptr, yet a layer may still be deleted directly: its destructor asks the collection to let
 * go of it. Before changing something that moves or resizes it, a layer calls Changing() to note
 * the area it covers; Changed() then passes the old and new areas to LayerChanged, which repaints
 * both rectangles in the view, or the whole view when either is unknown. Clear() frees every
 * layer, first telling the view to drop any pointer to them.
 */
#include "view/GR32_Layers.h"

#include <algorithm>

#include "view/GR32_Image.h"

namespace Kestrin {

TCustomLayer::TCustomLayer(TLayerCollection* owner) {
  // Insert sets the back pointer and takes ownership, so the caller must not delete the layer
  // through any other owner.
  if (owner) owner->Insert(this);
}

TCustomLayer::~TCustomLayer() {
  // Remove releases the layer's unique_ptr rather than destroying it, because this destructor is
  // already running. During Clear() the back pointer is already null, so this step is skipped.
  if (FLayerCollection) FLayerCollection->Remove(this);
}

void TCustomLayer::SetVisible(bool visible) {
  if (visible == FVisible) return;
  Changing();
  FVisible = visible;
  // An invisible layer repaints nothing by itself; make the area it left repaint.
  if (FLayerCollection) FLayerCollection->LayerChanged(FOldArea, UpdateRect());
  // Reported even when the layer becomes invisible, which Changed() would skip. Resetting the flag
  // lets the next Changing() take a fresh area.
  FAreaKnown = false;
}

void TCustomLayer::Changing() {
  // Only the first Changing() before a Changed() records the area, so nested or repeated calls
  // keep the earliest one.
  if (!FAreaKnown) {
    FOldArea = UpdateRect();
    FAreaKnown = true;
  }
}

void TCustomLayer::Changed() {
  const bool known = FAreaKnown;
  FAreaKnown = false;
  if (!FLayerCollection || !FVisible) return;
  // Without a recorded area the old one is passed as nullopt, and the whole view repaints.
  FLayerCollection->LayerChanged(known ? FOldArea : std::nullopt, UpdateRect());
}

void TCustomLayer::MouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int, int) {}
void TCustomLayer::MouseMove(Qt::KeyboardModifiers, int, int) {}
void TCustomLayer::MouseUp(Qt::MouseButton, Qt::KeyboardModifiers, int, int) {}
std::optional<Qt::CursorShape> TCustomLayer::CursorAt(int, int) const {
  return std::nullopt;
}

void TPositionedLayer::SetLocation(const TFloatRect& location) {
  if (location == FLocation) return;
  Changing();
  FLocation = location;
  Changed();
}

void TPositionedLayer::SetScaled(bool scaled) {
  if (scaled == FScaled) return;
  Changing();
  FScaled = scaled;
  Changed();
}

TFloatRect TPositionedLayer::GetAdjustedLocation() const {
  // A free layer, or one that is not scaled, is already in buffer coordinates.
  if (!FScaled || !LayerCollection()) return FLocation;
  // Computed in extended precision, then stored as floats like the location itself.
  const long double s = LayerCollection()->Scale();
  const long double ox = LayerCollection()->OffsetX();
  const long double oy = LayerCollection()->OffsetY();
  return {static_cast<float>(FLocation.Left * s + ox), static_cast<float>(FLocation.Top * s + oy),
          static_cast<float>(FLocation.Right * s + ox),
          static_cast<float>(FLocation.Bottom * s + oy)};
}

std::optional<TRect> TPositionedLayer::UpdateRect() const {
  const TFloatRect a = GetAdjustedLocation();
  // Floor and ceiling make the rectangle cover every partly touched pixel. For example, left 10.4
  // and right 20.2 with margin 1 give 9 and 22.
  const int m = UpdateMargin();
  return TRect{FloorToInt(a.Left) - m, FloorToInt(a.Top) - m, CeilToInt(a.Right) + m,
               CeilToInt(a.Bottom) + m};
}

TLayerCollection::~TLayerCollection() {
  Clear();
}

void TLayerCollection::Clear() {
  if (FItems.empty()) return;
  // Moving the items out empties FItems before any layer dies, so Count() is 0 while destructors
  // run. FClearing mutes LayerChanged until the single Invalidate at the end.
  FClearing = true;
  auto items = std::move(FItems);
  FItems.clear();
  for (auto& layer : items) {
    layer->FLayerCollection = nullptr;
    // The view must not keep a layer that holds the mouse once it is freed.
    if (FOwner) FOwner->LayerRemoved(layer.get());
  }
  items.clear();
  FClearing = false;
  if (FOwner) FOwner->Invalidate();
}

void TLayerCollection::Insert(TCustomLayer* layer) {
  layer->FLayerCollection = this;
  FItems.emplace_back(layer);
  if (FOwner) FOwner->Invalidate();
}

void TLayerCollection::Remove(TCustomLayer* layer) {
  auto it = std::find_if(FItems.begin(), FItems.end(),
                         [layer](const auto& p) { return p.get() == layer; });
  if (it == FItems.end()) return;
  // Without the release the unique_ptr would delete the layer a second time.
  static_cast<void>(it->release());  // the layer is being destroyed by its own destructor
  FItems.erase(it);
  layer->FLayerCollection = nullptr;
  if (FOwner) {
    FOwner->LayerRemoved(layer);
    FOwner->Invalidate();
  }
}

// A collection without a view maps layers one to one.
float TLayerCollection::Scale() const {
  return FOwner ? FOwner->LayerScale() : 1.0f;
}
float TLayerCollection::OffsetX() const {
  return FOwner ? FOwner->LayerOffsetX() : 0.0f;
}
float TLayerCollection::OffsetY() const {
  return FOwner ? FOwner->LayerOffsetY() : 0.0f;
}

void TLayerCollection::LayerChanged(const std::optional<TRect>& oldArea,
                                    const std::optional<TRect>& newArea) {
  if (!FOwner || FClearing) return;
  // A nullopt area means the layer may paint anywhere, so only a full repaint covers it.
  if (!oldArea || !newArea) {
    FOwner->Invalidate();
    return;
  }
  FOwner->InvalidateRect(*oldArea);
  FOwner->InvalidateRect(*newArea);
}

}  // namespace Kestrin

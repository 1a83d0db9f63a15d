// TBitmap32: a 32-bit ARGB bitmap (pixels 0xAARRGGBB, QImage::Format_ARGB32 layout) with the
// drawing properties that travel with it: the resampler used when it is drawn scaled, and
// the draw mode. All bitmaps of this program draw opaque.
#pragma once

#include <QImage>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

#include "gfx/GR32Types.h"

namespace Kestrin {

// How a bitmap is scaled when drawn elsewhere.
enum class TResamplerKind {
  Nearest,  // TNearestResampler: each destination pixel takes one source pixel
  Draft,    // TDraftResampler: area average when reducing, linear when enlarging, per axis
};

struct TNearestResampler {
  static constexpr TResamplerKind Kind = TResamplerKind::Nearest;
  static constexpr const char* ClassName = "TNearestResampler";
};
struct TDraftResampler {
  static constexpr TResamplerKind Kind = TResamplerKind::Draft;
  static constexpr const char* ClassName = "TDraftResampler";
};

enum class TDrawMode { dmOpaque, dmBlend };

// Pixel memory that an operation writes a new picture into (see TBitmap32::NewPixels).
struct TPixelMemory;

class TBitmap32 {
 public:
  TBitmap32() = default;
  TBitmap32(int width, int height) { SetSize(width, height); }
  TBitmap32(const TBitmap32& other) { Assign(other); }
  TBitmap32& operator=(const TBitmap32& other) {
    if (this != &other) Assign(other);
    return *this;
  }

  int Width() const { return FImage.width(); }
  int Height() const { return FImage.height(); }
  bool Empty() const { return FImage.isNull() || FImage.width() == 0 || FImage.height() == 0; }
  TRect BoundsRect() const { return {0, 0, Width(), Height()}; }

  // Resizes; the pixels of a resized bitmap are cleared to 0. Size 0 x 0 frees the pixels.
  // Throws EKestrinError when the memory cannot be had.
  void SetSize(int width, int height);

  TColor32* ScanLine(int y) { return reinterpret_cast<TColor32*>(FImage.scanLine(y)); }
  const TColor32* ScanLine(int y) const {
    return reinterpret_cast<const TColor32*>(FImage.constScanLine(y));
  }
  TColor32 Pixel(int x, int y) const { return ScanLine(y)[x]; }
  void SetPixel(int x, int y, TColor32 c) { ScanLine(y)[x] = c; }

  // The pixels as a QImage (Format_ARGB32). Writing through it is allowed.
  QImage& Image() { return FImage; }
  const QImage& Image() const { return FImage; }
  // Takes over an image as the pixels (converted to Format_ARGB32); properties stay.
  void SetImage(QImage image);
  // Changes whenever the pixels may have changed; used by caches.
  qint64 CacheKey() const { return FImage.cacheKey(); }

  // Drawing properties.
  TResamplerKind Resampler() const { return FResampler; }
  void SetResampler(TResamplerKind kind) { FResampler = kind; }
  const char* ResamplerClassName() const;
  TDrawMode DrawMode() const { return FDrawMode; }
  void SetDrawMode(TDrawMode mode) { FDrawMode = mode; }

  // Clip rectangle of the ...S operations; the bounds by default and after SetSize.
  TRect ClipRect() const { return FClipRect; }
  void SetClipRect(const TRect& r) { FClipRect = r.Intersected(BoundsRect()); }
  void ResetClipRect() { FClipRect = BoundsRect(); }

  // Copies size, pixels and drawing properties.
  void Assign(const TBitmap32& source);

  void Clear(TColor32 color);                       // whole bitmap, ignores the clip
  void FillRectS(const TRect& r, TColor32 color);   // clipped to ClipRect, replaces pixels
  void FrameRectS(const TRect& r, TColor32 color);  // one-pixel outline inside r, clipped

  // Draws the part srcRect of source scaled into dstRect of this bitmap, with the source's
  // resampler, opaque. dstRect is clipped to this bitmap's clip rectangle; srcRect is clipped
  // to the source's bounds first (its part outside the source is never read). Equal sizes
  // are copied one to one. An empty srcRect or dstRect draws nothing.
  void Draw(const TRect& dstRect, const TRect& srcRect, const TBitmap32& source);

  // 90 degree turns and mirrors. Throw EKestrinError when memory runs out, leaving the
  // bitmap unchanged. A turn writes a new picture; a mirror works in place, or writes a new
  // picture straight from the shared one when the pixels are shared.
  void Rotate90();   // clockwise: (x, y) -> (H - 1 - y, x)
  void Rotate270();  // counter-clockwise: (x, y) -> (y, W - 1 - x)
  void FlipHorz();
  void FlipVert();

  // True when another bitmap or image shares the pixels, so that writing them would copy
  // them first.
  bool SharesPixels() const { return !FImage.isNull() && !FImage.isDetached(); }

  // Operations that write a new picture from the current one (the turns, and the first
  // change of shared pixels) take its memory from NewPixels and hand the picture over with
  // ReplacePixels. While KeepSpare is on, the memory a picture replaces is kept as the spare
  // and the next such operation writes into it instead of into freshly mapped pages: a
  // turn after a turn then takes no new memory. Off (the default) and SetSize(0, 0) free it.
  // While kept, a spare for the bitmap's size is also made ready whenever the bitmap has
  // none (its pages faulted in by a worker), so that even the first such operation writes
  // into memory that is there: at most the photo, its spare and a copy shared with others.
  void SetKeepSpare(bool keep);
  void ReleaseSpare();
  bool HasSpare() const { return static_cast<bool>(FSpare); }
  // An opaque ARGB32 picture of width x height with undefined content, in the spare when it
  // fits and nobody else uses it, otherwise in new memory. Throws EKestrinError when memory
  // runs out.
  QImage NewPixels(int width, int height);
  // Makes image the pixels (drawing properties stay); the replaced memory becomes the spare
  // when it is kept, was made by NewPixels and is used by nobody else.
  void ReplacePixels(QImage image);

 private:
  void Turn(bool clockwise);  // the quarter turn of Rotate90 (true) and Rotate270 (false)
  void Mirror(bool horizontal);
  void SetPixels(QImage image, std::shared_ptr<TPixelMemory> memory);
  void PrepareSpare();

  QImage FImage;
  TResamplerKind FResampler = TResamplerKind::Nearest;
  TDrawMode FDrawMode = TDrawMode::dmOpaque;
  TRect FClipRect;
  // The memory behind FImage when NewPixels made it (checked against FImage's bits before
  // use, since FImage may be replaced through Image()), and the spare.
  std::shared_ptr<TPixelMemory> FMemory;
  std::shared_ptr<TPixelMemory> FSpare;
  bool FKeepSpare = false;
};

// Scales the part src of image to width x height with the given resampler, reading the
// pixels in place (no copy of the source). The result is opaque Format_ARGB32-compatible.
QImage ScaleImagePart(const QImage& image, const TRect& src, int width, int height,
                      TResamplerKind kind);

// A whole image scaled to a size, made once and kept while the source (by its cache key),
// the size and the resampler stay the same: the screen copy of a large picture.
class TScaledImageCache {
 public:
  const QImage& Get(const QImage& source, int width, int height, TResamplerKind kind);

 private:
  QImage FImage;
  qint64 FKey = 0;
  int FWidth = 0, FHeight = 0;
  TResamplerKind FKind = TResamplerKind::Nearest;
};

// Quarter turns move 16 x 16 blocks in AVX-512 registers where the processor has them; false
// keeps them to SSE2, as on other processors. For comparing the two.
extern bool TurnWide;
// Whether quarter turns take the AVX-512 blocks on this processor.
bool TurnTakesWideBlocks();
// The quarter turn of the bitmaps, on raw pixels and on the calling thread: the w x h pixels
// at src turned clockwise (or anticlockwise) into the h x w pixels at dst; strides in pixels.
void TurnPixels(const TColor32* src, qsizetype srcStride, int w, int h, TColor32* dst,
                qsizetype dstStride, bool clockwise);

// Memory for pixels that a bitmap does not make itself (a decoder's output), aligned to 64
// bytes: a photo-sized block is mapped on its own on 2 MiB pages where the system has them
// (fewer page faults while it is filled, fewer TLB misses in every pass through it later), a
// smaller one comes from the heap. Null when there is no memory. FreePictureMemory frees it
// and serves as a QImage's cleanup function with the block as its argument.
unsigned char* AllocatePictureMemory(std::size_t bytes);
void FreePictureMemory(void* data);
// Faults in the pages of [data, data + size) as a write would, writing nothing into pages
// already there (for a worker filling memory ahead of its use). In steps of a few MiB: the
// kernel holds the process's memory map for each step, and one step over a whole photo would
// keep every other thread's allocation waiting for it (a second and more on fresh memory).
// False where the kernel refused (an older one does not know it): the pages come later. With
// stop given, it ends after the step under way once stop is true.
bool PopulatePages(unsigned char* data, std::size_t size, const std::atomic<bool>* stop = nullptr);

// Copies src (whole) into dst at (x, y), clipped to clip; replaces pixels.
void BlitImage(QImage& dst, int x, int y, const QImage& src, const TRect& clip);

}  // namespace Kestrin

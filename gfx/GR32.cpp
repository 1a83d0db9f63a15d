#include "gfx/GR32.h"

#include <QThread>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KESTRIN_TURN_AVX512 1
#endif

#include "common/uErrors.h"

namespace Kestrin {

namespace {

[[noreturn]] void OutOfMemory() {
  throw EKestrinError(QStringLiteral("메모리가 부족하여 이미지를 처리할 수 없습니다"));
}

// A read-only QImage over a rectangle of image's pixels, no copy. Format_RGB32 lets Qt's
// smooth scaler take its fast area-averaging path; our bitmaps are opaque.
QImage PartView(const QImage& image, const TRect& r) {
  const uchar* bits = image.constBits() + static_cast<qsizetype>(r.Top) * image.bytesPerLine() +
                      static_cast<qsizetype>(r.Left) * 4;
  return QImage(bits, r.Width(), r.Height(), image.bytesPerLine(), QImage::Format_RGB32);
}

constexpr size_t kHugePage = size_t{2} << 20;

// A mapping of its own for a photo-sized block (at least two 2 MiB pages): bytes rounded up
// to whole 2 MiB pages on a 2 MiB boundary, asking for 2 MiB pages where the system has them.
// A fresh block then takes a few dozen page faults instead of tens of thousands, and a pass
// through it meets far fewer TLB misses and no prefetching stopped at every 4 KiB. Null, with
// mapped 0, for a smaller block or when nothing can be mapped.
void* MapPictureBlock(size_t bytes, size_t& mapped) {
  mapped = 0;
#if defined(__linux__)
  if (bytes < 2 * kHugePage) return nullptr;
  const size_t size = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* p = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  // Cut the mapping to a 2 MiB aligned start and a whole number of 2 MiB pages.
  auto* base = static_cast<char*>(p);
  auto* aligned = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(base) + kHugePage - 1) &
                                          ~(uintptr_t{kHugePage} - 1));
  if (aligned > base) munmap(base, static_cast<size_t>(aligned - base));
  const size_t tail = static_cast<size_t>(base + size + kHugePage - (aligned + size));
  if (tail > 0) munmap(aligned + size, tail);
  madvise(aligned, size, MADV_HUGEPAGE);  // only advice: without it, small pages serve
  mapped = size;
  return aligned;
#else
  (void)bytes;
  return nullptr;
#endif
}

void UnmapPictureBlock(void* data, size_t mapped) {
#if defined(__linux__)
  munmap(data, mapped);
#else
  (void)data, (void)mapped;
#endif
}

}  // namespace

// A block of pixel memory: a photo-sized one mapped on its own (see MapPictureBlock), a
// smaller one from the heap.
struct TPixelMemory {
  void* Data = nullptr;
  size_t Bytes = 0;
  size_t Mapped = 0;  // 0: from the heap

  explicit TPixelMemory(size_t bytes) : Bytes(bytes) {
    Data = MapPictureBlock(bytes, Mapped);
    if (Data) return;
    if (bytes >= 2 * kHugePage) throw std::bad_alloc();
    Data = std::aligned_alloc(64, (bytes + 63) / 64 * 64);
    if (!Data) throw std::bad_alloc();
  }
  ~TPixelMemory() {
    // A block given up before its pages are all in (an editor closed at once) does not wait
    // for the rest.
    FStopPopulating.store(true);
    if (FPopulating.joinable()) FPopulating.join();
    if (Mapped)
      UnmapPictureBlock(Data, Mapped);
    else
      std::free(Data);
  }
  TPixelMemory(const TPixelMemory&) = delete;
  TPixelMemory& operator=(const TPixelMemory&) = delete;

  // Has a worker fault the pages in, so that the first picture written here does not pay for
  // them. The kernel populates them as a write would but writes nothing into pages already
  // there, so the memory may be used meanwhile.
  void PopulateInBackground() {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    if (!Mapped) return;
    try {
      FPopulating = std::thread([this, data = static_cast<unsigned char*>(Data), size = Mapped] {
        PopulatePages(data, size, &FStopPopulating);
      });
    } catch (const std::system_error&) {
      // No thread to be had: the pages come with the first write.
    }
#endif
  }

 private:
  std::atomic<bool> FStopPopulating{false};
  std::thread FPopulating;
};

namespace {

// The first 64 bytes of each block of AllocatePictureMemory: where the block starts and how
// much of it is mapped (0: from the heap). The picture's pixels follow.
struct TPictureHeader {
  void* Start;
  size_t Mapped;
};
constexpr size_t kPictureHeader = 64;
static_assert(sizeof(TPictureHeader) <= kPictureHeader);

}  // namespace

unsigned char* AllocatePictureMemory(size_t bytes) {
  if (bytes > SIZE_MAX - kPictureHeader - kHugePage) return nullptr;
  const size_t total = bytes + kPictureHeader;
  size_t mapped = 0;
  void* start = MapPictureBlock(total, mapped);
  if (!start) start = std::aligned_alloc(64, (total + 63) / 64 * 64);
  if (!start) return nullptr;
  new (start) TPictureHeader{start, mapped};
  return static_cast<unsigned char*>(start) + kPictureHeader;
}

void FreePictureMemory(void* data) {
  if (!data) return;
  const auto* header =
      reinterpret_cast<const TPictureHeader*>(static_cast<unsigned char*>(data) - kPictureHeader);
  if (header->Mapped)
    UnmapPictureBlock(header->Start, header->Mapped);
  else
    std::free(header->Start);
}

namespace {

// A QImage over the memory; the memory lives while the image or any copy of it does.
QImage PixelView(const std::shared_ptr<TPixelMemory>& memory, int width, int height) {
  auto* holder = new std::shared_ptr<TPixelMemory>(memory);
  QImage image(
      static_cast<uchar*>(memory->Data), width, height, static_cast<qsizetype>(width) * 4,
      QImage::Format_ARGB32,
      [](void* info) { delete static_cast<std::shared_ptr<TPixelMemory>*>(info); }, holder);
  if (image.isNull()) {
    delete holder;
    OutOfMemory();
  }
  return image;
}

}  // namespace

void TBitmap32::SetPixels(QImage image, std::shared_ptr<TPixelMemory> memory) {
  std::shared_ptr<TPixelMemory> old = std::move(FMemory);
  const bool oldIsOurs = old && !FImage.isNull() && FImage.constBits() == old->Data;
  FImage = std::move(image);
  FMemory = std::move(memory);
  FClipRect = BoundsRect();
  if (!FKeepSpare || FImage.isNull()) return;
  // The replaced picture's memory is free once no image uses it any more (its last view
  // went with the assignment above, unless another bitmap still shares it).
  if (oldIsOurs && old.use_count() == 1 && (!FSpare || FSpare->Bytes < old->Bytes))
    FSpare = std::move(old);
  old.reset();
  PrepareSpare();
}

void TBitmap32::PrepareSpare() {
  if (!FKeepSpare || Empty() || FSpare) return;
  const size_t bytes = static_cast<size_t>(Width()) * static_cast<size_t>(Height()) * 4;
  try {
    FSpare = std::make_shared<TPixelMemory>(bytes);
  } catch (const std::bad_alloc&) {
    return;  // no spare: an operation maps its own memory (or says it has none)
  }
  FSpare->PopulateInBackground();
}

void TBitmap32::SetKeepSpare(bool keep) {
  FKeepSpare = keep;
  if (keep)
    PrepareSpare();
  else
    FSpare.reset();
}

void TBitmap32::ReleaseSpare() {
  FSpare.reset();
}

QImage TBitmap32::NewPixels(int width, int height) {
  if (width <= 0 || height <= 0) return QImage();
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  // The spare serves when it is free, large enough and not wastefully larger.
  if (!FSpare || FSpare.use_count() != 1 || FSpare->Bytes < bytes ||
      FSpare->Bytes > bytes + bytes / 2) {
    FSpare.reset();  // given back first, so that old and new never exist at once
    try {
      FSpare = std::make_shared<TPixelMemory>(bytes);
    } catch (const std::bad_alloc&) {
      OutOfMemory();
    }
  }
  return PixelView(FSpare, width, height);
}

void TBitmap32::ReplacePixels(QImage image) {
  std::shared_ptr<TPixelMemory> memory;
  if (FSpare && !image.isNull() && image.constBits() == FSpare->Data) memory = std::move(FSpare);
  SetPixels(std::move(image), std::move(memory));
}

void TBitmap32::SetSize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == 0 || height == 0) {
    FSpare.reset();
    SetPixels(QImage(), nullptr);
    FSpare.reset();
  } else if (width != Width() || height != Height()) {
    QImage image(width, height, QImage::Format_ARGB32);
    if (image.isNull()) OutOfMemory();
    image.fill(0);
    SetPixels(std::move(image), nullptr);
  }
  FClipRect = BoundsRect();
}

void TBitmap32::SetImage(QImage image) {
  if (!image.isNull() && image.format() != QImage::Format_ARGB32) {
    image = std::move(image).convertToFormat(QImage::Format_ARGB32);
    if (image.isNull()) OutOfMemory();
  }
  SetPixels(std::move(image), nullptr);
}

const char* TBitmap32::ResamplerClassName() const {
  return FResampler == TResamplerKind::Draft ? TDraftResampler::ClassName
                                             : TNearestResampler::ClassName;
}

void TBitmap32::Assign(const TBitmap32& source) {
  // QImage shares pixels until either side writes (copy on write), so a copy of a large
  // photo costs nothing until one of them changes it.
  SetPixels(source.FImage, nullptr);
  FResampler = source.FResampler;
  FDrawMode = source.FDrawMode;
}

void TBitmap32::Clear(TColor32 color) {
  if (!Empty()) FImage.fill(color);
}

void TBitmap32::FillRectS(const TRect& r, TColor32 color) {
  const TRect c = r.Intersected(FClipRect);
  if (c.IsEmpty()) return;
  for (int y = c.Top; y < c.Bottom; ++y) std::fill_n(ScanLine(y) + c.Left, c.Width(), color);
}

void TBitmap32::FrameRectS(const TRect& r, TColor32 color) {
  if (r.IsEmpty()) return;
  FillRectS({r.Left, r.Top, r.Right, r.Top + 1}, color);
  FillRectS({r.Left, r.Bottom - 1, r.Right, r.Bottom}, color);
  FillRectS({r.Left, r.Top + 1, r.Left + 1, r.Bottom - 1}, color);
  FillRectS({r.Right - 1, r.Top + 1, r.Right, r.Bottom - 1}, color);
}

QImage ScaleImagePart(const QImage& image, const TRect& src, int width, int height,
                      TResamplerKind kind) {
  if (src.IsEmpty() || width <= 0 || height <= 0 || image.isNull()) return QImage();
  if (src.Width() == width && src.Height() == height) {
    QImage copy = image.copy(src.ToQRect());
    if (copy.isNull()) OutOfMemory();
    return copy;
  }
  QImage out;
  if (kind == TResamplerKind::Draft) {
    out =
        PartView(image, src).scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (out.isNull()) OutOfMemory();
    if (out.format() != QImage::Format_RGB32) out = out.convertToFormat(QImage::Format_RGB32);
    // Format_RGB32 keeps 0xFF in the alpha byte, so the pixels read as opaque ARGB32.
    out.reinterpretAsFormat(QImage::Format_ARGB32);
  } else {
    out = QImage(width, height, QImage::Format_ARGB32);
    if (out.isNull()) OutOfMemory();
    std::vector<int> xs(width);
    for (int x = 0; x < width; ++x)
      xs[x] = src.Left + static_cast<int>((2LL * x + 1) * src.Width() / (2LL * width));
    for (int y = 0; y < height; ++y) {
      const int sy = src.Top + static_cast<int>((2LL * y + 1) * src.Height() / (2LL * height));
      const auto* s = reinterpret_cast<const TColor32*>(image.constScanLine(sy));
      auto* d = reinterpret_cast<TColor32*>(out.scanLine(y));
      for (int x = 0; x < width; ++x) d[x] = s[xs[x]];
    }
  }
  return out;
}

const QImage& TScaledImageCache::Get(const QImage& source, int width, int height,
                                     TResamplerKind kind) {
  if (FImage.isNull() || FKey != source.cacheKey() || FWidth != width || FHeight != height ||
      FKind != kind) {
    FImage = ScaleImagePart(source, {0, 0, source.width(), source.height()}, width, height, kind);
    FKey = source.cacheKey();
    FWidth = width;
    FHeight = height;
    FKind = kind;
  }
  return FImage;
}

void BlitImage(QImage& dst, int x, int y, const QImage& src, const TRect& clip) {
  const TRect target = TRect{x, y, x + src.width(), y + src.height()}.Intersected(clip).Intersected(
      {0, 0, dst.width(), dst.height()});
  if (target.IsEmpty()) return;
  const size_t bytes = static_cast<size_t>(target.Width()) * 4;
  for (int row = target.Top; row < target.Bottom; ++row) {
    std::memcpy(dst.scanLine(row) + static_cast<size_t>(target.Left) * 4,
                src.constScanLine(row - y) + static_cast<size_t>(target.Left - x) * 4, bytes);
  }
}

void TBitmap32::Draw(const TRect& dstRect, const TRect& srcRect, const TBitmap32& source) {
  if (dstRect.IsEmpty() || source.Empty() || Empty()) return;
  // Never read outside the source: shrink srcRect to the source, and dstRect with it in
  // proportion, so that what is inside is drawn exactly where it would have been.
  TRect src = srcRect.Intersected(source.BoundsRect());
  if (src.IsEmpty()) return;
  TRect dst = dstRect;
  if (!(src == srcRect)) {
    const long double sx = static_cast<long double>(dstRect.Width()) / srcRect.Width();
    const long double sy = static_cast<long double>(dstRect.Height()) / srcRect.Height();
    dst = {dstRect.Left + RoundHalfEven((src.Left - srcRect.Left) * sx),
           dstRect.Top + RoundHalfEven((src.Top - srcRect.Top) * sy),
           dstRect.Left + RoundHalfEven((src.Right - srcRect.Left) * sx),
           dstRect.Top + RoundHalfEven((src.Bottom - srcRect.Top) * sy)};
    if (dst.IsEmpty()) return;
  }
  const TRect visible = dst.Intersected(FClipRect);
  if (visible.IsEmpty()) return;
  if (src.Width() == dst.Width() && src.Height() == dst.Height()) {
    // One to one: copy the visible rows straight from the source.
    const size_t bytes = static_cast<size_t>(visible.Width()) * 4;
    for (int y = visible.Top; y < visible.Bottom; ++y) {
      std::memcpy(ScanLine(y) + visible.Left,
                  source.ScanLine(y - dst.Top + src.Top) + (visible.Left - dst.Left + src.Left),
                  bytes);
    }
    return;
  }
  const QImage scaled =
      ScaleImagePart(source.FImage, src, dst.Width(), dst.Height(), source.FResampler);
  BlitImage(FImage, dst.Left, dst.Top, scaled, visible);
}

namespace {

// A quarter turn of src (W x H) into dst (H x W), as raw pixels: the workers must not call
// QImage's non-const accessors (they count detaches unsynchronised).
struct TTurnJob {
  const TColor32* SrcBits;
  qsizetype SrcStride;  // in pixels
  int W, H;             // of the source
  TColor32* DstBits;
  qsizetype DstStride;
  bool Clockwise;
  bool Stream;  // whole 64-byte lines of dst may be written past the cache
};

constexpr int kTurnBlock = 16;  // 16 x 16 pixels: 16 source lines of 64 bytes in, 16 out

TTurnJob MakeTurnJob(const QImage& src, QImage& dst, bool clockwise) {
  TTurnJob job{reinterpret_cast<const TColor32*>(src.constBits()),
               src.bytesPerLine() / 4,
               src.width(),
               src.height(),
               reinterpret_cast<TColor32*>(dst.bits()),
               dst.bytesPerLine() / 4,
               clockwise,
               false};
  // Blocks start at multiples of 16 destination pixels, so every row's 64 bytes of a block
  // fill one cache line exactly when the rows start on line boundaries.
  job.Stream = reinterpret_cast<uintptr_t>(job.DstBits) % 64 == 0 && job.DstStride % 16 == 0;
  return job;
}

// The source pixel that lands on dst(X, Y). Clockwise: dst(X, Y) = src(Y, H - 1 - X);
// counter-clockwise: dst(X, Y) = src(W - 1 - Y, X).
inline TColor32 TurnSource(const TTurnJob& job, int X, int Y) {
  return job.Clockwise ? job.SrcBits[(job.H - 1 - X) * job.SrcStride + Y]
                       : job.SrcBits[X * job.SrcStride + (job.W - 1 - Y)];
}

#if defined(__SSE2__)
// One whole 16 x 16 block with its top-left destination pixel at (X0, Y0). Source row c of
// the block (c = 0..15) holds the pixels of destination column X0 + c, in destination row
// order; the block is transposed in 4 x 4 pieces in registers and written a destination row
// group at a time, so that each destination line is completed before the next is begun.
inline void TurnBlock(const TTurnJob& job, int X0, int Y0) {
  const TColor32* rows[kTurnBlock];
  for (int c = 0; c < kTurnBlock; ++c)
    rows[c] = job.Clockwise ? job.SrcBits + (job.H - 1 - X0 - c) * job.SrcStride + Y0
                            : job.SrcBits + (X0 + c) * job.SrcStride + (job.W - kTurnBlock - Y0);
  for (int R = 0; R < 4; ++R) {
    TColor32* d0 = job.DstBits + (Y0 + 4 * R) * job.DstStride + X0;
    for (int C = 0; C < 4; ++C) {
      __m128i a[4];
      for (int k = 0; k < 4; ++k) {
        if (job.Clockwise) {
          a[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[4 * C + k] + 4 * R));
        } else {
          // Counter-clockwise the destination rows run right to left along the source row.
          a[k] = _mm_shuffle_epi32(
              _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[4 * C + k] + 12 - 4 * R)),
              _MM_SHUFFLE(0, 1, 2, 3));
        }
      }
      const __m128i t0 = _mm_unpacklo_epi32(a[0], a[1]), t1 = _mm_unpacklo_epi32(a[2], a[3]);
      const __m128i t2 = _mm_unpackhi_epi32(a[0], a[1]), t3 = _mm_unpackhi_epi32(a[2], a[3]);
      const __m128i out[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1),
                              _mm_unpacklo_epi64(t2, t3), _mm_unpackhi_epi64(t2, t3)};
      for (int k = 0; k < 4; ++k) {
        auto* d = reinterpret_cast<__m128i*>(d0 + k * job.DstStride + 4 * C);
        if (job.Stream)
          _mm_stream_si128(d, out[k]);
        else
          _mm_storeu_si128(d, out[k]);
      }
    }
  }
}
#endif

#ifdef KESTRIN_TURN_AVX512
// GCC 12's AVX-512 intrinsics start some results from an undefined register and then warn
// that it may be used uninitialised; it is not (every lane is written).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
// The same 16 x 16 block for processors with AVX-512 (chosen at run time): each source line of
// the block is one register, the block is transposed in registers (4 x 4 within the 128-bit
// lanes, then the lanes), and each destination line goes out with one 64-byte store.
__attribute__((target("avx512f"))) void TurnBlock16(const TTurnJob& job, int X0, int Y0) {
  __m512i a[16];
  const __m512i reversed = _mm512_setr_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  for (int c = 0; c < 16; ++c) {
    if (job.Clockwise) {
      a[c] = _mm512_loadu_si512(job.SrcBits + (job.H - 1 - X0 - c) * job.SrcStride + Y0);
    } else {
      // Counter-clockwise the destination rows run right to left along the source line.
      a[c] = _mm512_permutexvar_epi32(
          reversed,
          _mm512_loadu_si512(job.SrcBits + (X0 + c) * job.SrcStride + (job.W - kTurnBlock - Y0)));
    }
  }
  // b[g][j], lane L: the pixels 4L + j of the source lines 4g .. 4g + 3.
  __m512i b[4][4];
  for (int g = 0; g < 4; ++g) {
    const __m512i t0 = _mm512_unpacklo_epi32(a[4 * g], a[4 * g + 1]);
    const __m512i t1 = _mm512_unpackhi_epi32(a[4 * g], a[4 * g + 1]);
    const __m512i t2 = _mm512_unpacklo_epi32(a[4 * g + 2], a[4 * g + 3]);
    const __m512i t3 = _mm512_unpackhi_epi32(a[4 * g + 2], a[4 * g + 3]);
    b[g][0] = _mm512_unpacklo_epi64(t0, t2);
    b[g][1] = _mm512_unpackhi_epi64(t0, t2);
    b[g][2] = _mm512_unpacklo_epi64(t1, t3);
    b[g][3] = _mm512_unpackhi_epi64(t1, t3);
  }
  // Destination line 4L + j: lane L of b[0][j], b[1][j], b[2][j], b[3][j].
  for (int j = 0; j < 4; ++j) {
    const __m512i x0 = _mm512_shuffle_i32x4(b[0][j], b[1][j], _MM_SHUFFLE(1, 0, 1, 0));
    const __m512i x1 = _mm512_shuffle_i32x4(b[0][j], b[1][j], _MM_SHUFFLE(3, 2, 3, 2));
    const __m512i x2 = _mm512_shuffle_i32x4(b[2][j], b[3][j], _MM_SHUFFLE(1, 0, 1, 0));
    const __m512i x3 = _mm512_shuffle_i32x4(b[2][j], b[3][j], _MM_SHUFFLE(3, 2, 3, 2));
    const __m512i lines[4] = {_mm512_shuffle_i32x4(x0, x2, _MM_SHUFFLE(2, 0, 2, 0)),
                              _mm512_shuffle_i32x4(x0, x2, _MM_SHUFFLE(3, 1, 3, 1)),
                              _mm512_shuffle_i32x4(x1, x3, _MM_SHUFFLE(2, 0, 2, 0)),
                              _mm512_shuffle_i32x4(x1, x3, _MM_SHUFFLE(3, 1, 3, 1))};
    for (int L = 0; L < 4; ++L) {
      TColor32* d = job.DstBits + (Y0 + 4 * L + j) * job.DstStride + X0;
      if (job.Stream)
        _mm512_stream_si512(reinterpret_cast<__m512i*>(d), lines[L]);
      else
        _mm512_storeu_si512(d, lines[L]);
    }
  }
}

#pragma GCC diagnostic pop
#endif

// Destination column strips [s0, s1) of kTurnBlock pixels each (the last may be narrower),
// every destination row of them. Within a strip the blocks go down the destination, which
// reads the strip's 16 source lines front to back: 16 steady streams for the prefetcher.
void TurnStrips(const TTurnJob& job, int s0, int s1) {
  const int dstW = job.H, dstH = job.W;
  [[maybe_unused]] const bool wide = TurnTakesWideBlocks();
  for (int s = s0; s < s1; ++s) {
    const int X0 = s * kTurnBlock, X1 = std::min(X0 + kTurnBlock, dstW);
    int Y0 = 0;
#ifdef KESTRIN_TURN_AVX512
    if (X1 - X0 == kTurnBlock && wide)
      for (; Y0 + kTurnBlock <= dstH; Y0 += kTurnBlock) TurnBlock16(job, X0, Y0);
#endif
#if defined(__SSE2__)
    if (X1 - X0 == kTurnBlock)
      for (; Y0 + kTurnBlock <= dstH; Y0 += kTurnBlock) TurnBlock(job, X0, Y0);
#endif
    for (int Y = Y0; Y < dstH; ++Y) {
      TColor32* d = job.DstBits + Y * job.DstStride;
      for (int X = X0; X < X1; ++X) d[X] = TurnSource(job, X, Y);
    }
  }
#if defined(__SSE2__)
  if (job.Stream) _mm_sfence();  // the streamed lines are visible before the work is done
#endif
}

// Runs fn(y0, y1) over [0, rows) split into bands, on the pool's threads when the work is
// big enough to be worth it.
void ForBands(int rows, qint64 pixels, const std::function<void(int, int)>& fn) {
  const int threads = std::max(1, QThread::idealThreadCount());
  if (threads == 1 || pixels < 262144 || rows < 2) {
    fn(0, rows);
    return;
  }
  const int bands = std::min(rows, threads * 4);
  std::vector<std::pair<int, int>> ranges;
  for (int k = 0; k < bands; ++k)
    ranges.emplace_back(static_cast<int>(static_cast<qint64>(rows) * k / bands),
                        static_cast<int>(static_cast<qint64>(rows) * (k + 1) / bands));
  QtConcurrent::blockingMap(ranges, [&fn](const std::pair<int, int>& r) { fn(r.first, r.second); });
}

}  // namespace

bool TurnWide = true;

bool TurnTakesWideBlocks() {
#ifdef KESTRIN_TURN_AVX512
  static const bool has = __builtin_cpu_supports("avx512f");
  return TurnWide && has;
#else
  return false;
#endif
}

void TurnPixels(const TColor32* src, qsizetype srcStride, int w, int h, TColor32* dst,
                qsizetype dstStride, bool clockwise) {
  if (w <= 0 || h <= 0) return;
  TTurnJob job{src, srcStride, w, h, dst, dstStride, clockwise, false};
  job.Stream = reinterpret_cast<uintptr_t>(dst) % 64 == 0 && dstStride % 16 == 0;
  TurnStrips(job, 0, (h + kTurnBlock - 1) / kTurnBlock);
}

void TBitmap32::Rotate90() {
  Turn(true);
}

void TBitmap32::Rotate270() {
  Turn(false);
}

void TBitmap32::Turn(bool clockwise) {
  if (Empty()) return;
  QImage out = NewPixels(Height(), Width());
  const TTurnJob job = MakeTurnJob(FImage, out, clockwise);
  const int strips = (out.width() + kTurnBlock - 1) / kTurnBlock;
  ForBands(strips, static_cast<qint64>(Width()) * Height(),
           [&job](int s0, int s1) { TurnStrips(job, s0, s1); });
  ReplacePixels(std::move(out));
}

namespace {

#if defined(__SSE2__)
inline __m128i Reversed(__m128i v) {
  return _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
}
#endif

// dst = src reversed, n pixels; dst and src do not overlap.
void ReverseCopy(TColor32* dst, const TColor32* src, int n) {
  int x = 0;
#if defined(__SSE2__)
  for (; x + 4 <= n; x += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + n - 4 - x),
                     Reversed(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x))));
#endif
  for (; x < n; ++x) dst[n - 1 - x] = src[x];
}

// Reverses a row in place: four pixels from each end at a time, then the middle.
void ReverseInPlace(TColor32* row, int n) {
  int i = 0, j = n;
#if defined(__SSE2__)
  for (; i + 4 <= j - 4; i += 4, j -= 4) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j - 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), Reversed(b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + j - 4), Reversed(a));
  }
#endif
  std::reverse(row + i, row + j);
}

// Swaps two rows of n pixels through a small buffer that stays in the first-level cache.
void SwapRows(TColor32* a, TColor32* b, int n) {
  constexpr int kChunk = 1024;
  TColor32 tmp[kChunk];
  for (int x = 0; x < n; x += kChunk) {
    const size_t bytes = static_cast<size_t>(std::min(kChunk, n - x)) * 4;
    std::memcpy(tmp, a + x, bytes);
    std::memcpy(a + x, b + x, bytes);
    std::memcpy(b + x, tmp, bytes);
  }
}

}  // namespace

void TBitmap32::Mirror(bool horizontal) {
  if (Empty()) return;
  const int w = Width(), h = Height();
  const qint64 pixels = static_cast<qint64>(w) * h;
  if (SharesPixels()) {
    // The shared pixels are read once and the mirror image written straight into new
    // memory, instead of copying them first and mirroring the copy.
    QImage out = NewPixels(w, h);
    const uchar* src = FImage.constBits();
    const qsizetype sStride = FImage.bytesPerLine();
    uchar* dst = out.bits();
    const qsizetype dStride = out.bytesPerLine();
    ForBands(h, pixels, [=](int y0, int y1) {
      for (int y = y0; y < y1; ++y) {
        auto* d = reinterpret_cast<TColor32*>(dst + y * dStride);
        if (horizontal)
          ReverseCopy(d, reinterpret_cast<const TColor32*>(src + y * sStride), w);
        else
          std::memcpy(d, src + (h - 1 - y) * sStride, static_cast<size_t>(w) * 4);
      }
    });
    ReplacePixels(std::move(out));
    return;
  }
  uchar* bits = FImage.bits();
  if (!bits) OutOfMemory();
  const qsizetype stride = FImage.bytesPerLine();
  if (horizontal) {
    ForBands(h, pixels, [=](int y0, int y1) {
      for (int y = y0; y < y1; ++y)
        ReverseInPlace(reinterpret_cast<TColor32*>(bits + y * stride), w);
    });
  } else {
    // Row y swaps with row h - 1 - y; the bands cover the upper half.
    ForBands(h / 2, pixels, [=](int y0, int y1) {
      for (int y = y0; y < y1; ++y)
        SwapRows(reinterpret_cast<TColor32*>(bits + y * stride),
                 reinterpret_cast<TColor32*>(bits + (h - 1 - y) * stride), w);
    });
  }
}

void TBitmap32::FlipHorz() {
  Mirror(true);
}

void TBitmap32::FlipVert() {
  Mirror(false);
}

bool PopulatePages(unsigned char* data, std::size_t size, const std::atomic<bool>* stop) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
  constexpr std::uintptr_t kStep = std::uintptr_t{4} << 20;
  for (std::uintptr_t p = begin; p < end && !(stop && stop->load()); p += kStep)
    if (madvise(reinterpret_cast<void*>(p), std::min(kStep, end - p), MADV_POPULATE_WRITE) != 0)
      return false;
  return true;
#else
  (void)data, (void)size, (void)stop;
  return false;
#endif
}

}  // namespace Kestrin

#include "gfx/uJpegDecoder.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "gfx/GR32.h"
#include "gfx/uJpegError.h"
#include "gfx/uPhotoLoader.h"

#include <sys/mman.h>

#include <system_error>
#include <thread>

namespace Kestrin {

namespace {

// A progressive file may split its picture into any number of scans, and the decoder goes
// over the whole picture for each one: a small file with thousands of empty scans costs
// minutes. Real files have about ten (at most a few dozen with hand-made scripts); past
// kMaxScans the file is refused.
constexpr int kMaxScans = 200;

// Watches the decode as it goes (libjpeg calls it every few rows and for every scan): stops
// it past kMaxScans, or when the caller calls the load off.
struct TDecodeMonitor {
  jpeg_progress_mgr Pub;
  const std::atomic<bool>* Cancel = nullptr;
  bool Exceeded = false;
  bool Cancelled = false;
};

void MonitorDecode(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  auto* monitor = reinterpret_cast<TDecodeMonitor*>(cinfo->progress);
  monitor->Cancelled = monitor->Cancel && monitor->Cancel->load(std::memory_order_relaxed);
  monitor->Exceeded = reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans;
  if (monitor->Cancelled || monitor->Exceeded) {
    cinfo->err->msg_code = JERR_NOTIMPL;
    (*cinfo->err->error_exit)(cinfo);
  }
}

// The memory the decoder may take for a multi-scan file's whole-picture buffer before its
// header is read: what any photo of up to 32 MP with half-resolution colour needs, and
// beyond that 48 times the file's size (a camera photo of 50 MP needs 150 MB for 10 MB or
// more of data). A small file that claims a huge picture is refused before the memory is
// taken.
long ScanBufferMemoryBound(std::size_t fileSize) {
  constexpr long long kFloor = 96LL << 20;
  return static_cast<long>(std::max<long long>(kFloor, static_cast<long long>(fileSize) * 48));
}

// The bound for a file whose scans are kept in a whole-picture buffer (a progressive file, or
// a sequential one with a scan for each colour) once its header is read: that buffer as it
// needs it (64 two-byte coefficients for every block of every component, rounded up to whole
// sampling units, and some room for the rest), at most 2 bytes a pixel for each component,
// with colour at up to full resolution. By then the picture's size has passed the pixel limit and
// the check that the file's data can hold it, which bound what a small file can claim; the buffer
// costs no more than one and a half times the decoded picture itself. (The size-based bound
// alone refused plain photos, a white backdrop, that compress below 1 bit per pixel.)
long ScanBufferMemoryFor(const jpeg_decompress_struct& cinfo, std::size_t fileSize) {
  const long bound = ScanBufferMemoryBound(fileSize);
  const long long pixels = static_cast<long long>(cinfo.image_width) * cinfo.image_height;
  long long need = 0;
  for (int c = 0; c < cinfo.num_components; ++c) {
    const jpeg_component_info& comp = cinfo.comp_info[c];
    const auto up = [](long long n, int unit) { return (n + unit - 1) / unit * unit; };
    need += up(comp.width_in_blocks, comp.h_samp_factor) *
            up(comp.height_in_blocks, comp.v_samp_factor) * DCTSIZE2 * 2;
  }
  need = std::min(need, pixels * 2 * cinfo.num_components);
  return static_cast<long>(std::max<long long>(bound, need + need / 4 + (16LL << 20)));
}

// True when size bytes can hold a picture of the header's size: Huffman-coded data takes at
// least one bit for each 8 x 8 block of the first scan (two in a baseline file). With a
// quarter of that as the bound, a header that claims far more than its data can hold is
// refused before the pixels are reserved. Arithmetic coding can be denser; it is not bounded.
bool DataCanHoldPicture(const jpeg_decompress_struct& cinfo, std::size_t size) {
  if (cinfo.arith_code) return true;
  const long long pixels = static_cast<long long>(cinfo.image_width) * cinfo.image_height;
  return static_cast<long long>(size) >= pixels / 1024;
}

// True when a progressive file's scans have brought every coefficient of every component to
// its last bit (none missing, none still approximate).
bool EveryCoefficientComplete(const jpeg_decompress_struct& cinfo) {
  if (!cinfo.coef_bits) return false;
  for (int c = 0; c < cinfo.num_components; ++c)
    for (int k = 0; k < DCTSIZE2; ++k)
      if (cinfo.coef_bits[c][k] != 0) return false;
  return true;
}

// a * b / 255, rounded, for bytes.
inline unsigned MulDiv255(unsigned a, unsigned b) {
  const unsigned t = a * b + 128;
  return (t + (t >> 8)) >> 8;
}

// Turns one row of C, M, Y, K bytes into B, G, R, A bytes in place. Adobe's applications
// store the inks inverted (0 = full ink) and mark their files; other writers store them as
// they are.
void CmykRowToBgra(unsigned char* row, unsigned width, bool inverted) {
  for (unsigned x = 0; x < width; ++x, row += 4) {
    unsigned c = row[0], m = row[1], y = row[2], k = row[3];
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    row[0] = static_cast<unsigned char>(MulDiv255(y, k));
    row[1] = static_cast<unsigned char>(MulDiv255(m, k));
    row[2] = static_cast<unsigned char>(MulDiv255(c, k));
    row[3] = 0xFF;
  }
}

// Maps the fresh pages of a large output buffer on the other core while the decoder fills it
// from the top. Faulting in 100 MB of new memory costs about as much as a third of the decode
// itself on this kind of machine; done alongside, the decoder finds its rows already mapped.
// MADV_POPULATE_WRITE never changes the contents of a page, so it cannot race with the rows
// the decoder has already written. Where the kernel does not know it, nothing happens.
class TPrefaulter {
 public:
  void Start(unsigned char* buffer, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
    constexpr std::size_t kWorthIt = 16u << 20;
    if (size < kWorthIt || std::thread::hardware_concurrency() < 2) return;
    try {
      FThread = std::thread([buffer, size] { PopulatePages(buffer, size); });
    } catch (const std::system_error&) {
      // No thread to be had (the process is at its limit): the decoder faults the pages in.
    }
#else
    (void)buffer, (void)size;
#endif
  }
  void Join() {
    if (FThread.joinable()) FThread.join();
  }
  ~TPrefaulter() {
    Join();
  }

 private:
  std::thread FThread;
};

// Where the stored rows go in the upright picture for an EXIF orientation (as ApplyOrientation
// turns them): a stored pixel (x, y) of a W x H picture lands at column X0 + x * XX + y * XY
// and row Y0 + x * YX + y * YY of the upright one.
struct TPlacement {
  bool Swaps = false;  // the upright picture is H x W
  long X0 = 0, XX = 1, XY = 0, Y0 = 0, YX = 0, YY = 1;
};

TPlacement PlacementFor(int orientation, long w, long h) {
  TPlacement p;
  switch (orientation) {
    case 2:  // mirrored left-right
      p.X0 = w - 1, p.XX = -1;
      break;
    case 3:  // half a turn
      p.X0 = w - 1, p.XX = -1, p.Y0 = h - 1, p.YY = -1;
      break;
    case 4:  // mirrored top-bottom
      p.Y0 = h - 1, p.YY = -1;
      break;
    case 5:  // mirrored along the main diagonal
      p = {true, 0, 0, 1, 0, 1, 0};
      break;
    case 6:  // a quarter turn clockwise
      p = {true, h - 1, 0, -1, 0, 1, 0};
      break;
    case 7:  // mirrored along the other diagonal
      p = {true, h - 1, 0, -1, w - 1, -1, 0};
      break;
    case 8:  // a quarter turn anticlockwise
      p = {true, 0, 0, 1, w - 1, -1, 0};
      break;
    default:
      break;
  }
  return p;
}

// Writes the band's n stored rows, starting at stored row y0, to their upright places. The
// rows of a turned picture become columns: each stored column's n pixels go to one upright
// row side by side, so the writes stay together.
void PlaceBand(const unsigned char* band, std::size_t bandStride, long width, long y0, long n,
               const TPlacement& p, unsigned char* pixels, std::size_t stride) {
  const auto* src = reinterpret_cast<const quint32*>(band);
  const std::size_t s = bandStride / 4, d = stride / 4;
  auto* dst = reinterpret_cast<quint32*>(pixels);
  if (!p.Swaps) {
    for (long i = 0; i < n; ++i) {
      const long y = y0 + i;
      quint32* row = dst + static_cast<std::size_t>(p.Y0 + y * p.YY) * d;
      const quint32* in = src + static_cast<std::size_t>(i) * s;
      if (p.XX == 1)
        std::memcpy(row, in, static_cast<std::size_t>(width) * 4);
      else
        for (long x = 0; x < width; ++x) row[p.X0 - x] = in[x];
    }
    return;
  }
  // The band's rows land in n neighbouring columns, in order or reversed.
  const long firstColumn = p.X0 + y0 * p.XY, step = p.XY;
  // A quarter turn (the usual phone portrait) moves the band in 16 x 16 blocks in registers.
  const bool clockwise = step == -1 && p.YX == 1, anticlockwise = step == 1 && p.YX == -1;
  if (clockwise || anticlockwise) {
    const long left = clockwise ? firstColumn - (n - 1) : firstColumn;
    TurnPixels(src, static_cast<qsizetype>(s), static_cast<int>(width), static_cast<int>(n),
               dst + left, static_cast<qsizetype>(d), clockwise);
    return;
  }
  for (long x = 0; x < width; ++x) {
    quint32* out = dst + static_cast<std::size_t>(p.Y0 + x * p.YX) * d;
    for (long i = 0; i < n; ++i)
      out[firstColumn + i * step] = src[static_cast<std::size_t>(i) * s + x];
  }
}

// libjpeg's source for a TJpegStream: the head first, then chunks read into a buffer of its
// own. Where the file ends early it hands the decoder an end marker with the same warning as
// libjpeg's memory source, so that a cut-off file is judged the same way from either.
struct TStreamSource {
  jpeg_source_mgr Pub{};
  const TJpegStream* Stream = nullptr;
  std::size_t Offset = 0;  // the file offset of the next chunk
  bool ReadFailed = false;
  unsigned char Chunk[64 * 1024];

  static TStreamSource* Of(j_decompress_ptr cinfo) {
    return reinterpret_cast<TStreamSource*>(cinfo->src);
  }
  static void Init(j_decompress_ptr) {}
  static void Term(j_decompress_ptr) {}
  static boolean Fill(j_decompress_ptr cinfo) {
    TStreamSource* self = Of(cinfo);
    long long got = 0;
    // Nothing may be thrown through the library's frames: it would leave the decoder's memory
    // and the photo's buffer behind. A reader that throws (no memory for its error text) has
    // failed to read.
    try {
      if (self->Offset < self->Stream->Size)
        got = self->Stream->Read(self->Offset, self->Chunk,
                                 std::min(sizeof self->Chunk, self->Stream->Size - self->Offset));
    } catch (...) {
      got = -1;
    }
    if (got < 0) {
      self->ReadFailed = true;
      ERREXIT(cinfo, JERR_FILE_READ);
    }
    if (got == 0) {
      static const JOCTET kEnd[2] = {0xFF, JPEG_EOI};
      WARNMS(cinfo, JWRN_JPEG_EOF);
      self->Pub.next_input_byte = kEnd;
      self->Pub.bytes_in_buffer = 2;
      return TRUE;
    }
    self->Offset += static_cast<std::size_t>(got);
    self->Pub.next_input_byte = self->Chunk;
    self->Pub.bytes_in_buffer = static_cast<std::size_t>(got);
    return TRUE;
  }
  // Skipped data (segments the decoder does not keep) is not read at all.
  static void Skip(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    TStreamSource* self = Of(cinfo);
    const auto n = static_cast<std::size_t>(count);
    if (n <= self->Pub.bytes_in_buffer) {
      self->Pub.next_input_byte += n;
      self->Pub.bytes_in_buffer -= n;
      return;
    }
    self->Offset += n - self->Pub.bytes_in_buffer;
    self->Pub.bytes_in_buffer = 0;
  }

  void Install(j_decompress_ptr cinfo, const TJpegStream& stream) {
    Stream = &stream;
    Offset = stream.HeadSize;
    Pub.init_source = Init;
    Pub.fill_input_buffer = Fill;
    Pub.skip_input_data = Skip;
    Pub.resync_to_restart = jpeg_resync_to_restart;
    Pub.term_source = Term;
    Pub.next_input_byte = stream.Head;
    Pub.bytes_in_buffer = stream.HeadSize;
    cinfo->src = &Pub;
  }
};

// Where the decoder reads from: the whole file in memory (data, size), or a stream.
struct TJpegInput {
  const unsigned char* Data = nullptr;
  std::size_t Size = 0;
  const TJpegStream* Stream = nullptr;
};

// Only plain C data, the stream's source (freed as the function returns, whichever way) and a
// QImage that is assigned after the last possible jump live across setjmp, so leaving through
// longjmp skips no destructor that matters.
TPhotoStatus Decode(const TJpegInput& input, int maxW, int maxH, const std::atomic<bool>* cancel,
                    int orientation, TDecodedPicture& out, unsigned char*& pixels,
                    unsigned char*& band, TPrefaulter& prefaulter) {
  const std::size_t size = input.Stream ? input.Stream->Size : input.Size;
  jpeg_decompress_struct cinfo;
  // Outside the jump's reach: the handler reads whether a read failed.
  auto source = input.Stream ? std::make_unique<TStreamSource>() : nullptr;
  TJpegError err;
  TDecodeMonitor scans;
  scans.Cancel = cancel;
  cinfo.err = err.Manager();
  if (setjmp(err.Jump)) {
    // Sizes beyond what the library handles at all (65500 pixels a side) are too large, not
    // damage; the header has been read by then.
    const bool tooBig = err.ExitCode == JERR_IMAGE_TOO_BIG || err.ExitCode == JERR_WIDTH_OVERFLOW;
    out.FullWidth = static_cast<int>(std::min<JDIMENSION>(cinfo.image_width, INT_MAX));
    out.FullHeight = static_cast<int>(std::min<JDIMENSION>(cinfo.image_height, INT_MAX));
    jpeg_destroy_decompress(&cinfo);
    if (source && source->ReadFailed) return TPhotoStatus::Unreadable;
    if (tooBig) return TPhotoStatus::TooLarge;
    if (scans.Cancelled) {
      out.Final = true;
      return TPhotoStatus::Cancelled;
    }
    out.Final = scans.Exceeded || err.ExitCode == JERR_NO_BACKING_STORE;
    if (scans.Exceeded) {
      out.Detail = QStringLiteral("스캔이 %1개를 넘습니다").arg(kMaxScans);
      return TPhotoStatus::Damaged;
    }
    // The whole-picture buffer of a progressive file is larger than its data can fill.
    if (err.ExitCode == JERR_NO_BACKING_STORE) return TPhotoStatus::Truncated;
    // Lossless or 12-bit JPEG: no damage, a way of storing this library does not read.
    if (err.ExitCode == JERR_SOF_UNSUPPORTED || err.ExitCode == JERR_BAD_PRECISION)
      return TPhotoStatus::Unsupported;
    // The library's own words (English, about markers and tables) tell a customer nothing:
    // the damage is said in Korean alone.
    return err.Truncated ? TPhotoStatus::Truncated : TPhotoStatus::Damaged;
  }
  jpeg_create_decompress(&cinfo);
  scans.Pub.progress_monitor = MonitorDecode;
  cinfo.progress = &scans.Pub;
  cinfo.mem->max_memory_to_use = ScanBufferMemoryBound(size);
  if (source)
    source->Install(&cinfo, *input.Stream);
  else
    jpeg_mem_src(&cinfo, input.Data, static_cast<unsigned long>(size));
  // The embedded colour profile (APP2 segments), for pixels in a space other than sRGB.
  jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  out.FullWidth = static_cast<int>(cinfo.image_width);
  out.FullHeight = static_cast<int>(cinfo.image_height);
  // The JFIF header's density, in dots per inch (1) or per centimetre (2); 0 is a mere ratio.
  if (cinfo.saw_JFIF_marker && (cinfo.density_unit == 1 || cinfo.density_unit == 2) &&
      cinfo.X_density > 0 && cinfo.Y_density > 0) {
    const double perMetre = cinfo.density_unit == 1 ? 1 / 0.0254 : 100.0;
    out.DotsPerMeterX = static_cast<int>(std::lround(cinfo.X_density * perMetre));
    out.DotsPerMeterY = static_cast<int>(std::lround(cinfo.Y_density * perMetre));
  }
  if (cinfo.jpeg_color_space != JCS_CMYK && cinfo.jpeg_color_space != JCS_YCCK) {
    JOCTET* icc = nullptr;
    unsigned int iccSize = 0;
    if (jpeg_read_icc_profile(&cinfo, &icc, &iccSize) && icc) {
      out.ColourSpace = QColorSpace::fromIccProfile(
          QByteArray(reinterpret_cast<const char*>(icc), static_cast<qsizetype>(iccSize)));
      std::free(icc);
    }
  }
  if (static_cast<long long>(cinfo.image_width) * cinfo.image_height > kMaxPhotoPixels) {
    jpeg_destroy_decompress(&cinfo);
    return TPhotoStatus::TooLarge;
  }
  if (!DataCanHoldPicture(cinfo, size)) {
    jpeg_destroy_decompress(&cinfo);
    out.Final = true;
    return TPhotoStatus::Truncated;
  }
  // The header was read up to the first scan: a sequential file whose first scan holds every
  // component has no other. Any other keeps its scans in a whole-picture buffer.
  err.SingleScan = !cinfo.progressive_mode && cinfo.comps_in_scan == cinfo.num_components;
  if (!err.SingleScan) cinfo.mem->max_memory_to_use = ScanBufferMemoryFor(cinfo, size);
  err.ArithCode = cinfo.arith_code;
  err.ProgressiveHuffman = cinfo.progressive_mode && !cinfo.arith_code;
  if (maxW > 0 && maxH > 0) {
    // The largest reduction whose output still covers the wanted size.
    const QSize want = ThumbnailSize(static_cast<int>(cinfo.image_width),
                                     static_cast<int>(cinfo.image_height), maxW, maxH);
    const auto wantW = static_cast<unsigned long>(want.width());
    const auto wantH = static_cast<unsigned long>(want.height());
    unsigned denom = 1;
    while (denom < 8 && cinfo.image_width / (denom * 2) >= wantW &&
           cinfo.image_height / (denom * 2) >= wantH)
      denom *= 2;
    cinfo.scale_num = 1;
    cinfo.scale_denom = denom;
    cinfo.dct_method = JDCT_IFAST;
    cinfo.do_fancy_upsampling = FALSE;
    cinfo.do_block_smoothing = FALSE;
  }
  // CMYK and YCCK come out as C, M, Y, K bytes and are turned into colour row by row (the
  // library converts them to no RGB layout). Everything else (colour, greyscale) comes out
  // as B, G, R, A bytes: 0xAARRGGBB words on this little-endian machine, alpha 0xFF.
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  const bool inverted = cmyk && cinfo.saw_Adobe_marker;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  jpeg_start_decompress(&cinfo);
  // A progressive file reads all its scans here. Where it ended without its end marker, it
  // has lost nothing if every coefficient of every component came to its last bit.
  if (err.EndAfterScan && !err.Truncated && !EveryCoefficientComplete(cinfo)) err.Truncated = true;
  if (err.Truncated) {
    jpeg_destroy_decompress(&cinfo);
    return TPhotoStatus::Truncated;
  }
  const long storedW = static_cast<long>(cinfo.output_width);
  const long storedH = static_cast<long>(cinfo.output_height);
  const TPlacement place = PlacementFor(orientation, storedW, storedH);
  if (place.Swaps) std::swap(out.DotsPerMeterX, out.DotsPerMeterY);
  const bool placed = orientation >= 2 && orientation <= 8;
  const long w = place.Swaps ? storedH : storedW, h = place.Swaps ? storedW : storedH;
  const std::size_t stride = static_cast<std::size_t>(w) * 4;
  // On a 64-byte boundary, so that a turned band's lines can go out as whole cache lines, and
  // on large pages where the system has them.
  pixels = AllocatePictureMemory(stride * static_cast<std::size_t>(h));
  // A turned picture is decoded a band of rows at a time into a small buffer first.
  constexpr JDIMENSION kBandRows = 16;
  const std::size_t bandStride = static_cast<std::size_t>(storedW) * 4;
  if (placed) band = static_cast<unsigned char*>(std::malloc(bandStride * kBandRows));
  if (!pixels || (placed && !band)) {
    jpeg_destroy_decompress(&cinfo);
    return TPhotoStatus::NoMemory;
  }
  prefaulter.Start(pixels, stride * static_cast<std::size_t>(h));
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[kBandRows];
    const JDIMENSION first = cinfo.output_scanline;
    const JDIMENSION n = std::min<JDIMENSION>(placed ? kBandRows : 4, cinfo.output_height - first);
    for (JDIMENSION i = 0; i < n; ++i)
      rows[i] = placed ? band + bandStride * i : pixels + stride * (first + i);
    JDIMENSION got = 0;
    while (got < n && !err.Truncated) {
      const JDIMENSION more = jpeg_read_scanlines(&cinfo, rows + got, n - got);
      if (more == 0) break;
      got += more;
    }
    if (cmyk)
      for (JDIMENSION i = 0; i < got; ++i) CmykRowToBgra(rows[i], cinfo.output_width, inverted);
    if (err.Truncated) break;  // the rest would be filler
    if (placed) PlaceBand(band, bandStride, storedW, first, got, place, pixels, stride);
  }
  if (!err.Truncated) jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  if (err.Truncated) return TPhotoStatus::Truncated;
  prefaulter.Join();
  out.Image =
      QImage(pixels, static_cast<int>(w), static_cast<int>(h), static_cast<qsizetype>(stride),
             QImage::Format_ARGB32, FreePictureMemory, pixels);
  pixels = nullptr;  // owned by the image now
  return TPhotoStatus::Ok;
}

TDecodedPicture DecodeFrom(const TJpegInput& input, int maxW, int maxH,
                           const std::atomic<bool>* cancel, int orientation) {
  TDecodedPicture out;
  unsigned char* pixels = nullptr;
  unsigned char* band = nullptr;
  {
    TPrefaulter prefaulter;  // joined before the buffer can be freed
    out.Status = Decode(input, maxW, maxH, cancel, orientation, out, pixels, band, prefaulter);
  }
  std::free(band);
  FreePictureMemory(pixels);
  if (out.Status != TPhotoStatus::Ok) out.Image = QImage();
  return out;
}

}  // namespace

TDecodedPicture DecodeJpeg(const unsigned char* data, std::size_t size, int maxW, int maxH,
                           const std::atomic<bool>* cancel, int orientation) {
  return DecodeFrom({data, size, nullptr}, maxW, maxH, cancel, orientation);
}

TDecodedPicture DecodeJpeg(const TJpegStream& stream, int maxW, int maxH,
                           const std::atomic<bool>* cancel, int orientation) {
  return DecodeFrom({nullptr, 0, &stream}, maxW, maxH, cancel, orientation);
}

bool ReadJpegSize(const unsigned char* data, std::size_t size, int& width, int& height) {
  jpeg_decompress_struct cinfo;
  TJpegError err;
  cinfo.err = err.Manager();
  if (setjmp(err.Jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  width = static_cast<int>(cinfo.image_width);
  height = static_cast<int>(cinfo.image_height);
  jpeg_destroy_decompress(&cinfo);
  return width > 0 && height > 0;
}

}  // namespace Kestrin

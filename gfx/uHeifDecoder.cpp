#include "gfx/uHeifDecoder.h"

#include <QRegularExpression>

#include <libheif/heif.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "gfx/GR32.h"
#include "gfx/uPhotoLoader.h"

namespace Kestrin {

namespace {

// A refusal for a picture above libheif's own size limits. Its message names the picture's
// size ("... 70000x70000 exceeds ..."). Other limits (a box that claims more bytes than any
// file holds, a colour profile too large) name no size: those are damage, not a large photo.
bool TooLargeForLibrary(const heif_error& err, TDecodedPicture& out) {
  if (err.subcode != heif_suberror_Security_limit_exceeded) return false;
  static const QRegularExpression size(QStringLiteral("(\\d+)\\s*x\\s*(\\d+)"));
  const QRegularExpressionMatch m = size.match(QString::fromUtf8(err.message));
  if (!m.hasMatch()) return false;
  out.FullWidth = m.captured(1).toInt();
  out.FullHeight = m.captured(2).toInt();
  out.Status = TPhotoStatus::TooLarge;
  return true;
}

struct THeifFree {
  void operator()(heif_context* p) const { heif_context_free(p); }
  void operator()(heif_image_handle* p) const { heif_image_handle_release(p); }
  void operator()(heif_image* p) const { heif_image_release(p); }
};
template <class T>
using THeifPtr = std::unique_ptr<T, THeifFree>;

// What a libheif failure means for the customer: a file that ends too soon, a coding or
// feature this library does not read, or else damage. The library's own (English) words are
// not shown.
TPhotoStatus FailureStatus(const heif_error& err) {
  if (err.code == heif_error_Memory_allocation_error) return TPhotoStatus::NoMemory;
  if (err.subcode == heif_suberror_End_of_data) return TPhotoStatus::Truncated;
  if (err.code == heif_error_Unsupported_feature || err.code == heif_error_Unsupported_filetype)
    return TPhotoStatus::Unsupported;
  return TPhotoStatus::Damaged;
}

// The picture of handle as opaque 0xAARRGGBB pixels; a picture with transparent parts lies on
// white, as a PNG cut-out does (and as it would on a print).
TPhotoStatus DecodeHandle(heif_image_handle* handle, TDecodedPicture& out) {
  const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
  const bool premultiplied = alpha && heif_image_handle_is_premultiplied_alpha(handle) != 0;
  heif_image* raw = nullptr;
  const heif_error err = heif_decode_image(
      handle, &raw, heif_colorspace_RGB,
      alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr);
  const THeifPtr<heif_image> image(raw);
  if (err.code != heif_error_Ok || !raw) {
    if (TooLargeForLibrary(err, out)) return TPhotoStatus::TooLarge;
    return FailureStatus(err);
  }
  int stride = 0;
  const uint8_t* plane = heif_image_get_plane_readonly(raw, heif_channel_interleaved, &stride);
  const int w = heif_image_get_width(raw, heif_channel_interleaved);
  const int h = heif_image_get_height(raw, heif_channel_interleaved);
  if (!plane || w <= 0 || h <= 0) return TPhotoStatus::Damaged;
  // The picture must be about what the container said it is: the size limits were checked on
  // that, and a file that claims a small picture and codes a huge one would pass them. (An
  // eighth more on a side is let through: a slightly inconsistent box is no such file.)
  const auto beyond = [](int got, int claimed) { return got > claimed + claimed / 8 + 8; };
  if (beyond(w, heif_image_handle_get_width(handle)) ||
      beyond(h, heif_image_handle_get_height(handle)))
    return TPhotoStatus::Damaged;
  if (static_cast<qint64>(w) * h > kMaxPhotoPixels) return TPhotoStatus::TooLarge;
  // In memory as the JPEG decoder's photos are (on large pages where the system has them).
  const auto lineBytes = static_cast<std::size_t>(w) * 4;
  unsigned char* bits = AllocatePictureMemory(lineBytes * static_cast<std::size_t>(h));
  if (!bits) return TPhotoStatus::NoMemory;
  QImage result(bits, w, h, static_cast<qsizetype>(lineBytes), QImage::Format_ARGB32,
                FreePictureMemory, bits);
  if (result.isNull()) {
    FreePictureMemory(bits);
    return TPhotoStatus::NoMemory;
  }
  // Over white: c·a + 255·(1 − a), rounded; premultiplied colours hold c·a already.
  const auto onWhite = [premultiplied](int c, int a) {
    return premultiplied ? std::min(255, c + 255 - a) : (c * a + 255 * (255 - a) + 127) / 255;
  };
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = plane + static_cast<std::ptrdiff_t>(stride) * y;
    auto* dst = reinterpret_cast<QRgb*>(result.scanLine(y));
    if (!alpha) {
      for (int x = 0; x < w; ++x, src += 3) dst[x] = qRgb(src[0], src[1], src[2]);
      continue;
    }
    for (int x = 0; x < w; ++x, src += 4)
      dst[x] = qRgb(onWhite(src[0], src[3]), onWhite(src[1], src[3]), onWhite(src[2], src[3]));
  }
  out.Image = std::move(result);
  return TPhotoStatus::Ok;
}

// The colour space the file names for the picture: an embedded ICC profile, or the coded
// colour description of a Display P3 picture (a phone's). Invalid (taken as sRGB) otherwise.
QColorSpace ColourSpaceOf(const heif_image_handle* handle) {
  switch (heif_image_handle_get_color_profile_type(handle)) {
    case heif_color_profile_type_prof:
    case heif_color_profile_type_rICC: {
      const std::size_t size = heif_image_handle_get_raw_color_profile_size(handle);
      if (size == 0 || size > (1u << 24)) return {};
      QByteArray icc(static_cast<qsizetype>(size), Qt::Uninitialized);
      if (heif_image_handle_get_raw_color_profile(handle, icc.data()).code != heif_error_Ok)
        return {};
      return QColorSpace::fromIccProfile(icc);
    }
    case heif_color_profile_type_nclx: {
      heif_color_profile_nclx* nclx = nullptr;
      if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code != heif_error_Ok || !nclx)
        return {};
      const bool p3 = nclx->color_primaries == heif_color_primaries_SMPTE_EG_432_1 &&
                      nclx->transfer_characteristics == heif_transfer_characteristic_IEC_61966_2_1;
      heif_nclx_color_profile_free(nclx);
      return p3 ? QColorSpace(QColorSpace::DisplayP3) : QColorSpace();
    }
    default:
      return {};
  }
}

}  // namespace

bool LooksLikeHeif(const unsigned char* data, std::size_t size) {
  if (size < 12) return false;
  const int n = static_cast<int>(std::min<std::size_t>(size, 1u << 20));
  const heif_filetype_result r = heif_check_filetype(data, n);
  if (r == heif_filetype_yes_supported || r == heif_filetype_yes_unsupported) return true;
  // A file whose main brand is the general "mif1" (some phones and converters write it) is
  // only a "maybe" to the library: its compatible brands say what it holds.
  if (r != heif_filetype_maybe) return false;
  for (const char* brand : {"heic", "heix", "mif1", "msf1", "avif"})
    if (heif_has_compatible_brand(data, n, brand) == 1) return true;
  return false;
}

TDecodedPicture DecodeHeif(const unsigned char* data, std::size_t size, int maxW, int maxH) {
  // The library's tables (its colour conversions, its decoders) are set up once, before any
  // thread decodes: left to the first decode, two threads at once (thumbnails, the sheets of
  // a folder on every core) would both fill them, unguarded. Never ended: the program's
  // decodes may run until it ends.
  static const bool initialised = [] {
    heif_init(nullptr);
    return true;
  }();
  (void)initialised;
  TDecodedPicture out;
  const THeifPtr<heif_context> context(heif_context_alloc());
  if (!context) {
    out.Status = TPhotoStatus::NoMemory;
    return out;
  }
  // The library's own limit refuses sides over 32768 pixels: a phone's panorama is longer
  // while far below the program's pixel limit, which guards the memory here as for a JPEG.
  heif_context_set_maximum_image_size_limit(context.get(), 65535);
  heif_error err = heif_context_read_from_memory_without_copy(context.get(), data, size, nullptr);
  if (err.code != heif_error_Ok) {
    if (TooLargeForLibrary(err, out)) return out;
    // A container without a picture item is its own case.
    out.Status = err.subcode == heif_suberror_No_or_invalid_primary_item ||
                         err.subcode == heif_suberror_No_pitm_box ||
                         err.subcode == heif_suberror_No_iinf_box ||
                         err.subcode == heif_suberror_No_infe_box
                     ? TPhotoStatus::NoImage
                     : FailureStatus(err);
    return out;
  }
  if (heif_context_get_number_of_top_level_images(context.get()) <= 0) {
    out.Status = TPhotoStatus::NoImage;
    return out;
  }
  heif_image_handle* rawHandle = nullptr;
  err = heif_context_get_primary_image_handle(context.get(), &rawHandle);
  const THeifPtr<heif_image_handle> handle(rawHandle);
  if (err.code != heif_error_Ok || !rawHandle) {
    out.Status = TPhotoStatus::NoImage;
    return out;
  }
  out.FullWidth = heif_image_handle_get_width(rawHandle);
  out.FullHeight = heif_image_handle_get_height(rawHandle);
  out.ColourSpace = ColourSpaceOf(rawHandle);
  if (out.FullWidth <= 0 || out.FullHeight <= 0) {
    out.Status = TPhotoStatus::Damaged;
    return out;
  }
  if (static_cast<qint64>(out.FullWidth) * out.FullHeight > kMaxPhotoPixels) {
    out.Status = TPhotoStatus::TooLarge;
    return out;
  }
  if (maxW > 0 && maxH > 0) {
    // A stored thumbnail large enough for the list saves decoding the whole photo.
    const int count = heif_image_handle_get_number_of_thumbnails(rawHandle);
    std::vector<heif_item_id> ids(static_cast<std::size_t>(std::max(count, 0)));
    if (count > 0) heif_image_handle_get_list_of_thumbnail_IDs(rawHandle, ids.data(), count);
    const QSize want = ThumbnailSize(out.FullWidth, out.FullHeight, maxW, maxH);
    for (const heif_item_id id : ids) {
      heif_image_handle* rawThumb = nullptr;
      if (heif_image_handle_get_thumbnail(rawHandle, id, &rawThumb).code != heif_error_Ok) continue;
      const THeifPtr<heif_image_handle> thumb(rawThumb);
      const int tw = heif_image_handle_get_width(rawThumb);
      const int th = heif_image_handle_get_height(rawThumb);
      if (std::min(tw, th) < std::min(want.width(), want.height())) continue;
      // No larger than the photo itself may be.
      if (static_cast<qint64>(tw) * th > kMaxPhotoPixels) continue;
      TDecodedPicture small;
      if (DecodeHandle(rawThumb, small) == TPhotoStatus::Ok &&
          (small.Image.width() > small.Image.height()) == (out.FullWidth > out.FullHeight)) {
        out.Image = std::move(small.Image);
        out.Status = TPhotoStatus::Ok;
        return out;
      }
    }
  }
  out.Status = DecodeHandle(rawHandle, out);
  return out;
}

}  // namespace Kestrin

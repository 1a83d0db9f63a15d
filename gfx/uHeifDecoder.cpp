#include "gfx/uHeifDecoder.h"

#include <QRegularExpression>

#include <libheif/heif.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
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
    // The library and its decoder say "decoder error" or "unsupported colour conversion"
    // also where they found no memory for their planes: where what a decode takes (twice the
    // output's size) cannot be had either, memory is what ran short, not the file.
    const TPhotoStatus status = FailureStatus(err);
    if (status == TPhotoStatus::Damaged || status == TPhotoStatus::Unsupported) {
      const auto bytes = static_cast<std::size_t>(heif_image_handle_get_width(handle)) *
                         static_cast<std::size_t>(heif_image_handle_get_height(handle)) * 8;
      // Kept in a volatile pointer: an allocation only tested and freed may be left out.
      void* volatile room = std::malloc(std::max<std::size_t>(bytes, 1));
      const bool had = room != nullptr;
      std::free(room);
      if (!had) return TPhotoStatus::NoMemory;
    }
    return status;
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

// The colour space of a coded colour description (ITU-T H.273 numbers), as phones and
// cameras write it: its primaries (BT.709/sRGB, Display P3, BT.2020) with its tone curve.
// The BT.709 family of curves and an unspecified curve are shown with the sRGB curve, as
// displays show such pictures; the HDR curves (PQ, HLG) are outside what a print shows and
// are taken as sRGB as well. Invalid (taken as sRGB) where nothing differs from sRGB.
QColorSpace NclxColourSpace(int primaries, int transfer) {
  QColorSpace::TransferFunction curve = QColorSpace::TransferFunction::SRgb;
  float gamma = 0;
  switch (transfer) {
    case heif_transfer_characteristic_linear:
      curve = QColorSpace::TransferFunction::Linear;
      break;
    case heif_transfer_characteristic_ITU_R_BT_470_6_System_M:
      curve = QColorSpace::TransferFunction::Gamma;
      gamma = 2.2f;
      break;
    case heif_transfer_characteristic_ITU_R_BT_470_6_System_B_G:
      curve = QColorSpace::TransferFunction::Gamma;
      gamma = 2.8f;
      break;
    default:
      break;
  }
  switch (primaries) {
    case heif_color_primaries_SMPTE_EG_432_1:
      return QColorSpace(QColorSpace::Primaries::DciP3D65, curve, gamma);
    case heif_color_primaries_ITU_R_BT_2020_2_and_2100_0:
      return QColorSpace(QPointF(0.3127, 0.3290), QPointF(0.708, 0.292), QPointF(0.170, 0.797),
                         QPointF(0.131, 0.046), curve, gamma);
    default:
      // sRGB's primaries (BT.709), unspecified, or primaries near enough to them.
      if (curve == QColorSpace::TransferFunction::SRgb) return {};
      return QColorSpace(QColorSpace::Primaries::SRgb, curve, gamma);
  }
}

// The colour space the file names for the picture: an embedded ICC profile, or the coded
// colour description. Invalid (taken as sRGB) otherwise.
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
      const int primaries = nclx->color_primaries, transfer = nclx->transfer_characteristics;
      heif_nclx_color_profile_free(nclx);
      return NclxColourSpace(primaries, transfer);
    }
    default:
      return {};
  }
}

// The big-endian number of `bytes` bytes at data + at.
std::uint64_t BigEndian(const unsigned char* data, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | data[at + static_cast<std::size_t>(i)];
  return v;
}

// The boxes of an ISO media file between from and to: each one's type, and where its
// contents begin and end. Walking stops at a box that runs past `to`.
struct TBox {
  std::uint32_t Type;
  std::size_t Begin, End;
};
std::vector<TBox> BoxesIn(const unsigned char* data, std::size_t from, std::size_t to) {
  const auto read = [data](std::size_t at, int bytes) { return BigEndian(data, at, bytes); };
  std::vector<TBox> boxes;
  std::size_t at = from;
  while (at + 8 <= to) {
    std::uint64_t size = read(at, 4);
    std::size_t header = 8;
    if (size == 1) {
      if (at + 16 > to) break;
      size = read(at + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = to - at;
    }
    if (size < header || size > to - at) break;
    boxes.push_back({static_cast<std::uint32_t>(read(at + 4, 4)), at + header,
                     at + static_cast<std::size_t>(size)});
    at += static_cast<std::size_t>(size);
  }
  return boxes;
}

constexpr std::uint32_t FourCc(const char (&c)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(c[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c[3]));
}

// The turns, mirrors and clean-aperture crops the library applies to each picture item, as
// the bytes of those properties in the order the item lists them. A phone may put them on
// the main picture only: its stored thumbnail then shows another orientation. Empty where the
// file's boxes cannot be followed.
std::map<heif_item_id, QByteArray> ItemTransforms(const unsigned char* data, std::size_t size) {
  std::map<heif_item_id, QByteArray> out;
  const auto find = [](const std::vector<TBox>& boxes, std::uint32_t type) -> const TBox* {
    for (const TBox& b : boxes)
      if (b.Type == type) return &b;
    return nullptr;
  };
  const std::vector<TBox> top = BoxesIn(data, 0, size);
  const TBox* meta = find(top, FourCc("meta"));
  if (!meta || meta->Begin + 4 > meta->End) return out;
  const std::vector<TBox> inMeta = BoxesIn(data, meta->Begin + 4, meta->End);
  const TBox* iprp = find(inMeta, FourCc("iprp"));
  if (!iprp) return out;
  const std::vector<TBox> inProps = BoxesIn(data, iprp->Begin, iprp->End);
  const TBox* ipco = find(inProps, FourCc("ipco"));
  if (!ipco) return out;
  const std::vector<TBox> props = BoxesIn(data, ipco->Begin, ipco->End);
  for (const TBox& ipma : inProps) {
    if (ipma.Type != FourCc("ipma") || ipma.Begin + 8 > ipma.End) continue;
    const int version = data[ipma.Begin];
    const bool wideIndex = (data[ipma.Begin + 3] & 1) != 0;
    std::size_t at = ipma.Begin + 4;
    const auto read = [&](int bytes) {
      const auto v = static_cast<std::uint32_t>(BigEndian(data, at, bytes));
      at += static_cast<std::size_t>(bytes);
      return v;
    };
    const std::uint32_t entries = read(4);
    for (std::uint32_t e = 0; e < entries; ++e) {
      const int idBytes = version < 1 ? 2 : 4;
      if (at + static_cast<std::size_t>(idBytes) + 1 > ipma.End) return {};
      const heif_item_id item = read(idBytes);
      const std::uint32_t count = read(1);
      const int indexBytes = wideIndex ? 2 : 1;
      if (at + count * static_cast<std::size_t>(indexBytes) > ipma.End) return {};
      QByteArray& transforms = out[item];
      for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t index = read(indexBytes) & (wideIndex ? 0x7FFFu : 0x7Fu);
        if (index == 0 || index > props.size()) continue;
        const TBox& p = props[index - 1];
        // The property's type and contents.
        const std::size_t from = p.Begin - 4, bytes = p.End - from;
        if (p.Type == FourCc("irot") || p.Type == FourCc("imir") || p.Type == FourCc("clap"))
          transforms.append(reinterpret_cast<const char*>(data + from),
                            static_cast<qsizetype>(bytes));
      }
    }
  }
  return out;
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
    // Only a thumbnail turned and mirrored as the main picture is shows the photo as it is.
    heif_item_id main = 0;
    const std::map<heif_item_id, QByteArray> transforms =
        count > 0 && heif_context_get_primary_image_ID(context.get(), &main).code == heif_error_Ok
            ? ItemTransforms(data, size)
            : std::map<heif_item_id, QByteArray>();
    const auto transformsOf = [&transforms](heif_item_id id) {
      const auto it = transforms.find(id);
      return it == transforms.end() ? QByteArray() : it->second;
    };
    for (const heif_item_id id : ids) {
      if (transforms.empty() || transformsOf(id) != transformsOf(main)) continue;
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

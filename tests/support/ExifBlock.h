// An EXIF block (APP1) as cameras and phones write it, made with libexif, for the photo files
// that tests and benchmarks make. Header only, so that the benchmarks can use it without the
// test support library.
#pragma once

#include <libexif/exif-data.h>

#include <QByteArray>
#include <cstdlib>
#include <cstring>

namespace KestrinTest {

// jpeg with an EXIF block (APP1) inserted after its start marker: the orientation tag (1 to
// 8; 0 writes no tag) and, when thumbnail is not empty, that JPEG as the embedded thumbnail.
// Intel byte order ("II") by default; many phones and cameras write Motorola order ("MM").
// ppi above 0 writes the resolution tags (pixels per inch); adobeRgb marks the colours as
// Adobe RGB the way cameras do without a profile (ColorSpace "uncalibrated", interoperability
// index "R03").
inline QByteArray InsertExifBlock(const QByteArray& jpeg, int orientation,
                                  const QByteArray& thumbnail = {},
                                  ExifByteOrder order = EXIF_BYTE_ORDER_INTEL, int ppi = 0,
                                  bool adobeRgb = false) {
  ExifData* ed = exif_data_new();
  exif_data_set_byte_order(ed, order);
  if (adobeRgb) {
    ExifEntry* space = exif_entry_new();
    exif_content_add_entry(ed->ifd[EXIF_IFD_EXIF], space);
    exif_entry_initialize(space, EXIF_TAG_COLOR_SPACE);
    exif_set_short(space->data, order, 0xFFFF);
    exif_entry_unref(space);
    ExifEntry* index = exif_entry_new();
    exif_content_add_entry(ed->ifd[EXIF_IFD_INTEROPERABILITY], index);
    index->tag = EXIF_TAG_INTEROPERABILITY_INDEX;
    index->format = EXIF_FORMAT_ASCII;
    index->components = 4;
    index->size = 4;
    index->data = static_cast<unsigned char*>(std::malloc(4));
    std::memcpy(index->data, "R03", 4);
    exif_entry_unref(index);
  }
  if (ppi > 0) {
    for (const ExifTag tag : {EXIF_TAG_X_RESOLUTION, EXIF_TAG_Y_RESOLUTION}) {
      ExifEntry* e = exif_entry_new();
      exif_content_add_entry(ed->ifd[EXIF_IFD_0], e);
      exif_entry_initialize(e, tag);
      exif_set_rational(e->data, order, ExifRational{static_cast<ExifLong>(ppi), 1});
      exif_entry_unref(e);
    }
    ExifEntry* unit = exif_entry_new();
    exif_content_add_entry(ed->ifd[EXIF_IFD_0], unit);
    exif_entry_initialize(unit, EXIF_TAG_RESOLUTION_UNIT);
    exif_set_short(unit->data, order, 2);  // inches
    exif_entry_unref(unit);
  }
  if (orientation > 0) {
    ExifEntry* e = exif_entry_new();
    exif_content_add_entry(ed->ifd[EXIF_IFD_0], e);
    exif_entry_initialize(e, EXIF_TAG_ORIENTATION);
    exif_set_short(e->data, order, static_cast<ExifShort>(orientation));
    exif_entry_unref(e);
  }
  if (!thumbnail.isEmpty()) {
    ed->data = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(thumbnail.size())));
    std::memcpy(ed->data, thumbnail.constData(), static_cast<std::size_t>(thumbnail.size()));
    ed->size = static_cast<unsigned>(thumbnail.size());
  }
  unsigned char* block = nullptr;
  unsigned int length = 0;
  exif_data_save_data(ed, &block, &length);
  exif_data_unref(ed);
  QByteArray app1("\xFF\xE1", 2);
  app1.append(static_cast<char>(((length + 2) >> 8) & 0xFF));
  app1.append(static_cast<char>((length + 2) & 0xFF));
  app1.append(reinterpret_cast<const char*>(block), static_cast<qsizetype>(length));
  std::free(block);
  return jpeg.left(2) + app1 + jpeg.mid(2);
}

}  // namespace KestrinTest

// HEIC/HEIF decoding through libheif (HEVC pictures via libde265), the format iPhones store
// their photos in. Part of the photo decoding module (uPhotoLoader).
#pragma once

#include <cstddef>

#include "gfx/uPhotoStatus.h"

namespace Kestrin {

// True when data starts like a HEIF container (an "ftyp" box of a HEIF brand).
bool LooksLikeHeif(const unsigned char* data, std::size_t size);

// Decodes the primary picture of the HEIF file held in data, upright (the container's own
// rotation and mirroring applied). With maxW and maxH above 0, a stored thumbnail is used
// when it covers the thumbnail size within maxW x maxH; the result is not yet reduced to
// that size. Never throws; safe on worker threads.
TDecodedPicture DecodeHeif(const unsigned char* data, std::size_t size, int maxW = 0, int maxH = 0);

}  // namespace Kestrin

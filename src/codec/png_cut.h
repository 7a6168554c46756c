// PNG files cut without changing a sample: the rows of the box are read one at a time with libpng
// and written again at the source's bit depth and colour type, with the palette, the transparency
// and every ancillary chunk a cut leaves true (colour profile, gamma, chromaticities, resolution,
// texts, Exif, time, and unknown chunks marked safe to copy), byte for byte as the source held them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

#include "geometry/contours.h"

namespace outcrop {

// The largest picture read here, in pixels: a bigger one is refused from its header, before any
// row is allocated. Rows longer than kMaxPngRowBytes (as unpacked, one byte a pixel at the low bit
// depths) are refused too.
inline constexpr uint64_t kMaxPngPixels = uint64_t{1} << 28;
inline constexpr uint64_t kMaxPngRowBytes = uint64_t{1} << 28;

// libpng's own words for damage met while reading the whole file: a CRC error in any chunk (an
// ancillary chunk's too, which libpng would otherwise drop with a warning), data that ends early
// ("Read Error"), a truncated or corrupt IDAT stream ("Not enough image data", zlib's message),
// image data that does not match the header ("Too much image data", "Extra compressed data": the
// errors libpng calls benign count), a bad header. nullopt for a sound file, and for anything that
// does not start with the PNG signature (it is no PNG). A picture beyond the limits above is not
// decoded and says so.
std::optional<std::string> PngDamage(std::string_view file);

// The part of the PNG in file that rect covers (clamped to the picture), as a PNG of the same kind:
// the same bit depth (1, 2, 4, 8 or 16) and colour type (gray, gray+alpha, RGB, RGBA, palette), the
// same PLTE and tRNS, and every ancillary chunk of the source that a cut leaves true, copied as it
// was stored and in the same place relative to PLTE and IDAT: iCCP, sRGB, gAMA, cHRM, pHYs, sBIT,
// bKGD, hIST, sPLT, oFFs, pCAL, sCAL, tEXt, zTXt, iTXt, eXIf, tIME, and any chunk libpng does not
// know that is marked safe to copy. Chunks that a change of the pixels makes false are left out:
// sTER and unknown chunks not safe to copy (an animation's frames, a signature). An interlaced
// source gives a non-interlaced cut-out. The cut-out's samples equal the source's in the box.
// nullopt with the reason in error for a damaged file (any libpng error, a CRC warning, or any other
// warning, since it may mean something was dropped), a file of about 4096 ancillary chunks or more, a
// rect that covers nothing, a picture beyond the limits above, or no PNG. Memory: the file, one
// source row, the box unpacked, and the cut-out.
std::optional<std::vector<unsigned char>> CutPng(std::string_view file, const Rectangle& rect,
                                                 std::string* error);

// What the header says: size, bit depth, colour type (libpng's PNG_COLOR_TYPE_* values), whether
// any pixel may be transparent (an alpha channel or a tRNS chunk). nullopt for no PNG and for a
// file whose chunks before the image data cannot be read.
struct PngLayout {
  cv::Size size;
  int bit_depth = 8;
  int color_type = 0;
  bool transparent = false;
};
std::optional<PngLayout> ReadPngLayout(std::string_view file);

}  // namespace outcrop

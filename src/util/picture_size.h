// The size a picture file's header claims, read from its bytes before anything is decoded, so that
// a small file claiming more pixels than the machine can hold is refused instead of decoded.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace outcrop {

// Far above any camera's picture, and a decoded colour picture of this size still fits in memory.
inline constexpr uint64_t kMaxPicturePixels = 200'000'000;
// A file of more bytes than any picture within the pixel limit could take (eight bytes a pixel,
// 16-bit RGBA, uncompressed) is refused before it is read.
inline constexpr uint64_t kMaxPictureFileBytes = kMaxPicturePixels * 8 + (1 << 20);

struct ClaimedSize {
  uint64_t width = 0;
  uint64_t height = 0;
};

// The width and height in the header of a PNG (IHDR), JPEG (the first SOFn marker) or BMP (its
// info header), recognised by their first bytes as the image library recognises them. nullopt for
// any other content, and for a header that is cut off or malformed.
std::optional<ClaimedSize> ClaimedPictureSize(std::string_view file);

// What a TIFF's first image directory says (classic TIFF, either byte order; BigTIFF is not
// read): its size, and what a cut-out of it keeps.
struct TiffFacts {
  ClaimedSize size;
  int bits = 0;              // per sample, of the first sample
  int samples = 0;           // per pixel
  int compression = 1;       // the tag's value: 1 none, 5 LZW, 8 or 32946 deflate, …
  int resolution_unit = 2;   // 1 none, 2 inch, 3 centimetre
  double x_resolution = 0;   // pixels per unit; 0 when not given
  double y_resolution = 0;
};
// nullopt for anything but a TIFF ("II*\0" or "MM\0*") and for a directory that is cut off, lies
// outside the file or lacks the size.
std::optional<TiffFacts> ReadTiffFacts(std::string_view file);

// A WebP's size (from its VP8, VP8L or VP8X chunk) and whether its picture is coded losslessly
// (VP8L, alone or behind VP8X); nullopt for anything else and for a header that is cut off.
struct WebpFacts {
  ClaimedSize size;
  bool lossless = false;
};
std::optional<WebpFacts> ReadWebpFacts(std::string_view file);

// True for a PNG, JPEG or BMP whose header claims at most kMaxPicturePixels. Everything else is
// no picture for this system: the formats it reads are those three.
bool WithinPixelLimit(std::string_view file);

}  // namespace outcrop

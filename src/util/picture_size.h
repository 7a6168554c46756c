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

// True for a PNG, JPEG or BMP whose header claims at most kMaxPicturePixels. Everything else is
// no picture for this system: the formats it reads are those three.
bool WithinPixelLimit(std::string_view file);

}  // namespace outcrop

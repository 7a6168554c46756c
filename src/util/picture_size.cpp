#include "util/picture_size.h"

#include <cstdlib>

namespace outcrop {
namespace {

uint32_t Byte(std::string_view s, size_t at) { return static_cast<unsigned char>(s[at]); }
uint32_t BigEndian16(std::string_view s, size_t at) { return Byte(s, at) << 8 | Byte(s, at + 1); }
uint32_t BigEndian32(std::string_view s, size_t at) {
  return BigEndian16(s, at) << 16 | BigEndian16(s, at + 2);
}
uint32_t LittleEndian16(std::string_view s, size_t at) {
  return Byte(s, at) | Byte(s, at + 1) << 8;
}
int32_t LittleEndian32(std::string_view s, size_t at) {
  return static_cast<int32_t>(LittleEndian16(s, at) | LittleEndian16(s, at + 2) << 16);
}

std::optional<ClaimedSize> PngSize(std::string_view file) {
  // The signature, then the IHDR chunk: length, type, width, height.
  if (file.size() < 24 || file.substr(12, 4) != "IHDR") return std::nullopt;
  return ClaimedSize{BigEndian32(file, 16), BigEndian32(file, 20)};
}

// Start-of-frame markers carry the frame's size; C4, C8 and CC share their range but are not one.
bool IsStartOfFrame(uint32_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Walks the markers the way the decoder does (bytes between markers skipped, fill bytes folded)
// up to the first frame header; the decoder refuses scan data before one, and a second one.
std::optional<ClaimedSize> JpegSize(std::string_view file) {
  size_t at = 2;
  for (;;) {
    while (at < file.size() && Byte(file, at) != 0xFF) ++at;
    while (at < file.size() && Byte(file, at) == 0xFF) ++at;
    if (at >= file.size()) return std::nullopt;
    uint32_t marker = Byte(file, at++);
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA) return std::nullopt;
    if (at + 2 > file.size()) return std::nullopt;
    uint32_t length = BigEndian16(file, at);
    if (IsStartOfFrame(marker)) {
      if (length < 8 || at + 7 > file.size()) return std::nullopt;
      return ClaimedSize{BigEndian16(file, at + 5), BigEndian16(file, at + 3)};
    }
    if (length < 2) return std::nullopt;
    at += length;
  }
}

std::optional<ClaimedSize> BmpSize(std::string_view file) {
  if (file.size() < 18) return std::nullopt;
  int32_t header = LittleEndian32(file, 14);
  if (header == 12 && file.size() >= 22)  // the old core header: 16-bit sides
    return ClaimedSize{LittleEndian16(file, 18), LittleEndian16(file, 20)};
  if (header < 36 || file.size() < 26) return std::nullopt;
  // A negative height means rows from the top down; the decoder takes either.
  return ClaimedSize{static_cast<uint64_t>(std::llabs(LittleEndian32(file, 18))),
                     static_cast<uint64_t>(std::llabs(LittleEndian32(file, 22)))};
}

}  // namespace

std::optional<ClaimedSize> ClaimedPictureSize(std::string_view file) {
  // The image library asks its BMP reader first, so "BM" wins over anything after it.
  if (file.starts_with("BM")) return BmpSize(file);
  if (file.starts_with("\xFF\xD8\xFF")) return JpegSize(file);
  if (file.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return PngSize(file);
  return std::nullopt;
}

bool WithinPixelLimit(std::string_view file) {
  std::optional<ClaimedSize> size = ClaimedPictureSize(file);
  return size && size->width * size->height <= kMaxPicturePixels;
}

}  // namespace outcrop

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

uint32_t LittleEndian24(std::string_view s, size_t at) {
  return Byte(s, at) | Byte(s, at + 1) << 8 | Byte(s, at + 2) << 16;
}

}  // namespace

std::optional<TiffFacts> ReadTiffFacts(std::string_view file) {
  if (file.size() < 8) return std::nullopt;
  bool little;
  if (file.starts_with(std::string_view("II*\0", 4))) {
    little = true;
  } else if (file.starts_with(std::string_view("MM\0*", 4))) {
    little = false;
  } else {
    return std::nullopt;
  }
  auto u16 = [&](size_t at) { return little ? LittleEndian16(file, at) : BigEndian16(file, at); };
  auto u32 = [&](size_t at) {
    return little ? static_cast<uint32_t>(LittleEndian32(file, at)) : BigEndian32(file, at);
  };
  const uint64_t ifd = u32(4);
  if (ifd + 2 > file.size()) return std::nullopt;
  const uint32_t count = u16(ifd);
  if (ifd + 2 + uint64_t{count} * 12 > file.size()) return std::nullopt;
  TiffFacts facts;
  bool width = false, height = false;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t entry = ifd + 2 + size_t{i} * 12;
    const uint32_t tag = u16(entry), type = u16(entry + 2), n = u32(entry + 4);
    // A SHORT or LONG held in the entry itself.
    auto number = [&]() -> uint64_t { return type == 3 ? u16(entry + 8) : u32(entry + 8); };
    // A RATIONAL, held where the entry points.
    auto rational = [&]() -> double {
      const uint64_t at = u32(entry + 8);
      if (type != 5 || at + 8 > file.size()) return 0;
      const uint32_t den = u32(at + 4);
      return den == 0 ? 0 : static_cast<double>(u32(at)) / den;
    };
    switch (tag) {
      case 256: facts.size.width = number(), width = true; break;
      case 257: facts.size.height = number(), height = true; break;
      case 258:  // one value inline, or the first of several where the entry points
        if (n == 1) {
          facts.bits = static_cast<int>(number());
        } else {
          const uint64_t at = u32(entry + 8);
          if (at + 2 <= file.size()) facts.bits = static_cast<int>(u16(at));
        }
        break;
      case 259: facts.compression = static_cast<int>(number()); break;
      case 277: facts.samples = static_cast<int>(number()); break;
      case 282: facts.x_resolution = rational(); break;
      case 283: facts.y_resolution = rational(); break;
      case 296: facts.resolution_unit = static_cast<int>(number()); break;
      default: break;
    }
  }
  if (!width || !height) return std::nullopt;
  return facts;
}

std::optional<WebpFacts> ReadWebpFacts(std::string_view file) {
  if (file.size() < 30 || file.substr(0, 4) != "RIFF" || file.substr(8, 4) != "WEBP")
    return std::nullopt;
  const std::string_view chunk = file.substr(12, 4);
  WebpFacts facts;
  if (chunk == "VP8 ") {
    // A key frame's start code, then 14-bit width and height.
    if (file.substr(23, 3) != std::string_view("\x9d\x01\x2a", 3)) return std::nullopt;
    facts.size = {LittleEndian16(file, 26) & 0x3FFF, LittleEndian16(file, 28) & 0x3FFF};
    return facts;
  }
  if (chunk == "VP8L") {
    if (Byte(file, 20) != 0x2F) return std::nullopt;
    const uint32_t bits = LittleEndian16(file, 21) | LittleEndian16(file, 23) << 16;
    facts.size = {(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
    facts.lossless = true;
    return facts;
  }
  if (chunk == "VP8X") {
    facts.size = {LittleEndian24(file, 24) + 1, LittleEndian24(file, 27) + 1};
    // The picture's own chunk follows the others: lossless when it is VP8L.
    size_t at = 12;
    while (at + 8 <= file.size()) {
      const std::string_view kind = file.substr(at, 4);
      const uint64_t length = static_cast<uint32_t>(LittleEndian32(file, at + 4));
      if (kind == "VP8L") facts.lossless = true;
      if (kind == "VP8L" || kind == "VP8 ") break;
      at += 8 + length + (length & 1);
    }
    return facts;
  }
  return std::nullopt;
}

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

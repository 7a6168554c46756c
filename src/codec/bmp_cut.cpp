/*
 * Cuts a box out of an uncompressed BMP by moving its stored bytes, without decoding a pixel. Both
 * public functions first have Read check the headers and fill a Layout, then ask PixelsWhole
 * whether the rows are all there; the copying relies on both having passed. CutBmp then builds its
 * output in order: everything before the pixels as it stands, the box's rows, the embedded
 * profile, and last the header fields that the new size changes.
 */
#include "codec/bmp_cut.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace outcrop {
namespace {

// Field positions below count from the start of the file, so the width, 4 bytes into the info
// header, is read at 18.
constexpr size_t kFileHeader = 14;
constexpr uint32_t kRgb = 0, kBitFields = 3, kAlphaBitFields = 6;
constexpr uint32_t kEmbedded = 0x4D424544;  // 'MBED': a V5 header's colour profile in the file

// Assembles the bytes low first, whatever the host's byte order or the alignment. It does not
// check the length: the caller must know that at + 4 bytes exist.
uint32_t U32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
uint16_t U16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                               static_cast<unsigned char>(b[at + 1]) << 8);
}
void Put32(std::vector<unsigned char>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// The headers of an uncompressed BMP this cuts, checked against the file's length.
struct Layout {
  uint32_t offset = 0;       // where the pixels start
  uint32_t header = 0;       // the size of the info header
  int64_t width = 0, height = 0;
  bool top_down = false;
  int bits = 0;
  size_t stride = 0;         // bytes per stored row, padded to four
  uint32_t profile_at = 0;   // a V5 header's embedded profile: its place from the info header
  uint32_t profile_size = 0;
};

// The layout, or why this cannot cut the file ("" for a file that is no BMP at all).
std::optional<Layout> Read(std::string_view b, std::string& why) {
  why.clear();
  // The two reads that follow reach byte 17, hence 18 bytes. why stays empty here, which CutBmp
  // reports as "not a BMP".
  if (b.size() < kFileHeader + 4 || b.substr(0, 2) != "BM") return std::nullopt;
  Layout l;
  l.offset = U32(b, 10);
  l.header = U32(b, 14);
  if (l.header != 40 && l.header != 52 && l.header != 56 && l.header != 108 && l.header != 124) {
    why = "a BMP header of this kind is not cut as stored";
    return std::nullopt;
  }
  if (b.size() < kFileHeader + l.header) {
    why = "the BMP header ends early";
    return std::nullopt;
  }
  l.width = static_cast<int32_t>(U32(b, 18));
  int32_t h = static_cast<int32_t>(U32(b, 22));
  l.top_down = h < 0;
  // Widened before negating, because the negative of the smallest 32-bit value does not fit in 32
  // bits; the range check below then refuses it.
  l.height = h < 0 ? -static_cast<int64_t>(h) : h;
  l.bits = U16(b, 28);
  uint32_t compression = U32(b, 30);
  if (l.width <= 0 || l.height <= 0 || l.width > (1 << 20) || l.height > (1 << 20)) {
    why = "the BMP's size is out of range";
    return std::nullopt;
  }
  bool plain = compression == kRgb ||
               ((compression == kBitFields || compression == kAlphaBitFields) &&
                (l.bits == 16 || l.bits == 32));
  // Whole bytes per pixel are required, as a row is copied from a byte position.
  if (!plain || (l.bits != 8 && l.bits != 16 && l.bits != 24 && l.bits != 32)) {
    why = "a compressed BMP or one of fewer than 8 bits is not cut as stored";
    return std::nullopt;
  }
  // Rounds a row up to four bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words, so
  // 16 bytes with one of padding.
  l.stride = static_cast<size_t>((l.width * l.bits + 31) / 32 * 4);
  if (l.offset < kFileHeader + l.header || l.offset > b.size()) {
    why = "the BMP's pixels lie outside the file";
    return std::nullopt;
  }
  if (l.header == 124 && U32(b, kFileHeader + 56) == kEmbedded) {
    l.profile_at = U32(b, kFileHeader + 112);
    l.profile_size = U32(b, kFileHeader + 116);
    // Summed in 64 bits so that two large 32-bit values cannot wrap round and pass the check.
    uint64_t end = uint64_t{kFileHeader} + l.profile_at + l.profile_size;
    if (end > b.size()) {
      why = "the BMP's colour profile lies outside the file";
      return std::nullopt;
    }
  }
  return l;
}

// The subtraction cannot wrap, since Read refuses an offset beyond the file's end. The last row
// must have its padding too.
bool PixelsWhole(std::string_view b, const Layout& l) {
  return b.size() - l.offset >= l.stride * static_cast<uint64_t>(l.height);
}

}  // namespace

std::optional<std::string> BmpDamage(std::string_view file) {
  std::string why;
  std::optional<Layout> l = Read(file, why);
  // Whatever Read refuses counts as no damage here, and its reason is dropped.
  if (!l) return std::nullopt;
  if (!PixelsWhole(file, *l)) return std::string("the BMP's pixel data ends before its last row");
  return std::nullopt;
}

std::optional<std::vector<unsigned char>> CutBmp(std::string_view file, const Rectangle& rect,
                                                 std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<std::vector<unsigned char>> {
    if (error) *error = why;
    return std::nullopt;
  };
  std::string why;
  std::optional<Layout> l = Read(file, why);
  if (!l) return fail(why.empty() ? "not a BMP" : why);
  if (!PixelsWhole(file, *l)) return fail("the BMP's pixel data ends before its last row");
  // Max is exclusive: in a picture 100 wide, -5 to 20 becomes columns 0 to 19. An empty or
  // inverted box fails the test below.
  int64_t x0 = std::clamp<int64_t>(rect.Min.x, 0, l->width);
  int64_t y0 = std::clamp<int64_t>(rect.Min.y, 0, l->height);
  int64_t x1 = std::clamp<int64_t>(rect.Max.x, 0, l->width);
  int64_t y1 = std::clamp<int64_t>(rect.Max.y, 0, l->height);
  if (x1 <= x0 || y1 <= y0) return fail("the box covers nothing of the picture");
  const int64_t w = x1 - x0, h = y1 - y0;
  const size_t bytes_per_pixel = static_cast<size_t>(l->bits / 8);
  // The narrower rows need their own padding, which stays zero from the vector's fill.
  const size_t stride = static_cast<size_t>((w * l->bits + 31) / 32 * 4);
  const size_t pixels = stride * static_cast<size_t>(h);
  // The headers, masks and palette as they stand; the pixels; then the profile, if any.
  std::vector<unsigned char> out(l->offset + pixels + l->profile_size, 0);
  std::memcpy(out.data(), file.data(), l->offset);
  for (int64_t row = 0; row < h; ++row) {
    int64_t shown = y0 + row;  // top row first
    // Bottom-up files store the last row first. With height 100, y0 = 10 and h = 20, the box's top
    // row is read from stored row 89 and written as row 19.
    int64_t stored = l->top_down ? shown : l->height - 1 - shown;
    int64_t written = l->top_down ? row : h - 1 - row;
    const char* from = file.data() + l->offset + static_cast<size_t>(stored) * l->stride +
                       static_cast<size_t>(x0) * bytes_per_pixel;
    std::memcpy(out.data() + l->offset + static_cast<size_t>(written) * stride, from,
                static_cast<size_t>(w) * bytes_per_pixel);
  }
  // These must follow the copy of the headers, which would overwrite them. The height keeps its
  // sign, so the row order written above still holds.
  Put32(out, 2, static_cast<uint32_t>(out.size()));
  Put32(out, 18, static_cast<uint32_t>(w));
  Put32(out, 22, static_cast<uint32_t>(l->top_down ? -static_cast<int32_t>(h) : h));
  Put32(out, 34, static_cast<uint32_t>(pixels));
  if (l->profile_size > 0) {
    std::memcpy(out.data() + l->offset + pixels, file.data() + kFileHeader + l->profile_at,
                l->profile_size);
    // The profile's place is counted from the info header, hence the subtraction; its size field
    // was copied unchanged.
    Put32(out, kFileHeader + 112, static_cast<uint32_t>(l->offset + pixels - kFileHeader));
  }
  return out;
}

}  // namespace outcrop

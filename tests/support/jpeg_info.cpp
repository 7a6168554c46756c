/*
 * Walks a JPEG file's marker segments and collects their header fields into one JpegInfo, without
 * decoding image data. ParseJpeg moves a single position from marker to marker: a segment's length
 * field gives the next position, while after a scan header the entropy-coded bytes are searched
 * for the next marker. Quantisation tables stay in the file's zigzag order, and ScaledZigzag
 * produces the same order, so the two arrays can be compared directly.
 */
#include "support/jpeg_info.h"

#include <algorithm>
#include <cstdint>

namespace outcrop::testing {

const std::array<int, 64> kAnnexLuminance = {16, 11, 10, 16, 24,  40,  51,  61,   //
                                             12, 12, 14, 19, 26,  58,  60,  55,   //
                                             14, 13, 16, 24, 40,  57,  69,  56,   //
                                             14, 17, 22, 29, 51,  87,  80,  62,   //
                                             18, 22, 37, 56, 68,  109, 103, 77,   //
                                             24, 35, 55, 64, 81,  104, 113, 92,   //
                                             49, 64, 78, 87, 103, 121, 120, 101,  //
                                             72, 92, 95, 98, 112, 100, 103, 99};

const std::array<int, 64> kAnnexChrominance = {17, 18, 24, 47, 99, 99, 99, 99,  //
                                               18, 21, 26, 66, 99, 99, 99, 99,  //
                                               24, 26, 56, 99, 99, 99, 99, 99,  //
                                               47, 66, 99, 99, 99, 99, 99, 99,  //
                                               99, 99, 99, 99, 99, 99, 99, 99,  //
                                               99, 99, 99, 99, 99, 99, 99, 99,  //
                                               99, 99, 99, 99, 99, 99, 99, 99,  //
                                               99, 99, 99, 99, 99, 99, 99, 99};

const std::array<int, 64> kZigzag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,   //
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,  //
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,  //
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Quality must be at least 1, since the first branch divides by it. For a base entry of 16,
// quality 25 gives scale 200 and the result 32; quality 75 gives scale 50 and (800 + 50) / 100 =
// 8; quality 100 gives scale 0, and the clamp lifts the result to 1 because a quantiser step
// cannot be 0.
std::array<int, 64> ScaledZigzag(const std::array<int, 64>& base, int quality) {
  int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  std::array<int, 64> out{};
  for (int k = 0; k < 64; ++k) out[k] = std::clamp((base[kZigzag[k]] * scale + 50) / 100, 1, 255);
  return out;
}

std::optional<JpegInfo> ParseJpeg(std::string_view bytes) {
  // Plain char may be signed; without the unsigned step 0xFF would read as -1 and match no marker.
  auto u8 = [&](size_t i) { return static_cast<int>(static_cast<unsigned char>(bytes[i])); };
  auto u16 = [&](size_t i) { return u8(i) << 8 | u8(i + 1); };
  if (bytes.size() < 4 || u8(0) != 0xFF || u8(1) != 0xD8) return std::nullopt;
  JpegInfo info;
  size_t pos = 2;
  while (pos + 1 < bytes.size()) {
    if (u8(pos) != 0xFF) return std::nullopt;
    while (pos < bytes.size() && u8(pos) == 0xFF) ++pos;
    if (pos >= bytes.size()) return std::nullopt;
    int marker = 0xFF00 | u8(pos++);
    if (marker == 0xFFD9) {
      // Stays false when bytes follow the EOI marker, and also when the loop runs out of input
      // without meeting one.
      info.ends_with_eoi = pos == bytes.size();
      break;
    }
    // TEM and the restart markers stand alone: no length field follows them to be read.
    if (marker == 0xFF01 || (marker >= 0xFFD0 && marker <= 0xFFD7)) continue;
    if (pos + 2 > bytes.size()) return std::nullopt;
    size_t length = static_cast<size_t>(u16(pos));
    // The length counts its own two bytes, hence the minimum of 2. A segment with one 8-bit table
    // has 2 + 1 + 64 = 67.
    if (length < 2 || pos + length > bytes.size()) return std::nullopt;
    size_t at = pos + 2;
    const size_t end = pos + length;
    if (marker == 0xFFDB) {
      // One segment may hold several tables back to back; a later table with the same id replaces
      // the earlier one.
      while (at < end) {
        int precision = u8(at) >> 4, id = u8(at) & 15;
        ++at;
        std::array<int, 64> table{};
        for (int k = 0; k < 64; ++k) {
          table[k] = precision ? u16(at) : u8(at);
          at += precision ? 2 : 1;
        }
        info.quant[id] = table;
      }
    } else if (marker == 0xFFC4) {
      while (at < end) {
        int key = (u8(at) >> 4) * 16 + (u8(at) & 15);
        ++at;
        std::array<int, 16> lengths{};
        int total = 0;
        for (int k = 0; k < 16; ++k) total += lengths[k] = u8(at + k);
        info.huffman_lengths[key] = lengths;
        // Steps over the 16 counts and the symbols they announce: counts that sum to 12 advance by
        // 28.
        at += 16 + static_cast<size_t>(total);
      }
    } else if (marker >= 0xFFC0 && marker <= 0xFFCF && marker != 0xFFC4 && marker != 0xFFC8 &&
               marker != 0xFFCC) {
      info.frame_markers.push_back(marker & 0xFF);
      info.precision = u8(at);
      info.height = u16(at + 1);
      info.width = u16(at + 3);
      int n = u8(at + 5);
      for (int k = 0; k < n; ++k) {
        size_t c = at + 6 + 3 * static_cast<size_t>(k);
        info.components.push_back({u8(c), u8(c + 1) >> 4, u8(c + 1) & 15, u8(c + 2)});
      }
    } else if (marker == 0xFFDA) {
      ++info.scans;
      // Entropy-coded data runs to the next marker that is neither a stuffed zero nor a restart.
      size_t p = end;
      // With no further marker, p stops on the last byte, which also ends the outer loop.
      while (p + 1 < bytes.size() &&
             !(u8(p) == 0xFF && u8(p + 1) != 0x00 && (u8(p + 1) < 0xD0 || u8(p + 1) > 0xD7)))
        ++p;
      pos = p;
      continue;
    }
    pos = end;
  }
  return info;
}

}  // namespace outcrop::testing

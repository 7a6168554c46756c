// Test support: reads the marker segments of a JPEG file, so tests can check what the encoder
// wrote (frame type, components and sampling, quantisation and Huffman tables, scans).
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace outcrop::testing {

struct JpegComponent {
  int id = 0;
  int h = 0;  // horizontal sampling factor
  int v = 0;  // vertical sampling factor
  int quant_table = 0;
};

struct JpegInfo {
  std::vector<int> frame_markers;  // every SOFn marker seen (0xC0 is baseline)
  int precision = 0;
  int width = 0;
  int height = 0;
  std::vector<JpegComponent> components;
  std::map<int, std::array<int, 64>> quant;            // by table id, in zigzag order
  std::map<int, std::array<int, 16>> huffman_lengths;  // by class * 16 + id: codes per length
  int scans = 0;
  bool ends_with_eoi = false;
};

// nullopt when the bytes do not start with SOI or a segment runs past the end.
std::optional<JpegInfo> ParseJpeg(std::string_view bytes);

// The example tables of the JPEG standard (Annex K.1 luminance, K.2 chrominance), row by row.
extern const std::array<int, 64> kAnnexLuminance;
extern const std::array<int, 64> kAnnexChrominance;
// Natural (row-major) index of each zigzag position.
extern const std::array<int, 64> kZigzag;

// A base table scaled for a quality the usual way, in zigzag order as a DQT segment holds it.
std::array<int, 64> ScaledZigzag(const std::array<int, 64>& base, int quality);

}  // namespace outcrop::testing

// JPEG files cut without decoding: the box's DCT coefficients copied block for block into a file
// with the source's quantisation tables, sampling, colour space and markers, so nothing is lost to
// a second compression. Also what a JPEG's headers say, whether its entropy data is whole, and the
// EXIF orientation's mapping between the picture as stored and as shown.
#pragma once

#include <opencv2/core.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geometry/contours.h"

namespace outcrop {

// What a JPEG's headers say, read without decoding its pixels.
struct JpegLayout {
  cv::Size stored;      // the picture as stored, before any EXIF orientation
  cv::Size block;       // the iMCU in pixels (8 or 16 each way): the grid a lossless cut follows
  int orientation = 1;  // EXIF orientation 1..8 (1 when absent or out of range)
  int components = 3;   // 1 gray, 3 colour, 4 CMYK/YCCK
  bool progressive = false;
  bool arithmetic = false;  // arithmetic rather than Huffman entropy coding
  // Estimated from the luminance quantisation table against the standard table scaled by
  // libjpeg's quality rule (1..100); 0 when it cannot be told.
  int quality = 0;
  // Colour pictures whose chroma has half the luma's columns and rows (4:2:0), or half its columns
  // only (4:2:2). Both false for 4:4:4, gray and any other arrangement; sampling tells them all.
  bool subsampled_420 = false, subsampled_422 = false;
  std::vector<cv::Size> sampling;  // each component's sampling factors: width = h, height = v
};

// The layout, or nullopt with the decoder's words in error (when error is not null) for a file
// whose headers cannot be read, that claims more than kMaxPicturePixels, or that is no JPEG.
// Warnings met in the headers alone do not stop it.
std::optional<JpegLayout> ReadJpegLayout(std::string_view file, std::string* error);

// The decoder's own words (libjpeg's formatted message, e.g. "Corrupt JPEG data: premature end of
// data segment", "Premature end of JPEG file", "Bogus Huffman table definition") for the first
// warning or error met while reading every coefficient of the file (entropy decoding only, no
// inverse DCT); nullopt for a sound file. A file that is no JPEG at all gives its error too, and
// so does one claiming more than kMaxPicturePixels or with more scans than any encoder writes.
std::optional<std::string> JpegDamage(std::string_view file);

// The EXIF orientation (1..8, as in the EXIF standard) maps the stored picture to the one shown:
// 2 mirrors it left to right, 3 turns it half round, 4 mirrors it top to bottom, 5 transposes it,
// 6 turns it a quarter clockwise, 7 transposes it and turns it half round, 8 turns it a quarter
// anticlockwise; any other value is taken as 1. Both map rectangles exactly (each the inverse of
// the other for every orientation), after clamping them to the picture they are given in: the
// upright one for StoredFromUpright, the stored one for UprightFromStored. An inverted rectangle is
// taken as empty at its Min.
Rectangle StoredFromUpright(const Rectangle& upright, cv::Size stored, int orientation);
Rectangle UprightFromStored(const Rectangle& in_stored, cv::Size stored, int orientation);
// The size of the picture shown: stored, with width and height swapped for orientations 5 to 8.
cv::Size UprightSize(cv::Size stored, int orientation);

// What CutJpeg would cut for the box upright (in the picture shown, clamped to it), in the same
// coordinates: the box in the stored picture with its Min moved left and up to the iMCU grid.
Rectangle GridBox(const JpegLayout& layout, const Rectangle& upright);

// A JPEG's DCT coefficients as its decode met them, in the stored picture's block grid, kept
// packed (each block as the mask of its nonzero coefficients and their values: a photo's blocks are
// mostly zeros), so that a cut need not decode the file's entropy data a second time.
struct JpegBlocks {
  struct Component {
    long columns = 0, rows = 0;  // blocks, as the decoder holds them (rounded up to the sampling)
    // Per block row: per block its mask (bit k: coefficient k in natural order is nonzero; eight
    // bytes in the machine's order), then the nonzero coefficients in that order, each a signed
    // byte, or -128 and its two bytes. An empty row is all zeros.
    std::vector<std::vector<uint8_t>> packed;
  };
  std::vector<Component> components;
  std::size_t header_bytes = 0;  // the file's headers, up to where its scan's data begins

  bool empty() const { return components.empty(); }
  std::size_t Bytes() const;  // what the packed rows take
};

// The picture in file decoded as the image library decodes it for colour (8-bit blue-green-red,
// the decoder's defaults, turned upright by the EXIF orientation), in one pass that also meets any
// damage: then the picture is empty and damage holds the decoder's words, as JpegDamage gives them.
// An empty picture with damage left empty for a four-component (CMYK, YCCK) file, whose colours
// the caller converts otherwise. With blocks, a file of one scan holding every component (what
// cameras and most programs write) also leaves its coefficients there, for CutJpeg; for others,
// and for a damaged file, blocks is left empty.
cv::Mat DecodeJpeg(std::string_view file, std::string* damage, JpegBlocks* blocks = nullptr);

struct JpegCut {
  std::vector<unsigned char> bytes;  // a complete JPEG file
  Rectangle cut;                     // what it holds, in stored coordinates
};
// rect (stored coordinates; clamped to the picture) cut out of the JPEG without decoding: its Min
// moves left and up to the iMCU grid (less than one iMCU), never inward; Max stays (clamped). The
// cut-out's DCT coefficients equal the source's in that region, with the same quantisation tables,
// sampling factors, colour space, entropy coder, and progressive mode when the source is
// progressive; every APPn marker (JFIF density, EXIF incl. its orientation tag untouched, XMP, ICC
// profile chunks, IPTC, Adobe) and COM marker is copied in order, and the encoder adds none of its
// own. It is coded with the standard Huffman tables (a progressive one with its own). nullopt
// with the decoder's words in error for a damaged file (any libjpeg warning counts as damage), a
// rect that covers nothing, or a file that is no JPEG. blocks, where DecodeJpeg left them for this
// file, stand for its entropy data, which is then not decoded again: the cut-out is the same, byte
// for byte.
std::optional<JpegCut> CutJpeg(std::string_view file, const Rectangle& rect, std::string* error,
                               const JpegBlocks* blocks = nullptr);

// pixels (8-bit gray or blue-green-red, upright) encoded anew as a JPEG like the one in file: at
// quality, with the source's luma sampling and progressive mode, and every APPn and COM segment of
// it in order, the EXIF orientation set to 1 (its own JFIF segment stands for libjpeg's). nullopt
// with the reason in error for other pixels and a file whose headers do not read.
std::optional<std::vector<unsigned char>> EncodeLikeJpeg(std::string_view file,
                                                         const cv::Mat& pixels, int quality,
                                                         std::string* error);

}  // namespace outcrop

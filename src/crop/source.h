// A source file as a run reads it (the picture detection works on, or why the file is damaged)
// and, with the lossless option, its cut-outs made from the file itself: a JPEG cut on its block
// grid without decoding, a PNG or BMP cut as stored, each keeping the source's metadata, depth
// and channels; a cut-out whose pixels are made anew (straightened) is encoded at the source's
// own JPEG quality with its markers.
#pragma once

#include <opencv2/core/mat.hpp>
#include <optional>
#include <string>

#include "codec/jpeg_cut.h"
#include "crop/crop.h"
#include "geometry/contours.h"

namespace outcrop {

struct SourceFile {
  cv::Mat colour;      // 8-bit colour, upright; empty when the file is no picture or damaged
  std::string damage;  // the decoder's words for a damaged file (corrupt or missing data)
  std::string bytes;   // the file as read, when asked to keep it: of a JPEG named so whose blocks
                       // are kept, only its headers
  JpegBlocks blocks;   // with the bytes, a JPEG's coefficients as its decode met them, where kept
};

// Reads file for a run: as ReadForCrop does, except that a JPEG whose data the decoder finds
// corrupt or cut short, a PNG the decoder gives up on for damage (a bad checksum, data that ends)
// and a BMP whose pixels end early give no picture but the decoder's words. keep_bytes keeps the
// file's bytes for LosslessCutOut. more_formats also reads a TIFF or WebP file (within the
// pixel limit), which is otherwise no picture for a run. With keep_bytes a JPEG's decode also keeps
// its coefficients, so that its lossless cut-out need not decode the file again.
SourceFile ReadSource(const std::string& file, bool keep_bytes, bool more_formats = false);

// A cut-out written with the lossless option.
struct LosslessCut {
  EncodedCutOut bytes;
  Rectangle cut;          // the part of the (upright) picture it holds; grown to a JPEG's grid
  bool reencoded = false; // its pixels were encoded anew (straightened, or the format does not
                          // allow a cut as stored)
  int quality = 0;        // a JPEG encoded anew: the quality it was given (the source's own)
};

// The cut-out of source for cut, which is either a part of colour (the decoded source, sharing
// its pixels) or pixels made anew: from the file's own bytes when the file's format is the one its
// name's extension names and the codec can cut it as stored, else encoded from cut's pixels (a
// JPEG at the source's quality, with its markers and orientation 1; other formats as
// EncodeCutOut does).
LosslessCut LosslessCutOut(const std::string& file, const SourceFile& source,
                           const cv::Mat& colour, const cv::Mat& cut);

// The layout of file when a lossless cut-out of it is cut on its JPEG block grid: a JPEG, named so,
// within the limits a run reads; nullopt for anything else.
std::optional<JpegLayout> GridLayout(const std::string& file);

// Where cut lies in colour when it is a part of it (shares its pixels); nullopt for pixels made
// anew.
std::optional<Rectangle> PlaceIn(const cv::Mat& colour, const cv::Mat& cut);

// The cut-out of source for place, a part of the decoded (upright) picture, without the picture:
// the caller may let it go first, so that a run holds the file's bytes and its codec's work but not
// its pixels beside them. Where the codec cannot cut the file as stored, its bytes are decoded
// again and place is encoded anew as LosslessCutOut does.
LosslessCut LosslessCutAt(const std::string& file, const SourceFile& source,
                          const Rectangle& place);

}  // namespace outcrop

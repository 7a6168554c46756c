// BMP files cut as they are stored: the rows of the box copied out of the file with its own
// headers, so depth, masks, palette, colour space and resolution stay the source's.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geometry/contours.h"

namespace outcrop {

// The part of the BMP in file that rect covers (in the picture as shown, top row first; clamped to
// the picture), as a BMP of the same kind: every header field but the sizes is the source's, so
// pixels per metre, bit depth, channel masks, palette and colour space are kept, and an embedded
// colour profile goes with it. Uncompressed 8-, 16-, 24- and 32-bit pictures are cut; nullopt with
// the reason in error for any other (compressed, fewer bits, a header this does not know), a rect
// that covers nothing, and a file whose pixels end early.
std::optional<std::vector<unsigned char>> CutBmp(std::string_view file, const Rectangle& rect,
                                                 std::string* error);

// Why a BMP cannot be read whole: its pixel data ends before the rows its header promises; nullopt
// for a sound file and for anything this does not know to be a BMP.
std::optional<std::string> BmpDamage(std::string_view file);

}  // namespace outcrop

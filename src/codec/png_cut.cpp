#include "codec/png_cut.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstring>
#include <new>
#include <utility>

namespace outcrop {
namespace {

// The ancillary chunks libpng knows. Reading a cut takes them as unknown chunks, so that libpng
// keeps their bytes as stored and in their order, does not judge their contents (a profile it finds
// odd would be dropped) and inflates nothing. tRNS comes last: reading the layout leaves it out of
// the list, to have it decoded. Each name ends in its NUL, as png_set_keep_unknown_chunks wants.
constexpr char kKnownAncillary[] =
    "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0sTER\0"
    "tEXt\0tIME\0zTXt\0tRNS";
constexpr int kKnownAncillaryCount = sizeof kKnownAncillary / 5;

// Known chunks that describe the picture as a whole in a way a cut breaks: a stereo pair's layout.
// Unknown chunks that are not safe to copy are left out by their name's fourth letter.
bool KeptByCut(const png_byte name[5]) {
  if (std::memcmp(name, "sTER", 4) == 0) return false;
  for (int i = 0; i < kKnownAncillaryCount; ++i)
    if (std::memcmp(kKnownAncillary + 5 * i, name, 4) == 0) return true;
  return (name[3] & 0x20) != 0;  // safe to copy
}

// More chunks than this in one file is refused by libpng ("no space in chunk cache"): libpng copies
// the whole list for every chunk it adds.
constexpr png_uint_32 kMaxKeptChunks = 4096;

// What libpng said while it worked: the first error (after which it jumps back to setjmp) and the
// first warning.
struct Messages {
  std::string error;
  std::string warning;
};

void Note(std::string& into, png_const_charp message) noexcept {
  try {
    into = message != nullptr ? message : "libpng error";
  } catch (...) {
    // Keep the empty text; the caller gives a general reason.
  }
}

[[noreturn]] void OnError(png_structp png, png_const_charp message) {
  Note(static_cast<Messages*>(png_get_error_ptr(png))->error, message);
  png_longjmp(png, 1);
}

void OnWarning(png_structp png, png_const_charp message) {
  auto* messages = static_cast<Messages*>(png_get_error_ptr(png));
  if (messages->warning.empty()) Note(messages->warning, message);
}

struct Source {
  std::string_view file;
  size_t at = 0;
};

void ReadBytes(png_structp png, png_bytep out, size_t count) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  // libpng's own reader says the same when the file ends early.
  if (count > source->file.size() - source->at) png_error(png, "Read Error");
  std::memcpy(out, source->file.data() + source->at, count);
  source->at += count;
}

void WriteBytes(png_structp png, png_bytep data, size_t count) {
  auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
  bool stored = true;
  try {
    out->insert(out->end(), data, data + count);
  } catch (...) {
    stored = false;
  }
  if (!stored) png_error(png, "Write Error: out of memory");
}

void Flush(png_structp) {}

// Runs steps under libpng's error handling; false when libpng reported an error. Whatever steps
// run must hold no object with a destructor while they call libpng, since an error jumps over them:
// the state they fill lives outside.
template <class Steps>
bool Guarded(png_structp png, Steps&& steps) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  steps();
  return true;
}

class ReadStruct {
 public:
  explicit ReadStruct(Messages* messages)
      : png_(png_create_read_struct(PNG_LIBPNG_VER_STRING, messages, OnError, OnWarning)),
        info_(png_ != nullptr ? png_create_info_struct(png_) : nullptr),
        end_(png_ != nullptr ? png_create_info_struct(png_) : nullptr) {}
  ~ReadStruct() { png_destroy_read_struct(&png_, &info_, &end_); }
  ReadStruct(const ReadStruct&) = delete;
  ReadStruct& operator=(const ReadStruct&) = delete;

  bool ok() const { return png_ != nullptr && info_ != nullptr && end_ != nullptr; }
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }
  png_infop end() const { return end_; }

 private:
  png_structp png_;
  png_infop info_;
  png_infop end_;
};

class WriteStruct {
 public:
  explicit WriteStruct(Messages* messages)
      : png_(png_create_write_struct(PNG_LIBPNG_VER_STRING, messages, OnError, OnWarning)),
        info_(png_ != nullptr ? png_create_info_struct(png_) : nullptr) {}
  ~WriteStruct() { png_destroy_write_struct(&png_, &info_); }
  WriteStruct(const WriteStruct&) = delete;
  WriteStruct& operator=(const WriteStruct&) = delete;

  bool ok() const { return png_ != nullptr && info_ != nullptr; }
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_;
  png_infop info_;
};

bool HasSignature(std::string_view file) {
  return file.size() >= 8 &&
         png_sig_cmp(reinterpret_cast<png_const_bytep>(file.data()), 0, 8) == 0;
}

// How a read treats the ancillary chunks and their faults.
enum class Strictness {
  kHeader,  // libpng's defaults: a bad ancillary chunk is dropped with a warning
  kWhole,   // every CRC error and every benign error is an error
};

// Sets up a read from source; keep says what becomes of the known ancillary chunks (but tRNS when
// decode_trns) and of the unknown ones.
void Configure(png_structp png, Source* source, Strictness strictness, int keep,
               bool decode_trns = false) {
  png_set_read_fn(png, source, ReadBytes);
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  // No chunk is longer than the file, so a length beyond it is refused before it is allocated
  // ("chunk data is too large"); the image data has a bound of its own, from the header.
  png_set_chunk_malloc_max(png, std::max<size_t>(source->file.size(), 1));
  png_set_chunk_cache_max(png, kMaxKeptChunks);
  png_set_keep_unknown_chunks(png, keep, reinterpret_cast<png_const_bytep>(kKnownAncillary),
                              kKnownAncillaryCount - (decode_trns ? 1 : 0));
  // Unknown chunks: kept when ancillary (which ones the cut writes is decided there); an unknown
  // critical chunk is an error either way.
  png_set_keep_unknown_chunks(
      png, keep == PNG_HANDLE_CHUNK_ALWAYS ? PNG_HANDLE_CHUNK_IF_SAFE : PNG_HANDLE_CHUNK_NEVER,
      nullptr, 0);
  if (strictness == Strictness::kWhole) {
    png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    png_set_benign_errors(png, 0);
  }
}

struct Header {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bit_depth = 0;
  int color_type = 0;
  int interlace = PNG_INTERLACE_NONE;
};

Header ReadHeader(png_structp png, png_infop info) {
  Header h;
  png_get_IHDR(png, info, &h.width, &h.height, &h.bit_depth, &h.color_type, &h.interlace, nullptr,
               nullptr);
  return h;
}

// After png_read_update_info: every row of the picture read in file order, pass after pass for an
// interlaced one (as stored, one pass's columns at a time), each handed to each(y, pass) with the
// pass -1 for a picture that is not interlaced. row holds a whole row.
template <class Each>
void ReadRows(png_structp png, const Header& h, png_bytep row, Each&& each) {
  if (h.interlace == PNG_INTERLACE_NONE) {
    for (png_uint_32 y = 0; y < h.height; ++y) {
      png_read_row(png, row, nullptr);
      each(y, -1);
    }
    return;
  }
  for (int pass = 0; pass < 7; ++pass) {
    // libpng skips the passes that hold no pixel of a small picture.
    if (PNG_PASS_COLS(h.width, pass) == 0) continue;
    const png_uint_32 rows = PNG_PASS_ROWS(h.height, pass);
    for (png_uint_32 r = 0; r < rows; ++r) {
      png_read_row(png, row, nullptr);
      each(PNG_ROW_FROM_PASS_ROW(r, pass), pass);
    }
  }
}

// Why the picture is not read at all, or an empty text. Called after png_read_info and before
// png_read_update_info, which allocates libpng's own rows.
std::string TooLarge(png_structp png, png_infop info, const Header& h) {
  const uint64_t row_bytes =
      uint64_t{h.width} * png_get_channels(png, info) * (h.bit_depth == 16 ? 2 : 1);
  if (uint64_t{h.width} * h.height > kMaxPngPixels)
    return "picture too large: " + std::to_string(h.width) + " x " + std::to_string(h.height) +
           " pixels";
  if (row_bytes > kMaxPngRowBytes)
    return "picture rows too long: " + std::to_string(row_bytes) + " bytes";
  return {};
}

bool IsCrcWarning(const std::string& warning) {
  return warning.find("CRC") != std::string::npos;
}

struct KeptChunk {
  png_byte name[5] = {};
  std::vector<png_byte> data;
  png_byte location = 0;
};

void KeepChunks(png_structp png, png_infop info, std::vector<KeptChunk>& into) {
  png_unknown_chunkp chunks = nullptr;
  const int count = png_get_unknown_chunks(png, info, &chunks);
  for (int i = 0; i < count; ++i) {
    if (!KeptByCut(chunks[i].name)) continue;
    KeptChunk& kept = into.emplace_back();
    std::memcpy(kept.name, chunks[i].name, 5);
    kept.data.assign(chunks[i].data, chunks[i].data + chunks[i].size);
    kept.location = chunks[i].location;
  }
}

// The cut-out as read: its header, palette, chunks (tRNS among them) and samples (one byte a pixel
// at the low bit depths, 16-bit samples big-endian as stored).
struct Cut {
  Header header;
  std::vector<png_color> palette;
  std::vector<KeptChunk> chunks;
  size_t pixel_bytes = 0;
  std::vector<unsigned char> row;     // one row of the source
  std::vector<unsigned char> pixels;  // the box, row after row
};

bool ReadCut(std::string_view file, const Rectangle& rect, Cut& cut, std::string& error) {
  Messages messages;
  ReadStruct read(&messages);
  if (!read.ok()) {
    error = "out of memory";
    return false;
  }
  Source source{file};
  png_structp png = read.png();
  png_uint_32 x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::string refusal;
  bool ok = Guarded(png, [&] {
    Configure(png, &source, Strictness::kWhole, PNG_HANDLE_CHUNK_ALWAYS);
    png_read_info(png, read.info());
    cut.header = ReadHeader(png, read.info());
    const Header& h = cut.header;
    refusal = TooLarge(png, read.info(), h);
    if (!refusal.empty()) return;
    const int64_t left = std::max<int64_t>(rect.Min.x, 0);
    const int64_t top = std::max<int64_t>(rect.Min.y, 0);
    const int64_t right = std::min<int64_t>(rect.Max.x, h.width);
    const int64_t bottom = std::min<int64_t>(rect.Max.y, h.height);
    if (left >= right || top >= bottom) {
      refusal = "the box covers no pixel of the picture";
      return;
    }
    x0 = static_cast<png_uint_32>(left);
    y0 = static_cast<png_uint_32>(top);
    x1 = static_cast<png_uint_32>(right);
    y1 = static_cast<png_uint_32>(bottom);
    // One byte a pixel for the low bit depths, so that the box is cut at whole bytes; palette
    // indices and gray levels stay as they are (no scaling).
    cut.pixel_bytes = png_get_channels(png, read.info()) * (h.bit_depth == 16 ? 2u : 1u);
    if (h.bit_depth < 8) png_set_packing(png);
    png_read_update_info(png, read.info());
    cut.row.resize(size_t{h.width} * cut.pixel_bytes);
    cut.pixels.resize(size_t{x1 - x0} * (y1 - y0) * cut.pixel_bytes);
    const size_t out_row = size_t{x1 - x0} * cut.pixel_bytes;
    ReadRows(png, h, cut.row.data(), [&](png_uint_32 y, int pass) {
      if (y < y0 || y >= y1) return;
      unsigned char* to = cut.pixels.data() + (y - y0) * out_row;
      if (pass < 0) {
        std::memcpy(to, cut.row.data() + size_t{x0} * cut.pixel_bytes, out_row);
        return;
      }
      const png_uint_32 columns = PNG_PASS_COLS(h.width, pass);
      for (png_uint_32 c = 0; c < columns; ++c) {
        const png_uint_32 x = PNG_COL_FROM_PASS_COL(c, pass);
        if (x < x0) continue;
        if (x >= x1) break;
        std::memcpy(to + size_t{x - x0} * cut.pixel_bytes, cut.row.data() + c * cut.pixel_bytes,
                    cut.pixel_bytes);
      }
    });
    png_read_end(png, read.end());

    png_colorp palette = nullptr;
    int colours = 0;
    if (png_get_PLTE(png, read.info(), &palette, &colours) != 0)
      cut.palette.assign(palette, palette + colours);
    KeepChunks(png, read.info(), cut.chunks);
    KeepChunks(png, read.end(), cut.chunks);
  });
  if (!ok) {
    error = messages.error.empty() ? "libpng error" : messages.error;
    return false;
  }
  if (!refusal.empty()) {
    error = refusal;
    return false;
  }
  // A warning may mean libpng left something out; a lossless cut cannot say it kept everything.
  if (!messages.warning.empty()) {
    error = messages.warning;
    return false;
  }
  cut.row = {};
  cut.header.width = x1 - x0;
  cut.header.height = y1 - y0;
  return true;
}

bool WriteCut(Cut& cut, std::vector<unsigned char>& out, std::string& error) {
  Messages messages;
  WriteStruct write(&messages);
  if (!write.ok()) {
    error = "out of memory";
    return false;
  }
  std::vector<png_unknown_chunk> chunks(cut.chunks.size());
  for (size_t i = 0; i < chunks.size(); ++i) {
    std::memcpy(chunks[i].name, cut.chunks[i].name, 5);
    chunks[i].data = cut.chunks[i].data.data();
    chunks[i].size = cut.chunks[i].data.size();
    chunks[i].location = cut.chunks[i].location;
  }
  const Header& h = cut.header;
  const size_t out_row = size_t{h.width} * cut.pixel_bytes;
  out.reserve(cut.pixels.size() / 2 + 4096);
  png_structp png = write.png();
  bool ok = Guarded(png, [&] {
    png_set_write_fn(png, &out, WriteBytes, Flush);
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_IHDR(png, write.info(), h.width, h.height, h.bit_depth, h.color_type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!cut.palette.empty())
      png_set_PLTE(png, write.info(), cut.palette.data(), static_cast<int>(cut.palette.size()));
    // Every chunk handed over is written, whether or not its name says safe to copy: which ones go
    // was decided on reading.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
    if (!chunks.empty())
      png_set_unknown_chunks(png, write.info(), chunks.data(), static_cast<int>(chunks.size()));
    // Photographs (the 8- and 16-bit gray and colour pictures) are written as the cut-outs made
    // from pixels are: one filter (the difference from the left) and runs of one byte at zlib's
    // quickest level, several times quicker than the full search for about the same size;
    // palette and low-depth pictures, mostly drawings, keep libpng's and zlib's defaults.
    if (h.color_type != PNG_COLOR_TYPE_PALETTE && h.bit_depth >= 8) {
      png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
      png_set_compression_strategy(png, Z_RLE);
      png_set_compression_level(png, Z_BEST_SPEED);
    }
    png_write_info(png, write.info());
    if (h.bit_depth < 8) png_set_packing(png);
    for (png_uint_32 y = 0; y < h.height; ++y) png_write_row(png, cut.pixels.data() + y * out_row);
    png_write_end(png, write.info());
  });
  if (!ok) {
    error = messages.error.empty() ? "libpng error" : messages.error;
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> PngDamage(std::string_view file) {
  if (!HasSignature(file)) return std::nullopt;
  Messages messages;
  ReadStruct read(&messages);
  if (!read.ok()) return "out of memory";
  Source source{file};
  png_structp png = read.png();
  std::vector<png_byte> row;
  std::string refusal;
  bool ok = false;
  try {
    ok = Guarded(png, [&] {
      Configure(png, &source, Strictness::kWhole, PNG_HANDLE_CHUNK_NEVER);
      png_read_info(png, read.info());
      const Header h = ReadHeader(png, read.info());
      refusal = TooLarge(png, read.info(), h);
      if (!refusal.empty()) return;
      png_read_update_info(png, read.info());
      row.resize(png_get_rowbytes(png, read.info()));
      ReadRows(png, h, row.data(), [](png_uint_32, int) {});
      png_read_end(png, read.end());
    });
  } catch (const std::bad_alloc&) {
    return "out of memory";
  }
  if (!ok) return messages.error.empty() ? "libpng error" : messages.error;
  if (!refusal.empty()) return refusal;
  if (IsCrcWarning(messages.warning)) return messages.warning;
  return std::nullopt;
}

std::optional<std::vector<unsigned char>> CutPng(std::string_view file, const Rectangle& rect,
                                                 std::string* error) {
  std::string reason;
  std::optional<std::vector<unsigned char>> result;
  if (!HasSignature(file)) {
    reason = "not a PNG file";
  } else {
    try {
      Cut cut;
      std::vector<unsigned char> out;
      if (ReadCut(file, rect, cut, reason) && WriteCut(cut, out, reason)) result = std::move(out);
    } catch (const std::bad_alloc&) {
      reason = "out of memory";
    }
  }
  if (!result && error != nullptr) *error = reason;
  return result;
}

std::optional<PngLayout> ReadPngLayout(std::string_view file) {
  if (!HasSignature(file)) return std::nullopt;
  Messages messages;
  ReadStruct read(&messages);
  if (!read.ok()) return std::nullopt;
  Source source{file};
  png_structp png = read.png();
  PngLayout layout;
  bool ok = Guarded(png, [&] {
    Configure(png, &source, Strictness::kHeader, PNG_HANDLE_CHUNK_NEVER, /*decode_trns=*/true);
    png_read_info(png, read.info());
    const Header h = ReadHeader(png, read.info());
    layout.size = cv::Size(static_cast<int>(h.width), static_cast<int>(h.height));
    layout.bit_depth = h.bit_depth;
    layout.color_type = h.color_type;
    layout.transparent = (h.color_type & PNG_COLOR_MASK_ALPHA) != 0 ||
                         png_get_valid(png, read.info(), PNG_INFO_tRNS) != 0;
  });
  if (!ok) return std::nullopt;
  return layout;
}

}  // namespace outcrop

/*
 * Builds small PNG pictures in memory with libpng, has them cut and examined by the functions
 * under test, and compares the results with the source decoded on its own. MakePng fills packed
 * rows from Pattern and hands them to Encode; Decode reads samples back with no help from the code
 * under test, while Walk and Ancillary look at the stored chunks without libpng. ExpectCut joins
 * these into the check of one box. The damage tests start from a sound file, change bytes at
 * offsets found by Walk, and repair the CRC where the fault must lie elsewhere.
 */
#include "codec/png_cut.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

namespace outcrop {
namespace {

// Neither side is a multiple of 8, so packed rows end inside a byte: at one bit a pixel, 37 pixels
// take 5 bytes with 3 bits left over.
constexpr int kWidth = 37;
constexpr int kHeight = 23;

// One kind of source picture.
struct Kind {
  const char* name;
  int depth;
  int color;
  bool interlaced = false;
  bool trns = false;  // a tRNS chunk (palette alphas, or one transparent gray or RGB value)
};

// The default covers gray and palette, which store one sample a pixel; a palette index counts as
// one channel although it stands for three colours.
int Channels(int color) {
  switch (color) {
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGBA: return 4;
    default: return 1;
  }
}

// Fewer colours than the indices could name, so that PLTE and tRNS have lengths of their own.
int PaletteSize(int depth) { return depth == 1 ? 2 : depth == 4 ? 11 : 200; }

// A pattern that changes from column to column, row to row and channel to channel, so that a box
// off by one shows.
unsigned Pattern(const Kind& kind, unsigned x, unsigned y, unsigned c) {
  // The index must stay below the palette's length. At depth 4, x = 3 and y = 2 give 9 + 10 + 6 =
  // 25, and 25 % 11 = 3.
  if (kind.color == PNG_COLOR_TYPE_PALETTE) return (x * 3 + y * 5 + x * y) % PaletteSize(kind.depth);
  const unsigned v = x * 2311 + y * 977 + c * 131 + x * y * 7;
  return kind.depth == 16 ? v & 0xffff : v % (1u << kind.depth);
}

// Samples in a packed row as PNG stores them: big-endian, bits from the high end of each byte.
unsigned GetSample(const std::vector<png_byte>& row, int x, int c, int channels, int depth) {
  const size_t index = static_cast<size_t>(x) * channels + c;
  if (depth == 16) return row[2 * index] << 8 | row[2 * index + 1];
  if (depth == 8) return row[index];
  // Depth 2, one channel, x = 5: bit 10 lies in byte 1 at bit 2 from its high end, so the byte is
  // shifted right by 8 - 2 - 2 = 4 and masked with 3.
  const size_t bit = index * depth;
  return (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
}

// The inverse of GetSample. Below 8 bits the value is ORed in, so the row must start zeroed, each
// sample may be set once, and v must fit the depth; a larger v would spill into its neighbour.
void SetSample(std::vector<png_byte>& row, int x, int c, int channels, int depth, unsigned v) {
  const size_t index = static_cast<size_t>(x) * channels + c;
  if (depth == 16) {
    row[2 * index] = static_cast<png_byte>(v >> 8);
    row[2 * index + 1] = static_cast<png_byte>(v);
  } else if (depth == 8) {
    row[index] = static_cast<png_byte>(v);
  } else {
    const size_t bit = index * depth;
    row[bit / 8] |= static_cast<png_byte>(v << (8 - depth - bit % 8));
  }
}

struct RawChunk {
  std::string type;
  std::string data;
  bool operator==(const RawChunk&) const = default;
};

// Lets a failed comparison print type and size instead of the raw bytes, which may run to
// megabytes.
std::ostream& operator<<(std::ostream& out, const RawChunk& chunk) {
  return out << chunk.type << "(" << chunk.data.size() << " bytes)";
}

uint32_t BigEndian32(const std::string& s, size_t at) {
  // The step through unsigned char stops a byte of 0x80 or more from being sign-extended over the
  // higher bytes, and the widening to uint32_t keeps the shift by 24 out of the sign bit of an
  // int. Four bytes must exist from at on.
  return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
         static_cast<unsigned char>(s[at + 3]);
}

void PutBigEndian32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// Counted from at: length field at 0, type at 4, data at 8, CRC at 8 + length, next chunk at 12 +
// length. The tests that damage a file rely on these offsets.
struct ChunkAt {
  std::string type;
  size_t at;  // the offset of its length field
  uint32_t length;
};

// The chunks of a well-formed file in order, by walking the lengths.
std::vector<ChunkAt> Walk(const std::string& png) {
  std::vector<ChunkAt> chunks;
  // Starts behind the 8-byte signature. A chunk takes at least 12 bytes (length, type and CRC), so
  // the loop ends once fewer remain.
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = BigEndian32(png, at);
    chunks.push_back({png.substr(at + 4, 4), at, length});
    at += 12 + size_t{length};
  }
  return chunks;
}

// Gives the first chunk of that type as a reference into chunks, which must outlive it. A missing
// type fails the test but still returns the first chunk, so the list must not be empty.
const ChunkAt& Find(const std::vector<ChunkAt>& chunks, const std::string& type) {
  for (const ChunkAt& chunk : chunks)
    if (chunk.type == type) return chunk;
  ADD_FAILURE() << "no " << type;
  return chunks.front();
}

// Every chunk but the header and the image data, as stored.
std::vector<RawChunk> Ancillary(const std::string& png) {
  std::vector<RawChunk> out;
  // PLTE and tRNS pass this filter too, so comparing two such lists also compares palette and
  // transparency.
  for (const ChunkAt& chunk : Walk(png))
    if (chunk.type != "IHDR" && chunk.type != "IDAT" && chunk.type != "IEND")
      out.push_back({chunk.type, png.substr(chunk.at + 8, chunk.length)});
  return out;
}

// Rewrites a chunk's CRC after its data was changed.
void FixCrc(std::string& png, const ChunkAt& chunk) {
  // A PNG CRC covers type and data but not the length field, hence the start at offset 4 and the 4
  // extra bytes.
  const auto* bytes = reinterpret_cast<const Bytef*>(png.data() + chunk.at + 4);
  PutBigEndian32(png, chunk.at + 8 + chunk.length,
                 static_cast<uint32_t>(crc32(0, bytes, 4 + chunk.length)));
}

// libpng requires that an error handler does not return. The jump lands in the setjmp branch of
// Encode or Decode, which frees the structs and returns false.
[[noreturn]] void TestPngError(png_structp png, png_const_charp message) {
  ADD_FAILURE() << "libpng: " << message;
  png_longjmp(png, 1);
}
void TestPngWarning(png_structp, png_const_charp) {}

void Append(png_structp png, png_bytep data, size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), n);
}
// With a null flush function libpng would install its own, which treats the io pointer as a FILE;
// here that pointer is a std::string.
void NoFlush(png_structp) {}

// Takes ints so that values above 127 can be listed without casts; zero bytes are kept like the
// others.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// The ancillary chunks of every fixture, by where they stand: before PLTE, between PLTE and the
// image data, after it. prVT is an unknown chunk not safe to copy, which a cut leaves out.
struct FixtureChunk {
  const char* type;
  std::string data;
  png_byte location;
};

std::vector<FixtureChunk> FixtureChunks(const Kind& kind) {
  // A few bytes of made-up profile, compressed as iCCP wants.
  const std::string profile = "not really an ICC profile, but bytes to carry over";
  // compressBound gives room for the worst case. compress then replaces deflated_size with the
  // length really written, and the string is cut to it.
  std::string deflated(compressBound(profile.size()), '\0');
  uLongf deflated_size = deflated.size();
  compress(reinterpret_cast<Bytef*>(deflated.data()), &deflated_size,
           reinterpret_cast<const Bytef*>(profile.data()), profile.size());
  deflated.resize(deflated_size);
  // bKGD holds one palette index, three 16-bit values or one 16-bit gray, by colour type. Palette
  // is tested first because its type also has the colour bit set. Index 1 exists even in the
  // two-entry palette.
  const std::string background = kind.color == PNG_COLOR_TYPE_PALETTE ? Bytes({1})
                                 : (kind.color & PNG_COLOR_MASK_COLOR) ? Bytes({0, 1, 0, 2, 0, 3})
                                                                       : Bytes({0, 1});
  // Names and order matter: a lower-case fourth letter marks a chunk as safe to copy, which is the
  // one difference between prVt and prVT. Strings with zero bytes inside need an explicit length,
  // as in the title text: 5 letters, a zero and 13 more make 19.
  return {
      {"iCCP", std::string("fake\0\0", 6) + deflated, PNG_HAVE_IHDR},
      {"gAMA", Bytes({0, 0, 0xb1, 0x8f}), PNG_HAVE_IHDR},  // 1/2.2
      {"cHRM",
       Bytes({0, 0, 0x7a, 0x26, 0, 0, 0x80, 0x84, 0, 0, 0xfa, 0, 0, 0, 0x80, 0xe8,
              0, 0, 0x75, 0x30, 0, 0, 0xea, 0x60, 0, 0, 0x3a, 0x98, 0, 0, 0x17, 0x70}),
       PNG_HAVE_IHDR},
      {"bKGD", background, PNG_HAVE_PLTE},
      {"pHYs", Bytes({0, 0, 0x5c, 0x46, 0, 0, 0x5c, 0x46, 1}), PNG_HAVE_PLTE},  // 600 dpi
      {"eXIf", Bytes({'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0}), PNG_HAVE_PLTE},
      {"tEXt", std::string("Title\0Ridge at dawn", 19), PNG_HAVE_PLTE},
      {"prVt", "kept: safe to copy", PNG_HAVE_PLTE},
      {"prVT", "dropped: not safe to copy", PNG_HAVE_PLTE},
      {"tIME", Bytes({0x07, 0xe8, 5, 17, 9, 30, 0}), PNG_AFTER_IDAT},
      {"iTXt", std::string("Comment\0\0\0\0after the pixels", 25), PNG_AFTER_IDAT},
  };
}

// Writes the picture with libpng; the setjmp frame holds nothing with a destructor.
bool Encode(const Kind& kind, cv::Size size, png_bytepp rows, const std::vector<png_color>& palette,
            const std::vector<png_byte>& alphas, const png_color_16& transparent,
            const std::vector<png_unknown_chunk>& unknown, std::string& out) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, TestPngError, TestPngWarning);
  png_infop info = png_create_info_struct(png);
  // Returns 0 when first called and 1 when TestPngError jumps back. png and info are set before it
  // and not changed until they are destroyed, so both are still valid in this branch.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, Append, NoFlush);
  // libpng's default limit is a million pixels a side, which the 1.2 million pixel wide fixture
  // exceeds.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_IHDR(png, info, size.width, size.height, kind.depth, kind.color,
               kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (kind.color == PNG_COLOR_TYPE_PALETTE)
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  // libpng takes the alphas for a palette picture and the single colour for gray or RGB; both are
  // passed and the colour type picks one.
  if (kind.trns)
    png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), &transparent);
  // The count of 0 sets the default for chunks handed over as unknown. Without it libpng writes
  // just those marked safe to copy, and prVT, iCCP and gAMA among others would be missing from the
  // fixture.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
  png_set_unknown_chunks(png, info, unknown.data(), static_cast<int>(unknown.size()));
  // Writes the chunks located before the image data; those marked PNG_AFTER_IDAT follow in
  // png_write_end, which is why that call gets info as well.
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// A picture of that kind with the fixture's chunks and then more.
std::string MakePng(const Kind& kind, cv::Size size = {kWidth, kHeight},
                    const std::vector<FixtureChunk>& more = {}) {
  const int channels = Channels(kind.color);
  // Rounds up to whole bytes: 37 one-bit pixels give (37 + 7) / 8 = 5. The rows are created
  // zeroed, as SetSample needs.
  const size_t row_bytes = (size_t(size.width) * channels * kind.depth + 7) / 8;
  std::vector<std::vector<png_byte>> rows(size.height, std::vector<png_byte>(row_bytes));
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x)
      for (int c = 0; c < channels; ++c)
        SetSample(rows[y], x, c, channels, kind.depth, Pattern(kind, x, y, c));
  std::vector<png_bytep> row_pointers;
  for (auto& row : rows) row_pointers.push_back(row.data());

  std::vector<png_color> palette;
  std::vector<png_byte> alphas;
  // Red and blue wrap at 256 in the larger palettes, but green differs from entry to entry, so no
  // two colours are equal.
  for (int i = 0; i < PaletteSize(kind.depth); ++i) {
    palette.push_back({static_cast<png_byte>(i * 7), static_cast<png_byte>(255 - i),
                       static_cast<png_byte>(i * 3)});
    // At most five alphas, so that tRNS is shorter than PLTE in the 11- and 200-colour palettes;
    // the two-colour palette gets two.
    if (i < 5) alphas.push_back(static_cast<png_byte>(i * 60));
  }
  png_color_16 transparent = {};
  transparent.gray = 1;
  transparent.red = 2;
  transparent.green = 3;
  transparent.blue = 4;
  std::vector<FixtureChunk> extra = FixtureChunks(kind);
  extra.insert(extra.end(), more.begin(), more.end());
  // The entries point into the strings of extra, so extra must not grow or go away before Encode
  // returns. Five bytes are copied for a name: four letters and the closing zero.
  std::vector<png_unknown_chunk> unknown(extra.size());
  for (size_t i = 0; i < extra.size(); ++i) {
    std::memcpy(unknown[i].name, extra[i].type, 5);
    unknown[i].data = reinterpret_cast<png_bytep>(extra[i].data.data());
    unknown[i].size = extra[i].data.size();
    unknown[i].location = extra[i].location;
  }

  std::string out;
  const bool written = Encode(kind, size, row_pointers.data(), palette, alphas, transparent, unknown, out);
  // An empty string reports failure, which callers check before they use the file.
  return written ? out : std::string();
}

struct Decoded {
  png_uint_32 width = 0, height = 0;
  int depth = 0, color = 0, interlace = 0;
  std::vector<std::vector<png_byte>> rows;  // packed, as stored
};

// The file's samples as stored, with no transformation but de-interlacing.
bool Decode(const std::string& file, Decoded& out) {
  struct Reading {
    const std::string* file;
    size_t at;
  } reading{&file, 0};
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, TestPngError, TestPngWarning);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> pointers;
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &reading, [](png_structp p, png_bytep data, size_t n) {
    auto* r = static_cast<Reading*>(png_get_io_ptr(p));
    // at does not pass the file's size, so the subtraction cannot wrap. png_error does not return,
    // so the copy below stays within the file.
    if (n > r->file->size() - r->at) png_error(p, "test read past the end");
    std::memcpy(data, r->file->data() + r->at, n);
    r->at += n;
  });
  // The count of -1 extends the rule to the ancillary chunks libpng knows, tRNS excepted. The
  // made-up profile and the oversized or numerous chunks are thus skipped instead of parsed, and
  // cannot upset the reading of samples.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_read_info(png, info);
  png_get_IHDR(png, info, &out.width, &out.height, &out.depth, &out.color, &out.interlace, nullptr,
               nullptr);
  // Must precede png_read_update_info; png_read_image then merges the seven Adam7 passes into full
  // rows.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  out.rows.assign(out.height, std::vector<png_byte>(png_get_rowbytes(png, info)));
  for (auto& row : out.rows) pointers.push_back(row.data());
  png_read_image(png, pointers.data());
  // Reads on to IEND, so a file that breaks off after its pixels fails as well.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// Tests pick entries by position: 7 is rgb8 and 0 is gray1, so new kinds belong at the end. Kinds
// with an alpha channel have no tRNS, which PNG forbids for them.
const Kind kKinds[] = {
    {"gray1", 1, PNG_COLOR_TYPE_GRAY},
    {"gray2", 2, PNG_COLOR_TYPE_GRAY},
    {"gray4", 4, PNG_COLOR_TYPE_GRAY},
    {"gray8", 8, PNG_COLOR_TYPE_GRAY, false, true},
    {"gray16", 16, PNG_COLOR_TYPE_GRAY},
    {"gray_alpha8", 8, PNG_COLOR_TYPE_GRAY_ALPHA},
    {"gray_alpha16", 16, PNG_COLOR_TYPE_GRAY_ALPHA},
    {"rgb8", 8, PNG_COLOR_TYPE_RGB},
    {"rgb16", 16, PNG_COLOR_TYPE_RGB, false, true},
    {"rgba8", 8, PNG_COLOR_TYPE_RGBA},
    {"rgba16", 16, PNG_COLOR_TYPE_RGBA},
    {"palette1", 1, PNG_COLOR_TYPE_PALETTE, false, true},
    {"palette4", 4, PNG_COLOR_TYPE_PALETTE, false, true},
    {"palette8", 8, PNG_COLOR_TYPE_PALETTE, false, true},
    {"rgb8_interlaced", 8, PNG_COLOR_TYPE_RGB, true},
    {"gray2_interlaced", 2, PNG_COLOR_TYPE_GRAY, true},
    {"palette4_interlaced", 4, PNG_COLOR_TYPE_PALETTE, true, true},
    {"rgba16_interlaced", 16, PNG_COLOR_TYPE_RGBA, true},
};

// Asked for, and what it covers of the 37 x 23 picture.
struct Box {
  Rectangle asked;
  Rectangle covered;
};
// Max is exclusive. The fourth box asks for columns 29 to 99 and gets 29 to 36, 8 pixels of one
// row; at one bit a pixel it starts at bit 5 of byte 3.
const Box kBoxes[] = {
    {{{3, 5}, {30, 20}}, {{3, 5}, {30, 20}}},  // odd offsets, inside
    {{{1, 1}, {2, 2}}, {{1, 1}, {2, 2}}},      // one pixel, inside a byte at the low depths
    {{{-4, -7}, {10, 40}}, {{0, 0}, {10, 23}}},
    {{{29, 11}, {100, 12}}, {{29, 11}, {37, 12}}},
    {{{0, 0}, {kWidth, kHeight}}, {{0, 0}, {kWidth, kHeight}}},
};

// The source's chunks but those a cut must not carry, in the same order.
std::vector<RawChunk> ChunksACutKeeps(const std::string& source) {
  std::vector<RawChunk> kept;
  for (RawChunk& chunk : Ancillary(source))
    if (chunk.type != "prVT") kept.push_back(chunk);
  return kept;
}

// Cuts the box asked for out of source and checks the cut-out against the source decoded whole:
// the part covered, the kind, every kept chunk as stored, every sample.
void ExpectCut(const std::string& source, const Decoded& whole, const Kind& kind,
               const Rectangle& asked, const Rectangle& covered,
               const std::vector<RawChunk>& chunks) {
  SCOPED_TRACE(testing::Message() << "box " << asked.Min << "-" << asked.Max);
  std::string error;
  const auto cut = CutPng(source, asked, &error);
  // An ASSERT leaves this function alone, so the caller goes on to its next box.
  ASSERT_TRUE(cut.has_value()) << error;
  const std::string file(cut->begin(), cut->end());
  // Compares order, types and bytes together, so a chunk moved, recompressed or doubled fails too.
  EXPECT_EQ(Ancillary(file), chunks);
  Decoded part;
  ASSERT_TRUE(Decode(file, part));
  EXPECT_EQ(part.width, static_cast<png_uint_32>(covered.Max.x - covered.Min.x));
  // Stops here on a wrong height, since the loop below uses part.height to index rows of the whole
  // picture.
  ASSERT_EQ(part.height, static_cast<png_uint_32>(covered.Max.y - covered.Min.y));
  EXPECT_EQ(part.depth, kind.depth);
  EXPECT_EQ(part.color, kind.color);
  EXPECT_EQ(part.interlace, PNG_INTERLACE_NONE);
  const int channels = Channels(kind.color);
  // Differences are counted and reported once, rather than as one failure for each sample.
  int wrong = 0;
  for (png_uint_32 y = 0; y < part.height; ++y)
    for (png_uint_32 x = 0; x < part.width; ++x)
      for (int c = 0; c < channels; ++c)
        wrong += GetSample(part.rows[y], x, c, channels, kind.depth) !=
                 GetSample(whole.rows[covered.Min.y + y], covered.Min.x + x, c, channels,
                           kind.depth);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(PngDamage(file), std::nullopt);
}

TEST(PngCut, KeepsKindChunksAndSamplesOfEveryKind) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    const std::string source = MakePng(kind);
    ASSERT_FALSE(source.empty());
    Decoded whole;
    ASSERT_TRUE(Decode(source, whole));
    // Makes sure the fixture really is interlaced where the kind says so; otherwise those kinds
    // would test nothing new.
    ASSERT_EQ(whole.interlace, kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE);

    EXPECT_EQ(PngDamage(source), std::nullopt);
    const std::optional<PngLayout> layout = ReadPngLayout(source);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->size, cv::Size(kWidth, kHeight));
    EXPECT_EQ(layout->bit_depth, kind.depth);
    EXPECT_EQ(layout->color_type, kind.color);
    EXPECT_EQ(layout->transparent, kind.trns || (kind.color & PNG_COLOR_MASK_ALPHA) != 0);

    const std::vector<RawChunk> chunks = ChunksACutKeeps(source);
    // Guards against libpng dropping a chunk while the fixture is written, which would weaken the
    // comparison unnoticed. For palette4 it is 11 fixture chunks - 1 for prVT + PLTE + tRNS = 12.
    ASSERT_EQ(chunks.size(), FixtureChunks(kind).size() - 1 +
                                 (kind.color == PNG_COLOR_TYPE_PALETTE) + kind.trns);
    for (const Box& box : kBoxes) ExpectCut(source, whole, kind, box.asked, box.covered, chunks);
  }
}

// libpng's defaults refuse rows of more than a million pixels, drop chunks beyond 8 MB and keep
// no more than a thousand; none of that is damage.
TEST(PngCut, KeepsWhatLibpngDefaultsWouldRefuseOrDrop) {
  const Kind gray{"gray8", 8, PNG_COLOR_TYPE_GRAY};
  std::vector<FixtureChunk> texts;
  for (int i = 0; i < 1200; ++i)
    texts.push_back({"tEXt", std::string("Note\0", 5) + std::to_string(i), PNG_AFTER_IDAT});
  struct Case {
    const char* name;
    cv::Size size;
    std::vector<FixtureChunk> more;
    Rectangle box;
  };
  // The wide box is itself 1,100,000 pixels across, so the cut-out passes the default limit when
  // written as well as the source when read. The long eXIf comes in addition to the fixture's own.
  const Case cases[] = {
      {"1.2 million pixels wide", {1'200'000, 3}, {}, {{7, 1}, {1'100'007, 3}}},
      {"a 9 MB chunk", {kWidth, kHeight}, {{"eXIf", std::string(9'000'000, 'x'), PNG_HAVE_PLTE}},
       {{3, 5}, {30, 20}}},
      {"1200 texts", {kWidth, kHeight}, texts, {{3, 5}, {30, 20}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = MakePng(gray, c.size, c.more);
    ASSERT_FALSE(source.empty());
    Decoded whole;
    ASSERT_TRUE(Decode(source, whole));
    EXPECT_EQ(PngDamage(source), std::nullopt);
    // These boxes lie inside their pictures, so what is asked for is also what is covered.
    ExpectCut(source, whole, gray, c.box, c.box, ChunksACutKeeps(source));
  }
}

TEST(PngCut, RefusesABoxThatCoversNothing) {
  const std::string source = MakePng(kKinds[7]);
  // The last two have a size of their own and become empty when clamped: column 40 lies beyond
  // width 37, and an exclusive bottom of 0 leaves no row.
  const Rectangle boxes[] = {
      {{5, 5}, {5, 10}},     // no width
      {{5, 5}, {10, 5}},     // no height
      {{10, 10}, {4, 20}},   // reversed
      {{40, 0}, {50, 10}},   // right of the picture
      {{0, -9}, {10, 0}},    // above it
  };
  for (const Rectangle& box : boxes) {
    SCOPED_TRACE(testing::Message() << box.Min << "-" << box.Max);
    std::string error;
    EXPECT_EQ(CutPng(source, box, &error), std::nullopt);
    EXPECT_NE(error, "");
  }
}

TEST(PngDamage, NamesEachKindOfDamageAndCutRefusesIt) {
  const std::string sound = MakePng(kKinds[7]);
  const std::vector<ChunkAt> chunks = Walk(sound);
  const ChunkAt& header = Find(chunks, "IHDR");
  const ChunkAt& data = Find(chunks, "IDAT");
  const ChunkAt& text = Find(chunks, "tEXt");
  // Alters width and height in the header, the first two fields of its data, and renews the CRC,
  // so that the reader gets past the header and meets the false size itself.
  auto claiming = [&](uint32_t width, uint32_t height) {
    std::string file = sound;
    PutBigEndian32(file, header.at + 8, width);
    PutBigEndian32(file, header.at + 12, height);
    FixCrc(file, header);
    return file;
  };
  struct Case {
    const char* name;
    std::string file;
    const char* words;  // part of the reason; "" for any
  };
  std::string flipped_data = sound;
  // The CRC is left stale. Either zlib or the CRC check may object first, so the case accepts any
  // wording.
  flipped_data[data.at + 8 + data.length / 2] ^= 0x10;
  std::string bad_text_crc = sound;
  bad_text_crc[text.at + 8 + text.length] ^= 0x01;
  std::string bad_header_crc = sound;
  bad_header_crc[header.at + 8 + header.length] ^= 0x01;
  // The two limits are reached separately. 100,000 x 100,000 is 10^10 pixels, above 2^28. A row of
  // 2^27 RGB pixels is within the pixel limit but takes 3 x 2^27 = 402,653,184 bytes, above the
  // row limit of 268,435,456.
  const Case cases[] = {
      {"cut in the image data", sound.substr(0, data.at + 8 + data.length / 2), "Read Error"},
      {"image data CRC", flipped_data, ""},
      {"ancillary chunk CRC", bad_text_crc, "tEXt: CRC error"},
      {"header CRC", bad_header_crc, "IHDR: CRC error"},
      {"signature and header only", sound.substr(0, header.at + 12 + header.length), "Read Error"},
      {"signature only", sound.substr(0, 8), "Read Error"},
      {"more rows claimed than stored", claiming(kWidth, kHeight + 5), "Not enough image data"},
      {"fewer rows claimed than stored", claiming(kWidth, kHeight - 5), "Too much image data"},
      {"too many pixels", claiming(100'000, 100'000), "too large"},
      {"rows too long", claiming(1u << 27, 1), "too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> damage = PngDamage(c.file);
    ASSERT_TRUE(damage.has_value());
    EXPECT_NE(*damage, "");
    EXPECT_NE(damage->find(c.words), std::string::npos) << *damage;
    std::string error;
    // The box ends at row 20 while the missing rows of the 28 claimed start at 23, so a cut has to
    // read beyond its box to refuse the file. It must give the same reason as PngDamage.
    EXPECT_EQ(CutPng(c.file, {{3, 5}, {30, 20}}, &error), std::nullopt);
    EXPECT_EQ(error, *damage);
  }
}

TEST(PngDamage, LeavesWhatIsNoPngToOthers) {
  std::vector<uchar> jpeg;
  ASSERT_TRUE(cv::imencode(".jpg", cv::Mat(8, 8, CV_8UC3, cv::Scalar(1, 2, 3)), jpeg));
  const std::string sound = MakePng(kKinds[0]);
  // The last file has 7 of the 8 signature bytes and so is no PNG, whereas the full signature
  // alone counts as a damaged one.
  const std::string files[] = {"", "hello", std::string(jpeg.begin(), jpeg.end()),
                               sound.substr(0, 7)};
  for (const std::string& file : files) {
    EXPECT_EQ(PngDamage(file), std::nullopt);
    EXPECT_EQ(ReadPngLayout(file), std::nullopt);
    std::string error;
    // For PngDamage nullopt means nothing to report, but a cut has no result to give and must say
    // why.
    EXPECT_EQ(CutPng(file, {{0, 0}, {4, 4}}, &error), std::nullopt);
    EXPECT_NE(error, "");
  }
}

}  // namespace
}  // namespace outcrop

#include "codec/jpeg_cut.h"

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <array>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <utility>
#include <vector>

// clang-format off
#include <cstdio>  // before jpeglib.h, which uses FILE without including its header
#include <jpeglib.h>
// clang-format on

namespace outcrop {
namespace {

struct Marker {
  int code = 0;
  std::string data;
  bool operator==(const Marker&) const = default;
};

// What to encode: 1 (gray) or 3 (colour) components, the first sampled at luma_sampling, or 4
// (CMYK).
struct Recipe {
  cv::Size size;
  int components = 3;
  cv::Size luma_sampling{2, 2};
  bool progressive = false;
  int quality = 90;
  std::vector<Marker> markers;  // written after the encoder's own JFIF or Adobe segment
};

// A pattern with edges and gradients in every channel, so that every block has AC coefficients.
cv::Mat Pattern(cv::Size size, int channels) {
  cv::Mat m(size, CV_8UC(channels));
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols; ++x)
      for (int c = 0; c < channels; ++c)
        m.ptr<uchar>(y)[x * channels + c] =
            static_cast<uchar>((x * (3 + c) + y * (5 - c) + ((x / 7 + y / 5 + c) % 3) * 60) & 255);
  return m;
}

std::string Encode(const Recipe& recipe) {
  jpeg_compress_struct c{};
  jpeg_error_mgr e{};
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = recipe.size.width;
  c.image_height = recipe.size.height;
  c.input_components = recipe.components;
  c.in_color_space = recipe.components == 1   ? JCS_GRAYSCALE
                     : recipe.components == 3 ? JCS_RGB
                                            : JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, recipe.quality, TRUE);
  if (recipe.components != 4) {
    c.comp_info[0].h_samp_factor = recipe.luma_sampling.width;
    c.comp_info[0].v_samp_factor = recipe.luma_sampling.height;
  }
  if (recipe.progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  for (const Marker& m : recipe.markers)
    jpeg_write_marker(&c, m.code, reinterpret_cast<const JOCTET*>(m.data.data()),
                      static_cast<unsigned>(m.data.size()));
  cv::Mat pixels = Pattern(recipe.size, recipe.components);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = pixels.ptr<uchar>(static_cast<int>(c.next_scanline));
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::string out(reinterpret_cast<char*>(buffer), size);
  std::free(buffer);
  jpeg_destroy_compress(&c);
  return out;
}

// An APP1 EXIF body whose IFD0 holds a camera make and then the orientation, in either byte order.
std::string Exif(int orientation, bool little_endian) {
  std::string t;
  auto u16 = [&](unsigned v) {
    if (little_endian)
      t += {static_cast<char>(v & 255), static_cast<char>(v >> 8)};
    else
      t += {static_cast<char>(v >> 8), static_cast<char>(v & 255)};
  };
  auto u32 = [&](unsigned v) {
    if (little_endian) {
      u16(v & 0xFFFF);
      u16(v >> 16);
    } else {
      u16(v >> 16);
      u16(v & 0xFFFF);
    }
  };
  t += little_endian ? "II" : "MM";
  u16(42);
  u32(8);
  u16(2);
  u16(0x010F), u16(2), u32(4), t += std::string("cam\0", 4);  // Make, ASCII in the value field
  u16(0x0112), u16(3), u32(1), u16(orientation), u16(0);      // Orientation, one SHORT
  u32(0);
  return std::string("Exif\0\0", 6) + t;
}

const Marker kIcc{JPEG_APP0 + 2, std::string("ICC_PROFILE\0\1\1", 14) + std::string(300, '\x5a')};
const Marker kXmp{JPEG_APP0 + 1, std::string("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 41)};
const Marker kIptc{JPEG_APP0 + 13, "Photoshop 3.0\0iptc"};
const Marker kComment{JPEG_COM, "made by the test"};

// What libjpeg reads back from a file: frame, tables, markers and every coefficient block.
struct Readback {
  cv::Size size;
  J_COLOR_SPACE space = JCS_UNKNOWN;
  bool progressive = false;
  std::vector<cv::Size> sampling;
  std::vector<std::vector<UINT16>> quant;        // each component's table
  std::vector<cv::Size> blocks;                  // each component's blocks across and down
  std::vector<std::vector<JCOEF>> coefficients;  // each component's blocks, row by row, 64 each
  std::vector<Marker> markers;
};

struct TestTrap {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};
[[noreturn]] void TestError(j_common_ptr c) {
  std::longjmp(reinterpret_cast<TestTrap*>(c->err)->jump, 1);
}

bool ReadInto(const std::string& bytes, Readback& out, jpeg_decompress_struct& d, TestTrap& trap) {
  d.err = jpeg_std_error(&trap.mgr);
  trap.mgr.error_exit = TestError;
  if (setjmp(trap.jump)) return false;
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  for (int m = 0; m < 16; ++m) jpeg_save_markers(&d, JPEG_APP0 + m, 0xFFFF);
  jpeg_save_markers(&d, JPEG_COM, 0xFFFF);
  jpeg_read_header(&d, TRUE);
  jvirt_barray_ptr* arrays = jpeg_read_coefficients(&d);
  out.size = cv::Size(d.image_width, d.image_height);
  out.space = d.jpeg_color_space;
  out.progressive = d.progressive_mode;
  for (int c = 0; c < d.num_components; ++c) {
    const jpeg_component_info& comp = d.comp_info[c];
    out.sampling.emplace_back(comp.h_samp_factor, comp.v_samp_factor);
    out.quant.emplace_back(comp.quant_table->quantval, comp.quant_table->quantval + DCTSIZE2);
    out.blocks.emplace_back(comp.width_in_blocks, comp.height_in_blocks);
    std::vector<JCOEF>& all = out.coefficients.emplace_back();
    for (JDIMENSION r = 0; r < comp.height_in_blocks; ++r) {
      JBLOCKARRAY row =
          (*d.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&d), arrays[c], r, 1, FALSE);
      for (JDIMENSION b = 0; b < comp.width_in_blocks; ++b)
        all.insert(all.end(), row[0][b], row[0][b] + DCTSIZE2);
    }
  }
  for (jpeg_saved_marker_ptr m = d.marker_list; m; m = m->next)
    out.markers.push_back(
        {m->marker, std::string(reinterpret_cast<char*>(m->data), m->data_length)});
  return true;
}

std::optional<Readback> Read(const std::string& bytes) {
  Readback out;
  jpeg_decompress_struct d{};
  TestTrap trap{};
  bool ok = ReadInto(bytes, out, d, trap);
  jpeg_destroy_decompress(&d);
  if (!ok) return std::nullopt;
  return out;
}

// The pixels as libjpeg decodes them with block-local upsampling, so that a picture's region and
// its cut-out decode alike.
bool DecodeInto(const std::string& bytes, cv::Mat& out, jpeg_decompress_struct& d, TestTrap& trap) {
  d.err = jpeg_std_error(&trap.mgr);
  trap.mgr.error_exit = TestError;
  if (setjmp(trap.jump)) return false;
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&d, TRUE);
  d.do_fancy_upsampling = FALSE;
  d.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&d);
  out.create(d.output_height, d.output_width, CV_8UC(d.output_components));
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = out.ptr<uchar>(static_cast<int>(d.output_scanline));
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  return true;
}

cv::Mat Decode(const std::string& bytes) {
  cv::Mat out;
  jpeg_decompress_struct d{};
  TestTrap trap{};
  bool ok = DecodeInto(bytes, out, d, trap);
  jpeg_destroy_decompress(&d);
  return ok ? out : cv::Mat();
}

std::string Bytes(const std::vector<unsigned char>& v) { return std::string(v.begin(), v.end()); }

struct Kind {
  const char* name;
  Recipe recipe;
  cv::Size block;
  int orientation;
  bool is_420, is_422;
};

std::vector<Kind> Kinds() {
  return {
      {"420",
       {{203, 157}, 3, {2, 2}, false, 90, {{JPEG_APP0 + 1, Exif(6, true)}, kXmp, kIcc, kComment}},
       {16, 16},
       6,
       true,
       false},
      {"422",
       {{150, 99}, 3, {2, 1}, false, 75, {{JPEG_APP0 + 1, Exif(3, false)}, kIptc, kComment}},
       {16, 8},
       3,
       false,
       true},
      {"444",
       {{97, 61}, 3, {1, 1}, false, 50, {{JPEG_APP0 + 1, Exif(8, true)}, kIcc}},
       {8, 8},
       8,
       false,
       false},
      {"gray", {{77, 45}, 1, {1, 1}, false, 100, {kComment}}, {8, 8}, 1, false, false},
      // A single component is coded block by block whatever sampling factors the frame gives it.
      {"gray_sampled_2x2", {{53, 43}, 1, {2, 2}, false, 80, {}}, {8, 8}, 1, false, false},
      {"progressive420",
       {{131, 90}, 3, {2, 2}, true, 85, {{JPEG_APP0 + 1, Exif(5, false)}, kIcc, kComment}},
       {16, 16},
       5,
       true,
       false},
      {"progressive_gray",
       {{64, 40}, 1, {1, 1}, true, 30, {{JPEG_APP0 + 1, Exif(7, true)}}},
       {8, 8},
       7,
       false,
       false},
      {"cmyk", {{45, 38}, 4, {1, 1}, false, 70, {kIcc, kComment}}, {8, 8}, 1, false, false},
  };
}

// Every kind's headers are read as written, the files are sound, and every box is cut on the iMCU
// grid with the source's coefficients, tables, sampling, colour space, scan mode and markers, and
// decodes to the source's pixels in that region.
TEST(CutJpeg, CopiesTheBoxsCoefficientsTablesAndMarkers) {
  for (const Kind& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    const std::string source = Encode(kind.recipe);
    std::string error;
    std::optional<JpegLayout> layout = ReadJpegLayout(source, &error);
    ASSERT_TRUE(layout) << error;
    EXPECT_EQ(layout->stored, kind.recipe.size);
    EXPECT_EQ(layout->block, kind.block);
    EXPECT_EQ(layout->orientation, kind.orientation);
    EXPECT_EQ(layout->components, kind.recipe.components);
    EXPECT_EQ(layout->progressive, kind.recipe.progressive);
    EXPECT_EQ(layout->quality, kind.recipe.quality);
    EXPECT_EQ(layout->subsampled_420, kind.is_420);
    EXPECT_EQ(layout->subsampled_422, kind.is_422);
    EXPECT_EQ(JpegDamage(source), std::nullopt);

    std::optional<Readback> whole = Read(source);
    ASSERT_TRUE(whole);
    const cv::Mat pixels = Decode(source);
    ASSERT_FALSE(pixels.empty());
    // A decode keeps the coefficients of a file of one scan, and they stand for its entropy data.
    JpegBlocks blocks;
    std::string damage;
    DecodeJpeg(source, &damage, &blocks);
    EXPECT_EQ(damage, "");
    const bool kept = !kind.recipe.progressive && kind.recipe.components != 4;
    EXPECT_EQ(blocks.empty(), !kept);
    const int w = kind.recipe.size.width, h = kind.recipe.size.height;
    // Off the grid inside; the whole picture; off the grid up to the far corner; partly outside.
    const std::vector<Rectangle> boxes = {
        {{kind.block.width + 3, kind.block.height + 5}, {w - 9, h - 7}},
        {{0, 0}, {w, h}},
        {{w / 2 + 1, h / 3 + 2}, {w, h}},
        {{-20, 7}, {w / 2, h + 40}},
        {{w - 1, h - 1}, {w, h}},
    };
    for (const Rectangle& box : boxes) {
      SCOPED_TRACE(::testing::Message() << box.Min << " " << box.Max);
      const Rectangle asked{{std::max(box.Min.x, 0), std::max(box.Min.y, 0)},
                            {std::min(box.Max.x, w), std::min(box.Max.y, h)}};
      std::optional<JpegCut> cut = CutJpeg(source, box, &error);
      ASSERT_TRUE(cut) << error;
      EXPECT_EQ(cut->cut.Max, asked.Max);
      EXPECT_EQ(cut->cut.Min.x % kind.block.width, 0);
      EXPECT_EQ(cut->cut.Min.y % kind.block.height, 0);
      EXPECT_LE(cut->cut.Min.x, asked.Min.x);
      EXPECT_LE(cut->cut.Min.y, asked.Min.y);
      EXPECT_GT(cut->cut.Min.x, asked.Min.x - kind.block.width);
      EXPECT_GT(cut->cut.Min.y, asked.Min.y - kind.block.height);

      if (kept) {
        std::optional<JpegCut> again = CutJpeg(source, box, &error, &blocks);
        ASSERT_TRUE(again) << error;
        EXPECT_EQ(again->cut, cut->cut);
        EXPECT_TRUE(again->bytes == cut->bytes) << "the cut from the kept blocks differs";
      }

      const std::string bytes = Bytes(cut->bytes);
      EXPECT_EQ(JpegDamage(bytes), std::nullopt);
      std::optional<Readback> part = Read(bytes);
      ASSERT_TRUE(part);
      EXPECT_EQ(part->size,
                cv::Size(cut->cut.Max.x - cut->cut.Min.x, cut->cut.Max.y - cut->cut.Min.y));
      EXPECT_EQ(part->space, whole->space);
      EXPECT_EQ(part->progressive, whole->progressive);
      EXPECT_EQ(part->sampling, whole->sampling);
      EXPECT_EQ(part->quant, whole->quant);
      EXPECT_EQ(part->markers, whole->markers);

      // Component c's blocks start at the cut's Min in that component's own sampling.
      cv::Size most(1, 1);
      for (const cv::Size& s : whole->sampling)
        most = {std::max(most.width, s.width), std::max(most.height, s.height)};
      for (size_t c = 0; c < whole->sampling.size(); ++c) {
        const int x0 = cut->cut.Min.x / 8 * whole->sampling[c].width / most.width;
        const int y0 = cut->cut.Min.y / 8 * whole->sampling[c].height / most.height;
        const cv::Size pb = part->blocks[c], wb = whole->blocks[c];
        ASSERT_LE(x0 + pb.width, wb.width);
        ASSERT_LE(y0 + pb.height, wb.height);
        int differing = 0;
        for (int r = 0; r < pb.height; ++r)
          for (int b = 0; b < pb.width; ++b)
            differing +=
                std::memcmp(&part->coefficients[c][(r * pb.width + b) * DCTSIZE2],
                            &whole->coefficients[c][((y0 + r) * wb.width + x0 + b) * DCTSIZE2],
                            DCTSIZE2 * sizeof(JCOEF)) != 0;
        EXPECT_EQ(differing, 0) << "component " << c;
      }

      const cv::Mat decoded = Decode(bytes);
      const cv::Rect region(cut->cut.Min, cut->cut.Max);
      ASSERT_EQ(decoded.size(), region.size());
      EXPECT_EQ(cv::norm(decoded, pixels(region), cv::NORM_INF), 0);
    }
  }
}

// The orientation tag is found in either byte order; a value out of range, a cut-off EXIF body and
// an EXIF body of another kind read as 1, and never fail the headers.
TEST(ReadJpegLayout, ReadsTheOrientationAndSurvivesBrokenExif) {
  struct Case {
    std::string app1;
    int expected;
  };
  std::vector<Case> cases;
  for (int o = 1; o <= 8; ++o) {
    cases.push_back({Exif(o, true), o});
    cases.push_back({Exif(o, false), o});
  }
  cases.push_back({Exif(9, true), 1});
  cases.push_back({Exif(0, false), 1});
  // Cut off before the orientation entry ends, and after it (only the next IFD's offset lost).
  const std::string six = Exif(6, true);
  for (size_t n : {6, 10, 14, 20, 38, 39}) cases.push_back({six.substr(0, n), 1});
  for (size_t n : {40, 43}) cases.push_back({six.substr(0, n), 6});
  std::string far = six;
  far[10] = '\x7f';  // IFD0 beyond the segment
  cases.push_back({far, 1});
  far.replace(10, 4, 4, '\xff');  // and at the largest offset there is
  cases.push_back({far, 1});
  std::string many = six;
  many[14] = '\xff';  // more entries than the segment holds
  cases.push_back({many, 6});
  cases.push_back({many.substr(0, 28), 1});
  cases.push_back({"Exif\0\0MM\0\x2b\0\0\0\x08", 1});
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.app1.size() << " bytes, " << c.expected);
    std::string error;
    std::optional<JpegLayout> layout =
        ReadJpegLayout(Encode({{40, 24}, 3, {2, 2}, false, 90, {{JPEG_APP0 + 1, c.app1}}}), &error);
    ASSERT_TRUE(layout) << error;
    EXPECT_EQ(layout->orientation, c.expected);
  }
}

// The quality rule is inverted for tables libjpeg made at any quality, baseline or not; a table of
// another shape gives 0.
TEST(ReadJpegLayout, EstimatesTheQualityTheTablesWereMadeAt) {
  for (int q : {1, 5, 24, 50, 51, 90, 97, 99, 100}) {
    SCOPED_TRACE(q);
    std::optional<JpegLayout> layout =
        ReadJpegLayout(Encode({{16, 16}, 1, {1, 1}, false, q, {}}), nullptr);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->quality, q);
  }
  // A table unlike the standard's: every step 1 at the low frequencies, 255 at the high ones.
  std::string file = Encode({{16, 16}, 1, {1, 1}, false, 90, {}});
  size_t dqt = file.find("\xff\xdb");
  ASSERT_NE(dqt, std::string::npos);
  for (int i = 0; i < 64; ++i) file[dqt + 5 + i] = i < 32 ? '\x01' : '\xff';
  std::optional<JpegLayout> layout = ReadJpegLayout(file, nullptr);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->quality, 0);
}

// Each orientation maps a marked box as cv::rotate and cv::flip move the marked pixels, and back.
TEST(Orientation, MapsBoxesAsThePictureIsTurnedAndBack) {
  const cv::Size stored(7, 4);
  auto shown = [](const cv::Mat& m, int o) {
    cv::Mat out;
    switch (o) {
      case 2:
        cv::flip(m, out, 1);
        break;
      case 3:
        cv::rotate(m, out, cv::ROTATE_180);
        break;
      case 4:
        cv::flip(m, out, 0);
        break;
      case 5:
        cv::transpose(m, out);
        break;
      case 6:
        cv::rotate(m, out, cv::ROTATE_90_CLOCKWISE);
        break;
      case 7:
        cv::transpose(m, out);
        cv::flip(out, out, -1);
        break;
      case 8:
        cv::rotate(m, out, cv::ROTATE_90_COUNTERCLOCKWISE);
        break;
      default:
        out = m.clone();
    }
    return out;
  };
  const std::vector<Rectangle> boxes = {
      {{0, 0}, {7, 4}}, {{1, 0}, {3, 2}}, {{4, 1}, {7, 4}}, {{6, 3}, {7, 4}}, {{2, 1}, {5, 3}}};
  for (int o = 0; o <= 9; ++o) {
    const int as = o >= 1 && o <= 8 ? o : 1;
    EXPECT_EQ(UprightSize(stored, o), shown(cv::Mat(stored, CV_8U), as).size()) << o;
    for (const Rectangle& box : boxes) {
      SCOPED_TRACE(::testing::Message() << "orientation " << o << " " << box.Min << " " << box.Max);
      cv::Mat marked = cv::Mat::zeros(stored, CV_8U);
      marked(cv::Rect(box.Min, box.Max)) = 255;
      const cv::Rect expected = cv::boundingRect(shown(marked, as));
      const Rectangle up = UprightFromStored(box, stored, o);
      EXPECT_EQ(up, (Rectangle{expected.tl(), expected.br()}));
      EXPECT_EQ(StoredFromUpright(up, stored, o), box);
    }
    // Both clamp to the picture they are given in before mapping.
    const cv::Size upright = UprightSize(stored, o);
    EXPECT_EQ(UprightFromStored({{-5, -5}, {50, 50}}, stored, o),
              (Rectangle{{0, 0}, {upright.width, upright.height}}));
    EXPECT_EQ(StoredFromUpright({{-5, -5}, {50, 50}}, stored, o), (Rectangle{{0, 0}, {7, 4}}));
  }
}

// A file cut short in its scan, with garbage in its entropy data, with headers only, or no JPEG at
// all is told in the decoder's words, and not cut.
TEST(JpegDamage, TellsDamageInTheDecodersWordsAndCutJpegRefusesIt) {
  const std::string baseline = Encode({{120, 96}, 3, {2, 2}, false, 90, {kComment}});
  const std::string progressive = Encode({{120, 96}, 3, {2, 2}, true, 90, {kComment}});
  auto scan_start = [](const std::string& f) {
    return f.rfind("\xff\xda") + 14;
  };  // past a 3-component SOS
  auto garbled = [&](std::string f) {
    size_t at = scan_start(f) + (f.size() - scan_start(f)) / 3;
    for (int i = 0; i < 48; ++i) f[at + i] = static_cast<char>((i * 73 + 41) % 255);
    return f;
  };
  struct Case {
    const char* name;
    std::string file;
    std::string words;  // the start of the decoder's message
  };
  const std::vector<Case> cases = {
      {"baseline cut short", baseline.substr(0, baseline.size() * 3 / 5),
       "Premature end of JPEG file"},
      {"progressive cut short", progressive.substr(0, progressive.size() * 3 / 5),
       "Premature end of JPEG file"},
      {"baseline garbled", garbled(baseline), "Corrupt JPEG data"},
      {"headers only", baseline.substr(0, baseline.find("\xff\xda")), "Premature end of JPEG file"},
      {"scan header only", baseline.substr(0, scan_start(baseline)), "Premature end of JPEG file"},
      {"no end", baseline.substr(0, baseline.size() - 2), "Premature end of JPEG file"},
      {"text", "this is not a picture", "Not a JPEG file"},
      {"empty", "", "Empty input file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> damage = JpegDamage(c.file);
    ASSERT_TRUE(damage);
    EXPECT_EQ(damage->rfind(c.words, 0), 0u) << *damage;
    std::string error;
    EXPECT_FALSE(CutJpeg(c.file, {{8, 8}, {40, 40}}, &error));
    EXPECT_EQ(error, *damage);
    std::string words;
    EXPECT_TRUE(DecodeJpeg(c.file, &words).empty());
    EXPECT_EQ(words, *damage);
  }
}

// Pixels made anew are encoded like their source: its sampling, scan mode and segments in order,
// at the quality asked, with the EXIF orientation set upright and nothing else of the segments
// changed.
TEST(EncodeLikeJpeg, KeepsTheSourcesSamplingScansAndSegmentsWithTheOrientationUpright) {
  for (const Kind& kind : Kinds()) {
    if (kind.recipe.components == 4) continue;
    SCOPED_TRACE(kind.name);
    const std::string file = Encode(kind.recipe);
    std::optional<Readback> source = Read(file);
    ASSERT_TRUE(source);
    cv::Mat pixels = Pattern({40, 30}, kind.recipe.components);
    std::string error;
    auto made = EncodeLikeJpeg(file, pixels, 63, &error);
    ASSERT_TRUE(made) << error;
    std::optional<Readback> back = Read(Bytes(*made));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size, pixels.size());
    EXPECT_EQ(back->progressive, source->progressive);
    ASSERT_EQ(back->sampling.size(), source->sampling.size());
    if (kind.recipe.components == 3) {
      EXPECT_EQ(back->sampling[0], source->sampling[0]);
    }
    EXPECT_EQ(ReadJpegLayout(Bytes(*made), nullptr)->quality, 63);
    EXPECT_EQ(ReadJpegLayout(Bytes(*made), nullptr)->orientation, 1);
    ASSERT_EQ(back->markers.size(), source->markers.size());
    for (size_t i = 0; i < back->markers.size(); ++i) {
      const Marker &was = source->markers[i], &is = back->markers[i];
      EXPECT_EQ(is.code, was.code) << i;
      if (was.data.starts_with(std::string("Exif\0\0", 6)) && kind.orientation != 1) {
        EXPECT_NE(is.data, was.data) << "the orientation is set upright";
        EXPECT_EQ(is.data.size(), was.data.size());
      } else {
        EXPECT_EQ(is.data, was.data) << i;
      }
    }
  }
  std::string error;
  EXPECT_FALSE(EncodeLikeJpeg("not a JPEG", Pattern({8, 8}, 3), 90, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(EncodeLikeJpeg(Encode(Kinds()[0].recipe), cv::Mat(8, 8, CV_16UC3), 90, &error));
}

// The one-pass decode gives the image library's own pixels, turned alike, for every kind and every
// orientation; a four-component file is left to the library.
TEST(DecodeJpeg, GivesTheImageLibrarysPixelsForEveryKindAndOrientation) {
  for (const Kind& kind : Kinds()) {
    for (int orientation = 1; orientation <= 8; ++orientation) {
      Recipe recipe = kind.recipe;
      recipe.markers.erase(std::remove_if(recipe.markers.begin(), recipe.markers.end(),
                                        [](const Marker& m) { return m.code == JPEG_APP0 + 1; }),
                         recipe.markers.end());
      recipe.markers.push_back({JPEG_APP0 + 1, Exif(orientation, orientation % 2 == 0)});
      const std::string file = Encode(recipe);
      SCOPED_TRACE(std::string(kind.name) + " orientation " + std::to_string(orientation));
      std::string damage;
      cv::Mat ours = DecodeJpeg(file, &damage);
      EXPECT_EQ(damage, "");
      if (kind.recipe.components == 4) {
        EXPECT_TRUE(ours.empty());
        continue;
      }
      cv::Mat library = cv::imdecode(std::vector<uchar>(file.begin(), file.end()), cv::IMREAD_COLOR);
      ASSERT_EQ(ours.size(), library.size());
      ASSERT_EQ(ours.type(), library.type());
      EXPECT_EQ(cv::norm(ours, library, cv::NORM_INF), 0);
      // Keeping the coefficients decodes the same pixels.
      JpegBlocks blocks;
      cv::Mat keeping = DecodeJpeg(file, &damage, &blocks);
      ASSERT_EQ(keeping.size(), library.size());
      EXPECT_EQ(cv::norm(keeping, library, cv::NORM_INF), 0);
      EXPECT_EQ(blocks.empty(), kind.recipe.progressive);
    }
  }
}

// Blocks are kept only where they can stand for the file: none for a file with a marker after its
// scan (a cut from blocks copies those before it) or a damaged one; blocks of another shape are
// passed over and the file is read.
TEST(DecodeJpeg, KeepsBlocksOnlyWhereTheyStandForTheFile) {
  const std::string file = Encode(Kinds()[0].recipe);
  std::string late = file;
  late.insert(late.size() - 2, std::string("\xff\xfe\x00\x05" "end", 7));
  JpegBlocks blocks;
  std::string damage;
  EXPECT_FALSE(DecodeJpeg(late, &damage, &blocks).empty());
  EXPECT_EQ(damage, "");
  EXPECT_TRUE(blocks.empty());

  std::string cut_short = file.substr(0, file.size() * 2 / 3);
  EXPECT_TRUE(DecodeJpeg(cut_short, &damage, &blocks).empty());
  EXPECT_NE(damage, "");
  EXPECT_TRUE(blocks.empty());

  DecodeJpeg(Encode(Kinds()[2].recipe), &damage, &blocks);  // 4:4:4, another size
  ASSERT_FALSE(blocks.empty());
  std::string error;
  const Rectangle box{{20, 20}, {120, 90}};
  std::optional<JpegCut> read = CutJpeg(file, box, &error);
  std::optional<JpegCut> passed_over = CutJpeg(file, box, &error, &blocks);
  ASSERT_TRUE(read && passed_over) << error;
  EXPECT_TRUE(read->bytes == passed_over->bytes);
}

// A box that covers nothing of the picture is refused, and so is a header claiming more pixels than
// this reads, before anything is allocated for them.
TEST(CutJpeg, RefusesEmptyBoxesAndHugeClaims) {
  const std::string file = Encode({{40, 30}, 3, {2, 2}, false, 90, {}});
  std::string error;
  for (const Rectangle& box : std::vector<Rectangle>{
           {{10, 10}, {10, 20}}, {{40, 0}, {60, 30}}, {{-9, -9}, {0, 0}}, {{20, 20}, {5, 5}}}) {
    error.clear();
    EXPECT_FALSE(CutJpeg(file, box, &error));
    EXPECT_FALSE(error.empty());
  }
  // The frame header's height and width set to 60000 x 60000.
  std::string huge = file;
  size_t sof = huge.find("\xff\xc0");
  ASSERT_NE(sof, std::string::npos);
  huge[sof + 5] = huge[sof + 7] = '\xea';
  huge[sof + 6] = huge[sof + 8] = '\x60';
  EXPECT_EQ(ReadJpegLayout(huge, &error), std::nullopt);
  EXPECT_NE(error.find("more pixels"), std::string::npos) << error;
  ASSERT_TRUE(JpegDamage(huge));
  EXPECT_FALSE(CutJpeg(huge, {{0, 0}, {10, 10}}, &error));
}

}  // namespace
}  // namespace outcrop

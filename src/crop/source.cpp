#include "crop/source.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "codec/bmp_cut.h"
#include "codec/jpeg_cut.h"
#include "codec/png_cut.h"
#include "util/files.h"
#include "util/paths.h"
#include "util/picture.h"
#include "util/picture_size.h"

namespace outcrop {
namespace {

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);
constexpr int kDefaultQuality = 95;  // what a JPEG cut-out is encoded at when the source's is unknown

enum class Format { kOther, kJpeg, kPng, kBmp, kTiff, kWebp };

Format FormatOf(std::string_view bytes) {
  if (bytes.starts_with("\xff\xd8\xff")) return Format::kJpeg;
  if (bytes.starts_with(kPngSignature)) return Format::kPng;
  if (bytes.starts_with("BM")) return Format::kBmp;
  if (bytes.starts_with(std::string_view("II*\0", 4)) ||
      bytes.starts_with(std::string_view("MM\0*", 4)))
    return Format::kTiff;
  if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP")
    return Format::kWebp;
  return Format::kOther;
}

// The format a cut-out's name asks the encoder for, by its extension in any letter case.
Format FormatNamed(const std::string& file) {
  std::string name = BaseName(file);
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return Format::kOther;
  std::string ext = name.substr(dot + 1);
  for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (ext == "jpg" || ext == "jpeg") return Format::kJpeg;
  if (ext == "png") return Format::kPng;
  if (ext == "bmp") return Format::kBmp;
  if (ext == "tif" || ext == "tiff") return Format::kTiff;
  if (ext == "webp") return Format::kWebp;
  return Format::kOther;
}

std::optional<std::string> DamageOf(std::string_view bytes) {
  switch (FormatOf(bytes)) {
    case Format::kJpeg: return JpegDamage(bytes);
    case Format::kPng: return PngDamage(bytes);
    case Format::kBmp: return BmpDamage(bytes);
    default: break;
  }
  return std::nullopt;
}

// The size a TIFF or WebP claims, within the pixel limit.
bool OtherWithinLimit(std::string_view bytes) {
  std::optional<ClaimedSize> size;
  if (std::optional<TiffFacts> t = ReadTiffFacts(bytes)) size = t->size;
  if (std::optional<WebpFacts> w = ReadWebpFacts(bytes)) size = w->size;
  return size && size->width > 0 && size->height > 0 &&
         size->width * size->height <= kMaxPicturePixels;
}

// A TIFF or WebP decoded by the image library as flags ask; no picture when it refuses.
cv::Mat DecodeOther(std::string_view bytes, int flags) {
  if (!OtherWithinLimit(bytes)) return cv::Mat();
  try {
    return cv::imdecode(
        cv::Mat(1, static_cast<int>(bytes.size()), CV_8U, const_cast<char*>(bytes.data())), flags);
  } catch (const cv::Exception&) {
    return cv::Mat();
  }
}

// A TIFF or WebP cut as its own kind: the library's own decode of every channel at its own depth,
// the box's pixels, encoded in the same format with the source's compression and resolution (a
// TIFF) or losslessly when the source is (a WebP; else at quality 90).
EncodedCutOut CutOther(std::string_view bytes, Format format, const Rectangle& place) {
  cv::Mat whole = DecodeOther(bytes, cv::IMREAD_UNCHANGED);
  if (whole.empty()) return std::nullopt;
  Rectangle r = DealRect(place, SizeList(whole));
  if (r.Max.x <= r.Min.x || r.Max.y <= r.Min.y) return std::nullopt;
  cv::Mat box = CutRegion(whole, r);
  std::vector<int> params;
  const char* ext = ".tif";
  if (format == Format::kTiff) {
    std::optional<TiffFacts> t = ReadTiffFacts(bytes);
    if (!t) return std::nullopt;
    // The compressions the library writes; anything else becomes LZW, its default.
    if (t->compression == 1 || t->compression == 5 || t->compression == 8 ||
        t->compression == 32946)
      params.insert(params.end(), {cv::IMWRITE_TIFF_COMPRESSION, t->compression});
    if (t->x_resolution > 0 && t->y_resolution > 0) {
      params.insert(params.end(),
                    {cv::IMWRITE_TIFF_RESUNIT, t->resolution_unit, cv::IMWRITE_TIFF_XDPI,
                     static_cast<int>(std::lround(t->x_resolution)), cv::IMWRITE_TIFF_YDPI,
                     static_cast<int>(std::lround(t->y_resolution))});
    }
  } else {
    ext = ".webp";
    std::optional<WebpFacts> w = ReadWebpFacts(bytes);
    if (!w) return std::nullopt;
    if (!w->lossless) params.insert(params.end(), {cv::IMWRITE_WEBP_QUALITY, 90});
  }
  std::vector<uchar> out;
  try {
    if (!cv::imencode(ext, box, out, params)) return std::nullopt;
  } catch (const cv::Exception&) {
    return std::nullopt;
  }
  return out;
}

// Whether the file may hold transparent pixels: a PNG with alpha or tRNS, a TIFF of two or four
// samples, any WebP.
bool MayBeTransparent(Format format, std::string_view bytes) {
  switch (format) {
    case Format::kPng: {
      std::optional<PngLayout> layout = ReadPngLayout(bytes);
      return layout && layout->transparent;
    }
    case Format::kTiff: {
      std::optional<TiffFacts> t = ReadTiffFacts(bytes);
      return t && (t->samples == 2 || t->samples == 4);
    }
    case Format::kWebp: return true;
    default: return false;
  }
}

// A picture with an alpha channel (gray or colour, 8 or 16 bits) as detection sees it: 8-bit
// colour, where each pixel is blended over a flat ground by its alpha, the ground white when the
// opaque pixels are dark on the whole and black otherwise, so that what is transparent reads as
// ground to every detector. Empty when no pixel is transparent (or there is no alpha).
cv::Mat OnFlatGround(const cv::Mat& any) {
  if (any.empty() || (any.channels() != 2 && any.channels() != 4)) return cv::Mat();
  cv::Mat eight;
  if (any.depth() == CV_16U) {
    // The high byte of each sample, as the decode to 8 bits gives it.
    eight.create(any.size(), CV_8UC(any.channels()));
    for (int y = 0; y < any.rows; ++y) {
      const uint16_t* from = any.ptr<uint16_t>(y);
      uchar* to = eight.ptr<uchar>(y);
      for (int i = 0; i < any.cols * any.channels(); ++i) to[i] = static_cast<uchar>(from[i] >> 8);
    }
  } else if (any.depth() == CV_8U) {
    eight = any;
  } else {
    return cv::Mat();
  }
  std::vector<cv::Mat> planes;
  cv::split(eight, planes);
  cv::Mat alpha = planes.back();
  planes.pop_back();
  double least = 255;
  cv::minMaxLoc(alpha, &least);
  if (least >= 255) return cv::Mat();
  cv::Mat colour;
  cv::merge(planes, colour);
  if (colour.channels() == 1) cv::cvtColor(colour, colour, cv::COLOR_GRAY2BGR);
  cv::Mat gray;
  cv::cvtColor(colour, gray, cv::COLOR_BGR2GRAY);
  cv::Mat opaque = alpha >= 128;
  const double mean = cv::countNonZero(opaque) > 0 ? cv::mean(gray, opaque)[0] : 128;
  const int ground = mean < 128 ? 255 : 0;
  for (int y = 0; y < colour.rows; ++y) {
    uchar* p = colour.ptr<uchar>(y);
    const uchar* a = alpha.ptr<uchar>(y);
    for (int x = 0; x < colour.cols; ++x, p += 3) {
      const int w = a[x];
      for (int c = 0; c < 3; ++c)
        p[c] = static_cast<uchar>((p[c] * w + ground * (255 - w) + 127) / 255);
    }
  }
  return colour;
}

}  // namespace

SourceFile ReadSource(const std::string& file, bool keep_bytes, bool more_formats) {
  SourceFile source;
  // A JPEG is read in full anyway (its frame header may come late), and its data is checked
  // before it is decoded: the decoder would fill what is missing or corrupt with gray.
  std::optional<HeldFile> held = HeldFile::Open(file, kMaxPictureFileBytes);
  const Format head = held ? FormatOf(held->Head(8)) : Format::kOther;
  if (!keep_bytes && held && (head == Format::kPng || head == Format::kBmp)) {
    source.colour = ReadImage(file, cv::IMREAD_COLOR);
    if (!source.colour.empty()) return source;
  }
  held.reset();
  std::optional<std::string> bytes = ReadRegularFile(file, kMaxPictureFileBytes);
  if (!bytes) return source;
  const Format format = FormatOf(*bytes);
  if (format == Format::kJpeg) {
    if (!WithinPixelLimit(*bytes)) return source;  // no picture, as the library's decode gives
    // Decoded here in one pass that meets any damage on the way, to the library's own pixels; a
    // four-component file is checked, then left to the library.
    source.colour = DecodeJpeg(*bytes, &source.damage, keep_bytes ? &source.blocks : nullptr);
    if (source.colour.empty() && source.damage.empty()) {
      if (std::optional<std::string> damage = JpegDamage(*bytes)) source.damage = std::move(*damage);
    }
    if (!source.damage.empty()) {
      source.colour.release();
      return source;
    }
  }
  const bool other = more_formats && (format == Format::kTiff || format == Format::kWebp);
  // Cut with lossless, a picture's transparent pixels are its ground for detection: the cut-out
  // keeps them as they are.
  if (keep_bytes && (format == Format::kPng || other) && MayBeTransparent(format, *bytes)) {
    source.colour = OnFlatGround(other ? DecodeOther(*bytes, cv::IMREAD_UNCHANGED)
                                       : DecodeImage(*bytes, cv::IMREAD_UNCHANGED));
  }
  if (source.colour.empty())
    source.colour =
        other ? DecodeOther(*bytes, cv::IMREAD_COLOR) : DecodeImage(*bytes, cv::IMREAD_COLOR);
  // A PNG or BMP the decoder gives up on is damaged when its codec says why.
  if (source.colour.empty() && format != Format::kJpeg) {
    if (std::optional<std::string> damage = DamageOf(*bytes)) source.damage = std::move(*damage);
  }
  if (keep_bytes && !source.colour.empty()) {
    // A JPEG cut from its kept blocks needs only its headers, as does one encoded anew.
    if (!source.blocks.empty() && FormatNamed(file) == Format::kJpeg) {
      bytes->resize(source.blocks.header_bytes);
      bytes->shrink_to_fit();
    }
    source.bytes = std::move(*bytes);
  }
  return source;
}

std::optional<JpegLayout> GridLayout(const std::string& file) {
  if (FormatNamed(file) != Format::kJpeg) return std::nullopt;
  std::optional<std::string> bytes = ReadRegularFile(file, kMaxPictureFileBytes);
  if (!bytes || FormatOf(*bytes) != Format::kJpeg) return std::nullopt;
  return ReadJpegLayout(*bytes, nullptr);
}

std::optional<Rectangle> PlaceIn(const cv::Mat& colour, const cv::Mat& cut) {
  if (cut.empty() || colour.empty() || cut.datastart != colour.datastart ||
      cut.type() != colour.type())
    return std::nullopt;
  cv::Size whole;
  cv::Point at;
  cut.locateROI(whole, at);
  if (whole != colour.size()) return std::nullopt;
  return Rectangle{at, {at.x + cut.cols, at.y + cut.rows}};
}

namespace {

// The JPEG's layout when the file is a JPEG and its name says so.
std::optional<JpegLayout> LayoutOf(const std::string& file, const SourceFile& source) {
  if (FormatOf(source.bytes) != Format::kJpeg || FormatNamed(file) != Format::kJpeg)
    return std::nullopt;
  return ReadJpegLayout(source.bytes, nullptr);
}

// The cut-out of place made from the file's own data, when its codec can make it.
std::optional<LosslessCut> CutAsStored(const std::string& file, const SourceFile& source,
                                       const Rectangle& place) {
  const Format format = FormatOf(source.bytes);
  if (format == Format::kOther || format != FormatNamed(file)) return std::nullopt;
  Rectangle cut = place;
  EncodedCutOut bytes;
  std::string error;
  switch (format) {
    case Format::kJpeg:
      if (std::optional<JpegLayout> layout = ReadJpegLayout(source.bytes, nullptr)) {
        Rectangle stored = StoredFromUpright(place, layout->stored, layout->orientation);
        if (std::optional<JpegCut> j = CutJpeg(source.bytes, stored, &error, &source.blocks)) {
          bytes = std::move(j->bytes);
          cut = UprightFromStored(j->cut, layout->stored, layout->orientation);
        }
      }
      break;
    case Format::kPng: bytes = CutPng(source.bytes, place, &error); break;
    case Format::kBmp: bytes = CutBmp(source.bytes, place, &error); break;
    case Format::kTiff:
    case Format::kWebp: bytes = CutOther(source.bytes, format, place); break;
    case Format::kOther: break;
  }
  if (!bytes) return std::nullopt;
  LosslessCut out;
  out.bytes = std::move(bytes);
  out.cut = cut;
  return out;
}

// cut's pixels encoded anew: a JPEG like its source, anything else as EncodeCutOut does.
LosslessCut EncodedAnew(const std::string& file, const SourceFile& source, const cv::Mat& cut,
                        const Rectangle& place) {
  LosslessCut out;
  out.cut = place;
  out.reencoded = true;
  if (std::optional<JpegLayout> layout = LayoutOf(file, source)) {
    out.quality = layout->quality > 0 ? layout->quality : kDefaultQuality;
    cv::Mat pixels = cut;
    if (layout->components == 1 && cut.channels() == 3)
      cv::cvtColor(cut, pixels, cv::COLOR_BGR2GRAY);  // a gray source stays gray
    out.bytes = EncodeLikeJpeg(source.bytes, pixels, out.quality, nullptr);
    if (out.bytes) return out;
    out.quality = 0;
  }
  out.bytes = EncodeCutOut(file, cut);
  return out;
}

}  // namespace

LosslessCut LosslessCutAt(const std::string& file, const SourceFile& source,
                          const Rectangle& place) {
  if (std::optional<LosslessCut> made = CutAsStored(file, source, place)) return std::move(*made);
  const Format format = FormatOf(source.bytes);
  cv::Mat colour = format == Format::kTiff || format == Format::kWebp
                       ? DecodeOther(source.bytes, cv::IMREAD_COLOR)
                       : DecodeImage(source.bytes, cv::IMREAD_COLOR);
  if (colour.empty()) return LosslessCut{std::nullopt, place, true, 0};
  Rectangle clamped = DealRect(place, SizeList(colour));
  return EncodedAnew(file, source, CutRegion(colour, clamped), place);
}

LosslessCut LosslessCutOut(const std::string& file, const SourceFile& source,
                           const cv::Mat& colour, const cv::Mat& cut) {
  std::optional<Rectangle> place = PlaceIn(colour, cut);
  if (place) {
    if (std::optional<LosslessCut> made = CutAsStored(file, source, *place)) return std::move(*made);
  }
  return EncodedAnew(file, source, cut, place ? *place : Rectangle{{0, 0}, {cut.cols, cut.rows}});
}

}  // namespace outcrop

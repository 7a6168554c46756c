/*
 * Turns the results of a run into the JSON the page reads, tells a whole frame from a real cut-out
 * and makes the thumbnails. OutcomesJson writes the run's own fields and then calls
 * FileOutcomeJson for each file, which leaves the optional parts to the helpers above it. Most
 * helpers append to one growing text and start with a comma, so they may only follow a first
 * field. The whole share reported to the page is read from the same tuning record that
 * CoversWholeFrame compares with.
 */
#include "control/outcomes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "detect/tuning.h"
#include "http/json_text.h"
#include "util/base64.h"

namespace outcrop {
namespace {

constexpr int kThumbQuality = 80;

void AppendSize(std::string& out, const char* key, cv::Size size) {
  // A size of zero means not known, and then the key is left out altogether.
  if (size.area() <= 0) return;
  out += ",\"";
  out += key;
  out += "\":[" + std::to_string(size.width) + "," + std::to_string(size.height) + "]";
}

// Appended piece by piece: GCC 12 warns falsely (-Wrestrict) of a text put in front of a
// temporary string ("[" + std::to_string(…)) once that is inlined here.
void AppendBox(std::string& out, const int box[4]) {
  out += '[';
  for (int i = 0; i < 4; ++i) {
    if (i > 0) out += ',';
    out += std::to_string(box[i]);
  }
  out += ']';
}

void AppendPlaces(std::string& out, const std::vector<FileOutcome::Place>& places) {
  out += ",\"pieces\":[";
  for (size_t i = 0; i < places.size(); ++i) {
    const FileOutcome::Place& p = places[i];
    out += i > 0 ? ",{\"box\":" : "{\"box\":";
    AppendBox(out, p.box);
    // Angle and size are written for straightened cut-outs only; an upright one is fully told by
    // its box.
    if (p.turned) {
      char angle[32];
      std::snprintf(angle, sizeof angle, "%.2f", p.angle);
      out += std::string(",\"angle\":") + angle + ",\"size\":[" + std::to_string(p.size.width) +
             "," + std::to_string(p.size.height) + "]";
    }
    if (p.has_cut_box) {
      out += ",\"cut_box\":";
      AppendBox(out, p.cut_box);
    }
    out += "}";
  }
  out += "]";
}

// A share 0..1 with three decimals.
std::string Decimal3(double v) {
  char text[16];
  // The clamp also bounds the length: the longest text is five characters, such as "1.000".
  std::snprintf(text, sizeof text, "%.3f", std::clamp(v, 0.0, 1.0));
  return text;
}

// What a run with the options beyond the chain adds to a file's object.
void AppendChoice(std::string& out, const FileOutcome& file) {
  if (!file.chosen) return;
  if (!file.places.empty()) {
    out += ",\"box\":";
    AppendBox(out, file.places[0].box);
  }
  if (file.numbered) out += ",\"objects\":" + std::to_string(file.places.size());
  // found is above zero only when the cap cut the list: 20 places of 35 objects give
  // "objects":20,"found":35.
  if (file.numbered && file.found > 0) out += ",\"found\":" + std::to_string(file.found);
  bool turned = !file.places.empty() && file.places[0].turned;
  // A single upright cut-out needs no list, since "box" above already says where it lies.
  if (file.numbered || turned) AppendPlaces(out, file.places);
  if (file.settings.empty()) return;
  // The settings are JSON already and go in unquoted; anything but valid JSON here would break the
  // whole answer.
  out += ",\"settings\":" + file.settings;
  out += file.suggested ? ",\"suggested\":true" : ",\"suggested\":false";
  out += ",\"reason\":";
  AppendJsonString(out, file.reason);
  if (!file.judged) return;
  out += ",\"confidence\":" + Decimal3(file.confidence);
  // Negative means there is no rival cut. Decimal3 would clamp that to 0.000, which reads as a
  // tie, so the key is left out.
  if (file.lead >= 0) out += ",\"lead\":" + Decimal3(file.lead);
  out += file.review ? ",\"review\":true" : ",\"review\":false";
}

}  // namespace

const char* OutcomeName(Outcome kind) {
  // In the order of the enumeration.
  static constexpr const char* kNames[] = {"pending",     "cropped",   "whole frame",
                                           "unreadable",  "unwritable", "stopped",
                                           "not reached", "cancelled", "no object found",
                                           "damaged"};
  // Stops the build when a kind is added without a name. It checks the count only, so the order
  // must be kept by hand.
  static_assert(std::size(kNames) == static_cast<size_t>(kLastOutcome) + 1);
  auto i = static_cast<size_t>(kind);
  // A value outside the enumeration reads as "pending" instead of reaching past the table.
  return i < std::size(kNames) ? kNames[i] : kNames[0];
}

bool CoversWholeFrame(cv::Size cut, cv::Size source) {
  // The judge's whole share in thousandths, so that the comparison is of whole numbers without
  // rounding (98 %: 1000 × cut ≥ 980 × source).
  constexpr long long kPerMille = 1000;
  // Rounded, not truncated, as a share such as 0.98 has no exact binary form. At 980, a cut of
  // 400x324 from 400x328 gives 129,600,000 against 128,576,000 and is whole; 400x320 gives
  // 128,000,000 and is not.
  const long long share = std::llround(CurrentTuning().judge.whole_share * kPerMille);
  // Without the test for an empty source, 0 >= 0 would make nothing at all a whole frame.
  return source.area() > 0 &&
         kPerMille * static_cast<long long>(cut.area()) >= share * static_cast<long long>(source.area());
}

Outcome MadeOutcome(cv::Size cut, cv::Size source) {
  return CoversWholeFrame(cut, source) ? Outcome::kWholeFrame : Outcome::kCropped;
}

std::string ThumbJpeg(const cv::Mat& image, int side) {
  if (image.empty()) return "";
  int longer = std::max(image.cols, image.rows);
  // Shares the image's pixels without copying; a cut-out within the side is encoded at its own
  // size.
  cv::Mat small = image;
  if (longer > side) {
    double scale = static_cast<double>(side) / longer;
    // Adding 0.5 rounds to the nearest pixel, and the lower bound keeps thin strips alive: 4000x3
    // at side 128 gives a height of 0.096, which becomes 1.
    cv::Size size(std::clamp(static_cast<int>(image.cols * scale + 0.5), 1, side),
                  std::clamp(static_cast<int>(image.rows * scale + 0.5), 1, side));
    // A cut-out of many times the side is first averaged over whole blocks of pixels, which
    // OpenCV does in one quick pass, and only that copy is averaged to the thumbnail's size: the
    // same look, at a third of the time of averaging a 12 MP cut-out straight to it.
    const int block = longer / (2 * side);
    cv::Mat blocks = image;
    // For 3053x2644 at side 128 the block is 11, which leaves about 278x240, still some twice the
    // thumbnail for the second pass to average. A shorter side below one block could shrink to
    // nothing, so such strips skip this pass.
    if (block >= 2 && std::min(image.cols, image.rows) >= block)
      cv::resize(image, blocks, cv::Size(), 1.0 / block, 1.0 / block, cv::INTER_AREA);
    cv::resize(blocks, small, size, 0, 0, cv::INTER_AREA);
  }
  std::vector<uchar> bytes;
  // The encoder may report failure by its return value or by throwing; both become the empty text
  // that means no thumbnail.
  try {
    if (!cv::imencode(".jpg", small, bytes, {cv::IMWRITE_JPEG_QUALITY, kThumbQuality})) return "";
  } catch (const cv::Exception&) {
    return "";
  }
  return std::string(bytes.begin(), bytes.end());
}

std::string FileOutcomeJson(const FileOutcome& file, bool inline_thumb) {
  std::string out = "{\"path\":";
  AppendJsonString(out, file.path);
  out += ",\"outcome\":";
  AppendJsonString(out, OutcomeName(file.kind));
  AppendSize(out, "source", file.source);
  AppendSize(out, "cut", file.cut);
  if (file.by_hand) out += ",\"by_hand\":true";
  AppendChoice(out, file);
  if (file.kind == Outcome::kDamaged) {
    out += ",\"reason\":";
    AppendJsonString(out, file.damage);
  }
  if (file.lossless && file.kind != Outcome::kDamaged && file.cut.area() > 0) {
    // AppendChoice has already written "box" when the file is chosen and has places; the test
    // keeps the key from appearing twice.
    if (file.placed && (!file.chosen || file.places.empty())) {
      out += ",\"box\":";
      AppendBox(out, file.asked_box);
    }
    if (file.placed) {
      out += ",\"cut_box\":";
      AppendBox(out, file.cut_box);
    }
    if (file.reencoded) {
      // Without a known quality the object is empty, but its presence still says the pixels were
      // encoded anew.
      out += file.quality > 0 ? ",\"reencoded\":{\"quality\":" + std::to_string(file.quality) + "}"
                              : std::string(",\"reencoded\":{}");
    }
  }
  if (inline_thumb) {
    out += ",\"thumb\":";
    std::string text;
    Base64EncodeTo(file.thumb, text);
    AppendJsonString(out, text);
    if (!file.more_thumbs.empty()) {
      out += ",\"thumbs\":[";
      for (size_t i = 0; i < file.more_thumbs.size(); ++i) {
        if (i > 0) out += ',';
        // One buffer serves all the thumbnails and is emptied before each.
        text.clear();
        Base64EncodeTo(file.more_thumbs[i], text);
        AppendJsonString(out, text);
      }
      out += "]";
    }
  } else {
    // Only a flag here, which keeps the answer for a long run small.
    out += file.thumb.empty() ? ",\"thumb\":false" : ",\"thumb\":true";
  }
  return out + "}";
}

std::string OutcomesJson(const RunOutcomes& run) {
  std::string out = run.running ? "{\"running\":true" : "{\"running\":false";
  out += ",\"run\":" + std::to_string(run.number) + ",\"dir\":";
  AppendJsonString(out, run.dir);
  if (run.listing_cut_short) out += ",\"walk\":\"budget\"";
  char shares[64];
  const JudgeParams& judge = CurrentTuning().judge;
  // Both keys with the longest numbers %g can write come to 56 characters, within the buffer; a
  // longer key or another field needs a new count.
  std::snprintf(shares, sizeof shares, ",\"whole_share\":%g,\"speck_share\":%g", judge.whole_share,
                judge.speck_share);
  out += shares;
  out += ",\"kinds\":[";
  // Runs up to and including kLastOutcome, so a name's place in the list equals its value in the
  // enumeration.
  for (int k = 0; k <= static_cast<int>(kLastOutcome); ++k) {
    if (k > 0) out += ',';
    AppendJsonString(out, OutcomeName(static_cast<Outcome>(k)));
  }
  out += "],\"files\":[";
  for (size_t i = 0; i < run.files.size(); ++i) {
    if (i > 0) out += ',';
    out += FileOutcomeJson(run.files[i], false);
  }
  return out + "]}";
}

}  // namespace outcrop

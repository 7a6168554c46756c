/*
 * Turns cut-outs and true prints into figures in three stages. ScorePage pairs them through
 * MatchCuts, counts hits, misses and false cut-outs, and measures angle, size and content for
 * straightened matches. SumPages adds the counts and joins the pages' lists of errors, so a run's
 * median and worst are taken over its single prints and not over page averages. The printing
 * functions then work from those sums, going back to the pages only for the notes and the split by
 * ground.
 */
#include "scene_scan_score.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <opencv2/imgproc.hpp>
#include <tuple>

#include "scene_locate.h"

namespace outcrop_bench {

namespace {

// The least overlap that counts as a match. Two 100x100 boxes set 33 px apart sideways share 6700
// of 13300 px, 0.504, and match; at 34 px it is 6600 of 13400, 0.493, and they do not.
constexpr double kMatchIoU = 0.5;
constexpr int kContentSide = 96;  // the content check compares copies this long

// Mean absolute difference per channel value of two pictures of one print, both brought down to
// the true print's shape at kContentSide pixels on its longer side.
double ContentDifference(const cv::Mat& cut, const cv::Mat& truth) {
  // A 600x400 print gives a scale of 0.16 and copies of 96x64. Both pictures take the true print's
  // shape, so a cut-out a few pixels off in size can still be compared. The floor of 1 keeps a
  // very thin print from rounding to a side of 0, which resize rejects.
  double scale = static_cast<double>(kContentSide) / std::max(truth.cols, truth.rows);
  cv::Size size(std::max(1, cvRound(truth.cols * scale)), std::max(1, cvRound(truth.rows * scale)));
  cv::Mat a, b;
  cv::resize(cut, a, size, 0, 0, cv::INTER_AREA);
  cv::resize(truth, b, size, 0, 0, cv::INTER_AREA);
  // The L1 norm adds up all channels, hence the division by pixels times channels. Copies of 96x64
  // in three channels hold 18432 values, so a sum of 36864 is a difference of 2.0 on the 0 to 255
  // scale.
  return cv::norm(a, b, cv::NORM_L1) / (static_cast<double>(a.total()) * a.channels());
}

std::string BoxText(const cv::Rect& r) {
  char text[64];
  std::snprintf(text, sizeof text, "%d,%d %dx%d", r.x, r.y, r.width, r.height);
  return text;
}

// The figures of a matched straightened cut-out, into the page's score.
void ScoreStraightened(const ScanCut& c, const TruthObject& t, const cv::Mat& source, PageScore& s,
                       std::string& note) {
  // The file's real size is preferred; the reported one serves only when there is no picture to
  // measure.
  cv::Size got = c.image.empty() ? c.size : c.image.size();
  double residual = std::abs(c.angle - t.angle);
  s.angle_residual.push_back(residual);
  // A print without a true size adds no relative errors, which would divide by zero. The errors
  // are fractions: 606 px against a true 600 is 0.01, and the printing turns it into 1 %.
  if (t.size.area() > 0) {
    s.width_error.push_back(std::abs(got.width - t.size.width) / double(t.size.width));
    s.height_error.push_back(std::abs(got.height - t.size.height) / double(t.size.height));
  }
  char text[160];
  std::snprintf(text, sizeof text, ", angle %.2f (true %.2f), size %dx%d (true %dx%d)", c.angle,
                t.angle, got.width, got.height, t.size.width, t.size.height);
  note += text;
  // Angle and size are already recorded, so a missing file costs only the content figure. That
  // list can therefore be shorter than the list of residuals.
  if (c.image.empty()) return;
  s.content.push_back(ContentDifference(c.image, UprightPrint(source, t)));
  std::snprintf(text, sizeof text, ", content %.1f", s.content.back());
  note += text;
}

// An empty whole gives 0 instead of a division by zero, as for a set without bordered prints.
double Percent(int part, int whole) { return whole ? 100.0 * part / whole : 0; }

// "150dpi 30/31, 300dpi-lid 12/12": prints found by the pages' ground.
std::string FoundByGround(const std::vector<PageScore>& pages) {
  // The map starts each new ground at 0/0 and lists the grounds in alphabetical order.
  std::map<std::string, std::pair<int, int>> counts;
  for (const auto& p : pages) {
    counts[p.ground].first += p.found;
    counts[p.ground].second += p.prints;
  }
  std::string out;
  for (const auto& [ground, c] : counts)
    out += (out.empty() ? "" : ", ") + ground + " " + std::to_string(c.first) + "/" +
           std::to_string(c.second);
  return out;
}

template <typename T>
void Append(std::vector<T>& to, const std::vector<T>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

// Takes its own copy, so sorting leaves the caller's list in its order. For 1, 2, 4, 10 it returns
// (2 + 4) / 2 = 3.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// 0 is also what a perfect run gives, so a caller that must tell the two apart has to test for an
// empty list first.
double Worst(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// Greedy matching: all pairs with enough overlap are listed, then served from the highest IoU
// down. If cut-outs 0 and 1 overlap print 0 by 0.9 and 0.6, the first takes it and the second
// stays at -1 unless another print is free for it.
std::vector<int> MatchCuts(const std::vector<TruthObject>& prints,
                           const std::vector<ScanCut>& cuts) {
  std::vector<std::tuple<double, size_t, size_t>> pairs;  // IoU, cut, print
  for (size_t k = 0; k < cuts.size(); ++k)
    for (size_t j = 0; j < prints.size(); ++j)
      if (double iou = IoU(cuts[k].box, prints[j].box); iou >= kMatchIoU)
        pairs.emplace_back(iou, k, j);
  std::sort(pairs.begin(), pairs.end(),
            [](const auto& a, const auto& b) { return std::get<0>(a) > std::get<0>(b); });
  std::vector<int> match(cuts.size(), -1);
  std::vector<bool> taken(prints.size());
  for (const auto& [iou, k, j] : pairs) {
    // Skipping a pair when either end is used keeps the matching one to one, which the found and
    // false counts rely on.
    if (match[k] >= 0 || taken[j]) continue;
    match[k] = static_cast<int>(j);
    taken[j] = true;
  }
  return match;
}

cv::Mat UprightPrint(const cv::Mat& source, const TruthObject& print) {
  const auto& c = print.corners;
  // The steps on the scan for one pixel to the right and one down in the upright print. They carry
  // both rotation and scale, and need four corners and a size without zeros.
  cv::Point2f across = (c[1] - c[0]) / static_cast<float>(print.size.width);
  cv::Point2f down = (c[3] - c[0]) / static_cast<float>(print.size.height);
  cv::Point2f origin = c[0] + 0.5f * (across + down);  // the first pixel's centre
  // The columns are the two steps and the start. For a 200x100 print with corners 0, 1 and 3 at
  // (9.5, 19.5), (209.5, 19.5) and (9.5, 119.5), the steps are (1, 0) and (0, 1), and output pixel
  // (0, 0) reads the scan at (10, 20).
  cv::Matx23d to_source(across.x, down.x, origin.x, across.y, down.y, origin.y);
  cv::Mat out;
  // The matrix already leads from output to source; without WARP_INVERSE_MAP, OpenCV would invert
  // it first.
  cv::warpAffine(source, out, to_source, print.size, cv::INTER_CUBIC | cv::WARP_INVERSE_MAP,
                 cv::BORDER_REPLICATE);
  return out;
}

PageScore ScorePage(const std::vector<TruthObject>& prints, const std::vector<ScanCut>& cuts,
                    const cv::Mat& source) {
  PageScore s;
  s.name = prints.front().name;
  s.ground = prints.front().ground;
  s.prints = static_cast<int>(prints.size());
  for (const auto& t : prints) s.bordered += t.kind == "bordered";
  std::vector<int> match = MatchCuts(prints, cuts);
  for (size_t k = 0; k < cuts.size(); ++k) {
    const ScanCut& c = cuts[k];
    // Files are checked before matching, so a false cut-out's missing or wrongly sized file counts
    // too. A missing file is not also counted as a size disagreement.
    if (c.image.empty())
      ++s.missing_files;
    else if (c.image.size() != c.size)
      ++s.size_disagreements;
    std::string note = "cut-out " + std::to_string(k + 1) + " at " + BoxText(c.box);
    if (match[k] < 0) {
      ++s.false_cuts;
      s.notes.push_back(note + ": no print");
      continue;
    }
    const TruthObject& t = prints[static_cast<size_t>(match[k])];
    ++s.found;
    s.bordered_found += t.kind == "bordered";
    char text[96];
    std::snprintf(text, sizeof text, ": print %d (%s), IoU %.3f", t.object, t.kind.c_str(),
                  IoU(c.box, t.box));
    note += text;
    // A cut-out that was not straightened is judged by its box alone and adds nothing to the error
    // lists.
    if (c.turned) ScoreStraightened(c, t, source, s, note);
    s.notes.push_back(note);
  }
  // Prints that no cut-out took get a note of their own; they need no counter, being the gap
  // between prints and found.
  for (size_t j = 0; j < prints.size(); ++j)
    if (std::find(match.begin(), match.end(), static_cast<int>(j)) == match.end())
      s.notes.push_back("print " + std::to_string(j) + " (" + prints[j].kind + ") at " +
                        BoxText(prints[j].box) + ": not found");
  return s;
}

ScanFigures SumPages(const std::string& name, const std::vector<PageScore>& pages) {
  ScanFigures f;
  f.name = name;
  f.pages = static_cast<int>(pages.size());
  for (const auto& p : pages) {
    f.prints += p.prints;
    f.found += p.found;
    f.bordered += p.bordered;
    f.bordered_found += p.bordered_found;
    f.false_cuts += p.false_cuts;
    // Clean and complete are separate: a page with 3 of 3 prints found and one false cut-out is
    // complete but not clean.
    f.clean_pages += p.false_cuts == 0;
    f.complete_pages += p.found == p.prints;
    f.missing_files += p.missing_files;
    f.size_disagreements += p.size_disagreements;
    Append(f.angle_residual, p.angle_residual);
    Append(f.width_error, p.width_error);
    Append(f.height_error, p.height_error);
    Append(f.content, p.content);
  }
  return f;
}

void PrintScanFigures(const ScanFigures& f, const std::vector<PageScore>& pages, bool list) {
  if (list)
    for (const auto& p : pages)
      for (const auto& note : p.notes) std::printf("  %-12s %s\n", p.name.c_str(), note.c_str());
  // Every kind other than "bordered" counts as borderless here.
  int borderless = f.prints - f.bordered, borderless_found = f.found - f.bordered_found;
  std::printf(
      "   prints found %d of %d (%.1f %%): white-bordered %d of %d (%.1f %%), borderless %d of %d "
      "(%.1f %%)\n",
      f.found, f.prints, Percent(f.found, f.prints), f.bordered_found, f.bordered,
      Percent(f.bordered_found, f.bordered), borderless_found, borderless,
      Percent(borderless_found, borderless));
  std::printf(
      "   false cut-outs %d; pages with none %d of %d (%.1f %%); pages with every print found %d "
      "(%.1f %%)\n",
      f.false_cuts, f.clean_pages, f.pages, Percent(f.clean_pages, f.pages), f.complete_pages,
      Percent(f.complete_pages, f.pages));
  std::printf("   found by page: %s\n", FoundByGround(pages).c_str());
  // Runs without straightened matches skip these lines, where a median of 0 would read as a
  // perfect result.
  if (!f.angle_residual.empty()) {
    std::printf("   %zu straightened matches: angle residual median %.2f°, worst %.2f°\n",
                f.angle_residual.size(), Median(f.angle_residual), Worst(f.angle_residual));
    std::printf(
        "   size error: width median %.2f %%, worst %.2f %%; height median %.2f %%, worst %.2f "
        "%%\n",
        100 * Median(f.width_error), 100 * Worst(f.width_error), 100 * Median(f.height_error),
        100 * Worst(f.height_error));
  }
  if (!f.content.empty())
    std::printf(
        "   content: mean absolute difference from the print set upright by its corners (%d px "
        "copies) median %.1f, worst %.1f\n",
        kContentSide, Median(f.content), Worst(f.content));
  if (f.missing_files || f.size_disagreements)
    std::printf("   WARNING: %d cut-out files missing, %d not of the size /outcomes reports\n",
                f.missing_files, f.size_disagreements);
}

void PrintScanTable(const std::vector<ScanFigures>& runs) {
  std::printf("\n%-10s %8s %6s %12s %10s %15s %15s %15s %15s %8s %9s\n", "config", "found", "false",
              "pages clean", "all found", "angle° med/max", "width med/max", "height med/max",
              "content med/max", "s/page", "vs first");
  for (const auto& f : runs) {
    // A dash stays wherever the run has no values, so it cannot be mistaken for an error of 0.
    char angle[32] = "-", width[32] = "-", height[32] = "-", content[32] = "-";
    if (!f.content.empty())
      std::snprintf(content, sizeof content, "%.1f/%.1f", Median(f.content), Worst(f.content));
    if (!f.angle_residual.empty()) {
      std::snprintf(angle, sizeof angle, "%.2f/%.2f", Median(f.angle_residual),
                    Worst(f.angle_residual));
      std::snprintf(width, sizeof width, "%.1f/%.1f %%", 100 * Median(f.width_error),
                    100 * Worst(f.width_error));
      std::snprintf(height, sizeof height, "%.1f/%.1f %%", 100 * Median(f.height_error),
                    100 * Worst(f.height_error));
    }
    // Each number's width plus " %" must add up to its heading's width, as 6 + 2 does to 8 for
    // "found". The last column is a ratio: 0.5 s a page against a first run of 0.2 s shows 2.50,
    // and 0 when the first was not timed.
    std::printf("%-10s %6.1f %% %6d %10.1f %% %8.1f %% %15s %15s %15s %15s %8.3f %9.2f\n",
                f.name.c_str(), Percent(f.found, f.prints), f.false_cuts,
                Percent(f.clean_pages, f.pages), Percent(f.complete_pages, f.pages), angle, width,
                height, content, f.per_page,
                runs.front().per_page > 0 ? f.per_page / runs.front().per_page : 0);
  }
}

}  // namespace outcrop_bench

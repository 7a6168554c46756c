// How one run's cut-outs of a scan compare with its prints, and the figures of a run over the
// scan set. A cut-out is matched to at most one print and a print to at most one cut-out, by the
// IoU of the cut-out's upright box with the print's, highest first, from 0.5 up; a cut-out left
// over (a second one of a print, a speck, the lid) is false.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "scene_truth.h"

namespace outcrop_bench {

// One cut-out as the run reports it, with what its file holds.
struct ScanCut {
  cv::Rect box;         // the upright part of the source it covers
  bool turned = false;  // straightened: angle and size are the run's
  double angle = 0;     // degrees it was turned by, atan2 of the print's top edge, y down
  cv::Size size;        // the size the run reports
  std::string file;     // its path
  cv::Mat image;        // the file's pixels; empty when it is missing or unreadable
};

// For each cut-out, the index of the print it is matched to, or -1.
std::vector<int> MatchCuts(const std::vector<TruthObject>& prints,
                           const std::vector<ScanCut>& cuts);

// What one page scored.
struct PageScore {
  std::string name, ground;
  int prints = 0, found = 0, bordered = 0, bordered_found = 0, false_cuts = 0;
  int missing_files = 0, size_disagreements = 0;  // files not there, or not the reported size
  // Per matched straightened cut-out: |angle − true angle|, |width − true| / true, the same for
  // the height, and the mean absolute difference from the print set upright by its corners.
  std::vector<double> angle_residual, width_error, height_error, content;
  std::vector<std::string> notes;  // one line a cut-out or a print missed, for --list
};

// The print cut from the scan as a perfect straightening would: turned upright by its true
// corners to its own size (cubic interpolation, the frame's edge repeated).
cv::Mat UprightPrint(const cv::Mat& source, const TruthObject& print);

// The page's prints against the cut-outs; source is the scan itself, for the content check.
PageScore ScorePage(const std::vector<TruthObject>& prints, const std::vector<ScanCut>& cuts,
                    const cv::Mat& source);

// One run's figures, summed over its pages.
struct ScanFigures {
  std::string name;
  int pages = 0, prints = 0, found = 0, bordered = 0, bordered_found = 0, false_cuts = 0;
  int clean_pages = 0, complete_pages = 0, missing_files = 0, size_disagreements = 0;
  std::vector<double> angle_residual, width_error, height_error, content;
  double per_page = 0;  // seconds; 0 when not timed
};

ScanFigures SumPages(const std::string& name, const std::vector<PageScore>& pages);

// Prints the run's figures (and, with list, every page's notes).
void PrintScanFigures(const ScanFigures& f, const std::vector<PageScore>& pages, bool list);

// The closing table of every run, their seconds per page against the first run's (the plain
// chain's, in a timed set of runs).
void PrintScanTable(const std::vector<ScanFigures>& runs);

// The middle value (the mean of the two middle ones), and the largest; 0 for none.
double Median(std::vector<double> v);
double Worst(const std::vector<double>& v);

}  // namespace outcrop_bench

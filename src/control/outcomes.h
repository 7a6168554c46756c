// What became of each file of a batch run (or of a trial on a few files): cropped, whole frame,
// not read, not written, stopped the run, not reached, cancelled; with the sizes and a small
// thumbnail of each cut-out, so that the page can show every result, not only a tick.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace outcrop {

enum class Outcome {
  kPending,     // the run has not come to it yet
  kCropped,     // the cut-out was written
  kWholeFrame,  // written, but it covers (nearly) the whole source: the settings missed the object
  kUnreadable,  // not an image this system reads (or no file at all by the time it was read)
  kUnwritable,  // the cut-out could not be written
  kStopped,     // no contour at the rank (or settings the chain refuses): the run stopped here
  kNotReached,  // after the file that stopped the run
  kCancelled,   // the user cancelled the run before this file
  kNoObject,    // settings per file: no setting found an object worth cutting; the run goes on
  kDamaged,     // the decoder found the file's data corrupt or cut short: nothing is cut from it,
                // and the run goes on
};
constexpr Outcome kLastOutcome = Outcome::kDamaged;  // the kinds' lists name them all, in order

struct FileOutcome {
  std::string path;
  Outcome kind = Outcome::kPending;
  cv::Size source, cut;  // zero when not known
  std::string thumb;     // JPEG bytes of a small copy of the cut-out; empty when none was made
  // Only for a run with the options beyond the chain: the cut-outs' places and, with settings per
  // file, the settings this file got (their JSON), whether they were suggested, and why.
  bool chosen = false;
  struct Place {
    int box[4] = {0, 0, 0, 0};  // the part of the source it covers: x, y, width, height
    bool turned = false;        // straightened: turned by angle degrees to size
    double angle = 0;
    cv::Size size;
    // The lossless option: the part of the picture this cut-out holds (grown to a JPEG's grid).
    bool has_cut_box = false;
    int cut_box[4] = {0, 0, 0, 0};
  };
  std::vector<Place> places;  // one per cut-out, in the order of their numbers
  bool numbered = false;      // objects "all": the cut-outs are numbered NAME-1.EXT, NAME-2.EXT, …
  size_t found = 0;           // objects "all": how many objects the file held, when over the cap
  std::string settings;
  bool suggested = false;
  std::string reason;
  // With settings per file and one object: how sure the judge is of the cut (its score, 0..1),
  // by how much it leads the best cut of something else (negative when there is none), and
  // whether the cut is doubtful, for the user to check.
  bool by_hand = false;  // written again alone, with settings the user gave for this file
  bool judged = false;
  double confidence = 0;
  double lead = -1;
  bool review = false;
  std::vector<std::string> more_thumbs;  // a trial of several objects: each one's thumbnail
  std::string damage;  // damaged: the decoder's words
  // The lossless option: the part of the upright picture the (first) cut-out was asked for and the
  // part it holds (grown to a JPEG's block grid), and whether its pixels were encoded anew (a JPEG
  // at quality).
  bool lossless = false;
  bool placed = false;  // the cut-out is a part of the picture (not straightened)
  int asked_box[4] = {0, 0, 0, 0};
  int cut_box[4] = {0, 0, 0, 0};
  bool reencoded = false;
  int quality = 0;
};

inline FileOutcome NewOutcome(std::string path, Outcome kind, cv::Size source) {
  FileOutcome out;
  out.path = std::move(path);
  out.kind = kind;
  out.source = source;
  return out;
}

// The record of the current or last batch run.
struct RunOutcomes {
  std::vector<FileOutcome> files;
  bool running = false;
  size_t number = 0;  // runs since the program started, this one included; 0 before the first
  std::string dir;    // the folder the run was asked for, as written
  bool listing_cut_short = false;  // the folders' walk ended at its budget: more may match
};

// The name the JSON answers use: "pending", "cropped", "whole frame", "unreadable", "unwritable",
// "stopped", "not reached", "cancelled", "no object found".
const char* OutcomeName(Outcome kind);

// True when the cut-out covers at least 98 % of the source's area: a box that lost only a
// line or two to the frame's border still is the frame, not an object in it.
bool CoversWholeFrame(cv::Size cut, cv::Size source);

// kWholeFrame or kCropped for a cut-out that was made (and written, for a run).
Outcome MadeOutcome(cv::Size cut, cv::Size source);

// JPEG bytes of a copy of the blue-green-red image with its longer side at most side pixels; ""
// when it cannot be encoded.
std::string ThumbJpeg(const cv::Mat& image, int side);

// {"running":…,"run":N,"dir":…,("walk":"budget" when the listing ended at the walk's budget,)
// "whole_share":…,"speck_share":…,"kinds":[…],"files":[{"path":…,
// "outcome":…,"source":[w,h],"cut":[w,h],"thumb":true},…]}: "run" the run's number, "dir" its
// folder, the shares of the frame from which a cut-out is the whole frame and below which it is a
// speck, and every outcome's name in the order of Outcome; "source" and "cut" only when known, "thumb" says whether one is kept for that index. A run with
// the options beyond the chain adds "box":[x,y,w,h] (the first cut-out's), with every object
// "objects":N (and "found":M when the file held more objects than max_objects let through), with several or straightened cut-outs "pieces":[{"box":…,"angle":…,"size":…},…],
// and with settings per file "settings", "suggested" and "reason".
std::string OutcomesJson(const RunOutcomes& run);

// One file's object as OutcomesJson writes it, with its thumbnail as base64 text when inline.
std::string FileOutcomeJson(const FileOutcome& file, bool inline_thumb);

}  // namespace outcrop

// The batch run over a folder and its status: POST /batch crops every PNG, JPG and BMP file of the
// folder named in the request, GET /getstatu shows the per-file progress while it runs.
#pragma once

#include <string>
#include <vector>

#include "config/crop_options.h"
#include "config/step_config.h"
#include "control/batch_state.h"
#include "crop/crop.h"
#include "crop/pieces.h"
#include "crop/source.h"
#include "http/context.h"
#include "util/paths.h"

namespace outcrop {

// Thumbnails are kept for this many files of a run at most (about 5 KiB each); the files past it
// get their outcome without one.
constexpr size_t kKeptThumbs = 1000;
constexpr int kThumbSide = 128;  // longer side of a run's thumbnails, in pixels

// Lists the folder config.Dir (all "*.png", then "*.jpg", then "*.bmp" matches; the folder as
// written when it exists, else as a pattern across folders), enters every
// match into the state, then crops them in that order, storing each result: two files are worked
// on at once, each on a thread of its own, but a file's cut-outs are written and its result stored
// only after every file before it, so two images are in memory at most.
// A crop that throws ends the run there, with that entry and the ones after it false and nothing
// after it written. The run stops before the next file once a cancel is asked for (the files left
// keep false and are marked cancelled), and while the folders are listed. False when cancelled.
// A listing cut short by the walk's budget crops what it found, and the record says so.
// options beyond the chain change which box is cut; with settings per file (auto) a file where
// nothing is found is marked "no object found" and the run goes on.
// tuning is what detection runs with (control/model: the learned detector's network with it).
bool BatchCrop(const StepConfig& config, const CropOptions& options, const Tuning& tuning,
               BatchState& state);

// The parts of colour that a run (or a trial) cuts: one, or with objects "all" one per object in
// reading order, at most max_objects of them; throws as CropRead does when the chain stops the
// run. Without the options beyond the chain this is the chain alone; with them out notes what was
// chosen (and, over the cap, how many objects there were), and no part at all means that nothing
// was found.
std::vector<cv::Mat> CutsForRun(const cv::Mat& colour, const StepConfig& config,
                                const CropOptions& options, const Tuning& tuning,
                                CropBuffers& buffers, FileOutcome& out);
// The same as pieces of colour, for a run that cuts each one only when it writes it.
std::vector<Piece> PiecesForRun(const cv::Mat& colour, const StepConfig& config,
                                const CropOptions& options, const Tuning& tuning,
                                CropBuffers& buffers, FileOutcome& out);
// The cut-out the lossless option makes of cut (a part of colour, or pixels made anew), noted in
// out as a run notes it: what it holds (cut_box), whether its pixels were encoded anew.
EncodedCutOut LosslessForRun(const std::string& path, const SourceFile& source,
                             const cv::Mat& colour, const cv::Mat& cut, FileOutcome& out);

// The files a run over dir crops, in the order it crops them: the files of each pattern by name,
// pattern after pattern; the second form within walk's budget (the patterns share it), saying in
// walk how the listing ended.
std::vector<std::string> ListBatchFiles(const std::string& dir,
                                        Pictures pictures = Pictures::kUsual);
std::vector<std::string> ListBatchFiles(const std::string& dir, GlobWalk& walk,
                                        Pictures pictures = Pictures::kUsual);

// POST /batch. Runs go one at a time: a request that comes while another runs waits for it to
// end, then resets the status and runs. Answers "ok" when the run is over, or
// "cancelled" when it stopped early because POST /cancel asked it to.
void batch(BatchState& state, Context& c);

// POST /recrop: one file of the last run (the record's demo) cut again alone with the record's
// settings and options, as the run would cut it, written in its place, and its status and outcome
// in the last run's record replaced (the outcome marked by_hand). Answers the outcome's name
// ("cropped", …); 404 for a file the last run did not list, 409 while a run is under way, 400
// for settings that cut nothing of it (a rank beyond its outlines) or that OpenCV refuses.
void recrop(BatchState& state, Context& c);

// POST /cancel: the running batch stops before its next file. Answers "cancelling", or
// "no run" when none is running.
void cancel(BatchState& state, Context& c);

// GET /outcomes: OutcomesJson of the current or last run.
void outcomes(BatchState& state, Context& c);

// GET /outcome-thumb?i=N: the JPEG thumbnail of the cut-out the last run wrote for its file N
// (counting from 0), taken from the run's own record; 404 for anything else.
void outcome_thumb(BatchState& state, Context& c);

// GET /getstatu: StatusJson of the current or last run, each file true once its cut-out is written.
void getstatu(BatchState& state, Context& c);

}  // namespace outcrop

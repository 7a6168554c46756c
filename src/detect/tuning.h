// Every tuned number of detection, in one record per stage: each field has its default, one line
// of why, and how it was found ("[by hand]": chosen while building the stage on the generated
// sets, with no sweep recorded, a number to question first; "[by hand]": tried at several values
// on the generated sets, the best kept; "[derived]": follows from another field or from how a
// library call measures). The stages take their record as an argument; these defaults are the
// only source of each number. A field can be overridden by name (detect/tuning_names), so a
// tuning experiment needs no rebuild.
#pragma once

#include <memory>

namespace outcrop {

class LearnedModel;  // detect/learned

// The top of an 8-bit stage: a stage's distance scales are "units that give this".
constexpr float kFullValue = 255;

// The border ring a picture's ground (or page) is learnt from.
struct RingParams {
  double width_share = 0.03;  // of the shorter side: a product photo shows only ground there [by hand]
  int least_width = 2;        // pixels: a ring of one pixel is mostly the frame's edge [by hand]
  int samples_per_side = 300; // ring samples along the shorter side: enough for a median [by hand]
};

// The ground detector (detect/ground): distance from a smooth model of the ground's colour.
struct GroundParams {
  double dark_weight = 0.3;   // a darkening (a shadow) counts this much of a lightening [by hand]
  double noise_floor = 1.2;   // Lab units: even clean paper is not flatter than this [by hand]
  double full_scale = 24;     // noise units of difference that give 255 [by hand]
  double keep_within = 3;     // noise units: ring pixels further from the fit are not ground [by hand]
  double ridge = 1e-3;        // keeps the curved terms from running away on a thin ring [by hand]
  int refit_grid = 120;       // grid steps along the shorter side for the refit: ~20,000 points [derived]
  int refit_least = 50;       // points below which the ring's own fit stands [by hand]
  double reach_quantile = 0.95;  // of the ring's colour changes: the sharpest of its grain [by hand]
  double reach_edge = 2;      // times that grain: a change the ground's reach does not cross [by hand]
  int reach_gap = 5;          // pixels: a rim's gaps this wide do not let the ground in [by hand]
  double faint_units = 3;     // noise units: a little unlike the ground, joined to what is [by hand]
  double faint_quantile = 0.99;  // of the ring's distances: growth never goes below the grain [by hand]
  int close_per_side = 100;   // a gap narrower than side/N closes, so parts join [by hand]
  int blur_per_side = 400;    // Gaussian sigma side/N (at least 1 px) before the distance [by hand]
  // The fixed levels suggested after Otsu, in noise units.
  double level_low = 4.5, level_mid = 7.5, level_high = 12;  // [by hand]
};

// The edge detector (detect/edges): what sharp edges close off from the border.
struct EdgeParams {
  double grain_quantile = 0.95;  // of the ring's fine changes: the sharpest of its grain [by hand]
  double grain_least = 1;     // gradient units: a flat ring's grain is not less [by hand]
  double fine_sigma = 1;      // pixels: the fine look at a change [derived]
  double coarse_sigma = 3;    // pixels: the coarse one; a step is about 3x stronger fine [derived]
  double sharp_over_coarse = 1.5;  // fine over coarse from which a change is an edge [by hand]
  double full_scale = 16;     // grain units that give 255 [by hand]
  int gap_per_side = 200;     // a rim's gaps up to side/N pixels do not let the ground in [by hand]
  double level_low = 2, level_high = 4;  // suggested levels, grain units [by hand]
};

// The scan detector (detect/scan): prints on a flatbed's page.
struct ScanParams {
  double noise_floor = 0.6;   // Lab units: a flatbed's page after smoothing [by hand]
  double full_scale = 40;     // noise units that give 255 [by hand]
  double edge_weight = 0.5;   // an edge of this many units counts as that much difference [by hand]
  double edge_span = 4;       // pixels the 1/8-scaled Sobel's step is read over [derived]
  int blur_per_side = 500;    // Gaussian sigma side/N (at least 1 px) [by hand]
  int close_per_side = 150;   // gaps up to side/N close, so a print's rim is whole [by hand]
  int open_per_side = 100;    // dust up to side/N joined to a print comes off [by hand]
  float level = 48;           // the usual threshold: about 7.5 noise units [by hand]
  // A page is light and nearly gray, and every print fills its minimum-area rectangle.
  double page_lightness = 70;  // Lab L of the ground at least [by hand]
  double page_chroma = 15;     // Lab a-b distance from gray at most [by hand]
  double print_fill = 0.9;     // outline area over its rectangle's, at least [by hand]
  double single_print = 0.9;   // score of a page with one print: less sure than several [by hand]
};

// The salient-object detector (detect/salient): barrier distance from the border and border
// colours, on a small copy.
struct SalientParams {
  int side = 300;             // pixels of the longer side it is worked out at [by hand]
  int passes = 3;             // raster scan pairs of the barrier distance [by hand]
  double blur = 1;            // Gaussian sigma on that copy before it, pixels [by hand]
  double border_share = 0.05; // each side's strip the border colours are taken from [by hand]
  double colour_weight = 0.5; // the border-colour term against the barrier's [swept, dev half]
  double centre_weight = 0.3; // how much less a pixel far from the middle counts [swept, dev half]
  double level_low = 64, level_high = 128;  // fixed levels suggested after Otsu [by hand]
  int close_per_side = 30;    // gaps up to side/N close in the mask [swept, dev half]
};

// The colour-model detector (detect/grabcut): the saliency seeds a GrabCut on a small copy.
struct GrabCutParams {
  int side = 240;             // pixels of the longer side the cut is made at [by hand]
  int iterations = 4;         // of GrabCut's colour models and cut [by hand]
  double object_seed = 1;     // times the saliency's Otsu level: probably object [by hand]
  double ground_seed = 0.3;   // below this many times it: surely ground [by hand]
  int frame_edge = 2;         // pixels along the frame that are surely ground [by hand]
};

// The learned detector (detect/learned): a salient-object network from a file the user names.
struct LearnedParams {
  int side = 1024;            // input side, pixels, where the model's graph leaves it open [by hand]
  // The input is (pixel * scale - mean) / deviation per channel, red, green, blue: what the
  // common salient-object networks are trained on (0..1, no mean) [by hand].
  double scale = 1.0 / 255;
  double mean_red = 0, mean_green = 0, mean_blue = 0;  // [by hand]
  double std_red = 1, std_green = 1, std_blue = 1;     // [by hand]
  double level = 128;         // the map's level (0..255, half likely) the mask is cut at [by hand]
  int close_per_side = 30;    // gaps up to side/N close in the mask [by hand]
  double unsure = 0.2;        // map values between this and 1 - this are unsure [by hand]
};

// Refining a print's sides at full size (detect/print_edges).
struct PrintParams {
  double off_page = 0.6;       // Lab units off the page where a side's profile is print [by hand]
  double same_colour = 0.5;    // Lab units: the page beyond a side is one colour [by hand]
  double ring_share = 0.03;    // the page's ring, of the shorter side (rounded down) [by hand]
  int ring_per_side = 400;     // ring samples along the shorter side [by hand]
  double side_from = 0.12, side_to = 0.88;  // the middle of a side that is averaged [by hand]
  double sample_step = 2;      // pixels between samples along a side [by hand]
  int least_samples = 8;       // fewer: the side runs off the picture [by hand]
  double outer_share = 0.15;   // of the profile: the outermost offsets, the page beyond [by hand]
  int least_outer = 4;         // offsets at least in that part [by hand]
  double spread_limit = 3;     // times the page's spread beyond a side that is off the page [by hand]
  double reach_out = 0.035;    // of the shorter side: how far out a side may move [by hand]
  int reach_out_least = 12;    // pixels, at least [by hand]
  double reach_in = 0.02;      // of the shorter side: how far in [by hand]
  int reach_in_least = 8;      // pixels, at least [by hand]
  double least_side = 16;      // pixels: a shorter side is not refined [by hand]
  double most_change = 0.45;   // area change beyond which the refinement met something else:
                               // a white border a tenth of the side wide adds a third [derived]
};

// The judge of a cut-out (detect/judge): its score and its objectness, and the rules that order
// one cut before another.
struct JudgeParams {
  double whole_share = 0.98;  // a box with this share of the frame is the whole frame [by hand]
  double speck_share = 0.005; // below this share, a speck [by hand]
  double good_score = 0.45;   // a good cut: every object of a page must be one [by hand]
  double found_score = 0.3;   // below this the best a picture offers is no object [by hand]
  double sure_objectness = 0.5;  // with a good score: surely the object [by hand]
  // A whole completes its part.
  double held = 0.95;         // share of a box inside another for it to be held [by hand]
  double most_of = 0.6;       // IoU from which a held part is most of the whole [by hand]
  double better_cut = 0.05;   // score by which the whole must be the better cut [by hand]
  double much_better_cut = 0.1;  // the same where the part is only a detail of it [by hand]
  // Evidence.
  double unlike_units = 4.5;  // ground noise units from which a pixel is not ground [by hand]
  double sharp_edge = 4;      // grain units of an edge a cut must not leave outside [by hand]
  double edge_spill_weight = 10;  // a band on an edge counts this much against a cut [by hand]
  int own_rim = 4;            // pixels past the box that its own rim's gradient reaches [derived]
  double rim_edge = 2;        // grain units of the sharp edge an outline runs along [by hand]
  int near_rim = 2;           // pixels from such an edge that count as along it [by hand]
  int frame_per_side = 300;   // side/N pixels from the frame's edge are on it [by hand]
  double spill_pad = 0.04;    // the band around the box, of its longer side [by hand]
  int spill_least = 3;        // pixels, at least [by hand]
  double rim_band = 0.01;     // the bands along the outline, of the box's longer side [by hand]
  // The score: each term 1 for a good cut, 0 for none.
  double small_share = 0.01;  // a box below this share of the frame counts less [by hand]
  double large_share = 0.7;   // above it, less again, down to 0 at the whole frame [by hand]
  double contact_weight = 6;  // the outline's share on the frame, against the cut [by hand]
  double spill_weight = 2.5;  // the band around the box unlike the ground [by hand]
  double outside_weight = 3;  // the band just outside the outline a little unlike it [by hand]
  double compact_base = 0.4;  // solidity 0.6 and up is compact enough [by hand]
  double step_full = 2;       // noise units of step at the outline for a distinct cut [by hand]
  double edge_full = 4;       // grain units of edge all round for a distinct cut [by hand]
  // Objectness: which of a picture's cuts is its object, the one along its sharpest rim.
  double objectness_edge = 16;      // grain units of edge [by hand]
  double objectness_step = 6;       // noise units of step [by hand]
  double objectness_solidity = 0.5; // solidity [by hand]
  // And the share of the picture's saliency the box holds: full from salient_full, as a power of
  // salient_weight (0: not looked at, and the salient stage is not made for the judge).
  double salient_full = 0.6;  // [by hand]
  double salient_weight = 2;  // [swept, dev half: 0, 1, 2, 4]
  // A cut's score is at least this times its saliency's share and contrast (0: the product-photo
  // terms alone).
  double salient_score = 0.8;  // [swept, dev half: 0, 0.5, 0.8, 1]
  // Shedding: an inner cut sheds the soft rim or the spur of a cut that holds it.
  double sharp_all_round = 0.9;  // share of the outline along a sharp edge [by hand]
  double sharper_by = 0.3;       // and this much more than the holder's [by hand]
  double leaves_out_no_more = 0.03;  // outside and spill within this of the holder's [by hand]
  double held_shedding = 0.9;    // share of the inner box inside the holder's [by hand]
  double nearly_convex = 0.95;   // solidity of a cut that sheds a spur [by hand]
  double more_solid_by = 0.05;   // and this much more solid than the holder [by hand]
  double half_of = 0.5;          // IoU with the holder at least [by hand]
};

// Suggested settings (crop/suggest): which settings are tried, how trials become candidates.
struct SuggestParams {
  float first_level = 48, level_step = 32;  // the chain's fixed thresholds tried [by hand]
  int levels = 6;                           // 48, 80, ... 208 [by hand]
  int ranks = 3;              // outlines looked at per setting [by hand]
  int most_outlines = 5000;   // beyond this a setting thresholds texture or noise [by hand]
  double sure_score = 0.85;   // a cut this good, and sure, ends the search for a cut [by hand]
  float nudge = 12;           // threshold moved either way to test a box's steadiness [by hand]
  double same_box = 0.9;      // IoU: boxes this alike are one candidate [by hand]
  double steadiness_weight = 0.4;  // share of a trial's order that rests on steadiness [by hand]
  double worth_offering = 0.1;     // of the best candidate's order, at least [by hand]
  int most_weighed = 24;      // trials whose steadiness is measured, at most [by hand]
  double confirm_iou = 0.85;  // IoU by which a full-size outline confirms a trial [by hand]
  int confirm_ranks = 2;      // ranks beyond the looked-at ones searched at full size [by hand]
  int confirm_pad = 8;        // pixels at least around the box cut at full size [by hand]
  int confirm_pad_per = 20;   // or the box's width plus height over N [by hand]
  int band_per = 20;          // the band whose gray says dark or light, box side over N [by hand]
  int band_least = 3;         // pixels, at least [by hand]
  // The words a ground is named with, by Lab lightness and chroma.
  double coloured = 12, light_coloured = 60, light_paper = 75, dark_ground = 30;  // [by hand]
};

// Several objects of a picture (crop/chain FindAll).
struct ObjectsParams {
  // A box against the frame whose long side is more than this many times its short one is a band
  // along the frame's edge (a scanner lid's shadow, the edge of a sweep), not an object [by hand].
  double strip_aspect = 12;
};

// auto's rule (crop/choose): keep the given settings or replace them by a suggestion.
struct AutoParams {
  double same_cut = 0.9;      // IoU: a suggestion this alike cuts the same object [by hand]
  int promising_ranks = 2;    // ranks beyond the given one judged before running it [by hand]
};

// Every stage's record.
struct Tuning {
  RingParams ring;
  GroundParams ground;
  EdgeParams edges;
  ScanParams scan;
  SalientParams salient;
  GrabCutParams grabcut;
  LearnedParams learned;
  PrintParams print;
  JudgeParams judge;
  SuggestParams suggest;
  ObjectsParams objects;
  AutoParams choose;
  // Not a tuned number: the network the learned detector runs, when a request names a model file
  // (a copy of the records with it set is what such a request's stages are given).
  std::shared_ptr<const LearnedModel> model;
};

// The records the program runs with: the defaults, with any overrides given at start-up
// (detect/tuning_names). Changed only before the service starts.
const Tuning& CurrentTuning();
Tuning& TuningToSet();

}  // namespace outcrop

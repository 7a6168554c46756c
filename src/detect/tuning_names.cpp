/*
 * Gives the numeric fields of one process-wide Tuning a text name, so they can be listed, read and
 * overridden at run time without a rebuild. A table pairs each name with an accessor that returns
 * a typed pointer into whichever Tuning it is handed, and listing, reading and setting all search
 * that one table. A list of overrides is cut into items that go one at a time through the single
 * setter, which checks the text against the field's type before it writes. Setters report failure
 * as a message, with an empty string for success.
 */
#include "detect/tuning_names.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <variant>

namespace outcrop {
namespace {

// The record is built with its defaults on the first call, so code that runs during static
// initialisation can already ask for it.
Tuning& Process() {
  static Tuning tuning;
  return tuning;
}

// A field of the records, by its name "stage.field", and where it lives in a Tuning.
using Field = std::variant<double*, int*, float*>;
// The accessor takes the Tuning as an argument rather than holding an address, so one table serves
// the process's record and any copy of it.
struct Named {
  const char* name;
  Field (*at)(Tuning&);
};

// Name and member come from the same tokens: TUNED(scan, level) gives "scan.level" and
// &t.scan.level, so renaming a field without its entry stops the build. The stage is the member's
// name in Tuning, hence "choose.same_cut". A field that is not a double, int or float does not
// compile here.
#define TUNED(stage, field) \
  Named { #stage "." #field, [](Tuning& t) -> Field { return &t.stage.field; } }

// A new field can be set by name only once it has an entry here. The order is the one TunedNames
// lists them in.
const Named kFields[] = {
    TUNED(ring, width_share),
    TUNED(ring, least_width),
    TUNED(ring, samples_per_side),
    TUNED(ground, dark_weight),
    TUNED(ground, noise_floor),
    TUNED(ground, full_scale),
    TUNED(ground, keep_within),
    TUNED(ground, ridge),
    TUNED(ground, refit_grid),
    TUNED(ground, refit_least),
    TUNED(ground, reach_quantile),
    TUNED(ground, reach_edge),
    TUNED(ground, reach_gap),
    TUNED(ground, faint_units),
    TUNED(ground, faint_quantile),
    TUNED(ground, close_per_side),
    TUNED(ground, blur_per_side),
    TUNED(ground, level_low),
    TUNED(ground, level_mid),
    TUNED(ground, level_high),
    TUNED(edges, grain_quantile),
    TUNED(edges, grain_least),
    TUNED(edges, fine_sigma),
    TUNED(edges, coarse_sigma),
    TUNED(edges, sharp_over_coarse),
    TUNED(edges, full_scale),
    TUNED(edges, gap_per_side),
    TUNED(edges, level_low),
    TUNED(edges, level_high),
    TUNED(scan, noise_floor),
    TUNED(scan, full_scale),
    TUNED(scan, edge_weight),
    TUNED(scan, edge_span),
    TUNED(scan, blur_per_side),
    TUNED(scan, close_per_side),
    TUNED(scan, open_per_side),
    TUNED(scan, level),
    TUNED(scan, page_lightness),
    TUNED(scan, page_chroma),
    TUNED(scan, print_fill),
    TUNED(scan, single_print),
    TUNED(salient, side),
    TUNED(salient, passes),
    TUNED(salient, blur),
    TUNED(salient, border_share),
    TUNED(salient, colour_weight),
    TUNED(salient, centre_weight),
    TUNED(salient, level_low),
    TUNED(salient, level_high),
    TUNED(salient, close_per_side),
    TUNED(grabcut, side),
    TUNED(grabcut, iterations),
    TUNED(grabcut, object_seed),
    TUNED(grabcut, ground_seed),
    TUNED(grabcut, frame_edge),
    TUNED(learned, side),
    TUNED(learned, scale),
    TUNED(learned, mean_red),
    TUNED(learned, mean_green),
    TUNED(learned, mean_blue),
    TUNED(learned, std_red),
    TUNED(learned, std_green),
    TUNED(learned, std_blue),
    TUNED(learned, level),
    TUNED(learned, close_per_side),
    TUNED(learned, unsure),
    TUNED(print, off_page),
    TUNED(print, same_colour),
    TUNED(print, ring_share),
    TUNED(print, ring_per_side),
    TUNED(print, side_from),
    TUNED(print, side_to),
    TUNED(print, sample_step),
    TUNED(print, least_samples),
    TUNED(print, outer_share),
    TUNED(print, least_outer),
    TUNED(print, spread_limit),
    TUNED(print, reach_out),
    TUNED(print, reach_out_least),
    TUNED(print, reach_in),
    TUNED(print, reach_in_least),
    TUNED(print, least_side),
    TUNED(print, most_change),
    TUNED(judge, whole_share),
    TUNED(judge, speck_share),
    TUNED(judge, good_score),
    TUNED(judge, found_score),
    TUNED(judge, sure_objectness),
    TUNED(judge, held),
    TUNED(judge, most_of),
    TUNED(judge, better_cut),
    TUNED(judge, much_better_cut),
    TUNED(judge, unlike_units),
    TUNED(judge, sharp_edge),
    TUNED(judge, edge_spill_weight),
    TUNED(judge, own_rim),
    TUNED(judge, rim_edge),
    TUNED(judge, near_rim),
    TUNED(judge, frame_per_side),
    TUNED(judge, spill_pad),
    TUNED(judge, spill_least),
    TUNED(judge, rim_band),
    TUNED(judge, small_share),
    TUNED(judge, large_share),
    TUNED(judge, contact_weight),
    TUNED(judge, spill_weight),
    TUNED(judge, outside_weight),
    TUNED(judge, compact_base),
    TUNED(judge, step_full),
    TUNED(judge, edge_full),
    TUNED(judge, objectness_edge),
    TUNED(judge, objectness_step),
    TUNED(judge, objectness_solidity),
    TUNED(judge, salient_full),
    TUNED(judge, salient_weight),
    TUNED(judge, salient_score),
    TUNED(judge, sharp_all_round),
    TUNED(judge, sharper_by),
    TUNED(judge, leaves_out_no_more),
    TUNED(judge, held_shedding),
    TUNED(judge, nearly_convex),
    TUNED(judge, more_solid_by),
    TUNED(judge, half_of),
    TUNED(suggest, first_level),
    TUNED(suggest, level_step),
    TUNED(suggest, levels),
    TUNED(suggest, ranks),
    TUNED(suggest, most_outlines),
    TUNED(suggest, sure_score),
    TUNED(suggest, nudge),
    TUNED(suggest, same_box),
    TUNED(suggest, steadiness_weight),
    TUNED(suggest, worth_offering),
    TUNED(suggest, most_weighed),
    TUNED(suggest, confirm_iou),
    TUNED(suggest, confirm_ranks),
    TUNED(suggest, confirm_pad),
    TUNED(suggest, confirm_pad_per),
    TUNED(suggest, band_per),
    TUNED(suggest, coloured),
    TUNED(suggest, light_coloured),
    TUNED(suggest, light_paper),
    TUNED(suggest, dark_ground),
    TUNED(suggest, band_least),
    TUNED(objects, strip_aspect),
    TUNED(choose, same_cut),
    TUNED(choose, promising_ranks),
};

#undef TUNED

}  // namespace

// Both return the same object, so a reference taken earlier shows later overrides. Nothing here
// locks it.
const Tuning& CurrentTuning() { return Process(); }
Tuning& TuningToSet() { return Process(); }

std::vector<std::string> TunedNames() {
  std::vector<std::string> out;
  for (const Named& f : kFields) out.push_back(f.name);
  return out;
}

// Reads int and float fields as double too; an unknown name gives nullopt, which a caller can tell
// from a field that is 0.
std::optional<double> TunedValue(const Tuning& tuning, std::string_view name) {
  Tuning t = tuning;  // the accessors are shared with SetTuned, which writes through them
  for (const Named& f : kFields)
    if (name == f.name)
      return std::visit([](auto* p) { return static_cast<double>(*p); }, f.at(t));
  return std::nullopt;
}

// The field is written only after every check has passed, so a refused value leaves the old one in
// place.
std::string SetTuned(Tuning& tuning, std::string_view name, std::string_view value) {
  for (const Named& f : kFields) {
    if (name != f.name) continue;
    // strtod needs a terminating zero, which a string_view does not promise.
    std::string text(value);
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    // Empty text needs its own test, since there end already points at the terminator. "3px" stops
    // at the p, "1e999" overflows, and "nan" and "inf" parse but are not finite.
    if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(v))
      return "not a number for " + std::string(name) + ": " + text;
    Field at = f.at(tuning);
    if (auto* i = std::get_if<int*>(&at)) {
      // "3.0" and "1e2" pass as whole numbers, 2.5 does not. The range is checked before the cast,
      // which is undefined for a double that does not fit an int.
      if (v != std::floor(v) || v < std::numeric_limits<int>::min() ||
          v > std::numeric_limits<int>::max())
        return "not a whole number for " + std::string(name) + ": " + text;
      **i = static_cast<int>(v);
    } else if (auto* fl = std::get_if<float*>(&at)) {
      **fl = static_cast<float>(v);
    } else {
      *std::get<double*>(at) = v;
    }
    return "";
  }
  return "no tuned field named " + std::string(name);
}

// Items apply from left to right, so a repeated name keeps its last value. The first error ends
// the run, and the items before it stay set.
std::string SetTunedList(Tuning& tuning, std::string_view list) {
  while (!list.empty()) {
    size_t end = list.find_first_of(";,");
    std::string_view item = list.substr(0, end);
    // Without the npos case, end + 1 would wrap to 0 and the last item would be read for ever.
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    // Doubled or trailing separators are harmless.
    if (item.empty()) continue;
    // The first '=' splits the item, so "scan.level=4=5" fails as a number. Spaces are not
    // trimmed: one after a separator becomes part of the name, which then matches no field.
    size_t eq = item.find('=');
    if (eq == std::string_view::npos) return "not NAME=VALUE: " + std::string(item);
    std::string error = SetTuned(tuning, item.substr(0, eq), item.substr(eq + 1));
    if (!error.empty()) return error;
  }
  return "";
}

}  // namespace outcrop

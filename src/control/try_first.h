// A trial before a batch run: the tuned chain on the first few files of the folder, with each
// file's outcome and a small preview of its cut-out, and nothing written anywhere.
#pragma once

#include <cstddef>

#include "http/context.h"

namespace outcrop {

constexpr size_t kTrialFiles = 4;
constexpr int kTrialThumbSide = 240;  // longer side of a trial's previews, in pixels

// POST /try, with the parameters /batch takes: {"total":N,"files":[…]} for the first kTrialFiles
// files a run would crop (N: how many a run would crop), each as FileOutcomeJson with its preview
// inline as base64. A file without a contour at the rank is "stopped" (a run would stop there).
// Holds no lock: it shares nothing with the tuning steps or a batch run, and writes nothing.
void try_first(Context& c);

}  // namespace outcrop

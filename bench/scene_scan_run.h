// The scan set's runs behind bench/scenes --scans: the real program's batch over the scans once
// per configuration, each run's cut-outs scored before the next; the scoring of what a run left;
// and the scorer's own check on a perfect run made from the truth and on that run spoilt.
#pragma once

#include <filesystem>

namespace outcrop_bench {

// POST /batch over dir with the chain alone (the timing's reference), with the scan detector and
// every print straightened, and with settings per file instead of the detector; after each run
// GET /outcomes and score. keep leaves each run's cut-outs and answer (outcomes.json) in
// dir/crop-<configuration>; list prints every cut-out and every print missed.
int RunScans(unsigned short port, const std::filesystem::path& dir, bool list, bool keep);

// Scores the cut-outs in crop_dir against the answer kept beside them (crop_dir/outcomes.json).
int ScoreScans(const std::filesystem::path& dir, const std::filesystem::path& crop_dir, bool list);

// Checks the truth's corners against its angles and sizes, then scores a perfect run made from
// the truth and the same run with a print dropped, a false cut-out added, two numbers swapped
// and every angle's sign turned; 1 when any figure is not the one it must be.
int SelfCheckScans(const std::filesystem::path& dir);

}  // namespace outcrop_bench

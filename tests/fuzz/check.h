// The promise a fuzz target checks on every input: a broken one ends the run with its text (which
// scripts/fuzz looks for), and libFuzzer keeps the input that broke it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace outcrop::testing {

// file defaults to the calling target's source, which names the target in the report.
inline void Check(bool ok, const char* what, std::string_view file = __builtin_FILE()) {
  if (ok) return;
  std::string_view target = file.substr(file.find_last_of('/') + 1);
  target = target.substr(0, target.find('.'));
  std::fprintf(stderr, "%.*s: broken promise: %s\n", static_cast<int>(target.size()), target.data(),
               what);
  std::abort();
}

}  // namespace outcrop::testing

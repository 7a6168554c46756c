#include "control/picture.h"

namespace outcrop {

void picture(TuningState& state, Context& c) {
  std::lock_guard lock(state.mu);
  if (!state.img) state.img = OpenImg("demo.png");
  WriteImage(c, state.img);
}

}  // namespace outcrop

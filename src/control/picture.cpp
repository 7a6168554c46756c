#include "control/picture.h"

#include "control/preview_fit.h"

namespace outcrop {

void picture(TuningState& state, Context& c) {
  MutexLock lock(state.mu);
  if (!state.img) {
    state.img = OpenImg(state.demo_path);
    state.img_demo = state.img.has_value();
    state.img_fitted = false;
  }
  if (state.img_fitted)
    WritePreview(c, state.img, state.img_size);
  else
    WritePreview(c, state.img);
  // After a reload the preview may be the last step's, not the demo; a fitting page says which.
  if (c.res.status == 200 && ReadFit(c.req).side)
    c.res.Set("X-Picture-Source", state.img_demo ? "demo" : "last");
}

}  // namespace outcrop

// Binds the keys that go beyond the tuned chain (box, detect, auto) into CropOptions, from every
// form the parameter record comes in: JSON and MessagePack keys "box", "detect", "auto"; query,
// form, multipart, XML and TOML fields "Box", "Detect", "Auto"; YAML box, detect, auto. Keys are
// matched without regard to letter case, at the record's top level. Binding these never touches
// StepConfig's own binding: a request binds into both records, each by its own rules.
#pragma once

#include "config/crop_options.h"
#include "http/message.h"

namespace outcrop {

// Fills the options the request carries with a value of the right kind; a missing key, a body
// that does not decode or a value that is not one of the key's own leaves that option as it was.
// Never throws. False when some key carried a value it does not take (or the body was broken).
bool BindOptions(const Request& req, CropOptions& options) noexcept;

}  // namespace outcrop

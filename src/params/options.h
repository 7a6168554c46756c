// Binds the keys that go beyond the tuned chain into CropOptions, from every form the parameter
// record comes in: JSON and MessagePack keys "box", "detect", "auto", "objects", "min_share",
// "straighten", "margin"; query, form, multipart, XML and TOML fields "Box", "Detect", "Auto",
// "Objects", "MinShare", "Straighten", "Margin"; YAML the same in small letters. Keys are matched
// at the record's top level without regard to letter case or underscores. Binding these never touches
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

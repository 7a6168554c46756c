// Previews at the size the page shows them: the optional `fit` query parameter of the preview
// routes scales the answer's picture down so that its longer side is at most that many pixels.
#pragma once

#include <optional>
#include <string>

#include "http/context.h"
#include "util/picture.h"

namespace outcrop {

// The largest `fit` taken: no preview the encoder accepts has a longer side beyond it.
constexpr int kMaxFit = 65535;

struct FitParam {
  std::optional<int> side;  // absent: the answer is the full picture, as it always was
  std::string error;        // non-empty when the request's `fit` is no whole number 1..kMaxFit
};

// Reads `fit` from the request's query; a second `fit` is an error too.
FitParam ReadFit(const Request& req);

// picture with its longer side scaled down to at most side pixels (area averaging); a picture
// that already fits comes back sharing its pixels.
PreviewImage FitPicture(const PreviewImage& picture, int side);

// Wraps a preview route's handler: a bad `fit` is answered 400 before the handler touches any
// state.
HandlerFunc CheckingFit(HandlerFunc handler);

// Answers the request with the preview body of picture. With no picture the request fails (throws,
// so the failure recovery answers 500). A picture that cannot be encoded gets the dated
// "unable to encode image." line on standard error and a 500 with an empty body.
void WriteImage(Context& c, const std::optional<PreviewImage>& picture);

// Answers with picture's preview, scaled to the request's `fit` when it has one. A fitted answer
// also names the full picture's size in X-Picture-Size ("W×H" in ASCII: "640x480"), so that the
// page can tell how large the picture is that it shows smaller.
void WritePreview(Context& c, const std::optional<PreviewImage>& picture);
// The same for a picture drawn smaller than the one it shows, whose size is full.
void WritePreview(Context& c, const std::optional<PreviewImage>& picture, cv::Size full);

// The side that the request's `fit` asks for, when a picture of that size is larger than it.
std::optional<int> FitSmaller(const Request& req, cv::Size size);

}  // namespace outcrop

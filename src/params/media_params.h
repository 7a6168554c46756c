// The parameters after a media type or a content disposition ("; name=value; ..."), as the
// multipart reader needs them for the boundary and for each part's name and file name.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace outcrop {

// Parameter names in small letters; values are tokens or quoted strings. nullopt when the text is
// malformed or names a parameter twice.
std::optional<std::map<std::string, std::string>> ParseMediaParams(std::string_view text);

}  // namespace outcrop

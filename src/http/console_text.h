// Text helpers for the console lines of the HTTP layer: quoting untrusted text so that it cannot
// steer the terminal, and padding to a width counted in characters rather than bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace outcrop {

// text in double quotes: `"` and `\` get a backslash, \a \b \f \n \r \t \v their short escapes,
// other control characters \xNN, bytes that are not valid UTF-8 \xNN each, and invisible or
// direction-changing characters \uNNNN or \UNNNNNNNN. Everything else stays as it is.
std::string QuoteText(std::string_view text);

// The number of characters (UTF-8 code points) in text.
std::size_t CharCount(std::string_view text);

// text filled with blanks on the left (PadLeft) or right (PadRight) to width characters.
std::string PadLeft(std::string_view text, std::size_t width);
std::string PadRight(std::string_view text, std::size_t width);

}  // namespace outcrop

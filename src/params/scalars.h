// How text becomes a field's value: the decimal integers and floats that query, form, multipart
// and XML values carry, the 32-bit float range that every body form checks, and storing one
// text value into a field.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "params/fields.h"

namespace outcrop {

// Decimal digits with an optional sign, as a 64-bit integer; nullopt when empty or out of range.
std::optional<int64_t> ParseInt64(std::string_view s);
// A decimal number with optional sign, fraction and exponent, rounded to the nearest 32-bit float;
// nullopt when it is beyond the float range. A value too small for a float reads as 0.
std::optional<float> ParseFloat32(std::string_view s);
// A number from a binary decoder as a 32-bit float; nullopt when finite and beyond the float range.
std::optional<float> Float32From(double d);

// Stores text into a text, float or integer field; an empty number reads as 0. False when the text
// does not read as the field's type, or the field is the threshold sub-record.
bool StoreText(const FieldSlot& slot, std::string_view text);

}  // namespace outcrop

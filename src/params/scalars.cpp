/*
 * Converts text and doubles to field values with strict range checks. The text parsers check the
 * whole spelling by hand before std::from_chars computes the value, because that function takes no
 * leading plus but does accept words such as inf. StoreText picks the parser by the slot's type
 * and writes only on success.
 */
#include "params/scalars.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

namespace outcrop {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

size_t SkipDigits(std::string_view s, size_t i) {
  while (i < s.size() && IsDigit(s[i])) ++i;
  return i;
}

// Power of ten of the first nonzero digit of a mantissa ("0.05" → -2, "120" → 2); 0 for all zeros.
long LeadingPower(std::string_view int_part, std::string_view frac_part) {
  auto nz = int_part.find_first_not_of('0');
  if (nz != std::string_view::npos) return static_cast<long>(int_part.size() - nz) - 1;
  nz = frac_part.find_first_not_of('0');
  return nz == std::string_view::npos ? 0 : -static_cast<long>(nz) - 1;
}

// The exponent digits as a number, saturated far beyond any float's range.
long ExponentValue(std::string_view digits, bool negative) {
  long v = 0;
  for (char c : digits) v = std::min(v * 10 + (c - '0'), 1'000'000'000L);
  return negative ? -v : v;
}

}  // namespace

std::optional<int64_t> ParseInt64(std::string_view s) {
  bool plus = !s.empty() && s[0] == '+';
  if (plus) s.remove_prefix(1);
  // A minus counts only when no plus was removed, so "+-1" fails the digit check.
  size_t start = !plus && !s.empty() && s[0] == '-' ? 1 : 0;
  if (start == s.size() || SkipDigits(s, start) != s.size()) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The spelling is already known to be good, so what fails here is a value outside 64 bits.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<float> ParseFloat32(std::string_view s) {
  bool plus = !s.empty() && s[0] == '+';
  if (plus) s.remove_prefix(1);
  size_t i = !plus && !s.empty() && s[0] == '-' ? 1 : 0;
  size_t int_end = SkipDigits(s, i);
  std::string_view int_part = s.substr(i, int_end - i), frac_part;
  i = int_end;
  if (i < s.size() && s[i] == '.') {
    size_t frac_end = SkipDigits(s, i + 1);
    frac_part = s.substr(i + 1, frac_end - i - 1);
    i = frac_end;
  }
  // One side of the point may be empty, as in "5." or ".5", but not both.
  if (int_part.empty() && frac_part.empty()) return std::nullopt;
  long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t d = i + 1;
    bool negative = d < s.size() && s[d] == '-';
    if (d < s.size() && (s[d] == '+' || s[d] == '-')) ++d;
    size_t exp_end = SkipDigits(s, d);
    if (exp_end == d) return std::nullopt;
    exponent = ExponentValue(s.substr(d, exp_end - d), negative);
    i = exp_end;
  }
  if (i != s.size()) return std::nullopt;
  float v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec == std::errc() && end == s.data() + s.size()) return v;
  // The same error code covers both ends of the range, so the decimal power decides. "1e-50" gives
  // 0 - 50 = -50 and becomes zero; "1e39" gives 39 and is refused.
  if (ec != std::errc::result_out_of_range) return std::nullopt;
  // Out of range either way; only a value too large is an error, one too small is zero.
  if (LeadingPower(int_part, frac_part) + exponent >= 0) return std::nullopt;
  return s[0] == '-' ? -0.0f : 0.0f;
}

std::optional<float> Float32From(double d) {
  // Halfway between the largest float and the next power of two: from there on, rounding overflows.
  constexpr double kOverflow = 0x1.ffffffp+127;
  constexpr float kMax = std::numeric_limits<float>::max();
  // Infinity and NaN pass through, since a float can hold them.
  if (!std::isfinite(d)) return static_cast<float>(d);
  if (std::fabs(d) >= kOverflow) return std::nullopt;
  // Values less than half a step past the largest float round back to it. This is done by hand
  // because a cast is only defined within the float's range.
  if (std::fabs(d) > kMax) return d < 0 ? -kMax : kMax;
  return static_cast<float>(d);
}

bool StoreText(const FieldSlot& slot, std::string_view text) {
  if (auto* s = std::get_if<std::string*>(&slot)) {
    (*s)->assign(text);
    return true;
  }
  if (auto* f = std::get_if<float*>(&slot)) {
    // Text that does not parse leaves the field's old value in place.
    auto v = text.empty() ? std::optional<float>(0) : ParseFloat32(text);
    if (v) **f = *v;
    return v.has_value();
  }
  if (auto* n = std::get_if<int64_t*>(&slot)) {
    auto v = text.empty() ? std::optional<int64_t>(0) : ParseInt64(text);
    if (v) **n = *v;
    return v.has_value();
  }
  return false;
}

}  // namespace outcrop

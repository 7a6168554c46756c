#include "config/console_form.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace outcrop {

std::string ThresholdTypeName(int64_t type) {
  switch (type) {
    case 0: return "threshold-binary";
    case 1: return "threshold-binary-inv";
    case 2: return "threshold-trunc";
    case 3: return "threshold-to-zero";
    case 4: return "threshold-to-zero-inv";
    case 7: return "threshold-mask";
    case 8: return "threshold-otsu";
    case 16: return "threshold-triangle";
    default: return "";
  }
}

std::string ShortestFloat(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // The shortest round-trip digits come from the scientific form ("-1.275e+02"); the choice
  // between plain and exponent form is then made on the decimal exponent.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, end);
  size_t e = sci.find('e');
  int exponent = std::atoi(sci.c_str() + e + 1);
  if (exponent < -4 || exponent >= 6) return sci;

  bool negative = sci[0] == '-';
  std::string digits;
  for (size_t i = negative ? 1 : 0; i < e; ++i)
    if (sci[i] != '.') digits += sci[i];
  std::string out = negative ? "-" : "";
  int point = exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(point)) + "." +
           digits.substr(static_cast<size_t>(point));
  }
  return out;
}

std::string ConsoleForm(const StepConfig& config) {
  const Threshold& t = config.Threshold;
  return "{" + config.Demo + " " + config.Port + " {" + ShortestFloat(t.Thresh) + " " +
         ShortestFloat(t.Maxvalue) + " " + ThresholdTypeName(t.ThresholdType) + "} " +
         std::to_string(config.ContourIndex) + " " + config.Dir + "}";
}

}  // namespace outcrop

// Compiler workarounds, each bracketing only the code where it is needed.
#pragma once

// GCC 12 with optimisation warns (-Wrestrict) from inside libstdc++'s string code that a string
// built as "literal" + std::string, or assigned a one-character literal, may copy overlapping
// memory: false positives, GCC bugs 105651 and 105329. Placed around the one function where it
// arises, these silence that warning there and nowhere else, and only for GCC 12.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#define OUTCROP_GCC12_FALSE_RESTRICT_BEGIN \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wrestrict\"")
#define OUTCROP_GCC12_FALSE_RESTRICT_END _Pragma("GCC diagnostic pop")
#else
#define OUTCROP_GCC12_FALSE_RESTRICT_BEGIN
#define OUTCROP_GCC12_FALSE_RESTRICT_END
#endif

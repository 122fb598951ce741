// The program's version: what the version command shows and what the
// programs' --version prints, as MAJOR.MINOR.PATCH in hexadecimal digits.
#pragma once
#include <cstdint>

inline constexpr int32_t VERSION_MAJOR = 3;
inline constexpr int32_t VERSION_MINOR = 0;
inline constexpr int32_t VERSION_PATCH = 0;

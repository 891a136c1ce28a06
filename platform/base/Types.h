#pragma once
// Scalar types the program's classes are written in. Sizes, offsets and byte counts are
// unsigned 32-bit values throughout; flags are 32-bit integers.
#include <cstdint>

using DWORD = std::uint32_t;
using UINT = unsigned int;
using BOOL = std::int32_t;
using INTERNET_PORT = std::uint16_t;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

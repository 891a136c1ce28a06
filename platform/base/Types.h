#pragma once
// Scalar types the program's classes are written in. Flags are 32-bit integers. A test's sizes,
// offsets and byte counts (its total, its segments' bounds, the bytes counted) are unsigned
// 32-bit (DWORD), with SIZE_UNKNOWN for no size; the numbers a server gives about a file (its
// listed size, Content-Length, a Content-Range's first byte and total) are std::uint64_t, so
// that a file of 4 GiB or more is seen as what it is before the test's size is cut to fit.
#include <cstdint>

using DWORD = std::uint32_t;
using UINT = unsigned int;
using BOOL = std::int32_t;
using INTERNET_PORT = std::uint16_t;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

// A test's size when none is known.
inline constexpr DWORD SIZE_UNKNOWN = 0xFFFFFFFF;
// A size that does not fit is cut to this: the test covers the file's first 4 GiB - 2 bytes.
inline constexpr DWORD MAX_TEST_SIZE = 0xFFFFFFFE;
// A file's size as a server gives it, before any cut, when it gave none.
inline constexpr std::uint64_t FILE_SIZE_UNKNOWN = UINT64_MAX;

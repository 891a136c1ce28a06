#pragma once
// The content of every test file that is not sparse, whoever serves it (the scripted servers,
// the servers we did not write, the local test site): byte i is a function of i, so that a
// test can tell which range of the file it got. scripts/testsite writes its pattern10MiB.bin by
// the same rule: the two are one, change them together.
#include <cstddef>
#include <cstdint>

namespace testsupport {

// Byte i of a test file: (7 * i + i / 251) mod 256. Neighbouring bytes differ, and 251 bytes or
// more read from a wrong offset differ from the right ones unless the two offsets are a
// multiple of 32128 bytes (the rule's period) apart.
inline unsigned char PatternByte(std::uint64_t i) {
    return static_cast<unsigned char>((i * 7 + i / 251) & 0xFF);
}

// Writes the n pattern bytes from offset first to buf.
inline void FillPattern(char* buf, std::size_t n, std::uint64_t first) {
    for (std::size_t k = 0; k < n; ++k)
        buf[k] = static_cast<char>(PatternByte(first + k));
}

} // namespace testsupport

#pragma once
// Text that came from outside (a server's reply, status line or error page) made safe to show on
// a terminal, in a window or in JSON: valid UTF-8, without a control character, and short.
#include <cstddef>
#include <string>
#include <string_view>

// Bytes of a text's own characters that SafeText keeps before it cuts the rest.
inline constexpr std::size_t SAFE_TEXT_MAX = 300;

// text with every control character (0x00 to 0x1F, 0x7F, and U+0080 to U+009F byte by byte)
// written as \xNN (two upper-case hex digits), every byte sequence that is not valid UTF-8
// (stray continuation bytes, overlong forms, surrogates, values above U+10FFFF, truncated
// sequences) replaced by U+FFFD, one per maximal invalid part, and whatever follows the first
// nMaxBytes bytes of that result (cut at a character's start) replaced by the mark
// " [... N bytes cut]", N being the bytes of the original text left out.
std::string SafeText(std::string_view text, std::size_t nMaxBytes = SAFE_TEXT_MAX);

// text with every byte sequence that is not valid UTF-8 replaced by U+FFFD as SafeText does;
// valid characters, controls included, are kept as they are.
std::string ValidUtf8(std::string_view text);

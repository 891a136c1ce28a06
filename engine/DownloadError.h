#pragma once
#include <stdexcept>

// The failure the engine throws, with its text as what(): "Internet error" when a test cannot
// be started (its size probe failed, or it was cancelled), "Internet error!" when a segment's
// transfer cannot be opened. The text is the engine's; what a person reads instead is each
// front end's choice, made where it catches this.
class CDownloadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* START_ERROR_TEXT = "Internet error";    // Start, and Cancel
inline constexpr const char* SEGMENT_ERROR_TEXT = "Internet error!"; // a segment's opening

#pragma once

#include <cstdint>

namespace midi {

// SMPTE-24 time, the form in which the device reports lengths and positions: hours in the
// low byte, then minutes, then seconds, and frames (24 a second) in the high byte.

// Packs a time in milliseconds; the frame is the one the time falls in (rounded down).
// Negative times pack as 0. Times of 256 hours or more do not fit the hours byte: they
// pack as the largest value, 255:59:59 frame 23.
std::uint32_t packSmpte24(std::int64_t timeMs);

// The first millisecond of the packed frame, so that packSmpte24(unpackSmpte24(p)) == p
// for every well-formed value. Fields out of their range (minutes above 59 and so on)
// count at their face value.
std::int64_t unpackSmpte24(std::uint32_t packed);

} // namespace midi

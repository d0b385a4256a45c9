/*
 * Converts between milliseconds and four time fields packed one to a byte, statelessly and in
 * integer arithmetic.
 */
#include "midi/base/smpte.h"

namespace midi {

namespace {
constexpr std::int64_t msPerHour = 3'600'000;
constexpr std::int64_t framesPerSecond = 24;
constexpr std::uint32_t largest = 255u | 59u << 8 | 59u << 16 | 23u << 24;
} // namespace

std::uint32_t packSmpte24(std::int64_t timeMs)
{
    if (timeMs <= 0)
        return 0;
    // Past this check hours are at most 255, so they stay inside the low byte and cannot spill
    // into the minutes.
    if (timeMs >= 256 * msPerHour)
        return largest;
    const auto hours = static_cast<std::uint32_t>(timeMs / msPerHour);
    const auto minutes = static_cast<std::uint32_t>(timeMs / 60'000 % 60);
    const auto seconds = static_cast<std::uint32_t>(timeMs / 1000 % 60);
    const auto frames = static_cast<std::uint32_t>(timeMs % 1000 * framesPerSecond / 1000);
    return hours | minutes << 8 | seconds << 16 | frames << 24;
}

std::int64_t unpackSmpte24(std::uint32_t packed)
{
    const std::int64_t hours = packed & 0xFF;
    const std::int64_t minutes = packed >> 8 & 0xFF;
    const std::int64_t seconds = packed >> 16 & 0xFF;
    // Frame 1 starts at 41.67 ms: rounded up, 42 ms packs to 42 * 24 / 1000 = 1, while 41 would
    // give frame 0.
    const std::int64_t frames = packed >> 24 & 0xFF;
    // Round the frame's start up to a whole millisecond so that it packs back to itself.
    return hours * msPerHour + minutes * 60'000 + seconds * 1000 +
           (frames * 1000 + framesPerSecond - 1) / framesPerSecond;
}

} // namespace midi

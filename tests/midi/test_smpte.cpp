/*
 * Checks that a time in milliseconds and a packed timecode of 24 frames a second convert into each
 * other. Packing rounds down to the running frame and stays between 0 and 255:59:59:23. Unpacking
 * rounds up, so that packing its result gives the same frame again.
 */
#include "midi/base/smpte.h"

#include <gtest/gtest.h>

namespace {

// Nothing is masked here, so a field above 255 would spill into the next byte.
std::uint32_t pack(unsigned hours, unsigned minutes, unsigned seconds, unsigned frames)
{
    return hours | minutes << 8 | seconds << 16 | frames << 24;
}

TEST(Smpte24, PacksHoursLowAndFramesHigh)
{
    struct Case {
        std::int64_t ms;
        std::uint32_t packed;
    };
    // A frame lasts 41.67 ms: 41 × 24 / 1000 is 0.98 and stays in frame 0, while 42 gives 1.008,
    // frame 1.
    for (const Case& c : {Case{0, 0},
                          Case{41, pack(0, 0, 0, 0)},
                          Case{42, pack(0, 0, 0, 1)},
                          Case{999, pack(0, 0, 0, 23)},
                          Case{5'000, pack(0, 0, 5, 0)},
                          Case{3'723'500, pack(1, 2, 3, 12)},
                          Case{255 * 3'600'000LL + 3'599'999, pack(255, 59, 59, 23)},
                          Case{256 * 3'600'000LL, pack(255, 59, 59, 23)},  // past 255 hours: the largest value
                          Case{INT64_MAX, pack(255, 59, 59, 23)},
                          Case{-5, 0}}) {
        EXPECT_EQ(midi::packSmpte24(c.ms), c.packed) << c.ms;
    }
}

TEST(Smpte24, UnpacksToTheFirstMillisecondOfTheFrame)
{
    EXPECT_EQ(midi::unpackSmpte24(pack(1, 2, 3, 12)), 3'723'500);
    EXPECT_EQ(midi::unpackSmpte24(pack(0, 0, 0, 1)), 42);
    EXPECT_EQ(midi::unpackSmpte24(pack(0, 61, 0, 0)), 61 * 60'000);  // out of range counts as it stands
    for (unsigned frames = 0; frames < 24; ++frames)
        for (unsigned seconds : {0u, 59u}) {
            const std::uint32_t packed = pack(7, 30, seconds, frames);
            EXPECT_EQ(midi::packSmpte24(midi::unpackSmpte24(packed)), packed) << frames;
            // One millisecond earlier is the frame before.
            EXPECT_NE(midi::packSmpte24(midi::unpackSmpte24(packed) - 1), packed) << frames;
        }
}

} // namespace

// Float samples into the WAV file's 16-bit PCM.
#include "midi/wavwriter.h"

#include <gtest/gtest.h>

#include <vector>

namespace midi {
namespace {

TEST(WavWriter, ConvertsSamplesRoundingAndClipping)
{
    const std::vector<float> left{0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 3.0f, 1e-6f};
    const std::vector<float> right{1.0f / 32768, -1.0f / 32768, 0.25f, 0.9999f, -1.5f, -3.0f, 0.0f};
    std::vector<std::int16_t> out(2 * left.size());
    toPcm16(left, right, out);
    // Left and right alternate. Samples are scaled by 32768 and rounded, so 0.9999 gives 32764.7
    // and then 32765; 1.0 would give 32768 and is clipped to 32767.
    EXPECT_EQ(out, (std::vector<std::int16_t>{0, 1, 16384, -1, -16384, 8192, 32767, 32765, -32768,
                                              -32768, 32767, -32768, 0, 0}));
}

} // namespace
} // namespace midi

// The WAV writer's choice between a plain WAV file and RF64, made from the most frames the
// render will write: RF64 only for sound that passes 4 GiB.
#include "midi/out/soundfilewriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace midi {
namespace {

namespace fs = std::filesystem;

std::string firstBytes(const fs::path& path, std::size_t count)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

TEST(SoundFileWriter, WritesRf64OnlyForSoundPast4GiB)
{
    // 44 header bytes and 4 bytes a frame fit a RIFF size of 32 bits up to this many frames.
    constexpr std::uint64_t mostPlainFrames = (std::uint64_t{UINT32_MAX} + 8 - 44) / 4;
    EXPECT_FALSE(wavNeedsRf64(mostPlainFrames));
    EXPECT_TRUE(wavNeedsRf64(mostPlainFrames + 1));
    // 6 h 45 min at 44.1 kHz stays below, 6 h 46 min passes.
    EXPECT_FALSE(wavNeedsRf64(std::uint64_t{44100} * (6 * 3600 + 45 * 60)));
    EXPECT_TRUE(wavNeedsRf64(std::uint64_t{44100} * (6 * 3600 + 46 * 60)));

    const fs::path folder = fs::temp_directory_path() / ("tonvik-wav-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::vector<float> second(2 * 44100, 0.25f);
    const struct {
        const char* name;
        std::uint64_t maxFrames;
        const char* lead;
    } cases[] = {
        {"short.wav", 44100, "RIFF"},
        {"longest-plain.wav", mostPlainFrames, "RIFF"},
        {"long.wav", mostPlainFrames + 1, "RF64"},
    };
    for (const auto& row : cases) {
        const fs::path path = folder / row.name;
        SoundFileWriter writer(path.string(), soundFileTypeFor(path.string()), row.maxFrames);
        writer.write(second);
        writer.finish();
        const std::string header = firstBytes(path, 44);
        EXPECT_EQ(header.substr(0, 4), row.lead) << row.name;
        if (std::string(row.lead) == "RIFF") {
            EXPECT_EQ(header.substr(8, 8), "WAVEfmt ") << row.name;
            EXPECT_EQ(header.substr(20, 2), std::string("\x01\0", 2)) << row.name << ": format tag 1";
            EXPECT_EQ(header.substr(36, 4), "data") << row.name;
            EXPECT_EQ(fs::file_size(path), 44u + 4 * 44100) << row.name;
        }
    }
    fs::remove_all(folder);
}

} // namespace
} // namespace midi

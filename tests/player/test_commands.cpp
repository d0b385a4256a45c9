// The tools without a window: --render, the song through the engine into a WAV file, and
// --info, the facts of a song.
#include "midi/smfbuilder.h"
#include "midi/song.h"
#include "player/commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The render tests skip without this file. The info tests use it just for one extra comparison.
const std::string smallSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// Reads an unsigned little-endian number of up to four bytes, as WAV headers store them. The
// caller must make sure that at + size lies within the bytes.
std::uint32_t le(const std::vector<char>& bytes, std::size_t at, int size)
{
    std::uint32_t value = 0;
    // Starts at the last byte, which is the highest. The bytes 44 AC 00 00 (hex) give 0, 0, AC and
    // then AC44, which is 44100. The cast to unsigned char keeps a byte from 80 up from being
    // widened as a negative number.
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

class RenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(smallSoundFont))
            GTEST_SKIP() << "needs the package timgm6mb-soundfont";
        // Process id and test name together give each test a folder of its own, even when tests
        // run side by side. That lets the tests check the folder's complete contents.
        folder = fs::temp_directory_path() /
                 ("tonvik-render-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A process id can come round again, so files left by an interrupted run are cleared
        // before the folder is made.
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    // The order of the names is whatever the file system gives. The tests expect one file or none,
    // so they need no sorting.
    std::vector<std::string> filesInFolder() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        return names;
    }

    fs::path folder;
};

TEST_F(RenderTest, WritesTheWholeSongAndItsTailAsSixteenBitStereo)
{
    const std::string song = std::string(TONVIK_TEST_MIDI) + "/piano/bach_format0.mid";
    const auto out = (folder / "bach.wav").string();
    std::ostringstream err;
    ASSERT_EQ(runRenderCommand(out, song, smallSoundFont, err), 0) << err.str();
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(filesInFolder(), std::vector<std::string>{"bach.wav"}) << "no temporary file is left";

    std::ifstream in(out, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    // Stops the test before the fixed offsets below are read from a file too short to hold the
    // 44-byte header.
    ASSERT_GT(bytes.size(), 44u);
    EXPECT_EQ(std::string(bytes.data(), 4), "RIFF");
    // The RIFF size leaves out the first 8 bytes, the tag and the size field itself. The data size
    // at offset 40 leaves out all 44 header bytes. Both must agree with the real file, which shows
    // that they were filled in after the length was known.
    EXPECT_EQ(le(bytes, 4, 4), bytes.size() - 8);
    EXPECT_EQ(std::string(bytes.data() + 8, 8), "WAVEfmt ");
    EXPECT_EQ(le(bytes, 20, 2), 1u);      // PCM
    EXPECT_EQ(le(bytes, 22, 2), 2u);      // stereo
    EXPECT_EQ(le(bytes, 24, 4), 44100u);
    EXPECT_EQ(le(bytes, 34, 2), 16u);
    EXPECT_EQ(std::string(bytes.data() + 36, 4), "data");
    EXPECT_EQ(le(bytes, 40, 4), bytes.size() - 44);

    // A frame is 4 bytes: two channels of 2 bytes each.
    const auto frames = static_cast<std::int64_t>((bytes.size() - 44) / 4);
    // Nanoseconds to frames, multiplied first so that fractions of a second are kept:
    // 1'500'000'000 ns gives 66150 frames.
    const std::int64_t length = midi::readMidiFile(song).info.lengthNs * 44100 / 1'000'000'000;
    EXPECT_GE(frames, length);
    EXPECT_LE(frames, length + 2 * 44100) << "a tail of at most two seconds";
    double power = 0;
    for (std::size_t i = 44; i + 1 < bytes.size(); i += 2) {
        // le gives a number from 0 to 65535; the cast to 16 bits brings the sign back, so FFFF
        // (hex) counts as -1 and not as a loud sample.
        const double sample = static_cast<std::int16_t>(le(bytes, i, 2));
        power += sample * sample;
    }
    // This quiet piano piece measures about 95 (-51 dBFS) with the small SoundFont.
    EXPECT_GT(std::sqrt(power / (2.0 * frames)), 30.0) << "the music is there";
}

TEST_F(RenderTest, AFailureLeavesNoFileAndSaysWhy)
{
    const auto shared = std::string(TONVIK_TEST_MIDI);
    const auto out = (folder / "out.wav").string();
    // The expected text is a part of the message, as the command puts more around it, such as the
    // path.
    const struct {
        const char* label;
        std::string wav;
        std::string song;
        std::string soundFont;
        std::string says;
    } cases[] = {
        {"missing song", out, "/nonexistent/song.mid", smallSoundFont, "The file does not exist"},
        {"not a MIDI file", out, shared + "/suite/test-not-a-midi-file.mid", smallSoundFont,
         "The file is not a MIDI file"},
        {"missing SoundFont", out, shared + "/piano/bach_846.mid", "/nonexistent/gm.sf2",
         "Cannot find the SoundFont"},
        {"unwritable folder", (folder / "no" / "out.wav").string(), shared + "/piano/bach_846.mid",
         smallSoundFont, "Cannot write"},
    };
    for (const auto& row : cases) {
        std::ostringstream err;
        EXPECT_EQ(runRenderCommand(row.wav, row.song, row.soundFont, err), 1) << row.label;
        EXPECT_NE(err.str().find(row.says), std::string::npos) << row.label << ": " << err.str();
        // Checked after each row: neither the target nor a temporary file may stay behind, and a
        // leftover would also make the following rows fail.
        EXPECT_TRUE(filesInFolder().empty()) << row.label;
    }
}

TEST_F(RenderTest, AFailedRenderKeepsTheFileThatWasThere)
{
    const auto out = (folder / "old.wav").string();
    // The temporary stream closes at the end of the statement, so the old contents are on disk
    // before the command runs.
    std::ofstream(out) << "old";
    std::ostringstream err;
    EXPECT_EQ(runRenderCommand(out, "/nonexistent/song.mid", smallSoundFont, err), 1);
    std::ifstream in(out);
    // The failed render must not have emptied or replaced the file, so its three letters are read
    // back.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
}

// --info needs no SoundFont: its own folder.
class InfoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() /
                 ("tonvik-info-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    // Writes the bytes into the test's folder and returns the full path, ready to be passed to a
    // command. The temporary stream has closed the file by then.
    std::string write(const std::string& name, const tonvik::test::Bytes& bytes)
    {
        const auto path = (folder / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    fs::path folder;
};

TEST_F(InfoTest, PrintsTheFactsOfTheSong)
{
    // Two tracks, 96 ticks a quarter at 0.75 s a quarter; the last event at tick 12345.
    tonvik::test::SmfBuilder smf(1, 96);
    // 750000 is the length of a quarter in microseconds. Divided by 96 ticks that is 7.8125 ms a
    // tick.
    smf.track().text(0, 0x03, "Tune").tempo(0, 750000).end();
    // The ticks add up as 96 + 0 + 12249 = 12345. The second note-on has velocity 0, which MIDI
    // treats as a note-off, so one note is counted. The seven events are three in the first track
    // and four in this one, with the end of each track included.
    smf.track().event(0, {0x90, 60, 64}).event(96, {0x80, 60, 0}).event(0, {0x90, 62, 0}).end(12249);
    std::ostringstream out, err;
    // The song is wrapped in a RIFF container here, so the command also has to find the MIDI data
    // inside one.
    EXPECT_EQ(runInfoCommand(write("tune.rmi", tonvik::test::rmid(smf.build())), out, err), 0);
    // 12345 ticks of 7.8125 ms = 96445.3125 ms.
    EXPECT_EQ(out.str(), "format: 1\n"
                         "tracks: 2\n"
                         "division: 96\n"
                         "events: 7\n"
                         "notes: 1\n"
                         "length_ms: 96445.312\n"
                         "length: 1:36.445\n");
    EXPECT_EQ(err.str(), "");
}

TEST_F(InfoTest, RefusesAFileAsRenderDoes)
{
    // The header tag is followed by two bytes where a four-byte length belongs, so reading breaks
    // off inside the header.
    const std::string bad = write("bad.mid", tonvik::test::Bytes{'M', 'T', 'h', 'd', 0, 0});
    std::ostringstream out, err;
    EXPECT_EQ(runInfoCommand(bad, out, err), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "tonvik: " + bad + ": The file ends inside its header\n");
    // The comparison with the render command needs the SoundFont. Without it, the checks above
    // still count.
    if (fs::exists(smallSoundFont)) {
        std::ostringstream renderErr;
        EXPECT_EQ(runRenderCommand((folder / "out.wav").string(), bad, smallSoundFont, renderErr), 1);
        // Both commands must give the same words, down to the path and the line end, for the same
        // bad file.
        EXPECT_EQ(renderErr.str(), err.str());
    }
}

} // namespace

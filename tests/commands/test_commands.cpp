// The tools without a window: --render, the song through the engine into a sound file, and
// --info, the facts of a song.
#include "midi/gamesongs.h"
#include "midi/smfbuilder.h"
#include "support/bankbuilder.h"
#include "midi/base/song.h"
#include "commands/commands.h"
#include "playback/render.h"

#include <ebur128.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const std::string smallSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// A rendered file as libsndfile reads it back.
struct SoundFileFacts {
    int format = 0;  // SF_FORMAT_*: major type | subtype
    int sampleRate = 0;
    int channels = 0;
    std::int64_t frames = 0;
    double rms = 0;  // full scale 1
};

SoundFileFacts readBack(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        return {};
    SoundFileFacts facts{info.format, info.samplerate, info.channels, 0, 0};
    std::vector<float> block(2 * 4096);
    double power = 0;
    sf_count_t got = 0;
    while ((got = sf_readf_float(file, block.data(), 4096)) > 0) {
        facts.frames += got;
        for (sf_count_t i = 0; i < 2 * got; ++i)
            power += double{block[i]} * block[i];
    }
    sf_close(file);
    if (facts.frames > 0)
        facts.rms = std::sqrt(power / (2.0 * static_cast<double>(facts.frames)));
    return facts;
}

// Every sample of a sound file, the channels interleaved.
std::vector<float> samplesOf(const std::string& path, int& channels)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    channels = info.channels;
    if (!file)
        return {};
    std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
    samples.resize(static_cast<std::size_t>(sf_readf_float(file, samples.data(), info.frames) * info.channels));
    sf_close(file);
    return samples;
}

// The RMS level of the frames from `first` to `last`.
double rmsOf(const std::vector<float>& samples, int channels, std::int64_t first, std::int64_t last)
{
    double power = 0;
    for (auto i = first * channels; i < last * channels; ++i)
        power += double{samples[static_cast<std::size_t>(i)]} * samples[static_cast<std::size_t>(i)];
    return std::sqrt(power / static_cast<double>((last - first) * channels));
}

std::string firstBytes(const std::string& path, std::size_t count)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    return bytes;
}

// A folder of its own for each test, removed afterwards.
class FolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() /
                 ("tonvik-commands-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override
    {
        if (!folder.empty())
            fs::remove_all(folder);
    }

    std::vector<std::string> filesInFolder() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        return names;
    }

    std::string write(const std::string& name, const tonvik::test::Bytes& bytes)
    {
        const auto path = (folder / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    fs::path folder;
};

// Rendering needs a SoundFont: the small one.
class RenderTest : public FolderTest {
protected:
    void SetUp() override
    {
        if (!fs::exists(smallSoundFont))
            GTEST_SKIP() << "needs the package timgm6mb-soundfont";
        FolderTest::SetUp();
    }
};

// A song of one note whose end of track comes `seconds` after it (division 1, 0.5 s a tick).
tonvik::test::Bytes songLasting(std::uint32_t seconds)
{
    tonvik::test::SmfBuilder smf(0, 1);
    smf.track().event(0, {0x90, 60, 100}).event(1, {0x80, 60, 0}).end(2 * seconds - 1);
    return smf.build();
}

TEST_F(RenderTest, WritesEveryFormatWithTheSongsLengthAndSound)
{
    const std::string song = std::string(TONVIK_TEST_MIDI) + "/piano/bach_format0.mid";
    const std::int64_t lengthNs = midi::readMidiFile(song).info.lengthNs;
    const struct {
        const char* name;
        int format;
        int sampleRate;
    } cases[] = {
        {"bach.wav", SF_FORMAT_PCM_16, 44100},
        {"Bach.FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100},
        {"bach.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100},
        {"bach.Opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000},
        {"bach.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100},
    };
    for (const auto& row : cases) {
        const auto out = (folder / row.name).string();
        std::ostringstream err;
        ASSERT_EQ(runRenderCommand(out, song, smallSoundFont, err), 0) << row.name << ": " << err.str();
        EXPECT_EQ(err.str(), "") << row.name;
        const SoundFileFacts facts = readBack(out);
        if (row.format == SF_FORMAT_PCM_16) {
            // A plain WAV file as every tool reads it: RIFF/WAVE, then at once a 16-byte fmt
            // chunk of format tag 1 (PCM), then the data; no JUNK chunk, no
            // WAVE_FORMAT_EXTENSIBLE.
            EXPECT_EQ(facts.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16) << row.name;
            const std::string header = firstBytes(out, 40);
            EXPECT_EQ(header.substr(0, 4), "RIFF") << row.name;
            EXPECT_EQ(header.substr(8, 8), std::string("WAVEfmt ")) << row.name;
            EXPECT_EQ(header.substr(16, 4), std::string("\x10\0\0\0", 4)) << row.name;
            EXPECT_EQ(header.substr(20, 2), std::string("\x01\0", 2)) << row.name << ": format tag 1";
            EXPECT_EQ(header.substr(36, 4), "data") << row.name;
        } else {
            EXPECT_EQ(facts.format, row.format) << row.name;
        }
        EXPECT_EQ(facts.sampleRate, row.sampleRate) << row.name;
        EXPECT_EQ(facts.channels, 2) << row.name;
        // The whole song and a tail of at most two seconds; coded formats may round to
        // their own frames (an MP3 frame is 1152 samples, an Opus one 20 ms).
        const std::int64_t songFrames = lengthNs * row.sampleRate / 1'000'000'000;
        const std::int64_t slack = row.format == SF_FORMAT_PCM_16 ? 0 : row.sampleRate / 20;
        EXPECT_GE(facts.frames, songFrames - slack) << row.name;
        EXPECT_LE(facts.frames, songFrames + 2 * row.sampleRate + slack) << row.name;
        // This quiet piano piece measures about 0.003 (-51 dBFS) with the small SoundFont.
        EXPECT_GT(facts.rms, 0.001) << row.name << ": the music is there";
    }
    EXPECT_EQ(filesInFolder().size(), std::size(cases)) << "no temporary file is left";
}

TEST_F(RenderTest, AFailureLeavesNoFileAndSaysWhy)
{
    const auto shared = std::string(TONVIK_TEST_MIDI);
    const auto out = (folder / "out.wav").string();
    // Written into a folder of their own, so that the render's folder starts empty.
    const fs::path songs = folder.string() + "-songs";
    fs::create_directories(songs);
    const auto writeSong = [&](const std::string& name, const tonvik::test::Bytes& bytes) {
        std::ofstream((songs / name).string(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return (songs / name).string();
    };
    // Division 1 at the default 0.5 s a tick, then the longest delta: a file of 30 bytes
    // that lasts 0x0FFFFFFF ticks.
    tonvik::test::SmfBuilder years(0, 1);
    years.track().event(0, {0x90, 60, 100}).end(0x0FFFFFFF);
    const std::string days = writeSong("days.mid", years.build());
    const std::string dayAndASecond = writeSong("day.mid", songLasting(24 * 3600 + 1));
    const struct {
        const char* label;
        std::string out;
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
        {"unknown extension", (folder / "out.aiff").string(), shared + "/piano/bach_846.mid", smallSoundFont,
         "tonvik: Cannot tell the sound format from the name " + (folder / "out.aiff").string() +
             ": it must end in one of .wav, .flac, .ogg, .opus, .mp3\n"},
        {"no extension", (folder / "wav").string(), shared + "/piano/bach_846.mid", smallSoundFont,
         "it must end in one of .wav, .flac, .ogg, .opus, .mp3"},
        {"song of days", out, days, smallSoundFont,
         "tonvik: " + days + ": The song lasts 1553 days 10:42:07, longer than the 24 hours --render takes\n"},
        {"song of a day and a second, as FLAC", (folder / "out.flac").string(), dayAndASecond, smallSoundFont,
         "The song lasts 1 day 0:00:01, longer than the 24 hours --render takes"},
    };
    for (const auto& row : cases) {
        std::ostringstream err;
        EXPECT_EQ(runRenderCommand(row.out, row.song, row.soundFont, err, true), 1) << row.label;
        EXPECT_NE(err.str().find(row.says), std::string::npos) << row.label << ": " << err.str();
        EXPECT_TRUE(filesInFolder().empty()) << row.label;
    }
    fs::remove_all(songs);
}

TEST_F(RenderTest, AFailedRenderKeepsTheFileThatWasThere)
{
    const auto out = (folder / "old.wav").string();
    std::ofstream(out) << "old";
    const std::vector<std::string> songs{"/nonexistent/song.mid", write("long.mid", songLasting(25 * 3600))};
    for (const std::string& song : songs) {
        std::ostringstream err;
        EXPECT_EQ(runRenderCommand(out, song, smallSoundFont, err), 1) << song;
        std::ifstream in(out);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old") << song;
    }
}

// A song of ten minutes of cymbals struck loud every 50 ms: noise, which no coder makes
// small, so that every format's file passes a megabyte.
tonvik::test::Bytes noisySong()
{
    tonvik::test::SmfBuilder smf(0, 10);  // 10 ticks a quarter of 0.5 s
    auto& track = smf.track();
    for (int tick = 0; tick < 12000; ++tick)
        track.event(tick == 0 ? 0 : 1, {0x99, 49, 127}).event(0, {0x99, 52, 127}).event(0, {0x99, 55, 127})
            .event(0, {0x99, 57, 127}).event(0, {0x99, 46, 127});
    track.end(1);
    return smf.build();
}

// What runRenderCommand says and returns when it renders `song` onto a disk of 1 MB, a tmpfs
// mounted in a child process's own user and mount namespaces; nullopt where no such disk can
// be made. The text says as well whether a file was left on the disk.
std::optional<std::pair<int, std::string>> renderOntoASmallDisk(const fs::path& disk, const std::string& outName,
                                                                const std::string& song)
{
    fs::create_directories(disk);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return std::pair{-1, std::string("no pipe")};
    const pid_t child = ::fork();
    if (child < 0)
        return std::pair{-1, std::string("no fork")};
    if (child == 0) {
        ::close(pipeFds[0]);
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            ::_exit(77);
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tonvik-test", disk.c_str(), "tmpfs", 0, "size=1m") != 0)
            ::_exit(77);
        std::ostringstream err;
        const int code = runRenderCommand((disk / outName).string(), song, smallSoundFont, err);
        const std::string text = err.str() + (fs::is_empty(disk) ? "" : "a file was left");
        [[maybe_unused]] const auto written = ::write(pipeFds[1], text.data(), text.size());
        ::_exit(code);
    }
    ::close(pipeFds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(pipeFds[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return std::pair{-1, "the child ended without an exit code: " + text};
    if (WEXITSTATUS(status) == 77)
        return std::nullopt;
    return std::pair{WEXITSTATUS(status), text};
}

// A WAV file that its disk has no room for is refused before a byte is written.
TEST_F(RenderTest, RefusesAWavFileItsDiskHasNoRoomFor)
{
    const std::string song = write("song.mid", songLasting(30));  // 30 s and a tail of 2 s: 5.6 MB of WAV
    const fs::path disk = folder / "disk";
    const auto result = renderOntoASmallDisk(disk, "out.wav", song);
    if (!result)
        GTEST_SKIP() << "cannot mount a small disk here (user namespaces are off)";
    EXPECT_EQ(result->first, 1);
    EXPECT_EQ(result->second, "tonvik: Cannot write " + (disk / "out.wav").string() +
                                  ": the WAV file needs about 5.6 MB and its disk has 1.0 MB free\n");
}

// The coded formats cannot know their size beforehand: the disk fills as they are written,
// and the render says so and leaves nothing behind, whichever write or the closing found it.
TEST_F(RenderTest, AFullDiskFailsEveryFormatAndLeavesNoFile)
{
    const std::string song = write("noise.mid", noisySong());
    for (const char* name : {"out.flac", "out.ogg", "out.opus", "out.mp3"}) {
        const fs::path disk = folder / (std::string("disk-") + name);
        const auto result = renderOntoASmallDisk(disk, name, song);
        if (!result)
            GTEST_SKIP() << "cannot mount a small disk here (user namespaces are off)";
        EXPECT_EQ(result->first, 1) << name;
        EXPECT_EQ(result->second, "tonvik: Cannot write " + (disk / name).string() + ": No space left on device\n")
            << name;
    }
}

TEST_F(RenderTest, ProgressIsOneLineOverwrittenAndClearedAtTheEnd)
{
    const std::string song = std::string(TONVIK_TEST_MIDI) + "/suite/test-c-major-scale.mid";
    std::ostringstream err;
    ASSERT_EQ(runRenderCommand((folder / "out.ogg").string(), song, smallSoundFont, err, true), 0) << err.str();
    const std::string text = err.str();
    EXPECT_EQ(text.rfind("\rRendering ", 0), 0u) << text;
    EXPECT_NE(text.find("Rendering 100%"), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    // The last write blanks the line and returns to its start.
    const std::size_t lastReturn = text.rfind('\r', text.size() - 2);
    ASSERT_NE(lastReturn, std::string::npos);
    EXPECT_EQ(text.back(), '\r');
    EXPECT_EQ(text.find_first_not_of(' ', lastReturn + 1), text.size() - 1) << text;
}

// An organ chord held for 4 s, a new one every half second, looping from 1 s to 3 s
// (division 500: a tick is a millisecond).
tonvik::test::Bytes organLoop()
{
    tonvik::test::SmfBuilder smf(0, 500);
    auto& track = smf.track();
    track.event(0, {0xC0, 16});
    for (int i = 0; i < 8; ++i) {
        const auto key = static_cast<std::uint8_t>(60 + i % 4);
        if (i == 2)
            track.text(0, 0x06, "loopStart");
        if (i == 6)
            track.text(0, 0x06, "loopEnd");
        track.event(0, {0x90, key, 100}).event(500, {0x80, key, 0});
    }
    track.end();
    return smf.build();
}

TEST_F(RenderTest, LoopsMoreTimesAndFadesOutOverTheLastSeconds)
{
    const std::string song = write("organ.mid", organLoop());
    const auto out = (folder / "out.wav").string();
    constexpr std::int64_t rate = 44100;
    const struct {
        const char* label;
        RenderPlan plan;
        std::int64_t frames;  // the song's own 4 s, and 2 s a loop
    } cases[] = {
        {"a loop and a fade of 2 s", {1, 2}, 6 * rate},
        {"three loops, fading over 6 s", {3, 6}, 10 * rate},
        {"a fade of 2 s without loops", {0, 2}, 4 * rate},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        std::ostringstream err;
        ASSERT_EQ(runRenderCommand(out, song, smallSoundFont, err, false, row.plan), 0) << err.str();
        int channels = 0;
        const std::vector<float> samples = samplesOf(out, channels);
        ASSERT_EQ(channels, 2);
        const auto frames = static_cast<std::int64_t>(samples.size()) / 2;
        EXPECT_EQ(frames, row.frames) << "the file ends with the fade, without a tail";
        const auto fadeStart = frames - static_cast<std::int64_t>(row.plan.fadeSeconds * rate);
        const double before = rmsOf(samples, 2, std::max<std::int64_t>(fadeStart - rate / 2, 0), fadeStart);
        const double last = rmsOf(samples, 2, frames - rate / 2, frames);
        if (fadeStart > rate / 2) {
            EXPECT_GT(before, 0.01) << "the organ plays";
            EXPECT_LT(last, before / 3) << "the last half second has faded";
        }
        // A straight fall in amplitude: past the middle of the fade, against the same chord
        // one loop (2 s) earlier. The windows lie inside a chord, a quarter second after it
        // starts.
        const auto gainAt = [&](double second) {
            return std::min(1.0, (static_cast<double>(frames) / rate - second) / row.plan.fadeSeconds);
        };
        const double at = static_cast<double>(frames) / rate - row.plan.fadeSeconds / 2 + 0.25;
        const auto window = [&](double second) {
            const auto centre = static_cast<std::int64_t>(second * rate);
            return rmsOf(samples, 2, centre - rate / 10, centre + rate / 10);
        };
        ASSERT_GE(at - 2, 0);
        EXPECT_NEAR(window(at) / window(at - 2), gainAt(at) / gainAt(at - 2), 0.08);
    }

    // Without a fade the release tail follows the song as ever.
    std::ostringstream err;
    ASSERT_EQ(runRenderCommand(out, song, smallSoundFont, err, false, {1, 0}), 0) << err.str();
    const SoundFileFacts facts = readBack(out);
    EXPECT_GT(facts.frames, 6 * rate);
    EXPECT_LE(facts.frames, 8 * rate);

    // The 24 hours count the loops: an hour played 24 more times is refused.
    fs::remove(out);
    const std::string hour = write("hour.mid", songLasting(3600));
    std::ostringstream longErr;
    EXPECT_EQ(runRenderCommand(out, hour, smallSoundFont, longErr, false, {24, 8}), 1);
    EXPECT_EQ(longErr.str(), "tonvik: " + hour +
                                 ": The song with 24 loops would last 1 day 1:00:00, longer than the 24 hours "
                                 "--render takes\n");
    EXPECT_FALSE(fs::exists(out));
}

// --info needs no SoundFont.
using InfoTest = FolderTest;

TEST_F(InfoTest, PrintsTheFactsOfTheSong)
{
    // Two tracks, 96 ticks a quarter at 0.75 s a quarter; the last event at tick 12345.
    tonvik::test::SmfBuilder smf(1, 96);
    smf.track().text(0, 0x03, "Tune").tempo(0, 750000).end();
    smf.track().event(0, {0x90, 60, 64}).event(96, {0x80, 60, 0}).event(0, {0x90, 62, 0}).end(12249);
    std::ostringstream out, err;
    EXPECT_EQ(runInfoCommand(write("tune.rmi", tonvik::test::rmid(smf.build())), out, err), 0);
    // 12345 ticks of 7.8125 ms = 96445.3125 ms.
    EXPECT_EQ(out.str(), "format: 1\n"
                         "tracks: 2\n"
                         "division: 96\n"
                         "events: 7\n"
                         "notes: 1\n"
                         "length_ms: 96445.312\n"
                         "length: 1:36.445\n"
                         "title: Tune\n"
                         "lyrics: 0 syllables\n");
    EXPECT_EQ(err.str(), "");
}

// A karaoke song of two lines in two paragraphs, "Für" in Windows-1252, a tick a millisecond.
tonvik::test::Bytes karaokeSong()
{
    tonvik::test::SmfBuilder smf(1, 500);
    smf.track().text(0, 0x03, "Tempo").end();
    smf.track()
        .text(0, 0x01, "@KMIDI KARAOKE FILE")
        .text(0, 0x01, "@TSong \xFC" "ber Elise")
        .text(0, 0x01, "@TLudwig")
        .text(1000, 0x01, "\\F\xFCr ")
        .text(250, 0x01, "E")
        .text(250, 0x01, "li")
        .text(250, 0x01, "se")
        .text(61'000, 0x01, "\\Next")
        .event(0, {0x90, 60, 90})
        .event(500, {0x80, 60, 0})
        .end();
    return smf.build();
}

TEST_F(InfoTest, NamesTheTitleAuthorAndLyricSyllables)
{
    std::ostringstream out, err;
    EXPECT_EQ(runInfoCommand(write("elise.kar", karaokeSong()), out, err), 0);
    EXPECT_TRUE(out.str().ends_with("title: Song \xC3\xBC" "ber Elise\nauthor: Ludwig\nlyrics: 5 syllables\n"))
        << out.str();
}

using LyricsTest = FolderTest;

TEST_F(LyricsTest, PrintsEnhancedLrcWithTheTitleOrTheFileName)
{
    std::ostringstream out, err;
    EXPECT_EQ(runLyricsCommand(write("elise.kar", karaokeSong()), out, err), 0);
    EXPECT_EQ(out.str(), "[ti:Song \xC3\xBC" "ber Elise]\n"
                         "[ar:Ludwig]\n"
                         "[00:01.00]<00:01.00>F\xC3\xBCr <00:01.25>E<00:01.50>li<00:01.75>se\n"
                         "\n"
                         "[01:02.75]<01:02.75>Next\n");
    EXPECT_EQ(err.str(), "");

    tonvik::test::SmfBuilder plain(0, 96);
    plain.track().text(0, 0x03, "Piano").text(10, 0x05, "Oh").end();
    std::ostringstream plainOut, plainErr;
    EXPECT_EQ(runLyricsCommand(write("plain song.mid", plain.build()), plainOut, plainErr), 0);
    EXPECT_EQ(plainOut.str(), "[ti:plain song.mid]\n[00:00.05]<00:00.05>Oh\n");
}

TEST_F(LyricsTest, NoWordsIsANoteAndABadFileAnError)
{
    std::ostringstream out, err;
    const std::string silent = write("silent.mid", songLasting(1));
    EXPECT_EQ(runLyricsCommand(silent, out, err), 0);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "tonvik: " + silent + ": The song has no lyrics\n");

    const std::string bad = write("bad.kar", tonvik::test::Bytes{'M', 'T', 'h', 'd', 0, 0});
    std::ostringstream badOut, badErr;
    EXPECT_EQ(runLyricsCommand(bad, badOut, badErr), 1);
    EXPECT_EQ(badOut.str(), "");
    EXPECT_EQ(badErr.str(), "tonvik: " + bad + ": The file ends inside its header\n");
}

// Several files: each under a line that names it, an empty line between; one that fails is
// said on err, the others are printed all the same, and the exit code is 1.
// An RMID file's INFO list names the song before its track name does, in the character set
// it gives; the bank it carries is named.
TEST_F(InfoTest, NamesWhatAnRmidFilesInfoListAndBankSay)
{
    tonvik::test::SmfBuilder smf(0, 480);
    smf.track().text(0, 0x03, "Tune").event(0, {0x90, 60, 64}).event(480, {0x80, 60, 0}).end();
    const tonvik::test::Bytes sf2 = tonvik::test::soundFont2();
    const struct {
        const char* name;
        tonvik::test::Bytes file;
        std::string said;
    } cases[] = {
        {"plain.rmi",
         tonvik::test::rmidFile(smf.build(), {tonvik::test::infoList({{"INAM", "Song name"}, {"IART", "Artist"},
                                                                      {"ICOP", "(c) 2024 Someone"}}),
                                              sf2}),
         "title: Song name\nauthor: Artist\ncopyright: (c) 2024 Someone\nbank: the file's own SoundFont ("
             + std::to_string(sf2.size()) + " bytes), bank offset 1\n"},
        {"latin1.rmi",
         tonvik::test::rmidFile(smf.build(), {tonvik::test::infoList({{"IENC", "iso-8859-1"}, {"INAM", "\xC0 la claire"},
                                                                      {"IART", "\xC9mile"}})}),
         "title: \xC3\x80 la claire\nauthor: \xC3\x89mile\n"},
        {"none.rmi", tonvik::test::rmid(smf.build()), "title: Tune\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream out, err;
        EXPECT_EQ(runInfoCommand(write(c.name, c.file), out, err), 0);
        const std::string text = out.str();
        const std::size_t from = text.find("title: ");
        EXPECT_EQ(from == std::string::npos ? text : text.substr(from), c.said + "lyrics: 0 syllables\n");
        EXPECT_EQ(err.str(), "");
    }
}

TEST_F(InfoTest, SeveralFilesEachUnderItsName)
{
    const std::string song = write("elise.kar", karaokeSong());
    const std::string bad = write("bad.mid", tonvik::test::Bytes{'M', 'T', 'h', 'd', 0, 0});
    using Command = int (*)(const std::string&, std::ostream&, std::ostream&);
    using Commands = int (*)(const std::vector<std::string>&, std::ostream&, std::ostream&);
    const struct {
        const char* label;
        Command one;
        Commands several;
    } cases[] = {{"--info", &runInfoCommand, &runInfoCommand}, {"--lyrics", &runLyricsCommand, &runLyricsCommand}};
    for (const auto& row : cases) {
        std::ostringstream alone, ignored;
        ASSERT_EQ(row.one(song, alone, ignored), 0) << row.label;
        std::ostringstream out, err;
        EXPECT_EQ(row.several({song, bad, song}, out, err), 1) << row.label;
        EXPECT_EQ(out.str(), "==> " + song + " <==\n" + alone.str() + "\n==> " + bad + " <==\n\n==> " + song +
                                 " <==\n" + alone.str())
            << row.label;
        EXPECT_EQ(err.str(), "tonvik: " + bad + ": The file ends inside its header\n") << row.label;
        // One file alone is printed as it always was.
        std::ostringstream one;
        EXPECT_EQ(row.several({song}, one, ignored), 0) << row.label;
        EXPECT_EQ(one.str(), alone.str()) << row.label;
    }
}

TEST_F(RenderTest, TagsTheFileWithTheSongsTitleAndAuthor)
{
    const std::string song = write("elise.kar", karaokeSong());
    for (const char* name : {"tagged.wav", "tagged.flac", "tagged.ogg"}) {
        const auto out = (folder / name).string();
        std::ostringstream err;
        ASSERT_EQ(runRenderCommand(out, song, smallSoundFont, err), 0) << name << ": " << err.str();
        SF_INFO info{};
        SNDFILE* file = sf_open(out.c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr) << name;
        const char* title = sf_get_string(file, SF_STR_TITLE);
        const char* artist = sf_get_string(file, SF_STR_ARTIST);
        EXPECT_STREQ(title ? title : "", "Song \xC3\xBC" "ber Elise") << name;
        EXPECT_STREQ(artist ? artist : "", "Ludwig") << name;
        sf_close(file);
    }
}

// The text frames of an ID3v2.4 tag at the start of a file (UTF-8 ones only, by their
// frame id); empty when the file starts with none.
std::map<std::string, std::string> id3v2TextFrames(const std::string& bytes)
{
    std::map<std::string, std::string> frames;
    const auto syncsafe = [&](std::size_t at) {
        std::size_t size = 0;
        for (std::size_t i = 0; i < 4; ++i)
            size = size << 7 | (static_cast<unsigned char>(bytes[at + i]) & 0x7F);
        return size;
    };
    if (bytes.size() < 10 || bytes.compare(0, 4, std::string("ID3\x04", 4)) != 0)
        return frames;
    const std::size_t end = std::min(bytes.size(), 10 + syncsafe(6));
    for (std::size_t at = 10; at + 10 <= end && bytes[at] != '\0';) {
        const std::size_t size = syncsafe(at + 4);
        if (at + 10 + size > end || size == 0)
            break;
        if (bytes[at + 10] == '\x03')
            frames[bytes.substr(at, 4)] = bytes.substr(at + 11, size - 1);
        at += 10 + size;
    }
    return frames;
}

// The sub-chunks of a RIFF/WAVE file's LIST/INFO chunk, as a reader that keeps to the RIFF
// chunk's own size finds them, their text without the ending NULs.
std::map<std::string, std::string> wavInfoChunks(const std::string& bytes)
{
    std::map<std::string, std::string> info;
    const auto le32 = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i)
            value |= std::uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
        return std::size_t{value};
    };
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return info;
    const std::size_t end = std::min(bytes.size(), 8 + le32(4));
    for (std::size_t at = 12; at + 8 <= end;) {
        const std::size_t size = le32(at + 4);
        if (bytes.compare(at, 4, "LIST") == 0 && at + 12 <= end && bytes.compare(at + 8, 4, "INFO") == 0) {
            for (std::size_t sub = at + 12; sub + 8 <= std::min(end, at + 8 + size);) {
                const std::size_t subSize = le32(sub + 4);
                std::string text = bytes.substr(sub + 8, std::min(subSize, bytes.size() - sub - 8));
                text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
                info[bytes.substr(sub, 4)] = text;
                sub += 8 + subSize + (subSize & 1);
            }
        }
        at += 8 + size + (size & 1);
    }
    return info;
}

// MP3 gets the title and artist as UTF-8 ID3v2 frames before its sound, and WAV as INAM and
// IART in a LIST/INFO chunk inside its RIFF chunk: read back from the bytes, as other
// programs read them, and the sound is still whole behind the MP3's tag.
TEST_F(RenderTest, TagsMp3AsId3v2AndWavAsListInfo)
{
    const std::string song = write("elise.kar", karaokeSong());
    const std::string title = "Song \xC3\xBC" "ber Elise";
    for (const char* name : {"tagged.mp3", "tagged.wav"}) {
        const auto out = (folder / name).string();
        std::ostringstream err;
        ASSERT_EQ(runRenderCommand(out, song, smallSoundFont, err), 0) << name << ": " << err.str();
        std::ifstream in(out, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        const bool mp3 = std::string(name).ends_with(".mp3");
        const auto tags = mp3 ? id3v2TextFrames(bytes) : wavInfoChunks(bytes);
        const auto tag = [&](const char* id) { return tags.contains(id) ? tags.at(id) : std::string("(none)"); };
        EXPECT_EQ(tag(mp3 ? "TIT2" : "INAM"), title) << name;
        EXPECT_EQ(tag(mp3 ? "TPE1" : "IART"), "Ludwig") << name;
        const SoundFileFacts facts = readBack(out);
        EXPECT_GT(facts.frames, 44100 * 60) << name << ": the song's minute is there";
        EXPECT_GT(facts.rms, 0.0) << name;
    }
}

TEST_F(RenderTest, AFolderTakesEverySongAndSaysWhichFailed)
{
    // Two songs of one name from two folders, a third, and a file that is no song.
    const fs::path songs = folder.string() + "-songs";
    fs::create_directories(songs / "a");
    fs::create_directories(songs / "b");
    const auto put = [&](const fs::path& path, const tonvik::test::Bytes& bytes) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    };
    const std::vector<std::string> files = {
        put(songs / "a" / "tune.mid", songLasting(1)),
        put(songs / "bad.mid", tonvik::test::Bytes{'M', 'T', 'h', 'd', 0, 0}),
        put(songs / "b" / "tune.mid", songLasting(1)),
        put(songs / "other.MID", songLasting(1)),
    };
    const fs::path out = folder / "made" / "here";
    std::ostringstream err;
    EXPECT_EQ(runRenderFolderCommand(out.string() + "/", files, "flac", smallSoundFont, err), 1);

    EXPECT_EQ(err.str(), "tonvik: " + files[1] + ": The file ends inside its header\n");
    std::vector<std::string> made;
    for (const auto& entry : fs::directory_iterator(out))
        made.push_back(entry.path().filename().string());
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::string>{"other.flac", "tune-2.flac", "tune.flac"})) << "no temporary file is left";
    for (const std::string& name : made) {
        const SoundFileFacts facts = readBack((out / name).string());
        EXPECT_EQ(facts.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16) << name;
        EXPECT_GT(facts.frames, 44100) << name;
    }

    // Every song rendered: 0; the type from --format.
    std::ostringstream fine;
    EXPECT_EQ(runRenderFolderCommand((folder / "wav").string() + "/", {files[0]}, "wav", smallSoundFont, fine), 0)
        << fine.str();
    EXPECT_EQ(readBack((folder / "wav" / "tune.wav").string()).format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    fs::remove_all(songs);
}

TEST_F(RenderTest, AFolderRenderRefusesWhatItCannotDoBeforeRendering)
{
    const std::string song = write("song.mid", songLasting(1));
    const std::string file = write("file", {});
    const struct {
        const char* label;
        std::string out;
        const char* format;
        std::string said;
    } cases[] = {
        {"an unknown type", (folder / "x").string() + "/", "aiff",
         "tonvik: Unknown sound format 'aiff': it is one of wav, flac, ogg, opus, mp3\n"},
        {"a file where the folder would be", file + "/", "flac", "tonvik: Cannot make the folder " + file + "/: "},
    };
    for (const auto& c : cases) {
        std::ostringstream err;
        EXPECT_EQ(runRenderFolderCommand(c.out, {song}, c.format, smallSoundFont, err), 1) << c.label;
        EXPECT_TRUE(err.str().starts_with(c.said)) << c.label << ": " << err.str();
    }
    EXPECT_FALSE(fs::exists(folder / "x")) << "nothing is made for a type it cannot write";
}

TEST_F(InfoTest, NamesTheLoopWhenTheSongMarksOne)
{
    std::ostringstream out, err;
    EXPECT_EQ(runInfoCommand(write("organ.mid", organLoop()), out, err), 0);
    EXPECT_TRUE(out.str().ends_with("length: 0:04.000\nloop: 1.000 3.000\nlyrics: 0 syllables\n")) << out.str();
}

TEST_F(InfoTest, RefusesAFileAsRenderDoes)
{
    const std::string bad = write("bad.mid", tonvik::test::Bytes{'M', 'T', 'h', 'd', 0, 0});
    std::ostringstream out, err;
    EXPECT_EQ(runInfoCommand(bad, out, err), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "tonvik: " + bad + ": The file ends inside its header\n");
    if (fs::exists(smallSoundFont)) {
        std::ostringstream renderErr;
        EXPECT_EQ(runRenderCommand((folder / "out.wav").string(), bad, smallSoundFont, renderErr), 1);
        EXPECT_EQ(renderErr.str(), err.str());
    }
}

} // namespace

// The listener's hand on a render: tempo, transpose, mute and solo, the level.

// Division 480 at the default 120 beats a minute: 960 ticks a second.
constexpr std::uint32_t ticksPerSecond = 960;

// The strongest frequency from 100 Hz to 2 kHz (or another range), in steps of 1 Hz, of the
// left channel between two seconds (a plain DFT at each step).
double strongestFrequency(const std::vector<float>& samples, double fromSecond, double toSecond,
                          double fromHz = 100, double toHz = 2000)
{
    constexpr double rate = 44100;
    const auto first = static_cast<std::size_t>(fromSecond * rate);
    const auto last = static_cast<std::size_t>(toSecond * rate);
    double best = 0, bestPower = -1;
    for (double hz = fromHz; hz <= toHz; hz += 1) {
        double re = 0, im = 0;
        const double step = 2 * M_PI * hz / rate;
        for (std::size_t i = first; i < last; ++i) {
            re += samples[2 * i] * std::cos(step * static_cast<double>(i));
            im += samples[2 * i] * std::sin(step * static_cast<double>(i));
        }
        if (re * re + im * im > bestPower) {
            bestPower = re * re + im * im;
            best = hz;
        }
    }
    return best;
}

float peakOf(const std::vector<float>& samples)
{
    float peak = 0;
    for (const float sample : samples)
        peak = std::max(peak, std::abs(sample));
    return peak;
}

// One note held on a channel with a program: on at 0, off at offSeconds, the end of the
// track at endSeconds.
tonvik::test::Bytes heldNote(std::uint8_t channel, std::uint8_t program, std::uint8_t key, double offSeconds,
                             double endSeconds)
{
    const auto off = static_cast<std::uint32_t>(offSeconds * ticksPerSecond);
    const auto end = static_cast<std::uint32_t>(endSeconds * ticksPerSecond);
    tonvik::test::SmfBuilder smf(0, 480);
    smf.track()
        .event(0, {static_cast<std::uint8_t>(0xC0 | channel), program})
        .event(0, {static_cast<std::uint8_t>(0x90 | channel), key, 100})
        .event(off, {static_cast<std::uint8_t>(0x80 | channel), key, 0})
        .end(end - off);
    return smf.build();
}

TEST_F(RenderTest, TheTempoScalesTheFilesLength)
{
    const std::string song = write("organ.mid", organLoop());  // 4 s, a loop of 2 s
    const auto out = (folder / "out.wav").string();
    const struct {
        RenderPlan plan;
        double seconds;
    } cases[] = {
        {{.loops = 0, .fadeSeconds = 1, .tempo = midi::hand::Tempo::nearest(2)}, 2},
        {{.loops = 0, .fadeSeconds = 1, .tempo = midi::hand::Tempo::nearest(0.5)}, 8},
        {{.loops = 0, .fadeSeconds = 1, .tempo = midi::hand::Tempo::nearest(1.5)}, 4 / 1.5},
        {{.loops = 1, .fadeSeconds = 1, .tempo = midi::hand::Tempo::nearest(2)}, 3},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(testing::Message() << "tempo " << row.plan.tempo.factor() << ", loops " << row.plan.loops);
        std::ostringstream err;
        ASSERT_EQ(runRenderCommand(out, song, smallSoundFont, err, false, row.plan), 0) << err.str();
        const SoundFileFacts facts = readBack(out);
        EXPECT_NEAR(facts.frames, row.seconds * 44100, 2);
        EXPECT_GT(facts.rms, 0.01) << "the organ plays throughout";
    }
}

TEST_F(RenderTest, TransposeMovesTheSoundsPitch)
{
    // A4 on the square lead, held for a second.
    const std::string song = write("a4.mid", heldNote(0, 80, 69, 1, 1.2));
    const auto out = (folder / "out.wav").string();
    const struct {
        int semitones;
        double hz;
    } cases[] = {{0, 440}, {12, 880}, {-12, 220}, {7, 659.26}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.semitones);
        std::ostringstream err;
        ASSERT_EQ(runRenderCommand(out, song, smallSoundFont, err, false, {.transpose = midi::hand::Transpose::nearest(row.semitones)}), 0)
            << err.str();
        int channels = 0;
        const std::vector<float> samples = samplesOf(out, channels);
        EXPECT_NEAR(strongestFrequency(samples, 0.2, 0.7), row.hz, row.hz * 0.015);
    }
}

// A DLS bank plays as a SoundFont does: its sine, rooted an octave below A4, sounds A5 for A4.
TEST_F(RenderTest, ADlsBankPlaysAtItsOwnPitch)
{
    const std::string song = write("a4.mid", heldNote(0, 0, 69, 1, 1.2));
    const std::string bank = write("sine.dls", tonvik::test::dlsBank({.rootKey = 57}));
    const auto out = (folder / "out.wav").string();
    std::ostringstream err;
    ASSERT_EQ(runRenderCommand(out, song, bank, err), 0) << err.str();
    EXPECT_EQ(err.str(), "");
    int channels = 0;
    EXPECT_NEAR(strongestFrequency(samplesOf(out, channels), 0.2, 0.7), 882, 882 * 0.015);
}

// An RMID file's own bank plays its song: the sine an octave above the note, where the
// SoundFont's piano sounds the note itself; a bank that lies about its size is refused in one
// line and the SoundFont plays.
TEST_F(RenderTest, AnRmidFilesBankPlaysItsSong)
{
    // A4 on the square lead, whose strongest frequency is the note's own.
    const tonvik::test::Bytes smf = heldNote(0, 80, 69, 1, 1.2);
    const tonvik::test::Bytes sf2 = tonvik::test::soundFont2({.program = 80, .rootKey = 57});
    tonvik::test::Bytes cut = tonvik::test::rmidFile(smf, {sf2});
    cut.resize(cut.size() - 10);
    const struct {
        const char* name;
        tonvik::test::Bytes file;
        double hz;
        std::string said;
    } cases[] = {
        {"bare.mid", smf, 440, ""},
        {"sf2.rmi", tonvik::test::rmidFile(smf, {tonvik::test::dbnkChunk(0), sf2}), 882, ""},
        {"dls.rmi",
         tonvik::test::rmidFile(smf, {tonvik::test::dbnkChunk(0), tonvik::test::dlsBank({.program = 80, .rootKey = 57})}), 882, ""},
        {"cut.rmi", cut, 440,
         ": the sound bank it carries is cut short: its size says " + std::to_string(sf2.size() - 8)
             + " bytes, the file holds " + std::to_string(sf2.size() - 18) + "; it plays with " + smallSoundFont
             + "\n"},
    };
    const auto out = (folder / "out.wav").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string song = write(c.name, c.file);
        std::ostringstream err;
        ASSERT_EQ(runRenderCommand(out, song, smallSoundFont, err), 0) << err.str();
        EXPECT_EQ(err.str(), c.said.empty() ? "" : "tonvik: " + song + c.said);
        int channels = 0;
        EXPECT_NEAR(strongestFrequency(samplesOf(out, channels), 0.2, 0.7), c.hz, c.hz * 0.015);
    }
}

// A bank beside the song plays it: SONG.sf2 beside SONG.mid, else the folder's own; the
// bank the file carries comes first. Turned off, the chosen SoundFont plays them all. --info
// names the bank that plays.
TEST_F(RenderTest, ABankBesideTheSongOrTheFoldersPlaysIt)
{
    using namespace tonvik::test;
    const Bytes smf = heldNote(0, 80, 69, 1, 1.2);
    const fs::path album = folder / "Album";
    fs::create_directories(album);
    write("Album/one.mid", smf);
    write("Album/one.sf2", soundFont2({.program = 80, .rootKey = 57}));  // A5
    write("Album/two.mid", smf);
    write("Album/Album.dls", dlsBank({.program = 80, .rootKey = 45}));  // A6
    write("Album/own.rmi", rmidFile(smf, {dbnkChunk(0), soundFont2({.program = 80, .rootKey = 81})}));  // A3
    write("Album/own.sf2", soundFont2({.program = 80, .rootKey = 57}));
    const struct {
        const char* song;
        bool beside;
        double hz;
        std::string bank;
    } cases[] = {
        {"one.mid", true, 882, (album / "one.sf2").string() + ", beside the song"},
        {"two.mid", true, 1764, (album / "Album.dls").string() + ", the folder's"},
        {"own.rmi", true, 220.5, "the file's own SoundFont"},
        {"one.mid", false, 440, ""},
        {"two.mid", false, 440, ""},
    };
    const auto out = (folder / "out.wav").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.song) + (c.beside ? "" : ", turned off"));
        const std::string song = (album / c.song).string();
        std::ostringstream err;
        RenderPlan plan;
        plan.banksBeside = c.beside;
        ASSERT_EQ(runRenderCommand(out, song, smallSoundFont, err, false, plan), 0) << err.str();
        EXPECT_EQ(err.str(), "");
        int channels = 0;
        EXPECT_NEAR(strongestFrequency(samplesOf(out, channels), 0.2, 0.7), c.hz, c.hz * 0.015);

        std::ostringstream info, infoErr;
        ASSERT_EQ(runInfoCommand(song, info, infoErr, c.beside), 0);
        const std::string text = info.str();
        const std::size_t line = text.find("bank: ");
        EXPECT_EQ(line == std::string::npos ? "" : text.substr(line + 6, c.bank.size()), c.bank) << text;
    }
}

TEST_F(RenderTest, ATransposedNoteEndsAtItsNoteOffAndDrumsStayWhereTheyAre)
{
    // An organ sounds as long as its key is down: a note-off that missed it would leave it
    // ringing to the end.
    const std::string organ = write("organ.mid", heldNote(0, 19, 60, 0.5, 2.5));
    const auto out = (folder / "out.wav").string();
    std::ostringstream err;
    ASSERT_EQ(runRenderCommand(out, organ, smallSoundFont, err, false, {.fadeSeconds = 0.1, .transpose = midi::hand::Transpose::nearest(5)}), 0)
        << err.str();
    int channels = 0;
    std::vector<float> samples = samplesOf(out, channels);
    EXPECT_GT(rmsOf(samples, 2, 4410, 17640), 0.01) << "the note sounds";
    EXPECT_LT(rmsOf(samples, 2, 66150, 105840), 1e-3) << "and has ended a second after its note-off";

    // A snare on channel 10, and on channel 2 made a rhythm part by GS: the same sound at
    // any transposition.
    tonvik::test::SmfBuilder smf(0, 480);
    smf.track()
        .sysex(0, 0xF0, {0x41, 0x10, 0x42, 0x12, 0x40, 0x12, 0x15, 0x01, 0x18, 0xF7})
        .event(10, {0x99, 38, 100})
        .event(0, {0x91, 42, 100})
        .event(480, {0x89, 38, 0})
        .event(0, {0x81, 42, 0})
        .end(480);
    const std::string drums = write("drums.mid", smf.build());
    ASSERT_EQ(runRenderCommand(out, drums, smallSoundFont, err, false), 0) << err.str();
    const std::vector<float> plain = samplesOf(out, channels);
    ASSERT_EQ(runRenderCommand(out, drums, smallSoundFont, err, false, {.transpose = midi::hand::Transpose::nearest(7)}), 0) << err.str();
    EXPECT_GT(peakOf(plain), 0.01f);
    EXPECT_EQ(samplesOf(out, channels), plain);
}

// What a song sets for the whole synthesiser: tuning, key shift, volume and balance, in
// General MIDI 2, GS and XG words.

using SysEx = tonvik::test::Bytes;  // without the F0, with the F7

// A GS data set to device 16, its checksum worked out.
SysEx gsDataSet(std::uint8_t addressLow, std::initializer_list<std::uint8_t> data)
{
    SysEx body{0x41, 0x10, 0x42, 0x12, 0x40, 0x00, addressLow};
    body.insert(body.end(), data);
    int sum = 0;
    for (std::size_t i = 4; i < body.size(); ++i)
        sum += body[i];
    body.push_back(static_cast<std::uint8_t>((0x80 - (sum & 0x7F)) & 0x7F));
    body.push_back(0xF7);
    return body;
}

const SysEx gmSystemOn{0x7E, 0x7F, 0x09, 0x01, 0xF7};

// A4 on the square lead for a second on channel 1, after the messages given: SysEx, or
// a channel message of three bytes.
tonvik::test::Bytes a4After(const std::vector<SysEx>& messages)
{
    tonvik::test::SmfBuilder smf(0, 480);
    auto& track = smf.track();
    for (const SysEx& body : messages) {
        if (body[0] & 0x80)
            track.event(0, {body[0], body[1], body[2]});
        else
            track.sysex(0, 0xF0, body);
    }
    track.event(10, {0xC0, 80}).event(0, {0x90, 69, 100}).event(ticksPerSecond, {0x80, 69, 0}).end(200);
    return smf.build();
}

TEST_F(RenderTest, MasterTuningAndKeyShiftMoveThePitchWithTheListenersTranspose)
{
    const auto out = (folder / "out.wav").string();
    const struct {
        const char* label;
        std::vector<SysEx> messages;
        int transpose;
        double cents;  // from A4
    } cases[] = {
        {"GM2 coarse -1", {{0x7F, 0x7F, 0x04, 0x04, 0x00, 0x3F, 0xF7}}, 0, -100},
        {"GM2 coarse -1, the listener +12", {{0x7F, 0x7F, 0x04, 0x04, 0x00, 0x3F, 0xF7}}, 12, 1100},
        {"GM2 fine +50", {{0x7F, 0x7F, 0x04, 0x03, 0x00, 0x60, 0xF7}}, 0, 50},
        {"GM2 fine -50", {{0x7F, 0x7F, 0x04, 0x03, 0x00, 0x20, 0xF7}}, 0, -50},
        {"GS key shift -2", {gsDataSet(0x05, {0x3E})}, 0, -200},
        {"GS master tune +50", {gsDataSet(0x00, {0x00, 0x05, 0x0F, 0x04})}, 0, 50},
        {"XG transpose +3", {{0x43, 0x10, 0x4C, 0x00, 0x00, 0x06, 0x43, 0xF7}}, 0, 300},
        {"XG master tune -50", {{0x43, 0x10, 0x4C, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x0C, 0xF7}}, 0, -50},
        {"the song's RPN coarse tuning +2, then GM2 coarse -1",
         {{0xB0, 101, 0}, {0xB0, 100, 2}, {0xB0, 6, 66}, {0x7F, 0x7F, 0x04, 0x04, 0x00, 0x3F, 0xF7}}, 0, 100},
        {"GM2 coarse -1, then the song's RPN coarse tuning +2",
         {{0x7F, 0x7F, 0x04, 0x04, 0x00, 0x3F, 0xF7}, {0xB0, 101, 0}, {0xB0, 100, 2}, {0xB0, 6, 66}}, 0, 100},
        {"GM2 fine +50 and the song's RPN fine tuning, then Reset All Controllers",
         {{0x7F, 0x7F, 0x04, 0x03, 0x00, 0x60, 0xF7}, {0xB0, 101, 0}, {0xB0, 100, 1}, {0xB0, 6, 0}, {0xB0, 121, 0}}, 0, 50},
        {"GM2 coarse -1 then GM System On", {{0x7F, 0x7F, 0x04, 0x04, 0x00, 0x3F, 0xF7}, gmSystemOn}, 0, 0},
        {"GS key shift +5 then GS reset", {gsDataSet(0x05, {0x45}), gsDataSet(0x7F, {0x00})}, 0, 0},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        const std::string song = write("a4.mid", a4After(row.messages));
        std::ostringstream err;
        ASSERT_EQ(runRenderCommand(out, song, smallSoundFont, err, false,
                                   {.transpose = midi::hand::Transpose::nearest(row.transpose)}),
                  0)
            << err.str();
        int channels = 0;
        const double hz = 440 * std::pow(2.0, row.cents / 1200);
        // A quarter of a semitone's width either way tells 50 cents apart.
        EXPECT_NEAR(strongestFrequency(samplesOf(out, channels), 0.2, 0.5), hz, hz * 0.007);
    }
}

TEST_F(RenderTest, TheKeyShiftLeavesTheDrumsAlone)
{
    const auto out = (folder / "out.wav").string();
    const auto drums = [&](const std::vector<SysEx>& messages) {
        tonvik::test::SmfBuilder smf(0, 480);
        auto& track = smf.track();
        for (const SysEx& body : messages)
            track.sysex(0, 0xF0, body);
        track.event(10, {0x99, 38, 100}).event(480, {0x89, 38, 0}).end(480);
        std::ostringstream err;
        EXPECT_EQ(runRenderCommand(out, write("drums.mid", smf.build()), smallSoundFont, err, false), 0) << err.str();
        int channels = 0;
        return samplesOf(out, channels);
    };
    const std::vector<float> plain = drums({});
    EXPECT_GT(peakOf(plain), 0.01f);
    EXPECT_EQ(drums({{0x7F, 0x7F, 0x04, 0x04, 0x00, 0x3D, 0xF7}}), plain);
    EXPECT_EQ(drums({gsDataSet(0x05, {0x34})}), plain);
}

TEST_F(RenderTest, MasterVolumeAndBalanceSetEachSidesLevel)
{
    const auto out = (folder / "out.wav").string();
    const auto levels = [&](const std::vector<SysEx>& messages) {
        std::ostringstream err;
        EXPECT_EQ(runRenderCommand(out, write("a4.mid", a4After(messages)), smallSoundFont, err, false), 0)
            << err.str();
        int channels = 0;
        const std::vector<float> samples = samplesOf(out, channels);
        std::vector<float> left, right;
        for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
            left.push_back(samples[i]);
            right.push_back(samples[i + 1]);
        }
        return std::pair{rmsOf(left, 1, 4410, 39690), rmsOf(right, 1, 4410, 39690)};
    };
    const auto [plainLeft, plainRight] = levels({});
    ASSERT_GT(plainLeft, 0.01);
    ASSERT_GT(plainRight, 0.01);
    const struct {
        const char* label;
        std::vector<SysEx> messages;
        double leftDb, rightDb;  // against the plain render
    } cases[] = {
        {"GM2 volume half", {{0x7F, 0x7F, 0x04, 0x01, 0x00, 0x40, 0xF7}}, -6.02, -6.02},
        {"GS volume 0x40", {gsDataSet(0x04, {0x40})}, -5.96, -5.96},
        {"XG volume 0x40", {{0x43, 0x10, 0x4C, 0x00, 0x00, 0x04, 0x40, 0xF7}}, -5.96, -5.96},
        {"GM2 balance all left", {{0x7F, 0x7F, 0x04, 0x02, 0x00, 0x00, 0xF7}}, 0, -200},
        {"GM2 balance half right", {{0x7F, 0x7F, 0x04, 0x02, 0x00, 0x60, 0xF7}}, -6.02, 0},
        {"GM2 volume half then GS reset", {{0x7F, 0x7F, 0x04, 0x01, 0x00, 0x40, 0xF7}, gsDataSet(0x7F, {0x00})}, 0, 0},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        const auto [left, right] = levels(row.messages);
        const auto db = [](double level, double plain) { return level > 0 ? 20 * std::log10(level / plain) : -999.0; };
        if (row.leftDb < -100)
            EXPECT_LT(db(left, plainLeft), -60);
        else
            EXPECT_NEAR(db(left, plainLeft), row.leftDb, 0.2);
        if (row.rightDb < -100)
            EXPECT_LT(db(right, plainRight), -60);
        else
            EXPECT_NEAR(db(right, plainRight), row.rightDb, 0.2);
    }
}

TEST_F(RenderTest, MuteAndSoloChooseTheChannelsHeard)
{
    const std::string song = write("organ.mid", heldNote(0, 19, 60, 0.5, 0.6));  // on channel 1
    const auto out = (folder / "out.wav").string();
    const struct {
        const char* label;
        std::uint32_t muted;
        std::uint32_t solo;
        bool heard;
    } cases[] = {
        {"channel 1 muted", 1u << 0, 0, false},
        {"channel 2 muted", 1u << 1, 0, true},
        {"channel 2 alone", 0, 1u << 1, false},
        {"channels 1 and 3 alone", 0, 1u << 0 | 1u << 2, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        std::ostringstream err;
        ASSERT_EQ(runRenderCommand(out, song, smallSoundFont, err, false,
                                   {.mutedChannels = row.muted, .soloChannels = row.solo}),
                  0)
            << err.str();
        int channels = 0;
        const float peak = peakOf(samplesOf(out, channels));
        if (row.heard)
            EXPECT_GT(peak, 0.05f);
        else
            EXPECT_LT(peak, 1e-4f);
    }
}

// Reverb and chorus, each on and off and at other levels, under the song's own sends: the
// reverb by the sound after the last note, the chorus by what it adds to the held chord (the
// render with it less the render without).
TEST_F(RenderTest, ReverbAndChorusFollowTheirSwitchesAndLevelsUnderTheSongsSends)
{
    const auto out = (folder / "out.wav").string();
    // A staccato organ chord on channel 1 with the sends the song gives it, then 1.5 s of
    // song with nothing played; quiet enough that the limiter leaves it alone.
    const auto render = [&](std::uint8_t sends, midi::hand::Effect reverb, midi::hand::Effect chorus) {
        tonvik::test::SmfBuilder smf(0, 480);
        smf.track()
            .event(0, {0xC0, 19})
            .event(0, {0xB0, 91, sends})
            .event(0, {0xB0, 93, sends})
            .event(10, {0x90, 60, 110})
            .event(0, {0x90, 67, 110})
            .event(480, {0x80, 60, 0})
            .event(0, {0x80, 67, 0})
            .end(3 * 480);
        std::ostringstream err;
        EXPECT_EQ(runRenderCommand(out, write("organ.mid", smf.build()), smallSoundFont, err, false,
                                   {.gainDb = -12, .reverb = reverb, .chorus = chorus}),
                  0)
            << err.str();
        int channels = 0;
        return samplesOf(out, channels);
    };
    // From 0.2 s after the note-offs to 1.5 s after them; the chord held from 0.1 to 0.4 s.
    const auto tail = [](const std::vector<float>& samples) { return rmsOf(samples, 2, 31752, 88200); };
    const auto held = [](const std::vector<float>& samples) { return rmsOf(samples, 2, 4410, 17640); };
    const auto db = [](double level, double against) { return 20 * std::log10(std::max(level, 1e-12) / against); };
    using midi::hand::Effect;
    const Effect off = Effect::nearest(false, 90);

    const double dryTail = tail(render(127, off, off));
    const double wetTail = tail(render(127, midi::hand::defaultReverb, off));
    EXPECT_GT(db(wetTail, dryTail), 10) << "the reverb rings on after the chord";
    EXPECT_LT(db(tail(render(0, midi::hand::defaultReverb, off)), wetTail), -6) << "the song's sends count";
    EXPECT_NEAR(db(tail(render(127, Effect::nearest(true, 30), off)), wetTail), db(30, 90), 1.5);
    EXPECT_EQ(tail(render(127, Effect::nearest(false, 100), off)), dryTail);

    const std::vector<float> plain = render(127, off, off);
    const auto chorusAdds = [&](std::uint8_t sends, Effect chorus) {
        std::vector<float> added = render(sends, off, chorus);
        const std::vector<float> without = sends == 127 ? plain : render(sends, off, off);
        for (std::size_t i = 0; i < added.size() && i < without.size(); ++i)
            added[i] -= without[i];
        return held(added);
    };
    const double chorusAtDefault = chorusAdds(127, midi::hand::defaultChorus);
    EXPECT_GT(db(chorusAtDefault, held(plain)), -30) << "the chorus is heard";
    EXPECT_NEAR(db(chorusAdds(127, Effect::nearest(true, 100)), chorusAtDefault), db(100, 30), 1.5);
    EXPECT_LT(db(chorusAdds(0, midi::hand::defaultChorus), chorusAtDefault), -20) << "the song's sends count";
    EXPECT_EQ(chorusAdds(127, Effect::nearest(false, 100)), 0.0);
}

// Sixteen channels of organ chords at full velocity and volume, struck again and again.
tonvik::test::Bytes denseSong()
{
    tonvik::test::SmfBuilder smf(0, 480);
    auto& track = smf.track();
    for (std::uint8_t channel = 0; channel < 16; ++channel) {
        track.event(0, {static_cast<std::uint8_t>(0xC0 | channel), 19});
        track.event(0, {static_cast<std::uint8_t>(0xB0 | channel), 7, 127});
    }
    for (int beat = 0; beat < 24; ++beat) {
        for (std::uint8_t channel = 0; channel < 16; ++channel)
            for (std::uint8_t key = 36; key < 96; key += 7)
                track.event(0, {static_cast<std::uint8_t>(0x90 | channel), key, 127});
        track.event(120, {0xB0, 1, 0});
        for (std::uint8_t channel = 0; channel < 16; ++channel)
            for (std::uint8_t key = 36; key < 96; key += 7)
                track.event(0, {static_cast<std::uint8_t>(0x80 | channel), key, 0});
    }
    track.end();
    return smf.build();
}

TEST_F(RenderTest, TheDefaultLevelIsARecordingsAndTheLimiterKeepsThePeaksBelowFullScale)
{
    const auto out = (folder / "out.wav").string();
    std::ostringstream err;
    const std::string piano = std::string(TONVIK_TEST_MIDI) + "/piano/bach_846.mid";
    ASSERT_EQ(runRenderCommand(out, piano, smallSoundFont, err, false), 0) << err.str();
    EXPECT_GE(20 * std::log10(readBack(out).rms), -26.0) << "dBFS RMS of a solo piano";

    // The dense song 40 dB down, where nothing limits it, shows how far past full scale it
    // would go at the default level.
    const std::string dense = write("dense.mid", denseSong());
    int channels = 0;
    ASSERT_EQ(runRenderCommand(out, dense, smallSoundFont, err, false, {.gainDb = -40}), 0) << err.str();
    EXPECT_GT(peakOf(samplesOf(out, channels)) * 100, 2.0f) << "it would clip";
    for (const double gainDb : {0.0, 20.0}) {
        SCOPED_TRACE(gainDb);
        ASSERT_EQ(runRenderCommand(out, dense, smallSoundFont, err, false, {.gainDb = gainDb}), 0) << err.str();
        const std::vector<float> samples = samplesOf(out, channels);
        EXPECT_LE(20 * std::log10(peakOf(samples)), -0.5) << "dBFS peak";
        EXPECT_GT(rmsOf(samples, 2, 0, static_cast<std::int64_t>(samples.size() / 2)), 0.1);
    }
}

TEST_F(RenderTest, NormalizeBringsTheFileToTheBroadcastLoudness)
{
    const auto out = (folder / "out.flac").string();
    const std::string dense = write("dense.mid", denseSong());
    const std::string piano = std::string(TONVIK_TEST_MIDI) + "/piano/bach_846.mid";
    for (const std::string& song : {piano, dense}) {
        SCOPED_TRACE(song);
        std::ostringstream err, report;
        ASSERT_EQ(runRenderCommand(out, song, smallSoundFont, err, false, {.normalize = true, .report = &report}), 0)
            << err.str();
        int channels = 0;
        const std::vector<float> samples = samplesOf(out, channels);
        ebur128_state* meter = ebur128_init(2, 44100, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
        ebur128_add_frames_float(meter, samples.data(), samples.size() / 2);
        double loudness = 0, left = 0, right = 0;
        ebur128_loudness_global(meter, &loudness);
        ebur128_true_peak(meter, 0, &left);
        ebur128_true_peak(meter, 1, &right);
        ebur128_destroy(&meter);
        const double truePeak = 20 * std::log10(std::max(left, right));
        EXPECT_NEAR(loudness, -16.0, 0.5) << "LUFS";
        EXPECT_LE(truePeak, -1.0) << "dBTP";
        double reportedLoudness = 0, reportedPeak = 0;
        ASSERT_EQ(std::sscanf(report.str().c_str(), "loudness: %lf LUFS, true peak %lf dBTP", &reportedLoudness,
                              &reportedPeak),
                  2)
            << report.str();
        EXPECT_NEAR(reportedLoudness, loudness, 0.1);
    }
}

namespace {

// The music of DOS games: one short tune in each format.
std::vector<std::pair<std::string, tonvik::test::Bytes>> gameTunes()
{
    using namespace tonvik::test;
    return {{"tune.mus", musSong(threeNotes(140))},
            {"tune.xmi", xmiSong({threeNotes(120)})},
            {"tune.hmp", hmpSong(threeNotes(120), 120)},
            {"tune.hmi", hmiSong(threeNotes(60), 60)}};
}

TEST_F(InfoTest, GameMusicLastsByItsFormatsClock)
{
    for (const auto& [name, bytes] : gameTunes()) {
        std::ostringstream out, err;
        EXPECT_EQ(runInfoCommand(write(name, bytes), out, err), 0) << name << ": " << err.str();
        std::string format = name.substr(name.size() - 3);
        std::transform(format.begin(), format.end(), format.begin(), [](unsigned char c) { return std::toupper(c); });
        EXPECT_EQ(out.str().rfind("converted_from: " + format + "\n", 0), 0u) << out.str();
        EXPECT_NE(out.str().find("notes: 3\nlength_ms: 3250.000\nlength: 0:03.250\n"), std::string::npos)
            << name << ": " << out.str();
        EXPECT_EQ(err.str(), "") << name;
    }
}

TEST_F(InfoTest, HostileGameMusicIsRefusedWithAMessage)
{
    using namespace tonvik::test;
    Bytes hmp = hmpSong(threeNotes(120), 120);
    hmp[56] = 0;  // no tick rate: the converter would divide by it
    Bytes hmi = hmiSong(threeNotes(120), 120);
    hmi[372] = 0x40;  // the track lies far outside the file
    Bytes mus = musSong(threeNotes(140));
    mus[5] = 0x40;  // a score of 16 KB in a file of less
    const Bytes xmi = {'F', 'O', 'R', 'M', 0, 0, 0, 4, 'X', 'M', 'I', 'D'};
    const struct {
        const char* name;
        Bytes bytes;
        const char* message;
    } cases[] = {
        {"bad.mus", mus, "The MUS file's score lies outside the file"},
        {"bad.xmi", xmi, "The XMI file cannot be converted to MIDI"},
        {"bad.hmp", hmp, "The HMP file's tick rate (0 a second) is not usable"},
        {"bad.hmi", hmi, "The HMI file's track 1 lies outside the file"},
    };
    for (const auto& row : cases) {
        const std::string path = write(row.name, row.bytes);
        std::ostringstream out, err;
        EXPECT_EQ(runInfoCommand(path, out, err), 1) << row.name;
        EXPECT_EQ(err.str().rfind("tonvik: " + path + ": " + row.message, 0), 0u) << err.str();
        EXPECT_EQ(out.str(), "") << row.name;
    }
}

TEST_F(RenderTest, GameMusicPlaysItsTune)
{
    const auto out = (folder / "out.wav").string();
    for (const auto& [name, bytes] : gameTunes()) {
        SCOPED_TRACE(name);
        std::ostringstream err;
        ASSERT_EQ(runRenderCommand(out, write(name, bytes), smallSoundFont, err), 0) << err.str();
        int channels = 0;
        const std::vector<float> samples = samplesOf(out, channels);
        // C4 for 2 s, E4 for 0.5 s, G4 for 0.75 s; the search spans an octave around them.
        EXPECT_NEAR(strongestFrequency(samples, 0.3, 0.7, 200, 500), 261.63, 4);
        EXPECT_NEAR(strongestFrequency(samples, 2.1, 2.45, 200, 500), 329.63, 5);
        EXPECT_NEAR(strongestFrequency(samples, 2.6, 3.0, 200, 500), 392.0, 6);
    }
}

TEST_F(RenderTest, GameMusicSoundsAsTheSameTuneInMidi)
{
    using namespace tonvik::test;
    std::ostringstream err;
    const auto midiOut = (folder / "midi.wav").string();
    ASSERT_EQ(runRenderCommand(midiOut, write("tune.mid", tuneAsSmf(threeNotes(120), 120)), smallSoundFont, err), 0)
        << err.str();
    int channels = 0;
    const std::vector<float> expected = samplesOf(midiOut, channels);
    // MUS is left out: its converter sets the channels' volume to full first.
    for (const auto& [name, bytes] : gameTunes()) {
        if (name == "tune.mus")
            continue;
        const auto out = (folder / (name + ".wav")).string();
        ASSERT_EQ(runRenderCommand(out, write(name, bytes), smallSoundFont, err), 0) << err.str();
        const std::vector<float> samples = samplesOf(out, channels);
        EXPECT_EQ(samples.size(), expected.size()) << name;
        EXPECT_TRUE(samples == expected) << name << ": the render differs from the MIDI file's";
    }
}

TEST_F(InfoTest, NamesTheControllersThatMarkTheLoopAndItsPlays)
{
    using namespace tonvik::test;
    // An XMI loop of the Miles Sound System before the tune: 116 at 0.5 s for 3 plays, 117 at
    // 2 s (in ticks of 1/120 s).
    const Bytes xmi = xmiSong({threeNotes(120)}, {60, 0xB0, 116, 3, 120, 60, 0xB0, 117, 127});
    tonvik::test::SmfBuilder smf(0, 500);
    smf.track().event(0, {0x90, 60, 64}).event(500, {0xB0, 111, 0}).event(0, {0x80, 60, 0}).end(1500);
    tonvik::test::SmfBuilder forEver(0, 500);
    forEver.track().event(0, {0xB3, 116, 0}).event(0, {0x90, 60, 64}).event(1000, {0xB3, 117, 127}).end(0);
    const struct {
        const char* name;
        Bytes bytes;
        const char* line;
    } cases[] = {
        {"loop.xmi", xmi, "loop: 0.500 2.000 (controllers 116/117, 3 times)\n"},
        {"loop.mid", forEver.build(), "loop: 0.000 1.000 (controllers 116/117, for ever)\n"},
        {"rpg.mid", smf.build(), "loop: 0.500 2.000 (controller 111)\n"},
    };
    for (const auto& row : cases) {
        std::ostringstream out, err;
        EXPECT_EQ(runInfoCommand(write(row.name, row.bytes), out, err), 0) << row.name << ": " << err.str();
        EXPECT_NE(out.str().find(row.line), std::string::npos) << row.name << ": " << out.str();
    }
}

} // namespace

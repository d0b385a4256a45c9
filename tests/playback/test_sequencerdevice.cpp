// The real sequencer device with FluidSynth and the silent real-time output, alone and
// under the player core.
#include "core/playercore.h"
#include "playback/sequencerdevice.h"
#include "midi/smfbuilder.h"
#include "support/testdata.h"
#include "midi/engine/engine.h"
#include "midi/smfbuilder.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

// Tests that need real presets look for this file first and skip or return early without it, so a
// machine without the package reports no false failures.
const std::string smallSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// Opens the file and turns a DeviceError into its text, so that tests can compare messages in
// tables. Success gives the marker "(no error)", which makes a missing error show up as a plain
// mismatch. Exceptions of other types pass through and fail the test.
std::string errorOf(Playback& device, const std::string& file)
{
    try {
        device.open(file);
    } catch (const DeviceError& error) {
        return error.what();
    }
    return "(no error)";
}

// Gives each test a fresh device that has not been opened yet. Opening is left to the tests,
// because the state before the first open and the errors of opening are themselves under test.
class SequencerDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so no test meets the
        // null device pointer.
        if (!std::filesystem::exists(smallSoundFont))
            GTEST_SKIP() << "needs the package timgm6mb-soundfont";
        // The second option names the audio driver; "null" plays without sound but in real time,
        // which is why the tests below can sleep and then check positions.
        device = makeSequencerDevice({{smallSoundFont}, "null"});
    }
    std::unique_ptr<Playback> device;
};

TEST_F(SequencerDeviceTest, OpensWithoutASongStoppedAndRefusesToPlay)
{
    EXPECT_EQ(device->mode(), mpNotReady) << "nothing set up before the first open";
    device->open("");
    EXPECT_EQ(device->mode(), mpStopped);
    // play reports a refusal by returning false, not by throwing: an empty file name sets the
    // device up, but there is no song to start.
    EXPECT_FALSE(device->play(std::nullopt));
    EXPECT_EQ(device->lengthMs(), 0);
    EXPECT_EQ(device->positionMs(), 0);
}

TEST_F(SequencerDeviceTest, TheSongsWordsAndOwnTitleComeWithIt)
{
    // A first track named "Tempo" is no title: the karaoke @T line is.
    tonvik::test::SmfBuilder file(1, 500);
    file.track().text(0, 0x03, "Tempo").end();
    // The leading backslash of the last text is a karaoke layout mark. It must not appear in the
    // plain text, hence the "Hi" expected below.
    file.track().text(0, 0x01, "@KMIDI KARAOKE FILE").text(0, 0x01, "@TSong Title").text(100, 0x01, "\\Hi").end(200);
    // The process id keeps test runs at the same time from writing to one another's file.
    const auto path = std::filesystem::temp_directory_path() / ("tonvik-words-" + std::to_string(::getpid()) + ".kar");
    const tonvik::test::Bytes bytes = file.build();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the device reads the file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    const OpenedSong opened = device->open(path.string());
    // Title, lyrics and hash are taken from the returned value, so the file can go before the
    // checks, and a failing check leaves nothing behind.
    std::filesystem::remove(path);
    EXPECT_EQ(opened.title, "Song Title");
    ASSERT_TRUE(opened.lyrics);
    EXPECT_EQ(opened.lyrics->plainText(), "Hi");
    // The bytes that were played are the ones the song is known by.
    const QByteArray read(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    // The hash is SHA-256 over the whole file, written as lower-case hex digits, and is compared
    // here with one taken from the bytes in memory.
    EXPECT_EQ(opened.contentHash, QCryptographicHash::hash(read, QCryptographicHash::Sha256).toHex().toStdString());
    device->close();
}

TEST_F(SequencerDeviceTest, PlaysInRealTimeAndStopKeepsThePosition)
{
    device->open(testdata::midiFile("piano/TheEntertainer.mid"));
    // 254'583 ms is 4 min 14.583 s. The exact value ties the test to this file and its tempo
    // events.
    EXPECT_EQ(device->lengthMs(), 254'583);
    ASSERT_TRUE(device->play(std::nullopt));
    EXPECT_EQ(device->mode(), mpPlaying);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(device->pause());
    const auto paused = device->positionMs();
    // About 300 ms have been played. The wide bounds, 100 to 1000 ms, leave room for the output's
    // start-up and for a busy machine.
    EXPECT_GT(paused, 100);
    EXPECT_LT(paused, 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(device->positionMs(), paused) << "the position stands still while paused";
    ASSERT_TRUE(device->resume());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(device->stop());
    const auto stopped = device->positionMs();
    // The resumed 100 ms must show in the position, which proves that stop keeps the place reached
    // and does not fall back to the place of the pause.
    EXPECT_GT(stopped, paused);
    EXPECT_EQ(device->mode(), mpStopped);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(device->positionMs(), stopped);
    // An explicit start of 0 wins over the kept position, so the song is near its beginning again.
    ASSERT_TRUE(device->play(0));
    EXPECT_LT(device->positionMs(), stopped);
}

TEST_F(SequencerDeviceTest, SeeksAsTheModeAllowsAndTellsTheListenerFromItsThread)
{
    device->open(testdata::midiFile("piano/TheEntertainer.mid"));
    // Set after the output runs, as the player does once its window exists.
    std::atomic<int> heard{0};
    std::atomic<bool> onThisThread{false};
    const auto self = std::this_thread::get_id();
    // The lambda holds references to locals of this test, while the device belongs to the fixture
    // and outlives them. The listener therefore has to be cleared before the test ends, as is done
    // further down.
    device->setStateListener([&] {
        // Once a call has come from the test's own thread the flag stays true, so a later call
        // from another thread cannot hide it.
        onThisThread = onThisThread || std::this_thread::get_id() == self;
        ++heard;
    });

    EXPECT_FALSE(device->seekMs(60'000)) << "a stopped song does not move";
    EXPECT_EQ(device->positionMs(), 0);

    ASSERT_TRUE(device->play(std::nullopt));
    ASSERT_TRUE(device->seekMs(60'000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(device->mode(), mpPlaying);
    // After 200 ms of playing the position may have moved on from 60'000 but must stay below
    // 61'000: the seek landed at the asked place and the song went on from there.
    EXPECT_GE(device->positionMs(), 60'000);
    EXPECT_LT(device->positionMs(), 61'000);

    ASSERT_TRUE(device->pause());
    ASSERT_TRUE(device->seekMs(120'000));
    // The pause here gives a song that had wrongly started again time to move, so the exact
    // 120'000 below means something.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(device->mode(), mpPaused);
    EXPECT_EQ(device->positionMs(), 120'000) << "paused at the new place";
    // A time before the start is taken as 0 and the seek still succeeds.
    ASSERT_TRUE(device->seekMs(-5));
    EXPECT_EQ(device->positionMs(), 0);

    // Past the end (any 64-bit time): a playing song ends there.
    ASSERT_TRUE(device->resume());
    // The largest 64-bit number of milliseconds cannot be turned into a finer unit such as
    // nanoseconds without overflow, so this checks that the time is limited to the song before it
    // is used.
    ASSERT_TRUE(device->seekMs(std::numeric_limits<std::int64_t>::max()));
    // Polls for up to 1 s, as the end is reached on the playing side and not inside seekMs.
    for (int i = 0; i < 100 && device->mode() != mpStopped; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(device->mode(), mpStopped);

    // The listener may be told a little after the mode has changed, so the test waits up to 500 ms
    // more for the first call.
    for (int i = 0; i < 50 && heard == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(heard, 0);
    EXPECT_FALSE(onThisThread) << "the watchdog calls, on its own thread";
    device->setStateListener({});
    // Read after the listener is cleared, so calls made before that do not count. The new start
    // then gives the watchdog a change to report, and 300 ms in which to do it.
    const int before = heard;
    device->play(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(heard, before) << "a cleared listener is never called again";
}

TEST_F(SequencerDeviceTest, EndsStoppedAtItsLength)
{
    // A song of a few notes under a second long.
    device->open(testdata::midiFile("suite/test-c-major-scale.mid"));
    ASSERT_GT(device->lengthMs(), 0);
    // Starts 200 ms before the end to keep the test short. The max guards a song shorter than
    // that, whose start would otherwise be negative.
    device->play(std::max<std::int64_t>(device->lengthMs() - 200, 0));
    for (int i = 0; i < 100 && device->mode() == mpPlaying; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(device->mode(), mpStopped);
    // The position must equal the length exactly, without running on past the last event.
    EXPECT_EQ(device->positionMs(), device->lengthMs());
}

// The player core over the real device, its settings in a folder of the test's own.
class CoreOverDevice {
public:
    // The member folder is built before this body runs, so its path is valid here. The variable
    // holds for the whole process, so the object has to be made before the player core reads its
    // settings. Declared first, it is also destroyed last, and the folder outlasts the core.
    CoreOverDevice() { qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit()); }

private:
    QTemporaryDir m_config;
};

TEST_F(SequencerDeviceTest, PlayAtTheEndRewindsOnlyWhenAskedTo)
{
    CoreOverDevice settings;
    // Both answers to the rewind question run through the same steps: play the last 100 ms, wait
    // for the end, then play again from there.
    for (const bool rewind : {true, false}) {
        auto owned = std::move(device);
        // The core takes over the device, so the factory can hand it out once; a second call would
        // return null. That is why each round ends by making a new device for the next one.
        PlayerCore core([&owned] { return std::move(owned); });
        core.openSong(QString());
        core.openSong(QString::fromStdString(testdata::midiFile("suite/test-c-major-scale.mid")));
        const auto length = core.lengthMs();
        core.playFrom(std::max<std::int64_t>(length - 100, 0), rewind);
        for (int i = 0; i < 200 && core.mode() != mpStopped; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // This is the condition for the second half of the round. If the song were not exactly at
        // its end, the next play would prove nothing about rewinding.
        ASSERT_EQ(core.positionMs(), length);

        // With nullopt the song plays from where it stands, which is now its end. With rewind it
        // starts over, so the position is still below 100 ms. Without rewind there is nothing left
        // to play and it stops at the same place.
        core.playFrom(std::nullopt, rewind);
        if (rewind) {
            EXPECT_EQ(core.mode(), mpPlaying) << "rewound and playing";
            EXPECT_LT(core.positionMs(), 100);
        } else {
            for (int i = 0; i < 200 && core.mode() != mpStopped; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_EQ(core.mode(), mpStopped) << "no rewind: the song ends again where it stands";
            EXPECT_EQ(core.positionMs(), length);
        }
        core.closeSong();
        device = makeSequencerDevice({{smallSoundFont}, "null"});
    }
}

TEST_F(SequencerDeviceTest, FileErrorsArePlainWordsAndLeaveTheDeviceUsable)
{
    // The three rows fail at different steps: there is no such path, the content is wrong, and the
    // path exists but is a folder.
    const struct {
        std::string file;
        std::string error;
    } cases[] = {
        {"/nonexistent/song.mid", "The file does not exist"},
        {testdata::midiFile("suite/test-not-a-midi-file.mid"), "The file is not a MIDI file"},
        {testdata::midiFile("suite"), "The path is a folder, not a file"},
    };
    for (const auto& row : cases) {
        const auto error = errorOf(*device, row.file);
        EXPECT_EQ(error, row.error) << row.file;
        // The message comes without a full stop, so whoever shows it can put it inside a longer
        // sentence. back() needs a text that is not empty, and errorOf returns at least its marker
        // when nothing is thrown.
        EXPECT_NE(error.back(), '.');
    }
    // The same device object, after three failed opens in a row, must still take a good song and
    // play it.
    device->open(testdata::midiFile("piano/bach_846.mid"));
    EXPECT_TRUE(device->play(std::nullopt));
}

// Does not use the fixture, as the first half needs no installed SoundFont.
TEST(SequencerDeviceSetUp, ErrorsNameTheMissingSoundFontOrTheDriversTried)
{
    auto device = makeSequencerDevice({{"/nonexistent/gm.sf2"}, "null"});
    // Making the device succeeds even with a wrong path; the error comes with the first open, and
    // an open without a song is enough to bring it out.
    EXPECT_EQ(errorOf(*device, ""), "Cannot find the SoundFont /nonexistent/gm.sf2");
    // A plain return and not a skip, because the first check has already run and should count.
    if (!std::filesystem::exists(smallSoundFont))
        return;
    device = makeSequencerDevice({{smallSoundFont}, "nosuchdriver"});
    const auto error = errorOf(*device, "");
    // rfind with position 0 matches at the start of the text only, so this is a "starts with"
    // test. What follows the bracket is the reason for the failure, which is left uncompared.
    EXPECT_EQ(error.rfind("No audio output could be opened; tried nosuchdriver (", 0), 0u) << error;
    EXPECT_NE(error.back(), '.');
}

} // namespace

namespace {

using tonvik::test::Bytes;
using tonvik::test::SmfBuilder;

// A song of one note on a violin, written to path.
void writeViolinSong(const std::string& path, std::uint8_t key)
{
    SmfBuilder smf(0, 96);
    // The first number of each event is the wait in ticks since the one before. Program 40,
    // counted from 0, is the General MIDI violin; the note sounds for 96 ticks, one quarter, which
    // is half a second at the default tempo.
    smf.track().event(0, {0xC0, 40}).event(0, {0x90, key, 100}).event(96, {0x80, key, 0}).end();
    const Bytes bytes = smf.build();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

TEST(SequencerDeviceSongs, ANewSongKeepsThePresetsBothSongsUseLoaded)
{
    if (!std::filesystem::exists(smallSoundFont))
        GTEST_SKIP() << "needs the package timgm6mb-soundfont";
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "tonvik-presets-test";
    std::filesystem::create_directories(folder);
    const std::string first = (folder / "first.mid").string();
    const std::string second = (folder / "second.mid").string();
    // The two songs differ in their note, 60 and 64, but share program 40, so the change of song
    // is real while the needed preset stays the same.
    writeViolinSong(first, 60);
    writeViolinSong(second, 64);

    CoreOverDevice settings;
    SequencerDevice* device = nullptr;
    PlayerCore core([&device]() -> std::unique_ptr<Playback> {
        auto made = std::make_unique<SequencerDevice>(DeviceOptions{{smallSoundFont}, "null"});
        // The core owns the device. The raw pointer lets the test look into the engine and is
        // valid for as long as the core keeps that device.
        device = made.get();
        return made;
    });
    core.openSong(QString());
    core.openSong(QString::fromStdString(first));
    core.play();
    ASSERT_NE(device, nullptr);
    // Taken after the first song has started, so the violin's loading is already counted. An equal
    // count after the second start means that nothing was loaded in between.
    const std::uint64_t loaded = device->engine()->synth().presetsLoaded();
    // The next song uses the same violin: it is not let go and loaded again in between.
    core.openSong(QString::fromStdString(second));
    core.play();
    EXPECT_EQ(device->engine()->synth().presetsLoaded(), loaded);
    std::filesystem::remove_all(folder);
}

TEST(SequencerDeviceHand, TheListenersHandHoldsForTheEngineMadeLaterAndAcrossASoundFontSwitch)
{
    if (!std::filesystem::exists(smallSoundFont))
        GTEST_SKIP() << "needs the package timgm6mb-soundfont";
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "tonvik-hand-test";
    std::filesystem::create_directories(folder);
    const std::string song = (folder / "violin.mid").string();
    writeViolinSong(song, 60);

    CoreOverDevice settings;
    SequencerDevice* device = nullptr;
    PlayerCore core([&device]() -> std::unique_ptr<Playback> {
        auto made = std::make_unique<SequencerDevice>(DeviceOptions{{smallSoundFont}, "null"});
        device = made.get();
        return made;
    });
    // All of these settings come before the first openSong, when there is no engine yet to receive
    // them. The core has to remember them and pass them on.
    core.setVolume(25);
    core.setTempo(150);
    core.setTranspose(-3);
    core.setChannelMuted(3, true);
    core.setChannelSolo(5, true);
    core.setChannelSolo(16, true);  // no such channel: nothing happens
    core.openSong(QString::fromStdString(song));
    ASSERT_NE(device, nullptr);
    ASSERT_NE(device->engine(), nullptr);
    // Goes through the device to its engine at each call instead of keeping a reference, since
    // another SoundFont may bring another engine. The percentages arrive as factors: tempo 150
    // becomes 1.5 and volume 25 becomes 0.25. Both are exact in binary, so EXPECT_EQ is enough.
    const auto expectHand = [&](const char* when) {
        SCOPED_TRACE(when);
        const midi::Sequencer& sequencer = device->engine()->sequencer();
        EXPECT_EQ(sequencer.tempo(), 1.5);
        EXPECT_EQ(sequencer.transpose(), -3);
        EXPECT_TRUE(sequencer.channelMuted(3));
        // Solo on channel 5 must not be stored as a mute of any kind, and the call for channel 16
        // must not have landed on another channel, such as 0.
        EXPECT_FALSE(sequencer.channelMuted(5));
        EXPECT_TRUE(sequencer.channelSolo(5));
        EXPECT_FALSE(sequencer.channelSolo(0));
        EXPECT_EQ(device->engine()->synth().volume(), 0.25);
    };
    expectHand("the engine made by the first open");

    // The violin's name once its program change has gone out; the power-on piano before.
    const QString piano = QString::fromStdString(device->engine()->synth().presetName(0, 0));
    EXPECT_EQ(core.channelProgramName(0), piano);
    core.play();
    // The program change goes out with the playing song, not with play itself, so the name is
    // polled for up to 1 s.
    for (int i = 0; i < 200 && core.channelProgramName(0) == piano; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(core.channelProgramName(0), QString::fromStdString(device->engine()->synth().presetName(0, 40)));
    // Without this check, two empty names would compare equal above and hide a failed lookup.
    EXPECT_FALSE(core.channelProgramName(0).isEmpty());

    const std::string fullSoundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
    // The switch is tested only where this second SoundFont is installed; the rest of the test
    // does not depend on it.
    if (std::filesystem::exists(fullSoundFont)) {
        core.setOutput({fullSoundFont});
        expectHand("another SoundFont");
    }
    core.setTempo(300);
    // 300 percent would be a factor of 3.0; the sequencer's upper limit is 2.0.
    EXPECT_EQ(device->engine()->sequencer().tempo(), 2.0) << "clamped";
    std::filesystem::remove_all(folder);
}

} // namespace

// The device control over the player core, over a fake device that records the commands it
// receives.
#include "windows/mediaplayer.h"
#include "core/playercore.h"
#include "support/fakedevice.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include "midi/base/smpte.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Calls = std::vector<std::string>;

class MediaPlayerTest : public ::testing::Test {
protected:
    MediaPlayerTest()
        : state(std::make_shared<FakeDeviceState>()),
          core([this] {
              ++devicesMade;
              return std::make_unique<FakeDevice>(state);
          }),
          player(core)
    {
    }

    // The load sequence's device steps on a file: open it and start playing.
    void load(const char* file = "/music/a.mid")
    {
        // The device type and file name have to be set before Open(), which takes no arguments and
        // works from these settings.
        player.setDeviceType(dtAutoSelect);
        player.setFileName(file);
        player.Open();
        player.Play();
    }

    // Gives the text of the DeviceError a command raises, or "(no error)" if it returns normally.
    // An exception of another type is not caught here and fails the test.
    std::string errorOf(const std::function<void()>& command)
    {
        try {
            command();
        } catch (const DeviceError& error) {
            return error.what();
        }
        return "(no error)";
    }

    // The order of these members matters: the core's factory reads state and devicesMade through
    // the fixture, and the player is built on the core. On destruction the player goes first, then
    // the core, then its own hold on the state.
    std::shared_ptr<FakeDeviceState> state;
    int devicesMade = 0;
    PlayerCore core;
    MediaPlayer player;
};

TEST_F(MediaPlayerTest, WithNothingOpenCommandsRaiseTheDeviceErrorAndStatusReadsZero)
{
    // The same checks run twice, first before any device was made and then after an open that
    // failed.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(errorOf([&] { player.Play(); }), "No MCI device open");
        EXPECT_EQ(errorOf([&] { player.Pause(); }), "No MCI device open");
        EXPECT_EQ(errorOf([&] { player.Stop(); }), "No MCI device open");
        EXPECT_EQ(errorOf([&] { (void)player.Length(); }), "No MCI device open");
        EXPECT_EQ(errorOf([&] { player.Seek(1000); }), "No MCI device open");
        // Reading the mode or a position does not raise an error, unlike Length() above, so a
        // display can ask for them at any moment.
        EXPECT_EQ(player.Mode(), mpNotReady);
        EXPECT_EQ(player.Position(), 0u);
        EXPECT_EQ(player.positionMs(), 0);
        EXPECT_EQ(player.lengthMs(), 0);
        EXPECT_EQ(core.title(), QString());
        // Settings that send nothing work with nothing open.
        player.setStartPos(0);
        player.setTimeFormat(tfSMPTE24);
        player.setEnabledButtons(buttonBit(btPause));
        // The second round: after a failed open, with the device gone as well.
        state->openError = "The file does not exist";
        player.setFileName("/missing.mid");
        // The fake's own message comes through unchanged as the text of the DeviceError.
        EXPECT_EQ(errorOf([&] { player.Open(); }), "The file does not exist");
    }
}

TEST_F(MediaPlayerTest, OpenReplacesTheSongInOneStepAndKeepsOneDevice)
{
    player.setDeviceType(dtSequencer);
    player.Open();  // the load-time opening, without a file
    EXPECT_EQ(player.Mode(), mpStopped);
    load("/music/a.mid");
    load("/music/b.mid");
    // The device without a song is closed before the first file; a song is replaced in place,
    // so the presets both songs use stay loaded.
    EXPECT_EQ(state->calls, (Calls{"open:", "close", "open:/music/a.mid", "play",
                                   "open:/music/b.mid", "play"}));
    EXPECT_EQ(devicesMade, 1) << "the synthesiser behind the device stays loaded";
    EXPECT_EQ(player.Mode(), mpPlaying);
}

TEST_F(MediaPlayerTest, AFailedOpenLeavesTheSongInPlaceOrElseNothingOpen)
{
    load();
    // Stays set until it is cleared, so the later Open() without a song fails with the same
    // message.
    state->openError = "The file is not a MIDI file";
    player.setFileName("/music/notes.txt");
    EXPECT_EQ(errorOf([&] { player.Open(); }), "The file is not a MIDI file");
    EXPECT_EQ(state->calls, (Calls{"open:/music/a.mid", "play", "open:/music/notes.txt"}));
    EXPECT_EQ(player.Mode(), mpPlaying) << "the song in place plays on";
    // setFileName() had already put the new name in, so the failed open has to bring the old one
    // back.
    EXPECT_EQ(player.FileName(), "/music/a.mid") << "under its own name";

    // Without a song in place, a failed open leaves nothing open.
    player.Close();
    // The song was closed first, so this time there is nothing to fall back on, and Play() raises
    // the error for no open device.
    EXPECT_EQ(errorOf([&] { player.Open(); }), "The file is not a MIDI file");
    EXPECT_EQ(errorOf([&] { player.Play(); }), "No MCI device open");
    EXPECT_EQ(player.Mode(), mpNotReady);
    // A good file recovers.
    state->openError.clear();
    load("/music/b.mid");
    EXPECT_EQ(player.Mode(), mpPlaying);
}

TEST_F(MediaPlayerTest, AutoSelectWithoutAFileHasNothingToOpen)
{
    player.setDeviceType(dtAutoSelect);
    // Only asks that some error is raised, whatever its text. The empty call list shows that the
    // refusal comes before anything is sent to the device.
    EXPECT_NE(errorOf([&] { player.Open(); }), "(no error)");
    EXPECT_TRUE(state->calls.empty());
}

TEST_F(MediaPlayerTest, TheSequencerWithoutAFileDoesNotReportRefusals)
{
    player.setDeviceType(dtSequencer);
    player.Open();
    // Set after Open(), so that the opening itself succeeds. From here the fake refuses commands,
    // and with no song loaded the player must swallow that, where with no device open it would
    // raise an error.
    state->refuseAll = true;
    EXPECT_NO_THROW(player.Play());
    EXPECT_NO_THROW(player.Stop());
    EXPECT_NO_THROW(player.Pause());
    EXPECT_EQ(player.Length(), 0u);
}

// The window's commands in each state of a loaded track: what reaches the device, and the
// device's mode afterwards.
enum class State { Playing, Paused, StoppedByStop, Ended };
// StopButton stands for a whole sequence, Stop, start position 0 and the next Play, so its rows
// expect the mode to be playing at the end.
enum class Command { PlayButton, PauseButton, StopButton };

struct BehaviourCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters and
    // digits only.
    const char* label;
    State state;
    Command command;
    // What the device receives from the command alone; the calls that set up the state are cleared
    // first.
    Calls calls;
    int mode;
};

class MediaPlayerBehaviour : public MediaPlayerTest,
                             public ::testing::WithParamInterface<BehaviourCase> {};

TEST_P(MediaPlayerBehaviour, SendsWhatTheStateAsksFor)
{
    const auto& row = GetParam();
    load();
    // Somewhere inside the song, so the position is neither its start nor its end and cannot set
    // off a rewind.
    state->positionMs = 5000;
    switch (row.state) {
    case State::Playing:
        break;
    case State::Paused:
        player.Pause();
        break;
    case State::StoppedByStop:
        player.Stop();
        // The start position makes the next Play start from 0, recorded as "play:0". Without it a
        // stopped song would play on from where it stood.
        player.setStartPos(0);
        break;
    case State::Ended:
        // The natural end is written into the fake's state, with no command sent: stopped, with
        // the position at the full length. No start position is set, which is what separates it
        // from StoppedByStop.
        state->mode = mpStopped;
        state->positionMs = state->lengthMs;
        break;
    }
    state->calls.clear();
    switch (row.command) {
    case Command::PlayButton:
        player.Play();
        break;
    case Command::PauseButton:
        player.Pause();
        break;
    case Command::StopButton:
        // The Stop button, then the next Play.
        player.Stop();
        player.setStartPos(0);
        player.Play();
        break;
    }
    EXPECT_EQ(state->calls, row.calls);
    EXPECT_EQ(player.Mode(), row.mode);
}

// Two rows differ only in how the song gets back to its start. Play at the end sends "seekToStart"
// and then "play", while Stop at the end leaves a start position of 0, which takes the place of
// the rewind and gives "play:0". Stop is sent even when the song is already stopped; Pause then
// sends nothing.
INSTANTIATE_TEST_SUITE_P(
    EachStateAndButton, MediaPlayerBehaviour,
    ::testing::Values(
        BehaviourCase{"PlayWhilePlayingPlaysOn", State::Playing, Command::PlayButton, {"play"}, mpPlaying},
        BehaviourCase{"PlayWhilePausedPlaysOn", State::Paused, Command::PlayButton, {"play"}, mpPlaying},
        BehaviourCase{"PlayAfterStopStartsAtTheBeginning", State::StoppedByStop, Command::PlayButton,
                      {"play:0"}, mpPlaying},
        BehaviourCase{"PlayAtTheEndRewinds", State::Ended, Command::PlayButton, {"seekToStart", "play"},
                      mpPlaying},
        BehaviourCase{"PauseWhilePlayingPauses", State::Playing, Command::PauseButton, {"pause"}, mpPaused},
        BehaviourCase{"PauseWhilePausedResumes", State::Paused, Command::PauseButton, {"resume"}, mpPlaying},
        BehaviourCase{"PauseWhenStoppedDoesNothing", State::StoppedByStop, Command::PauseButton, {}, mpStopped},
        BehaviourCase{"PauseAtTheEndDoesNothing", State::Ended, Command::PauseButton, {}, mpStopped},
        BehaviourCase{"StopWhilePlaying", State::Playing, Command::StopButton, {"stop", "play:0"}, mpPlaying},
        BehaviourCase{"StopWhilePaused", State::Paused, Command::StopButton, {"stop", "play:0"}, mpPlaying},
        BehaviourCase{"StopAgain", State::StoppedByStop, Command::StopButton, {"stop", "play:0"}, mpPlaying},
        BehaviourCase{"StopAtTheEnd", State::Ended, Command::StopButton, {"stop", "play:0"}, mpPlaying}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(MediaPlayerTest, ARefusedResumeFallsBackToPlay)
{
    load();
    player.Pause();
    // Set after the first Pause, so that the song really is paused and the second Pause tries to
    // resume it.
    state->refuseResume = true;
    state->calls.clear();
    player.Pause();
    // The refusal does not reach the caller: the player tries "resume", then sends "play", and the
    // song goes on.
    EXPECT_EQ(state->calls, (Calls{"resume", "play"}));
    EXPECT_EQ(player.Mode(), mpPlaying);
}

TEST_F(MediaPlayerTest, TheStartPositionIsUsedOnceInTheTimeFormat)
{
    load();
    state->calls.clear();
    player.setStartPos(1500);  // milliseconds until the format is set
    player.Play();
    // The first Play used up the start position, so this one goes out without a number.
    player.Play();
    player.setTimeFormat(tfSMPTE24);
    // The start position is now read in the new time format. 62 seconds is a whole number of
    // frames, so it comes back as exactly 62000 ms for the device.
    player.setStartPos(midi::packSmpte24(62'000));
    player.Play();
    EXPECT_EQ(state->calls, (Calls{"play:1500", "play", "play:62000"}));
    // Using the start position does not erase it: the property still reads the value last set.
    EXPECT_EQ(player.StartPos(), midi::packSmpte24(62'000));
}

TEST_F(MediaPlayerTest, WithoutAutoRewindPlayAtTheEndDoesNotRewind)
{
    load();
    // The same state as Ended in the table above, but without the automatic rewind "seekToStart"
    // must not come before "play".
    player.setAutoRewind(false);
    state->mode = mpStopped;
    state->positionMs = state->lengthMs;
    state->calls.clear();
    player.Play();
    EXPECT_EQ(state->calls, (Calls{"play"}));
}

TEST_F(MediaPlayerTest, LengthAndPositionFollowTheTimeFormat)
{
    load();
    state->positionMs = 62'500;
    EXPECT_EQ(player.TimeFormat(), tfMilliseconds);
    // 185,000 ms is 3 minutes and 5 seconds, which the packed value below spells out.
    EXPECT_EQ(player.Length(), 185'000u);
    EXPECT_EQ(player.Position(), 62'500u);
    player.setTimeFormat(tfSMPTE24);
    // Hours are in the lowest byte, then minutes, seconds and frames: 0x00, 0x03, 0x05, 0x00 from
    // the bottom up.
    EXPECT_EQ(player.Length(), 0x00050300u);  // 0 h 3 min 5 s, frame 0
    // 62,500 ms is 1 minute, 2 seconds and half a second, which is 12 of 24 frames.
    EXPECT_EQ(player.Position(), midi::packSmpte24(62'500));
    player.setTimeFormat(7);  // a format the device does not know: refused, silently
    EXPECT_EQ(player.TimeFormat(), tfSMPTE24);
    // Opening resets the format, so a caller that wants SMPTE has to set it again after each
    // successful Open().
    load("/music/b.mid");
    EXPECT_EQ(player.TimeFormat(), tfMilliseconds) << "a newly opened device counts milliseconds";
}

TEST_F(MediaPlayerTest, MillisecondReadersIgnoreTheTimeFormatAndSeekGoesToTheDevice)
{
    load();
    player.setTimeFormat(tfSMPTE24);
    state->positionMs = 62'500;
    EXPECT_EQ(player.positionMs(), 62'500);
    EXPECT_EQ(player.lengthMs(), 185'000);
    state->calls.clear();
    EXPECT_TRUE(player.Seek(90'000)) << "milliseconds, whatever the time format";
    EXPECT_EQ(state->calls, (Calls{"seek:90000"}));
    EXPECT_EQ(player.positionMs(), 90'000);
    player.Stop();
    // A refused seek is reported by the return value and not by an exception. The position read
    // afterwards is still 90,000, so neither Stop nor the refused seek has moved it.
    EXPECT_FALSE(player.Seek(10'000)) << "a stopped song does not move";
    EXPECT_EQ(player.positionMs(), 90'000);
}

TEST_F(MediaPlayerTest, TheCoreHearsOfOpenAndCloseAndTheDevicesChanges)
{
    QSignalSpy heard(&core, &PlayerCore::stateChanged);
    const auto news = [&] {
        // The news comes through the event loop, so pending events are run before counting. The
        // count is a running total, and each check below expects the sum so far.
        QCoreApplication::processEvents();
        return heard.count();
    };
    load("/music/a.mid");  // the first open makes the device, which gets the listener
    // Fatal, because the test calls the listener next and calling an empty std::function throws.
    ASSERT_TRUE(state->listener);
    // load() opens and plays, yet only one change is heard: the fake reports nothing for "play"
    // unless the test calls its listener.
    EXPECT_EQ(news(), 1);
    state->listener();  // what the device does when its mode changes
    EXPECT_EQ(news(), 2);
    load("/music/b.mid");
    EXPECT_EQ(news(), 3) << "replaced in one step";
    state->openError = "Not a MIDI file";
    player.setFileName("/music/c.txt");
    EXPECT_THROW(player.Open(), DeviceError);
    EXPECT_EQ(news(), 3) << "the failure changed nothing";
    player.Close();
    EXPECT_EQ(news(), 4);
}

TEST_F(MediaPlayerTest, TheTitleIsUtf8OrElseLatin1OrElseTheFilesName)
{
    const struct {
        std::string bytes;
        QString title;
    } cases[] = {
        {"", QStringLiteral("a.mid")},
        {"Maple Leaf Rag", QStringLiteral("Maple Leaf Rag")},
        {"Cl\xc3\xa9mentine", QStringLiteral("Cl\u00e9mentine")},
        {"Cl\xe9mentine", QStringLiteral("Cl\u00e9mentine")},
    };
    // An empty title falls back to the file's name without its folder. The bytes c3 a9 are valid
    // UTF-8 for an accented e. A lone e9 before an "m" is not valid UTF-8, so the title is read as
    // Latin-1, where e9 is the same letter.
    for (const auto& c : cases) {
        state->title = c.bytes;
        load();
        EXPECT_EQ(core.title(), c.title) << c.bytes;
    }
}

TEST_F(MediaPlayerTest, AModeOutsideTheTableReadsNotReady)
{
    load();
    // The number comes from the device unchecked, so the player has to map one it does not know to
    // a valid mode.
    state->mode = 9;
    EXPECT_EQ(player.Mode(), mpNotReady);
}

TEST_F(MediaPlayerTest, ClickRaisesOnClickThenRunsTheButtonsCommand)
{
    load();
    std::vector<TMPBtnType> clicked;
    bool allow = true;
    // The handler gets doDefault by reference and runs before the command. Setting it to false
    // holds the command back, as for btStop below.
    QObject::connect(&player, &MediaPlayer::OnClick, [&](TMPBtnType button, bool& doDefault) {
        clicked.push_back(button);
        doDefault = allow;
    });
    state->calls.clear();
    player.Click(btPause);
    // Raises OnClick like the others, but no call reaches the device for it.
    player.Click(btNext);
    allow = false;
    player.Click(btStop);
    EXPECT_EQ(clicked, (std::vector<TMPBtnType>{btPause, btNext, btStop}));
    EXPECT_EQ(state->calls, (Calls{"pause"}));
    player.setEnabledButtons(buttonBit(btPause) | buttonBit(btStop));
    // Each button has its own bit: 2 for btPause and 4 for btStop, together 6.
    EXPECT_EQ(player.EnabledButtons(), 6u);
}

TEST(MediaPlayer, TheCoreClosesItsDeviceWhenDestroyed)
{
    // Created outside the inner block, so it can still be read once the player and the core are
    // gone.
    auto state = std::make_shared<FakeDeviceState>();
    {
        PlayerCore core(fakeDeviceFactory(state));
        MediaPlayer player(core);
        player.setFileName("/music/a.mid");
        player.Open();
    }
    // The test does not call Close(), so this last call comes from the destruction at the end of
    // the block.
    EXPECT_EQ(state->lastCall(), "close");
    EXPECT_FALSE(state->isOpen);
}

} // namespace

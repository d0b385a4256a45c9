// The listener's own hand on the music over the recording fake device: volume, tempo and
// transpose from the keys, the context menu and the remote, clamped at their ends and passed
// to the device; tempo and transpose remembered per song by its content; the Channels
// window's Mute, Solo and meters.
#include "controls/button/iebutton.h"
#include "controls/led/ledlabel.h"
#include "windows/channelswindow.h"
#include "windows/form1.h"
#include "windows/form1_support.h"
#include "windows/mixersetting.h"
#include "remote/mprisremote.h"
#include "core/playercore.h"
#include "support/store_support.h"

#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

// A player core over the fake device, its settings in a folder of its own, and songs made
// on demand.
class HandTest : public testing::Test {
protected:
    // The folder for the settings must be in the environment before the first core is built, or
    // the core would look for its stored values somewhere else.
    void SetUp() override
    {
        qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
        core = makeCore();
    }

    // Reads the device member at the moment of the call. A test that wants to see what a new core
    // sends puts a new state there first, then calls this.
    std::unique_ptr<PlayerCore> makeCore()
    {
        // The state is shared: the core's fake device writes into the same object that the test
        // reads through the device member.
        auto made = std::make_unique<PlayerCore>(fakeDeviceFactory(device));
        made->openSong(QString());  // the load-time opening, as the window does it
        return made;
    }

    // A file of content at name (folders made as needed).
    QString file(const QString& name, const QByteArray& content)
    {
        const QString path = m_files.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile out(path);
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
        // The QFile closes as it goes out of scope, which writes out its buffer, so the caller can
        // open the path at once and find the full content.
        return path;
    }

    QTemporaryDir m_config;
    QTemporaryDir m_files;
    std::shared_ptr<FakeDeviceState> device = std::make_shared<FakeDeviceState>();
    ErrorBoxRecorder errors;
    // Declared last and so destroyed first, while the device state, the error recorder and the
    // settings folder it works with still exist.
    std::unique_ptr<PlayerCore> core;
};

// --- the core's values ---------------------------------------------------------------------

TEST_F(HandTest, ValuesAreClampedAtTheirEndsAndReachTheDevice)
{
    // The setter is a member pointer so that one table can drive all three values; the loop
    // compares it again to find the matching getter. The field onDevice is a double since volume
    // and tempo reach the device as factors, while transpose stays in whole semitones.
    struct Case {
        const char* label;
        void (PlayerCore::*set)(int);
        int asked;
        int kept;
        double onDevice;
    };
    // Percentages become factors on the device: 35 is kept as 35 and sent as 0.35. Tempo is also
    // rounded to steps of 5, so 137 goes to 135, two away, and not to 140, three away, and the
    // device gets 1.35.
    const Case cases[] = {
        {"volume below 0", &PlayerCore::setVolume, -40, 0, 0.0},
        {"volume above 100", &PlayerCore::setVolume, 250, 100, 1.0},
        {"volume within", &PlayerCore::setVolume, 35, 35, 0.35},
        {"tempo below 50", &PlayerCore::setTempo, 10, 50, 0.5},
        {"tempo above 200", &PlayerCore::setTempo, 400, 200, 2.0},
        {"tempo to the nearest step", &PlayerCore::setTempo, 137, 135, 1.35},
        {"transpose below -12", &PlayerCore::setTranspose, -30, -12, -12},
        {"transpose above 12", &PlayerCore::setTranspose, 13, 12, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        (core.get()->*c.set)(c.asked);
        if (c.set == &PlayerCore::setVolume) {
            EXPECT_EQ(core->volume(), c.kept);
            EXPECT_DOUBLE_EQ(device->volume, c.onDevice);
        } else if (c.set == &PlayerCore::setTempo) {
            EXPECT_EQ(core->tempo(), c.kept);
            EXPECT_DOUBLE_EQ(device->tempo, c.onDevice);
        } else {
            EXPECT_EQ(core->transpose(), c.kept);
            // The table's whole semitones are exact as doubles, so the cast back gives -12 and 12
            // without rounding.
            EXPECT_EQ(device->transpose, static_cast<int>(c.onDevice));
        }
    }
}

TEST_F(HandTest, VolumeIsStoredAndGivenToTheDeviceOfTheNextStart)
{
    QSignalSpy changed(core.get(), &PlayerCore::volumeChanged);
    core->setVolume(40);
    core->setVolume(40);
    // The second call asks for the value already held, so it must not emit the signal again.
    EXPECT_EQ(changed.count(), 1) << "announced once, on the change";
    // The read below goes to the store and not through the core, so a write that is still pending
    // has to be pushed out first.
    core->settings().flush();
    // The store holds the percentage, not the factor 0.4 that the device gets.
    EXPECT_EQ(ReadRegString(storeKeyPath, QStringLiteral("Volume"), QString()), QStringLiteral("40"));

    // The old core goes before its successor is made, so the two do not work on one store at the
    // same time. The new state has had no call from the old core, so a 0.4 in it has to come from
    // the stored 40.
    core.reset();
    auto fresh = std::make_shared<FakeDeviceState>();
    device = fresh;
    core = makeCore();
    EXPECT_EQ(core->volume(), 40);
    EXPECT_DOUBLE_EQ(fresh->volume, 0.4) << "the device made by the first opening has it at once";
}

TEST_F(HandTest, ReverbAndChorusAreStoredAndGivenToTheDeviceOfTheNextStart)
{
    EXPECT_EQ(device->reverb, midi::hand::defaultReverb);
    EXPECT_EQ(device->chorus, midi::hand::defaultChorus);
    // An effect is a switch together with a level. Reverb is switched off here but still carries
    // 50, and both parts have to survive the restart.
    core->setReverb(midi::hand::Effect::nearest(false, 50));
    core->setChorus(midi::hand::Effect::nearest(true, 70));
    EXPECT_EQ(device->reverb, midi::hand::Effect::nearest(false, 50));
    EXPECT_EQ(device->chorus, midi::hand::Effect::nearest(true, 70));
    // The Reverb key holds the switch alone, and the chorus level has a key of its own. The 50 of
    // the switched-off reverb is therefore not in this value, yet it is expected back below.
    EXPECT_EQ(ReadRegString(storeKeyPath, QStringLiteral("Reverb"), QString()), QStringLiteral("0"));
    EXPECT_EQ(ReadRegString(storeKeyPath, QStringLiteral("ChorusLevel"), QString()), QStringLiteral("70"));

    core.reset();
    auto fresh = std::make_shared<FakeDeviceState>();
    device = fresh;
    core = makeCore();
    EXPECT_EQ(core->reverb(), midi::hand::Effect::nearest(false, 50));
    EXPECT_EQ(fresh->reverb, midi::hand::Effect::nearest(false, 50));
    EXPECT_EQ(fresh->chorus, midi::hand::Effect::nearest(true, 70));
}

TEST_F(HandTest, ValuesSetBeforeTheDeviceIsMadeReachItWhenItIs)
{
    // A separate player, because the fixture's core has already made its device in SetUp, and this
    // test needs the time before the first opening.
    auto state = std::make_shared<FakeDeviceState>();
    PlayerCore player(fakeDeviceFactory(state));
    player.setVolume(25);
    player.setTempo(150);
    player.setTranspose(-4);
    player.setChannelMuted(9, true);
    player.setChannelSolo(2, true);
    player.setChannelMuted(3, true);
    // Muting and unmuting channel 3 before there is a device must cancel out: bit 3 is missing
    // from the mask expected below.
    player.setChannelMuted(3, false);
    // The device is made in this opening, so whatever was set above has to be kept by the core and
    // handed over now.
    player.openSong(QStringLiteral("/music/a.mid"));
    EXPECT_DOUBLE_EQ(state->volume, 0.25);
    EXPECT_DOUBLE_EQ(state->tempo, 1.5);
    EXPECT_EQ(state->transpose, -4);
    // Channels count from 0 and each has one bit, so muting channel 9 alone gives 1 << 9, which is
    // 512.
    EXPECT_EQ(state->muted, 1u << 9);
    EXPECT_EQ(state->solo, 1u << 2);
}

// A device whose output switch starts afresh, as a new synthesiser or port would: every
// value back at its plain one.
class FreshOutputDevice : public FakeDevice {
public:
    // The base class is initialised before the members, so it takes its copy of the pointer before
    // the move empties the parameter. Both end up with the same state.
    explicit FreshOutputDevice(std::shared_ptr<FakeDeviceState> state) : FakeDevice(state), m_state(std::move(state)) {}
    // Records the call itself, because the base version is not run. After this method the state
    // holds plain values, so anything else found there was sent by the core after the switch.
    void setOutput(const midi::OutputChoice&) override
    {
        m_state->calls.push_back("setOutput");
        m_state->volume = 1.0;
        m_state->tempo = 1.0;
        m_state->transpose = 0;
        m_state->muted = 0;
        m_state->solo = 0;
    }

private:
    std::shared_ptr<FakeDeviceState> m_state;
};

TEST_F(HandTest, AnOutputSwitchKeepsTheValues)
{
    auto state = std::make_shared<FakeDeviceState>();
    // The factory ignores the fixture's device and builds the resetting one, so the checks have to
    // read the local state.
    PlayerCore player([state] { return std::make_unique<FreshOutputDevice>(state); });
    player.openSong(QStringLiteral("/music/a.mid"));
    player.setVolume(60);
    player.setTempo(75);
    player.setTranspose(5);
    player.setChannelMuted(1, true);
    player.setChannelSolo(4, true);
    player.setOutput(midi::OutputChoice());
    // Guards the checks that follow: had the switch not reached the device, the values set before
    // it would still be there and would match without the core sending them again.
    ASSERT_EQ(state->lastCall(), "setOutput");
    // The switch put the volume back to 1.0, so 0.6 can only be there because the core sent it
    // again afterwards; the same goes for the four values below.
    EXPECT_DOUBLE_EQ(state->volume, 0.6);
    EXPECT_DOUBLE_EQ(state->tempo, 0.75);
    EXPECT_EQ(state->transpose, 5);
    EXPECT_EQ(state->muted, 1u << 1);
    EXPECT_EQ(state->solo, 1u << 4);
}

TEST_F(HandTest, MuteAndSoloReachTheDeviceAndEveryNewSongStartsWithAllChannelsSounding)
{
    const QString a = file(QStringLiteral("a.mid"), "MThd a");
    core->openFile(a);
    // The spy starts after the first song is open, so the counts below cover only what this test
    // does.
    QSignalSpy changed(core.get(), &PlayerCore::channelsChanged);
    core->setChannelMuted(0, true);
    core->setChannelSolo(15, true);
    core->setChannelMuted(16, true);  // no such channel
    core->setChannelSolo(-1, true);
    // Had 16 or -1 been accepted, a further bit would show in one of the masks. The valid channels
    // are 0 to 15.
    EXPECT_EQ(device->muted, 1u << 0);
    EXPECT_EQ(device->solo, 1u << 15);
    EXPECT_TRUE(core->channelMuted(0));
    // Asking about a channel outside the range is allowed and answers false.
    EXPECT_FALSE(core->channelMuted(16));
    // Two valid calls make two announcements; the two calls with a channel out of range make none.
    EXPECT_EQ(changed.count(), 2);

    // Opening another song clears mute and solo together and announces that once, which takes the
    // count from 2 to 3.
    core->openFile(file(QStringLiteral("b.mid"), "MThd b"));
    EXPECT_EQ(device->muted, 0u);
    EXPECT_EQ(device->solo, 0u);
    EXPECT_FALSE(core->channelMuted(0));
    EXPECT_FALSE(core->channelSolo(15));
    EXPECT_EQ(changed.count(), 3);
}

// --- per song ------------------------------------------------------------------------------

TEST_F(HandTest, TempoAndTransposeComeBackWithTheSongsContentWhereverItLies)
{
    const QString practice = file(QStringLiteral("practice.mid"), "MThd practice");
    const QString other = file(QStringLiteral("other.mid"), "MThd other");
    // The opening ties later changes of tempo and transpose to this song's content; nothing has
    // been saved for it yet.
    core->openFile(practice);
    EXPECT_FALSE(core->songRemembered());
    core->setTempo(75);
    core->setTranspose(-3);
    // There is no separate save step: a value that differs from the plain one is enough for the
    // song to count as remembered.
    EXPECT_TRUE(core->songRemembered());

    core->openFile(other);
    EXPECT_EQ(core->tempo(), 100) << "nothing remembered: the song's own tempo";
    EXPECT_EQ(core->transpose(), 0);
    // The 75 and -3 of the song before must not linger on the device, so opening a song without an
    // entry has to send the plain values too.
    EXPECT_DOUBLE_EQ(device->tempo, 1.0);
    EXPECT_EQ(device->transpose, 0);
    EXPECT_FALSE(core->songRemembered());

    // The same bytes under another name in another folder.
    const QString moved = file(QStringLiteral("elsewhere/renamed.mid"), "MThd practice");
    // Watching starts while the other song is open at tempo 100, so opening the moved copy is a
    // single change from 100 to 75.
    QSignalSpy tempoChanged(core.get(), &PlayerCore::tempoChanged);
    core->openFile(moved);
    EXPECT_EQ(core->tempo(), 75);
    EXPECT_EQ(core->transpose(), -3);
    EXPECT_DOUBLE_EQ(device->tempo, 0.75);
    EXPECT_EQ(device->transpose, -3);
    EXPECT_TRUE(core->songRemembered());
    EXPECT_EQ(tempoChanged.count(), 1) << "the remote hears of the song's own tempo";

    // Remembered in the store: a later start knows it too.
    core.reset();
    // The new core starts on the same settings folder with nothing in memory, so the 75 below has
    // to be read back from the store.
    core = makeCore();
    core->openFile(practice);
    EXPECT_EQ(core->tempo(), 75);

    // Forgetting does two things: it drops the entry, and it puts the song now open back to 100
    // and 0, on the device as well.
    core->forgetSong();
    EXPECT_EQ(core->tempo(), 100);
    EXPECT_EQ(core->transpose(), 0);
    EXPECT_DOUBLE_EQ(device->tempo, 1.0);
    EXPECT_FALSE(core->songRemembered());
    // The detour through the other song forces a new lookup. Without it the tempo of 100 might
    // merely be left over from the forgetting.
    core->openFile(other);
    core->openFile(moved);
    EXPECT_EQ(core->tempo(), 100) << "forgotten";
    EXPECT_FALSE(core->songRemembered());
}

TEST_F(HandTest, BackToThePlainValuesIsNothingToRemember)
{
    core->openFile(file(QStringLiteral("a.mid"), "MThd a"));
    core->setTranspose(2);
    ASSERT_TRUE(core->songRemembered());
    // The tempo was not touched, so this brings both values back to plain and the entry is removed
    // rather than kept as "100 0".
    core->setTranspose(0);
    EXPECT_FALSE(core->songRemembered());
    core->settings().flush();
    // The read falls back to an empty string, so this holds both for a missing key and for one
    // stored empty.
    EXPECT_TRUE(ReadRegString(storeKeyPath, QStringLiteral("SongSettings"), QString()).isEmpty());
}

TEST_F(HandTest, TheStoreKeepsTheSongsUsedLastAndDropsTheOldest)
{
    // A full store, written as the player writes it, the oldest last; and a line edited by
    // hand that does not read.
    QStringList lines;
    // Each line is the song's hash, its tempo and its transpose. The number i is padded with zeros
    // to 64 hexadecimal digits, which gives every line a different key; 150 and 1 are not plain
    // values, so each is a real entry.
    for (int i = 0; i < PlayerCore::maxRememberedSongs; ++i)
        lines << QStringLiteral("%1 150 1").arg(i, 64, 16, QLatin1Char('0'));
    // Position 5 leaves the first and the last line where they are, and the checks below compare
    // with both. The list is now one longer than the limit, but only the valid lines count as
    // songs.
    lines.insert(5, QStringLiteral("not a line"));
    // The core was already built in SetUp, so it has to take up the list after this write and not
    // hold on to what it found when it started.
    WriteRegString(storeKeyPath, QStringLiteral("SongSettings"), lines.join(QLatin1Char('\n')));

    core->openFile(file(QStringLiteral("new.mid"), "MThd new"));
    core->setTempo(120);
    core->settings().flush();
    const QStringList stored =
        ReadRegString(storeKeyPath, QStringLiteral("SongSettings"), QString()).split(QLatin1Char('\n'));
    // The unreadable line goes and the new song comes in, which is one entry too many, so the
    // oldest is cut to get back to the limit.
    ASSERT_EQ(stored.size(), PlayerCore::maxRememberedSongs);
    // The song changed last goes to the front: its hash, then tempo 120 and transpose 0.
    EXPECT_EQ(stored.first(), core->songHash() + QStringLiteral(" 120 0"));
    // The line that was first moves down one place, so the order of the other songs is kept.
    EXPECT_EQ(stored[1], lines.first());
    EXPECT_FALSE(stored.contains(lines.last())) << "the oldest is dropped";
    EXPECT_FALSE(stored.contains(QStringLiteral("not a line")));
}

TEST_F(HandTest, AnUnwritableStoreIsSaidOnStderrAndTheValuesStillHold)
{
    // The song is opened while the settings can still be reached; only the changes that follow
    // meet the blocked path.
    core->openFile(file(QStringLiteral("a.mid"), "MThd a"));
    // The settings file as a folder: it can be neither read nor replaced.
    QDir(m_config.path()).mkpath(QStringLiteral("Velmora/Tonvik.conf"));
    core->setVolume(30);
    core->setTempo(80);
    // The values in memory and on the device do not depend on the write succeeding, so the
    // listener still hears the change.
    EXPECT_EQ(core->volume(), 30);
    EXPECT_EQ(core->tempo(), 80);
    EXPECT_DOUBLE_EQ(device->tempo, 0.8);
    // A failed write must not open a message box, since it would interrupt the listener at each
    // step of the volume.
    EXPECT_TRUE(errors.boxes.isEmpty()) << errors.boxes.join(QStringLiteral(" | ")).toStdString();
}

// --- the window's keys and menu ------------------------------------------------------------

class HandWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
        // This is a global that outlives a single test, so it is emptied to keep a value set
        // elsewhere from reaching this window.
        MixerCommandLine.clear();
        form = makeWindow(fakeDeviceFactory(device), QStringLiteral("/music/a.mid"));
        form->show();
        // Waits until the window is active, because the key and focus checks depend on it. The
        // assertion ends the set-up here if that does not happen.
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
    // Runs after each test in this fixture, so a modal window that no test asked for fails the
    // test during which it appeared.
    void TearDown() override { EXPECT_TRUE(watchdog.unexpected.isEmpty()) << "modal window nobody expected"; }

    PlayerCore& core() { return form->playerCore(); }
    // Sends separate key clicks straight to the main window, each a press and a release, so ten
    // times means ten steps and not one key held down.
    void press(Qt::Key key, int times = 1, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        for (int i = 0; i < times; ++i)
            QTest::keyClick(form.get(), key, modifiers);
    }

    QTemporaryDir m_config;
    std::shared_ptr<FakeDeviceState> device = std::make_shared<FakeDeviceState>();
    ErrorBoxRecorder errors;
    ModalWatchdog watchdog;
    // Declared last so that the window goes first, while the watchdog, the recorder, the device
    // state and the settings folder are still there.
    std::unique_ptr<WindowWithCore> form;
};

TEST_F(HandWindowTest, KeysStepTheValuesAndStopAtTheEnds)
{
    // The last three fields are the full state expected after the row, not the change it makes, so
    // a key that also moves one of the other values is caught.
    struct Case {
        const char* label;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int times;
        int volume;
        int tempo;
        int transpose;
    };
    // Each row starts where the one before left the values.
    const Case cases[] = {
        {"Down: 5 % quieter", Qt::Key_Down, Qt::NoModifier, 3, 85, 100, 0},
        {"Up: 5 % louder, no further than 100", Qt::Key_Up, Qt::NoModifier, 10, 100, 100, 0},
        {"Down to silence and no further", Qt::Key_Down, Qt::NoModifier, 25, 0, 100, 0},
        {"]: 5 % faster", Qt::Key_BracketRight, Qt::NoModifier, 2, 0, 110, 0},
        {"] no further than 200", Qt::Key_BracketRight, Qt::NoModifier, 30, 0, 200, 0},
        {"[ no further than 50", Qt::Key_BracketLeft, Qt::NoModifier, 40, 0, 50, 0},
        {"= back to 100", Qt::Key_Equal, Qt::NoModifier, 1, 0, 100, 0},
        {"+ a semitone up", Qt::Key_Plus, Qt::NoModifier, 2, 0, 100, 2},
        {"+ as Shift and = makes it", Qt::Key_Plus, Qt::ShiftModifier, 1, 0, 100, 3},
        {"the keypad's +", Qt::Key_Plus, Qt::KeypadModifier, 1, 0, 100, 4},
        {"+ no further than 12", Qt::Key_Plus, Qt::NoModifier, 20, 0, 100, 12},
        {"0 back to none", Qt::Key_0, Qt::NoModifier, 1, 0, 100, 0},
        {"- no further than -12", Qt::Key_Minus, Qt::NoModifier, 15, 0, 100, -12},
        {"the keypad's 0", Qt::Key_0, Qt::KeypadModifier, 1, 0, 100, 0},
        {"the keypad's -", Qt::Key_Minus, Qt::KeypadModifier, 1, 0, 100, -1},
        {"] once more", Qt::Key_BracketRight, Qt::NoModifier, 1, 0, 105, -1},
        {"Shift and = is not =", Qt::Key_Equal, Qt::ShiftModifier, 1, 0, 105, -1},
    };
    // From 100, three times Down gives 85; ten times Up would give 135 but stops at 100. Thirty
    // times ] from 110 would give 260 and stops at 200, and forty times [ from there stops at 50.
    // With transpose at 4, twenty more would give 24 and stop at 12.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        press(c.key, c.times, c.modifiers);
        EXPECT_EQ(core().volume(), c.volume);
        EXPECT_EQ(core().tempo(), c.tempo);
        EXPECT_EQ(core().transpose(), c.transpose);
    }
    // The device is checked once, after the last row, which leaves volume 0, tempo 105 and
    // transpose -1.
    EXPECT_DOUBLE_EQ(device->volume, 0.0);
    EXPECT_DOUBLE_EQ(device->tempo, 1.05);
    EXPECT_EQ(device->transpose, -1);
    EXPECT_TRUE(errors.boxes.isEmpty());
}

TEST_F(HandWindowTest, AStateKeyShowsItsNewValueOverTheTrackNameWhoseCaptionStays)
{
    TLEDLabel* track = led(*form, "Nazev");
    TLEDLabel* mode = led(*form, "Mode");
    // The tick brings the mode caption up to date before it is noted below. Otherwise a later tick
    // could change it and look like an effect of a key.
    form->Timer1Timer();
    const QString name = track->Caption();
    const QString modeCaption = mode->Caption();
    ASSERT_EQ(name, "a.mid");
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* message;
    };
    // Each row starts where the one before left the values.
    const Case cases[] = {
        {Qt::Key_L, Qt::NoModifier, "REPEAT ONE"},   {Qt::Key_L, Qt::NoModifier, "REPEAT ALL"},
        {Qt::Key_L, Qt::NoModifier, "REPEAT OFF"},   {Qt::Key_R, Qt::NoModifier, "SHUFFLE ON"},
        {Qt::Key_R, Qt::NoModifier, "SHUFFLE OFF"},  {Qt::Key_Down, Qt::NoModifier, "VOL 95"},
        {Qt::Key_Up, Qt::NoModifier, "VOL 100"},     {Qt::Key_Up, Qt::NoModifier, "VOL 100"},
        {Qt::Key_BracketRight, Qt::NoModifier, "TEMPO 105"}, {Qt::Key_BracketLeft, Qt::NoModifier, "TEMPO 100"},
        {Qt::Key_BracketLeft, Qt::NoModifier, "TEMPO 95"},   {Qt::Key_Equal, Qt::NoModifier, "TEMPO 100"},
        {Qt::Key_Plus, Qt::NoModifier, "KEY +1"},    {Qt::Key_Plus, Qt::ShiftModifier, "KEY +2"},
        {Qt::Key_0, Qt::NoModifier, "KEY 0"},        {Qt::Key_Minus, Qt::NoModifier, "KEY -1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        press(c.key, 1, c.modifiers);
        // Message is the text laid over the label and ShownText is what the label displays. While
        // a message is up the two agree, and the caption underneath keeps the track name.
        EXPECT_EQ(track->Message(), c.message);
        EXPECT_EQ(track->ShownText(), c.message);
        EXPECT_EQ(track->Caption(), name);
        EXPECT_EQ(mode->Caption(), modeCaption);
    }
    // The elapsed time and Space read the captions, which the message left alone.
    device->positionMs = 61'000;
    // The tick turns the device's 61000 ms into captions: one minute and one second, so the
    // minutes read 01.
    form->Timer2Timer();
    EXPECT_EQ(led(*form, "MinutySkladby")->Caption(), "01");
    // Space chooses between pausing and playing on, so it has to recognise the playing state
    // although the track label still shows a message.
    press(Qt::Key_Space);
    EXPECT_EQ(device->mode, mpPaused);
    EXPECT_TRUE(errors.boxes.isEmpty());
}

// The entries of a menu as they read, separators as "|".
QStringList entries(const QMenu& menu)
{
    // An entry's text may carry its shortcut after a tab, as in "Faster\t]". Only the part before
    // the tab is kept.
    QStringList texts;
    for (const QAction* action : menu.actions())
        texts << (action->isSeparator() ? QStringLiteral("|") : action->text().section(QLatin1Char('\t'), 0, 0));
    return texts;
}

// Finds an entry by its exact text before the tab. Titles such as "Tempo 100%" contain the current
// value, so the caller must ask for the value the menu was built with. The result is null if
// nothing matches.
QAction* entry(const QMenu& menu, const QString& text)
{
    for (QAction* action : menu.actions())
        if (action->text().section(QLatin1Char('\t'), 0, 0) == text)
            return action;
    return nullptr;
}

TEST_F(HandWindowTest, TheMenuKeepsItsOrderAndItsSubmenusShowAndChangeTheValues)
{
    // Set before the menu is built, so that the title has a value other than the full volume to
    // show.
    core().setVolume(80);
    // The caller owns the menu that makeContextMenu returns, so it is held in a unique_ptr; reset
    // further down deletes the old one as the new one comes in.
    std::unique_ptr<QMenu> menu(form->makeContextMenu());
    EXPECT_EQ(entries(*menu).join(QLatin1Char(',')),
              QStringLiteral("Open...,Open Folder...,Recent Files,|,Play,Pause,Stop,|,Next,Previous,Repeat,Shuffle,"
                             "Lyrics,|,Channels,Volume 80%,Tempo 100%,Transpose 0,Reverb 90%,Chorus 30%,"
                             "Forget for this song,|,"
                             "Volume Control,Settings...,About...,|,Exit"));
    // Tempo and transpose are both plain, so there is nothing to forget.
    EXPECT_FALSE(entry(*menu, QStringLiteral("Forget for this song"))->isEnabled());

    QMenu* tempo = entry(*menu, QStringLiteral("Tempo 100%"))->menu();
    ASSERT_NE(tempo, nullptr);
    EXPECT_EQ(entries(*tempo).join(QLatin1Char(',')), QStringLiteral("Faster,Slower,Normal"));
    EXPECT_EQ(entry(*tempo, QStringLiteral("Faster"))->text(), QStringLiteral("Faster\t]"));
    // The tempo is already 100, so going back to normal would do nothing and the entry is greyed.
    EXPECT_FALSE(entry(*tempo, QStringLiteral("Normal"))->isEnabled());
    entry(*tempo, QStringLiteral("Faster"))->trigger();
    EXPECT_EQ(core().tempo(), 105);

    QMenu* volume = entry(*menu, QStringLiteral("Volume 80%"))->menu();
    ASSERT_NE(volume, nullptr);
    entry(*volume, QStringLiteral("Quieter"))->trigger();
    EXPECT_EQ(core().volume(), 75);

    QMenu* transpose = entry(*menu, QStringLiteral("Transpose 0"))->menu();
    ASSERT_NE(transpose, nullptr);
    // The same action is triggered twice and must step from the current value each time: 0, -1,
    // -2.
    entry(*transpose, QStringLiteral("Down"))->trigger();
    entry(*transpose, QStringLiteral("Down"))->trigger();
    EXPECT_EQ(core().transpose(), -2);

    QMenu* reverb = entry(*menu, QStringLiteral("Reverb 90%"))->menu();
    ASSERT_NE(reverb, nullptr);
    EXPECT_EQ(entries(*reverb).join(QLatin1Char(',')), QStringLiteral("On,|,10%,20%,30%,40%,50%,60%,70%,80%,90%,100%"));
    EXPECT_TRUE(entry(*reverb, QStringLiteral("90%"))->isChecked());
    // The entry was checked, so triggering it switches the reverb off. The level of 90 is kept for
    // when it comes on again.
    entry(*reverb, QStringLiteral("On"))->trigger();
    EXPECT_EQ(core().reverb(), midi::hand::Effect::nearest(false, 90));
    QMenu* chorus = entry(*menu, QStringLiteral("Chorus 30%"))->menu();
    ASSERT_NE(chorus, nullptr);
    entry(*chorus, QStringLiteral("60%"))->trigger();
    EXPECT_EQ(core().chorus(), midi::hand::Effect::nearest(true, 60));
    // Built again because the title now has to read "Reverb Off" in place of the percentage.
    menu.reset(form->makeContextMenu());
    ASSERT_NE(entry(*menu, QStringLiteral("Reverb Off")), nullptr);
    entry(*entry(*menu, QStringLiteral("Reverb Off"))->menu(), QStringLiteral("50%"))->trigger();
    EXPECT_EQ(core().reverb(), midi::hand::Effect::nearest(true, 50)) << "a level chosen switches it on";

    core().setTranspose(12);
    core().setTempo(200);
    core().setVolume(0);
    menu.reset(form->makeContextMenu());
    // With each value at one end, the entry that would go further must be disabled: up from +12,
    // faster from 200 and quieter from 0.
    const std::pair<const char*, const char*> atTheEnd[] = {
        {"Transpose +12", "Up"}, {"Tempo 200%", "Faster"}, {"Volume 0%", "Quieter"}};
    for (const auto& [submenu, item] : atTheEnd) {
        QAction* found = entry(*menu, QString::fromLatin1(submenu));
        ASSERT_NE(found, nullptr) << submenu;
        EXPECT_FALSE(entry(*found->menu(), QString::fromLatin1(item))->isEnabled()) << submenu << " " << item;
    }
}

TEST_F(HandWindowTest, ForgetIsOfferedForARememberedSongAndPutsItBack)
{
    QTemporaryDir files;
    const QString path = files.filePath(QStringLiteral("song.mid"));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("MThd song");
    // Closed before the song is opened, so that the bytes are on disk when its content is read to
    // recognise it.
    out.close();
    form->openFile(path);
    // Two steps down take the tempo from 100 to 90, which makes the song a remembered one and
    // enables the entry.
    press(Qt::Key_BracketLeft, 2);
    std::unique_ptr<QMenu> menu(form->makeContextMenu());
    QAction* forget = entry(*menu, QStringLiteral("Forget for this song"));
    ASSERT_TRUE(forget->isEnabled());
    forget->trigger();
    EXPECT_EQ(core().tempo(), 100);
    menu.reset(form->makeContextMenu());
    EXPECT_FALSE(entry(*menu, QStringLiteral("Forget for this song"))->isEnabled());
}

// --- the remote ----------------------------------------------------------------------------

TEST_F(HandWindowTest, RemoteVolumeAndRateAreReadWrittenClampedAndAnnounced)
{
    // Names a connection that was never set up, so Qt gives a disconnected one and the test needs
    // no running session bus.
    MprisRemote remote{QDBusConnection(QStringLiteral("tonvik-test-no-bus"))};
    remote.attach(&core());
    // Lets anything queued by the attaching run before the spy is created, so that it is not taken
    // for an answer to a later change.
    QCoreApplication::processEvents();
    EXPECT_DOUBLE_EQ(remote.volume(), 1.0);
    EXPECT_DOUBLE_EQ(remote.rate(), 1.0);
    QSignalSpy announced(&remote, &MprisRemote::propertiesChanged);
    // Searches the announcements from the newest back for one that carries the property. The
    // second argument of the signal is the map of changed values. It gives -1.0 if none does,
    // which neither volume nor rate can be.
    const auto lastAnnounced = [&](const char* name) {
        for (qsizetype i = announced.size() - 1; i >= 0; --i) {
            const QVariantMap changed = announced[i][1].toMap();
            if (changed.contains(QString::fromLatin1(name)))
                return changed.value(QString::fromLatin1(name)).toDouble();
        }
        return -1.0;
    };

    struct Case {
        const char* label;
        bool rate;
        double asked;
        double reads;
    };
    // Not a number compares false with everything, so a plain range check does not settle it. It
    // has a row of its own, which expects silence.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"volume half", false, 0.5, 0.5},
        {"volume above 1", false, 1.7, 1.0},
        {"volume below 0", false, -0.2, 0.0},
        {"volume not a number", false, nan, 0.0},
        {"rate 1.5", true, 1.5, 1.5},
        {"rate 0 is ignored", true, 0.0, 1.5},
        {"rate above the maximum", true, 3.0, 2.0},
        {"rate below the minimum", true, 0.1, 0.5},
        {"rate below 0", true, -1.0, 0.5},
        {"rate to the tempo's step", true, 0.77, 0.75},
    };
    // Rows build on each other. Rate 0 is ignored, so the 1.5 of the row before stays; 3.0 stops
    // at 2.0 and 0.1 at 0.5. A rate of 0.77 is 77 percent, goes to the nearest step of 5 and reads
    // back as 0.75.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        c.rate ? remote.setRate(c.asked) : remote.setVolume(c.asked);
        QCoreApplication::processEvents();
        EXPECT_DOUBLE_EQ(c.rate ? remote.rate() : remote.volume(), c.reads);
        // A row that changes nothing needs no new announcement: the search then finds the earlier
        // one, which still tells the current value.
        EXPECT_DOUBLE_EQ(lastAnnounced(c.rate ? "Rate" : "Volume"), c.reads);
    }
    EXPECT_DOUBLE_EQ(device->tempo, 0.75);
    EXPECT_DOUBLE_EQ(device->volume, 0.0);

    // A change from the keys is announced as one from the remote.
    announced.clear();
    // The volume was left at 0 and the tempo at 75, so one step up on each gives 5 and 80,
    // announced as 0.05 and 0.8.
    press(Qt::Key_Up);
    press(Qt::Key_BracketRight);
    EXPECT_DOUBLE_EQ(lastAnnounced("Volume"), 0.05);
    EXPECT_DOUBLE_EQ(lastAnnounced("Rate"), 0.8);

    // The adaptor is a child object of the remote and carries the properties that the bus would
    // see, so reading and writing them here takes the same way without a bus.
    auto* adaptor = remote.findChild<MprisPlayerAdaptor*>();
    ASSERT_NE(adaptor, nullptr);
    EXPECT_DOUBLE_EQ(adaptor->property("MinimumRate").toDouble(), 0.5);
    EXPECT_DOUBLE_EQ(adaptor->property("MaximumRate").toDouble(), 2.0);
    EXPECT_DOUBLE_EQ(adaptor->property("Rate").toDouble(), 0.8);
    // The write has to pass through the adaptor and the remote to the core, where 0.3 becomes 30
    // percent.
    EXPECT_TRUE(adaptor->setProperty("Volume", 0.3));
    QCoreApplication::processEvents();
    EXPECT_EQ(core().volume(), 30);
}

// --- the Channels window -------------------------------------------------------------------

TEST_F(HandWindowTest, CAndTheMenuToggleTheChannelsWindowWhoseTimerRunsOnlyWhileItShows)
{
    ChannelsWindow* channels = form->channelsWindow();
    ASSERT_NE(channels, nullptr);
    EXPECT_FALSE(channels->isVisible());
    EXPECT_FALSE(channels->isRefreshing());
    EXPECT_EQ(channels->windowTitle(), QStringLiteral("Channels"));

    press(Qt::Key_C);
    ASSERT_TRUE(channels->isVisible());
    EXPECT_TRUE(channels->isRefreshing());

    // Hiding by a direct call, not by the key, must stop the timer too, so stopping hangs on the
    // window being hidden and not on the way it was done.
    channels->hide();
    EXPECT_FALSE(channels->isRefreshing());
    // Built while the window is hidden, which is why the Channels entry is expected unchecked.
    std::unique_ptr<QMenu> menu(form->makeContextMenu());
    QAction* item = entry(*menu, QStringLiteral("Channels"));
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->isChecked());
    item->trigger();
    EXPECT_TRUE(channels->isVisible());
    EXPECT_TRUE(channels->isRefreshing());
    // The keys below are sent to the Channels window itself, so it has to be the active one first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(channels));
    QTest::keyClick(channels, Qt::Key_BracketRight);
    QTest::keyClick(channels, Qt::Key_Down);
    EXPECT_EQ(core().tempo(), 105) << "the panel's keys work in the Channels window";
    EXPECT_EQ(core().volume(), 95);
    QTest::keyClick(channels, Qt::Key_C);
    EXPECT_FALSE(channels->isVisible()) << "C closes it from the window itself";
    EXPECT_FALSE(channels->isRefreshing());
}

TEST_F(HandWindowTest, MuteAndSoloButtonsReachTheDeviceAndStayLatchedWhileOn)
{
    ChannelsWindow* channels = form->channelsWindow();
    channels->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(channels));
    TIEButton* mute = channels->muteButton(2);
    TIEButton* solo = channels->soloButton(9);
    // The picture of the button before it is clicked, kept for comparison with its latched look.
    const QImage up = mute->grab().toImage();

    QTest::mouseClick(mute, Qt::LeftButton);
    QTest::mouseClick(solo, Qt::LeftButton);
    EXPECT_EQ(device->muted, 1u << 2);
    EXPECT_EQ(device->solo, 1u << 9);
    EXPECT_TRUE(mute->Down());
    EXPECT_TRUE(solo->Down());
    EXPECT_FALSE(channels->muteButton(3)->Down());
    // Moves the pointer to the corner, away from the buttons, so that the changed picture comes
    // from the latch and not from the mouse being over the button.
    QTest::mouseMove(channels, QPoint(1, 1));
    EXPECT_NE(mute->grab().toImage(), up) << "a latched button looks pressed in";

    // A second click releases the latch and clears the bit, so the button works as a switch.
    QTest::mouseClick(mute, Qt::LeftButton);
    EXPECT_EQ(device->muted, 0u);
    EXPECT_FALSE(mute->Down());

    // The core's own change (a new song) shows too.
    core().setChannelMuted(5, true);
    // Nobody clicked this button: it follows the change made in the core, so the window shows the
    // core's state and not its own count of clicks.
    EXPECT_TRUE(channels->muteButton(5)->Down());
    QTemporaryDir files;
    const QString path = files.filePath(QStringLiteral("next.mid"));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("MThd");
    out.close();
    // Opening a song clears mute and solo in the core, and both buttons must come up: mute 5 set
    // by the core and solo 9 set by the click above.
    form->openFile(path);
    EXPECT_FALSE(channels->muteButton(5)->Down());
    EXPECT_FALSE(channels->soloButton(9)->Down());
}

TEST_F(HandWindowTest, AScreenReaderReadsTheProgramsAsTheirNamesTheMetersAsValuesAndTabsToMuteAndSolo)
{
    ChannelsWindow* channels = form->channelsWindow();
    channels->toggle();  // as C opens it
    // The checks of the focus further down need this window to be the application's active one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == channels; }, 5000));
    device->levels[4] = 0.5f;
    device->programs[0] = "Acoustic Grand Piano";
    device->programs[9] = "Standard";
    // Names are read only once in this many ticks, so a full round includes a reading wherever the
    // count stood before.
    for (int i = 0; i < ChannelsWindow::namesEveryTicks; ++i)
        channels->refresh();

    // Channel 1 was given no program, so its name has to read as empty.
    const struct {
        int channel;
        const char* name;
    } programs[] = {{0, "Acoustic Grand Piano"}, {9, "Standard"}, {1, ""}};
    for (const auto& p : programs) {
        QAccessibleInterface* program = QAccessible::queryAccessibleInterface(channels->program(p.channel));
        EXPECT_EQ(program->role(), QAccessible::StaticText);
        EXPECT_EQ(program->text(QAccessible::Name), p.name);
        // The name alone does not say which channel it belongs to. The relation leads to the label
        // beside it, which counts from 1: index 9 is "Channel 10".
        const auto labels = program->relations(QAccessible::Label);
        ASSERT_EQ(labels.size(), 1);
        EXPECT_EQ(labels.first().first->text(QAccessible::Name), QStringLiteral("Channel %1").arg(p.channel + 1));
    }

    const struct {
        int channel;
        int percent;
    } meters[] = {{4, 50}, {1, 0}};
    for (const auto& m : meters) {
        QAccessibleInterface* meter = QAccessible::queryAccessibleInterface(channels->meter(m.channel));
        EXPECT_EQ(meter->role(), QAccessible::ProgressBar);
        EXPECT_EQ(meter->text(QAccessible::Name), QStringLiteral("Level of channel %1").arg(m.channel + 1));
        QAccessibleValueInterface* value = meter->valueInterface();
        ASSERT_NE(value, nullptr);
        // The level of 0.5 is reported as 50 on a scale from 0 to 100. It was held through all the
        // ticks above, so the meter has not begun to fall.
        EXPECT_EQ(value->currentValue().toInt(), m.percent);
        EXPECT_EQ(value->minimumValue().toInt(), 0);
        EXPECT_EQ(value->maximumValue().toInt(), 100);
    }

    // Tab goes Mute, Solo, row by row, and Return presses.
    EXPECT_EQ(QApplication::focusWidget(), channels) << "no button holds the focus before Tab";
    const TIEButton* order[] = {channels->muteButton(0), channels->soloButton(0), channels->muteButton(1)};
    for (const TIEButton* expected : order) {
        // Each Tab moves the focus, so the next key has to go to whichever widget holds it now and
        // not to a fixed one.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), expected);
    }
    // The walk ended on the Mute button of channel 1, so Return there sets bit 1.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(device->muted, 1u << 1);
}

// Lit pixels of a meter: green, yellow or red at full strength.
int litPixels(const QImage& image)
{
    int lit = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // The comparison is true or false and adds 1 or 0. Yellow has both red and green at
            // 255 but counts once, and the dark shades of unlit segments count for nothing.
            lit += pixel.red() == 255 || pixel.green() == 255;
        }
    return lit;
}

TEST_F(HandWindowTest, MetersShowTheChannelsLevelsAndFallBackWhenTheyGoQuiet)
{
    ChannelsWindow* channels = form->channelsWindow();
    channels->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(channels));
    device->levels[0] = 1.0f;
    device->levels[4] = 0.5f;
    device->programs[0] = "Acoustic Grand Piano";
    device->programs[9] = "Standard";
    // A single tick is enough for the meters to rise to the new levels; only falling takes
    // several.
    channels->refresh();

    const QImage full = channels->meter(0)->grab().toImage();
    const QImage half = channels->meter(4)->grab().toImage();
    const QImage none = channels->meter(1)->grab().toImage();
    EXPECT_EQ(litPixels(none), 0);
    EXPECT_GT(litPixels(half), 0);
    // The meter lights whole segments, so half the level gives about half the lit pixels and needs
    // a tolerance.
    EXPECT_NEAR(static_cast<double>(litPixels(half)) / litPixels(full), 0.5, 0.1);
    // Two pixels in from the right edge and at half the height lies inside the last segment, the
    // one that lights up only at the loudest.
    const QColor top = full.pixelColor(full.width() - 2, full.height() / 2);
    EXPECT_EQ(top, QColor(255, 0, 0)) << "the loudest segment is red";
    EXPECT_EQ(half.pixelColor(half.width() - 2, half.height() / 2), QColor(0x40, 0, 0)) << "unlit: dark";

    // The note ends: the meter falls back over some ticks, not at once.
    device->levels[0] = 0.0f;
    channels->refresh();
    // One tick after silence, more than half of the segments must still be lit, so a meter that
    // dropped straight to zero would fail here.
    EXPECT_GT(channels->meter(0)->litSegments(), ChannelMeter::segments / 2);
    // Thirty ticks leave ample time for the fall, after which not a single segment may stay lit.
    for (int i = 0; i < 30; ++i)
        channels->refresh();
    EXPECT_EQ(channels->meter(0)->litSegments(), 0);

    // Program names come with the next reading of them.
    for (int i = 0; i < ChannelsWindow::namesEveryTicks; ++i)
        channels->refresh();
    // The label shows the name in capitals, while a screen reader gets it as the device spells it.
    EXPECT_EQ(channels->program(0)->Caption(), QStringLiteral("ACOUSTIC GRAND PIANO"));
    EXPECT_EQ(channels->program(9)->Caption(), QStringLiteral("STANDARD"));
    EXPECT_EQ(channels->program(1)->Caption(), QString());
}

} // namespace

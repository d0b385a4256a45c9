// The MPRIS remote over the main window and the recording fake device: what it reports, what
// it announces, and that its commands run the window's handlers (the bus itself is tested
// end to end with a real client, tests/e2e/mpris.sh).
#include "windows/form1.h"
#include "windows/mixersetting.h"
#include "remote/mprisremote.h"
#include "midi/base/shorttext.h"

#include "windows/form1_support.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Calls = std::vector<std::string>;

// Playing is the state load() already leaves the window in, so startFrom() has a click to make for
// the other two.
enum class Start { Playing, Paused, Stopped };

// The order of the fields matters: they are destroyed from the last up, so the remote goes before
// the window whose core it is attached to, and the window goes before the watchdog and the error
// recorder. The device's state is held by shared pointer, so a test can still read it after the
// window is gone.
class MprisRemoteTest : public testing::Test {
protected:
    void SetUp() override
    {
        QApplication::setApplicationDisplayName(QStringLiteral("Tonvik"));
        // This changes the environment of the whole process, so it has to come before a window is
        // made. Each test gets a directory of its own, removed again with m_config, and settings
        // saved by one test cannot reach the next.
        qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
        MixerCommandLine.clear();
    }
    void TearDown() override
    {
        EXPECT_TRUE(watchdog.unexpected.isEmpty()) << "modal window nobody expected";
    }

    // A window with path loaded and playing, and the remote attached to it.
    void load(const QString& path = QStringLiteral("/music/First Song.mid"))
    {
        // The factory captures copies of the shared pointers and not the fixture. The device it
        // makes therefore works on the same state and the same set of refused paths that the test
        // goes on changing.
        auto state = device;
        auto refused = unopenable;
        form = makeWindow(
            [state, refused] { return std::make_unique<PickyFakeDevice>(state, refused); }, path);
        remote.attach(&form->playerCore());
        // Lets anything posted while the window was made and attached run now, including commands
        // the remote was given earlier, so that a test starts with an empty queue.
        QCoreApplication::processEvents();
    }
    // The window's state as its own buttons leave it.
    void startFrom(Start start)
    {
        if (start == Start::Paused)
            form->XPauseClick();
        if (start == Start::Stopped)
            form->XStopClick();
        // Cleared after the clicks, so that the pause or stop used to reach the state is not
        // counted among the calls a test expects of the command.
        device->calls.clear();
        QCoreApplication::processEvents();
    }
    // Runs the commands the remote has queued.
    static void runQueued() { QCoreApplication::processEvents(); }

    QString panel(const char* name) const { return led(*form, name)->Caption(); }

    QTemporaryDir m_config;
    std::shared_ptr<FakeDeviceState> device = std::make_shared<FakeDeviceState>();
    // Shared with the device, so a path added after load() is refused as well;
    // PropertiesChangedCarriesWhatChangedOnlyWhenItChanges relies on that.
    std::shared_ptr<std::set<std::string>> unopenable = std::make_shared<std::set<std::string>>();
    ErrorBoxRecorder errors;
    ModalWatchdog watchdog;
    std::unique_ptr<WindowWithCore> form;
    // Without a bus: nothing is registered or sent, the rest works as on one.
    MprisRemote remote{QDBusConnection(QStringLiteral("tonvik-test-no-bus"))};
};

// If the map has no such key the result is an empty string, which no expectation here takes for a
// real track.
QString trackIdOf(const QVariantMap& metadata)
{
    return metadata.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path();
}

// --- what it reports -------------------------------------------------------------------------

TEST_F(MprisRemoteTest, PlaybackStatusHasThreeNamesForTheDevicesModes)
{
    load();
    const struct {
        int mode;
        const char* status;
    } cases[] = {
        {mpPlaying, "Playing"}, {mpSeeking, "Playing"}, {mpPaused, "Paused"},  {mpStopped, "Stopped"},
        {mpOpen, "Stopped"},    {mpRecording, "Stopped"}, {mpNotReady, "Stopped"}, {42, "Stopped"},
    };
    // The mode is changed behind the window's back and no events run in between, so this holds
    // only if playbackStatus() asks the device at each call and does not return a remembered
    // status. The bare 42 stands beside the named modes to show that an unlisted value falls to
    // Stopped.
    for (const auto& c : cases) {
        device->mode = c.mode;
        EXPECT_EQ(remote.playbackStatus(), c.status) << "mode " << c.mode;
    }
}

TEST_F(MprisRemoteTest, MetadataDescribesTheSongAndANewSongGetsANewTrackId)
{
    // Title and length are set before load(), because that is when the song is opened. The length
    // is in milliseconds here and in microseconds in the metadata: 254'583 becomes 254'583'000.
    device->title = "The Entertainer";
    device->lengthForFiles = 254'583;
    load(QStringLiteral("/music/with blanks/Song #1.mid"));

    const QVariantMap first = remote.metadata();
    EXPECT_EQ(first.value(QStringLiteral("xesam:title")).toString(), "The Entertainer");
    // The blanks and the # must be escaped. A bare # would start the fragment of the URL and cut
    // the file name short at "Song ".
    EXPECT_EQ(first.value(QStringLiteral("xesam:url")).toString(), "file:///music/with%20blanks/Song%20%231.mid");
    const QVariant length = first.value(QStringLiteral("mpris:length"));
    EXPECT_EQ(length.typeId(), QMetaType::LongLong) << "sent as a 64-bit integer (x)";
    EXPECT_EQ(length.toLongLong(), 254'583'000);
    EXPECT_TRUE(first.value(QStringLiteral("mpris:trackid")).canConvert<QDBusObjectPath>());
    EXPECT_TRUE(trackIdOf(first).startsWith(QLatin1String("/tonvik/track/")));
    EXPECT_EQ(remote.metadata(), first) << "asking again changes nothing";

    // A song without a title of its own goes by its file name, as on the panel.
    const struct {
        std::string title;
        QString shown;
    } titles[] = {
        {"", QStringLiteral("Other.mid")},
        {"Maple Leaf Rag", QStringLiteral("Maple Leaf Rag")},
    };
    QStringList trackIds{trackIdOf(first)};
    // Both rounds open the same path, so the second one shows that the new id comes from the
    // opening and not from a change of file name. The list collects the ids seen so far, and an id
    // used two songs ago would fail too.
    for (const auto& t : titles) {
        device->title = t.title;
        form->openFile(QStringLiteral("/music/Other.mid"));
        const QVariantMap metadata = remote.metadata();
        EXPECT_EQ(metadata.value(QStringLiteral("xesam:title")).toString(), t.shown);
        EXPECT_FALSE(trackIds.contains(trackIdOf(metadata))) << t.title;
        trackIds << trackIdOf(metadata);
    }
}

TEST_F(MprisRemoteTest, MetadataHasTheAuthorAndTheWordsWhenTheSongHasThem)
{
    load(QStringLiteral("/music/plain.mid"));
    EXPECT_FALSE(remote.metadata().contains(QStringLiteral("xesam:artist")));
    EXPECT_FALSE(remote.metadata().contains(QStringLiteral("xesam:asText")));

    auto lyrics = std::make_shared<midi::Lyrics>();
    lyrics->title = "Für Elise";
    lyrics->author = "Ludwig";
    // Each line is a number followed by timed syllables. Syllables are joined as they stand,
    // "Hel", "lo " and "there" giving "Hello there". The first two lines share the number 0 and
    // are parted by one line break; the third has 1, and the change of number adds an empty line
    // before "verse".
    lyrics->lines = {{0, {{0, "Hel"}, {100, "lo "}, {200, "there"}}}, {0, {{300, "line"}}}, {1, {{900, "verse"}}}};
    device->title = lyrics->title;
    device->lyrics = lyrics;
    form->openFile(QStringLiteral("/music/Elise.kar"));
    const QVariantMap metadata = remote.metadata();
    EXPECT_EQ(metadata.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("Für Elise"));
    EXPECT_EQ(metadata.value(QStringLiteral("xesam:artist")).toStringList(), QStringList{QStringLiteral("Ludwig")});
    EXPECT_EQ(metadata.value(QStringLiteral("xesam:artist")).typeId(), QMetaType::QStringList) << "sent as as";
    EXPECT_EQ(metadata.value(QStringLiteral("xesam:asText")).toString(), QStringLiteral("Hello there\nline\n\nverse"));
}

TEST_F(MprisRemoteTest, MetadataTextsAreBounded)
{
    // Lyrics far past what a file may give, as a device could hand them on.
    auto lyrics = std::make_shared<midi::Lyrics>();
    lyrics->title = std::string(64 * 1024, 'T');
    lyrics->author = std::string(64 * 1024, 'A');
    // Gives 3000 lines of 1000 letters, about three million characters, with the leading number
    // rising after every four lines. The text is plain ASCII, so cutting by bytes or by characters
    // gives the same length.
    for (int i = 0; i < 3000; ++i)
        lyrics->lines.push_back({i / 4, {{i * 1000, std::string(1000, 'w')}}});
    device->title = lyrics->title;
    device->lyrics = lyrics;
    load(QStringLiteral("/music/long.kar"));

    const QVariantMap metadata = remote.metadata();
    EXPECT_EQ(metadata.value(QStringLiteral("xesam:title")).toString(),
              QString(static_cast<qsizetype>(midi::maxShownChars), QLatin1Char('T')));
    EXPECT_EQ(metadata.value(QStringLiteral("xesam:artist")).toStringList(),
              QStringList{QString(static_cast<qsizetype>(midi::maxShownChars), QLatin1Char('A'))});
    const QString words = metadata.value(QStringLiteral("xesam:asText")).toString();
    // The size is compared exactly, so the words must be filled up to the limit; dropping them
    // altogether or stopping at the last whole line that fits would not do unless it happened to
    // land there.
    EXPECT_EQ(words.size(), static_cast<qsizetype>(MprisRemote::maxAsTextChars));
    EXPECT_TRUE(words.startsWith(QString(1000, QLatin1Char('w')) + QLatin1Char('\n')));
}

TEST_F(MprisRemoteTest, WithoutASongThereIsNoTrackAndNothingToPlay)
{
    const auto cancel = onNextModal(rejectModal);  // the start-up dialog, cancelled
    load(QString());
    // The whole map is compared, so no title, address or length may come along with the NoTrack
    // path, which MPRIS reserves for having no current track.
    EXPECT_EQ(remote.metadata(),
              (QVariantMap{{QStringLiteral("mpris:trackid"),
                            QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack")))}}));
    EXPECT_FALSE(remote.hasSong());
    EXPECT_EQ(remote.playbackStatus(), "Stopped");
}

TEST_F(MprisRemoteTest, PositionIsThePanelsZeroWhileStopped)
{
    load();
    // Milliseconds on the device, microseconds from the remote: 61'500 is reported as 61'500'000,
    // playing or paused alike.
    device->positionMs = 61'500;
    EXPECT_EQ(remote.positionUs(), 61'500'000);
    form->XPauseClick();
    EXPECT_EQ(remote.positionUs(), 61'500'000);
    form->XStopClick();
    EXPECT_EQ(remote.positionUs(), 0) << "the device keeps its place, but Play starts from the beginning";
}

// --- its commands are the window's ------------------------------------------------------------

struct CommandCase {
    // Becomes the last part of the test's name, so it must be unique in the list and made of
    // letters, digits or underscores, as GoogleTest demands.
    const char* label;
    Start start;
    // A pointer to a member without arguments, which lets one test body run all these commands;
    // seeking needs arguments and has its own table below.
    void (MprisRemote::*command)();
    // The exact calls the device must record, in order. An empty list means that the command must
    // not reach the device at all.
    Calls calls;
    // Compared with both the remote's status and the caption of the panel's Mode, so the two must
    // use the same word.
    const char* status;
};

class MprisCommands : public MprisRemoteTest, public testing::WithParamInterface<CommandCase> {};

TEST_P(MprisCommands, RunTheButtonsHandlersAndThePanelAgrees)
{
    const CommandCase& c = GetParam();
    load();
    startFrom(c.start);
    (remote.*c.command)();
    EXPECT_TRUE(device->calls.empty()) << "the command waits for the event loop";
    runQueued();
    EXPECT_EQ(device->calls, c.calls);
    EXPECT_EQ(remote.playbackStatus(), c.status);
    // The window's timer handler is called by hand to refresh the panel, so the test need not wait
    // for the timer to fire.
    form->Timer1Timer();
    EXPECT_EQ(panel("Mode"), c.status);
    EXPECT_TRUE(errors.boxes.isEmpty());
}

// Three different calls end in Playing, and the table keeps them apart: "play:0" from the stopped
// state, plain "play" for Play while paused, and "resume" for PlayPause while paused. Comparing
// the status alone would not notice one taking the place of another.
INSTANTIATE_TEST_SUITE_P(
    EachStateAndCommand, MprisCommands,
    testing::Values(
        CommandCase{"PlayAfterStopStartsAtTheBeginning", Start::Stopped, &MprisRemote::play, {"play:0"}, "Playing"},
        CommandCase{"PlayWhilePausedPlaysOn", Start::Paused, &MprisRemote::play, {"play"}, "Playing"},
        CommandCase{"PausePauses", Start::Playing, &MprisRemote::pause, {"pause"}, "Paused"},
        CommandCase{"PauseWhilePausedDoesNotResume", Start::Paused, &MprisRemote::pause, {}, "Paused"},
        CommandCase{"PauseWhenStoppedDoesNothing", Start::Stopped, &MprisRemote::pause, {}, "Stopped"},
        CommandCase{"PlayPauseWhilePlayingPauses", Start::Playing, &MprisRemote::playPause, {"pause"}, "Paused"},
        CommandCase{"PlayPauseWhilePausedResumes", Start::Paused, &MprisRemote::playPause, {"resume"}, "Playing"},
        CommandCase{"PlayPauseWhenStoppedPlaysFromTheBeginning", Start::Stopped, &MprisRemote::playPause,
                    {"play:0"}, "Playing"},
        CommandCase{"StopStops", Start::Playing, &MprisRemote::stop, {"stop"}, "Stopped"},
        CommandCase{"StopWhilePaused", Start::Paused, &MprisRemote::stop, {"stop"}, "Stopped"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(MprisRemoteTest, StopLeavesTheControlAsTheStopButtonDoes)
{
    load();
    startFrom(Start::Playing);
    // A place well inside the song, so that starting from the beginning and playing on from where
    // the device stands are really different things.
    device->positionMs = 40'000;
    remote.stop();
    runQueued();
    form->XPlayClick();
    EXPECT_EQ(device->calls, (Calls{"stop", "play:0"})) << "the next Play starts from the beginning";
}

struct SeekCase {
    const char* label;
    Start start;
    bool relative;          // Seek(offset) or SetPosition(track, position)
    // Not used when relative is true, since Seek names no track.
    bool thisTrack;         // SetPosition: the current track's id, or one from before
    // In microseconds, while the calls below are in milliseconds: 75'000'000 goes down as
    // "seekBy:75000".
    qlonglong us;
    Calls calls;
    qlonglong seekedUs;     // -1: no Seeked
    const char* timeRow;    // elapsed minutes:seconds on the panel afterwards; "" not checked
};

class MprisSeeks : public MprisRemoteTest, public testing::WithParamInterface<SeekCase> {};

TEST_P(MprisSeeks, MoveWithinTheSongAsTheModeAllows)
{
    const SeekCase& c = GetParam();
    load();  // 3:05 long
    // The starting point for the sums in the table: 20 s plus 75 s gives 95 s, shown as 01:35, and
    // 20 s less 60 s is held at 0.
    device->positionMs = 20'000;
    startFrom(c.start);
    // Made after startFrom(), so that it records nothing from the set-up and its count belongs to
    // the one command under test.
    QSignalSpy seeked(&remote, &MprisRemote::seeked);
    const QDBusObjectPath track = c.thisTrack ? QDBusObjectPath(trackIdOf(remote.metadata()))
                                              : QDBusObjectPath(QStringLiteral("/tonvik/track/0"));
    if (c.relative)
        remote.seek(c.us);
    else
        remote.setPosition(track, c.us);
    runQueued();
    EXPECT_EQ(device->calls, c.calls);
    // ASSERT and not EXPECT, because first() below must not be called on an empty list.
    ASSERT_EQ(seeked.size(), c.seekedUs < 0 ? 0 : 1);
    if (c.seekedUs >= 0) {
        EXPECT_EQ(seeked.first().first().toLongLong(), c.seekedUs);
    }
    // Tests the first character, which is the terminating zero when the row is "". The panel is
    // read without calling Timer1Timer(), so the seek itself has to have updated it.
    if (*c.timeRow) {
        EXPECT_EQ(panel("MinutySkladby") + ":" + panel("SekundySkladby"), c.timeRow) << "shown at once";
    }
    EXPECT_EQ(remote.playbackStatus(), c.start == Start::Paused ? "Paused" : c.start == Start::Playing ? "Playing" : "Stopped");
}

// Seek and SetPosition treat the ends differently. An offset goes down to the device as given,
// even 900 s in a song of 185 s, and Seeked then tells the place reached, 185'000'000. A position
// outside the song is dropped before the device: -1 and 185'000'001, one microsecond past the end,
// leave no call and no signal. While stopped, the offset still goes down but nothing moves, so no
// Seeked follows.
INSTANTIATE_TEST_SUITE_P(
    SeekAndSetPosition, MprisSeeks,
    testing::Values(
        SeekCase{"ForwardWhilePlaying", Start::Playing, true, true, 75'000'000, {"seekBy:75000"}, 95'000'000, "01:35"},
        SeekCase{"BackPastTheStartGoesToTheStart", Start::Playing, true, true, -60'000'000, {"seekBy:-60000"}, 0, "00:00"},
        SeekCase{"PastTheEndGoesToTheEnd", Start::Playing, true, true, 900'000'000, {"seekBy:900000"}, 185'000'000, ""},
        SeekCase{"ByNothingGoesDownAsNothing", Start::Playing, true, true, 0, {"seekBy:0"}, 20'000'000, "00:20"},
        SeekCase{"WhilePausedStaysPaused", Start::Paused, true, true, 5'000'000, {"seekBy:5000"}, 25'000'000, "00:25"},
        SeekCase{"WhenStoppedDoesNotMove", Start::Stopped, true, true, 5'000'000, {"seekBy:5000"}, -1, ""},
        SeekCase{"SetPositionOnThisTrack", Start::Playing, false, true, 125'500'000, {"seek:125500"}, 125'500'000,
                 "02:05"},
        SeekCase{"SetPositionWhilePaused", Start::Paused, false, true, 1'000'000, {"seek:1000"}, 1'000'000, "00:01"},
        SeekCase{"SetPositionForAnotherTrackIsIgnored", Start::Playing, false, false, 30'000'000, {}, -1, ""},
        SeekCase{"SetPositionBeforeTheStartIsIgnored", Start::Playing, false, true, -1, {}, -1, ""},
        SeekCase{"SetPositionPastTheEndIsIgnored", Start::Playing, false, true, 185'000'001, {}, -1, ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(MprisRemoteTest, OpenUriOpensAsTheOpenButtonDoesErrorBoxIncluded)
{
    unopenable->insert("/music/broken.mid");
    load();
    device->calls.clear();

    // The answer comes at once and judges the address alone; the opening waits for runQueued().
    // That is why the broken file below is accepted too and fails later, with the window's own
    // error box.
    EXPECT_TRUE(remote.openUri(QStringLiteral("file:///music/Other%20Song.mid")));
    runQueued();
    // %20 has been decoded by the time the device gets the path, and the new song is started
    // without a separate Play.
    EXPECT_EQ(device->calls, (Calls{"open:/music/Other Song.mid", "play"}));
    EXPECT_EQ(panel("Nazev"), "Other Song.mid");
    EXPECT_EQ(panel("MinutySkladby") + ":" + panel("SekundySkladby"), "00:00");
    EXPECT_EQ(remote.playbackStatus(), "Playing");

    EXPECT_TRUE(remote.openUri(QStringLiteral("file:///music/broken.mid")));
    runQueued();
    EXPECT_EQ(errors.boxes, QStringList{QStringLiteral("Cannot open /music/broken.mid.")});
    EXPECT_TRUE(remote.hasSong()) << "the song in place plays on";
    EXPECT_EQ(remote.playbackStatus(), "Playing");

    device->calls.clear();
    // A scheme other than file, another host and a relative address: each is refused at the call,
    // and the empty call list below shows that nothing was queued for them either.
    for (const char* uri : {"http://example.org/a.mid", "file://otherhost/music/a.mid", "a.mid"})
        EXPECT_FALSE(remote.openUri(QString::fromLatin1(uri))) << uri;
    runQueued();
    EXPECT_TRUE(device->calls.empty());
}

// A plain TEST without the fixture: uriRefusal() is static and needs neither a window nor a
// remote.
TEST(MprisRemoteUri, WhatOpenUriRefusesAndWhy)
{
    // A web address is well formed but of a kind not played, hence NotSupported, and the scheme is
    // matched whatever its case. The InvalidArgs rows do not name a local file by a full file
    // address; even "/music/a.mid" is refused, for lack of a scheme.
    const struct {
        const char* uri;
        QDBusError::ErrorType refusal;
    } cases[] = {
        {"file:///music/a.mid", QDBusError::NoError},
        {"http://example.org/a.mid", QDBusError::NotSupported},
        {"HTTPS://example.org/a.mid", QDBusError::NotSupported},
        {"", QDBusError::InvalidArgs},
        {"::::", QDBusError::InvalidArgs},
        {"a.mid", QDBusError::InvalidArgs},
        {"music/a.mid", QDBusError::InvalidArgs},
        {"/music/a.mid", QDBusError::InvalidArgs},
        {"file:a.mid", QDBusError::InvalidArgs},
        {"file://otherhost/music/a.mid", QDBusError::InvalidArgs},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MprisRemote::uriRefusal(QString::fromLatin1(c.uri)), c.refusal) << c.uri;
}

TEST_F(MprisRemoteTest, CommandsBeforeTheWindowExistsRunOnceItIsAttached)
{
    remote.openUri(QStringLiteral("file:///music/Handed%20Over.mid"));
    remote.play();
    // Events run here with no window attached. The two commands must be neither carried out nor
    // lost by that.
    runQueued();
    EXPECT_EQ(remote.playbackStatus(), "Stopped");
    load();  // attaches
    // The window first opens and plays its own song; the waiting commands follow in the order they
    // were given. The last "play" is from remote.play(), the one before it from opening the
    // handed-over file.
    EXPECT_EQ(device->calls, (Calls{"open:", "close", "open:/music/First Song.mid", "play",
                                    "open:/music/Handed Over.mid", "play", "play"}));
    EXPECT_EQ(panel("Nazev"), "Handed Over.mid");
}

TEST_F(MprisRemoteTest, RaiseShowsTheWindowAndQuitIsTheExitButton)
{
    load();
    form->hide();
    remote.raise();
    runQueued();
    EXPECT_TRUE(form->isVisible());
    // quit() is called from inside the running loop, since ending a loop that has not started yet
    // would have no effect on it.
    EXPECT_EQ(runApplicationLoop([&] { remote.quit(); }, 5000), 0) << "the loop ends as Exit ends it";
}

TEST_F(MprisRemoteTest, QuitWhileTheWindowIsBeingMadeEndsTheLoopThatRunsThen)
{
    // The start-up open dialog's loop runs before the window is attached; Quit ends it and
    // tells the entry not to start the main loop.
    EXPECT_FALSE(remote.quitAsked());
    EXPECT_EQ(runApplicationLoop([&] { remote.quit(); }, 5000), 0);
    EXPECT_TRUE(remote.quitAsked());
}

// --- what it announces -----------------------------------------------------------------------

TEST_F(MprisRemoteTest, PropertiesChangedCarriesWhatChangedOnlyWhenItChanges)
{
    load();
    // Made after load(), so what is announced for the first song is not counted.
    QSignalSpy announced(&remote, &MprisRemote::propertiesChanged);
    // Gives one string per signal, with the names of its properties joined by commas, and empties
    // the spy, so the next call sees just what came since. The keys of a QVariantMap are sorted,
    // which makes "Metadata,PlaybackStatus" a fixed text.
    const auto changes = [&] {
        QStringList names;
        for (const auto& signal : announced) {
            EXPECT_EQ(signal.at(0).toString(), "org.mpris.MediaPlayer2.Player");
            names << signal.at(1).toMap().keys().join(QLatin1Char(','));
        }
        announced.clear();
        return names;
    };

    // The device's watchdog reports a change of mode from its own thread (the song ended):
    // the news is posted, and announced on the GUI thread.
    ASSERT_TRUE(device->listener);
    device->mode = mpStopped;
    // The join makes sure the listener has returned before the spy is looked at. That it is still
    // empty then shows that the call posted the news and did not emit from the other thread.
    std::thread([listener = device->listener] { listener(); }).join();
    EXPECT_TRUE(announced.isEmpty());
    runQueued();
    EXPECT_EQ(changes(), QStringList{QStringLiteral("PlaybackStatus")});
    // The same call with the mode left as it was: the remote has to compare with what it last
    // announced, as the listener brings no word of what changed.
    device->listener();
    runQueued();
    EXPECT_TRUE(changes().isEmpty()) << "nothing changed, nothing is sent";

    // A new song: status and metadata in one signal.
    remote.openUri(QStringLiteral("file:///music/Other.mid"));
    runQueued();
    // A list of exactly one string, so two signals with one property each would fail. The status
    // is in it because the song before had ended and opening the new one starts it playing.
    EXPECT_EQ(changes(), QStringList{QStringLiteral("Metadata,PlaybackStatus")});

    // A song that cannot be opened leaves the song in place, and nothing to announce.
    unopenable->insert("/music/broken.mid");
    remote.openUri(QStringLiteral("file:///music/broken.mid"));
    runQueued();
    EXPECT_TRUE(changes().isEmpty());
    EXPECT_EQ(remote.metadata().value(QStringLiteral("xesam:url")).toString(), "file:///music/Other.mid");
    EXPECT_EQ(errors.boxes.size(), 1);
}

TEST_F(MprisRemoteTest, TheDeviceStopsCallingOnceThePlayerIsGone)
{
    auto state = device;
    // Calls makeWindow() directly and not load(), which would attach the fixture's own remote to
    // this core.
    form = makeWindow([state] { return std::make_unique<FakeDevice>(state); }, QStringLiteral("/music/a.mid"));
    {
        MprisRemote other(QDBusConnection(QStringLiteral("tonvik-test-no-bus")));
        other.attach(&form->playerCore());
    }
    EXPECT_TRUE(device->listener) << "the core listens, whatever remotes come and go";
    // Destroys the window and its core with it. The fixture still holds the device's state, so the
    // listener can be looked at afterwards and must have been cleared; left in place, it would
    // call into a core that is gone.
    form.reset();
    EXPECT_FALSE(device->listener);
}

} // namespace

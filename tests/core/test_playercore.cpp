// The player core over the recording fake device: the queue, where it goes at a song's end
// and on Next and Previous, songs that cannot be opened, repeat and shuffle and what is stored
// of them. The play order itself is plain logic and tested without a device.
#include "core/playercore.h"
#include "core/playqueue.h"

#include "support/errorboxrecorder.h"
#include "support/fakedevice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Runs a PlayerCore over a fake device. The device's state is shared with the test, which sets
// positions and errors in it and reads back the mode and the calls made. Songs are small files in
// a temporary folder, and those listed in unopenable are refused on opening.
class PlayerCoreTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Set before the core is made, so that it reads and stores its settings in the test's own
        // empty folder and not in the user's.
        qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
        core = makeCore();
        core->openSong(QString());  // the load-time opening, as the window does it
    }

    // The maker holds its own shares of the device state and the refused songs, so it does not
    // depend on the fixture. A second core made by the same test works on the same state, which
    // lets the test see what survives a restart.
    std::unique_ptr<PlayerCore> makeCore()
    {
        auto state = device;
        auto refused = unopenable;
        return std::make_unique<PlayerCore>(
            [state, refused] { return std::make_unique<PickyFakeDevice>(state, refused); });
    }

    // A MIDI file by name in the temporary folder.
    QString song(const QString& name)
    {
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        // Only the MIDI header's tag is written, as the fake device needs no real song.
        const QString path = m_files.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("MThd");
        return path;
    }
    // The bare file name, since the temporary folder's path differs from run to run.
    QString playing() const { return QFileInfo(core->songPath()).fileName(); }
    // Sources are expanded, and a file's folder listed, on threads of their own: waits until
    // the queue is whole and Next knows where to go.
    void settle()
    {
        ASSERT_TRUE(QTest::qWaitFor([this] { return !core->busy(); }, 60000)) << "still expanding or listing";
    }
    // The song ends as the device tells it: from its thread, handled on this one.
    void endSong()
    {
        ::endSong(*device);
        // Handles the notice that the device has queued for this thread; without it the core would
        // not yet know that the song has ended.
        QCoreApplication::processEvents();
    }

    QTemporaryDir m_config;
    QTemporaryDir m_files;
    std::shared_ptr<FakeDeviceState> device = std::make_shared<FakeDeviceState>();
    std::shared_ptr<std::set<std::string>> unopenable = std::make_shared<std::set<std::string>>();
    ErrorBoxRecorder errors;
    // Declared last and so destroyed first, while the temporary folders and the error recorder are
    // still there.
    std::unique_ptr<PlayerCore> core;
};

TEST_F(PlayerCoreTest, AFolderPlaysInNaturalOrderAndAdvancesAtEachEnd)
{
    // Created out of order, and sorted as text "10 c.mid" would come first; natural order puts 2
    // and 3 before 10.
    for (const char* name : {"10 c.mid", "2 a.mid", "3 b.kar"})
        song(QString::fromLatin1(name));
    QFile text(m_files.filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not MIDI");
    text.close();
    // Connected after the core's first, empty opening, so the count below covers only the songs of
    // this test.
    QSignalSpy changed(core.get(), &PlayerCore::songChanged);
    core->openSources({m_files.path()});
    settle();
    EXPECT_EQ(playing(), "2 a.mid");
    EXPECT_EQ(device->mode, mpPlaying);
    EXPECT_FALSE(core->queue().single());
    EXPECT_TRUE(core->canGoNext());
    EXPECT_FALSE(core->canGoPrevious());

    endSong();
    EXPECT_EQ(playing(), "3 b.kar");
    EXPECT_EQ(device->mode, mpPlaying);
    endSong();
    EXPECT_EQ(playing(), "10 c.mid");
    EXPECT_FALSE(core->canGoNext());
    endSong();
    EXPECT_EQ(playing(), "10 c.mid") << "the queue ends with its last song";
    EXPECT_EQ(device->mode, mpStopped);
    // One change for the opening and one for each of the two ends that went on; the third end
    // stays on its song and adds none.
    EXPECT_EQ(changed.size(), 3);

    core->setRepeat(Repeat::Playlist);
    EXPECT_TRUE(core->canGoNext());
    core->next();
    EXPECT_EQ(playing(), "2 a.mid") << "Playlist goes round";
}

TEST_F(PlayerCoreTest, SongsThatCannotBeOpenedArePassedOverAndNothingPlayableChangesNothing)
{
    const QString first = song(QStringLiteral("a.mid"));
    const QString broken = song(QStringLiteral("b.mid"));
    const QString last = song(QStringLiteral("c.mid"));
    // Refused by its full path, though the file exists, so the core finds out only on trying to
    // open it.
    unopenable->insert(broken.toStdString());
    core->openSources({first, broken, last});
    settle();
    // The end of a.mid leads to b.mid, which is refused, and the core goes straight on to c.mid,
    // counting one skipped.
    endSong();
    EXPECT_EQ(playing(), "c.mid");
    EXPECT_EQ(core->skippedCount(), 1);
    EXPECT_TRUE(errors.boxes.isEmpty()) << "no box for one song that does not open";

    // A queue of which nothing opens: one error, naming the first reason; the song in place
    // plays on and the queue stays.
    const QString missing = m_files.filePath(QStringLiteral("gone.mid"));
    unopenable->insert(missing.toStdString());
    core->openSources({broken, missing});
    settle();
    ASSERT_EQ(errors.boxes.size(), 1) << "no error";
    EXPECT_EQ(errors.boxes.first().toStdString(),
              "None of the 2 songs can be played; the first: " + broken.toStdString() + ": Cannot open " +
                  broken.toStdString() + ".");
    EXPECT_EQ(playing(), "c.mid");
    EXPECT_EQ(device->mode, mpPlaying);
    // Still the three songs of the first queue: the new one replaces it only if something in it
    // can be played.
    EXPECT_EQ(core->queue().size(), 3);
}

TEST_F(PlayerCoreTest, APlaylistNamingItsFolderOftenQueuesEachFileOnceWithoutHoldingTheCaller)
{
    QStringList songs;
    for (int i = 1; i <= 50; ++i)
        songs << song(QStringLiteral("%1.mid").arg(i));
    QFile list(m_files.filePath(QStringLiteral("dots.m3u")));
    // Each line names the folder that the playlist lies in. Kept as they come, 3000 lines of 50
    // songs would make 150000 entries; the queue has to hold each file once.
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    for (int i = 0; i < 3000; ++i)
        list.write(".\n");
    list.close();
    // The first song is also passed by itself, a further duplicate that must not be queued twice.
    core->openSources({list.fileName(), songs.first()});
    EXPECT_TRUE(core->busy()) << "the playlist is read on a thread of its own";
    settle();
    EXPECT_EQ(playing(), "1.mid");
    // Compares the order too: the songs stand from 1 to 50 by number, not as text.
    EXPECT_EQ(core->queue().songs(), songs);
    EXPECT_TRUE(errors.boxes.isEmpty());
}

TEST_F(PlayerCoreTest, SongsPassedOverAreSaidInOneLine)
{
    QStringList named;
    for (int i = 1; i <= 30; ++i) {
        named << song(QStringLiteral("broken %1.mid").arg(i));
        unopenable->insert(named.last().toStdString());
    }
    named << song(QStringLiteral("good.mid"));
    // The capture has to take in settle() as well, since songs are tried, and passed over, only
    // after the sources have been expanded.
    testing::internal::CaptureStderr();
    core->openSources(named);
    settle();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(playing(), "good.mid");
    EXPECT_EQ(core->skippedCount(), 30);
    // Thirty refusals give a single line with the count and the first reason. The whole output is
    // compared, so a line for each song would fail.
    EXPECT_EQ(said, "tonvik: 30 entries skipped; first: " + named.first().toStdString() + ": Cannot open " +
                        named.first().toStdString() + "\n");
}

TEST_F(PlayerCoreTest, AFileThatCannotBeOpenedIsNamedInTheReason)
{
    const QString first = song(QStringLiteral("a.mid"));
    core->openFile(first);
    const QString missing = m_files.filePath(QStringLiteral("gone.mid"));
    // Set only after the first song has opened, as from now on the device refuses to open with
    // this text.
    device->openError = "The file does not exist";
    // A single file that fails is reported to the caller by an exception, unlike the longer queue
    // above, which shows a box. The try block is there so that the text can be checked and not
    // only the type.
    try {
        core->openSources({missing});
        ADD_FAILURE() << "no error";
    } catch (const DeviceError& error) {
        EXPECT_EQ(std::string(error.what()), missing.toStdString() + ": The file does not exist");
    }
    EXPECT_EQ(core->songPath(), first) << "the song in place plays on";
}

TEST_F(PlayerCoreTest, PreviousGoesBackASongEarlyAndToTheStartLater)
{
    const QStringList songs = {song(QStringLiteral("a.mid")), song(QStringLiteral("b.mid"))};
    core->openSources(songs);
    settle();
    core->next();
    EXPECT_EQ(playing(), "b.mid");

    device->positionMs = 3500;
    // Emptied so that the list holds only what previous() causes: at 3500 ms a single seek to 0,
    // without opening the song again.
    device->calls.clear();
    core->previous();
    EXPECT_EQ(playing(), "b.mid");
    EXPECT_EQ(device->calls, (std::vector<std::string>{"seek:0"}));

    // Two seconds in still counts as early, so this time the song before is opened.
    device->positionMs = 2000;
    core->previous();
    EXPECT_EQ(playing(), "a.mid");
    // Early in the first song there is nowhere to go back to, so the core seeks to 0 here too.
    device->positionMs = 1000;
    device->calls.clear();
    core->previous();
    EXPECT_EQ(playing(), "a.mid") << "nothing before the first song: back to its start";
    EXPECT_EQ(device->calls, (std::vector<std::string>{"seek:0"}));
}

TEST_F(PlayerCoreTest, AFileAloneEndsAsOneSongAndStepsThroughItsFolder)
{
    song(QStringLiteral("1 a.mid"));
    const QString middle = song(QStringLiteral("2 b.mid"));
    song(QStringLiteral("3 c.mid"));
    core->openFile(middle);
    // Next and Previous depend on the folder's list, which is made on another thread; asked before
    // that, canGoNext would not have its answer.
    settle();
    EXPECT_TRUE(core->queue().single());
    EXPECT_TRUE(core->canGoNext());
    EXPECT_TRUE(core->canGoPrevious());
    // The folder serves only the user's steps: the queue still holds one song, so its end stops
    // the player although a neighbour exists.
    endSong();
    EXPECT_EQ(playing(), "2 b.mid") << "a file alone does not go on by itself";
    EXPECT_EQ(device->mode, mpStopped);

    core->next();
    EXPECT_EQ(playing(), "3 c.mid");
    EXPECT_FALSE(core->canGoNext());
    // A further Next at the folder's last file must leave the song as it is.
    core->next();
    EXPECT_EQ(playing(), "3 c.mid");
    core->previous();
    core->previous();
    EXPECT_EQ(playing(), "1 a.mid");
    EXPECT_FALSE(core->canGoPrevious());
}

TEST_F(PlayerCoreTest, AFileAlonePassesOverBrokenNeighboursAndSeesNewOnes)
{
    const QString first = song(QStringLiteral("1.mid"));
    QStringList broken;
    // Forty refused files, 2 to 41, lie between the song and the next one that opens.
    for (int i = 2; i <= 41; ++i) {
        broken << song(QStringLiteral("%1.mid").arg(i));
        unopenable->insert(broken.last().toStdString());
    }
    song(QStringLiteral("42.mid"));
    core->openFile(first);
    settle();
    testing::internal::CaptureStderr();
    // A single Next passes all forty and lands on 42.mid, and again one line tells of them
    // together.
    core->next();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(playing(), "42.mid");
    EXPECT_EQ(said, "tonvik: 40 entries skipped; first: " + broken.first().toStdString() + ": Cannot open " +
                        broken.first().toStdString() + "\n");
    EXPECT_FALSE(core->canGoNext());

    song(QStringLiteral("43.mid"));
    // The folder is watched for changes without being opened again; Next becomes possible once
    // 43.mid has been seen.
    ASSERT_TRUE(QTest::qWaitFor([this] { return core->canGoNext(); }, 60000)) << "the new file was not seen";
    core->next();
    settle();
    EXPECT_EQ(playing(), "43.mid");
}

TEST_F(PlayerCoreTest, RepeatTrackLoopsInTheDeviceAndRepeatAndShuffleAreStored)
{
    const QStringList songs = {song(QStringLiteral("a.mid")), song(QStringLiteral("b.mid"))};
    core->openSources(songs);
    settle();
    core->setRepeat(Repeat::Track);
    // The core hands the looping to the device when repeat is set, with the song already open.
    EXPECT_TRUE(device->looping);
    // A device that does not loop by itself: the song plays again.
    device->calls.clear();
    endSong();
    EXPECT_EQ(playing(), "a.mid");
    EXPECT_EQ(device->mode, mpPlaying);
    core->setShuffle(true);

    // The old core goes before the new one is made, so what the new one knows can come only from
    // the stored settings.
    core.reset();
    // Both devices share this state. Without clearing it, the value left by the first one would
    // satisfy the check below.
    device->looping = false;
    core = makeCore();
    // Read before any song is opened, so these values do not come from the device.
    EXPECT_EQ(core->repeat(), Repeat::Track);
    EXPECT_TRUE(core->shuffle());
    core->openSong(QString());  // makes the device
    EXPECT_TRUE(device->looping) << "the new device loops from the start";
    core->setRepeat(Repeat::None);
    EXPECT_FALSE(device->looping);
}

TEST_F(PlayerCoreTest, AppendAddsAfterTheQueueAndRecentFilesKeepTheNewestTen)
{
    const QString first = song(QStringLiteral("a.mid"));
    core->openSources({first, song(QStringLiteral("b.mid"))});
    settle();
    // The second argument appends: the new song goes behind the two already queued, and the
    // playing one is left alone.
    core->openSources({song(QStringLiteral("c.mid"))}, true);
    settle();
    EXPECT_EQ(playing(), "a.mid") << "appending does not interrupt";
    EXPECT_EQ(core->queue().size(), 3);

    // Twelve openings on a list of ten push out r0 and r1 along with the earlier songs, so it runs
    // from r11 down to r2.
    for (int i = 0; i < 12; ++i)
        core->openFile(song(QStringLiteral("r%1.mid").arg(i)));
    const QStringList recent = core->recentFiles();
    ASSERT_EQ(recent.size(), PlayerCore::maxRecent);
    EXPECT_EQ(QFileInfo(recent.first()).fileName(), "r11.mid");
    EXPECT_EQ(QFileInfo(recent.last()).fileName(), "r2.mid");
    // A new core on the same settings folder must give the same list in the same order.
    core.reset();
    core = makeCore();
    EXPECT_EQ(core->recentFiles(), recent) << "stored";
}

// --- the play order --------------------------------------------------------------------------

TEST(PlayQueue, ShufflePlaysEverySongOnceARoundAndKeepsTheCurrentSong)
{
    QStringList songs;
    for (int i = 0; i < 7; ++i)
        songs << QString::number(i);
    // Three seeds give three fixed shuffles, so a failure can be repeated.
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        PlayQueue queue(seed);
        queue.setSongs(songs);
        // Moves on from the first song, so that shuffle is switched on in the middle of the list.
        queue.advance(false);
        queue.advance(false);
        const int current = queue.current();
        queue.setShuffle(true);
        EXPECT_EQ(queue.current(), current) << "switching shuffle on does not change the song";
        const std::vector<int> all = {0, 1, 2, 3, 4, 5, 6};
        // The first round goes on from the current song.
        std::vector<int> heard{queue.current()};
        // advance(false) gives no value at the end of a round, which ends the loop. The current
        // song and those after it must make up all seven, so songs played before the switch come
        // again in this round.
        while (auto next = queue.advance(false))
            heard.push_back(*next);
        // Sorted because only completeness is checked: a song missing or played twice would make
        // the list differ from 0 to 6.
        std::sort(heard.begin(), heard.end());
        EXPECT_EQ(heard, all) << "seed " << seed;
        for (int round = 1; round <= 3; ++round) {
            const int last = queue.current();
            // With true, advance goes past the end and starts a new round, where the loops with
            // false stop.
            const std::optional<int> first = queue.advance(true);
            ASSERT_TRUE(first);
            EXPECT_NE(*first, last) << "a new round does not begin with the song that ended the last";
            // The song that opens the round has already been returned, so it is put in by hand
            // before the rest are collected.
            heard = {*first};
            while (auto next = queue.advance(false))
                heard.push_back(*next);
            std::sort(heard.begin(), heard.end());
            EXPECT_EQ(heard, all) << "seed " << seed << " round " << round;
        }
    }
}

TEST(PlayQueue, RepeatNamesAndTheirCycle)
{
    // Each name is turned to capitals first, so reading it back must not depend on case.
    for (Repeat repeat : {Repeat::None, Repeat::Track, Repeat::Playlist})
        EXPECT_EQ(parseRepeat(repeatName(repeat).toUpper()), repeat);
    // An unknown name gives no value, so the caller can tell it from Repeat::None.
    EXPECT_EQ(parseRepeat(QStringLiteral("Forever")), std::nullopt);
    EXPECT_EQ(nextRepeat(Repeat::None), Repeat::Track);
    EXPECT_EQ(nextRepeat(Repeat::Track), Repeat::Playlist);
    EXPECT_EQ(nextRepeat(Repeat::Playlist), Repeat::None);
}

} // namespace

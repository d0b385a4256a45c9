// The Lyrics window over the core and the recording fake device: which syllables are lit in
// which colour (in LED cells and in the plain font), how it follows seeks, Stop and a new
// song, and what is kept of it in the settings store.
#include "windows/lyricswindow.h"

#include "windows/form1.h"
#include "windows/form1_support.h"
#include "core/playercore.h"
#include "support/store_support.h"
#include "playback/sequencerdevice.h"
#include "midi/smfbuilder.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <iostream>
#include <memory>

namespace {

// Syllable times in midi::Lyrics are nanoseconds, so 1000 * ms is one second. Positions passed to
// play(), seek() and the fake's positionMs are plain milliseconds and must not be multiplied by
// this.
constexpr std::int64_t ms = 1'000'000;

// Where pixels of one colour lie in a picture of the window.
struct Spread {
    int count = 0;
    // Starts as a null rectangle, so the union with the first matching pixel is just that pixel.
    // It means something only when count is above zero, which is why the tests check the count
    // with ASSERT before they use the box.
    QRect box;
};

// Pixels close to rgb: the plain font's edges are smoothed, its strokes' insides are not.
Spread pixelsOf(const QImage& image, QRgb rgb, int top = 0, int bottom = INT_MAX)
{
    Spread spread;
    for (int y = std::max(top, 0); y < std::min(bottom, image.height()); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            // Each channel may differ by at most 23: a wanted 200 accepts 177 to 223. Alpha is not
            // compared.
            if (std::abs(qRed(pixel) - qRed(rgb)) < 24 && std::abs(qGreen(pixel) - qGreen(rgb)) < 24 &&
                std::abs(qBlue(pixel) - qBlue(rgb)) < 24) {
                ++spread.count;
                spread.box |= QRect(x, y, 1, 1);
            }
        }
    return spread;
}

// The song most tests share: three syllables in the first line at 1000, 1500 and 2000 ms, and one
// in the second line at 3000 ms. Position 1600 therefore gives two lit syllables, 2100 gives three
// and 3100 gives four.
std::shared_ptr<midi::Lyrics> twoLines(const std::string& a, const std::string& b, const std::string& c,
                                       const std::string& next)
{
    auto lyrics = std::make_shared<midi::Lyrics>();
    lyrics->title = "Song";
    lyrics->lines = {{0, {{1000 * ms, a}, {1500 * ms, b}, {2000 * ms, c}}}, {0, {{3000 * ms, next}}}};
    return lyrics;
}

class LyricsWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Set before the core and the window exist, so that settings they read while being built
        // come from this test's own empty folder and not from the user's.
        qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
        // The factory holds its own reference to the shared state, so the test can go on steering
        // the device through the same object after the core has made it.
        auto state = device;
        core = std::make_unique<PlayerCore>([state] { return std::make_unique<FakeDevice>(state); });
        core->openSong(QString());
        window = std::make_unique<LyricsWindow>(*core);
    }

    // Puts a song with these words in place, playing, at positionMs, and shows the window.
    void play(std::shared_ptr<midi::Lyrics> lyrics, std::int64_t positionMs)
    {
        // The words and the title go into the fake before openFile(), so they are there when the
        // core opens the song. The title is read from device->lyrics because the parameter has
        // just been moved from; null words give an empty title.
        device->lyrics = std::move(lyrics);
        device->title = device->lyrics ? device->lyrics->title : std::string();
        core->openFile(QStringLiteral("/music/song.kar"));
        window->show();
        // Comes after the open, because a position belongs to the song in place. The tests read
        // litSyllables() straight after a seek, so the window has to follow it without waiting for
        // its timer.
        core->seek(positionMs);
    }

    QImage picture()
    {
        QCoreApplication::processEvents();  // the new rows laid out
        return window->grab().toImage();
    }
    // The device tells of a change of mode from its thread, as the engine's watchdog does.
    void deviceChanged()
    {
        // Here the listener is called on the test's own thread. The events are processed
        // afterwards so that what the core queues in answer reaches the window before the next
        // check.
        device->listener();
        QCoreApplication::processEvents();
    }

    // Members are destroyed in reverse order: the window goes before the core it was built on, and
    // the settings folder goes last. Keep this order when adding members.
    QTemporaryDir m_config;
    std::shared_ptr<FakeDeviceState> device = std::make_shared<FakeDeviceState>();
    std::unique_ptr<PlayerCore> core;
    std::unique_ptr<LyricsWindow> window;
};

TEST_F(LyricsWindowTest, SungSyllablesAreYellowAndTheRestGreenInLedCellsAndThePlainFont)
{
    const struct {
        const char* what;
        std::shared_ptr<midi::Lyrics> lyrics;
        // Whether the words are expected in LED cells. The two cases with letters outside plain
        // ASCII expect the ordinary font instead.
        bool led;
    } cases[] = {
        {"LED cells", twoLines("HEL", "LO ", "WORLD", "NEXT"), true},
        {"plain font, Cyrillic", twoLines("Ка", "лин", "ка", "моя"), false},
        {"plain font, accents", twoLines("Für ", "E", "lise", "süß"), false},
    };
    // All cases run in the same window, so the change from LED cells to the plain font on a new
    // song is tested too.
    for (const auto& c : cases) {
        play(c.lyrics, 1600);  // "HEL" and "LO " sung, "WORLD" to come
        EXPECT_EQ(window->currentLine(), 0) << c.what;
        EXPECT_EQ(window->litSyllables(), 2) << c.what;
        // The number of labels tells the two displays apart: the plain font brings the count above
        // two, while LED cells leave it at two or fewer.
        EXPECT_EQ(window->findChildren<QLabel*>().size() > 2, !c.led) << c.what;
        const QImage image = picture();
        const Spread sung = pixelsOf(image, LyricsWindow::sungRgb);
        // More than 20 pixels are asked for, so that a few stray ones cannot pass for text. The
        // check is fatal because the box of these pixels sets the rows searched next.
        ASSERT_GT(sung.count, 20) << c.what;
        // In the row of the sung syllables: green only right of them.
        const Spread coming = pixelsOf(image, LyricsWindow::comingRgb, sung.box.top(), sung.box.bottom() + 1);
        ASSERT_GT(coming.count, 20) << c.what;
        // Compares the leftmost green pixel with the rightmost yellow one, so a single green pixel
        // among the sung syllables would fail it.
        EXPECT_GT(coming.box.left(), sung.box.right()) << c.what;
        // The next line, below, is green too.
        EXPECT_GT(pixelsOf(image, LyricsWindow::comingRgb, sung.box.bottom() + 2).count, 20) << c.what;

        core->seek(2100);  // the whole line sung
        const QImage whole = picture();
        const Spread allSung = pixelsOf(whole, LyricsWindow::sungRgb);
        EXPECT_GT(allSung.count, sung.count) << c.what;
        // Only the rows of the sung line are searched, since the next line is still to come and
        // stays green below them.
        EXPECT_EQ(pixelsOf(whole, LyricsWindow::comingRgb, allSung.box.top(), allSung.box.bottom() + 1).count, 0)
            << c.what;

        core->seek(500);  // before the first syllable: nothing lit
        EXPECT_EQ(window->litSyllables(), 0) << c.what;
        EXPECT_EQ(window->currentLine(), -1) << c.what;
        EXPECT_EQ(pixelsOf(picture(), LyricsWindow::sungRgb).count, 0) << c.what;
    }
}

TEST_F(LyricsWindowTest, FollowsPauseStopANewSongAndTheClock)
{
    play(twoLines("ONE ", "TWO ", "THREE", "FOUR"), 3100);
    EXPECT_EQ(window->currentLine(), 1);
    EXPECT_EQ(window->litSyllables(), 4);

    core->pause();
    deviceChanged();
    EXPECT_EQ(window->litSyllables(), 4) << "a paused song keeps its place";
    core->stop();
    deviceChanged();
    EXPECT_EQ(window->litSyllables(), 0) << "a stopped song stands at its start";
    core->play();
    deviceChanged();

    // The timer reads the clock while the song plays.
    device->positionMs = 1200;
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->litSyllables() == 1; }, 1000));
    device->positionMs = 2050;
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->litSyllables() == 3; }, 1000));

    // Another song: its words at once.
    auto other = std::make_shared<midi::Lyrics>();
    other->lines = {{0, {{100 * ms, "OTHER"}}}};
    device->lyrics = other;
    core->openFile(QStringLiteral("/music/other.kar"));
    device->positionMs = 200;
    // At 200 ms the old song would have nothing lit, its first syllable being at 1000, so one lit
    // syllable proves that the new words are in use.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->litSyllables() == 1 && window->currentLine() == 0; }, 1000));
}

TEST_F(LyricsWindowTest, ASongWithoutWordsShowsItsTitleAndNoLyricsQuietly)
{
    // The words object exists but has no lines, which is a different case from a null pointer.
    auto none = std::make_shared<midi::Lyrics>();
    none->title = "Instrumental";
    play(none, 0);
    QStringList texts;
    for (const QLabel* label : window->findChildren<QLabel*>())
        if (label->isVisible())
            texts << label->text();
    // The comparison covers the order as well: findChildren() has to give the title's label before
    // the "no lyrics" one. Hidden labels were left out above.
    EXPECT_EQ(texts, QStringList({QStringLiteral("Instrumental"), QStringLiteral("no lyrics")}));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Lyrics"));
}

TEST_F(LyricsWindowTest, RemembersWhetherItWasOpenAndWhere)
{
    window->hide();
    window->toggle();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(ReadRegString(storeKeyPath, QStringLiteral("LyricsOpen"), QString()), QStringLiteral("1"));
    // Moved while still open, so that the toggle which closes the window has this place to store.
    window->move(40, 50);
    window->toggle();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(ReadRegString(storeKeyPath, QStringLiteral("LyricsOpen"), QString()), QStringLiteral("0"));
    EXPECT_EQ(ReadRegString(storeKeyPath, QStringLiteral("LyricsPlace"), QString()), QStringLiteral("40,50"));

    // A second window over the same core stands in for the next start of the program: it knows of
    // the first one only through the settings store.
    LyricsWindow closed(*core);
    closed.restore();
    EXPECT_FALSE(closed.isVisible()) << "closed last time: stays closed";
    // Opens the first window again, which turns LyricsOpen back to "1", so the next restore() has
    // to show its window at the stored place.
    window->toggle();
    LyricsWindow again(*core);
    again.restore();
    EXPECT_TRUE(again.isVisible());
    EXPECT_EQ(again.pos(), QPoint(40, 50));
}

TEST(LyricsWindowForm, KAndTheContextMenuOpenAndCloseIt)
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    auto state = std::make_shared<FakeDeviceState>();
    auto form = makeWindow([state] { return std::make_unique<FakeDevice>(state); }, QStringLiteral("/music/a.kar"));
    form->show();
    // Fatal, since the key presses below are meant for an active form.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    LyricsWindow* lyrics = form->findChild<LyricsWindow*>();
    ASSERT_NE(lyrics, nullptr);
    EXPECT_FALSE(lyrics->isVisible());

    QTest::keyClick(form.get(), Qt::Key_K, Qt::ShiftModifier);
    EXPECT_FALSE(lyrics->isVisible()) << "K only without modifiers";
    QTest::keyClick(form.get(), Qt::Key_K);
    EXPECT_TRUE(lyrics->isVisible());
    // The Lyrics window may have taken the activation when it opened, so the form is made active
    // again and waited for before the second K.
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == form.get(); }, 2000));
    QTest::keyClick(form.get(), Qt::Key_K);
    EXPECT_FALSE(lyrics->isVisible());

    // The test owns the menu. It is built only now, with the Lyrics window closed, so its entry
    // should start unchecked.
    std::unique_ptr<QMenu> menu(form->makeContextMenu());
    QAction* entry = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("Lyrics\tK"))
            entry = action;
    ASSERT_NE(entry, nullptr);
    EXPECT_FALSE(entry->isChecked());
    entry->trigger();
    EXPECT_TRUE(lyrics->isVisible());
}

// The real sequencer on the silent real-time output: every syllable lights, and how late
// after its time (by the song's own clock, and by the wall clock since the song began) is
// printed; the goal is within 50 ms, with a timer of LyricsWindow::tickMs.
TEST(LyricsWindowRealDevice, LightsEverySyllableAsTheSongReachesIt)
{
    const std::string soundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    if (!std::filesystem::exists(soundFont))
        GTEST_SKIP() << "needs the package timgm6mb-soundfont";
    QTemporaryDir folder;
    qputenv("XDG_CONFIG_HOME", folder.path().toLocal8Bit());

    // 40 syllables 75 ms apart, from 0.2 s; a tick a millisecond.
    constexpr int count = 40;
    // 500 ticks to the quarter note, with no tempo event written: at the MIDI default of 500 ms a
    // quarter, one tick lasts 1 ms.
    tonvik::test::SmfBuilder smf(1, 500);
    smf.track().text(0, 0x01, "@KMIDI KARAOKE FILE").text(0, 0x01, "@TClock").end();
    tonvik::test::TrackBuilder& words = smf.track();
    words.text(0, 0x01, "@LENGL").text(200, 0x01, "\\LA ");
    // In karaoke files a leading slash begins a new line and a backslash a new paragraph. A slash
    // at 8, 16, 24 and 32 makes five lines of eight syllables.
    for (int i = 1; i < count; ++i)
        words.text(75, 0x01, i % 8 == 0 ? "/LA " : "LA ");
    // The note starts with the last syllable, at 200 + 39 * 75 = 3125 ms, and lasts 500 ms, so the
    // song does not end before that syllable can light.
    words.event(0, {0x90, 60, 64}).event(500, {0x80, 60, 0}).end();
    const QString path = folder.filePath(QStringLiteral("clock.kar"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const tonvik::test::Bytes bytes = smf.build();
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    // Closed before the core opens the path, so that everything written is on disk.
    file.close();

    DeviceOptions options;
    options.audioDriver = "null";
    options.output.soundFont = soundFont;
    PlayerCore core([options] { return makeSequencerDevice(options); });
    core.openSong(QString());
    LyricsWindow window(core);
    window.show();

    std::vector<std::int64_t> songLagMs;
    std::vector<std::int64_t> wallLagMs;
    QElapsedTimer sinceStart;
    int lit = 0;
    QObject::connect(&window, &LyricsWindow::litChanged, [&](int now, std::int64_t positionMs) {
        // One tick may light several syllables, and each gets its own lag. Going from 3 lit to 5
        // records k = 3 and k = 4, due at 425 and 500 ms.
        for (int k = lit; k < now; ++k) {
            const std::int64_t dueMs = 200 + 75 * k;
            songLagMs.push_back(positionMs - dueMs);
            wallLagMs.push_back(sinceStart.elapsed() - dueMs);
        }
        // Keeps the highest count reached, so a fall back to fewer lit syllables does not record
        // any of them twice.
        lit = std::max(lit, now);
    });
    core.openFile(path);
    sinceStart.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return lit == count; }, 10'000)) << lit << " of " << count << " lit";
    // One lag for each syllable. Being fatal, it also guarantees that the lists are not empty when
    // the minimum is taken and the mean divides by their size.
    ASSERT_EQ(songLagMs.size(), static_cast<std::size_t>(count));
    EXPECT_GE(*std::min_element(songLagMs.begin(), songLagMs.end()), 0) << "never lit before its time";

    const auto report = [](const char* what, const std::vector<std::int64_t>& lags) {
        std::int64_t sum = 0;
        for (std::int64_t lag : lags)
            sum += lag;
        // The size is cast to a signed type; an unsigned divisor would turn a negative sum into a
        // huge number.
        std::cout << "[ lyrics  ] lag by the " << what << ": mean " << sum / static_cast<std::int64_t>(lags.size())
                  << " ms, max " << *std::max_element(lags.begin(), lags.end()) << " ms (timer " << LyricsWindow::tickMs
                  << " ms, goal 50 ms)\n";
    };
    // The lags are only printed. The 50 ms goal is not asserted, so a slow machine does not fail
    // the test by it.
    report("song's clock", songLagMs);
    report("wall clock", wallLagMs);
}

} // namespace

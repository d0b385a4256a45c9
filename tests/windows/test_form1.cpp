// The main window's logic against the recording fake device: start-up, the commands and
// keys, and the once-a-second polling (its handlers driven directly).
#include "windows/aboutbox.h"
#include "windows/form1.h"
#include "windows/mixersetting.h"
#include "windows/nastaveni.h"
#include "support/store_support.h"

#include "windows/form1_support.h"

#include <QAccessible>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QListView>
#include <QTreeView>
#include <QFileDialog>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Calls = std::vector<std::string>;

// Fixture for the window tests. The device state and the set of refused paths sit behind shared
// pointers, so a test can change them after the window exists and the fake device sees the change
// at its next call. gtest builds a new fixture for every test, so the settings folder, the call
// log and the error list start fresh each time.
class Form1Test : public testing::Test {
protected:
    void SetUp() override
    {
        QApplication::setApplicationDisplayName(QStringLiteral("Tonvik"));
        // The first activation reads the settings store: keep it out of the user's home.
        qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
        // This is a global, so a value left by an earlier test would survive into the next one.
        // The activation test relies on finding it empty before the window is first shown.
        MixerCommandLine.clear();
    }
    void TearDown() override
    {
        // Read once the test body has ended, so a modal window recorded at any moment of the test
        // fails it, even when the body checked nothing about dialogs.
        EXPECT_TRUE(watchdog.unexpected.isEmpty()) << "modal window nobody expected: "
                                                   << watchdog.unexpected.join(QStringLiteral(", ")).toStdString();
    }

    // Builds the window with a factory for its device. An empty path makes the start-up dialog
    // open, and this call does not return until that dialog is closed, so a test must set up its
    // onNextModal watch first.
    std::unique_ptr<TForm1> make(const QString& commandLinePath)
    {
        // The factory captures copies of the shared pointers instead of the fixture, so it owns
        // what it needs, and a device it makes works on the same state and refusal set as the
        // test.
        auto state = device;
        auto refused = unopenable;
        return makeWindow(
            [state, refused] { return std::make_unique<PickyFakeDevice>(state, refused); }, commandLinePath);
    }
    // No file is needed on disk, because the fake device accepts a path unless it is listed in
    // unopenable. The log then holds four calls: the nameless open, close, open with the path, and
    // play. The song has the fake's default length of 3:05, and the device is left playing.
    std::unique_ptr<TForm1> makeLoaded() { return make(QStringLiteral("/music/First Song.mid")); }

    // The argument is a log size taken earlier, so the result holds just the calls made since
    // then. It must not exceed the present size, or the first iterator would lie past the end. The
    // cast gives the signed type that iterator arithmetic expects.
    Calls callsSince(size_t from) const { return Calls(device->calls.begin() + static_cast<long>(from), device->calls.end()); }

    // Picks path in the next open dialog.
    [[nodiscard]] static std::unique_ptr<QTimer> chooseInDialog(const QString& path)
    {
        // The caller must keep the returned timer alive until the dialog has been handled, since
        // destroying a QTimer stops it and nobody would then answer the dialog. That is why the
        // result is marked nodiscard.
        return onNextModal([path](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            // The dialog leaves a focused name field alone; typing replaces it instead.
            if (QWidget* focused = dialog->focusWidget())
                focused->clearFocus();
            dialog->selectFile(path);
            // accept() is protected in QFileDialog but public in QDialog. Calling through the base
            // class compiles, and the virtual call still lands in the file dialog's own version.
            static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept, as the Open button does
        });
    }

    // A real file in a temporary folder, for the dialog to pick.
    QString realFile(const QString& name)
    {
        const QString path = m_files.filePath(name);
        QFile f(path);
        // An EXPECT and not an ASSERT, because a failing ASSERT returns without a value and cannot
        // be used in a function that returns a string. The file stays empty and is closed when f
        // goes out of scope.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return path;
    }

    // Declared first and therefore destroyed last: the settings folder outlives the other members.
    QTemporaryDir m_config;
    QTemporaryDir m_files;
    std::shared_ptr<FakeDeviceState> device = std::make_shared<FakeDeviceState>();
    // Paths the device refuses to open. A test may add to it while a window is already running, as
    // the failed-open test does, because the device holds the same set and not a copy.
    std::shared_ptr<std::set<std::string>> unopenable = std::make_shared<std::set<std::string>>();
    ErrorBoxRecorder errors;
    ModalWatchdog watchdog;
};

// Joins the four time fields as elapsed/total, for example "00:00/03:05". A field that the window
// has not written yet still shows its own object name as caption, which is how tests tell "never
// written" from "written as zero".
QString captions(const TForm1& f)
{
    return led(f, "MinutySkladby")->Caption() + ":" + led(f, "SekundySkladby")->Caption() + "/" + led(f, "CelkMinuty")->Caption() + ":" +
           led(f, "CelkSekundy")->Caption();
}

// --- start-up ------------------------------------------------------------------------------

TEST_F(Form1Test, CommandLineFileIsLoadedAndPlayedWithoutDialog)
{
    device->lengthForFiles = 185'000;  // 3:05
    auto form = make(QStringLiteral("/music/with blanks/My Song.mid"));

    // The first open carries no file name: the device is opened once by itself during
    // construction, then closed and opened again with the song. The order of the whole list is
    // checked, so an extra or missing call fails too.
    EXPECT_EQ(device->calls, (Calls{"open:", "close", "open:/music/with blanks/My Song.mid", "play"}));
    EXPECT_EQ(led(*form, "Nazev")->Caption(), "My Song.mid");
    EXPECT_EQ(captions(*form), "00:00/03:05");
    EXPECT_EQ(led(*form, "Mode")->Caption(), "Opening");  // until the first tick
    EXPECT_EQ(device->mode, mpPlaying);
    EXPECT_EQ(form->MediaPlayer1->EnabledButtons(), buttonBit(btPause) | buttonBit(btStop));
    EXPECT_EQ(form->MediaPlayer1->TimeFormat(), tfSMPTE24);
    EXPECT_TRUE(form->Timer1->isActive());
    EXPECT_TRUE(form->Timer2->isActive());
    EXPECT_TRUE(errors.boxes.isEmpty());
}

TEST_F(Form1Test, CancelledStartupDialogLeavesThePlayerEmpty)
{
    // Has to exist before make(), since the dialog runs inside the window's construction and would
    // otherwise wait for an answer that never comes.
    const auto modalWatch = onNextModal(rejectModal);
    auto form = make(QString());

    EXPECT_EQ(device->calls, (Calls{"open:"}));
    EXPECT_EQ(led(*form, "Nazev")->Caption(), "---EMPTY---");
    // The totals keep their layout captions until the elapsed-time timer writes zeros.
    EXPECT_EQ(captions(*form), "00:00/CelkMinuty:CelkSekundy");
    EXPECT_EQ(form->MediaPlayer1->EnabledButtons(), buttonBit(btPause));

    // The handler is called directly instead of waiting a second for the timer. With the name
    // field at "---EMPTY---" it writes zeros into all four fields, replacing the layout captions
    // of the totals.
    form->Timer2Timer();
    EXPECT_EQ(captions(*form), "00:00/00:00");
}

TEST_F(Form1Test, StartupDialogLoadsTheChosenFile)
{
    const QString path = realFile(QStringLiteral("Chosen.MIDI"));
    const auto modalWatch = chooseInDialog(path);
    auto form = make(QString());

    // Index 1 skips the nameless open at the head of the log, which happens before the dialog
    // appears.
    EXPECT_EQ(callsSince(1), (Calls{"close", "open:" + path.toStdString(), "play"}));
    EXPECT_EQ(led(*form, "Nazev")->Caption(), "Chosen.MIDI");
    EXPECT_EQ(captions(*form), "00:00/03:05");
}

TEST_F(Form1Test, TicksDuringTheStartupDialogWorkOnTheUnfinishedWindow)
{
    QString modeDuring;
    QString timesDuring;
    const auto modalWatch = onNextModal([&](QWidget* modal) {
        // qWait keeps the event loop running, and 1300 ms is longer than the one-second period, so
        // both handlers run at least once while the constructor is still waiting for the dialog.
        QTest::qWait(1300);  // both timers tick while the dialog is up
        // make() has not returned yet, so the test has no pointer to the window. It is reached
        // through the dialog, whose parent it is.
        const TForm1* form = qobject_cast<TForm1*>(modal->parentWidget());
        ASSERT_NE(form, nullptr);
        modeDuring = led(*form, "Mode")->Caption();
        timesDuring = captions(*form);
        rejectModal(modal);
    });
    auto form = make(QString());

    // The sequencer without a file is stopped; "---EMPTY---" meant zeros everywhere.
    EXPECT_EQ(modeDuring, "Stopped");
    EXPECT_EQ(timesDuring, "00:00/00:00");
    EXPECT_TRUE(errors.boxes.isEmpty());
}

TEST_F(Form1Test, UnopenableCommandLineFileShowsTheBoxAndStaysEmpty)
{
    // Must be listed before the window is made, because the command-line file is opened during
    // construction.
    unopenable->insert("/music/broken.mid");
    auto form = make(QStringLiteral("/music/broken.mid"));

    EXPECT_EQ(errors.boxes, QStringList{QStringLiteral("Cannot open /music/broken.mid.")});
    EXPECT_EQ(led(*form, "Nazev")->Caption(), "---EMPTY---");
    // The rest of the start-up was skipped.
    EXPECT_EQ(captions(*form), "MinutySkladby:SekundySkladby/CelkMinuty:CelkSekundy");

    // The timers still work after the abandoned start-up: the first handler reports the mode of a
    // device without a file, and the second replaces the layout captions with zeros.
    form->Timer1Timer();
    form->Timer2Timer();
    EXPECT_EQ(led(*form, "Mode")->Caption(), "Not ready");
    EXPECT_EQ(captions(*form), "00:00/00:00");
}

TEST_F(Form1Test, AnOutputProblemIsSaidOnceAndAgainOnlyAfterItPassed)
{
    auto form = makeLoaded();
    form->Timer1Timer();
    EXPECT_TRUE(errors.boxes.isEmpty());

    device->outputProblem = "No JACK server runs, for 10 s now";
    // The first tick with a problem shows the box, the second tick with the same text stays
    // silent. The window adds the final full stop to the device's text.
    form->Timer1Timer();
    form->Timer1Timer();
    EXPECT_EQ(errors.boxes, QStringList{QStringLiteral("No JACK server runs, for 10 s now.")});

    device->outputProblem.clear();  // back
    // This tick is needed. The window learns of the device's state when it polls, so without a
    // poll during the quiet spell the same text would look like the old problem going on, and no
    // second box would come.
    form->Timer1Timer();
    device->outputProblem = "No JACK server runs, for 10 s now";
    form->Timer1Timer();
    EXPECT_EQ(errors.boxes.size(), 2) << "a new loss is said again";
}

TEST_F(Form1Test, LoadTimeOpeningFailureLeavesTheConstructor)
{
    // An error of the device itself, unlike a refused song, is not turned into a box: DeviceError
    // passes out of the constructor. It is raised by the nameless first open, so the song is never
    // tried and the log holds one entry.
    device->openError = "No SoundFont found";
    EXPECT_THROW(make(QStringLiteral("/music/a.mid")), DeviceError);
    EXPECT_EQ(device->calls, (Calls{"open:"}));
}

TEST_F(Form1Test, WindowIsBorderlessBlackAndOfItsSize)
{
    auto form = makeLoaded();
    EXPECT_TRUE(form->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(form->size(), QSize(389, 149));
    // Equal minimum and maximum sizes are what keep the window from being resized.
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    EXPECT_EQ(form->pos(), QPoint(204, 189));
    EXPECT_EQ(form->windowTitle(), "Tonvik");
    EXPECT_FALSE(form->windowIcon().isNull());
    EXPECT_EQ(form->grab().toImage().pixelColor(300, 105), QColor(Qt::black));
}

// Works on plain rectangles, so no real screens are needed. The fallback place is (204, 189), and
// a window beside another is moved by 32 pixels both ways. On the 1920 x 1080 screen the furthest
// place that still fits is 1920 - 389 = 1531 across and 1080 - 149 = 931 down, so (1520, 300)
// beside another becomes (1552, 332) and is pulled back to (1531, 332).
TEST(Form1Place, IsTheStoredOneWhileAScreenHoldsItAndStepsAsideBesideAnother)
{
    const QSize size(389, 149);
    const QRect left(0, 0, 1920, 1080);
    const QRect right(1920, 0, 1280, 1024);
    const struct {
        const char* what;
        // A stored place is kept even when partly off the screen, as long as enough remains to
        // grab: at (1850, 1000) a piece of 70 x 80 pixels shows and the place stands, at (1900,
        // 1060) only 20 x 20 shows and the fallback is used.
        std::optional<QPoint> stored;
        bool besideAnother;
        QList<QRect> screens;
        QPoint place;
    } cases[] = {
        {"nothing stored", std::nullopt, false, {left}, {204, 189}},
        {"stored", QPoint(700, 500), false, {left}, {700, 500}},
        {"stored on the second screen", QPoint(2500, 800), false, {left, right}, {2500, 800}},
        {"the second screen has gone", QPoint(2500, 800), false, {left}, {204, 189}},
        {"mostly off the screen, still to be taken hold of", QPoint(1850, 1000), false, {left}, {1850, 1000}},
        {"too little on the screen", QPoint(1900, 1060), false, {left}, {204, 189}},
        {"above the screen", QPoint(100, -300), false, {left}, {204, 189}},
        {"no screen at all", QPoint(700, 500), false, {}, {204, 189}},
        {"beside another", QPoint(700, 500), true, {left}, {732, 532}},
        {"beside another, nothing stored", std::nullopt, true, {left}, {236, 221}},
        {"beside another in the corner stays on the screen", QPoint(1531, 931), true, {left}, {1531, 931}},
        {"beside another at the right edge", QPoint(1520, 300), true, {left}, {1531, 332}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TForm1::chooseSpot(c.stored, c.besideAnother, size, c.screens), c.place) << c.what;
}

TEST_F(Form1Test, ThePlaceIsStoredBesideTheOtherValuesAndRestored)
{
    // A neighbour under the same key, written first, so that the check further down can prove that
    // storing the place does not wipe or alter other values.
    WriteRegString(storeKeyPath, mixerValueName, QStringLiteral("pavucontrol --tab=3"));
    {
        // The inner block destroys this window before the store is read, so the values and the
        // second window's place can come from the store alone.
        auto form = makeLoaded();
        form->restorePlace(false);
        EXPECT_EQ(form->pos(), QPoint(204, 189));  // nothing stored yet
        form->move(300, 250);
        form->storePlace();
    }
    EXPECT_EQ(ReadRegString(storeKeyPath, QStringLiteral("Left"), QString()), "300");
    EXPECT_EQ(ReadRegString(storeKeyPath, QStringLiteral("Top"), QString()), "250");
    EXPECT_EQ(ReadRegString(storeKeyPath, mixerValueName, QString()), "pavucontrol --tab=3");

    auto again = makeLoaded();
    again->restorePlace(false);
    EXPECT_EQ(again->pos(), QPoint(300, 250));
    auto beside = makeLoaded();
    // With true the window steps aside from the stored place: 300 + 32 and 250 + 32 give (332,
    // 282).
    beside->restorePlace(true);
    EXPECT_EQ(beside->pos(), QPoint(332, 282));

    // Moved on screen, the window stores its place by itself once it rests.
    again->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(again.get()));
    again->move(310, 260);
    // The store is polled for up to five seconds, because the place is written with a delay after
    // the last move and not inside move() itself.
    EXPECT_TRUE(QTest::qWaitFor(
        [] { return ReadRegString(storeKeyPath, QStringLiteral("Left"), QString()) == "310"; }, 5000));
    EXPECT_EQ(ReadRegString(storeKeyPath, QStringLiteral("Top"), QString()), "260");
    EXPECT_TRUE(errors.boxes.isEmpty());
}

// --- names and times -----------------------------------------------------------------------

TEST(Form1TrackName, IsThePartAfterTheLastSlash)
{
    // Only the slash separates: backslashes and colons stay in the name, and a path ending in a
    // slash gives an empty name. Names are cut at 255 characters, as the row with 300 letters
    // shows.
    const struct {
        QString path;
        QString name;
    } cases[] = {
        {QStringLiteral("/home/eva/Music/Song.mid"), QStringLiteral("Song.mid")},
        {QStringLiteral("plain.kar"), QStringLiteral("plain.kar")},
        {QStringLiteral("C:\\Music\\tune.mid"), QStringLiteral("C:\\Music\\tune.mid")},  // ordinary characters here
        {QStringLiteral("/a/b:c/d:e.MID"), QStringLiteral("d:e.MID")},
        {QStringLiteral("/music/"), QString()},
        {QStringLiteral("/x/") + QString(300, QLatin1Char('n')), QString(255, QLatin1Char('n'))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TForm1::trackName(c.path), c.name) << c.path.toStdString();
}

TEST_F(Form1Test, TotalShowsWholeMinutesAndSecondsOrHoursAndMinutesPast99Minutes)
{
    // Part seconds are dropped, not rounded: 599'999 ms is 599 s and shows 09:59. From 6'000'000
    // ms on, the fields change meaning to hours and minutes, so 100 minutes shows 01:40. Beyond 99
    // hours the display stays at 99:59.
    const struct {
        std::int64_t lengthMs;
        const char* shown;
    } cases[] = {
        {3'723'000, "62:03"},  // 1 h 2 min 3 s
        {3'899'900, "64:59"},
        {5'000, "00:05"},
        {600'000, "10:00"},
        {599'999, "09:59"},
        {5'999'999, "99:59"},   // the longest song read in minutes and seconds
        {6'000'000, "01:40"},   // 100 minutes: hours and minutes
        {36'000'000, "10:00"},
        {400'000'000, "99:59"},  // 111 h: more than the fields hold
    };
    for (const auto& c : cases) {
        // Set before the window is made, because the total is written while the song loads. Every
        // row therefore needs a window of its own.
        device->lengthForFiles = c.lengthMs;
        auto form = makeLoaded();
        EXPECT_EQ(led(*form, "CelkMinuty")->Caption() + ":" + led(*form, "CelkSekundy")->Caption(), c.shown) << c.lengthMs;
        EXPECT_EQ(form->showsHours(), c.lengthMs >= 6'000'000) << c.lengthMs;
    }
}

// --- commands ------------------------------------------------------------------------------

enum class Start { Playing, Paused, StoppedByStop, StoppedAtEnd };
// Space stands for the hidden MenuPlay action, which decides by the mode caption. The other values
// go through the clicked signals of the visible buttons.
enum class Command { Play, Pause, StopThenPlay, Space, SpaceTwice };

// One row: the state to start from, the command to give, and then the device calls, mode and
// position expected afterwards. The calls cover the command alone, not the preparation.
struct CommandCase {
    const char* label;
    Start start;
    Command command;
    Calls calls;
    int mode;
    std::int64_t positionMs;
};

class Form1CommandTest : public Form1Test, public testing::WithParamInterface<CommandCase> {};

TEST_P(Form1CommandTest, ActsOnTheDeviceAsTheTableSays)
{
    const CommandCase& c = GetParam();
    auto form = makeLoaded();
    // Written straight into the shared state, so the window gets no notice of it. A command that
    // rewinds is then visible as a position of 0 instead of 30'000.
    device->positionMs = 30'000;
    switch (c.start) {
    case Start::Playing:
        break;
    case Start::Paused:
        form->XPauseClick();
        break;
    case Start::StoppedByStop:
        form->XStopClick();
        break;
    case Start::StoppedAtEnd:
        // The end of a song is imitated by changing the device alone. The window has seen no Stop
        // command, and that difference shows on the next Play: after Stop it sends "play:0", after
        // the natural end it sends "seekToStart" and then "play".
        device->mode = mpStopped;
        device->positionMs = device->lengthMs;
        break;
    }
    form->Timer1Timer();  // the mode caption that Space reads
    // Taken after the preparation, so that the pause or stop used to reach the starting state is
    // not counted among the command's calls.
    const size_t before = device->calls.size();

    switch (c.command) {
    case Command::Play:
        emit button(*form, "XPlay")->clicked();
        break;
    case Command::Pause:
        emit button(*form, "XPause")->clicked();
        break;
    case Command::StopThenPlay:
        emit button(*form, "XStop")->clicked();
        emit button(*form, "XPlay")->clicked();
        break;
    case Command::Space:
        form->MenuPlay->trigger();
        break;
    // No mode tick runs between the two triggers, so the second still reads "Playing" and sends
    // another pause command, which resumes a device that is already paused.
    case Command::SpaceTwice:
        form->MenuPlay->trigger();
        form->MenuPlay->trigger();
        break;
    }

    EXPECT_EQ(callsSince(before), c.calls);
    EXPECT_EQ(device->mode, c.mode);
    EXPECT_EQ(device->positionMs, c.positionMs);
    EXPECT_TRUE(errors.boxes.isEmpty());
}

// The labels become part of the test names, so they must be unique and made of letters and digits
// without blanks. After Stop the position stays at 30'000 until the next Play; 185'000 is the fake
// song's length, reached in the rows that start at the end.
INSTANTIATE_TEST_SUITE_P(
    Commands, Form1CommandTest,
    testing::Values(
        CommandCase{"PlayWhilePlayingPlaysOn", Start::Playing, Command::Play, {"play"}, mpPlaying, 30'000},
        CommandCase{"PlayWhilePausedPlaysOn", Start::Paused, Command::Play, {"play"}, mpPlaying, 30'000},
        CommandCase{"PlayAfterStopStartsAtZero", Start::StoppedByStop, Command::Play, {"play:0"}, mpPlaying, 0},
        CommandCase{"PlayAfterTheEndRewinds", Start::StoppedAtEnd, Command::Play, {"seekToStart", "play"}, mpPlaying, 0},
        CommandCase{"PausePauses", Start::Playing, Command::Pause, {"pause"}, mpPaused, 30'000},
        CommandCase{"PauseResumes", Start::Paused, Command::Pause, {"resume"}, mpPlaying, 30'000},
        CommandCase{"PauseAfterStopDoesNothing", Start::StoppedByStop, Command::Pause, {}, mpStopped, 30'000},
        CommandCase{"PauseAtTheEndDoesNothing", Start::StoppedAtEnd, Command::Pause, {}, mpStopped, 185'000},
        CommandCase{"StopWhilePlaying", Start::Playing, Command::StopThenPlay, {"stop", "play:0"}, mpPlaying, 0},
        CommandCase{"StopWhilePaused", Start::Paused, Command::StopThenPlay, {"stop", "play:0"}, mpPlaying, 0},
        CommandCase{"StopAgain", Start::StoppedByStop, Command::StopThenPlay, {"stop", "play:0"}, mpPlaying, 0},
        CommandCase{"StopAtTheEnd", Start::StoppedAtEnd, Command::StopThenPlay, {"stop", "play:0"}, mpPlaying, 0},
        CommandCase{"SpacePauses", Start::Playing, Command::Space, {"pause"}, mpPaused, 30'000},
        CommandCase{"SpacePlaysOn", Start::Paused, Command::Space, {"play"}, mpPlaying, 30'000},
        CommandCase{"SpaceWhenStoppedDoesNothing", Start::StoppedByStop, Command::Space, {}, mpStopped, 30'000},
        CommandCase{"SpaceAtTheEndDoesNothing", Start::StoppedAtEnd, Command::Space, {}, mpStopped, 185'000},
        // The caption is up to a second old: a second press in the same second resumes.
        CommandCase{"SpaceTwiceWithinASecondResumes", Start::Playing, Command::SpaceTwice, {"pause", "resume"}, mpPlaying, 30'000}),
    [](const testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.label); });

TEST_F(Form1Test, SpaceDoesNothingForOtherCaptions)
{
    auto form = makeLoaded();
    // The device is playing through the whole loop, so a decision made from the device's mode
    // would send a pause. That nothing is sent proves the caption alone counts, and lower-case
    // "playing" shows that it is compared exactly.
    for (const char* caption : {"Opening", "Stopped", "Open", "Not ready", "playing", "Seeking"}) {
        led(*form, "Mode")->setCaption(QString::fromLatin1(caption));
        const size_t before = device->calls.size();
        form->MenuPlay->trigger();
        EXPECT_EQ(callsSince(before), Calls{}) << caption;
    }
}

TEST_F(Form1Test, OpenCancelledChangesNothing)
{
    auto form = makeLoaded();
    const size_t before = device->calls.size();
    const auto modalWatch = onNextModal(rejectModal);
    emit button(*form, "XOpen")->clicked();
    EXPECT_EQ(callsSince(before), Calls{});
    EXPECT_EQ(led(*form, "Nazev")->Caption(), "First Song.mid");
    EXPECT_EQ(device->mode, mpPlaying);
}

TEST_F(Form1Test, OpenDialogListsMidiFilesInAnyLetterCase)
{
    // Nine of the fourteen names should be listed. The rest probe the pattern's edges: a MIDI
    // suffix that is not the last one, a bare "mid" without a dot, and "musx", which merely begins
    // like a known suffix.
    for (const char* name : {"a.mid", "B.MID", "c.Midi", "d.kar", "E.RMI", "f.txt", "g.mid.txt", "h.wav", "mid",
                             "i.MUS", "j.xmi", "k.Hmp", "l.hmi", "m.musx"})
        realFile(QString::fromLatin1(name));
    auto form = makeLoaded();
    form->OpenDialog1()->setDirectory(m_files.path());

    QStringList listed;
    QString filterShown;
    const auto modalWatch = onNextModal([&](QWidget* modal) {
        // The view is found by the object name that Qt's own widget dialog gives it, so this
        // depends on the dialog not being the desktop's native one.
        auto* view = modal->findChild<QListView*>(QStringLiteral("listView"));
        ASSERT_NE(view, nullptr);
        // The dialog's file model fills in the background, so the rows are awaited. Waiting for
        // the expected nine alone would miss a wrong tenth, hence the extra pause after it.
        EXPECT_TRUE(QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) >= 9; }, 5000));
        QTest::qWait(200);  // anything the filter wrongly lets through arrives too
        for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row)
            listed << view->model()->index(row, 0, view->rootIndex()).data().toString();
        if (auto* combo = modal->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
            filterShown = combo->currentText();
        rejectModal(modal);
    });
    form->Open1->trigger();

    // Sorted so that the view's own order does not matter. The sort is case-sensitive, which puts
    // "B.MID" and "E.RMI" ahead of "a.mid".
    listed.sort();
    EXPECT_EQ(listed, (QStringList{"B.MID", "E.RMI", "a.mid", "c.Midi", "d.kar", "i.MUS", "j.xmi", "k.Hmp", "l.hmi"}));
    EXPECT_EQ(filterShown, "MIDI Files");
}

TEST_F(Form1Test, OpenDialogOffersPlaylistsAndAllFilesAndAPlaylistChosenThereIsAQueue)
{
    const QString first = realFile(QStringLiteral("a.mid"));
    const QString second = realFile(QStringLiteral("b.mid"));
    for (const char* name : {"c.M3U", "d.m3u8", "e.xspf", "f.txt"})
        realFile(QString::fromLatin1(name));
    const QString playlist = m_files.filePath(QStringLiteral("list.m3u"));
    {
        QFile out(playlist);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // One path per line, both absolute, so the playlist does not depend on the folder it is
        // read from.
        out.write((first + QLatin1Char('\n') + second + QLatin1Char('\n')).toUtf8());
    }
    auto form = makeLoaded();
    form->OpenDialog1()->setDirectory(m_files.path());

    QStringList filters;
    QStringList listed;
    const auto modalWatch = onNextModal([&](QWidget* modal) {
        auto* dialog = static_cast<QFileDialog*>(modal);
        filters = dialog->nameFilters();
        // value(1) gives an empty string if the list is too short, where an index would be out of
        // range. The number of filters is asserted only after the dialog has closed.
        dialog->selectNameFilter(filters.value(1));
        auto* view = modal->findChild<QListView*>(QStringLiteral("listView"));
        ASSERT_NE(view, nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) >= 4; }, 5000));
        QTest::qWait(200);  // anything the filter wrongly lets through arrives too
        for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row)
            listed << view->model()->index(row, 0, view->rootIndex()).data().toString();
        if (QWidget* focused = dialog->focusWidget())
            focused->clearFocus();
        dialog->selectFile(playlist);
        static_cast<QDialog*>(dialog)->accept();
    });
    const size_t before = device->calls.size();
    form->Open1->trigger();
    // The playlist is read on a thread of its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !static_cast<WindowWithCore&>(*form).playerCore().busy(); }, 60000));

    // An ASSERT, because the lines below index into the list and must not run on a shorter one.
    ASSERT_EQ(filters.size(), 3);
    EXPECT_TRUE(filters[0].startsWith(QStringLiteral("MIDI Files ("))) << filters[0].toStdString();
    EXPECT_TRUE(filters[1].startsWith(QStringLiteral("Playlists ("))) << filters[1].toStdString();
    EXPECT_EQ(filters[2], "All files (*)");
    listed.sort();
    EXPECT_EQ(listed, (QStringList{"c.M3U", "d.m3u8", "e.xspf", "list.m3u"}));
    // The playlist's songs, not the playlist itself, are opened.
    EXPECT_EQ(callsSince(before), (Calls{"open:" + first.toStdString(), "play"}));
    EXPECT_EQ(led(*form, "Nazev")->Caption(), "a.mid");
    form->NextSong->trigger();
    EXPECT_EQ(led(*form, "Nazev")->Caption(), "b.mid") << "the queue goes on to the playlist's next song";
    EXPECT_TRUE(errors.boxes.isEmpty());
}

TEST_F(Form1Test, OpenDialogStartsInTheSongsFolderElseInTheFolderLastUsed)
{
    const QString song = realFile(QStringLiteral("song.mid"));
    // A second folder, different from the one the song lies in, so the two sources of the dialog's
    // starting folder can be told apart.
    QTemporaryDir other;
    const QString picked = other.filePath(QStringLiteral("picked.mid"));
    QFile(picked).open(QIODevice::WriteOnly);

    // Started without a file: the dialog is where it is; the file chosen there keeps its folder.
    QString startedIn;
    auto form = [&] {
        // The watch lives inside a lambda that is called on the spot, so it is gone as soon as
        // make() returns and cannot answer one of the later dialogs.
        const auto pick = onNextModal([&](QWidget* modal) {
            startedIn = static_cast<QFileDialog*>(modal)->directory().absolutePath();
            static_cast<QFileDialog*>(modal)->selectFile(picked);
            static_cast<QDialog*>(modal)->accept();
        });
        return make(QString());
    }();
    EXPECT_EQ(led(*form, "Nazev")->Caption(), "picked.mid");
    EXPECT_EQ(ReadRegString(storeKeyPath, QStringLiteral("LastFolder"), QString()), other.path());

    // With a song in place: its folder.
    form->openFile(song);
    QString shownIn;
    {
        const auto look = onNextModal([&](QWidget* modal) {
            shownIn = static_cast<QFileDialog*>(modal)->directory().absolutePath();
            rejectModal(modal);
        });
        form->Open1->trigger();
    }
    EXPECT_EQ(shownIn, m_files.path());
    // Ends the first run before the next window is made. Between the two, a song from m_files was
    // opened directly and a dialog there was cancelled, yet the next window still starts in the
    // other folder: neither of these replaces the stored one.
    form.reset();

    // A song whose folder has gone: the folder last used, also in the next run.
    auto next = make(QStringLiteral("/music/gone.mid"));
    {
        const auto look = onNextModal([&](QWidget* modal) {
            shownIn = static_cast<QFileDialog*>(modal)->directory().absolutePath();
            rejectModal(modal);
        });
        next->Open1->trigger();
    }
    EXPECT_EQ(shownIn, other.path());
}

TEST_F(Form1Test, OpenDialogShowsSizesTypesAndDatesWhole)
{
    QFile big(realFile(QStringLiteral("a rather long name of a big song.mid")));
    // 141.5 MiB gives a long size text, the case in which a narrow column would cut it. The file
    // is only extended, not filled.
    ASSERT_TRUE(big.resize(qint64(141) * 1024 * 1024 + 512 * 1024));  // sparse: no disk taken
    realFile(QStringLiteral("b.mid"));
    auto form = makeLoaded();
    form->OpenDialog1()->setDirectory(m_files.path());

    const auto modalWatch = onNextModal([&](QWidget* modal) {
        auto* view = modal->findChild<QTreeView*>(QStringLiteral("treeView"));
        ASSERT_NE(view, nullptr);
        EXPECT_TRUE(view->isVisible());
        EXPECT_TRUE(QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) >= 2; }, 5000));
        QTest::qWait(100);
        // Columns 1 to 3 hold size, type and date; column 0 is the name, checked on its own below
        // for keeping at least 200 pixels.
        for (int column = 1; column <= 3; ++column) {
            // Each column as wide as what it shows, with no text cut short.
            for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
                const QModelIndex index = view->model()->index(row, column, view->rootIndex());
                EXPECT_GE(view->visualRect(index).width(),
                          view->fontMetrics().horizontalAdvance(index.data().toString())) << column << " " << row;
            }
        }
        // The name still has room.
        EXPECT_GE(view->header()->sectionSize(0), 200);
        rejectModal(modal);
    });
    form->Open1->trigger();
}

TEST_F(Form1Test, OpeningASecondFileReplacesTheFirst)
{
    auto form = makeLoaded();
    form->Timer2Timer();
    device->positionMs = 70'000;
    form->Timer2Timer();
    // Makes sure the elapsed time is really off zero, 70 s being 01:10. Otherwise "00:00" after
    // the second file would prove nothing about a reset.
    ASSERT_EQ(led(*form, "MinutySkladby")->Caption() + ":" + led(*form, "SekundySkladby")->Caption(), "01:10");

    device->lengthForFiles = 42'000;
    const QString second = realFile(QStringLiteral("second.rmi"));
    const auto modalWatch = chooseInDialog(second);
    form->Open1->trigger();

    EXPECT_EQ(device->fileName, second.toStdString());
    EXPECT_EQ(device->lastCall(), "play");
    EXPECT_EQ(device->positionMs, 0);
    EXPECT_EQ(led(*form, "Nazev")->Caption(), "second.rmi");
    EXPECT_EQ(captions(*form), "00:00/00:42");
}

TEST_F(Form1Test, AFailedOpenLeavesTheSongInPlaceAndItsCommandsWork)
{
    auto form = makeLoaded();
    // The file has to exist so that the dialog accepts it. The refusal then comes from the device,
    // at the moment of opening.
    const QString gone = realFile(QStringLiteral("gone.mid"));
    unopenable->insert(gone.toStdString());
    const auto modalWatch = chooseInDialog(gone);
    form->Open1->trigger();
    ASSERT_EQ(errors.boxes, QStringList{"Cannot open " + gone + "."});
    // Name, total and elapsed time keep what they showed, and the song plays on.
    EXPECT_EQ(led(*form, "Nazev")->Caption(), "First Song.mid");
    EXPECT_EQ(captions(*form), "00:00/03:05");
    EXPECT_EQ(device->mode, mpPlaying);
    EXPECT_EQ(form->MediaPlayer1->FileName(), "/music/First Song.mid");

    // Emptied so that the check after the three commands sees only boxes they caused.
    errors.boxes.clear();
    const auto before = device->calls.size();
    emit button(*form, "XPause")->clicked();
    emit button(*form, "XPlay")->clicked();
    emit button(*form, "XStop")->clicked();
    EXPECT_TRUE(errors.boxes.isEmpty());
    EXPECT_EQ(callsSince(before), (Calls{"pause", "play", "stop"}));

    const QString good = realFile(QStringLiteral("good.mid"));
    const auto goodWatch = chooseInDialog(good);
    form->Open1->trigger();
    EXPECT_EQ(led(*form, "Nazev")->Caption(), "good.mid");
    EXPECT_EQ(device->mode, mpPlaying);
}

TEST_F(Form1Test, DeviceControlClickKeepsTheEnabledButtons)
{
    auto form = makeLoaded();
    // The rows run in order on one window, and each starts from the state the last one left. The
    // btNext row therefore repeats Stop's button set and last call, which shows that the click
    // changed nothing.
    const struct {
        TMPBtnType button;
        ButtonSet enabled;
        const char* lastCall;
    } cases[] = {
        {btPlay, buttonBit(btPause) | buttonBit(btStop), "play"},
        {btPause, buttonBit(btPause) | buttonBit(btStop), "pause"},
        {btStop, buttonBit(btPlay), "stop"},
        {btNext, buttonBit(btPlay), "stop"},  // other buttons: nothing
    };
    for (const auto& c : cases) {
        form->MediaPlayer1->Click(c.button);
        EXPECT_EQ(form->MediaPlayer1->EnabledButtons(), c.enabled) << c.button;
        EXPECT_EQ(device->lastCall(), c.lastCall) << c.button;  // the command still runs
    }
    // After the control's Stop the next Play starts from the beginning.
    form->MediaPlayer1->Play();
    EXPECT_EQ(device->lastCall(), "play:0");
}

// --- keys ----------------------------------------------------------------------------------

struct KeyCase {
    const char* label;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* action;  // the hidden item it fires, or none
};

TEST_F(Form1Test, HiddenShortcutsWorkWithoutModifiersOnly)
{
    TAboutBox about;
    // The window reaches the About box through this global pointer. It points at a local object
    // here, so it is set back to null at the end, before that object goes.
    AboutBox = &about;
    auto form = makeLoaded();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->Timer1Timer();  // "Playing", so Space has something to do

    const KeyCase cases[] = {
        {"Esc", Qt::Key_Escape, Qt::NoModifier, "End1"},
        {"F12", Qt::Key_F12, Qt::NoModifier, "Open1"},
        {"F1", Qt::Key_F1, Qt::NoModifier, "Help1"},
        {"Space", Qt::Key_Space, Qt::NoModifier, "MenuPlay"},
        {"Shift+Esc", Qt::Key_Escape, Qt::ShiftModifier, nullptr},
        {"Ctrl+F12", Qt::Key_F12, Qt::ControlModifier, nullptr},
        {"Alt+F1", Qt::Key_F1, Qt::AltModifier, nullptr},
        {"Shift+Space", Qt::Key_Space, Qt::ShiftModifier, nullptr},
    };
    const std::pair<const char*, QAction*> actions[] = {
        {"End1", form->End1}, {"Open1", form->Open1}, {"Help1", form->Help1}, {"MenuPlay", form->MenuPlay}};

    for (const KeyCase& c : cases) {
        // New spies for every row, so each count belongs to one key press. All four actions are
        // watched, which also catches a key that fires the wrong one.
        std::vector<std::unique_ptr<QSignalSpy>> spies;
        for (const auto& [name, action] : actions)
            spies.push_back(std::make_unique<QSignalSpy>(action, &QAction::triggered));
        // These two actions open a modal dialog and would block until it is closed. The watch is
        // set for them alone, so a dialog opened by a key with a modifier is left to the watchdog,
        // which reports it.
        const bool opensDialog = c.action && (std::string(c.action) == "Open1" || std::string(c.action) == "Help1");
        std::unique_ptr<QTimer> modalWatch;
        if (opensDialog)
            modalWatch = onNextModal(rejectModal);

        // A closed dialog hands the focus back through the window manager; here by hand.
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == form.get(); }, 2000)) << c.label;
        // The key is pressed inside a running event loop, since Esc works by ending that loop. It
        // gives code 0 then, and 99 when the 300 ms pass without anything ending it.
        const int code = runApplicationLoop([&] { QTest::keyClick(form.get(), c.key, c.modifiers); }, 300);

        for (size_t i = 0; i < spies.size(); ++i) {
            const bool expected = c.action && std::string(c.action) == actions[i].first;
            EXPECT_EQ(spies[i]->count(), expected ? 1 : 0) << c.label << " -> " << actions[i].first;
        }
        // Esc ends the event loop with exit code 0; nothing else ends it.
        EXPECT_EQ(code, c.action && std::string(c.action) == "End1" ? 0 : 99) << c.label;
    }
    EXPECT_EQ(device->mode, mpPaused);  // Space paused the track
    AboutBox = nullptr;
}

TEST_F(Form1Test, TabWalksTheButtonsLeftToRightAndOnlyThenShowsTheFocus)
{
    auto form = makeLoaded();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    const QImage untouched = form->grab().toImage();
    EXPECT_EQ(QApplication::focusWidget(), form.get()) << "no button holds the focus before Tab";

    // The first name comes again at the end to show that Tab wraps round from the last button to
    // the first.
    const char* order[] = {"XOpen", "XPlay", "XPause", "XStop", "XVolume", "XNastav", "XInfo", "XExit", "XOpen"};
    for (const char* name : order) {
        // Sent to the widget that holds the focus at that moment, which is the window at first and
        // then the button before the one expected.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), button(*form, name)) << name;
        EXPECT_TRUE(button(*form, name)->showsFocus()) << name;
    }
    EXPECT_NE(form->grab().toImage(), untouched);

    // Return presses the button that has the focus; Space stays the panel's own.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // The walk ended on XOpen, so three more Tabs pass XPlay and XPause and reach XStop. The focus
    // must be here, because Space and Return are told apart by it: Space pauses although Stop has
    // the focus, Return stops.
    ASSERT_EQ(QApplication::focusWidget(), button(*form, "XStop"));
    form->Timer1Timer();  // "Playing"
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(device->mode, mpPaused) << "Space paused, as everywhere on the panel";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(device->mode, mpStopped);
}

TEST_F(Form1Test, EveryButtonHasAKeyThatDoesWhatItDoes)
{
    TAboutBox about;
    TNastaveni settings;
    AboutBox = &about;
    Nastaveni = &settings;
    auto form = makeLoaded();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));

    // Each button tells a screen reader its key; each key does what the button does.
    const struct {
        const char* button;
        const char* key;
    } keys[] = {{"XOpen", "F12"},         {"XPlay", "X"},        {"XPause", "Space"}, {"XStop", "S"},
                {"XVolume", "M"},         {"XNastav", "F2"},     {"XInfo", "F1"},     {"XExit", "Esc"}};
    for (const auto& k : keys) {
        // Asks the accessibility interface of the button for its press action, the same way a
        // screen reader learns the key.
        QAccessibleActionInterface* action = QAccessible::queryAccessibleInterface(button(*form, k.button))->actionInterface();
        ASSERT_NE(action, nullptr) << k.button;
        EXPECT_EQ(action->keyBindingsForAction(QAccessibleActionInterface::pressAction()), QStringList{k.key})
            << k.button;
    }

    QTest::keyClick(form.get(), Qt::Key_S);
    EXPECT_EQ(device->mode, mpStopped);
    QTest::keyClick(form.get(), Qt::Key_X);
    EXPECT_EQ(device->mode, mpPlaying);

    // O is a second key for the open dialog besides F12, which is the one told to screen readers.
    const struct {
        Qt::Key key;
        const char* shows;
    } dialogs[] = {{Qt::Key_F2, "TNastaveni"}, {Qt::Key_F1, "TAboutBox"}, {Qt::Key_O, "QFileDialog"}};
    for (const auto& d : dialogs) {
        QString shown;
        const auto modalWatch = onNextModal([&](QWidget* modal) {
            shown = QString::fromLatin1(modal->metaObject()->className());
            rejectModal(modal);
        });
        // Returns only after the dialog has been closed, so the class name noted by the watch is
        // already there for the next check.
        QTest::keyClick(form.get(), d.key);
        EXPECT_EQ(shown, d.shows) << d.shows;
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == form.get(); }, 2000));
    }
    AboutBox = nullptr;
    Nastaveni = nullptr;

    const QString made = m_files.filePath(QStringLiteral("mixer ran"));
    // The path contains a blank and is quoted, so the file appears under its full name only if the
    // command line is split with regard to quotes.
    MixerCommandLine = QStringLiteral("/usr/bin/touch \"") + made + QLatin1Char('"');
    QTest::keyClick(form.get(), Qt::Key_M);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(made); }, 5000));
    EXPECT_TRUE(errors.boxes.isEmpty());
}

TEST_F(Form1Test, ExitButtonEndsTheLoopWithCodeZero)
{
    auto form = makeLoaded();
    QSignalSpy end(form->End1, &QAction::triggered);
    // Code 0 means that the button ended the loop. The spy shows that it did so through the same
    // End1 action that Esc fires.
    EXPECT_EQ(runApplicationLoop([&] { emit button(*form, "XExit")->clicked(); }, 3000), 0);
    EXPECT_EQ(end.count(), 1);
}

TEST_F(Form1Test, MainWindowTakesNoKeysWhileAModalDialogIsUp)
{
    TAboutBox about;
    AboutBox = &about;
    auto form = makeLoaded();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));

    QSignalSpy open(form->Open1, &QAction::triggered);
    QSignalSpy help(form->Help1, &QAction::triggered);
    QSignalSpy play(form->MenuPlay, &QAction::triggered);
    QSignalSpy end(form->End1, &QAction::triggered);
    // The keys are sent to the main window itself while the dialog is up, so it is the modal block
    // that must stop them and not a missing focus.
    const auto modalWatch = onNextModal([&](QWidget* modal) {
        for (Qt::Key key : {Qt::Key_F12, Qt::Key_F1, Qt::Key_Space, Qt::Key_Escape})
            QTest::keyClick(form.get(), key);
        rejectModal(modal);
    });
    emit button(*form, "XInfo")->clicked();

    EXPECT_EQ(open.count() + help.count() + play.count() + end.count(), 0);
    AboutBox = nullptr;
}

TEST_F(Form1Test, SettingsAboutAndVolumeButtonsReachTheirDialogsAndTheMixer)
{
    TAboutBox about;
    TNastaveni settings;
    AboutBox = &about;
    Nastaveni = &settings;
    auto form = makeLoaded();

    // The dialog shown is compared by address, so it must be the very object behind the global
    // pointer and not a new one of the same class.
    const std::pair<const char*, QWidget*> cases[] = {{"XInfo", &about}, {"XNastav", &settings}};
    for (const auto& [name, dialog] : cases) {
        QWidget* shown = nullptr;
        const auto modalWatch = onNextModal([&](QWidget* modal) {
            shown = modal;
            rejectModal(modal);
        });
        emit button(*form, name)->clicked();
        EXPECT_EQ(shown, dialog) << name;
    }
    AboutBox = nullptr;
    Nastaveni = nullptr;

    // The volume-control button starts the stored command line, arguments and all.
    const QString made = m_files.filePath(QStringLiteral("mixer ran"));
    MixerCommandLine = QStringLiteral("/usr/bin/touch \"") + made + QLatin1Char('"');
    emit button(*form, "XVolume")->clicked();
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(made); }, 5000));
    EXPECT_TRUE(errors.boxes.isEmpty());
}

TEST_F(Form1Test, VolumeButtonWithoutAChoiceStartsTheDesktopsVolumeControlOrSaysWhyNot)
{
    // A PATH of fake programs, each leaving a file beside itself with its arguments.
    const QString bin = m_files.filePath(QStringLiteral("bin"));
    ASSERT_TRUE(QDir().mkpath(bin));
    // Puts an executable script into the folder and returns the path of the marker file it will
    // write when run. The marker holds the arguments the script was given. Read permission is
    // needed besides execute, because the shell has to read the script.
    const auto fake = [&](const QString& name) {
        QFile script(bin + QLatin1Char('/') + name);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho \"$@\" > \"$0.ran\"\n");
        script.close();
        EXPECT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
        return script.fileName() + QStringLiteral(".ran");
    };
    // The environment belongs to the whole test process, so the old value is kept and put back at
    // the end; later tests would otherwise search the folder of fakes.
    const QByteArray oldPath = qgetenv("PATH");
    // Holds the fake folder alone, so programs installed on the real machine cannot be found. The
    // scripts still run, since they name their shell by its full path and echo is built into it.
    qputenv("PATH", bin.toLocal8Bit());
    auto form = makeLoaded();
    WriteRegString(storeKeyPath, mixerValueName, QStringLiteral("-- not defined --"));

    // None installed: the box says what to do.
    for (const QString& chosen : {QString(), QStringLiteral("-- not defined --")}) {
        // Both values mean that no program has been chosen, and both must lead to the same box.
        // The second one stays set after the loop and is still in force when the fakes are started
        // below.
        MixerCommandLine = chosen;
        errors.boxes.clear();
        emit button(*form, "XVolume")->clicked();
        ASSERT_EQ(errors.boxes.size(), 1);
        EXPECT_TRUE(errors.boxes.first().contains(QStringLiteral("none of pavucontrol, pwvucontrol, pavucontrol-qt")))
            << errors.boxes.first().toStdString();
        EXPECT_TRUE(errors.boxes.first().contains(QStringLiteral("Settings")));
    }

    // The first one installed starts, with its arguments.
    const QString gnome = fake(QStringLiteral("gnome-control-center"));
    const QString pavucontrol = fake(QStringLiteral("pavucontrol"));
    errors.boxes.clear();
    emit button(*form, "XVolume")->clicked();
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(pavucontrol); }, 5000));
    // Removes the script but not its marker. With the preferred program gone, the next click has
    // to fall through to gnome-control-center, which was there all along and was passed over
    // before.
    QFile::remove(bin + QStringLiteral("/pavucontrol"));
    emit button(*form, "XVolume")->clicked();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(gnome); }, 5000));
    // The shell creates the marker before echo writes into it, so a file that exists may still be
    // empty for a moment.
    QTest::qWait(100);
    QFile ran(gnome);
    ASSERT_TRUE(ran.open(QIODevice::ReadOnly));
    EXPECT_EQ(ran.readAll(), "sound\n");
    EXPECT_TRUE(errors.boxes.isEmpty());

    // A chosen program that is not installed is said, with the reason.
    MixerCommandLine = QStringLiteral("/usr/bin/no-such-mixer --tab=3");
    emit button(*form, "XVolume")->clicked();
    ASSERT_EQ(errors.boxes.size(), 1);
    EXPECT_EQ(errors.boxes.first().toStdString(),
              "Cannot start the volume control /usr/bin/no-such-mixer --tab=3: No such file or directory.");

    // The stored value stays as it was.
    EXPECT_EQ(ReadRegString(storeKeyPath, mixerValueName, QString()), "-- not defined --");
    qputenv("PATH", oldPath);
}

TEST_F(Form1Test, FirstActivationReadsTheVolumeControlCommandLine)
{
    WriteRegString(storeKeyPath, mixerValueName, QStringLiteral("/usr/bin/pavucontrol --tab=3"));
    auto form = makeLoaded();
    // Making the window does not read the stored value. It is read when the window first becomes
    // active.
    EXPECT_TRUE(MixerCommandLine.isEmpty());
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_EQ(MixerCommandLine, "/usr/bin/pavucontrol --tab=3");

    // Later activations leave the copy alone.
    MixerCommandLine = QStringLiteral("kept");
    // A second window takes the activation away, so that activating the form again is a true
    // second activation and not a call without effect.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_EQ(MixerCommandLine, "kept");
}

// --- polling -------------------------------------------------------------------------------

TEST_F(Form1Test, ModeTimerShowsTheModeAndSwitchesTheElapsedTimer)
{
    auto form = makeLoaded();
    // Stopped comes twice, the second time after a mode that runs the elapsed timer, to show that
    // the timer is switched off again and not just found off.
    const struct {
        int mode;
        const char* caption;
        bool timer2;
    } cases[] = {
        {mpNotReady, "Not ready", true}, {mpStopped, "Stopped", false}, {mpPlaying, "Playing", true},
        {mpRecording, "Recording", true}, {mpSeeking, "Seeking", true}, {mpPaused, "Paused", true},
        {mpOpen, "Open", true},          {mpStopped, "Stopped", false},
    };
    for (const auto& c : cases) {
        device->mode = c.mode;
        // A value that no polling here would write, so a reset to "00" can be told from a field
        // left alone. The button set is put back for the same reason.
        led(*form, "MinutySkladby")->setCaption(QStringLiteral("12"));
        form->MediaPlayer1->setEnabledButtons(buttonBit(btPause) | buttonBit(btStop));
        form->Timer1Timer();
        EXPECT_EQ(led(*form, "Mode")->Caption(), c.caption);
        EXPECT_EQ(form->Timer2->isActive(), c.timer2) << c.caption;
        // Stopped: elapsed reset, totals kept, Play is the button to press.
        EXPECT_EQ(led(*form, "MinutySkladby")->Caption(), c.timer2 ? "12" : "00") << c.caption;
        EXPECT_EQ(form->MediaPlayer1->EnabledButtons(),
                  c.timer2 ? buttonBit(btPause) | buttonBit(btStop) : buttonBit(btPlay))
            << c.caption;
        EXPECT_EQ(led(*form, "CelkMinuty")->Caption() + ":" + led(*form, "CelkSekundy")->Caption(), "03:05");
    }
    // Numbers outside the known modes fall back to "Not ready" and do not index past the names.
    EXPECT_EQ(TForm1::modeName(7), "Not ready");
    EXPECT_EQ(TForm1::modeName(-1), "Not ready");
}

TEST_F(Form1Test, ModeTimerDoesNotRestartARunningElapsedTimer)
{
    auto form = makeLoaded();
    form->Timer2->start();
    // About 700 ms of the second should remain after this. Starting a running timer again would
    // put it back to a full second, above the limit of 800.
    QTest::qWait(300);
    form->Timer1Timer();
    EXPECT_TRUE(form->Timer2->isActive());
    EXPECT_LT(form->Timer2->remainingTime(), 800);
}

TEST_F(Form1Test, ElapsedTimerShowsMinutesAndSecondsOfThePositionAsTheTotalDoes)
{
    // The length decides how the position is read: 3'701'000 ms is 61:41 in a song of 65 minutes,
    // but 01:01, one hour and one minute, in a song of two hours. There the first 59 s still show
    // 00:00. A position slightly past the length is shown as it is.
    const struct {
        std::int64_t lengthMs;
        std::int64_t positionMs;
        const char* shown;
    } cases[] = {
        {3'899'900, 0, "00:00"},
        {3'899'900, 5'000, "00:05"},
        {3'899'900, 65'999, "01:05"},
        {3'899'900, 610'000, "10:10"},
        {3'899'900, 3'701'000, "61:41"},  // past the hour: whole minutes
        {3'899'900, 3'900'000, "65:00"},
        {7'200'000, 3'701'000, "01:01"},  // in a song of two hours: hours and minutes
        {7'200'000, 59'000, "00:00"},
    };
    for (const auto& c : cases) {
        device->lengthForFiles = c.lengthMs;
        auto form = makeLoaded();
        device->positionMs = c.positionMs;
        // Set to a different format on purpose, so that finding tfSMPTE24 afterwards proves the
        // handler set it itself.
        form->MediaPlayer1->setTimeFormat(tfMilliseconds);
        form->Timer2Timer();
        EXPECT_EQ(led(*form, "MinutySkladby")->Caption() + ":" + led(*form, "SekundySkladby")->Caption(), c.shown)
            << c.lengthMs << " " << c.positionMs;
        EXPECT_EQ(form->MediaPlayer1->TimeFormat(), tfSMPTE24);  // set again before each read
    }
}

TEST_F(Form1Test, ElapsedTimerWritesZerosWhileNothingIsLoaded)
{
    auto form = makeLoaded();
    // The name field doubles as the sign that nothing is loaded. The song is in fact still open at
    // 61 s, so the zeros can come only from this caption.
    led(*form, "Nazev")->setCaption(QStringLiteral("---EMPTY---"));
    form->MediaPlayer1->setTimeFormat(tfMilliseconds);
    device->positionMs = 61'000;
    form->Timer2Timer();
    EXPECT_EQ(captions(*form), "00:00/00:00");
    EXPECT_EQ(form->MediaPlayer1->TimeFormat(), tfMilliseconds);  // the device was not asked

    led(*form, "Nazev")->setCaption(QStringLiteral("---empty---"));  // compared exactly
    form->Timer2Timer();
    EXPECT_EQ(led(*form, "MinutySkladby")->Caption() + ":" + led(*form, "SekundySkladby")->Caption(), "01:01");
}

TEST(Form1TwoDigits, PadsOneDigitOnly)
{
    // Longer numbers pass through uncut: 255 stays "255", so keeping a value within two places is
    // up to the caller.
    EXPECT_EQ(TForm1::twoDigits(0), "00");
    EXPECT_EQ(TForm1::twoDigits(5), "05");
    EXPECT_EQ(TForm1::twoDigits(10), "10");
    EXPECT_EQ(TForm1::twoDigits(59), "59");
    EXPECT_EQ(TForm1::twoDigits(255), "255");
}

} // namespace

// --- seeking, drops --------------------------------------------------------------------------

namespace {

TEST_F(Form1Test, LeftAndRightSeekFiveSecondsAndTheTimeRowFollowsAtOnce)
{
    // A step is five seconds, held between 0 and the length: from 3'000 back gives 0, from 183'000
    // forward gives 185'000. In the stopped row the seek is sent but the device stays at 70'000
    // and the time row shows zeros. In the Shift row the time row keeps its old zeros, since
    // neither a seek nor a refresh took place.
    const struct {
        const char* label;
        int mode;
        std::int64_t atMs;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::string call;  // the device's last call after the key; "" for none
        std::int64_t thenMs;
        QString elapsed;
    } cases[] = {
        {"forward while playing", mpPlaying, 20'000, Qt::Key_Right, Qt::NoModifier, "seek:25000", 25'000, "00:25"},
        {"back while playing", mpPlaying, 20'000, Qt::Key_Left, Qt::NoModifier, "seek:15000", 15'000, "00:15"},
        {"back near the start", mpPlaying, 3'000, Qt::Key_Left, Qt::NoModifier, "seek:0", 0, "00:00"},
        {"forward near the end", mpPlaying, 183'000, Qt::Key_Right, Qt::NoModifier, "seek:185000", 185'000, "03:05"},
        {"paused stays paused", mpPaused, 70'000, Qt::Key_Right, Qt::NoModifier, "seek:75000", 75'000, "01:15"},
        {"stopped does not move", mpStopped, 70'000, Qt::Key_Right, Qt::NoModifier, "seek:75000", 70'000, "00:00"},
        {"with Shift nothing happens", mpPlaying, 20'000, Qt::Key_Right, Qt::ShiftModifier, "", 20'000, "00:00"},
    };
    for (const auto& c : cases) {
        auto form = makeLoaded();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        // Set after the window is up, because loading the song starts playback and would overwrite
        // the mode and position.
        device->mode = c.mode;
        device->positionMs = c.atMs;
        const auto before = device->calls.size();
        QTest::keyClick(form.get(), c.key, c.modifiers);
        const Calls calls = callsSince(before);
        // back() on an empty list is undefined, so the case without calls is turned into an empty
        // string first.
        EXPECT_EQ(calls.empty() ? std::string() : calls.back(), c.call) << c.label;
        EXPECT_EQ(device->positionMs, c.thenMs) << c.label;
        EXPECT_EQ(device->mode, c.mode) << c.label;
        EXPECT_EQ(led(*form, "MinutySkladby")->Caption() + ":" + led(*form, "SekundySkladby")->Caption(), c.elapsed)
            << c.label;
    }
}

TEST_F(Form1Test, ADropQueuesItsMidiFilesFoldersAndPlaylistsAndRefusesAnythingElse)
{
    const QString song = realFile(QStringLiteral("song.MID"));
    const QString renamed = m_files.filePath(QStringLiteral("tune.dat"));
    {
        QFile f(renamed);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The name says nothing about MIDI, so only the content can: the "MThd" mark and the
        // header length 6 as four bytes. The size is given because the zero bytes would end the
        // text early.
        f.write("MThd\0\0\0\6", 8);
    }
    const QString text = realFile(QStringLiteral("notes.txt"));
    // Builds the data of a drag. Items starting with a slash become local file URLs, others are
    // taken as URLs as they stand. The result must outlive the events made from it, since they
    // hold a bare pointer.
    auto urls = [](std::initializer_list<QString> items) {
        auto* data = new QMimeData;
        QList<QUrl> list;
        for (const QString& item : items)
            list << (item.startsWith(QLatin1Char('/')) ? QUrl::fromLocalFile(item) : QUrl(item));
        data->setUrls(list);
        return std::unique_ptr<QMimeData>(data);
    };
    const QString playlist = realFile(QStringLiteral("list.m3u8"));
    EXPECT_EQ(TForm1::droppedSources(urls({song}).get()), QStringList{song});
    EXPECT_EQ(TForm1::droppedSources(urls({renamed}).get()), QStringList{renamed}) << "a MIDI file by its first bytes";
    EXPECT_EQ(TForm1::droppedSources(urls({song, text, renamed}).get()), (QStringList{song, renamed}))
        << "several: the MIDI ones, in order";
    EXPECT_EQ(TForm1::droppedSources(urls({text}).get()), QStringList()) << "not MIDI";
    EXPECT_EQ(TForm1::droppedSources(urls({m_files.path(), playlist}).get()), (QStringList{m_files.path(), playlist}))
        << "a folder and a playlist";
    EXPECT_EQ(TForm1::droppedSources(urls({QStringLiteral("https://example.org/a.mid")}).get()), QStringList());
    // A path carried as text has no URL list, so nothing is taken from it even though the file
    // exists and is MIDI.
    QMimeData plain;
    plain.setText(song);
    EXPECT_EQ(TForm1::droppedSources(&plain), QStringList()) << "text, not a file";

    // A real drop on the window: it opens and plays as the Open button does, and a file the
    // device refuses shows the same box.
    auto form = makeLoaded();
    const auto data = urls({song});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    const auto before = device->calls.size();
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &drop);
    EXPECT_EQ(callsSince(before), (Calls{"open:" + song.toStdString(), "play"}));
    EXPECT_EQ(led(*form, "Nazev")->Caption(), "song.MID");

    const auto refusedData = urls({text});
    QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, refusedData.get(), Qt::LeftButton, Qt::NoModifier);
    // Starts the event off as ignored, so that it could only end up accepted if the window
    // accepted it.
    refused.ignore();
    QApplication::sendEvent(form.get(), &refused);
    EXPECT_FALSE(refused.isAccepted());

    // The content check still lets this file in. The refusal comes later, when the device tries to
    // open it, so the drop logs an open without a play and ends in the box.
    unopenable->insert(renamed.toStdString());
    const auto badData = urls({renamed});
    QDragEnterEvent badEnter(QPoint(10, 10), Qt::CopyAction, badData.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &badEnter);
    QDropEvent badDrop(QPointF(10, 10), Qt::CopyAction, badData.get(), Qt::LeftButton, Qt::NoModifier);
    const auto beforeBad = device->calls.size();
    QApplication::sendEvent(form.get(), &badDrop);
    EXPECT_EQ(callsSince(beforeBad), (Calls{"open:" + renamed.toStdString()}));
    EXPECT_EQ(errors.boxes, QStringList{"Cannot open " + renamed + "."});
    EXPECT_EQ(led(*form, "Nazev")->Caption(), "song.MID") << "the song in place plays on";
    EXPECT_EQ(form->MediaPlayer1->Mode(), mpPlaying);
}

} // namespace
